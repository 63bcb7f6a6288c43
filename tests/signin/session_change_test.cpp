#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "identity/kavelin_session_required_page.h"
#include "chat_services/quick_reply_cache.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_draft_keeper.h"
#include "runtime/diagnostics/debug_log.h"
#include "product/kavelin_runtime_gate.h"
#include "session_hooks/kavelin_session_hooks.h"
#include "signin_fixture.h"
#include "standin/auth_service.h"

#include <QLabel>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::shell;

// What the shell does when the signed-in account goes away, whatever screen is open.
class SessionChangeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Quick replies live in one process-wide memory store keyed by account; with no composer
    // open to hear the sign-out, they must still be gone once the account has left.
    void signOutForgetsTheQuickReplies() {
        SigninFixture fx;
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        KavelinRuntimeGate gate(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), std::nullopt,
                                [](const KavelinGatedPageInputs &) { return new QWidget; });
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::page; }));

        const auto store = createQuickRepliesCacheStore();
        const QString scope = QStringLiteral("user:agent|ws:w1");
        store->write(scope, QuickReplyRows{Json{{"id", "r1"}, {"shortcut", "merci"}}});
        QVERIFY(store->read(scope));

        await(fx.auth().signOut());
        // With no session the form shows at once: the clock never moves.
        QVERIFY(spinUntil([&]() { return gate.shown() == KavelinRuntimeGate::Shown::signIn; }));
        QCOMPARE(gate.revocations(), 1);
        QVERIFY(!store->read(scope));
    }

    // The service stops accepting the session (it restarted with a new secret): one refresh,
    // then the sign-in page says the session ended, and the text left in the open conversation's
    // composer comes back when the same user opens that conversation again, for nobody else.
    void anEndedSessionKeepsTheDraftForItsUser_data() {
        QTest::addColumn<QString>("nextUser");
        QTest::addColumn<QString>("nextWorkspace");
        QTest::addColumn<QString>("nextConversation");
        QTest::addColumn<QString>("expected");
        const QString draft = QStringLiteral("Bonjour, votre colis part demain");
        QTest::newRow("same user, same conversation") << "agent" << "w1" << "c1" << draft;
        QTest::newRow("same user, another conversation") << "agent" << "w1" << "c2" << QString();
        QTest::newRow("same user, same id in another workspace") << "agent" << "w2" << "c1" << QString();
        QTest::newRow("another user, same conversation") << "other" << "w1" << "c1" << QString();
    }
    void anEndedSessionKeepsTheDraftForItsUser() {
        QFETCH(QString, nextUser);
        QFETCH(QString, nextWorkspace);
        QFETCH(QString, nextConversation);
        QFETCH(QString, expected);
        SigninFixture fx;
        const QString otherEmail = QStringLiteral("other@kavelin.test");
        fx.server->addUser(otherEmail, fx.agentPassword, Json{{"display_name", "Autre"}});
        fx.server->onRpc(QStringLiteral("ping"), [](const standin::Request &) { return standin::Response::json(Json::array()); });
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        KavelinRuntimeGate gate(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), std::nullopt,
                                [](const KavelinGatedPageInputs &) { return new QWidget; });
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::page; }));

        const auto composerFor = [&fx](ComposerTextController &text, const QString &workspace, const QString &conversation) {
            ChatInputBarConfig config;
            config.conversationId = conversation;
            config.workspaceId = workspace;
            config.channel = QStringLiteral("whatsapp");
            config.controller = &text;
            config.clock = &fx.clock;
            return std::make_unique<ChatInputBar>(config);
        };
        ComposerTextController typed;
        auto bar = composerFor(typed, QStringLiteral("w1"), QStringLiteral("c1"));
        typed.setText(QStringLiteral("Bonjour, votre colis part demain"));

        const int signIns = fx.requestsTo(QStringLiteral("/auth/v1/token"));
        fx.server->auth().drawNewSecret(true);
        (void)awaitError(supabase::SupabaseClient::shared()->rpcAnswer(QStringLiteral("ping")));
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::signIn; }));
        QCOMPARE(fx.requestsTo(QStringLiteral("/auth/v1/token")) - signIns, 1); // the one refresh, refused
        const auto *ended = gate.findChild<QLabel *>(QStringLiteral("kavelin_login_session_ended"));
        QVERIFY(ended);
        QCOMPARE(ended->text(), QStringLiteral("Votre session a pris fin. Reconnectez-vous pour continuer."));
        bar.reset(); // the screen goes with the session
        QCOMPARE(ComposerDraftKeeper::shared().size(), 1);

        await(fx.auth().signInWithPassword(nextUser == QLatin1String("agent") ? fx.agentEmail : otherEmail, fx.agentPassword));
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::page; }));
        // The gate lets the sign-in page go with deleteLater: the switch can land in the last
        // pass of the spin, before that deletion runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!gate.findChild<QLabel *>(QStringLiteral("kavelin_login_session_ended")));
        ComposerTextController reopened;
        auto next = composerFor(reopened, nextWorkspace, nextConversation);
        QCOMPARE(reopened.text(), expected);
    }

    // The steps a subsystem installs belong to the root it ran in: a later root (the next test,
    // a second sign-in flow) runs none of them, so none reaches an ended root's objects.
    void aLaterRootRunsNoneOfTheEarlierSessionSteps() {
        int revoked = 0;
        int synchronized = 0;
        int cleared = 0;
        {
            TestServices first;
            session_hooks::setRevokeNotifications([&revoked]() -> Task<void> {
                ++revoked;
                co_return;
            });
            session_hooks::setSynchronizeMessagePages([&synchronized](QString) -> Task<bool> {
                ++synchronized;
                co_return false;
            });
            session_hooks::setClearAccessMemo([&cleared]() { ++cleared; });
            await(session_hooks::revokeNotifications());
            QCOMPARE(await(session_hooks::synchronizeMessagePages(QStringLiteral("actor"))), false);
            session_hooks::clearAccessMemo();
            QCOMPARE(revoked + synchronized + cleared, 3);
        }
        TestServices second;
        await(session_hooks::revokeNotifications());
        QCOMPARE(await(session_hooks::synchronizeMessagePages(QStringLiteral("actor"))), true); // nothing to hand over
        session_hooks::clearAccessMemo();
        QCOMPARE(revoked, 1);
        QCOMPARE(synchronized, 1);
        QCOMPARE(cleared, 1);
    }
};

KAVELIN_TEST(SessionChangeTest)
#include "session_change_test.moc"
