/*
 * Runs the loading of message pages against a scripted data layer and a fake clock, so that waits,
 * deadlines and retries are checked to the millisecond without real time passing. A load may
 * answer from memory or disk and confirm with the server behind that answer, through the callbacks
 * of its request. The scripted source logs each server read and each page kept, and the tests
 * compare these logs. Loads that end without a wait are simply awaited; the others need the clock
 * moved, by hand or by a helper that steps it until the task ends. Older pages, the telling of
 * refusals and the closing of the inbox after a fatal failure are checked too.
 */
#include "chat_panel_test_support.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_message_loading.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QTest>
#include <functional>
#include <memory>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace {

// Turns an error into the text the tests compare. No error gives an empty string, so a load that
// unexpectedly succeeds can't match an expected code.
QString codeOf(std::exception_ptr error) {
    if (!error) return {};
    try {
        // An exception_ptr can't be looked into directly; throwing it again is the way to reach
        // the object inside.
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("?");
}

using Cursor = std::optional<Instant>;

// The data layer as the loader sees it, scripted per case.
struct FakeSource {
    // Not owned. It must be set before the first server read, which asks it for the time even when
    // no delay is scripted.
    FakeClock *clock = nullptr;
    // Read anew whenever the loader asks for the session, so a test can change the actor in the
    // middle of a load.
    QString session = QStringLiteral("user-1");
    // Without a value there is no page in memory. Nothing in here fills it: a page the loader
    // keeps is only logged in `remembered`, and a test that wants it found again has to set it.
    std::optional<KavelinWorkspaceMessagePage> memory;
    std::optional<KavelinWorkspaceMessagePage> disk;
    qint64 diskDelay = 0;
    // Answers one server read; by default the page "s1".
    std::function<KavelinWorkspaceMessagePage(int call, Cursor before, std::optional<QString> beforeId)> server;
    qint64 serverDelay = 0;
    // Gets one entry at the start of each read, in microseconds of the fake clock. Its size
    // therefore doubles as the number of reads so far.
    QList<qint64> serverCallTimes;
    QList<std::optional<QString>> serverCursors;
    QStringList remembered;
    // Runs once a read has been logged and before its delay, thus while the load is under way.
    std::function<void()> duringRead;

    // The functions handed out hold a pointer to this object, so it must outlive every load
    // started with them, including a server read that still runs behind a cached answer. Several
    // sources may be made from one fake; they share its script and its logs.
    KavelinMatureMessageSource source() {
        KavelinMatureMessageSource s;
        s.sessionKey = [this]() { return session; };
        // The arguments are ignored: whatever page is asked for, the one scripted page is the
        // answer, and it comes without any wait.
        s.cachedMessagePage = [this](QString, QString, Cursor, std::optional<QString>, QString) { return memory; };
        s.persistentCachedMessagePage = [this](QString, QString, Cursor, std::optional<QString>,
                                               QString) -> Task<std::optional<KavelinWorkspaceMessagePage>> {
            return readDisk(this);
        };
        s.rememberMessagePage = [this](QString, QString, KavelinWorkspaceMessagePage page, Cursor,
                                       std::optional<QString> beforeId, QString revision) {
            // Two messages kept as the newest page under the revision "rev" read
            // "s1,s2@newest#rev". With a cursor its id takes the place of "newest".
            remembered << QStringLiteral("%1@%2#%3").arg(chatIds(page.messages).join(QLatin1Char(',')),
                                                          beforeId.value_or(QStringLiteral("newest")), revision);
        };
        s.listMessagePage = [this](QString, QString, Cursor before,
                                   std::optional<QString> beforeId) -> Task<KavelinWorkspaceMessagePage> {
            return readServer(this, before, beforeId);
        };
        // The screen's rule, for these cases: time-outs and the data layer's waits are transient.
        s.isTransientFailure = [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const TimeoutError &) {
                return true;
            } catch (const supabase::TransportException &) {
                return true;
            } catch (...) {
            }
            // Everything else counts as lasting, a refusal by the server included, and that is
            // what makes the loader report it.
            return false;
        };
        return s;
    }

    // A static coroutine that gets the object as a parameter, because parameters are kept in the
    // coroutine's frame. If the lambda in source() were itself the coroutine, its captured `this`
    // would be lost with the lambda while the read still slept.
    static Task<std::optional<KavelinWorkspaceMessagePage>> readDisk(FakeSource *self) {
        // Without a delay the clock is left alone, so a plain await can finish the load with no
        // one moving the time.
        if (self->diskDelay) co_await self->clock->sleep(self->diskDelay);
        std::optional<KavelinWorkspaceMessagePage> page = self->disk; // the fixture keeps its copy
        co_return page;
    }
    static Task<KavelinWorkspaceMessagePage> readServer(FakeSource *self, Cursor before, std::optional<QString> beforeId) {
        // Taken before the read is logged, so the first read has the number 0.
        const int call = int(self->serverCallTimes.size());
        self->serverCallTimes << self->clock->monotonicMicros();
        self->serverCursors << beforeId;
        if (self->duringRead) self->duringRead();
        if (self->serverDelay) co_await self->clock->sleep(self->serverDelay);
        // The script runs after the delay, and what it throws leaves through the task just as a
        // failed request would.
        if (self->server) co_return self->server(call, before, beforeId);
        co_return chatPage({chatMessage(QStringLiteral("s1"), 10)});
    }
};

// Runs the task while moving the fake clock in steps, until it ends (at most `limit`).
template<typename T>
std::exception_ptr driveToEnd(FakeClock &clock, Task<T> task, std::optional<T> *value = nullptr, qint64 step = millis(5),
                              qint64 limit = seconds(30)) {
    bool done = false;
    std::exception_ptr error;
    // The lambda is a temporary that is gone after this statement, while its coroutine may still
    // be waiting. It therefore captures nothing and gets everything as parameters. The references
    // among them point to locals of this function, which does not return before the task has
    // ended.
    auto runner = [](Task<T> work, bool &finished, std::exception_ptr &failure, std::optional<T> *out) -> Task<void> {
        try {
            T result = co_await std::move(work);
            if (out) *out = std::move(result);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, error, value);
    // A task that ends without waiting is done before the loop, and no time passes. Otherwise the
    // time that passes is a whole number of steps, so a test that checks times needs a step that
    // fits them.
    for (qint64 passed = 0; !done && passed < limit; passed += step) clock.advance(step);
    // Ends the program instead of returning: a runner still waiting would hold references to
    // locals that no longer exist.
    if (!done) qFatal("the task did not end");
    // Null means that the task gave a result, which is then in `value` if the caller asked for it.
    return error;
}

} // namespace

class MessageLoadingTest final : public QObject {
    Q_OBJECT
private slots:
    void aMemoryPageAnswersAtOnceAndTheServerFollows() {
        FakeClock clock;
        FakeSource fake{&clock};
        fake.memory = chatPage({chatMessage(QStringLiteral("cached"), 1)});
        // Holds the server's answer back, so that the cached page can be seen on its own before
        // the fresh one comes.
        fake.serverDelay = millis(300);
        std::optional<KavelinMatureVisibleMessageLoad> revalidated;
        KavelinMatureVisibleMessageRequest request;
        request.preferCache = true;
        request.securityRevision = QStringLiteral("rev");
        request.onRevalidated = [&revalidated](KavelinMatureVisibleMessageLoad load) { revalidated = load; };
        request.onRevalidationError = [](std::exception_ptr) { QFAIL("no revalidation error expected"); };
        const KavelinMatureVisibleMessageLoad shown = await(loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock));
        QCOMPARE(chatIds(shown.page.messages), QStringList{"cached"});
        // The load has already returned while the read behind it still sleeps. It takes the 300 ms
        // below to bring the callback.
        QVERIFY(!revalidated);
        clock.advance(millis(300));
        QVERIFY(revalidated);
        QCOMPARE(chatIds(revalidated->page.messages), QStringList{"s1"});
        // Only the server's page is kept, not the cached one shown first, and it is kept under the
        // revision named in the request.
        QCOMPARE(fake.remembered, QStringList{"s1@newest#rev"});
    }

    // The open conversation's refresh reads the page again and again: an answer equal to the
    // page kept is not kept (nor written to disk) again; a changed one is, at once.
    void anUnchangedPageIsNotKeptAgain() {
        FakeClock clock;
        FakeSource fake{&clock};
        KavelinMatureVisibleMessageRequest request;
        request.preferCache = false; // the silent refresh: the server, past the caches
        request.securityRevision = QStringLiteral("rev");
        // Each call is a new load with the same request. What links them is the state in `fake`,
        // above all the page in memory.
        const auto read = [&]() { return loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock); };
        QCOMPARE(chatIds(await(read()).page.messages), QStringList{"s1"});
        QCOMPARE(fake.remembered, QStringList{"s1@newest#rev"});
        // Set by hand because the fake only logs what it is told to keep. Without this the next
        // reads would find no kept page to compare their answer with.
        fake.memory = chatPage({chatMessage(QStringLiteral("s1"), 10)}); // what was kept
        for (int refresh = 0; refresh < 3; ++refresh) QCOMPARE(chatIds(await(read()).page.messages), QStringList{"s1"});
        QCOMPARE(fake.remembered.size(), 1);
        fake.server = [](int, Cursor, std::optional<QString>) {
            return chatPage({chatMessage(QStringLiteral("s1"), 10), chatMessage(QStringLiteral("s2"), 11)});
        };
        // The extra parentheses keep the comma of the list from being read as one between macro
        // arguments.
        QCOMPARE(chatIds(await(read()).page.messages), (QStringList{"s1", "s2"}));
        QCOMPARE(fake.remembered, (QStringList{"s1@newest#rev", "s1,s2@newest#rev"}));
    }

    void aFailedRevalidationIsReportedOnlyWhenNotTransient_data() {
        QTest::addColumn<bool>("transient");
        QTest::newRow("network failure: silent") << true;
        QTest::newRow("refusal: reported") << false;
    }
    void aFailedRevalidationIsReportedOnlyWhenNotTransient() {
        QFETCH(bool, transient);
        FakeClock clock;
        FakeSource fake{&clock};
        fake.memory = chatPage({chatMessage(QStringLiteral("cached"), 1)});
        // The first failure is one the fake's rule calls transient, the second is not. Either way
        // the cached page has been shown, so the load itself succeeds and only the callback can
        // tell of the failure.
        fake.server = [transient](int, Cursor, std::optional<QString>) -> KavelinWorkspaceMessagePage {
            if (transient) throw supabase::TransportException(QStringLiteral("connection refused"));
            throw supabase::PostgrestException(QStringLiteral("42501"), QStringLiteral("permission denied"), {}, {}, 403);
        };
        int reported = 0;
        KavelinMatureVisibleMessageRequest request;
        request.preferCache = true;
        request.onRevalidated = [](KavelinMatureVisibleMessageLoad) { QFAIL("nothing to take"); };
        request.onRevalidationError = [&reported](std::exception_ptr) { ++reported; };
        // The server answers without a delay, so the read behind the cached page is over by the
        // time the count is checked.
        QCOMPARE(chatIds(await(loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock)).page.messages),
                 QStringList{"cached"});
        QCOMPARE(reported, transient ? 0 : 1);
        QVERIFY(fake.remembered.isEmpty());
    }

    void theDiskPageIsWaitedFor350MsAtMost_data() {
        QTest::addColumn<int>("diskDelayMs");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("serverReads");
        // 200 ms lie within the limit, so the disk page is shown and the one server read is its
        // confirmation. With 500 ms the wait is given up at 350 and the one server read is the
        // answer itself.
        QTest::newRow("disk answers in time, the server confirms behind it") << 200 << "disk" << 1;
        QTest::newRow("a slow disk is ignored") << 500 << "s1" << 1;
    }
    void theDiskPageIsWaitedFor350MsAtMost() {
        QFETCH(int, diskDelayMs);
        QFETCH(QString, shown);
        QFETCH(int, serverReads);
        FakeClock clock;
        FakeSource fake{&clock};
        fake.disk = chatPage({chatMessage(QStringLiteral("disk"), 1)});
        fake.diskDelay = millis(diskDelayMs);
        KavelinMatureVisibleMessageRequest request;
        request.preferCache = true;
        std::optional<KavelinMatureVisibleMessageLoad> load;
        QVERIFY(!driveToEnd(clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock), &load));
        QCOMPARE(chatIds(load->page.messages), QStringList{shown});
        QCOMPARE(fake.serverCallTimes.size(), serverReads);
        // Also shows that the server is not asked alongside the disk: the first read would then be
        // logged at 0.
        if (diskDelayMs > 350) QCOMPARE(fake.serverCallTimes.first(), millis(350)); // asked right at the deadline
    }

    void waitCodesAreReadAgainWithGrowingWaitsUntilTheDeadline() {
        FakeClock clock;
        FakeSource fake{&clock};
        fake.server = [](int, Cursor, std::optional<QString>) -> KavelinWorkspaceMessagePage {
            // Thrown on every read, so only the deadline can end this load.
            throw KavelinWorkspaceStateError(workspace_codes::readPending);
        };
        KavelinMatureVisibleMessageRequest request;
        request.retryPending = true;
        // The cast is needed because the result type can't be deduced from a bare nullptr. Steps
        // of 1 ms divide all the waits checked below.
        const std::exception_ptr error =
            driveToEnd(clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock),
                       static_cast<std::optional<KavelinMatureVisibleMessageLoad> *>(nullptr), millis(1));
        QCOMPARE(codeOf(error), QStringLiteral("KAVELIN_MESSAGE_REQUEST_TIMEOUT"));
        // The loop below looks at the reads 0 to 5, so this check has to stand before it.
        QVERIFY(fake.serverCallTimes.size() > 6);
        QList<qint64> waits;
        for (qsizetype i = 1; i < 6; ++i) waits << (fake.serverCallTimes[i] - fake.serverCallTimes[i - 1]) / 1000;
        // The wait doubles from 40 ms up to 320 ms and then stays there. The first six reads thus
        // fall at 0, 40, 120, 280, 600 and 920 ms.
        QCOMPARE(waits, (QList<qint64>{40, 80, 160, 320, 320}));
        // No read starts at or after the deadline, and the load ends at most one step behind it.
        QVERIFY(fake.serverCallTimes.last() < seconds(15));
        QVERIFY(clock.monotonicMicros() <= seconds(15) + millis(1));
    }

    void whichFailuresAreReadAgain_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("retryPending");
        QTest::addColumn<int>("reads");
        // 0: wait code; 1: wait code with a JWT refusal; 2: wait code beside a time that holds
        // "403"; 3: a plain network failure; 4: wait code inside a server message.
        QTest::newRow("wait code without retry pending is passed on") << 0 << false << 1;
        QTest::newRow("wait code with retry pending") << 0 << true << 2;
        QTest::newRow("a JWT refusal is never read again") << 1 << true << 1;
        QTest::newRow("a time holding 403 changes nothing") << 2 << true << 2;
        QTest::newRow("other failures are passed on") << 3 << true << 1;
        QTest::newRow("a wait code in a server message") << 4 << true << 2;
    }
    void whichFailuresAreReadAgain() {
        QFETCH(int, failure);
        QFETCH(bool, retryPending);
        QFETCH(int, reads);
        FakeClock clock;
        FakeSource fake{&clock};
        fake.server = [failure](int call, Cursor, std::optional<QString>) -> KavelinWorkspaceMessagePage {
            // Only the first read fails. A load that reads again therefore succeeds on the second
            // read, which is why one read always goes with an error in the last check and two
            // reads go with none.
            if (call > 0) return chatPage({chatMessage(QStringLiteral("s1"), 10)});
            switch (failure) {
            case 1:
                // The message holds a wait code, but the error's own code and its status 401 tell
                // of a refused token. The refusal has to win, or the load would go on reading with
                // a token that is not accepted.
                throw supabase::PostgrestException(QStringLiteral("PGRST301"),
                                                   QStringLiteral("JWT expired kavelin_workspace_read_pending"), {}, {}, 401);
            case 2:
                // The digits 403 stand in the time and in the conversation id, while the status is
                // 400. Searching the text for a status number would take this wait for a refusal.
                throw supabase::PostgrestException(
                    QStringLiteral("P0001"), QStringLiteral("KAVELIN_WORKSPACE_READ_SUPERSEDED at 2026-01-01T10:00:12.403Z"),
                    QStringLiteral("conversation 40310401-0000-4000-8000-000000000403"), {}, 400);
            case 3: throw supabase::TransportException(QStringLiteral("connection reset"));
            case 4:
                throw supabase::PostgrestException(QStringLiteral("P0001"),
                                                   QStringLiteral("kavelin_workspace_projection_refresh_pending"), {}, {}, 409);
            // Case 0, the plain wait code. The table uses it twice, with and without retryPending,
            // so that the flag alone makes the difference.
            default: throw KavelinWorkspaceStateError(workspace_codes::readSuperseded);
            }
        };
        KavelinMatureVisibleMessageRequest request;
        request.retryPending = retryPending;
        std::optional<KavelinMatureVisibleMessageLoad> load;
        const std::exception_ptr error =
            driveToEnd(clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock), &load, millis(10));
        QCOMPARE(fake.serverCallTimes.size(), reads);
        QCOMPARE(bool(error), reads == 1);
    }

    // A refresh (no retry of waits) whose read was refused because the workspace's cached reads
    // were dropped meanwhile reads again at once, a bounded number of times; other waits are not.
    void aReadRefusedByAnInvalidationIsReadAgainAtOnce_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("reads");
        QTest::addColumn<bool>("fails");
        QTest::newRow("cache dropped once") << workspace_codes::cacheInvalidated << 1 << 2 << false;
        QTest::newRow("data dropped twice") << workspace_codes::dataInvalidated << 2 << 3 << false;
        // 99 failures are more than the load will ever try, so the bound shows: one read and three
        // more make 4, and the last error reaches the caller.
        QTest::newRow("dropped on every read: three more reads, then passed on")
            << workspace_codes::cacheInvalidated << 99 << 4 << true;
        // The second read would succeed here, but it must not take place: reading again at once is
        // meant for dropped caches, and the retry of waits is off.
        QTest::newRow("a pending read is not an invalidation") << workspace_codes::readPending << 1 << 1 << true;
    }
    void aReadRefusedByAnInvalidationIsReadAgainAtOnce() {
        QFETCH(QString, code);
        QFETCH(int, failures);
        QFETCH(int, reads);
        QFETCH(bool, fails);
        FakeClock clock;
        FakeSource fake{&clock};
        // The error is made from a C string. The lambda below holds its own copy of these bytes,
        // so they last as long as the scripted server does.
        const QByteArray raw = code.toLatin1();
        fake.server = [raw, failures](int call, Cursor, std::optional<QString>) -> KavelinWorkspaceMessagePage {
            if (call < failures) throw KavelinWorkspaceStateError(raw.constData());
            return chatPage({chatMessage(QStringLiteral("s1"), 10)});
        };
        KavelinMatureVisibleMessageRequest request;
        // Keeps the growing waits out of this test, so that a further read can only come from the
        // rule for invalidations.
        request.retryPending = false;
        std::optional<KavelinMatureVisibleMessageLoad> load;
        const std::exception_ptr error =
            driveToEnd(clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock), &load, millis(1));
        QCOMPARE(fake.serverCallTimes.size(), reads);
        QCOMPARE(bool(error), fails);
        if (fails) QCOMPARE(codeOf(error), code);
        else QCOMPARE(chatIds(load->page.messages), QStringList{QStringLiteral("s1")});
        // No wait between the reads.
        QCOMPARE(fake.serverCallTimes.last(), fake.serverCallTimes.first());
    }

    void refusalsAreToldByTypeCodeAndStatus_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refusal");
        QTest::newRow("403 status") << 0 << true;
        QTest::newRow("row-level security code") << 1 << true;
        QTest::newRow("guard code in the message") << 2 << true;
        // The counterpart to the real refusals: 401 occurs several times in the id, but neither
        // the code 23505 nor the status 409 stands for one.
        QTest::newRow("an id holding 401 in a conflict") << 3 << false;
        QTest::newRow("a contract broken by the answer") << 4 << true;
        QTest::newRow("a time-out") << 5 << false;
        QTest::newRow("an expired session") << 6 << true;
        QTest::newRow("auth network failure") << 7 << false;
    }
    void refusalsAreToldByTypeCodeAndStatus() {
        QFETCH(int, kind);
        QFETCH(bool, refusal);
        std::exception_ptr error;
        switch (kind) {
        // Cases 0 to 2 each carry a single sign of a refusal: the status with no code, the code
        // 42501 with the status 400, and a guard word in the message beside an unrelated code.
        case 0: error = std::make_exception_ptr(supabase::PostgrestException({}, QStringLiteral("nope"), {}, {}, 403)); break;
        case 1: error = std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("42501"), {}, {}, {}, 400)); break;
        case 2:
            error = std::make_exception_ptr(
                supabase::PostgrestException(QStringLiteral("P0001"), QStringLiteral("SCOPE_DENIED"), {}, {}, 400));
            break;
        case 3:
            error = std::make_exception_ptr(supabase::PostgrestException(
                QStringLiteral("23505"), QStringLiteral("duplicate key 40140140-1401-4401-8401-401401401401"), {}, {}, 409));
            break;
        // Not an answer of the server but an error over its content: a page of another
        // conversation counts as a refusal, too.
        case 4: error = std::make_exception_ptr(KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_CONVERSATION_SCOPE_MISMATCH"))); break;
        case 5: error = std::make_exception_ptr(KavelinMatureMessageTimeoutError()); break;
        // This case and the default are of the same type and differ in their kind and status, so
        // the type AuthException alone does not decide.
        case 6:
            error = std::make_exception_ptr(
                supabase::AuthException(supabase::AuthException::Kind::sessionExpired, {}, QStringLiteral("expired"), 401));
            break;
        default:
            error = std::make_exception_ptr(
                supabase::AuthException(supabase::AuthException::Kind::network, {}, QStringLiteral("offline"), 0));
            break;
        }
        QCOMPARE(isKavelinMatureMessageReadRefusal(error), refusal);
    }

    void hiddenPagesAreDrained_data() {
        QTest::addColumn<bool>("drain");
        QTest::addColumn<bool>("cursorMoves");
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("visibleOnPage"); // the page index whose rows are visible, -1: none
        QTest::addColumn<QStringList>("ids");
        // The scripted server says on each empty page that there is more, so without a bound of
        // the loader's own the draining would not end. It stops after five reads.
        QTest::newRow("five empty pages give the empty load") << true << true << 5 << -1 << QStringList{};
        QTest::newRow("visible rows on the third page") << true << true << 3 << 2 << QStringList{"v2"};
        // The server hands back the cursor it was asked with. Reading on would bring the same page
        // again, so the load stops after the first.
        QTest::newRow("a cursor that does not move") << true << false << 1 << -1 << QStringList{};
        QTest::newRow("no drain: one page") << false << true << 1 << -1 << QStringList{};
    }
    void hiddenPagesAreDrained() {
        QFETCH(bool, drain);
        QFETCH(bool, cursorMoves);
        QFETCH(int, reads);
        QFETCH(int, visibleOnPage);
        QFETCH(QStringList, ids);
        FakeClock clock;
        FakeSource fake{&clock};
        // Answers by the number of the read: the page `visibleOnPage` has one row, every other
        // page is empty but says that more follow.
        fake.server = [cursorMoves, visibleOnPage](int call, Cursor before, std::optional<QString> beforeId) {
            KavelinWorkspaceMessagePage page;
            if (call == visibleOnPage) {
                page.messages = {chatMessage(QStringLiteral("v%1").arg(call), 100 - call)};
                return page;
            }
            page.hasMore = true; // every row of it was hidden
            // The time goes back a minute with each page, 100, 99, 98, as it does on the way to
            // older messages. The message is made only for its time.
            page.nextBeforeCreatedAt = cursorMoves ? chatMessage(QString(), 100 - call).createdAt : before;
            page.nextBeforeId = cursorMoves ? std::optional<QString>(QStringLiteral("h%1").arg(call)) : beforeId;
            return page;
        };
        KavelinMatureVisibleMessageRequest request;
        request.drainHiddenPages = drain;
        const KavelinMatureVisibleMessageLoad load = await(loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock));
        QCOMPARE(fake.serverCallTimes.size(), reads);
        QCOMPARE(chatIds(load.page.messages), ids);
        // An empty result must not offer older rows, although the last page read said that there
        // were more. This holds with and without draining.
        if (ids.isEmpty()) {
            QVERIFY(!load.page.hasMore);
            QVERIFY(!load.page.nextBeforeId.has_value());
        }
        // The second read has to start from the cursor of the first page, "h0", and not from the
        // newest messages again.
        if (reads > 1) QCOMPARE(fake.serverCursors.at(1), std::optional<QString>(QStringLiteral("h0")));
    }

    void anActorChangeDuringTheLoadRefusesIt_data() {
        QTest::addColumn<bool>("preferCache");
        QTest::newRow("server load") << false;
        QTest::newRow("behind a memory page") << true;
    }
    void anActorChangeDuringTheLoadRefusesIt() {
        QFETCH(bool, preferCache);
        FakeClock clock;
        FakeSource fake{&clock};
        // Keeps the read open for a while, so that the actor changes after the load has begun and
        // before its answer arrives.
        fake.serverDelay = millis(50);
        // The change comes as the read starts. An answer asked for as user-1 then arrives while
        // user-2 is signed in.
        fake.duringRead = [&fake]() { fake.session = QStringLiteral("user-2"); };
        if (preferCache) fake.memory = chatPage({chatMessage(QStringLiteral("cached"), 1)});
        QString revalidationError;
        KavelinMatureVisibleMessageRequest request;
        request.preferCache = preferCache;
        request.onRevalidated = [](KavelinMatureVisibleMessageLoad) { QFAIL("refused answer taken"); };
        request.onRevalidationError = [&revalidationError](std::exception_ptr error) { revalidationError = codeOf(error); };
        std::optional<KavelinMatureVisibleMessageLoad> load;
        const std::exception_ptr error =
            driveToEnd(clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock), &load);
        // Behind a memory page the load ends at once and no time has passed yet. The read of 50 ms
        // needs this push to finish; in the other case it is already over.
        clock.advance(millis(100));
        const QString expected = QStringLiteral("KAVELIN_MESSAGE_ACTOR_CHANGED_DURING_LOAD");
        // The same refusal takes two ways: it fails the load that waited for the server, but
        // reaches only the callback when a cached page was already given.
        QCOMPARE(preferCache ? revalidationError : codeOf(error), expected);
        QVERIFY(fake.remembered.isEmpty()); // nothing of the other actor is cached
    }

    void theWholeLoadEndsAfter15Seconds() {
        FakeClock clock;
        FakeSource fake{&clock};
        // Longer than the limit, so the deadline has to cut off a read that is still under way.
        // retryPending is not set: the limit does not depend on it.
        fake.serverDelay = seconds(20);
        KavelinMatureVisibleMessageRequest request;
        const std::exception_ptr error = driveToEnd(
            clock, loadKavelinMatureVisibleMessagePage(request, fake.source(), &clock),
            static_cast<std::optional<KavelinMatureVisibleMessageLoad> *>(nullptr), millis(100));
        QCOMPARE(codeOf(error), QStringLiteral("KAVELIN_MESSAGE_REQUEST_TIMEOUT"));
        // Exactly 150 steps of 100 ms. The load does not wait for the read that would answer at 20
        // seconds.
        QCOMPARE(clock.monotonicMicros(), seconds(15));
        try {
            std::rethrow_exception(error);
        } catch (const TimeoutError &) { // a time-out by type, for the transient rule
        } catch (...) {
            QFAIL("not a time-out");
        }
    }

    void olderPages() {
        FakeClock clock;
        FakeSource fake{&clock};
        KavelinMatureMessageWindow window;
        // A page is accepted together with the number of the request it answers. The `true` marks
        // that older messages exist, without which the load below would do nothing.
        QVERIFY(window.acceptLatest(window.beginLatestRequest(),
                                    chatPage({chatMessage(QStringLiteral("m5"), 5), chatMessage(QStringLiteral("m6"), 6)}, true)));
        fake.server = [](int, Cursor, std::optional<QString>) {
            return chatPage({chatMessage(QStringLiteral("m3"), 3), chatMessage(QStringLiteral("m4"), 4)});
        };
        QStringList events;
        bool current = true;
        KavelinMatureOlderMessagesRequest request;
        request.window = &window;
        request.setLoadingOlder = [&events](bool loading) { events << (loading ? "loading" : "idle"); };
        request.onTaken = [&events]() { events << "taken"; };
        request.onFailure = [&events](std::exception_ptr error) { events << codeOf(error); };
        request.isCurrent = [&current]() { return current; };
        await(loadKavelinMatureOlderMessages(request, fake.source(), &clock));
        QCOMPARE(events, (QStringList{"loading", "taken", "idle"}));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m3", "m4", "m5", "m6"}));
        // The read starts from the oldest message held, m5, so the page joins on directly in front
        // of it.
        QCOMPARE(fake.serverCursors, (QList<std::optional<QString>>{QStringLiteral("m5")}));
        // The page with m3 and m4 was made without the mark for more, and the window takes this
        // over as the end of the history.
        QVERIFY(!window.hasOlder());

        // Nothing to load: no older rows, or a load already running.
        events.clear();
        // Not even "loading" is reported, so a panel at the start of the history does not flicker.
        await(loadKavelinMatureOlderMessages(request, fake.source(), &clock));
        QVERIFY(events.isEmpty());

        // A failure leaves the window unchanged; a panel no longer shown hears nothing.
        QVERIFY(window.acceptLatest(window.beginLatestRequest(),
                                    chatPage({chatMessage(QStringLiteral("m7"), 7), chatMessage(QStringLiteral("m8"), 8)}, true)));
        // Empties the window again, so that the page accepted next, with m7 alone, is all it holds
        // when the failure is checked.
        window.reset();
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), chatPage({chatMessage(QStringLiteral("m7"), 7)}, true)));
        fake.server = [](int, Cursor, std::optional<QString>) -> KavelinWorkspaceMessagePage {
            throw supabase::TransportException(QStringLiteral("connection reset"));
        };
        await(loadKavelinMatureOlderMessages(request, fake.source(), &clock));
        // The failure is told before the loading state ends, and "idle" follows even though the
        // read failed.
        QCOMPARE(events, (QStringList{"loading", "transport error noAnswer", "idle"}));
        QCOMPARE(chatIds(window.messages()), QStringList{"m7"});
        events.clear();
        // Leaves a gap between the start of the read and its failure, in which the panel can go
        // away.
        fake.serverDelay = millis(10);
        auto pending = loadKavelinMatureOlderMessages(request, fake.source(), &clock);
        // "loading" has been reported by now. Once the panel is no longer current, neither the
        // failure nor "idle" may reach it, so the log keeps its single entry.
        current = false;
        clock.advance(millis(10));
        await(std::move(pending));
        QCOMPARE(events, QStringList{"loading"});
    }

    void aFatalFailureClosesTheInboxInOrder_data() {
        QTest::addColumn<bool>("transient");
        QTest::newRow("transient: nothing") << true;
        QTest::newRow("fatal: closed, reset, revoked, published") << false;
    }
    void aFatalFailureClosesTheInboxInOrder() {
        QFETCH(bool, transient);
        KavelinMatureMessageWindow window;
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), chatPage({chatMessage(QStringLiteral("m1"), 1)})));
        const quint64 generation = window.generation();
        QStringList steps;
        KavelinMatureMessageFailureHooks hooks;
        // The hook alone decides: both rows of the table pass in the same error, and only this
        // answer differs.
        hooks.isTransientFailure = [transient](std::exception_ptr) { return transient; };
        // The steps log how many messages the window holds at that moment, which shows where its
        // reset falls among them.
        hooks.failClosed = [&steps, &window]() { steps << QStringLiteral("closed:%1").arg(window.messages().size()); };
        hooks.revokeOutbox = [&steps, &window](const QString &conversation) {
            steps << QStringLiteral("revoked:%1:%2").arg(conversation).arg(window.messages().size());
        };
        hooks.publish = [&steps]() { steps << QStringLiteral("published"); };
        applyKavelinMatureMessageFailure(hooks, QStringLiteral("c1"),
                                         std::make_exception_ptr(KavelinMatureMessageStateError(message_codes::actorChanged)),
                                         window);
        if (transient) {
            // A transient failure touches nothing: no hook but the question itself is called, and
            // the window keeps its messages and its generation.
            QVERIFY(steps.isEmpty());
            QCOMPARE(window.generation(), generation);
        } else {
            // The window still has its message when the inbox is closed and has none when the
            // outbox is revoked, so the reset lies between the two. Publishing comes last, when
            // there is nothing left of the old state to show.
            QCOMPARE(steps, (QStringList{"closed:1", "revoked:c1:0", "published"}));
            QVERIFY(window.generation() > generation);
        }
    }
};

KAVELIN_TEST(MessageLoadingTest)
#include "message_loading_test.moc"
