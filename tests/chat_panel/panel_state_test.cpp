#include "chat_panel_standin.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_chat_panel_state.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "runtime/async/shared_completion.h"
#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace {

using Cursor = std::optional<Instant>;

// Full request path, used to count reads. The failure handlers below register the bare function
// name instead, so a renamed function has to change in both forms.
const QString kMessagesRpc = QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2");

// Sorts a failure by rethrowing it and matching its type; true means the panel may keep its rows
// and try again. The pointer must hold an exception, as rethrowing a null one is undefined.
bool transientForTests(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const supabase::TransportException &) {
        return true;
    } catch (const KavelinWorkspaceStateError &) {
        return true;
    } catch (const supabase::PostgrestException &failure) {
        // Server errors pass and refusals do not: 503 gives true, 403 gives false.
        return failure.status >= 500;
    } catch (...) {
    }
    // An exception of another type lands here through the empty catch-all and so counts as a
    // refusal.
    return false;
}

// The two scope flags are set as opposites from one argument. The conversation id is the same
// either way, so passing false describes the same conversation after it has left the workspace's
// scope.
KavelinWorkspaceInboxItem conversationRow(bool inScope = true) {
    KavelinWorkspaceInboxItem item;
    KavelinWorkspaceConversationFields fields;
    fields.id = QString::fromLatin1(kChatConversation);
    fields.channel = QStringLiteral("whatsapp");
    fields.confidentialProjection.workspaceId = QString::fromLatin1(kChatWorkspace);
    fields.confidentialProjection.workspaceMatches = inScope;
    fields.confidentialProjection.isProtected = !inScope;
    item.conversation = KavelinWorkspaceConversation(fields);
    return item;
}

} // namespace

// Qt Test uses one object for all the test functions, so what one test leaves in the members would
// reach the next; init() resets them and builds a new reader.
class ChatPanelStateTest final : public QObject {
    Q_OBJECT
private slots:
    // The fixture must start first, because the lines after it dereference its client and clock. A
    // failed QVERIFY here returns early and Qt Test skips the test function.
    void init() {
        QVERIFY(_fx.start());
        _transport = KavelinWorkspaceInboxRpcTransport(_fx.client.get());
        _store = KavelinWorkspaceInboxCacheStore(*_fx.clock);
        // Built after the transport and the store are replaced, so that it works with this test's
        // client and clock.
        _reader = std::make_unique<KavelinWorkspaceMessageReader>(_transport, _store, *_fx.clock);
        _lifecycle = std::make_shared<ManualAppLifecycle>();
        _memory.reset();
        _disk.reset();
        _diskDelay = 0;
        _remembered = 0;
        _steps.clear();
        _awaiting = false;
    }
    // Users go before what they use: the state's callbacks call the reader, and both were given
    // objects that belong to the fixture.
    void cleanup() {
        _state.reset();
        _reader.reset();
        _fx.stop();
    }

    void opensFromTheDiskCacheThenTheServerPageReplacesIt() {
        _fx.seedMessages(30);
        // The ids match the last two seeded rows but the text differs. A final count of 30 with
        // the server's text on the last row shows that the cached records were replaced, not added
        // to.
        _disk = chatPage({chatMessage(QStringLiteral("m00029"), 29, QStringLiteral("ancien")),
                          chatMessage(QStringLiteral("m00030"), 30, QStringLiteral("ancien"))});
        // The wait runs on the fake clock, so the loading state can be checked before the clock is
        // advanced.
        _diskDelay = millis(120);
        openPanel();
        QVERIFY(_state->isLoading());
        QVERIFY(_state->visibleMessages().isEmpty());
        _fx.clock->advance(millis(120)); // the disk answers within its 350 ms
        QVERIFY(!_state->isLoading());
        QCOMPARE(chatIds(_state->visibleMessages()), (QStringList{"m00029", "m00030"}));
        // The server's page follows in the background and replaces it.
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 30; }));
        QCOMPARE(_state->visibleMessages().last().text(), std::optional<QString>(QStringLiteral("Message n°30")));
        // One call in all: the server's page is stored, and the page that came from the disk is
        // not stored a second time.
        QCOMPARE(_remembered, 1);
        QVERIFY(!_state->lastError());
    }

    // Neither cache holds a page here, so the server's empty answer is what ends the loading.
    void anEmptyConversationEndsLoadingWithoutMessages() {
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->isLoading(); }));
        QVERIFY(_state->visibleMessages().isEmpty());
        QVERIFY(!_state->lastError());
        QVERIFY(!_state->window().hasOlder());
    }

    void theRefreshReloadsEverySixSecondsAndRealtimeInsertsAppear() {
        _fx.seedMessages(3);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 3; }));
        // The channel's confirmation asks for one silent reload, 120 ms after it.
        KavelinMatureRealtimeInvalidation *realtime = _state->refresh()->realtime();
        // The flush must be pending before the clock moves. Advancing earlier would spend the 120
        // ms on a timer that does not exist yet, and the reload would never come.
        QVERIFY(ChatStandin::spinUntil([&]() { return realtime->hasPendingFlush(); }));
        int reads = messageReads();
        _fx.clock->advance(millis(120));
        QVERIFY(ChatStandin::spinUntil([&]() { return messageReads() == reads + 1 && !_state->latestRequestInFlight(); }));

        // The 6 s poller on the fake clock.
        reads = messageReads();
        _fx.clock->advance(seconds(6));
        QVERIFY(ChatStandin::spinUntil([&]() { return messageReads() == reads + 1 && !_state->latestRequestInFlight(); }));

        // A message row inserted in the backend shows in the open history.
        QSignalSpy changed(_state.get(), &KavelinMatureChatPanelState::changed);
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"),
                                      ChatStandin::messageRow(QStringLiteral("n1"), 90, QStringLiteral("Nouveau message")),
                                      QStringLiteral("chat")));
        QVERIFY(ChatStandin::spinUntil([&]() { return realtime->hasPendingFlush(); }));
        _fx.clock->advance(millis(120));
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 4; }));
        QCOMPARE(_state->visibleMessages().last().id, QStringLiteral("n1"));
        QVERIFY(changed.count() >= 1);

        // A reload that brings the same values changes nothing on screen.
        changed.clear();
        reads = messageReads();
        _fx.clock->advance(seconds(6));
        // Waiting for the request to end matters as much as the count: the request is counted
        // before its answer is handled, so checking the signal too soon would pass without testing
        // anything.
        QVERIFY(ChatStandin::spinUntil([&]() { return messageReads() == reads + 1 && !_state->latestRequestInFlight(); }));
        QCOMPARE(changed.count(), 0);
    }

    void aTransientFailureKeepsTheMessagesAndWaitsTwoSeconds() {
        _fx.seedMessages(2);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 2; }));
        // The opening read must be over before the handler changes, or that read could take the
        // 503 in place of the retry.
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight(); }));
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                          [](const standin::Request &) {
                              return standin::Response::postgrestError(503, QStringLiteral("PGRST002"),
                                                                       QStringLiteral("schema cache not ready"));
                          },
                          QStringLiteral("chat"));
        await(_state->retry());
        QVERIFY(_state->lastError());
        QCOMPARE(_state->visibleMessages().size(), 2); // a failure never hides what is shown
        QVERIFY(_steps.isEmpty());                     // transient: the inbox stays open
        // Exact equality works because the fake clock stands still between the failure and this
        // check.
        QCOMPARE(_state->retryAfter(), std::optional<Instant>(_fx.clock->now().plusMicros(seconds(2))));
        // Refresh runs within the next 2 s read nothing.
        const int reads = messageReads();
        await(_state->refresh()->request());
        QCOMPARE(messageReads(), reads);
        // The boundary is included: at exactly two seconds the next run reads again. The handler
        // still answers 503, which does not matter as only the request is counted.
        _fx.clock->advance(seconds(2));
        await(_state->refresh()->request());
        QCOMPARE(messageReads(), reads + 1);
    }

    // A 403 is not transient, so the rows are dropped and the inbox closes. The whole step list is
    // compared, which fixes the order (close, revoke, publish) and rules out a repeated step.
    void aRefusalFailsTheInboxClosed() {
        _fx.seedMessages(2);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 2; }));
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight(); }));
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                          [](const standin::Request &) {
                              return standin::Response::postgrestError(403, QStringLiteral("42501"),
                                                                       QStringLiteral("permission denied"));
                          },
                          QStringLiteral("chat"));
        await(_state->retry());
        QCOMPARE(_steps, (QStringList{"failClosed", QStringLiteral("revoke:%1").arg(kChatConversation), "publish"}));
        QVERIFY(_state->visibleMessages().isEmpty());
        QVERIFY(_state->lastError());
    }

    // Qt Test pairs this with the test by the _data suffix and runs the test once per row. The
    // column name must match the one given to QFETCH.
    void aStaleAnswerIsRefusedByGeneration_data() {
        QTest::addColumn<bool>("firstFails"); // the superseded read ends in a refusal, not a page
        QTest::newRow("late page") << false;
        QTest::newRow("late refusal") << true;
    }

    // The second read is answered first, then the first one ends late. Were the late page taken,
    // two rows and the text "premier" would show; were the late refusal taken, lastError would be
    // set.
    void aStaleAnswerIsRefusedByGeneration() {
        QFETCH(bool, firstFails);
        // Reads answered by hand: the first is held until the second was taken.
        QList<SharedCompletion<KavelinWorkspaceMessagePage>> reads;
        KavelinMatureChatPanelServices held = services();
        // Each call leaves a copy of its completion in the list, and finishing that copy resumes
        // the coroutine waiting on the other. The coroutine gets its completion as a parameter,
        // which lives in its frame; a capture would die with the temporary lambda.
        held.messages.listMessagePage = [&reads](QString, QString, Cursor, std::optional<QString>) {
            SharedCompletion<KavelinWorkspaceMessagePage> answer;
            reads.append(answer);
            return [](SharedCompletion<KavelinWorkspaceMessagePage> pending) -> Task<KavelinWorkspaceMessagePage> {
                co_return co_await pending;
            }(answer);
        };
        _state = std::make_unique<KavelinMatureChatPanelState>(conversationRow(), held, true);
        const auto firstDone = track(_state->load(true));
        const auto secondDone = track(_state->load(true)); // supersedes the first
        // Both loads must have reached the source without a turn of the event loop, since the list
        // is indexed right after this.
        QCOMPARE(reads.size(), 2);
        reads[1].complete(chatPage({chatMessage(QStringLiteral("m1"), 1, QStringLiteral("second"))}));
        QVERIFY(*secondDone);
        if (firstFails)
            reads[0].fail(std::make_exception_ptr(supabase::PostgrestException({}, QStringLiteral("nope"), {}, {}, 403)));
        else
            reads[0].complete(chatPage({chatMessage(QStringLiteral("m1"), 1, QStringLiteral("premier")),
                                        chatMessage(QStringLiteral("m0"), 0)}));
        // The flag is set whether the load returned or threw, so this holds for both data rows.
        QVERIFY(*firstDone);
        QVERIFY(!_state->lastError());
        QCOMPARE(_state->visibleMessages().size(), 1);
        QCOMPARE(_state->visibleMessages().first().text(), std::optional<QString>(QStringLiteral("second")));
        QVERIFY(!_state->latestRequestInFlight());
    }

    // With 150 rows seeded the first page brings 100, so a single older page of 50 completes the
    // history and leaves nothing older to ask for.
    void scrollingNearTheTopLoadsOneOlderPage() {
        _fx.seedMessages(150);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 100; }));
        QVERIFY(_state->window().hasOlder());
        QScrollBar bar(Qt::Vertical);
        // The range has to come first: a scroll bar clamps its value, and the default maximum of
        // 99 would turn 400 into 99.
        bar.setRange(0, 5000);
        bar.setValue(400);
        _state->scrolled(&bar); // too far from the top
        QVERIFY(!_state->isLoadingOlder());
        bar.setValue(160);
        _state->scrolled(&bar);
        QVERIFY(_state->isLoadingOlder());
        _state->scrolled(&bar); // starts nothing more
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->isLoadingOlder(); }));
        QCOMPARE(_state->visibleMessages().size(), 150);
        QCOMPARE(_state->visibleMessages().first().id, QStringLiteral("m00001"));
        QVERIFY(!_state->window().hasOlder());
    }

    void anAcceptedSendReloadsAtOnceAndAForeignConversationIsRevoked() {
        _fx.seedMessages(1);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight() && !_state->isLoading(); }));
        const int reads = messageReads();
        // Set before the notification, because the state asks the outbox through this flag. The
        // clock is not moved, so the extra read cannot come from the six-second poller.
        _awaiting = true;
        _state->outboxChanged();
        QVERIFY(ChatStandin::spinUntil([&]() { return messageReads() == reads + 1; }));
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight(); }));

        const quint64 epoch = _state->epoch();
        // The same conversation comes back out of scope: the epoch must rise, the outbox entry
        // must be revoked and replying must stop.
        _state->update(conversationRow(false), services(), true);
        QVERIFY(_state->epoch() > epoch);
        QVERIFY(_steps.contains(QStringLiteral("revoke:%1").arg(kChatConversation)));
        QVERIFY(!_state->replyAllowed());
    }

    // The outbox of a burst of twenty changes forty times (sending, then sent): the read that runs
    // is not replaced by each of them (its answer was dropped every time, so none landed); one
    // read follows it and its rows are shown.
    void aBurstOfOutboxChangesReadsOnceMoreAfterTheRunningRead() {
        _fx.seedMessages(1);
        openPanel();
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight() && !_state->isLoading(); }));
        const int reads = messageReads();
        _awaiting = true;
        _state->outboxChanged();
        QVERIFY(_state->latestRequestInFlight());
        // Added while the first read is out, so the follow-up read is the one sure to bring all
        // three rows.
        _fx.seedMessages(3);
        for (int change = 1; change < 40; ++change) _state->outboxChanged();
        QVERIFY(ChatStandin::spinUntil([&]() { return !_state->latestRequestInFlight() && messageReads() >= reads + 2; }));
        // The wait above accepts two reads or more. This turn gives a surplus read a chance to
        // appear before the exact count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(messageReads(), reads + 2);
        QCOMPARE(_state->visibleMessages().size(), 3);
    }

    // Uses the repository's own message source in place of the fixture's callbacks. Persistent
    // pages are off, so only its memory can supply the page at reopening, and both states share it
    // through the same services.
    void theRepositorysMemoryPageOpensAReopenedConversationAtOnce() {
        _fx.seedMessages(5);
        KavelinWorkspaceInboxRepository::Dependencies dependencies;
        dependencies.client = _fx.client.get();
        dependencies.clock = _fx.clock.get();
        dependencies.persistentPages = false;
        auto repository = std::make_shared<KavelinWorkspaceInboxRepository>(dependencies);
        KavelinMatureChatPanelServices shared = services();
        shared.messages = kavelinMatureMessageSource(repository);
        _state = std::make_unique<KavelinMatureChatPanelState>(conversationRow(), shared, true);
        _state->start();
        QVERIFY(ChatStandin::spinUntil([&]() { return _state->visibleMessages().size() == 5; }));
        _state.reset();

        // The same conversation again: the remembered page shows before any read.
        const int reads = messageReads();
        _state = std::make_unique<KavelinMatureChatPanelState>(conversationRow(), shared, true);
        _state->start();
        // Nothing spins between start() and these checks, so the page has to be there when start()
        // returns.
        QCOMPARE(_state->visibleMessages().size(), 5);
        QVERIFY(!_state->isLoading());
        QCOMPARE(messageReads(), reads); // the server confirms behind it
        QVERIFY(ChatStandin::spinUntil([&]() { return messageReads() == reads + 1; }));

        // The screen's failure rule: a refusal is fatal, a time-out is not.
        QVERIFY(!shared.messages.isTransientFailure(std::make_exception_ptr(
            supabase::PostgrestException(QStringLiteral("42501"), QStringLiteral("permission denied"), {}, {}, 403))));
        QVERIFY(shared.messages.isTransientFailure(std::make_exception_ptr(KavelinMatureMessageTimeoutError())));
        QVERIFY(!shared.messages.isTransientFailure(
            std::make_exception_ptr(KavelinMatureMessageStateError(message_codes::actorChanged))));
    }

private:
    void openPanel() {
        _state = std::make_unique<KavelinMatureChatPanelState>(conversationRow(), services(), true);
        _state->start();
    }

    // Runs a task to its end and reports that through a shared flag, which outlives whichever of
    // the caller and the coroutine finishes first. Exceptions are swallowed, so callers check the
    // outcome on the state itself.
    static std::shared_ptr<bool> track(Task<void> task) {
        auto done = std::make_shared<bool>(false);
        // The wrapper's own task is dropped at once; the test relies on the coroutine running on
        // without an owner. The work and the flag are parameters, so its frame keeps them alive.
        [](Task<void> work, std::shared_ptr<bool> flag) -> Task<void> {
            try {
                co_await std::move(work);
            } catch (...) {
            }
            *flag = true;
        }(std::move(task), done);
        return done;
    }

    // Counts the requests the server has recorded so far, so tests take a baseline and compare the
    // difference.
    int messageReads() const { return int(_fx.server->requestsTo(kMessagesRpc).size()); }

    // The callbacks capture the fixture and read its members when called, not when built. A test
    // can therefore set _disk or _awaiting after the panel is open.
    KavelinMatureChatPanelServices services() {
        KavelinMatureChatPanelServices services;
        services.workspaceId = QString::fromLatin1(kChatWorkspace);
        KavelinMatureMessageSource &source = services.messages;
        source.sessionKey = [this]() { return _transport.sessionKey(); };
        // Holds only the newest page: a request with a cursor, meaning older rows, finds nothing.
        source.cachedMessagePage = [this](QString, QString, Cursor before, std::optional<QString>, QString) {
            return before ? std::nullopt : _memory;
        };
        source.persistentCachedMessagePage = [this](QString, QString, Cursor before, std::optional<QString>,
                                                    QString) -> Task<std::optional<KavelinWorkspaceMessagePage>> {
            return readDisk(this, before.has_value());
        };
        // Only the call is counted and the page is dropped, so nothing remembered here can feed a
        // later open.
        source.rememberMessagePage = [this](QString, QString, KavelinWorkspaceMessagePage, Cursor, std::optional<QString>,
                                            QString) { ++_remembered; };
        source.listMessagePage = [this](QString workspace, QString conversation, Cursor before,
                                        std::optional<QString> beforeId) {
            return _reader->listMessagePage(workspace, conversation, before, beforeId);
        };
        source.isTransientFailure = transientForTests;
        services.failClosed = [this]() { _steps << QStringLiteral("failClosed"); };
        services.publish = [this]() { _steps << QStringLiteral("publish"); };
        services.canAssign = []() { return false; };
        services.outbox.hasAcceptedAwaitingServer = [this](const QString &) { return _awaiting; };
        services.outbox.revokeConversation = [this](const QString &, const QString &conversation) {
            _steps << QStringLiteral("revoke:%1").arg(conversation);
        };
        // With the fake clock here, the poller and the 120 ms reload run only when a test advances
        // the time.
        services.refresh = {_lifecycle, _fx.clock.get(), _fx.client.get()};
        services.clock = _fx.clock.get();
        // Frame callbacks are discarded, so work put off to the next frame does not run in these
        // tests.
        services.frames = [](std::function<void()>) {};
        return services;
    }

    // A static coroutine that takes the fixture as a parameter, so the pointer stays in its frame
    // across the sleep and does not depend on the calling lambda.
    static Task<std::optional<KavelinWorkspaceMessagePage>> readDisk(ChatPanelStateTest *self, bool older) {
        if (older) co_return std::nullopt;
        // A zero delay skips the sleep and answers without suspending; any other delay ends only
        // when the test advances the clock.
        if (self->_diskDelay) co_await self->_fx.clock->sleep(self->_diskDelay);
        std::optional<KavelinWorkspaceMessagePage> page = self->_disk; // the fixture keeps its copy
        co_return page;
    }

    // Declared first and so destroyed last, after the members that were given its client and
    // clock.
    ChatStandin _fx;
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    std::unique_ptr<KavelinWorkspaceMessageReader> _reader;
    std::shared_ptr<ManualAppLifecycle> _lifecycle;
    std::unique_ptr<KavelinMatureChatPanelState> _state;
    std::optional<KavelinWorkspaceMessagePage> _memory;
    std::optional<KavelinWorkspaceMessagePage> _disk;
    qint64 _diskDelay = 0;
    int _remembered = 0;
    // One shared log for closing, publishing and revoking, so a test can check their order across
    // callbacks.
    QStringList _steps;
    bool _awaiting = false;
};

// The generated moc code has to be included in this file, because the Q_OBJECT class is declared
// here and not in a header.
KAVELIN_TEST(ChatPanelStateTest)
#include "panel_state_test.moc"
