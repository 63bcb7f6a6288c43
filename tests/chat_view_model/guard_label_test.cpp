/*
 * Checks the words shown when a support agent may not reply yet because another conversation comes
 * first. The formatter turns a summary of the blocking conversation into a short label, the guard
 * exception carries code, blocker id and label together, and the lookup gets the label for an id
 * from the server. The first two are tested on plain values, the lookup through the signed-in
 * client of ChatVmStandin.
 */
#include "chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_services/support_blocker_lookup.h"
#include "support_guard_rules/support_guard_formatter.h"

#include <QTest>

using namespace kavelin::message;

class SupportGuardLabelTest final : public QObject {
    Q_OBJECT
private slots:
    // The label of the blocking conversation, on a fixed "now" and zone.
    void theBlockerIsLabelledByItsLastMessage() {
        // This zone is one hour ahead of UTC all year. Day words and hours are worked out in it
        // and not in the zone of the machine.
        const QTimeZone zone("Africa/Douala");
        const Instant now = *Instant::parseIso8601(QStringLiteral("2026-01-08T15:00:00+01:00"));
        struct Case {
            const char *name;
            Json row;
            std::optional<QString> expected;
        };
        // The last text wins and stands alone, trimmed, without the name; only without a text are
        // the time and then the name in brackets used. 08:30 UTC becomes 09:30, and today needs no
        // day word. With now on 8 January, the 4th is four days back and gets its weekday,
        // dimanche, while 31 December is eight days back and gets the full date. A row with none
        // of these gives no label, not an empty one.
        const QList<Case> cases{
            {"its last text alone", Json{{"conv_id", "c"}, {"last_text", "  Bonjour  "}, {"display_name", "Vuv"}}, "Bonjour"},
            {"yesterday", Json{{"conv_id", "c"}, {"last_message_at", "2026-01-07T09:05:00+01:00"}, {"display_name", "Vuv"}},
             "Hier à 09:05 (Vuv)"},
            {"today", Json{{"conv_id", "c"}, {"last_created_at", "2026-01-08T08:30:00Z"}}, "09:30"},
            {"two days ago", Json{{"conv_id", "c"}, {"last_time", "2026-01-06T10:00:00+01:00"}}, "Avant-hier à 10:00"},
            {"this week", Json{{"conv_id", "c"}, {"last_message_at", "2026-01-04T10:00:00+01:00"}}, "dimanche à 10:00"},
            {"past six days", Json{{"conv_id", "c"}, {"last_message_at", "2025-12-31T23:59:00+01:00"}, {"display_name", "A"}},
             "31/12/2025 à 23:59 (A)"},
            {"a name without time", Json{{"conv_id", "c"}, {"display_name", " Awa "}}, "Awa"},
            {"nothing", Json{{"conv_id", "c"}}, std::nullopt},
        };
        for (const Case &c : cases)
            QVERIFY2(SupportGuardFormatter::formatBlockerLabel(SupportBlockerSummary::fromMap(c.row), now, zone) == c.expected,
                     c.name);
        // The cases above name the conversation by "conv_id"; "conversation_id" is read too.
        QCOMPARE(SupportBlockerSummary::fromMap(Json{{"conversation_id", "x"}}).conversationId, QStringLiteral("x"));
    }

    void theGuardExceptionCarriesCodeBlockerAndLabel() {
        // Without a blocker the text is the bare code, with no colon after it.
        const SupportGuardException plain(QStringLiteral("REPLY_REQUIRES_ASSIGNMENT"));
        QCOMPARE(QString::fromUtf8(plain.what()), QStringLiteral("REPLY_REQUIRES_ASSIGNMENT"));
        const SupportGuardException blocked(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"), QStringLiteral("conv-9"));
        QCOMPARE(blocked.text(), QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:conv-9"));
        // copyWith() adds the label and keeps the code and the blocker id; the message below is
        // built from all three.
        const SupportGuardException labelled = blocked.copyWith(QStringLiteral("Hier à 09:05"));
        QCOMPARE(labelled.blockerConversationId(), std::optional<QString>(QStringLiteral("conv-9")));
        QCOMPARE(labelled.blockerLabel(), std::optional<QString>(QStringLiteral("Hier à 09:05")));
        // The code picks the sentence, and the label goes on a second line that names the blocking
        // conversation.
        QCOMPARE(SupportGuardFormatter::guardUserMessage(labelled.code(), labelled.blockerConversationId(), labelled.blockerLabel()),
                 QStringLiteral("Répondez d'abord à la conversation client la plus ancienne avant de continuer.\n"
                                "Conversation bloquante : \"Hier à 09:05\""));
    }

    // Against the stand-in: the caller's conversation is labelled; one of another workspace is not.
    void theBlockerIsReadFromTheSupportInbox() {
        ChatVmStandin fx;
        // The extras land on the agent's own conversation. It has both a name and a preview, and
        // the preview must win, as in the cases above.
        QVERIFY(fx.start(QStringLiteral("whatsapp"), Json{{"display_name", "Awa"}, {"last_message_preview", "Je veux commander"}}));
        SupportBlockerLookup lookup(fx.client.get(), *fx.clock);
        QCOMPARE(await(lookup.resolveBlockerLabel(QString::fromLatin1(kVmConversation))),
                 std::optional<QString>(QStringLiteral("Je veux commander")));
        // This conversation does exist in the table, so the empty answer comes from its workspace
        // and not from an unknown id.
        QVERIFY(!await(lookup.resolveBlockerLabel(QString::fromLatin1(kVmForeignConversation))));
        // An id made only of spaces gives no label either.
        QVERIFY(!await(lookup.resolveBlockerLabel(QStringLiteral("  "))));
        // Shows where the label is read from: the support inbox view, not the conversations table.
        const standin::Request read = fx.server->requests().last();
        QVERIFY(read.path.endsWith(QStringLiteral("support_inbox_conversations_v1")));
        fx.stop();
    }
};

KAVELIN_TEST(SupportGuardLabelTest)
#include "guard_label_test.moc"
