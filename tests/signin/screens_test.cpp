#include "support/async_test.h"
#include "support/test_registry.h"

#include "identity/kavelin_login_controls.h"
#include "identity/kavelin_session_required_page.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell/kavelin_initial_route.h"
#include "shell/kavelin_startup_app.h"
#include "signin_fixture.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace kavelin::identity;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-signin-renders"));
    QDir().mkpath(dir);
    return dir;
}

const QList<KavelinThemeMode> &allLooks() {
    static const QList<KavelinThemeMode> looks{KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light};
    return looks;
}

Task<KavelinBootstrapResult> neverReady(std::shared_ptr<SharedCompletion<KavelinBootstrapResult>> gate) {
    co_return co_await *gate;
}

} // namespace

class ScreensTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        motion::setInstant(true);
    }

    void initialRoute_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("route");
        const QString ws = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        QTest::newRow("trimmed, dropped keys")
            << QStringLiteral("https://app.kavelin.test/messages?conversation_id=+abc+&workspace_id=w1&utm=x")
            << QStringLiteral("/messages?conversation_id=abc&workspace_id=w1");
        QTest::newRow("upper-case invitation") << (QStringLiteral("/invitations/accept?invitation_id=") + ws.toUpper())
                                               << QStringLiteral("/invitations/accept");
        QTest::newRow("two invitations")
            << (QStringLiteral("/invitations/accept?invitation_id=") + ws + QStringLiteral("&invitation_id=") + ws)
            << QStringLiteral("/invitations/accept");
        QTest::newRow("blank before the invitation") << (QStringLiteral("/invitations/accept?invitation_id=%20") + ws)
                                                     << QStringLiteral("/invitations/accept");
        QTest::newRow("one invitation") << (QStringLiteral("/invitations/accept?invitation_id=") + ws)
                                        << (QStringLiteral("/invitations/accept?invitation_id=") + ws);
        QTest::newRow("callback keeps its bare path") << QStringLiteral("/auth/sso/callback?code=abc&state=def&x=1")
                                                      << QStringLiteral("/auth/sso/callback");
        QTest::newRow("empty path") << QStringLiteral("") << QStringLiteral("/");
        QTest::newRow("index.html without slash") << QStringLiteral("index.html") << QStringLiteral("/index.html");
        QTest::newRow("/index.html") << QStringLiteral("/index.html") << QStringLiteral("/");
        QTest::newRow("fragment route") << QStringLiteral("https://app.kavelin.test/#/labels") << QStringLiteral("/labels");
    }
    void initialRoute() {
        QFETCH(QString, uri);
        QFETCH(QString, route);
        QCOMPARE(KavelinInitialRoute::resolve(uri), route);
    }

    void routeQueryReaders() {
        const QString conv = QStringLiteral("C0A80001-0000-4000-8000-000000000001");
        QCOMPARE(route_query::conversationId(QStringLiteral("/messages?id=") + conv),
                 std::optional<QString>(conv.toLower()));
        // Only UUIDs reach the inbox.
        QCOMPARE(route_query::conversationId(QStringLiteral("/messages?id=42")), std::nullopt);
        QCOMPARE(route_query::workspaceId(QStringLiteral("/messages?workspace_id=a+b")), std::nullopt);
        QCOMPARE(route_query::workspaceId(QStringLiteral("/chat?workspace_id=") + QString(128, QLatin1Char('a'))),
                 std::optional<QString>(QString(128, QLatin1Char('a'))));
        QCOMPARE(route_query::workspaceId(QStringLiteral("/chat?workspace_id=") + QString(129, QLatin1Char('a'))),
                 std::nullopt);
    }

    void primaryActionsFollowTheWidth() {
        KavelinLoginPrimaryActions actions(true);
        actions.resize(480, 48);
        actions.show();
        QVERIFY(actions.isRow());
        actions.resize(479, 104);
        QVERIFY(!actions.isRow());
        KavelinLoginPrimaryActions single(false);
        QVERIFY(!single.fullLoginButton());
    }

    void signInPageInEveryLook() {
        SigninFixture f;
        for (const KavelinThemeMode mode : allLooks()) {
            auto *page = new KavelinSessionRequiredPage(QStringLiteral("/"), KavelinBootstrapResult::supabaseReady(),
                                                        std::make_shared<KavelinLocalLoginClient>(), []() {});
            QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("kavelin_login_full_auth")));
            QVERIFY(page->findChild<QPushButton *>(QStringLiteral("kavelin_central_login")));
            const QString path = renderDir() + QStringLiteral("/sign-in-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
            QVERIFY(offscreen_render::renderToPng(page, QSize(1280, 900), mode, path));
        }
        auto *blocked = new KavelinSessionRequiredPage(QStringLiteral("/"), KavelinBootstrapResult{true, true, QString()},
                                                       std::make_shared<KavelinLocalLoginClient>(), []() {});
        const auto texts = blocked->findChildren<QLabel *>(QStringLiteral("kavelin_login_unavailable"));
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first()->text(), QStringLiteral("Configuration bloquée"));
        delete blocked;
        KavelinRecordLoginPage record(KavelinBootstrapResult{true, true, QString()}, []() {}, nullptr);
        QCOMPARE(record.findChild<QLabel *>(QStringLiteral("kavelin_login_unavailable"))->text(),
                 QStringLiteral("Le service de connexion est indisponible. Actualisez la page."));
    }

    void startUpViewInEveryLook() {
        for (const KavelinThemeMode mode : allLooks()) {
            auto gate = std::make_shared<SharedCompletion<KavelinBootstrapResult>>();
            auto *view = new KavelinStartupApp([gate]() { return neverReady(gate); }, QStringLiteral("/"), nullptr);
            QCOMPARE(view->panel(), KavelinStartupApp::Panel::loading);
            view->beginStartup(); // a second call while the first runs starts nothing
            QCOMPARE(view->attempts(), 1);
            QVERIFY(offscreen_render::renderToPng(view, QSize(1280, 720), mode,
                                                 renderDir() + QStringLiteral("/start-up-") + kavelinThemeModeName(mode) +
                                                     QStringLiteral(".png")));
            auto *failing = new KavelinStartupApp([]() -> Task<KavelinBootstrapResult> {
                co_return KavelinBootstrapResult::keyNotConfigured();
            }, QStringLiteral("/"), nullptr);
            QVERIFY(spinUntil([failing]() { return failing->panel() == KavelinStartupApp::Panel::error; }));
            QVERIFY(failing->retryOffered());
            QVERIFY(offscreen_render::renderToPng(failing, QSize(1280, 720), mode,
                                                 renderDir() + QStringLiteral("/start-up-error-") +
                                                     kavelinThemeModeName(mode) + QStringLiteral(".png")));
            gate->complete(KavelinBootstrapResult::initFailed());
        }
        QVERIFY(!KavelinStartupApp::offersRetry(KavelinBootstrapResult::initFailed()));
        QVERIFY(!KavelinStartupApp::offersRetry(KavelinBootstrapResult::blockedUnapprovedUrl()));
        QVERIFY(KavelinStartupApp::offersRetry(std::nullopt));
    }
};

KAVELIN_TEST(ScreensTest)
#include "screens_test.moc"
