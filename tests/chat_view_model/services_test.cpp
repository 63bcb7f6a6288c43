#include "chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_services/active_chat_tracker.h"
#include "chat_services/chat_backend_failure.h"
#include "chat_services/direct_chat_service.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::message;

class ChatServicesTest final : public QObject {
    Q_OBJECT
private slots:
    void failuresAreClassifiedInOrder() {
        // An exception_ptr lets one table hold unrelated exception types without throwing them in
        // the test.
        struct Case {
            std::exception_ptr error;
            QString code;
        };
        // Several rows match more than one rule, which is what fixes the order. The first has
        // status 503, but its code decides, even in lower case. The two session errors have the
        // same kind and status and differ only in text: the one about the WhatsApp window gets the
        // window code, the other the session code. A blocked recipient is likewise known by its
        // message, not by status 400.
        const QList<Case> cases{
            {std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("pgrst002"), QStringLiteral("x"), {}, {}, 503)),
             QStringLiteral("schema_cache_unavailable")},
            {std::make_exception_ptr(supabase::AuthException(supabase::AuthException::Kind::sessionExpired, {},
                                                             QStringLiteral("Fenetre WhatsApp expiree"), 401)),
             QStringLiteral("whatsapp_window_expired")},
            {std::make_exception_ptr(supabase::AuthException(supabase::AuthException::Kind::sessionExpired, {},
                                                             QStringLiteral("expired"), 401)),
             QStringLiteral("auth_session_invalid")},
            {std::make_exception_ptr(TimeoutError(QStringLiteral("fetchWindow"), 15'000'000)), QStringLiteral("timeout")},
            {std::make_exception_ptr(supabase::TransportException(QStringLiteral("refused"))), QStringLiteral("network")},
            {std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("P0001"), QStringLiteral("RECIPIENT_BLOCKED"),
                                                                  {}, {}, 400)),
             QStringLiteral("blocked_conversation")},
            {std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("XX000"), QStringLiteral("rien"), {}, {}, 500)),
             QStringLiteral("server_error")},
            {std::make_exception_ptr(std::runtime_error("rien")), QStringLiteral("unknown")},
        };
        for (const Case &c : cases) QCOMPARE(classifyChatBackendFailure(c.error).code, c.code);
        // Relies on the unclassified error being the last row, so a case appended after it changes
        // what is checked here. The error's own text, "rien", must not show up in the sentence for
        // the user.
        QCOMPARE(friendlyChatSendFailureMessage(cases.last().error),
                 QStringLiteral("Envoi impossible pour le moment. Reessayez dans quelques instants."));
    }

    // The diagnostic record of a step: every key, always in the same order, the error's class
    // last and only with an error.
    void theFlowRecordKeepsItsKeysInOrder_data() {
        QTest::addColumn<bool>("withError");
        QTest::newRow("with an error") << true;
        QTest::newRow("without") << false;
    }
    void theFlowRecordKeepsItsKeysInOrder() {
        QFETCH(bool, withError);
        // Only some fields are filled in. The others, such as the owner member, must still appear
        // in the record, with null where there is no value.
        ChatFlowStep step;
        step.channel = QStringLiteral("whatsapp");
        step.conversationId = QStringLiteral("c-1");
        step.flow = QStringLiteral("send_text");
        step.messageType = QStringLiteral("text");
        step.sendPath = QStringLiteral("outbox");
        step.stateClass = QStringLiteral("ChatViewModel");
        step.attachmentCount = 2;
        step.senderIdentityCacheHit = true;
        if (withError) step.error = std::make_exception_ptr(TimeoutError(QStringLiteral("send"), 15'000'000));
        const Json record = chatFlowContext(step);
        QStringList keys;
        // The expected order is not alphabetical: "flow" comes before "state_class" and "channel"
        // after "send_path". The test thus needs a Json object that iterates in insertion order,
        // and a type that sorts its keys would fail it.
        for (auto it = record.begin(); it != record.end(); ++it) keys << QString::fromStdString(it.key());
        QStringList expected{"flow", "state_class", "send_path", "channel", "conversation_id", "is_webvisitor_session",
                             "owner_member_id", "sender_context", "timeout_source", "rpc_name", "edge_function",
                             "sender_identity_source", "sender_identity_cache_hit", "message_type", "attachment_count",
                             "has_media", "local_client_message_id"};
        // The two error keys are appended only when the step carries an exception. Without one
        // they are absent, not null.
        if (withError) expected << "error_classifier" << "backend_state_hint";
        QCOMPARE(keys, expected);
        QCOMPARE(record["attachment_count"].get<int>(), 2);
        QVERIFY(record["owner_member_id"].is_null());
        QCOMPARE(record["sender_identity_cache_hit"].get<bool>(), true);
        // The record uses the same code that the classification test expects for a TimeoutError.
        if (withError) QCOMPARE(QString::fromStdString(record["error_classifier"].get<std::string>()), QStringLiteral("timeout"));
    }

    void screenTextsAreSanitised() {
        // The flag forSend picks the replacement sentence: the sending text when true, the loading
        // text when false. It has no influence on a text that is allowed through.
        struct Case {
            QString text;
            bool forSend;
            QString expected;
        };
        // Blank text and text that names an exception class are replaced. Ordinary sentences pass
        // unchanged, and the second row shows that the word "timeout" in brackets is not enough to
        // have a readable sentence thrown away.
        const QList<Case> cases{
            {QStringLiteral("   "), true, QStringLiteral("Envoi impossible pour le moment. Reessayez dans quelques instants.")},
            {QStringLiteral("Conversation bloquee (timeout)"), false, QStringLiteral("Conversation bloquee (timeout)")},
            {QStringLiteral("SocketException: refused"), false,
             QStringLiteral("Chargement impossible pour le moment. Verifiez votre connexion, puis reessayez.")},
            {QStringLiteral("PostgrestException(code: 42501)"), true,
             QStringLiteral("Envoi impossible pour le moment. Reessayez dans quelques instants.")},
            {QStringLiteral("Membre introuvable."), true, QStringLiteral("Membre introuvable.")},
        };
        for (const Case &c : cases) QCOMPARE(sanitizeChatUiMessage(c.text, c.forSend), c.expected);
    }

    // Two views may show the same conversation, so it stays active until the last of them lets go.
    // Clearing the first leaves it active through the second.
    void activeChatsAreTrackedPerView() {
        ActiveChatTracker &tracker = ActiveChatTracker::instance();
        // The integers only lend their addresses as two distinct view keys. The tracker outlives
        // this function, so neither address may stay registered when it returns.
        int a = 0, b = 0;
        tracker.setActive(&a, QStringLiteral(" c1 "));
        tracker.setActive(&b, QStringLiteral("c1"));
        QVERIFY(!tracker.isConversationActive(QStringLiteral("  ")));
        tracker.clear(&a);
        QVERIFY(tracker.isConversationActive(QStringLiteral("c1")));
        // A blank conversation replaces the second view's entry and so acts as a clear. It also
        // leaves the singleton without entries from this test.
        tracker.setActive(&b, QStringLiteral("  "));
        QVERIFY(!tracker.isConversationActive(QStringLiteral("c1")));
    }

    // The read mark carries its time in UTC with "Z"; the stand-in refuses a time without zone.
    void markReadSendsUtcAndNeverFails() {
        ChatVmStandin fx;
        QVERIFY(fx.start());
        DirectChatService service(fx.client.get(), *fx.clock);
        // An empty id must end before any RPC is sent. The empty call list is checked before the
        // real call, which would fill it.
        await(service.markRead(QString()));
        QVERIFY(fx.rpcCalls().isEmpty());
        await(service.markRead(QString::fromLatin1(kVmConversation)));
        const QString readAt = QString::fromStdString(fx.lastParams(QStringLiteral("mark_read_v2"))["read_at"].get<std::string>());
        QVERIFY2(readAt.endsWith(QLatin1Char('Z')), qPrintable(readAt));
        // Takes row 0 as the conversation just marked, so it depends on the order in which the
        // fixture fills the table.
        QCOMPARE(fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))[0]["unread_count"].get<int>(), 0);
        // A conversation of another workspace is refused; the call still completes.
        await(service.markUnread(QString::fromLatin1(kVmForeignConversation)));
        fx.stop();
    }
};

KAVELIN_TEST(ChatServicesTest)
#include "services_test.moc"
