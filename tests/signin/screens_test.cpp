/*
 * Checks the start-up, sign-in and sign-on callback screens, and the rules that turn a start
 * address into a route. Route cases are plain string comparisons. Screen cases build the real
 * widgets, save a picture in the dark, grey and light looks, and read the widgets by object name.
 * Cases that depend on queued work spin the event loop until a phase, panel, page or depth is
 * reached. The pictures share one temporary directory, so each file name carries both the screen
 * and the look.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "identity/kavelin_login_controls.h"
#include "identity/kavelin_session_required_page.h"
#include "runtime/diagnostics/debug_log.h"
#include "product/kavelin_initial_route.h"
#include "product/kavelin_app.h"
#include "product/kavelin_startup_app.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "sso/kavelin_sso_callback_controller.h"
#include "sso/kavelin_sso_callback_page.h"
#include "sso/kavelin_sso_contract.h"
#include "ui/navigator.h"
#include "signin_fixture.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QDir>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace kavelin::identity;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// mkpath creates missing parents and also succeeds when the directory is already there, so each
// caller can ask for the path without checking first.
QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-signin-renders"));
    QDir().mkpath(dir);
    return dir;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Being const, it is neither copied nor detached by the range loops.
const QList<KavelinThemeMode> &allLooks() {
    static const QList<KavelinThemeMode> looks{KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light};
    return looks;
}

// The completion is taken by value so that the coroutine frame holds its own share while
// suspended. The task ends only when someone calls complete() on the gate.
Task<KavelinBootstrapResult> neverReady(std::shared_ptr<SharedCompletion<KavelinBootstrapResult>> gate) {
    co_return co_await *gate;
}

} // namespace

// Qt Test runs the private slots in declaration order, initTestCase first. A slot ending in _data
// is not a test: it fills the table for the slot of the same name, which then runs once per row.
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
        // Each plus is read as a blank and trimmed, so "+abc+" becomes "abc". The utm key is
        // dropped and the two kept keys stay in their order.
        QTest::newRow("trimmed, dropped keys")
            << QStringLiteral("https://app.kavelin.test/messages?conversation_id=+abc+&workspace_id=w1&utm=x")
            << QStringLiteral("/messages?conversation_id=abc&workspace_id=w1");
        // The id contains hex letters, so toUpper() really changes it. An id in the wrong case
        // costs only the query: the path is still reached.
        QTest::newRow("upper-case invitation") << (QStringLiteral("/invitations/accept?invitation_id=") + ws.toUpper())
                                               << QStringLiteral("/invitations/accept");
        // Both values are the same valid id, and still neither is kept: a repeated key is refused
        // as such, not settled by taking the first.
        QTest::newRow("two invitations")
            << (QStringLiteral("/invitations/accept?invitation_id=") + ws + QStringLiteral("&invitation_id=") + ws)
            << QStringLiteral("/invitations/accept");
        // Unlike conversation_id above, an invitation id is not trimmed: a leading blank makes it
        // invalid.
        QTest::newRow("blank before the invitation") << (QStringLiteral("/invitations/accept?invitation_id=%20") + ws)
                                                     << QStringLiteral("/invitations/accept");
        // The same id once, in lower case, passes through. This shows that the three rows above
        // fail for their form and not for the id itself.
        QTest::newRow("one invitation") << (QStringLiteral("/invitations/accept?invitation_id=") + ws)
                                        << (QStringLiteral("/invitations/accept?invitation_id=") + ws);
        // The code and state values must not survive in the route, so even the keys a callback
        // expects are dropped here.
        QTest::newRow("callback keeps its bare path") << QStringLiteral("/auth/sso/callback?code=abc&state=def&x=1")
                                                      << QStringLiteral("/auth/sso/callback");
        QTest::newRow("empty path") << QStringLiteral("") << QStringLiteral("/");
        // Only the exact path "/index.html" stands for the root. Without its slash the text merely
        // gains one, and is not mapped a second time.
        QTest::newRow("index.html without slash") << QStringLiteral("index.html") << QStringLiteral("/index.html");
        QTest::newRow("/index.html") << QStringLiteral("/index.html") << QStringLiteral("/");
        // With "/" as the path, the route is taken from the fragment after the hash sign.
        QTest::newRow("fragment route") << QStringLiteral("https://app.kavelin.test/#/labels") << QStringLiteral("/labels");
    }
    void initialRoute() {
        QFETCH(QString, uri);
        QFETCH(QString, route);
        QCOMPARE(KavelinInitialRoute::resolve(uri), route);
    }

    void routeQueryReaders() {
        const QString conv = QStringLiteral("C0A80001-0000-4000-8000-000000000001");
        // The id is given with upper-case hex digits and comes back in lower case, whereas an
        // upper-case invitation id is refused.
        QCOMPARE(route_query::conversationId(QStringLiteral("/messages?id=") + conv),
                 std::optional<QString>(conv.toLower()));
        // Only UUIDs reach the inbox.
        QCOMPARE(route_query::conversationId(QStringLiteral("/messages?id=42")), std::nullopt);
        // A plus inside the id gives no value at all; the reader does not repair it or return a
        // part of it.
        QCOMPARE(route_query::workspaceId(QStringLiteral("/messages?workspace_id=a+b")), std::nullopt);
        // 128 characters is the longest workspace id accepted. One more gives nothing, not a
        // shortened id.
        QCOMPARE(route_query::workspaceId(QStringLiteral("/chat?workspace_id=") + QString(128, QLatin1Char('a'))),
                 std::optional<QString>(QString(128, QLatin1Char('a'))));
        QCOMPARE(route_query::workspaceId(QStringLiteral("/chat?workspace_id=") + QString(129, QLatin1Char('a'))),
                 std::nullopt);
    }

    void primaryActionsFollowTheWidth() {
        KavelinLoginPrimaryActions actions(true);
        // The widget is still hidden here, so Qt delivers this resize at show(). 480 is the
        // narrowest width that keeps the buttons in a row; 479 stacks them.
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
        // The same blocked result is worded differently by the two pages: a short label here, a
        // full sentence on the record login page below.
        auto *blocked = new KavelinSessionRequiredPage(QStringLiteral("/"), KavelinBootstrapResult{true, true, QString()},
                                                       std::make_shared<KavelinLocalLoginClient>(), []() {});
        // findChildren is used so that a notice shown twice fails the count; findChild would
        // return the first and hide the second.
        const auto texts = blocked->findChildren<QLabel *>(QStringLiteral("kavelin_login_unavailable"));
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first()->text(), QStringLiteral("Configuration bloquée"));
        delete blocked;
        KavelinRecordLoginPage record(KavelinBootstrapResult{true, true, QString()}, []() {}, nullptr);
        QCOMPARE(record.findChild<QLabel *>(QStringLiteral("kavelin_login_unavailable"))->text(),
                 QStringLiteral("Le service de connexion est indisponible. Actualisez la page."));
    }

    // A sign-on callback pushed over a running page (a second start): drawn in the look in force,
    // the lock drawn as an icon, and a way back to the page under it.
    void callbackPageOverAnotherPageInEveryLook() {
        SigninFixture f;
        for (const KavelinThemeMode mode : allLooks()) {
            auto *frame = new QWidget;
            auto *layout = new QVBoxLayout(frame);
            // Without margins the navigator fills the frame to its edges, so no strip of the frame
            // shows in the picture.
            layout->setContentsMargins(0, 0, 0, 0);
            auto *navigator = new Navigator;
            layout->addWidget(navigator);
            navigator->setUnknownRoute([](const RouteSettings &route) -> QWidget * {
                if (route.name == QLatin1String("/auth/sso/callback"))
                    return new kavelin::sso::KavelinSsoCallbackPage(KavelinBootstrapResult::supabaseReady(),
                                                                    kavelin::sso::KavelinInitialLocationCapture::nonWeb());
                return new QLabel(QStringLiteral("Boîte de réception"));
            });
            // The root goes first: the callback page needs a page under it for its way back to
            // lead anywhere.
            auto root = navigator->pushNamed(QStringLiteral("/"));
            auto callback = navigator->pushNamed(QStringLiteral("/auth/sso/callback"));
            // Each flag starts at the value that fails its check, glyph at true and the others at
            // false, so a render that never runs the lambda cannot pass.
            bool failed = false, backShown = false, glyph = true, lock = false;
            QColor background, heading;
            const QString path = renderDir() + QStringLiteral("/sso-callback-over-a-page-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
            // The page is examined while it is set up for the render. QVERIFY in the lambda would
            // return from the lambda alone, so the findings go to outer variables and are checked
            // afterwards.
            QVERIFY(offscreen_render::renderToPng(frame, QSize(900, 640), mode, path, [&](QWidget *) {
                auto *page = frame->findChild<kavelin::sso::KavelinSsoCallbackPage *>();
                failed = spinUntil([page]() {
                    return page->controller()->phase() == kavelin::sso::KavelinSsoCallbackController::Phase::failed;
                });
                QCoreApplication::processEvents();
                // isVisible() is true only when every ancestor is visible too, so a button hidden
                // with its container does not count.
                auto *back = page->findChild<QAbstractButton *>(QStringLiteral("kavelin_sso_callback_back"));
                backShown = back && back->isVisible();
                glyph = false;
                for (const QLabel *label : page->findChildren<QLabel *>())
                    glyph = glyph || label->text().contains(QStringLiteral("⚿"));
                lock = page->findChild<kavelin::shell::KavelinIconView *>(QStringLiteral("kavelin_sso_callback_lock")) != nullptr;
                const QImage shot = page->grab().toImage();
                // Sampled near the bottom left corner, two pixels in from the left, to get the
                // page colour as painted and not as a palette states it.
                background = shot.pixelColor(2, shot.height() - 2);
                QLabel *title = page->findChild<QLabel *>(QStringLiteral("kavelin_sso_callback_heading"));
                // The palette colour is only a starting value. It stays if no pixel of the heading
                // differs in grey level from the background.
                heading = title ? title->palette().color(QPalette::WindowText) : QColor();
                if (title) {
                    const QImage text = title->grab().toImage();
                    // The darkest or lightest pixel of the heading, whichever stands out from the page.
                    int best = 0;
                    // Smoothed letter edges blend into the page, so the strongest pixel is kept.
                    // On a background of grey 20, an edge of 120 gives 100, then a stroke of 235
                    // gives 215 and replaces it.
                    for (int y = 0; y < text.height(); ++y)
                        for (int x = 0; x < text.width(); ++x) {
                            const QColor c = text.pixelColor(x, y);
                            const int contrast = std::abs(qGray(c.rgb()) - qGray(background.rgb()));
                            if (contrast > best) {
                                best = contrast;
                                heading = c;
                            }
                        }
                }
            }));
            QVERIFY2(failed, qPrintable(kavelinThemeModeName(mode)));
            QVERIFY(backShown);
            QVERIFY(!glyph);
            QVERIFY(lock);
            // The heading reads on the page's own background.
            QVERIFY2(std::abs(qGray(heading.rgb()) - qGray(background.rgb())) > 90,
                     qPrintable(heading.name() + QLatin1Char(' ') + background.name()));
        }
        // The way back leaves the page under it on screen.
        QWidget frame;
        auto *layout = new QVBoxLayout(&frame);
        auto *navigator = new Navigator;
        // Adding it to the frame's layout makes the navigator a child of the frame, which deletes
        // it on leaving the test.
        layout->addWidget(navigator);
        navigator->setUnknownRoute([](const RouteSettings &route) -> QWidget * {
            if (route.name == QLatin1String("/auth/sso/callback"))
                return new kavelin::sso::KavelinSsoCallbackPage(KavelinBootstrapResult::supabaseReady(),
                                                                kavelin::sso::KavelinInitialLocationCapture::nonWeb());
            return new QLabel(QStringLiteral("Boîte de réception"));
        });
        auto root = navigator->pushNamed(QStringLiteral("/"));
        auto callback = navigator->pushNamed(QStringLiteral("/auth/sso/callback"));
        // Nothing is rendered in this part, so the frame must be shown here: a child of a hidden
        // window never reports itself visible.
        frame.show();
        // The button is looked up once, before the wait, so it must exist as soon as the page is
        // built, even if it appears later.
        auto *back = frame.findChild<QAbstractButton *>(QStringLiteral("kavelin_sso_callback_back"));
        QVERIFY(spinUntil([back]() { return back && back->isVisible(); }));
        back->click();
        QVERIFY(spinUntil([navigator]() { return navigator->depth() == 1; }));
    }

    // A second start with the follow-up export link goes where a first start would.
    void aSecondStartRoutesTheExportLink() {
        SigninFixture f;
        KavelinApp app(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), nullptr);
        // The host comes from the contract, so the link keeps the accepted origin if that changes.
        const QUrl base = kavelin::sso::KavelinSsoContract::callbackBase();
        const QString link = QStringLiteral("https://") + base.host() + QStringLiteral("/auth/tovardine/export?target=x");
        QVERIFY(app.handleNativeLink(link));
        // Accepting the link and opening its page are separate steps, hence the wait. The page is
        // named by the path alone, without "?target=x".
        QVERIFY(spinUntil([&app]() {
            return app.navigator()->currentPage() &&
                   app.navigator()->currentPage()->objectName() == QLatin1String("kavelin_page:/auth/tovardine/export");
        }));
        // Another origin's link is ignored.
        QVERIFY(!app.handleNativeLink(QStringLiteral("https://autre.example/auth/tovardine/export")));
    }

    void startUpViewInEveryLook() {
        for (const KavelinThemeMode mode : allLooks()) {
            auto gate = std::make_shared<SharedCompletion<KavelinBootstrapResult>>();
            // This lambda is not itself a coroutine: it passes its captured gate on to neverReady.
            // Captures of a coroutine lambda stay in the lambda object, not in the frame, and
            // could be gone on resuming.
            auto *view = new KavelinStartupApp([gate]() { return neverReady(gate); }, QStringLiteral("/"), nullptr);
            QCOMPARE(view->panel(), KavelinStartupApp::Panel::loading);
            view->beginStartup(); // a second call while the first runs starts nothing
            // The count is already 1 because construction began the first attempt; the explicit
            // call adds none.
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
            // Completed only after the pictures are taken, so the loading panel was drawn with its
            // start still pending. Each look has its own gate for this reason.
            gate->complete(KavelinBootstrapResult::initFailed());
        }
        // Retry depends on the kind of failure: a missing key offers it above, as does having no
        // result, while a failed initialisation or a blocked address does not.
        QVERIFY(!KavelinStartupApp::offersRetry(KavelinBootstrapResult::initFailed()));
        QVERIFY(!KavelinStartupApp::offersRetry(KavelinBootstrapResult::blockedUnapprovedUrl()));
        QVERIFY(KavelinStartupApp::offersRetry(std::nullopt));
    }
};

KAVELIN_TEST(ScreensTest)
#include "screens_test.moc"
