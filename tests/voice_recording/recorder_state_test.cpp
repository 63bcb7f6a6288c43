/*
 * Exercises the voice recorder's plain state logic without a microphone. One table turns short
 * specs into phase records and compares four answers derived from each. Other tests check that a
 * reset empties a used record, that start tokens go stale, and that a send attempt counts a report
 * only if it names its own file and arrives while the run is active. Each test builds its own
 * objects, so none depends on another having run first.
 */
#include "support/test_registry.h"

#include "voice_recorder/recorder_phase_state.h"
#include "voice_recorder/recorder_send_attempt.h"
#include "support/async_test.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

// QtTest carries column values in a QVariant, so the enum must be a known metatype before
// addColumn and QFETCH use it. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(RecorderIndicatorPhase)

namespace {

// A state written as flags: "starting recording paused preparing sending requested accepted
// review bytes= path= error=".
RecorderPhaseState stateOf(const QString &spec) {
    // Fields the spec doesn't mention keep the record's own defaults, except starting, which is
    // cleared below so that a row is starting only if it says so.
    RecorderPhaseState s;
    s.starting = false;
    // Words are applied from left to right, so a later one overwrites the same field. An unknown
    // word is ignored without notice, which means a misspelt flag gives a different state rather
    // than an error.
    for (const QString &word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("starting")) s.starting = true;
        else if (word == QLatin1String("recording")) s.recording = true;
        else if (word == QLatin1String("paused")) s.paused = true;
        else if (word == QLatin1String("preparing")) s.preparing = true;
        else if (word == QLatin1String("sending")) s.sending = true;
        else if (word == QLatin1String("requested")) s.sendRequested = true;
        else if (word == QLatin1String("accepted")) s.accepted = true;
        else if (word == QLatin1String("review")) s.phase = RecorderPhase::review;
        else if (word == QLatin1String("bytes")) s.bytes = QByteArray("m4a");
        else if (word == QLatin1String("emptybytes")) s.bytes = QByteArray();
        else if (word == QLatin1String("path")) s.path = QStringLiteral("/tmp/voice_1.m4a");
        else if (word == QLatin1String("blankpath")) s.path = QStringLiteral("   ");
        else if (word == QLatin1String("error")) s.error = QStringLiteral("Envoi échoué");
        else if (word == QLatin1String("blankerror")) s.error = QStringLiteral("  ");
    }
    return s;
}

} // namespace

// The phase record's derived flags and the send attempt's reports.
class RecorderStateTest final : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs this with derivedFlags by the _data suffix. The column names are looked up as
    // text at run time, so they must match the names used in QFETCH and QTEST.
    void derivedFlags_data() {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<RecorderIndicatorPhase>("indicator");
        using I = RecorderIndicatorPhase;
        QTest::newRow("starting") << "starting" << false << false << false << I::starting;
        QTest::newRow("start failed") << "error" << false << false << false << I::stopped;
        // A send may be asked for during recording although there is no source yet. Outside
        // recording, the rows below allow a send only with a usable source.
        QTest::newRow("recording, no file yet") << "recording" << false << true << false << I::recording;
        QTest::newRow("paused") << "recording paused" << false << true << false << I::stopped;
        // Preparing withdraws the send even though the recording flag is still set.
        QTest::newRow("preparing") << "recording preparing" << false << false << false << I::stopped;
        QTest::newRow("review with a path") << "review path" << true << true << false << I::stopped;
        QTest::newRow("blank path") << "review blankpath" << false << false << false << I::stopped;
        // Bytes that are set but empty decide the matter; there is no fall back to the path.
        QTest::newRow("empty bytes win over a path") << "review emptybytes path" << false << false << false << I::stopped;
        // Recovery needs the review phase, a non-blank error and no send under way or accepted;
        // the following rows take these away one at a time.
        QTest::newRow("failed send in review") << "review bytes error" << true << true << true << I::stopped;
        QTest::newRow("blank error shows no recovery") << "review bytes blankerror" << true << true << false << I::stopped;
        QTest::newRow("error outside review") << "bytes error" << true << true << false << I::stopped;
        QTest::newRow("sending") << "review bytes sending error" << true << false << false << I::sending;
        // The request alone already shows as sending, before the sending flag is set.
        QTest::newRow("send requested") << "review bytes requested" << true << false << false << I::sending;
        // Once accepted, an old error no longer offers recovery and the same note can't be sent
        // again, though its bytes remain usable.
        QTest::newRow("accepted") << "review bytes accepted error" << true << false << false << I::stopped;
    }
    void derivedFlags() {
        QFETCH(QString, flags);
        const RecorderPhaseState s = stateOf(flags);
        QTEST(s.hasUsableSource(), "usable");
        QTEST(s.canSend(), "canSend");
        QTEST(s.showRecoveryActions(), "recovery");
        QTEST(s.indicatorPhase(), "indicator");
    }

    void resetForStartClearsTheNote() {
        // The record is filled with leftovers of an earlier note first, so that a field the reset
        // forgets shows up in the checks below.
        RecorderPhaseState s = stateOf(QStringLiteral("review bytes path error accepted"));
        s.draftId = QStringLiteral("x");
        s.samples = {0.5, 0.7};
        s.mimeType = kRecorderNoteMime;
        s.durationMs = 900;
        s.autoplayRequest = 2;
        s.resetForStart();
        QVERIFY(s.starting && !s.recording && !s.accepted);
        QVERIFY(!s.bytes && !s.path && !s.error && !s.draftId);
        QCOMPARE(s.durationMs, 0);
        QCOMPARE(s.autoplayRequest, 0);
        QVERIFY(s.samples.isEmpty());
        QCOMPARE(s.mimeType, QStringLiteral("audio/ogg; codecs=opus"));
        QCOMPARE(s.phase, RecorderPhase::recording);
        // The phase is already recording here, yet the label is that of starting: the starting
        // flag outranks the phase.
        QCOMPARE(recorderStatusLabel(s.indicatorPhase()), QStringLiteral("Démarrage du micro…"));
        // The reset dropped the id "x", so this call has to make a new one.
        const QString id = s.ensureDraftId();
        QCOMPARE(id, id.toLower());
        QCOMPARE(s.ensureDraftId(), id); // made once
    }

    // Only the latest begin is current. A second begin outdates the first token, cancel outdates
    // the second, and a begin after a cancel works again.
    void startGateDiscardsStaleStarts() {
        RecorderStartGate gate;
        const quint64 first = gate.begin();
        QVERIFY(gate.isCurrent(first));
        const quint64 second = gate.begin();
        QVERIFY(!gate.isCurrent(first));
        gate.cancel();
        QVERIFY(!gate.isCurrent(second));
        QVERIFY(gate.isCurrent(gate.begin()));
    }

    // Reports name the note by its platform base name; after the run, nothing counts.
    void sendAttemptReports() {
        auto attempt = std::make_shared<RecorderSendAttempt>(QStringLiteral("voice_a.m4a"));
        std::shared_ptr<RecorderSendAttempt> seen;
        // The lambda keeps the attempt in seen so that the test can report through it once the run
        // is over.
        const bool taken = await(attempt->run([&seen](std::shared_ptr<RecorderSendAttempt> a) -> Task<bool> {
            seen = a;
            a->reportNotice(QStringLiteral("  Les médias ne sont pas disponibles pour ce canal.  "));
            a->reportAccepted(QStringLiteral("C:\\notes\\voice_a.m4a")); // not this platform's separator: another name
            a->reportAccepted(QStringLiteral("voice_b.m4a"));
            co_return false;
        }));
        // Neither name matched voice_a.m4a and the send returned false, so the run answers false.
        QVERIFY(!taken);
        QCOMPARE(*attempt->notice(), QStringLiteral("Les médias ne sont pas disponibles pour ce canal."));
        QVERIFY(!attempt->active());
        // The name is the right one this time; it is dropped because the run has ended.
        seen->reportAccepted(QStringLiteral("voice_a.m4a")); // too late
        QVERIFY(!attempt->accepted());

        auto second = std::make_shared<RecorderSendAttempt>(QStringLiteral("voice_a.m4a"));
        // The path is cut to voice_a.m4a and matches, so the later throw doesn't undo the
        // acceptance and run answers true instead of passing the error on. The unreachable
        // co_return is what makes the lambda a coroutine; without it the throw would leave the
        // call itself, not the task.
        const bool acceptedThenFailed = await(second->run([](std::shared_ptr<RecorderSendAttempt> a) -> Task<bool> {
            a->reportAccepted(QStringLiteral("/tmp/outbox/voice_a.m4a"));
            throw std::runtime_error("network");
            co_return false;
        }));
        QVERIFY(acceptedThenFailed);
    }
};

KAVELIN_TEST(RecorderStateTest)
#include "recorder_state_test.moc"
