/*
 * Exercises one voice recording session from opening to closing: start, pause, stop, draft
 * storage, recovery and sending. Each test builds a rig holding a fake microphone, a clock, a
 * draft store and a player, opens a session on it, and then reads the session's state and the
 * rig's records of closes, sent payloads and leftover files. Time moves only when a test advances
 * the clock, so durations can be compared exactly. To look at a moment in the middle of an
 * operation, a test holds a gate, starts the call without awaiting it, checks the state and then
 * completes the gate.
 */
#include "support/test_registry.h"

#include "recording_test_support.h"
#include "voice_recorder/recorder_draft_recovery.h"
#include "audio_checks/voice_waveform.h"

#include "chat_media/chat_media_download_target.h"

#include <QDateTime>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>
#include <QFileInfo>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;
using namespace recordingtest;

namespace {

// Records `ms` of tone on the fake clock.
void speakFor(RecorderRig &rig, int ms) {
    // The sound is delivered before the clock moves, and both cover the same span. The clock
    // counts microseconds; widening to qint64 before multiplying avoids overflowing int, which
    // would happen above about 2,147,483 ms.
    rig.mic->speak(tonePcm(ms));
    rig.clock.advance(qint64(ms) * 1000);
}

// The bytes are plain text and not audio, which is enough because recovery hands them back unread.
// The 4200 is the duration in milliseconds that draftsComeBack expects to see again.
VoiceDraft storedDraft(const QString &id, const QString &stage, qint64 updated = 1000) {
    return VoiceDraft(id, QStringLiteral("audio/m4a"), stage, QByteArray("stored note"), 4200, updated);
}

const QString kDraftId = QStringLiteral("3f2b8c1e-1d2a-4c3b-9e8f-7a6b5c4d3e2f");

} // namespace

// One recorder from opening to closing: the start gate, pause and stop, drafts, sending.
class RecorderSessionTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { kavelin::utils::VoiceWaveformMemory::clearForTests(); }

    // The guard is asked before anything else: a refusal closes the recorder with false, and the
    // user never sees a permission question.
    void aRefusedGuardClosesBeforeRecording() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open([](VoiceRecorderSessionInputs &in) {
            in.startGuard = []() -> Task<bool> { co_return false; };
        });
        await(recorder.initialize());
        QCOMPARE(rig.closes, QList<bool>{false});
        QCOMPARE(rig.mic->permissionAsks, 0);
    }

    // A cancel while the start waits leaves nothing running and no file behind.
    void cancelDuringTheStartLeavesNothing_data() {
        QTest::addColumn<bool>("duringPermission");
        QTest::newRow("permission answer") << true;
        QTest::newRow("device start") << false;
    }
    // The start is left hanging at one of its two waits, cancelled, and only then answered. The
    // late answer is a success in both cases, which is the hard one: a start that did not check
    // for the cancel after waking would switch the microphone on behind a closed recorder.
    void cancelDuringTheStartLeavesNothing() {
        QFETCH(bool, duringPermission);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        rig.mic->holdPermission = duringPermission;
        rig.mic->holdStart = !duringPermission;
        // Awaiting here would never return, as the gate that lets the start go on is completed
        // further down.
        recorder.initialize();
        QVERIFY(recorder.state().starting);
        await(recorder.cancel());
        QCOMPARE(rig.closes, QList<bool>{false});
        // Only the gate that was held is completed, and it comes after the cancel, so the
        // suspended start wakes in a recorder that has already closed.
        if (duringPermission) rig.mic->permission.complete(true);
        else rig.mic->deviceStart.complete();
        QVERIFY(!rig.mic->isRecording());
        QVERIFY(!recorder.state().recording);
        QVERIFY(rig.leftoverFiles().isEmpty());
    }

    void aFailedStartSaysWhyAndKeepsSendOff() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open([](VoiceRecorderSessionInputs &in) {
            // Replaces the rig's fake microphone with the desktop platform, so the error comes
            // from a real search for audio inputs. That is why the test can run only on a machine
            // without one and is skipped elsewhere.
            in.makePlatform = []() { return std::make_unique<DesktopVoiceRecorderPlatform>(); };
        });
        if (!QMediaDevices::audioInputs().isEmpty()) QSKIP("this machine has a microphone");
        await(recorder.initialize());
        QCOMPARE(*recorder.state().error, QStringLiteral("Enregistrement indisponible: aucun micro détecté"));
        QVERIFY(!recorder.state().canSend());
        await(recorder.stopRecording()); // the stop of a start that failed: the preparation error
        QCOMPARE(*recorder.state().error, QStringLiteral("La note vocale n'a pas pu etre preparee. Reessayez."));
        QVERIFY(recorder.state().phase != RecorderPhase::review);
    }

    // A start the device refuses says why in French: the recorder's own reason as it is, another
    // layer's failure never in its own words.
    void aRefusedStartIsSaidInFrench_data() {
        QTest::addColumn<bool>("noDevice");
        QTest::addColumn<QString>("deviceError");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no microphone") << true << QString() << QStringLiteral("Enregistrement indisponible: aucun micro détecté");
        QTest::newRow("the audio layer's failure") << false << QStringLiteral("QAudioSource: ALSA error -16 (Device or resource busy)")
                                                   << QStringLiteral("Enregistrement indisponible: micro inutilisable");
    }
    // The two rows take different routes. A missing device is the recorder's own reason and is
    // shown as it is; the audio layer's text is replaced by a general French sentence, so the ALSA
    // wording must not reach state().error.
    void aRefusedStartIsSaidInFrench() {
        QFETCH(bool, noDevice);
        QFETCH(QString, deviceError);
        QFETCH(QString, shown);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        rig.mic->noDevice = noDevice;
        rig.mic->deviceError = deviceError.toStdString();
        await(recorder.initialize());
        QCOMPARE(recorder.state().error.value_or(QString()), shown);
        QVERIFY(!rig.mic->isRecording());
        QVERIFY(!recorder.state().canSend());
    }

    void refusedPermission() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        // Set after open() but before initialize(), since opening alone does not ask for the
        // permission.
        rig.mic->allowed = false;
        await(recorder.initialize());
        QCOMPARE(*recorder.state().error, QStringLiteral("Permission micro refusee"));
        QVERIFY(!rig.mic->isRecording());
    }

    // The stopwatch, the ticker's filler and the 160-sample cap, all on the fake clock.
    void tickerLevelsAndPause() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 900);
        QCOMPARE(recorder.elapsedMs(), 900);
        await(recorder.pause());
        QCOMPARE(recorder.state().phase, RecorderPhase::paused);
        // The count at the pause serves twice: to show that five paused seconds add no sample, and
        // to find the samples that came after the resume.
        const qsizetype held = recorder.state().samples.size();
        rig.clock.advance(5'000'000);
        QCOMPARE(recorder.elapsedMs(), 900); // paused time does not count
        QCOMPARE(recorder.state().samples.size(), held);
        await(recorder.resume());
        rig.clock.advance(3'000'000); // silence: a filler at most once a tick
        // Taking the tail from the old count works only while the list is under its cap of 160,
        // since older samples shift once it is full. This early in the recording it is far below
        // that.
        const QList<double> quiet = recorder.state().samples.mid(held);
        // At most 25 fillers in 3000 ms means one per 120 ms or slower on average, while an empty
        // tail would mean that the waveform stands still in silence.
        QVERIFY(!quiet.isEmpty() && quiet.size() <= 25);
        // One level for each 90 ms gives 200 levels over 18 s, more than the cap of 160. The list
        // stops growing, but the stopwatch keeps counting.
        speakFor(rig, 200 * 90); // 200 levels
        QCOMPARE(recorder.state().samples.size(), 160);
        QCOMPARE(recorder.elapsedMs(), 900 + 3000 + 18000);
        await(recorder.cancel());
        QVERIFY(rig.leftoverFiles().isEmpty()); // the temporary recording goes at cancel
    }

    // An interruption from the device acts like a pause and not like a stop: the phase is paused
    // while the recording flag stays set, so resume() can go on with the same note. The second
    // spent interrupted is left out, and 300 ms before plus 200 ms after give 500.
    void anInterruptionPausesTheRecording() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 300);
        rig.mic->interruptNow();
        QCOMPARE(recorder.state().phase, RecorderPhase::paused);
        QVERIFY(recorder.state().recording);
        rig.clock.advance(1'000'000);
        QCOMPARE(recorder.elapsedMs(), 300);
        await(recorder.resume());
        speakFor(rig, 200);
        await(recorder.stopRecording());
        QCOMPARE(recorder.state().durationMs, 500);
    }

    // The second stop joins the first: both callers wait for the same gate and both are released
    // by it, but the microphone is stopped once.
    void twoStopsRunOnce() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 400);
        rig.mic->holdStop = true;
        bool firstDone = false, secondDone = false;
        // The lambdas are kept in named variables because a coroutine reaches its captures through
        // the lambda object. A temporary would be gone by the time the stop resumes and sets the
        // flag.
        auto first = [&]() -> Task<void> {
            co_await recorder.stopRecording();
            firstDone = true;
        };
        auto second = [&]() -> Task<void> {
            co_await recorder.stopRecording();
            secondDone = true;
        };
        first();
        second();
        QVERIFY(recorder.state().preparing);
        QVERIFY(!firstDone && !secondDone);
        rig.mic->stopGate.complete();
        // Completing the gate resumes the waiting coroutines before complete() returns, so the
        // flags can be read on the next line with no event loop in between.
        QVERIFY(firstDone && secondDone);
        QCOMPARE(rig.mic->stops, 1);
        QCOMPARE(recorder.state().phase, RecorderPhase::review);
    }

    void aStopWithoutFileStaysOutOfReview() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        // The start has to succeed first; only the stop is made to fail, so the error comes from
        // preparing the file and not from the microphone.
        rig.mic->failStop = true;
        await(recorder.stopRecording());
        QCOMPARE(*recorder.state().error, QStringLiteral("La note vocale n'a pas pu etre preparee. Reessayez."));
        QVERIFY(recorder.state().phase != RecorderPhase::review);
    }

    void reRecordStartsAnewAndKeepsTheOldDraft() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 600);
        await(recorder.stopRecording());
        const QString firstId = *recorder.state().draftId;
        // Holding the permission again freezes the restart halfway, so the cleared state can be
        // seen before the new recording fills it.
        rig.mic->holdPermission = true;
        recorder.restart();
        QVERIFY(recorder.state().starting);
        QVERIFY(!recorder.state().draftId && !recorder.state().bytes && !recorder.state().path);
        QVERIFY(recorder.state().samples.isEmpty());
        QCOMPARE(recorder.state().durationMs, 0);
        rig.mic->permission.complete(true);
        QVERIFY(recorder.state().recording);
        speakFor(rig, 300);
        await(recorder.stopRecording());
        QVERIFY(*recorder.state().draftId != firstId);
        // Recording anew does not delete the earlier note: it can still be read by its id, while
        // latest() now gives the new one.
        QVERIFY(await(rig.drafts.read(rig.scope(), firstId)));
        QCOMPARE(await(rig.drafts.latest(rig.scope()))->id(), *recorder.state().draftId);
    }

    // Sending while recording or paused stops first, saves "queued", hands over an in-memory file.
    void sendStopsTheRecordingFirst_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("recording") << false;
        QTest::newRow("paused") << true;
    }
    void sendStopsTheRecordingFirst() {
        QFETCH(bool, paused);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 1200);
        if (paused) await(recorder.pause());
        std::optional<VoiceDraft> queued;
        // The store is read from inside the hook, at the moment the page is handed the note. This
        // proves that the draft was already saved as queued before the page could answer, so a
        // crash during the send would not lose it.
        rig.sendHook = [&](VoiceNotePayload, std::shared_ptr<RecorderSendAttempt>) -> Task<bool> {
            queued = co_await rig.drafts.latest(rig.scope());
            co_return true;
        };
        await(recorder.send());
        QCOMPARE(rig.sent.size(), 1);
        const VoiceNotePayload &payload = rig.sent.first();
        QCOMPARE(payload.fileName, QStringLiteral("voice_") + *recorder.state().draftId + QStringLiteral(".m4a"));
        QCOMPARE(payload.mimeType, QStringLiteral("audio/m4a"));
        QCOMPARE(payload.durationMs, 1200);
        QCOMPARE(payload.bytes, rig.mic->fileBytes);
        // The page gets the bytes and no path, because the temporary recording is removed after
        // the send and a path to it would go stale.
        QVERIFY(!payload.path);
        QVERIFY(queued && queued->stage() == QLatin1String("queued"));
        // A stop made by send() must not ask for playback: the user wants the note gone, not
        // played back.
        QCOMPARE(recorder.state().autoplayRequest, 0);
        QVERIFY(recorder.state().accepted);
        QCOMPARE(rig.closes, QList<bool>{true});
        // The mark is looked up by scope and draft id joined with a slash. It stops a later
        // recorder in this process from offering the same note again as a draft.
        QVERIFY(RecorderDraftRecovery::isHandedOff(rig.scope() + QLatin1Char('/') + *recorder.state().draftId));
        QVERIFY(rig.leftoverFiles().isEmpty());
    }

    void aSendDuringTheStopWaitsForIt_data() {
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("stop ends well") << false;
        QTest::newRow("stop fails") << true;
    }
    // A send that arrives while the stop is still running is only remembered. It goes out once
    // when the stop succeeds and is dropped when the stop fails, so nothing is sent without a file
    // and the request cannot fire later by surprise.
    void aSendDuringTheStopWaitsForIt() {
        QFETCH(bool, stopFails);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 500);
        rig.mic->holdStop = true;
        rig.mic->failStop = stopFails;
        recorder.stopRecording();
        QVERIFY(recorder.state().preparing);
        // This await returns although the stop is still held: send() notes the request and leaves,
        // and the pending stop carries it out.
        await(recorder.send());
        QVERIFY(recorder.state().sendRequested);
        QVERIFY(rig.sent.isEmpty());
        rig.mic->stopGate.complete();
        QCOMPARE(rig.sent.size(), stopFails ? 0 : 1);
        // After a failed stop the recorder stays open, so the list of closes is empty and the user
        // can read the error.
        QCOMPARE(rig.closes, stopFails ? QList<bool>{} : QList<bool>{true});
        QVERIFY(!recorder.state().sendRequested);
        if (stopFails) QCOMPARE(*recorder.state().error, QStringLiteral("La note vocale n'a pas pu etre preparee. Reessayez."));
    }

    // A refusal keeps the note in review with the page's notice or the default text.
    void aRefusedSendKeepsTheNote_data() {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("shown");
        QTest::newRow("notice") << QStringLiteral("Les médias ne sont pas disponibles pour ce canal.") << false
                                << QStringLiteral("Les médias ne sont pas disponibles pour ce canal.");
        QTest::newRow("no notice") << QString() << false
                                   << QStringLiteral("L'envoi n'a pas pu démarrer. Votre note vocale est conservée. Réessayez "
                                                     "ou vérifiez la conversation.");
        // Only this row leaves the expected text empty: an exception must lead to some message,
        // but its exact words are not fixed here.
        QTest::newRow("failure") << QString() << true << QString();
    }
    void aRefusedSendKeepsTheNote() {
        QFETCH(QString, notice);
        QFETCH(bool, throws);
        QFETCH(QString, shown);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 700);
        await(recorder.stopRecording());
        rig.sendHook = [notice, throws](VoiceNotePayload, std::shared_ptr<RecorderSendAttempt> attempt) -> Task<bool> {
            if (!notice.isEmpty()) attempt->reportNotice(notice);
            if (throws) throw std::runtime_error("boom");
            co_return false;
        };
        await(recorder.send());
        // A reference to the live state, not a snapshot, so the checks below have to come before
        // the second send changes it.
        const RecorderPhaseState &s = recorder.state();
        QCOMPARE(s.phase, RecorderPhase::review);
        QVERIFY(s.error && !s.error->isEmpty());
        if (!shown.isEmpty()) QCOMPARE(*s.error, shown);
        QVERIFY(!s.sending && !s.sendRequested && !s.accepted);
        QVERIFY(s.canSend());
        QVERIFY(s.showRecoveryActions()); // the download button shows
        QVERIFY(rig.closes.isEmpty());
        const std::optional<VoiceDraft> kept = await(rig.drafts.latest(rig.scope()));
        // The draft stays at the queued stage after a refusal, so it would be offered again if the
        // recorder were closed now.
        QVERIFY(kept && kept->stage() == QLatin1String("queued"));
        // A second send runs again.
        rig.sendHook = {};
        await(recorder.send());
        QCOMPARE(rig.closes, QList<bool>{true});
    }

    // Acceptance counts from the moment it is reported. An exception after that must not bring the
    // note back into review, where a second send would duplicate it.
    void anAcceptedSendThatThenFailsCountsAsAccepted() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 300);
        rig.sendHook = [](VoiceNotePayload payload, std::shared_ptr<RecorderSendAttempt> attempt) -> Task<bool> {
            attempt->reportAccepted(payload.fileName);
            throw std::runtime_error("later");
            // Never reached, but needed: without a co_ keyword the lambda would not be a
            // coroutine, and the exception would leave the call itself instead of being carried by
            // the Task.
            co_return false;
        };
        await(recorder.send());
        QCOMPARE(rig.closes, QList<bool>{true});
        QVERIFY(!recorder.state().error);
    }

    // A stopped note comes back at the next opening, with the notice of its stage.
    void draftsComeBack_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("handedOff");
        QTest::addColumn<QString>("notice");
        QTest::newRow("ready") << "ready" << false << QStringLiteral("Brouillon vocal récupéré sur cet appareil.");
        QTest::newRow("queued") << "queued" << false << QStringLiteral("Note sauvegardée. Vérifiez la bulle avant de réessayer.");
        QTest::newRow("queued, taken in this process") << "queued" << true << QString();
        QTest::newRow("sent") << "sent" << false << QString();
    }
    // An expected notice means that the stored note opens in review; an empty one means that the
    // draft is passed over and a new recording starts. A queued draft is offered again unless this
    // process has already handed it over, and a sent one is not offered.
    void draftsComeBack() {
        QFETCH(QString, stage);
        QFETCH(bool, handedOff);
        QFETCH(QString, notice);
        RecorderRig rig;
        // The handed-off case has an id of its own because that mark is kept for the whole
        // process, outlives the rig that set it and would hide kDraftId from the other rows.
        const QString id = handedOff ? QStringLiteral("4f2b8c1e-1d2a-4c3b-9e8f-7a6b5c4d3e2f") : kDraftId;
        await(rig.drafts.save(rig.scope(), storedDraft(id, stage)));
        if (handedOff) {
            // An earlier recorder of this process had this note taken.
            RecorderRig earlier;
            VoiceRecorderSession &first = earlier.open();
            await(earlier.drafts.save(earlier.scope(), storedDraft(id, QStringLiteral("ready"))));
            await(first.initialize());
            await(first.send());
            QCOMPARE(earlier.closes, QList<bool>{true});
        }
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        if (notice.isEmpty()) {
            QVERIFY(recorder.state().recording); // a new recording instead
            await(recorder.cancel());
            return;
        }
        const RecorderPhaseState &s = recorder.state();
        QCOMPARE(s.phase, RecorderPhase::review);
        QCOMPARE(*s.notice, notice);
        QCOMPARE(*s.bytes, QByteArray("stored note"));
        // For a recovered note this is a bare file name built from the draft id, not a place on
        // disk; the sound itself is in the bytes.
        QCOMPARE(*s.path, QStringLiteral("voice_") + id + QStringLiteral(".m4a"));
        QCOMPARE(s.durationMs, 4200);
        // Recovering a draft needs no microphone, so the user is not asked for permission.
        QCOMPARE(rig.mic->permissionAsks, 0);
        // Listened to from its bytes in a private file, removed at close.
        recorder.toggleReview();
        const std::optional<VoiceTrack> track = recorder.reviewTrack();
        QVERIFY(track && track->url);
        const QString heard = QUrl(*track->url).toLocalFile();
        QFile file(heard);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("stored note"));
        // The mask keeps the read bits for group and others, and both must be clear: the file
        // holds a private voice message.
        QCOMPARE(QFileInfo(heard).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QVERIFY(VoiceRecorderSession::isReviewTrackId(rig.player.state().trackId));
        await(recorder.cancel()); // stops the review, removes the draft
        QVERIFY(!QFileInfo::exists(heard));
        QVERIFY(!rig.player.state().trackId);
        QVERIFY(!await(rig.drafts.latest(rig.scope())));
    }

    void anAccountChangeWritesNothingUnderTheNewUser() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 400);
        // The account changes between the recording and its stop, just before the draft would be
        // written. The save is refused and reported as an error, though the note itself is intact
        // and reaches review.
        rig.user = QStringLiteral("user-2");
        await(recorder.stopRecording());
        QCOMPARE(*recorder.state().error, QStringLiteral("La note vocale n'a pas pu etre preparee. Reessayez."));
        QCOMPARE(recorder.state().phase, RecorderPhase::review); // the note can still be heard and downloaded
        QVERIFY(!await(rig.drafts.latest(rig.scope())));
        rig.user = QStringLiteral("user-1");
        // The store is asked once under each user, because a draft filed under either of them
        // would be wrong after the change.
        QVERIFY(!await(rig.drafts.latest(rig.scope())));
    }

    void signedOutKeepsTheNoteInMemoryOnly() {
        RecorderRig rig;
        // Without a user there is no account to file a draft under. That is not an error here: the
        // note stays in memory, and its temporary recording is kept until the page takes the note.
        rig.user.reset();
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        speakFor(rig, 400);
        await(recorder.stopRecording());
        QVERIFY(!recorder.state().error);
        QVERIFY(recorder.state().bytes && !recorder.state().bytes->isEmpty());
        QCOMPARE(rig.leftoverFiles().size(), 1); // nowhere else to keep it yet
        QTemporaryDir downloads;
        // The download folder is a global setting, so it is put back right after the download;
        // otherwise later tests would write into a folder that is deleted when this one ends.
        setChatMediaDownloadFolderForTests(downloads.path());
        await(recorder.download());
        setChatMediaDownloadFolderForTests(std::nullopt);
        QFile saved(QDir(downloads.path()).filePath(QStringLiteral("voice_") + *recorder.state().draftId + QStringLiteral(".m4a")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), *recorder.state().bytes);
        await(recorder.send());
        QCOMPARE(rig.closes, QList<bool>{true});
        QVERIFY(rig.leftoverFiles().isEmpty()); // taken by the page: the recording goes
    }

    void thePayloadFileCarriesTheNoteName() {
        QTemporaryDir folder;
        VoiceNotePayload payload;
        payload.fileName = QStringLiteral("voice_") + kDraftId + QStringLiteral(".m4a");
        payload.bytes = QByteArray("aac bytes");
        // The file is named after the payload and not given a random name, so a repeated call
        // finds the same file and does not leave a second copy of the note.
        const QString path = payload.fileOnDisk(folder.path());
        QCOMPARE(QFileInfo(path).fileName(), payload.fileName);
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QCOMPARE(payload.fileOnDisk(folder.path()), path); // a retry finds it
        // With no bytes and no path there is nothing to write, and the call throws instead of
        // returning the path of an empty file.
        VoiceNotePayload empty;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, empty.fileOnDisk(folder.path()));
    }
};

KAVELIN_TEST(RecorderSessionTest)
#include "recorder_session_test.moc"
