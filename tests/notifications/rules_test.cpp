/*
 * Checks the rules behind notifications on hand-made data: how a JSON row becomes an event, which
 * title, body and route come out of it, which session may see it, when the runtime is ready or
 * retried, and how long an id counts as already seen. Tests that need an event start from baseRow,
 * change a few keys and go through parsed, then compare the result with exact values. Time is
 * either the constant kNow or a FakeClock that the test moves itself, so nothing here waits. The
 * slots share no changing state and can run in any order.
 */
#include "support/test_registry.h"

#include "notifications/kavelin_notification_coordinator.h"
#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_platform.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::notifications;

namespace {

// Midnight UTC on 1 January 2026, ten hours before the created_at of baseRow. The two differ on
// purpose in effect: a createdAt equal to kNow can only come from the fallback, not from the row.
const Instant kNow = Instant::fromMicros(1'767'225'600'000'000LL);

// The smallest row the tests build on. The family and the channel sit only inside payload_safe,
// and there is no preview or contact, so a test that needs those adds them itself.
Json baseRow() {
    return Json{{"id", "evt_1"},
                {"workspace_id", "ws-a"},
                {"conversation_id", "conv-1"},
                {"recipient_user_id", "user-1"},
                {"product", "kavelin_workspace"},
                {"payload_safe", Json{{"family", "kavelin_message"}, {"channel", "whatsapp"}}},
                {"created_at", "2026-01-01T10:00:00Z"}};
}

// For rows that must parse. qFatal ends the whole test program instead of failing one slot, so a
// row that is expected to be refused goes to tryParse directly.
KavelinNotificationEvent parsed(const Json &row) {
    const auto event = KavelinNotificationEvent::tryParse(row, kNow);
    if (!event) qFatal("row did not parse");
    return *event;
}

} // namespace

class NotificationRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void rowsParseByTheirKeysAndSafeIds() {
        struct Case {
            const char *name;
            std::function<void(Json &)> edit;
            bool parses;
        };
        // Each edit starts from a valid row and changes one thing, so a refusal has a single
        // cause. The two length cases sit on both sides of the limit: 128 characters pass and 129
        // do not.
        const QList<Case> cases{
            {"the base row", [](Json &) {}, true},
            {"type instead of family", [](Json &row) { row["payload_safe"].erase("family"); row["type"] = "kavelin_message"; }, true},
            {"another family", [](Json &row) { row["payload_safe"]["family"] = "kavelin_call"; }, false},
            {"ids only inside payload_safe",
             [](Json &row) {
                 // Both ids leave the top level and come back inside payload_safe under other
                 // keys, event_id and conv_id. The workspace stays at the top level.
                 row.erase("id");
                 row.erase("conversation_id");
                 row["payload_safe"]["event_id"] = "evt_9";
                 row["payload_safe"]["conv_id"] = "conv-9";
             },
             true},
            {"an id of 129 characters", [](Json &row) { row["id"] = std::string(129, 'a'); }, false},
            {"an id of 128 characters", [](Json &row) { row["id"] = std::string(128, 'a'); }, true},
            {"an id with a dot", [](Json &row) { row["conversation_id"] = "conv.1"; }, false},
            {"an id with a space", [](Json &row) { row["workspace_id"] = "ws a"; }, false},
            {"no workspace", [](Json &row) { row.erase("workspace_id"); }, false},
            {"not an object", [](Json &row) { row = Json::array({1}); }, false},
        };
        for (const Case &c : cases) {
            // A fresh row for each case, because the edits erase keys and the next case needs them
            // back.
            Json row = baseRow();
            c.edit(row);
            QVERIFY2(KavelinNotificationEvent::tryParse(row, kNow).has_value() == c.parses, c.name);
        }
        Json both = baseRow();
        both["channel"] = "messenger"; // the top level wins over payload_safe
        QCOMPARE(parsed(both).channel, QStringLiteral("messenger"));
    }

    void aRowNamingAnotherWorkspaceIsConfidential() {
        Json row = baseRow();
        row["preview"] = "Bonjour";
        row["contact_name"] = "Awa";
        row["contact_phone"] = "+221770000000";
        // The row belongs to ws-a and names ws-b here, which is enough to empty the preview, the
        // name and the phone set above. The title is then the general one even though title is
        // called with true.
        row["payload_safe"]["confidential_client_workspace_id"] = "ws-b";
        const KavelinNotificationEvent event = parsed(row);
        QVERIFY(event.confidential);
        QVERIFY(!event.preview && !event.contactName && !event.contactPhone);
        QCOMPARE(event.title(true), QStringLiteral("Nouveau message Kavelin"));
        // The spaces around the id are ignored as well as its case, so " WS-A " equals ws-a and
        // the row is an ordinary one again.
        row["payload_safe"]["confidential_client_workspace_id"] = " WS-A ";
        QVERIFY(!parsed(row).confidential); // the same workspace, in another case
    }

    void previewsAreOneLineAndTimesFallBackToNow() {
        Json row = baseRow();
        // Each run of white space becomes one space: the three characters \r\n\t give one, and so
        // does the double line break.
        row["preview"] = "Bonjour\r\n\tje voudrais\n\nsavoir";
        // This text is no timestamp. The row still parses and takes the time handed to tryParse.
        row["created_at"] = "hier";
        const KavelinNotificationEvent event = parsed(row);
        QCOMPARE(event.preview, QStringLiteral("Bonjour je voudrais savoir"));
        QCOMPARE(event.createdAt, kNow);
        // One character over the limit of 120. The body keeps 117 characters and adds three dots,
        // which makes 120 again, while a preview of exactly 120 is left whole.
        row["preview"] = QString(121, QLatin1Char('x'));
        QCOMPARE(parsed(row).body(true), QString(117, QLatin1Char('x')) + QStringLiteral("..."));
        row["preview"] = QString(120, QLatin1Char('x'));
        QCOMPARE(parsed(row).body(true), QString(120, QLatin1Char('x')));
        // With false the body and the title are fixed sentences, although the row still holds a
        // preview.
        QCOMPARE(parsed(row).body(false), QStringLiteral("Ouvrez Kavelin pour consulter la conversation."));
        QCOMPARE(parsed(row).title(false), QStringLiteral("Nouveau message Kavelin"));
    }

    void titlesFollowTheChannel() {
        struct Case {
            const char *channel;
            const char *phone;
            const char *name;
            QString title;
        };
        const QList<Case> cases{
            {"whatsapp", "221 77 000 00 00", "221770000000", QStringLiteral("+221770000000")},
            {"whatsapp", "221 77 000 00 00", "Awa", QStringLiteral("+221770000000 · Awa")},
            {"whatsapp", "1234567", nullptr, QStringLiteral("Contact WhatsApp")},
            {"whatsapp", "+0123456789", nullptr, QStringLiteral("Contact WhatsApp")},
            {"whatsapp", nullptr, "Awa", QStringLiteral("Awa")},
            {" FACEBOOK_MESSENGER ", nullptr, nullptr, QStringLiteral("Contact Messenger")},
            {"messenger", nullptr, "Jo\u202Eel", QStringLiteral("Jo el")},
            {"webvisitor", nullptr, "Awa", QStringLiteral("Visiteur")},
            {"sms", "+221770000000", "Awa", QStringLiteral("Nouveau message Kavelin")},
        };
        for (const Case &c : cases) {
            KavelinNotificationContactHeader header;
            header.channel = QString::fromUtf8(c.channel);
            // A null pointer leaves the field unset. Converting it would store an empty string
            // instead, which is a different input from no phone at all.
            if (c.phone) header.phone = QString::fromUtf8(c.phone);
            if (c.name) header.name = QString::fromUtf8(c.name);
            QCOMPARE(header.title(), c.title);
        }
        QCOMPARE(KavelinNotificationContactHeader::normalizeChannel(QStringLiteral(" FACEBOOK_MESSENGER ")),
                 QStringLiteral("messenger"));
        // An unknown channel gives no value; the text is not passed through.
        QCOMPARE(KavelinNotificationContactHeader::normalizeChannel(QStringLiteral("telegram")), std::nullopt);
        // A name of 130 characters is cut to 120, with no dots added to the count.
        KavelinNotificationContactHeader longName{QStringLiteral("messenger"), std::nullopt, QString(130, QLatin1Char('a'))};
        QCOMPARE(longName.contactName()->size(), 120);
    }

    void routesAreRebuiltFromCheckedIds() {
        QCOMPARE(KavelinNotificationRoute::conversation(QStringLiteral("WhatsApp"), QStringLiteral("c1"), QStringLiteral("w1")),
                 QStringLiteral("/messages?workspace_id=w1&conversation_id=c1&channel=whatsapp"));
        // An unknown channel does not spoil the route: the channel parameter is left out and the
        // two ids remain.
        QCOMPARE(KavelinNotificationRoute::conversation(QStringLiteral("sms"), QStringLiteral("c1"), QStringLiteral("w1")),
                 QStringLiteral("/messages?workspace_id=w1&conversation_id=c1"));
        // The route is rebuilt, not patched: the outer spaces and the unknown x=1 are gone, and
        // the parameters come out in the fixed order workspace, conversation, channel.
        QCOMPARE(KavelinNotificationRoute::sanitize(
                     QStringLiteral(" /messages?conversation_id=c1&x=1&workspace_id=w1&channel=messenger ")),
                 QStringLiteral("/messages?workspace_id=w1&conversation_id=c1&channel=messenger"));
        // Only a local /messages path with both ids passes. The ids follow the same rules as in
        // rows, so 129 characters are too many, and w%2E1 is refused just as an id with a plain
        // dot would be.
        const QList<QString> refused{
            QStringLiteral("/messages?workspace_id=w1&conversation_id=") + QString(513, QLatin1Char('c')),
            QStringLiteral("//evil.example/messages?workspace_id=w1&conversation_id=c1"),
            QStringLiteral("/messages\\?workspace_id=w1&conversation_id=c1"),
            QStringLiteral("https://evil.example/messages?workspace_id=w1&conversation_id=c1"),
            QStringLiteral("/chat?workspace_id=w1&conversation_id=c1"),
            QStringLiteral("/messages?workspace_id=w1&conversation_id=") + QString(129, QLatin1Char('c')),
            QStringLiteral("/messages?workspace_id=w1"),
            QStringLiteral("/messages?workspace_id=w%2E1&conversation_id=c1"),
            QString(),
        };
        for (const QString &route : refused) QVERIFY2(!KavelinNotificationRoute::sanitize(route), qPrintable(route));
    }

    void scopesAllowOnlyTheirUserProductAndWorkspaces() {
        std::optional<QString> user = QStringLiteral("user-1");
        // The scope asks this callback for the signed-in user, and the callback reads the variable
        // by reference, so assigning to user below changes the session under a scope that is
        // already bound.
        KavelinNotificationSessionScope scope([&user]() { return user; });
        // The user id is trimmed before it is compared. The returned number stands for this
        // binding and must accompany later questions.
        const quint64 g = scope.bind(QStringLiteral(" user-1 "), {QStringLiteral("ws-a"), QStringLiteral(" ")});
        const KavelinNotificationEvent event = parsed(baseRow());
        QVERIFY(scope.allows(event, g));
        // A copy with one field changed, so the refusal can only be due to the product. The
        // workspace copy below works the same way.
        KavelinNotificationEvent otherProduct = event;
        otherProduct.product = QStringLiteral("kavelin_support");
        QVERIFY(!scope.allows(otherProduct, g));
        KavelinNotificationEvent otherWorkspace = event;
        otherWorkspace.workspaceId = QStringLiteral("ws-b");
        QVERIFY(!scope.allows(otherWorkspace, g));
        user = QStringLiteral("user-2");
        QVERIFY(!scope.isCurrent(g));
        // The bound user is put back first, so that the refusal after revoke comes from revoke and
        // not from a different user. The number revoke returns is not current either.
        user = QStringLiteral("user-1");
        const quint64 h = scope.revoke();
        QVERIFY(!scope.isCurrent(g) && !scope.isCurrent(h));
    }

    void readinessAndRetryRules() {
        struct Case {
            const char *push;
            const char *realtime;
            bool ready;
            bool retry;
        };
        // Ready needs a subscribed realtime side and a push side that is ready or unsupported. A
        // deferred side or a missing session asks for a retry; a missing workspace alone does not,
        // but it does not stop the retry that a deferred endpoint calls for.
        const QList<Case> cases{
            {"unsupported", "subscribed", true, false},       {"ready", "subscribed", true, false},
            {"unsupported", "subscription_deferred", false, true}, {"unsupported", "session_unavailable", false, true},
            {"unsupported", "workspace_unavailable", false, false}, {"endpoint_deferred", "subscribed", false, true},
            {"endpoint_deferred", "workspace_unavailable", false, true},
        };
        for (const Case &c : cases) {
            QCOMPARE(isKavelinNotificationRuntimeReady(QString::fromLatin1(c.push), QString::fromLatin1(c.realtime)), c.ready);
            QCOMPARE(shouldRetryKavelinNotificationRuntime(QString::fromLatin1(c.push), QString::fromLatin1(c.realtime)),
                     c.retry);
        }
    }

    void theDeduplicatorKeepsAnIdSevenDays() {
        FakeClock clock;
        KavelinNotificationDeduplicator dedupe(clock);
        QVERIFY(dedupe.reserve(QStringLiteral("e1")));
        QVERIFY(!dedupe.reserve(QStringLiteral("e1")));
        QVERIFY(dedupe.reserve(QStringLiteral("E1"))); // case-sensitive
        // 604,800 seconds are 7 times 86,400. The refused calls do not renew the id: if they did,
        // it would still be held after the next small step.
        clock.advance(seconds(604'800));
        QVERIFY(!dedupe.reserve(QStringLiteral("e1"))); // exactly seven days old stays
        clock.advance(1);
        QVERIFY(dedupe.reserve(QStringLiteral("e1")));
        // e1 and E1 were reserved at the same moment and have both expired, so the single entry
        // left is the new e1.
        QCOMPARE(dedupe.size(), 1);
        dedupe.clear();
        QVERIFY(dedupe.reserve(QStringLiteral("e1")));
    }

    void notificationIdsAreStableAndPayloadsCarryTheirKeys() {
        const quint32 id = KavelinNotificationPlatform::notificationId(QStringLiteral("evt_1"));
        QCOMPARE(KavelinNotificationPlatform::notificationId(QStringLiteral("evt_1")), id);
        // The id fits in 31 bits and therefore stays positive as a signed 32-bit integer.
        QVERIFY(id <= 0x7fffffffu);
        QVERIFY(KavelinNotificationPlatform::notificationId(QStringLiteral("evt_2")) != id);
        const KavelinNotificationEvent event = parsed(baseRow());
        const Json payload = KavelinNotificationPlatform::payloadOf(event, true, event.route());
        QCOMPARE(json::string(payload["channel_icon"]), QStringLiteral("ic_notification_whatsapp"));
        QCOMPARE(json::string(payload["route"]), QStringLiteral("/messages?workspace_id=ws-a&conversation_id=conv-1&channel=whatsapp"));
        // The second argument decides whether the payload carries channel_icon; with false the key
        // is absent, not empty.
        QVERIFY(!KavelinNotificationPlatform::payloadOf(event, false, event.route()).contains("channel_icon"));
        // A payload reads back as the same event.
        const auto again = KavelinNotificationEvent::tryParse(payload, kNow);
        QVERIFY(again && again->eventId == event.eventId && again->recipientUserId == event.recipientUserId);
    }
};

KAVELIN_TEST(NotificationRulesTest)
#include "rules_test.moc"
