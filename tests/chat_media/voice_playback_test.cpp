/*
 * Runs VoicePlaybackController on a scripted player and a fake clock, so loads, time-outs and ends
 * of notes happen exactly when a test asks for them. A track's resolver yields a URL, the
 * controller passes it to the player's load, then seeks and plays; the player's signals travel
 * back into the controller's state. Tests therefore check two things: the ordered list of player
 * calls and the state left behind. Playback speed is the one value shared between tests, and the
 * fixture puts it back to 1.0 when it goes.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace kavelin::message;

namespace {

// The audio player seam: records every call, loads at once unless told to hold, and reports
// the end of a note when the test says so. No sound card is involved.
class ScriptedVoicePlayer final : public VoicePlaybackPlayer {
public:
    // The call is recorded before any suspension, so the list shows when a load begins, not when
    // it ends. With holdLoads set, the state stays at loading until the test completes the
    // matching entry in held.
    Task<std::optional<qint64>> setUrl(QString url) override {
        calls << QStringLiteral("load ") + url;
        _playing = false;
        _state = VoicePlaybackProcessingState::loading;
        if (holdLoads) {
            SharedCompletion<std::optional<qint64>> pending;
            // The list keeps a copy while this coroutine awaits the local one, so both must share
            // one completion for releaseLoad() to wake it.
            held.append(pending);
            const std::optional<qint64> duration = co_await pending;
            _state = VoicePlaybackProcessingState::ready;
            co_return duration;
        }
        _state = VoicePlaybackProcessingState::ready;
        co_return loadedDuration;
    }
    Task<void> play() override {
        calls << QStringLiteral("play");
        // Throws after the call is recorded and before _playing changes, so a failed play still
        // appears in the list but never counts as playing.
        if (failPlay) throw std::runtime_error("no audio device");
        _playing = true;
        co_return;
    }
    Task<void> pause() override {
        calls << QStringLiteral("pause");
        _playing = false;
        co_return;
    }
    Task<void> stop() override {
        calls << QStringLiteral("stop");
        _playing = false;
        _state = VoicePlaybackProcessingState::idle;
        co_return;
    }
    Task<void> seek(qint64 positionMs) override {
        calls << QStringLiteral("seek %1").arg(positionMs);
        co_return;
    }
    void setSpeed(double speed) override { speeds << speed; }
    std::optional<qint64> duration() const override { return loadedDuration; }
    bool playing() const override { return _playing; }
    VoicePlaybackProcessingState processingState() const override { return _state; }

    // Both fields change before the signal goes out, so a slot that reads playing() or
    // processingState() back already sees the ended note.
    void finish() {
        _playing = false;
        _state = VoicePlaybackProcessingState::completed;
        emit playerStateChanged(_state);
    }
    // Entries are never removed from held, so an index is the load's place in call order. It must
    // be below held.size(), and the load receives loadedDuration as it is at release time.
    void releaseLoad(int index) { held[index].complete(loadedDuration); }

    QStringList calls;
    QList<double> speeds;
    bool holdLoads = false;
    bool failPlay = false;
    // The same 4000 as durationMs in Playback::track(), so the player and the track agree on where
    // a note ends.
    std::optional<qint64> loadedDuration = 4000;
    QList<SharedCompletion<std::optional<qint64>>> held;

private:
    bool _playing = false;
    VoicePlaybackProcessingState _state = VoicePlaybackProcessingState::idle;
};

struct Playback {
    Playback() {
        auto owned = std::make_unique<ScriptedVoicePlayer>();
        // The raw pointer is taken before the move. The controller receives the ownership, so
        // player must not be used once controller is gone.
        player = owned.get();
        controller = std::make_unique<VoicePlaybackController>(std::move(owned), clock);
    }
    // The speed is global: without this reset, a test that leaves it at 3.0 would change the
    // starting speed of the next one.
    ~Playback() { VoicePlaybackSpeed::current().setValue(1.0); }

    VoiceTrack track(const QString &id, std::optional<QString> title = std::nullopt) {
        VoiceTrack out;
        out.id = id;
        out.conversationId = QStringLiteral("conv-1");
        out.title = std::move(title);
        out.durationMs = 4000;
        // The resolver captures the shared counter rather than the fixture, and counts by id, so a
        // test can tell a new resolution from a reused URL.
        auto counter = resolutions;
        out.resolveUrl = [id, counter]() -> Task<std::optional<QString>> {
            ++(*counter)[id];
            co_return QStringLiteral("https://media.test/") + id + QStringLiteral(".ogg");
        };
        return out;
    }

    // Declared before controller, so it is built first and destroyed last, after the controller
    // that was given it.
    FakeClock clock;
    ScriptedVoicePlayer *player = nullptr;
    std::unique_ptr<VoicePlaybackController> controller;
    std::shared_ptr<QHash<QString, int>> resolutions = std::make_shared<QHash<QString, int>>();
};

} // namespace

// The one voice player: one note at a time, later taps win over slower loads, completion hands
// over to the next note once, and the state every bubble reads follows.
class VoicePlaybackTest final : public QObject {
    Q_OBJECT
private slots:
    void startingOneNoteStopsTheOther() {
        Playback p;
        await(p.controller->play(p.track(QStringLiteral("a"), QStringLiteral("Note de Awa"))));
        QCOMPARE(p.controller->state().trackId, QStringLiteral("a"));
        QVERIFY(p.controller->state().playing && !p.controller->state().loading);
        QCOMPARE(p.controller->state().title, QStringLiteral("Note de Awa"));
        QCOMPARE(p.controller->state().url, QStringLiteral("https://media.test/a.ogg"));
        // Clearing the list leaves only the switch from a to b: a is paused before b starts to
        // load.
        p.player->calls.clear();
        await(p.controller->play(p.track(QStringLiteral("b"))));
        QCOMPARE(p.player->calls, QStringList({"pause", "load https://media.test/b.ogg", "seek 0", "play"}));
        QCOMPARE(p.controller->state().trackId, QStringLiteral("b"));
        // Track b was built without a title, so the state falls back to the default one.
        QCOMPARE(p.controller->state().title, QStringLiteral("Note vocale"));
        // Both tracks are built anew here, so isCurrent() has to match on their values, not on the
        // object that was played.
        QVERIFY(p.controller->isCurrent(p.track(QStringLiteral("b"))));
        QVERIFY(!p.controller->isCurrent(p.track(QStringLiteral("a"))));
    }

    void aLaterTapWinsOverASlowerLoad() {
        Playback p;
        p.player->holdLoads = true;
        // Not awaited, because the load is held: play() runs by itself up to that load, which is
        // why held has one entry on the next line.
        auto first = p.controller->play(p.track(QStringLiteral("a")));
        QCOMPARE(p.player->held.size(), 1);
        QVERIFY(p.controller->state().loading);
        auto second = p.controller->play(p.track(QStringLiteral("b")));
        // The state names b while a's load is still pending, so the bubbles follow the tap and not
        // the load.
        QCOMPARE(p.controller->state().trackId, QStringLiteral("b"));
        p.player->releaseLoad(0); // A's load ends: it stops at its next check
        QCOMPARE(p.player->held.size(), 2); // B's load runs only after A's, in call order
        p.player->releaseLoad(1);
        await(std::move(first));
        await(std::move(second));
        // There is a load for a but no seek or play after it, and no pause either, since a never
        // sounded.
        QCOMPARE(p.player->calls, QStringList({"load https://media.test/a.ogg", "load https://media.test/b.ogg", "seek 0", "play"}));
        QCOMPARE(p.controller->state().trackId, QStringLiteral("b"));
        QVERIFY(p.controller->state().playing);
    }

    // The same note paused while it loads: its load ends, nothing sounds.
    void aPauseDuringTheLoadKeepsTheNoteSilent() {
        Playback p;
        p.player->holdLoads = true;
        auto play = p.controller->play(p.track(QStringLiteral("a")));
        QCOMPARE(p.player->held.size(), 1);
        // This is awaited while the load is still held, so pause() must end without waiting for
        // it; the load is released only on the next line.
        await(p.controller->pause());
        p.player->releaseLoad(0);
        await(std::move(play));
        QVERIFY(!p.controller->state().playing);
        QVERIFY(!p.player->calls.contains(QStringLiteral("play")));
    }

    void aLoadPastEighteenSecondsEndsInError() {
        Playback p;
        p.player->holdLoads = true;
        bool done = false;
        // done is set only if play() returns normally, so it shows both that the time-out ends the
        // call and that it reaches the caller as state, not as an exception.
        auto run = [&]() -> Task<void> {
            co_await p.controller->play(p.track(QStringLiteral("a")));
            done = true;
        };
        auto task = run();
        // One clock unit short of the limit the note must still be loading; the single unit added
        // next ends it. The held load is never released, so only the clock can do that.
        p.clock.advance(seconds(18) - 1);
        QVERIFY(!done && p.controller->state().loading);
        p.clock.advance(1);
        QVERIFY(done);
        QVERIFY(p.controller->state().error && !p.controller->state().loading && !p.controller->state().playing);
        QCOMPARE(p.player->calls.last(), QStringLiteral("stop"));
        // A tap after an error starts over.
        p.player->holdLoads = false;
        await(p.controller->togglePlay(p.track(QStringLiteral("a"))));
        QVERIFY(p.controller->state().playing && !p.controller->state().error);
    }

    void completionHandsOverOnce() {
        Playback p;
        VoiceTrack a = p.track(QStringLiteral("a"));
        a.next = std::make_shared<const VoiceTrack>(p.track(QStringLiteral("b")));
        await(p.controller->play(a));
        // Nothing is awaited here: loads end at once, so b is resolved, loaded and playing by the
        // time the checks below run.
        p.player->finish();
        // A late copy of that end arrives while B is already loaded: it is dropped.
        emit p.player->playerStateChanged(VoicePlaybackProcessingState::completed);
        // The repeated signal was emitted directly, not through finish(), so the player itself
        // still reported ready and playing. Acting on it would end b or start it a second time.
        QCOMPARE(p.resolutions->value(QStringLiteral("b")), 1);
        QCOMPARE(p.player->calls.count(QStringLiteral("load https://media.test/b.ogg")), 1);
        QCOMPARE(p.controller->state().trackId, QStringLiteral("b"));
        QVERIFY(p.controller->state().playing);
        // B ends without a next one; the same end reported twice is handled once.
        p.player->finish();
        // The spy is created after b's first end, so it sees only what the second report causes,
        // which must be nothing.
        QSignalSpy changes(p.controller.get(), &VoicePlaybackController::stateChanged);
        p.player->finish();
        QVERIFY(changes.isEmpty());
        QVERIFY(!p.controller->state().playing);
        QCOMPARE(p.controller->state().trackId, QStringLiteral("b"));
    }

    void aCompletedNotePlaysAgainFromZero() {
        Playback p;
        const VoiceTrack a = p.track(QStringLiteral("a"));
        await(p.controller->play(a));
        p.player->finish();
        QVERIFY(!p.controller->state().playing);
        // An ended note rests at its full length, 4000, and returns to 0 only when it is started
        // again.
        QCOMPARE(p.controller->state().position, 4000);
        p.player->calls.clear();
        await(p.controller->togglePlay(a));
        QCOMPARE(p.resolutions->value(QStringLiteral("a")), 2); // resolved again
        // The replay takes the whole start path, load included, unlike a resume after a pause. No
        // pause comes first because the note had already ended.
        QCOMPARE(p.player->calls, QStringList({"load https://media.test/a.ogg", "seek 0", "play"}));
        QCOMPARE(p.controller->state().position, 0);
        QVERIFY(p.controller->state().playing);
    }

    void pauseResumeSeekAndStop() {
        Playback p;
        const VoiceTrack a = p.track(QStringLiteral("a"));
        await(p.controller->play(a));
        emit p.player->positionChanged(1200);
        QCOMPARE(p.controller->state().position, 1200);
        await(p.controller->togglePlay(a));
        QVERIFY(!p.controller->state().playing);
        p.player->calls.clear();
        await(p.controller->togglePlay(a)); // resume: no new load
        QCOMPARE(p.player->calls, QStringList({"play"}));
        QVERIFY(p.controller->state().playing);
        // Seeks are clamped to the note: 99000 becomes 4000, and -5 below becomes 0.
        await(p.controller->seek(99'000)); // lands on the end
        QCOMPARE(p.controller->state().position, 4000);
        await(p.controller->seek(-5));
        QCOMPARE(p.controller->state().position, 0);
        // Only the conversation differs and the id stays the same, so the id alone must not be
        // enough to match the current track.
        VoiceTrack other = a;
        other.conversationId = QStringLiteral("conv-2");
        await(p.controller->seekTrack(other, 2000)); // another conversation's bubble: ignored
        QCOMPARE(p.controller->state().position, 0);
        await(p.controller->seekTrack(a, 2000));
        QCOMPARE(p.controller->state().position, 2000);
        // stop() must reset everything in one step: exactly one change is seen, and the state
        // equals a default one.
        QSignalSpy changes(p.controller.get(), &VoicePlaybackController::stateChanged);
        await(p.controller->stop());
        QCOMPARE(p.controller->state(), VoicePlaybackState());
        QCOMPARE(changes.size(), 1);
        emit p.player->positionChanged(300); // no track: events change nothing
        QCOMPARE(p.controller->state(), VoicePlaybackState());
    }

    void seekWhileLoadingDoesNothing() {
        Playback p;
        p.player->holdLoads = true;
        auto playing = p.controller->play(p.track(QStringLiteral("a")));
        // The seek returns while the load is held and is not kept for later: after the release the
        // note starts at 0, not at 1000.
        await(p.controller->seek(1000));
        QVERIFY(!p.player->calls.contains(QStringLiteral("seek 1000")));
        p.player->releaseLoad(0);
        await(std::move(playing));
        QCOMPARE(p.controller->state().position, 0);
    }

    void speedFollowsTheGlobalSetting() {
        Playback p;
        VoicePlaybackSpeed::current().setValue(2.0);
        await(p.controller->play(p.track(QStringLiteral("a"))));
        QCOMPARE(p.player->speeds.last(), 2.0); // set when the source starts
        VoicePlaybackSpeed::current().setValue(3.0);
        QCOMPARE(p.player->speeds.last(), 3.0); // and at once while it plays
        // From 3.0 the first cycle() gives 4.0 and the second wraps round to 1.0.
        VoicePlaybackSpeed::current().cycle();
        QCOMPARE(VoicePlaybackSpeed::current().value(), 4.0);
        VoicePlaybackSpeed::current().cycle();
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
        VoicePlaybackSpeed::current().setValue(2.5); // not a step
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
    }

    void failuresEndInTheErrorState() {
        Playback p;
        p.player->failPlay = true;
        // The player throws inside play(), yet this await returns normally: the controller turns
        // the exception into its error state.
        await(p.controller->play(p.track(QStringLiteral("a"))));
        QVERIFY(p.controller->state().error && !p.controller->state().playing);
        VoiceTrack silent = p.track(QStringLiteral("s"));
        silent.resolveUrl = []() -> Task<std::optional<QString>> { co_return std::nullopt; };
        // The player works again before the second attempt, so that error can only come from the
        // resolver that gives no URL.
        p.player->failPlay = false;
        await(p.controller->play(silent));
        QVERIFY(p.controller->state().error);
        // The error belongs to the track that was just tried, not to the earlier one that failed.
        QCOMPARE(p.controller->state().trackId, QStringLiteral("s"));
    }
};

KAVELIN_TEST(VoicePlaybackTest)
#include "voice_playback_test.moc"
