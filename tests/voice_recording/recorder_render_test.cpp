/*
 * Draws the voice recorder's inline row in eight states, and the panel for a note with no file to
 * play, into PNG files for a person to look at, checking widths, ink and enabled controls on the
 * way. The states are reached by driving a session on a rig with a scripted microphone and a
 * hand-moved clock. Each rig gives its session away to a row, while the rig itself stays in a
 * vector that outlives the rows, because send hooks still refer to it. Answers held back for a
 * picture are completed before the test ends, so no coroutine is left waiting on them.
 */
#include "support/test_registry.h"

#include "recording_test_support.h"
#include "voice_recorder/recorder_review_unavailable.h"
#include "voice_recorder/voice_recorder_inline_row.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "audio_checks/voice_waveform.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace recordingtest;

namespace {

// The folder is a sibling of the executable's own and is created on demand, because QImage::save
// does not create missing folders. A second run overwrites the pictures of the first, since the
// names carry no counter.
QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../voice-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Each value is a point where rowIn stops driving the session. Starting and sending are moments
// caught in mid-flight by a held answer; the others are states the session has settled in.
enum class Shown { starting, recording, paused, review, sending, failedSend, startFailed, deviceFailed };

// A recorder driven through its real flow into one visible state.
VoiceRecorderInlineRow *rowIn(Shown shown, std::vector<std::unique_ptr<RecorderRig>> &rigs) {
    // Rigs are held by pointer so that their addresses stay put when the vector grows: the send
    // hook below captures its rig by reference, and later calls push more rigs.
    rigs.push_back(std::make_unique<RecorderRig>());
    RecorderRig &rig = *rigs.back();
    VoiceRecorderSession &recorder = rig.open();
    // The microphone's behaviour must be set before initialize(), which is what asks for the
    // permission and starts the device.
    rig.mic->holdPermission = shown == Shown::starting;
    rig.mic->allowed = shown != Shown::startFailed;
    if (shown == Shown::deviceFailed) rig.mic->deviceError = "QAudioSource: ALSA error -16 (Device or resource busy)";
    recorder.initialize();
    if (shown != Shown::starting && shown != Shown::startFailed && shown != Shown::deviceFailed) {
        // Sixty blocks of 90 ms make a 5.4 s recording. The level swings between 0.05 and 0.5 (i =
        // 0 gives 0.05, i = 8 gives about 0.5), so the waveform has visible hills instead of a
        // flat bar. The clock counts microseconds, hence 90'000 for each block.
        for (int i = 0; i < 60; ++i) {
            rig.mic->speak(tonePcm(90, 48000, 0.05 + 0.45 * std::abs(std::sin(i / 5.0))));
            rig.clock.advance(90'000);
        }
    }
    if (shown == Shown::paused) recorder.pause();
    // Both send states pass through review first, so the send starts from a finished note and does
    // not have to stop the recording itself.
    if (shown == Shown::review || shown == Shown::sending || shown == Shown::failedSend) await(recorder.stopRecording());
    if (shown == Shown::sending) {
        // The hook suspends on the rig's gate, which keeps the session in its sending state until
        // the test completes it. The gate is copied into the coroutine's own frame, so nothing
        // captured is touched after the wait.
        rig.sendHook = [&rig](VoiceNotePayload, std::shared_ptr<RecorderSendAttempt>) -> Task<bool> {
            const SharedCompletion<bool> answer = rig.sendGate;
            co_return co_await answer;
        };
        // Not awaited: the send cannot end before the gate is completed, and the picture needs it
        // unfinished.
        recorder.send();
    }
    if (shown == Shown::failedSend) {
        // Reporting a notice and then returning false is a refusal with a reason, which the row
        // shows while the note stays in review.
        rig.sendHook = [](VoiceNotePayload, std::shared_ptr<RecorderSendAttempt> attempt) -> Task<bool> {
            attempt->reportNotice(QStringLiteral("Les médias ne sont pas disponibles pour ce canal."));
            co_return false;
        };
        await(recorder.send());
    }
    // The session changes hands here. Afterwards rig.session is empty, so callers reach the
    // session through the row and use the rig only for its microphone, gates and clock.
    auto *row = new VoiceRecorderInlineRow(rig.session.release());
    return row;
}

} // namespace

// The inline recorder in each state, wide and narrow, in the three looks (looked at).
class RecorderRenderTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, so waveforms remembered by one
    // case cannot show up in the next.
    void cleanup() { kavelin::utils::VoiceWaveformMemory::clearForTests(); }

    // Three looks by two widths give six cases. The widths lie on either side of the 1024 limit
    // tested below: 560 gets the narrow layout and 1100 the wide one.
    void rendersTheInlineRecorder_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("width");
        for (const auto &[name, mode] : {std::pair{"dark", KavelinThemeMode::dark}, std::pair{"grey", KavelinThemeMode::grey},
                                         std::pair{"light", KavelinThemeMode::light}}) {
            QTest::newRow((QByteArray(name) + "-narrow").constData()) << int(mode) << 560;
            QTest::newRow((QByteArray(name) + "-wide").constData()) << int(mode) << 1100;
        }
    }
    void rendersTheInlineRecorder() {
        QFETCH(int, mode);
        QFETCH(int, width);
        // Set before the rows are built, so that a single captured frame does not depend on how
        // far an animation has run.
        kavelin::ui::motion::setInstant(true);
        std::vector<std::unique_ptr<RecorderRig>> rigs;
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(6);
        QList<VoiceRecorderInlineRow *> rows;
        // The starting row has to stay first, because rigs.front() below is taken to be the rig
        // whose permission is held. Literals of different lengths can share this list because
        // std::pair deduces each one as a plain const char pointer.
        for (const auto &[label, shown] :
             {std::pair{"Démarrage", Shown::starting}, std::pair{"Enregistrement", Shown::recording},
              std::pair{"En pause", Shown::paused}, std::pair{"Aperçu", Shown::review}, std::pair{"Envoi", Shown::sending},
              std::pair{"Envoi refusé", Shown::failedSend}, std::pair{"Micro refusé", Shown::startFailed},
              std::pair{"Micro en échec", Shown::deviceFailed}}) {
            auto *caption = new QLabel(QString::fromUtf8(label));
            column->addWidget(caption);
            VoiceRecorderInlineRow *row = rowIn(shown, rigs);
            rows.append(row);
            column->addWidget(row);
        }
        column->addStretch();
        const auto look = KavelinThemeMode(mode);
        // The rows' microphones go with them: keep what the held start and send wait for.
        SharedCompletion<bool> heldStart = rigs.front()->mic->permission;
        // Measured while the frame is shown (the render takes the rows over and ends them).
        double shellWidth = 0, rowWidth = 0;
        // The callback is the last place where the rows may be touched. After render() returns,
        // the pointers in the list no longer lead to live widgets, so only the two measured
        // numbers are used.
        const QImage shot = offscreen_render::render(page, QSize(width, 860), look, 1.0, [&](QWidget *) {
            shellWidth = rows.first()->shell().width();
            rowWidth = rows.first()->width();
        });
        QVERIFY(!shot.isNull());
        // The wide shell takes 30 % of the row at the right; the narrow one the whole row.
        if (width >= 1024) QVERIFY(std::abs(shellWidth - rowWidth * 0.3) < 2);
        else QVERIFY(std::abs(shellWidth - rowWidth) < 2);
        QVERIFY(shot.save(renderPath(QStringLiteral("voice-recorder-inline-") + kavelinThemeModeName(look) +
                                     (width >= 1024 ? QStringLiteral("-wide") : QStringLiteral("-narrow")))));
        // False ends the held start as a refused permission. Of the hooks rowIn installs, only the
        // one for the sending state waits on its gate, so completing the other gates wakes no
        // hook.
        heldStart.complete(false);
        for (auto &rig : rigs) rig->sendGate.complete(false);
    }

    // The review player's place for a note with no file to play, inline and in the sheet's
    // size, in the three looks (looked at): the icon, then the words, in the recorder's colour.
    void rendersTheUnavailablePreview() {
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const KavelinTheme theme = kavelinTheme(mode);
            const QColor fg = theme.isDark() ? QColor(Qt::white) : QColor(0x17, 0x21, 0x2B);
            // The image holds two bands that do not overlap: the compact form from y = 6 to 34 and
            // the full one from 44 to 72.
            QImage shot(QSize(260, 80), QImage::Format_ARGB32);
            shot.fill(theme.isDark() ? QColor(0x10, 0x18, 0x20) : QColor(Qt::white));
            QPainter p(&shot);
            p.setRenderHint(QPainter::Antialiasing);
            for (const bool compact : {true, false}) {
                const double width = recorderReviewUnavailableWidth(theme, compact);
                // The minimum is the 22-pixel icon, the 8-pixel gap and at least 60 pixels of
                // words, so a width that forgot the text would fail.
                QVERIFY(width > 22 + 8 + 60);
                const QRectF area(8, compact ? 6 : 44, width, 28);
                paintRecorderReviewUnavailable(p, area, fg, theme, compact);
                // Ink of the foreground colour in the icon's box and after the gap, none past the text.
                const auto inked = [&](const QRectF &box) {
                    // A pixel counts as ink when its lightness is within 40 of the foreground's.
                    // White on the dark ground compares 255 with about 24, and the dark ink on
                    // white about 33 with 255, so bare background never counts, while faint
                    // antialiased edges are ignored.
                    for (int y = int(box.top()); y < int(box.bottom()); ++y)
                        for (int x = int(box.left()); x < int(box.right()); ++x)
                            if (qAbs(QColor(shot.pixel(x, y)).lightness() - fg.lightness()) < 40) return true;
                    return false;
                };
                QVERIFY(inked(QRectF(area.left(), area.top(), 22, area.height())));
                // The words start at 30, which is the icon's 22 plus the gap of 8.
                QVERIFY(inked(QRectF(area.left() + 30, area.top(), width - 30, area.height())));
                // This box ends 22 pixels past the area, so it stays inside the 260-pixel image
                // only while the width is at most 230.
                QVERIFY(!inked(QRectF(area.right() + 2, area.top(), 20, area.height())));
            }
            p.end();
            QVERIFY(shot.save(renderPath(QStringLiteral("voice-recorder-preview-unavailable-") + kavelinThemeModeName(mode))));
        }
    }

    // The controls follow the flags: nothing but delete while starting; send off after a failed start.
    void controlsFollowTheFlags() {
        // Declared before the rows so that it is destroyed after them.
        std::vector<std::unique_ptr<RecorderRig>> rigs;
        std::unique_ptr<VoiceRecorderInlineRow> starting(rowIn(Shown::starting, rigs));
        std::unique_ptr<VoiceRecorderInlineRow> failed(rowIn(Shown::startFailed, rigs));
        std::unique_ptr<VoiceRecorderInlineRow> review(rowIn(Shown::failedSend, rigs));
        for (auto *row : {starting.get(), failed.get(), review.get()}) row->resize(560, row->sizeHint().height());
        // An empty result means that the row does not offer the part at all, which differs from
        // offering it disabled. The review row relies on this: pause is absent there, not merely
        // off.
        const auto enabled = [](VoiceRecorderInlineRow &row, VoiceRecorderInlineRow::Part part) {
            for (const auto &c : row.controls())
                if (c.part == part) return std::optional<bool>(c.enabled);
            return std::optional<bool>();
        };
        using P = VoiceRecorderInlineRow::Part;
        QCOMPARE(enabled(*starting, P::remove), std::optional<bool>(true));
        QCOMPARE(enabled(*starting, P::pauseResume), std::optional<bool>(false));
        QCOMPARE(enabled(*starting, P::send), std::optional<bool>(false));
        QCOMPARE(enabled(*failed, P::send), std::optional<bool>(false));
        QCOMPARE(enabled(*review, P::send), std::optional<bool>(true));
        QCOMPARE(enabled(*review, P::download), std::optional<bool>(true));
        QCOMPARE(enabled(*review, P::pauseResume), std::optional<bool>());
        // The front rig belongs to the starting row, the first one built. Answering its held
        // permission lets the suspended start finish before the row is destroyed.
        rigs.front()->mic->permission.complete(false); // the rows still live here
    }

    // Without a usable microphone nothing records: pause and send stay off, delete stays on,
    // and the row says why; a press on either dead control changes nothing.
    void withoutAMicrophonePauseAndSendAreOff_data() {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("noDevice");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no microphone") << true << true << QStringLiteral("Enregistrement indisponible: aucun micro détecté");
        QTest::newRow("permission refused") << false << false << QStringLiteral("Permission micro refusee");
    }
    void withoutAMicrophonePauseAndSendAreOff() {
        QFETCH(bool, allowed);
        QFETCH(bool, noDevice);
        QFETCH(QString, reason);
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        rig.mic->allowed = allowed;
        rig.mic->noDevice = noDevice;
        // Nothing is held back here, so the refused start is expected to have finished by the time
        // the row is built and its state is read.
        recorder.initialize();
        std::unique_ptr<VoiceRecorderInlineRow> row(new VoiceRecorderInlineRow(rig.session.release()));
        row->resize(560, row->sizeHint().height());
        using P = VoiceRecorderInlineRow::Part;
        QMap<P, std::pair<bool, QRectF>> parts;
        for (const auto &c : row->controls()) parts.insert(c.part, {c.enabled, c.rect});
        // Checked first because QMap::value() gives a default pair for a missing key, and its
        // false would pass the two "off" checks below even if the controls were not there.
        QVERIFY(parts.contains(P::pauseResume) && parts.contains(P::send));
        QCOMPARE(parts.value(P::pauseResume).first, false);
        QCOMPARE(parts.value(P::send).first, false);
        QCOMPARE(parts.value(P::remove).first, true);
        QCOMPARE(row->session().state().error.value_or(QString()), reason);
        // No path was ever given to the microphone, so no recording was begun.
        QVERIFY(!rig.mic->startedPath);
        // The send button is drawn off: its disc is not the filled disc of a send that can go.
        std::vector<std::unique_ptr<RecorderRig>> rigs;
        std::unique_ptr<VoiceRecorderInlineRow> ready(rowIn(Shown::failedSend, rigs));
        // Both rows need the same size, as the comparison reads one pixel position in both
        // pictures and that only makes sense if the two send buttons coincide.
        ready->resize(row->size());
        QRectF readySend;
        for (const auto &c : ready->controls())
            if (c.part == P::send) readySend = c.rect;
        const QRectF offSend = parts.value(P::send).second;
        QCOMPARE(readySend.center(), offSend.center());
        // The point lies 38 % of the height below the centre: inside the disc, whose edge is at 50
        // %, but away from an icon in the middle. For a button 40 high that is about 15 pixels
        // down.
        const QPoint inDisc = (offSend.center() + QPointF(0, offSend.height() * 0.38)).toPoint();
        QVERIFY(row->grab().toImage().pixelColor(inDisc) != ready->grab().toImage().pixelColor(inDisc));
        // The clicks go to the real positions of the disabled controls, and the checks after them
        // show that neither the flags nor the reason has moved.
        for (const P part : {P::pauseResume, P::send})
            QTest::mouseClick(row.get(), Qt::LeftButton, {}, parts.value(part).second.center().toPoint());
        QVERIFY(!row->session().state().paused);
        QVERIFY(!row->session().state().sendRequested && !row->session().state().sending);
        QCOMPARE(row->session().state().error.value_or(QString()), reason);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header.
KAVELIN_TEST(RecorderRenderTest)
#include "recorder_render_test.moc"
