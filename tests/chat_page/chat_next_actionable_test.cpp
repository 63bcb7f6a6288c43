#include "../assignment/assignment_fixture.h"

#include "support/test_registry.h"

#include "chat_page/chat_next_actionable.h"
#include "support_inbox/support_remote_settings.h"
#include "chat_page/chat_header_conversation_mutations.h"
#include "popups/kavelin_popups.h"
#include "agents/support_agent_repository.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QTest>

using namespace kavelin::message;
using assignment_fixture::Backend;
using assignment_fixture::conversationRow;

namespace {

// Instants and the test clock count in microseconds, so 29 * kSecond is 29 seconds.
constexpr qint64 kSecond = 1'000'000;

// Creates the folder beside the executable's own directory when it is missing; mkpath also
// succeeds when the folder already exists, so each render can call this.
QString nextRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// A free coroutine with a by-value parameter: the settings are copied into the coroutine's own
// frame, so the task does not depend on the caller's object while it runs.
Task<TeamInboxRuntimeSettings> settingsOf(TeamInboxRuntimeSettings settings) { co_return settings; }

// The client id is derived from the id, so building "m1" twice with two statuses gives the same
// message at two stages of its sending, which the tracker test relies on.
Message ownMessage(const QString &id, const QString &status, Instant at, bool fromUser = true) {
    MessageFields fields;
    fields.id = id;
    fields.clientMessageId = QStringLiteral("client-") + id;
    fields.fromUser = fromUser;
    fields.status = status;
    fields.timestamp = at;
    fields.type = QStringLiteral("text");
    return Message(fields);
}

// The controller over the stand-in's queue functions, with what it opens, tells and shows
// recorded. The queue: an older and a newer pending conversation nobody holds, and mine.
struct Queue {
    // The callbacks below capture this, so a Queue has to stay at one address. Members are
    // destroyed in reverse order: the controller, declared last, goes first, while the backend and
    // the recorded lists its callbacks use are still there.
    Backend backend;
    TeamInboxRuntimeSettings settings;
    QString current = QStringLiteral("c-mine");
    QStringList opened;
    QStringList infos;
    QStringList failures;
    std::function<Task<bool>(QString)> open;
    std::function<Task<bool>()> openOldest;
    bool owner = false;
    std::unique_ptr<ChatUiNextActionableController> controller;

    Queue() {
        // c-mine has the earliest time of the three but is open and held by the current user, so
        // the expected next is c-old (09:00), ahead of c-new (10:00).
        backend.server->setTable(QStringLiteral("conversations"),
                                 Json::array({conversationRow("c-old", "pending", "2026-01-01T09:00:00Z", nullptr),
                                              conversationRow("c-new", "pending", "2026-01-01T10:00:00Z", nullptr),
                                              conversationRow("c-mine", "open", "2026-01-01T08:00:00Z", assignment_fixture::kMe)}),
                                 QStringLiteral("chat"));
        ChatUiNextActionableController::Dependencies deps;
        deps.clock = &backend.clock;
        deps.repo = std::make_shared<SupportAgentRepo>(backend.client.get());
        // These three callbacks read the fields at the moment of the call. Tests can therefore
        // change settings, owner or current after the controller is built, even in the middle of a
        // request.
        deps.settings = [this]() { return settingsOf(settings); };
        deps.isOwner = [this]() { return owner; };
        deps.currentId = [this]() { return current; };
        deps.openConversation = [this](QString id) -> Task<bool> {
            // A test's own opening replaces the recording entirely: with open set, nothing is
            // appended to opened. Without it the id is recorded and the opening reports success.
            if (open) return open(std::move(id));
            opened.append(id);
            return settingsOfOpened();
        };
        deps.openOldestPending = [this]() -> Task<bool> {
            // Unless a test scripts it, the guarded opening reports false, meaning that it opened
            // nothing.
            if (openOldest) return openOldest();
            return settingsOfOpened(false);
        };
        // Only the dialog's title is kept, which is enough to tell "already on the next" from
        // "queue empty".
        deps.info = [this](QString title, QString) { infos.append(title); };
        deps.failure = [this](QString text) { failures.append(text); };
        controller = std::make_unique<ChatUiNextActionableController>(std::move(deps));
        // Forgets the requests made so far, so that the call counts in a test cover only what the
        // test itself sets off.
        backend.server->clearRequests();
    }
    // Wraps a plain bool in a finished task. Being static, it needs nothing from the Queue once it
    // has been called.
    static Task<bool> settingsOfOpened(bool value = true) { co_return value; }
    int calls(const char *rpc) const { return backend.calls(rpc); }
};

} // namespace

// The next-pending flows against the stand-in's queue functions: the lookups per FIFO mode,
// the same and empty queue, assistance off, a failure told in French, the 30 s spacing of the
// availability checks, the strict switch, and the post-send move once per confirmed message.
class ChatNextActionableTest final : public QObject {
    Q_OBJECT
private slots:
    // nextCalls separates the paths. An opened c-old costs two calls in soft mode, one to find it
    // and one for the availability check afterwards; an empty queue stops after the first; with
    // assistance off the function is not called, and the user is told nothing.
    void openingTheNext_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("assistance");
        QTest::addColumn<QString>("scriptedNext"); // "-": the stand-in's own answer
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("info");
        QTest::addColumn<int>("nextCalls");
        QTest::addColumn<bool>("answer");
        QTest::newRow("soft: the server's next, then its availability") << "soft" << true << "-" << "c-old" << "" << 2 << true;
        // c-old still opens here although the next function is called 0 times, so this row fails
        // if the mode starts to use that function.
        QTest::newRow("oldest button only: never the next function")
            << "manual_oldest_button_only" << true << "-" << "c-old" << "" << 0 << true;
        QTest::newRow("the next is this one") << "soft" << true << "c-mine" << "" << "Déjà sur la prochaine conversation" << 2
                                              << false;
        QTest::newRow("queue empty") << "soft" << true << "" << "" << "File d’attente vide" << 1 << false;
        QTest::newRow("assistance off") << "soft" << false << "-" << "" << "" << 0 << false;
    }
    void openingTheNext() {
        QFETCH(QString, mode);
        QFETCH(bool, assistance);
        QFETCH(QString, scriptedNext);
        QFETCH(QString, opened);
        QFETCH(QString, info);
        QFETCH(int, nextCalls);
        QFETCH(bool, answer);
        Queue q;
        q.settings.supportFifoMode = mode;
        q.settings.fifoHelperEnabled = assistance;
        if (scriptedNext != QLatin1String("-")) {
            const Json value = scriptedNext.isEmpty() ? Json() : Json(scriptedNext);
            q.backend.answer("support_next_pending_hot_v1", value);
            q.backend.answer("support_oldest_pending_hot_v1", value);
        }
        const bool result = await(q.controller->openNextActionable(q.current, true, true));
        QCOMPARE(result, answer);
        // An empty expectation means no entry at all, not one entry with an empty text, hence the
        // conversion to an empty list.
        QCOMPARE(q.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(q.infos, info.isEmpty() ? QStringList() : QStringList{info});
        QCOMPARE(q.calls("support_next_pending_hot_v1"), nextCalls);
        // The busy flag has to be down again after each outcome, including the refusals; left up,
        // the button would go on looking busy.
        QVERIFY(!q.controller->links().openingNextActionable);
        QVERIFY(q.failures.isEmpty());
    }

    // A failing opening ends in the French prefix and a sanitised text, never the raw error.
    void aFailedOpeningIsToldInFrench() {
        Queue q;
        // The co_return after the throw is not reached, but its presence makes the lambda a
        // coroutine. The exception then passes through the task, as that of a real asynchronous
        // opening would, and not straight out of the call.
        q.open = [](QString) -> Task<bool> {
            throw std::runtime_error("connect failed https://abcdefghijklmnop.supabase.co/rest/v1 at 10.0.0.7:5432");
            co_return false;
        };
        QVERIFY(!await(q.controller->openNextActionable(q.current, true, true)));
        QCOMPARE(q.failures.size(), 1);
        // The prefix must be there while the host and the address of the thrown text must not, so
        // passing the exception's text on unchanged would fail.
        QVERIFY(q.failures.front().startsWith(ChatUiNextActionableController::failurePrefix()));
        QVERIFY(!q.failures.front().contains(QLatin1String("supabase.co")));
        QVERIFY(!q.failures.front().contains(QLatin1String("10.0.0.7")));
        QVERIFY(!q.controller->links().openingNextActionable);
    }

    // One check per conversation every 30 s on the screen's clock, at once after a switch; an
    // answer for a conversation the screen left is dropped.
    void availabilityChecksAreSpaced() {
        Queue q;
        // With no check made yet, the first one is due at once.
        QVERIFY(q.controller->availabilityDue(q.current));
        await(q.controller->refreshNextActionableAvailability(q.current));
        QVERIFY(q.controller->links().hasNextActionable);
        QCOMPARE(q.controller->links().nextActionableConversationId.value_or(QString()), QStringLiteral("c-old"));
        // The limit is inclusive: at 29 s a check is not yet due, and one more second, exactly 30
        // s, makes it due. c-new is due in between because the spacing counts per conversation and
        // c-new has had no check.
        q.backend.clock.advance(29 * kSecond);
        QVERIFY(!q.controller->availabilityDue(q.current));
        QVERIFY(q.controller->availabilityDue(QStringLiteral("c-new")));
        q.backend.clock.advance(1 * kSecond);
        QVERIFY(q.controller->availabilityDue(q.current));

        // The screen moves on while the check runs: nothing is kept for the old conversation.
        q.backend.server->onRpc(QStringLiteral("support_next_pending_hot_v1"),
                                [&q](const standin::Request &) {
                                    // Switches the screen while the server is still answering, so
                                    // when c-old comes back the check was for c-mine but the
                                    // current conversation is c-new.
                                    q.current = QStringLiteral("c-new");
                                    return standin::Response::json(Json("c-old"));
                                },
                                QStringLiteral("chat"));
        // The id is written out because q.current changes during this very call. The result found
        // by the first check above is gone as well, so no stale next remains.
        await(q.controller->refreshNextActionableAvailability(QStringLiteral("c-mine")));
        QVERIFY(!q.controller->links().hasNextActionable);
        QVERIFY(!q.controller->links().checkingNextActionable);
    }

    // Strict and oldest-button modes try the guarded oldest opening first; soft goes to the next.
    void theOldestSwitch_data() {
        // In strict mode the guard is asked once, and its answer decides the rest: true ends the
        // switch there, false falls through to one ordinary opening. Soft mode leaves the guard
        // alone even though it would have opened something.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("guardedOpens");
        QTest::addColumn<int>("guardedCalls");
        QTest::addColumn<int>("nextOpens");
        QTest::newRow("strict, the guard opens") << "strict" << true << 1 << 0;
        QTest::newRow("strict, nothing from the guard") << "strict" << false << 1 << 1;
        QTest::newRow("soft") << "soft" << true << 0 << 1;
    }
    void theOldestSwitch() {
        QFETCH(QString, mode);
        QFETCH(bool, guardedOpens);
        QFETCH(int, guardedCalls);
        QFETCH(int, nextOpens);
        Queue q;
        q.settings.supportFifoMode = mode;
        int guarded = 0;
        // This coroutine reads its captures from the lambda object, so the lambda must outlive the
        // task; q.openOldest holds it for the whole test.
        q.openOldest = [&guarded, guardedOpens]() -> Task<bool> {
            ++guarded;
            co_return guardedOpens;
        };
        await(q.controller->handleManualOldestSwitch(q.current));
        QCOMPARE(guarded, guardedCalls);
        QCOMPARE(int(q.opened.size()), nextOpens);
    }

    // The post-send move: strict mode only, never for the owner, with the server's next.
    void thePostSendMove_data() {
        // The owner row differs from the agent row only in the flag, so it shows that the role
        // alone stops the move even in strict mode.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("strict, an agent") << "strict" << false << QStringList{QStringLiteral("c-old")};
        QTest::newRow("strict, the owner") << "strict" << true << QStringList();
        QTest::newRow("soft") << "soft" << false << QStringList();
    }
    void thePostSendMove() {
        QFETCH(QString, mode);
        QFETCH(bool, owner);
        QFETCH(QStringList, opened);
        Queue q;
        q.settings.supportFifoMode = mode;
        q.owner = owner;
        await(q.controller->promptNextOldestAfterSend(q.current));
        QCOMPARE(q.opened, opened);
        QCOMPARE(q.calls("support_oldest_pending_hot_v1"), 0); // no oldest fallback here
    }

    // Once per confirmed own message: the message on screen at start, one still sending, one
    // failed never trigger; the same message confirmed triggers once.
    void theTrackerPromptsOncePerConfirmedMessage() {
        // The message times below are offsets from this start, because the tracker compares a
        // message's time with its own.
        const Instant start = Instant::fromMicros(1'797'000'000'000'000);
        ChatUiPostSendTracker tracker(start);
        int prompts = 0;
        const auto prompt = [&prompts]() { ++prompts; };
        // Neither message may prompt: m0 is an own message from 60 s before the start, and c0, 30
        // s before it, is not an own message.
        QList<Message> messages{ownMessage(QStringLiteral("m0"), QStringLiteral("read"), start.plusMicros(-60 * kSecond)),
                                ownMessage(QStringLiteral("c0"), QStringLiteral("read"), start.plusMicros(-30 * kSecond), false)};
        QVERIFY(!tracker.maybeHandlePostSendPrompt(true, false, messages, prompt));
        messages.append(ownMessage(QStringLiteral("m1"), QStringLiteral("sending"), start.plusMicros(5 * kSecond)));
        QVERIFY(!tracker.maybeHandlePostSendPrompt(true, false, messages, prompt));
        messages.append(ownMessage(QStringLiteral("m2"), QStringLiteral("failed"), start.plusMicros(6 * kSecond)));
        QVERIFY(!tracker.maybeHandlePostSendPrompt(true, false, messages, prompt));
        // Replaces m1 in place with the same id and time, now sent. The failed m2 stays last in
        // the list, so a later failure must not hide the confirmation of m1.
        messages[2] = ownMessage(QStringLiteral("m1"), QStringLiteral("sent"), start.plusMicros(5 * kSecond));
        // The refusals for the owner and for strict mode off must not use up the message: the same
        // list still prompts in the third call, and only then counts as handled.
        QVERIFY(!tracker.maybeHandlePostSendPrompt(true, true, messages, prompt)); // the owner: never
        QVERIFY(!tracker.maybeHandlePostSendPrompt(false, false, messages, prompt)); // strict off
        QVERIFY(tracker.maybeHandlePostSendPrompt(true, false, messages, prompt));
        QVERIFY(!tracker.maybeHandlePostSendPrompt(true, false, messages, prompt));
        QCOMPARE(prompts, 1);
        // An own message older than the tracker never triggers, even unseen before.
        ChatUiPostSendTracker later(start.plusMicros(3600 * kSecond));
        QVERIFY(!later.maybeHandlePostSendPrompt(true, false, messages, prompt));
        QCOMPARE(prompts, 1);
    }

    // The look travels through the data table as a plain int and is cast back in renders().
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    // The rail's next-pending button (idle and busy) and the "already on the next" dialog.
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QString name = kavelinThemeModeName(mode);
        auto *rail = new QWidget;
        auto *row = new QHBoxLayout(rail);
        // The callbacks are empty because the buttons are only drawn here, not clicked.
        row->addWidget(ChatUiNextActionableController::buildOldestAction(false, [] {}));
        row->addWidget(ChatUiNextActionableController::buildOldestAction(true, [] {}));
        row->addStretch(1);
        // The result of save is checked, so a picture that cannot be written fails the test.
        QVERIFY(offscreen_render::render(rail, QSize(200, 60), mode).save(nextRenderPath(QStringLiteral("chat-page-next-button-") + name)));
        QVERIFY(offscreen_render::renderToPng(
            new QWidget, QSize(700, 360), mode, nextRenderPath(QStringLiteral("chat-page-next-same-dialog-") + name),
            [](QWidget *window) {
                KavelinPopupBuilder builder = [](QWidget *host) -> QWidget * {
                    return buildChatPageDialog(host, QStringLiteral("chat_page_info_dialog"),
                                               ChatUiNextActionableController::sameTitle(),
                                               ChatUiNextActionableController::sameMessage(),
                                               {{QStringLiteral("OK"), true, true, QString()}});
                };
                Task<QVariant> shown = showKavelinDialog(window, builder);
                Q_UNUSED(shown);
            }));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
KAVELIN_TEST(ChatNextActionableTest)
#include "chat_next_actionable_test.moc"
