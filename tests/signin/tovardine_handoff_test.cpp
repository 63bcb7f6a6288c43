#include "signin_fixture.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/async/shared_completion.h"
#include "runtime/json/json.h"
#include "sso/kavelin_direct_product_link.h"
#include "sso/kavelin_tovardine_export.h"
#include "sso/kavelin_tovardine_export_page.h"
#include "sso/kavelin_tovardine_handoff.h"
#include "theme/offscreen_render.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QLabel>
#include <QTest>
#include <QUrlQuery>

using kavelin::theme::KavelinThemeMode;
using kavelin::ui::Navigator;
using kavelin::ui::RouteSettings;

namespace {

// The ids are kept in trimmed lower case because the tests send upper-case or padded spellings and
// expect exactly these texts back. The sign-in row below names the first workspace and not the
// second, which is what makes the second one forbidden.
const QString yaounde = QStringLiteral("7a3f5e1c-2b4d-4c6e-8f10-3a5b7c9d1e2f");
const QString douala = QStringLiteral("0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3");
const QString entryId = QStringLiteral("5d6e7f80-91a2-4b3c-8d4e-5f60718293a4");
// The path has to stay equal to endpoint() plus "/create". Replaced answers are registered under
// it and requests are counted under it, so with a wrong path a count of 0 would hold for the wrong
// reason.
const QString createPath = QStringLiteral("/functions/v1/norvane-sso-handoff/create");

// The signed-in agent works in Yaoundé only.
struct HandoffFixture {
    SigninFixture fx;
    HandoffFixture() {
        // The agent's row is stored before the sign-in, and await() blocks until the sign-in is
        // done. Tests can therefore use currentSession() without a null check as soon as the
        // fixture is built.
        fx.server->setTable(QStringLiteral("agents"),
                            Json::array({Json{{"id", "a1"},
                                              {"workspace_id", yaounde.toStdString()},
                                              {"email", fx.agentEmail.toStdString()},
                                              {"active", true}}}),
                            QStringLiteral("chat"));
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
    }
    // The address stops before "/create"; the client adds that part itself, which is why its
    // requests arrive under createPath.
    QUrl endpoint() const { return QUrl(fx.server->url() + QStringLiteral("/functions/v1/norvane-sso-handoff")); }
    Json lastBody() const {
        // Gives the body of the latest request only, so a test that sends two has to read the
        // first body before sending the second. No request, or a body that is not JSON, gives an
        // empty Json value.
        const auto requests = fx.server->requestsTo(createPath);
        return requests.isEmpty() ? Json() : requests.last().json().value_or(Json());
    }
    // The opening of the agent's own session through a client on the fixture's stand-in.
    Task<bool> open(KavelinTovardineHandoffClient &client, QString workspace, std::optional<QString> entry = {}) {
        // The opening takes the strings over but keeps a bare pointer to the client, so the client
        // has to live until the returned task is done. Without an entry the request names a list
        // target, with one it names that entry.
        KavelinTovardineOpening opening;
        opening.workspaceId = std::move(workspace);
        opening.queueDelayEntryId = std::move(entry);
        opening.handoffClient = &client;
        return openTovardine(std::move(opening));
    }
};

QString handoffCode(const std::exception_ptr &error) {
    // Turns each outcome into text, so that one comparison covers them all: "none" for success,
    // the exception's own code for a refusal, "other" for anything else that was thrown. A wrong
    // exception type then shows up as a failed comparison instead of escaping the test.
    if (!error) return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const KavelinTovardineHandoffException &refused) {
        return refused.code;
    } catch (...) {
        return QStringLiteral("other");
    }
}

// The follow-up callback with `code` and `state`, as the function answers it.
QString callbackWith(const QString &state, const QString &extra = {}) {
    // The code is 40 characters long, inside the 32 to 512 that the answers of the export test
    // below show to be accepted. The address is returned fully encoded, as text, so that callers
    // can alter it in ways a QUrl might tidy away.
    QUrl url = KavelinTovardineSsoContract::callbackBase();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), QString(40, QLatin1Char('c')));
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded) + extra;
}

} // namespace

// Opening the follow-up product signed in: the hand-off counts only when the function
// acknowledged exactly the target sent and redirects to the follow-up callback with the state
// sent; any other answer opens nothing.
class TovardineHandoffTest final : public QObject {
    Q_OBJECT
private slots:
    // Each key names one departure from an answer that would otherwise be accepted, and the empty
    // key leaves the answer as it is. A row that opens wrongly therefore points at a single rule.
    void answers_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the target acknowledged") << QString() << true;
        QTest::newRow("the workspace echoed in upper case") << QStringLiteral("upper-workspace") << false;
        QTest::newRow("an entry key added to a list target") << QStringLiteral("extra-key") << false;
        QTest::newRow("target not accepted") << QStringLiteral("not-accepted") << false;
        QTest::newRow("another contract version") << QStringLiteral("version") << false;
        QTest::newRow("the state off by one character") << QStringLiteral("state") << false;
        QTest::newRow("a redirect on another host") << QStringLiteral("host") << false;
        QTest::newRow("a redirect with a port") << QStringLiteral("port") << false;
        QTest::newRow("a redirect with a fragment") << QStringLiteral("fragment") << false;
        QTest::newRow("a redirect with a third parameter") << QStringLiteral("third") << false;
        QTest::newRow("not JSON") << QStringLiteral("not-json") << false;
    }
    void answers() {
        QFETCH(QString, change);
        QFETCH(bool, opens);
        HandoffFixture h;
        // The handler runs later, when the request arrives, so it holds its own copy of the key.
        // It builds its answer from the request's target and state, which makes the unchanged
        // answer a correct acknowledgement of whatever was sent.
        h.fx.server->onRoute("POST", createPath, [change](const standin::Request &request) {
            const Json body = request.json().value_or(Json::object());
            Json target = json::member(body, "target");
            const QString state = json::string(json::member(body, "state"));
            QString redirect = callbackWith(state);
            // The upper-case id is the same UUID in another spelling. Refusing it shows that the
            // echoed target is compared as text, not as a UUID value.
            if (change == QStringLiteral("upper-workspace"))
                target["workspace_id"] = json::string(json::member(target, "workspace_id")).toUpper().toStdString();
            // The keys that were sent still match here. Only a comparison of the whole target, and
            // not just of the sent keys, notices the added one.
            if (change == QStringLiteral("extra-key")) target["queue_delay_entry_id"] = entryId.toStdString();
            // Keeps the first 15 characters and adds "b" if the state ends in "a", otherwise "a".
            // The result differs from the state at any length; for a 16-character state only the
            // last character changes, so ...x becomes ...a and ...a becomes ...b.
            if (change == QStringLiteral("state")) redirect = callbackWith(state.left(15) + (state.endsWith('a') ? "b" : "a"));
            // The host and port are changed by replacing text, which works only while
            // callbackBase() is on app.tovardine.test. With another host there the replacement
            // would do nothing and the row would get a valid redirect.
            if (change == QStringLiteral("host")) redirect.replace(QStringLiteral("app.tovardine.test"), QStringLiteral("evil.test"));
            if (change == QStringLiteral("port")) redirect.replace(QStringLiteral("app.tovardine.test"), QStringLiteral("app.tovardine.test:8443"));
            if (change == QStringLiteral("fragment")) redirect += QStringLiteral("#x");
            if (change == QStringLiteral("third")) redirect += QStringLiteral("&next=1");
            Json answer{{"contract_version", change == QStringLiteral("version") ? "v0" : "norvane_sso_typed_target_v1"},
                        {"target_accepted", change != QStringLiteral("not-accepted")},
                        {"target", target},
                        {"redirect_to", redirect.toStdString()}};
            // The JSON answer built above is dropped and an HTML page is sent in its place, as a
            // proxy in between might do.
            if (change == QStringLiteral("not-json")) {
                standin::Response text;
                text.body = "<html>proxy</html>";
                return text;
            }
            return standin::Response::json(answer);
        });
        KavelinTovardineHandoffClient client(h.endpoint(), h.fx.clock);
        // open() reports a refused answer as false and does not throw, so one comparison serves
        // the rows that open and those that do not.
        QCOMPARE(await(h.open(client, yaounde)), opens);
        // The recorded addresses are counted as well as the result: a refusal has to leave the
        // browser alone altogether, without falling back to some other page.
        QCOMPARE(h.fx.opened.size(), opens ? 1 : 0);
    }

    // The request as sent: trimmed lower-case ids, the list kind without an entry key, the
    // entry kind with it; the caller's own token.
    void theRequestNamesExactlyItsTarget() {
        HandoffFixture h;
        KavelinTovardineHandoffClient client(h.endpoint(), h.fx.clock);
        // The id goes in with two spaces before it, one after it and its letters in upper case;
        // the body has to carry it trimmed and in lower case.
        QVERIFY(await(h.open(client, QStringLiteral("  ") + yaounde.toUpper() + QStringLiteral(" "))));
        Json body = h.lastBody();
        QCOMPARE(json::string(json::member(body, "app")), QStringLiteral("tovardine"));
        QCOMPARE(json::string(json::member(body, "return_to")), KavelinTovardineSsoContract::callbackBase().toString());
        // Comparing the dumped text, and not single members, also proves that the target has no
        // third key: a list target must not mention an entry, not even as null.
        QCOMPARE(json::dump(json::member(body, "target")),
                 QByteArray(R"({"kind":"tovardine_list","workspace_id":")") + yaounde.toUtf8() + "\"}");
        const QUrl opened = h.fx.opened.last();
        QCOMPARE(opened.host(), QStringLiteral("app.tovardine.test"));
        // The address opened carries the same state as the request, which ties the redirect to
        // this one hand-off.
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("state")), json::string(json::member(body, "state")));

        // The second opening reuses the client with an entry id in upper case. The body is read
        // again afterwards, because the earlier copy still holds the list request.
        QVERIFY(await(h.open(client, yaounde, entryId.toUpper())));
        body = h.lastBody();
        QCOMPARE(json::string(json::member(json::member(body, "target"), "kind")), QStringLiteral("tovardine_qdl"));
        QCOMPARE(json::string(json::member(json::member(body, "target"), "queue_delay_entry_id")), entryId);
        QCOMPARE(h.fx.server->requestsTo(createPath).last().bearerToken(), h.fx.auth().currentSession()->accessToken);
    }

    // The last column tells where the refusal happens: 0 means the client refused before sending
    // anything, 1 means the server did. An empty token column stands for the signed-in agent's
    // token, while two spaces are sent as a blank token.
    void refusalsBeforeAndFromTheServer_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<std::optional<QString>>("entry");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("requests");
        QTest::newRow("no token") << QStringLiteral("  ") << yaounde << std::optional<QString>() << QStringLiteral("session_not_found") << 0;
        QTest::newRow("a workspace that is no UUID") << QString() << QStringLiteral("yaounde") << std::optional<QString>()
                                                     << QStringLiteral("workspace_invalid") << 0;
        // A blank entry is not the same as no entry. Treating it as absent would quietly open the
        // list when a particular entry was asked for, so it is refused like any other invalid id.
        QTest::newRow("a blank entry") << QString() << yaounde << std::optional<QString>(QStringLiteral(" "))
                                       << QStringLiteral("queue_delay_entry_invalid") << 0;
        QTest::newRow("an entry that is no UUID") << QString() << yaounde << std::optional<QString>(QStringLiteral("e1"))
                                                  << QStringLiteral("queue_delay_entry_invalid") << 0;
        QTest::newRow("a workspace the agent does not work in")
            << QString() << douala << std::optional<QString>() << QStringLiteral("workspace_forbidden") << 1;
        // This token is not blank, so the client sends it; the refusal then comes from the server,
        // after one request.
        QTest::newRow("a forged token") << QStringLiteral("e30.e30.sig") << yaounde << std::optional<QString>()
                                        << QStringLiteral("invalid_session") << 1;
    }
    void refusalsBeforeAndFromTheServer() {
        QFETCH(QString, token);
        QFETCH(QString, workspace);
        QFETCH(std::optional<QString>, entry);
        QFETCH(QString, code);
        QFETCH(int, requests);
        HandoffFixture h;
        KavelinTovardineHandoffClient client(h.endpoint(), h.fx.clock);
        // isEmpty() is true only for a text without characters. The row with two spaces therefore
        // keeps its own token and reaches the client's check for a missing one.
        const QString sent = token.isEmpty() ? h.fx.auth().currentSession()->accessToken : token;
        // create() is called directly because open() would reduce the refusal to false and lose
        // the code. Mind the order of the arguments: token, entry, workspace.
        QCOMPARE(handoffCode(awaitError(client.create(sent, entry, workspace))), code);
        QCOMPARE(h.fx.server->requestsTo(createPath).size(), requests);
    }

    // A server code is made lower case with "_" for spaces; the opening itself only says false.
    void aServerCodeIsNormalised() {
        HandoffFixture h;
        // The text has spaces around it, capitals and one space inside: "  Workspace Forbidden "
        // has to come out as "workspace_forbidden". Trimming has to come before the replacement,
        // or the outer spaces would turn into underscores too.
        h.fx.server->onRoute("POST", createPath, [](const standin::Request &) {
            return standin::Response::json(Json{{"error", "  Workspace Forbidden "}}, 403);
        });
        KavelinTovardineHandoffClient client(h.endpoint(), h.fx.clock);
        QCOMPARE(handoffCode(awaitError(client.create(h.fx.auth().currentSession()->accessToken, {}, yaounde))),
                 QStringLiteral("workspace_forbidden"));
        // The replaced route is still in place, so the opening meets the same 403 and has to turn
        // it into false with nothing opened.
        QVERIFY(!await(h.open(client, yaounde)));
        QVERIFY(h.fx.opened.isEmpty());
    }

    // A sign-out while the function answers drops the redirect; a function that never answers
    // ends after its 20 s.
    void theSessionAndTheClockEndAWaitingHandOff() {
        for (const bool signOut : {true, false}) {
            HandoffFixture h;
            h.fx.server->onRoute("POST", createPath, [signOut](const standin::Request &request) {
                // In the timeout case the request is left without an answer, so only the client's
                // own time limit can end the wait.
                if (!signOut) return standin::Response::held();
                const Json body = request.json().value_or(Json::object());
                const Json answer{{"contract_version", "norvane_sso_typed_target_v1"},
                                  {"target_accepted", true},
                                  {"target", json::member(body, "target")},
                                  {"redirect_to", callbackWith(json::string(json::member(body, "state"))).toStdString()}};
                // The answer itself is entirely valid and falls due only when the clock has moved
                // on by signOutDelay. If it is dropped, that is because the session ended and not
                // because of its content.
                return standin::Response::json(answer).withDelay(seconds(signOutDelay));
            });
            KavelinTovardineHandoffClient client(h.endpoint(), h.fx.clock);
            std::optional<bool> result;
            // The opening has to run while the test goes on to sign out or move the clock, so it
            // is not awaited here. The lambda captures nothing and takes both values as
            // parameters: the lambda object is gone after this statement, and a coroutine that
            // used its captures later would read freed memory. The task is moved into the
            // coroutine, and `result` lives until the end of the turn.
            auto watch = [](Task<bool> opening, std::optional<bool> &result) -> Task<void> {
                result = co_await std::move(opening);
            }(h.open(client, yaounde), result);
            // Waits until the request has reached the server. Signing out or moving the clock
            // earlier would test an opening that was not yet waiting for its answer.
            QVERIFY(spinUntil([&]() { return h.fx.server->requestsTo(createPath).size() == 1; }));
            if (signOut) {
                // The order matters: the session ends first, and only then does the clock let the
                // answer through. The other way round, a valid answer would meet a live session
                // and could open.
                await(h.fx.auth().signOut());
                h.fx.clock.advance(seconds(signOutDelay));
            } else {
                // Moves the clock by exactly the limit, so the wait has to end at the limit and
                // not some time after it.
                h.fx.clock.advance(KavelinTovardineHandoffClient::timeoutMicros);
            }
            QVERIFY(spinUntil([&]() { return result.has_value(); }));
            QCOMPARE(*result, false);
            QVERIFY(h.fx.opened.isEmpty());
        }
    }

    // Each refused row breaks one rule of an accepted address: https, the host's default port,
    // this exact path, one workspace_id, at most one queue_delay_entry_id, and no other parameter,
    // user name or fragment.
    void directQueueDelayLinks_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        const QString page = QStringLiteral("https://app.tovardine.test/relances/queue-delay");
        QTest::newRow("one workspace") << page + "?workspace_id=" + yaounde << true;
        QTest::newRow("one workspace in upper case") << page + "?workspace_id=" + yaounde.toUpper() << true;
        QTest::newRow("workspace and entry") << page + "?workspace_id=" + yaounde + "&queue_delay_entry_id=" + entryId << true;
        // QUrl reports port 443 when it is written out and -1 when it is left off, so the check
        // has to accept both as the same address.
        QTest::newRow("port 443 written out") << QStringLiteral("https://app.tovardine.test:443/relances/queue-delay?workspace_id=") + yaounde << true;
        // Both values are the same here, and the address is still refused: a name may appear only
        // once, whatever it holds.
        QTest::newRow("workspace repeated") << page + "?workspace_id=" + yaounde + "&workspace_id=" + yaounde << false;
        QTest::newRow("a third name") << page + "?workspace_id=" + yaounde + "&x=1" << false;
        QTest::newRow("no workspace") << page + "?queue_delay_entry_id=" + entryId << false;
        QTest::newRow("another path") << QStringLiteral("https://app.tovardine.test/relances?workspace_id=") + yaounde << false;
        QTest::newRow("plain http") << QStringLiteral("http://app.tovardine.test/relances/queue-delay?workspace_id=") + yaounde << false;
        QTest::newRow("another port") << QStringLiteral("https://app.tovardine.test:8443/relances/queue-delay?workspace_id=") + yaounde << false;
        QTest::newRow("a fragment") << page + "?workspace_id=" + yaounde + "#top" << false;
        QTest::newRow("user information") << QStringLiteral("https://me@app.tovardine.test/relances/queue-delay?workspace_id=") + yaounde << false;
    }
    void directQueueDelayLinks() {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        const QUrl url(address);
        QCOMPARE(KavelinTovardineNavigationTarget::accepts(url), accepted);
        SigninFixture fx;
        // The launch is tested apart from accepts(), so that it cannot skip the check: a refused
        // address gives false and never reaches the list of opened ones.
        QCOMPARE(await(launchKavelinTovardine(url)), accepted);
        QCOMPARE(fx.opened.size(), accepted ? 1 : 0);
    }

    // Pressed twice quickly, the link runs one hand-off; a refusal clears `busy`.
    void theLinkRunsOneHandOffAtATime() {
        KavelinDirectProductLink link(yaounde, false);
        QList<SharedCompletion<bool>> answers;
        // Every call of the opener adds one entry to `answers`, so the size of the list is the
        // number of hand-offs started. Each call then waits on a copy that shares its state with
        // the list's entry, and so stays pending until the test completes that entry. Waiting on
        // the copy also keeps it independent of the list moving its entries as it grows.
        link.setOpener([&answers](QString) -> Task<bool> {
            answers.append(SharedCompletion<bool>());
            SharedCompletion<bool> answer = answers.last();
            const bool opened = co_await answer;
            co_return opened;
        });
        link.click();
        // The first hand-off is still waiting at this point, so this press has to be ignored
        // without calling the opener.
        link.click();
        QCOMPARE(answers.size(), 1);
        QVERIFY(link.busy());
        answers.first().complete(false);
        // The waiting coroutine may resume only when events are processed, so `busy` is polled and
        // not read straight after complete().
        QVERIFY(spinUntil([&]() { return !link.busy(); }));
        QVERIFY(link.isEnabled());
        // This opener adds to the same list, so a count that stays at 1 shows that a link with a
        // blank workspace never calls it.
        KavelinDirectProductLink blank(QStringLiteral("  "), true);
        blank.setOpener([&answers](QString) -> Task<bool> {
            answers.append(SharedCompletion<bool>());
            co_return false;
        });
        blank.click();
        QCOMPARE(answers.size(), 1);
    }

    // Handed to the running window, the page lies over the inbox; its arrow, Escape, Alt+Left
    // and the mouse's back button each lead back to it. Opened as the first page, the arrow
    // opens the inbox in its place.
    void everyWayBackLeadsToTheInbox() {
        SigninFixture fx;
        // Without a session the export page tries the product's sign-in by itself. Here that
        // attempt is made to fail.
        fx.browserOpens = false;
        QWidget window;
        window.resize(640, 420);
        // The window owns the navigator as its Qt parent. The fixture is declared before the
        // window and so is destroyed after it, which keeps the clock valid for pages that hold its
        // address.
        auto *navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        navigator->addRoute(QStringLiteral("/"), [](const RouteSettings &) { return new QLabel(QStringLiteral("boîte")); });
        navigator->addRoute(QStringLiteral("/auth/tovardine/export"),
                            [&fx](const RouteSettings &) { return new KavelinTovardineExportPage({&fx.clock, {}}); });
        window.show();
        auto root = navigator->pushNamed(QStringLiteral("/"));
        // Looks up the current page each time, because every round builds a new one and an old
        // pointer may be dangling. It gives null when the top page is not the export page, so it
        // serves as a check as well.
        const auto onTop = [&]() -> KavelinTovardineExportPage * {
            return qobject_cast<KavelinTovardineExportPage *>(navigator->currentPage());
        };
        const auto openExport = [&]() {
            auto pushed = navigator->pushNamed(QStringLiteral("/auth/tovardine/export"));
            QCoreApplication::processEvents();
            return onTop();
        };
        // Both conditions are needed. A depth of 1 is also true of an export page opened first,
        // and the name "/" would also be true of a second inbox pushed on top of the export page.
        const auto backAtTheInbox = [&]() { return navigator->depth() == 1 && navigator->currentRoute()->name == QLatin1String("/"); };

        QVERIFY(openExport());
        onTop()->findChild<QAbstractButton *>(QStringLiteral("kavelin-tovardine-export-back"))->click();
        QVERIFY(backAtTheInbox());

        QVERIFY(openExport());
        // The key goes to the widget that holds the page's focus, or to the page itself if none
        // does. QWidget::focusWidget() answers even when the window is not active, so the test
        // does not depend on the desktop giving it focus.
        QTest::keyClick(onTop()->focusWidget() ? onTop()->focusWidget() : onTop(), Qt::Key_Escape);
        QVERIFY(backAtTheInbox());

        QVERIFY(openExport());
        QTest::keyClick(onTop()->focusWidget() ? onTop()->focusWidget() : onTop(), Qt::Key_Left, Qt::AltModifier);
        QVERIFY(backAtTheInbox());

        QVERIFY(openExport());
        // The press is sent to a label inside the page and not to the page, so the back button has
        // to work over the page's contents too. sendEvent() delivers at once and does not take the
        // event over, so it can live on the stack. The label may be gone afterwards and is not
        // used again.
        auto *under = onTop()->findChild<QLabel *>();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), under->mapToGlobal(QPointF(4, 4)), Qt::BackButton,
                          Qt::BackButton, Qt::NoModifier);
        QApplication::sendEvent(under, &press);
        QVERIFY(backAtTheInbox());

        // The first page of a start: the arrow opens the inbox instead.
        auto alone = navigator->resetTo(QStringLiteral("/auth/tovardine/export"));
        // The export page is now the only one, with nothing beneath it to return to. The click
        // therefore has to replace it: an inbox pushed on top would give a depth of 2 and fail the
        // check.
        QVERIFY(onTop());
        onTop()->findChild<QAbstractButton *>(QStringLiteral("kavelin-tovardine-export-back"))->click();
        QVERIFY(backAtTheInbox());
    }

    void rendersInEveryLook() {
        // Writes six images, three themes by two link forms, for a person to look at. The test
        // itself checks only that each one could be rendered and saved; it compares them with
        // nothing.
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/signin"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const bool labelled : {false, true}) {
                const QString path =
                    QDir(dir).filePath(QStringLiteral("tovardine-link-%1-%2.png").arg(labelled ? "labelled" : "icon").arg(int(mode)));
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(new KavelinDirectProductLink(yaounde, labelled),
                                                                      QSize(labelled ? 220 : 48, 48), mode, path));
            }
        }
    }

private:
    // Used both as the delay of the server's answer and as the step of the clock, so that the
    // answer falls due exactly then. It has to stay below the client's time limit, or the sign-out
    // case would end by timeout and prove nothing about the session.
    static constexpr qint64 signOutDelay = 5;
};

// Handing the session to the follow-up product from "/auth/tovardine/export": only once asked,
// only for the session that asked, and every failure ends at the product's own sign-in.
class TovardineExportTest final : public QObject {
    Q_OBJECT
private slots:
    void withoutASessionTheSignInOpensAtOnce() {
        SigninFixture fx;
        KavelinTovardineExportPage page({&fx.clock, {}});
        // Nothing is clicked: the page begins by itself once it is built, and its work ends later,
        // so the opened address is waited for.
        QVERIFY(spinUntil([&]() { return fx.opened.size() == 1; }));
        QCOMPARE(fx.opened.first(), KavelinTovardineSourceExport::manualLoginUri());
        QCOMPARE(fx.requestsTo(createPath), 0);
    }

    // A session about to expire (within 30 s) is refreshed before it is handed over: the
    // function never gets a token that lapses on its way. The client's own refresh timer is
    // off here, so the export's refresh is the only one.
    void aSessionNearItsExpiryIsRefreshedFirst() {
        SigninFixture fx;
        // Set before the sign-in, because a token gets its lifetime when it is issued. 59 s is
        // above the 30 s margin at first, and 31 s later it leaves 59 - 31 = 28 s, which is below
        // it.
        fx.server->setAccessTokenLifetime(59);
        supabase::ClientOptions options;
        options.url = fx.server->url();
        options.publishableKey = fx.server->publishableKey();
        options.clock = &fx.clock;
        options.autoRefreshToken = false;
        // The client is set up again before signing in, so that the session belongs to the client
        // without a refresh timer. Otherwise a refresh by the timer could be counted as the
        // export's own.
        supabase::SupabaseClient::initialize(options);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        const QString signedIn = fx.auth().currentSession()->accessToken;
        // Far from its expiry: handed over as it is.
        std::optional<KavelinSourceSession> fresh = await(readKavelinSourceSession(fx.clock));
        QVERIFY(fresh);
        QCOMPARE(fresh->accessToken, signedIn);
        // The one request is the password sign-in itself, so reading a session that is still fresh
        // has asked for no new token.
        QCOMPARE(fx.requestsTo(QStringLiteral("/auth/v1/token")), 1);
        fx.clock.advance(seconds(31)); // 28 s left
        std::optional<KavelinSourceSession> near = await(readKavelinSourceSession(fx.clock));
        QVERIFY(near);
        // Exactly one more request than before: the refresh. The checks that follow make sure that
        // the new token is also the one the client now holds, belongs to the same user and is
        // accepted by the server.
        QCOMPARE(fx.requestsTo(QStringLiteral("/auth/v1/token")), 2);
        QVERIFY(near->accessToken != signedIn);
        QCOMPARE(near->accessToken, fx.auth().currentSession()->accessToken);
        QCOMPARE(near->userId, fx.auth().currentSession()->userId());
        QVERIFY(fx.server->verifyAccessToken(near->accessToken));
    }

    // A launch link shows the account and waits for "Ouvrir Tovardine"; the export then opens
    // the untargeted sign-on the function answered.
    void theSessionLeavesOnlyWhenAsked() {
        HandoffFixture h;
        KavelinTovardineExportPage page({&h.fx.clock, {}});
        // The account view is waited for first, so that the two checks below describe a page that
        // has settled and not one that is still reading its session.
        QVERIFY(spinUntil([&]() { return page.view() == KavelinTovardineExportPage::View::account; }));
        QCOMPARE(h.fx.requestsTo(createPath), 0);
        QVERIFY(h.fx.opened.isEmpty());
        page.findChild<QAbstractButton *>(QStringLiteral("kavelin-tovardine-export-open"))->click();
        QVERIFY(spinUntil([&]() { return h.fx.opened.size() == 1; }));
        const Json body = h.lastBody();
        // This is where the export differs from the link's hand-off: its request has no target key
        // at all.
        QVERIFY(!body.contains("target"));
        const QUrl opened = h.fx.opened.first();
        QCOMPARE(opened.host(), QStringLiteral("app.tovardine.test"));
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("state")), json::string(json::member(body, "state")));
        // The address is recorded before the page has finished, so the end of its work is waited
        // for. The view then has to be the account view still; the manual view is for failures.
        QVERIFY(spinUntil([&]() { return !page.running(); }));
        QCOMPARE(page.view(), KavelinTovardineExportPage::View::account);
    }

    // "none" means the redirect was accepted. The four length rows sit on both sides of each
    // limit: 32 and 512 characters pass, 31 and 513 do not. A bad redirect, a bad acknowledgement
    // and an HTTP refusal each have a code of their own.
    void answers_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("code");
        QTest::newRow("the untargeted contract") << QString() << QStringLiteral("none");
        QTest::newRow("a code of 32 characters") << QStringLiteral("code32") << QStringLiteral("none");
        QTest::newRow("a code of 512 characters") << QStringLiteral("code512") << QStringLiteral("none");
        QTest::newRow("a code of 31 characters") << QStringLiteral("code31") << QStringLiteral("source_handoff_redirect_invalid");
        QTest::newRow("a code of 513 characters") << QStringLiteral("code513") << QStringLiteral("source_handoff_redirect_invalid");
        QTest::newRow("a fragment") << QStringLiteral("fragment") << QStringLiteral("source_handoff_redirect_invalid");
        QTest::newRow("another state") << QStringLiteral("state") << QStringLiteral("source_handoff_redirect_invalid");
        QTest::newRow("no ok") << QStringLiteral("no-ok") << QStringLiteral("source_handoff_contract_invalid");
        QTest::newRow("a target accepted") << QStringLiteral("accepted") << QStringLiteral("source_handoff_contract_invalid");
        QTest::newRow("a target object") << QStringLiteral("target") << QStringLiteral("source_handoff_contract_invalid");
        QTest::newRow("a refusal") << QStringLiteral("refusal") << QStringLiteral("source_handoff_failed");
    }
    void answers() {
        QFETCH(QString, change);
        QFETCH(QString, code);
        HandoffFixture h;
        h.fx.server->onRoute("POST", createPath, [change](const standin::Request &request) {
            const Json body = request.json().value_or(Json::object());
            QString state = json::string(json::member(body, "state"));
            // The state is altered before the redirect is built from it, so the address is well
            // formed and only its state differs from the one sent.
            if (change == QStringLiteral("state")) state = state.left(15) + (state.endsWith('a') ? "b" : "a");
            int length = 40;
            // The row's key carries the length: "code513" without its first four characters is
            // 513. Other rows keep 40, well within the limits, so the code is not what decides
            // them.
            if (change.startsWith(QStringLiteral("code"))) length = change.mid(4).toInt();
            QUrl redirect = KavelinTovardineSsoContract::callbackBase();
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("code"), QString(length, QLatin1Char('k')));
            query.addQueryItem(QStringLiteral("state"), state);
            redirect.setQuery(query);
            QString text = redirect.toString(QUrl::FullyEncoded);
            if (change == QStringLiteral("fragment")) text += QStringLiteral("#x");
            // The untargeted answer is the reverse of the targeted one: `ok` is true,
            // target_accepted is false and the target is null. An answer that claims a target was
            // accepted, or names one, does not fit a request that sent none.
            Json answer{{"ok", true},
                        {"contract_version", "norvane_sso_typed_target_v1"},
                        {"target_accepted", change == QStringLiteral("accepted")},
                        {"target", change == QStringLiteral("target") ? Json{{"kind", "tovardine_list"}} : Json(nullptr)},
                        {"redirect_to", text.toStdString()}};
            // The key is removed, not set to false, so its absence alone has to be enough for a
            // refusal.
            if (change == QStringLiteral("no-ok")) answer.erase("ok");
            // The server's own text "nope" does not come through: this client reports
            // source_handoff_failed, whereas the hand-off client above passes on a normalised
            // server code.
            if (change == QStringLiteral("refusal")) return standin::Response::json(Json{{"error", "nope"}}, 401);
            return standin::Response::json(answer);
        });
        KavelinTovardineSourceClient client(h.endpoint(), h.fx.clock);
        QString failure = QStringLiteral("none");
        try {
            const QUrl redirect = await(client.create(h.fx.auth().currentSession()->accessToken));
            // The expected state is read from the redirect itself, so this confirms the address
            // and the code. That the state matches the one sent is covered by the row with another
            // state.
            QVERIFY(KavelinTovardineSsoContract::isAllowedRedirect(
                redirect, QUrlQuery(redirect).queryItemValue(QStringLiteral("state"))));
        } catch (const KavelinSourceExportError &error) {
            failure = error.code;
        }
        QCOMPARE(failure, code);
    }

    // The user is checked before the request, after it, and once more before the redirect opens.
    void aChangedUserNeverGetsTheOldSignOn() {
        // changeAt is the number, counted from 0, of the user check that first sees another user:
        // 0 is the check before the request, 1 the one after it, and 2 the one made by
        // isCurrent().
        for (const int changeAt : {0, 1, 2}) {
            int asked = 0;
            QString user = QStringLiteral("u1");
            KavelinTovardineSourceExport exporting;
            // The session read stays with "u1" throughout, so the export always has the first user
            // to compare with, whatever currentUserId answers later.
            exporting.readSession = []() -> Task<std::optional<KavelinSourceSession>> {
                co_return KavelinSourceSession{QStringLiteral("u1"), QStringLiteral("t1")};
            };
            exporting.isSignedOut = []() { return false; };
            exporting.currentUserId = [&]() -> std::optional<QString> {
                // `asked` is compared first and then raised, so with changeAt 1 the first call
                // still gives "u1" and the second gives "u2". The new user stays in place for
                // later calls.
                if (asked++ == changeAt) user = QStringLiteral("u2");
                return user;
            };
            // Stands in for the client, which is where the redirect is checked. This address has
            // neither code nor state, and prepare() still passes it on, so only the user decides
            // the outcome.
            exporting.createHandoff = [](QString) -> Task<QUrl> { co_return QUrl(QStringLiteral("https://app.tovardine.test/x")); };
            std::optional<KavelinSourceHandoff> handoff;
            QString failure;
            try {
                handoff = await(exporting.prepare());
            } catch (const KavelinSourceExportError &error) {
                failure = error.code;
            }
            if (changeAt < 2) {
                QCOMPARE(failure, QStringLiteral("source_session_changed"));
            } else {
                QVERIFY(handoff);
                // prepare() has succeeded with two matching checks, and isCurrent() asks a third
                // time. The variables captured by reference are declared before the hand-off and
                // so are still alive for that call.
                QVERIFY(!handoff->isCurrent());
            }
        }
    }

    // When neither the sign-on nor the sign-in opens, the manual view offers the sign-in again.
    void theManualViewWhenNothingOpens() {
        SigninFixture fx;
        fx.browserOpens = false;
        KavelinTovardineExportPage page({&fx.clock, {}});
        QVERIFY(spinUntil([&]() { return page.view() == KavelinTovardineExportPage::View::manual; }));
        // `opened` counts attempts, including those the browser refused: the sign-in the page
        // tried by itself is already the first.
        QCOMPARE(fx.opened.size(), 1);
        page.findChild<QAbstractButton *>(QStringLiteral("kavelin-tovardine-export-manual"))->click();
        QVERIFY(spinUntil([&]() { return fx.opened.size() == 2; }));
        QCOMPARE(fx.opened.last(), KavelinTovardineSourceExport::manualLoginUri());
        QCOMPARE(page.view(), KavelinTovardineExportPage::View::manual);
        // The browser did not open: the page says so, and another try that opens takes it away.
        auto *failed = page.findChild<QLabel *>(QStringLiteral("kavelin-tovardine-export-open-failed"));
        QVERIFY(failed);
        // The message appears only after the attempt has come back, hence the wait. isHidden() is
        // used because the page is never shown in this test, and isVisible() would be false for
        // all of its children.
        QVERIFY(spinUntil([&]() { return !failed->isHidden(); }));
        QCOMPARE(failed->text(), QStringLiteral("La page n’a pas pu s’ouvrir. Réessayez."));
        fx.browserOpens = true;
        page.findChild<QAbstractButton *>(QStringLiteral("kavelin-tovardine-export-manual"))->click();
        // Both conditions are waited for together: the third attempt is recorded first, and the
        // message goes once its success is known.
        QVERIFY(spinUntil([&]() { return fx.opened.size() == 3 && failed->isHidden(); }));
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/signin"));
        QDir().mkpath(dir);
        for (const bool signedIn : {true, false}) {
            // Only the fixture that is needed is built, so two servers and clients never exist
            // side by side. Both variables live outside the loop over the themes, because each
            // page holds the address of its fixture's clock.
            std::optional<HandoffFixture> withSession;
            std::optional<SigninFixture> without;
            if (signedIn) {
                withSession.emplace();
            } else {
                without.emplace();
                // Set before the first page is built, since the page tries the sign-in by itself;
                // the failed attempt is what leads it to the manual view.
                without->browserOpens = false;
            }
            for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
                auto *page = new KavelinTovardineExportPage({signedIn ? &withSession->fx.clock : &without->clock, {}});
                const auto wanted = signedIn ? KavelinTovardineExportPage::View::account : KavelinTovardineExportPage::View::manual;
                // The page picks its view only after reading the session, so an image taken at
                // once could show a passing state and not the view named in the file.
                QVERIFY(spinUntil([&]() { return page->view() == wanted; }));
                const QString path = QDir(dir).filePath(
                    QStringLiteral("tovardine-export-%1-%2.png").arg(signedIn ? "account" : "manual").arg(int(mode)));
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(page, QSize(640, 360), mode, path));
            }
        }
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so the generated .moc file has to be included
// here, after their full definitions, for their slots to be found.
KAVELIN_TEST(TovardineHandoffTest)
KAVELIN_TEST(TovardineExportTest)
#include "tovardine_handoff_test.moc"
