/*
 * Checks the playback speed that voice notes share, the text formats, the speed pill and its menu,
 * and the player values derived from playback state. The speed sits in one process-wide object
 * reached through current(), so a tap on a pill or a click in the menu is verified by reading that
 * object back. Because the tests share it, cleanup() puts it back to 1.0 after each one, and the
 * expected values count from there. The formatting, placement and seek checks are table driven: a
 * _data slot fills rows and the slot of the same name runs once per row.
 */
#include "support/test_registry.h"

#include "voice_playback/voice_playback_speed.h"
#include "voice_playback/voice_player_reading.h"
#include "bubbles/bubble_voice_speed_menu.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

using namespace kavelin::message;

// Q_OBJECT in a .cpp file makes moc write its output to voice_speed_test.moc, so the include at
// the end of the file must stay or the class will not link. Qt Test finds the tests by their
// private slots, which means a test moved out of that section no longer runs.
class VoiceSpeedTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot by name after each test function and after each data row, even a
    // failed one. Without it a speed left by one test would shift the start of the next, for
    // example the cycle below.
    void cleanup() { VoicePlaybackSpeed::current().setValue(1.0); }

    // Starts from 1.0, so the first step already gives 1.5. The fifth call goes from 4.0 back to
    // 1.0, which is why the loop runs five times for five speeds.
    void cycleVisitsEveryStepAndWraps() {
        QList<double> seen;
        for (int i = 0; i < 5; ++i) {
            VoicePlaybackSpeed::current().cycleNext();
            seen << VoicePlaybackSpeed::current().value();
        }
        QCOMPARE(seen, (QList<double>{1.5, 2.0, 3.0, 4.0, 1.0}));
    }

    // Qt Test pairs this slot with the test through the _data suffix, so both names have to be
    // changed together.
    void offStepValuesAreStoredAsOne_data() {
        QTest::addColumn<double>("value");
        // 2.5 lies between the steps 2.0 and 3.0. It is not rounded to either neighbour but falls
        // back to 1.0.
        QTest::newRow("between steps") << 2.5;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -2.0;
        // NaN compares unequal to everything, itself included, so it can match no step and takes
        // the same fallback.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    }
    void offStepValuesAreStoredAsOne() {
        QFETCH(double, value);
        // Moves the speed away from 1.0 first. Otherwise a setValue() that ignored the bad value
        // would pass too, as 1.0 would still be there.
        VoicePlaybackSpeed::current().setValue(3.0);
        VoicePlaybackSpeed::current().setValue(value);
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
    }

    void listenersHearOnlyOfChanges() {
        QSignalSpy changed(&VoicePlaybackSpeed::current(), &VoicePlaybackSpeed::changed);
        VoicePlaybackSpeed::current().setValue(3.0);
        // Setting the value already held must emit nothing. The change from 1.0 to 3.0 before it
        // is the one signal counted.
        VoicePlaybackSpeed::current().setValue(3.0);
        QCOMPARE(changed.size(), 1);
    }

    void labels_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("floating");
        QTest::newRow("1") << 1.0 << QStringLiteral("1×") << QStringLiteral("1x");
        // The two labels differ in both signs: the pill has a decimal comma and ×, the floating
        // label a point and a plain x.
        QTest::newRow("1.5") << 1.5 << QStringLiteral("1,5×") << QStringLiteral("1.5x");
        QTest::newRow("4") << 4.0 << QStringLiteral("4×") << QStringLiteral("4x");
        // 1.25 is not one of the cycle's steps. The row shows that the formatters take other
        // speeds and keep two decimals where needed.
        QTest::newRow("1.25") << 1.25 << QStringLiteral("1,25×") << QStringLiteral("1.25x");
    }
    void labels() {
        QFETCH(double, speed);
        QFETCH(QString, pill);
        QFETCH(QString, floating);
        QCOMPARE(formatVoicePlaybackSpeed(speed), pill);
        QCOMPARE(formatVoiceFloatingSpeed(speed), floating);
    }

    void durations_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
        // Seconds are truncated: 59900 ms is 59.9 s and reads 00:59, not 01:00.
        QTest::newRow("seconds cut down") << qint64(59900) << QStringLiteral("00:59");
        QTest::newRow("ten minutes") << qint64(600000) << QStringLiteral("10:00");
        QTest::newRow("just under an hour") << qint64(3599999) << QStringLiteral("59:59");
        // 3665000 ms is 3600 s + 60 s + 5 s. From one hour on, the hours come first without
        // padding, while minutes and seconds keep two digits.
        QTest::newRow("an hour and more") << qint64(3665000) << QStringLiteral("1:01:05");
        QTest::newRow("1 h 2 min") << qint64(3720000) << QStringLiteral("1:02:00");
        // A negative duration is shown as zero, without a minus sign.
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("00:00");
    }
    void durations() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatVoicePlaybackDuration(ms), text);
    }

    // One pill goes through the whole sequence, so each step relies on the menu state and speed
    // left by the step before. Reordering the steps changes the expected speeds.
    void pillGestures() {
        VoiceSpeedPillGestures pill;
        pill.longPress();
        QVERIFY(pill.menuShown());
        pill.tap(); // closes the menu and advances
        QVERIFY(!pill.menuShown());
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.5);
        pill.longPress();
        pill.longPress(); // a second long press closes
        QVERIFY(!pill.menuShown());
        pill.longPress();
        pill.select(3.0);
        QVERIFY(!pill.menuShown());
        QCOMPARE(VoicePlaybackSpeed::current().value(), 3.0);
        pill.longPress();
        // The double tap closes the menu and resets the speed, here from the 3.0 just selected to
        // 1.0.
        pill.doubleTap();
        QVERIFY(!pill.menuShown());
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
        pill.longPress();
        pill.close(); // the list scrolled
        QVERIFY(!pill.menuShown());
        // Loading: the pill ignores every gesture, and disabling closes the open menu.
        pill.longPress();
        pill.setEnabled(false);
        QVERIFY(!pill.menuShown());
        pill.tap();
        pill.doubleTap();
        pill.longPress();
        QVERIFY(!pill.menuShown());
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
    }

    // Each painted entry has a keyed, named stand-in lying exactly over the speed it picks.
    void menuEntriesAreNamedAndKeyed() {
        VoiceSpeedPillGestures pill;
        VoiceSpeedMenu menu(pill);
        // Gives the menu its full natural size before it is shown, as the clicks below are aimed
        // at the geometry of its entries.
        menu.resize(menu.sizeHint());
        menu.show();
        const struct {
            const char *key;
            const char *name;
            double speed;
        } entries[] = {{"voice-speed-option-1.0", "Vitesse 1×", 1.0}, {"voice-speed-option-1.5", "Vitesse 1,5×", 1.5},
                       {"voice-speed-option-2.0", "Vitesse 2×", 2.0},   {"voice-speed-option-3.0", "Vitesse 3×", 3.0},
                       {"voice-speed-option-4.0", "Vitesse 4×", 4.0}};
        for (const auto &entry : entries) {
            // The key is the widget's object name, which is what findChild() looks up. Renaming an
            // entry in the menu makes this return null, and the check after it then reports the
            // missing key.
            auto *part = menu.findChild<QWidget *>(QString::fromLatin1(entry.key));
            QVERIFY2(part, entry.key);
            QCOMPARE(part->accessibleName(), QString::fromUtf8(entry.name));
            QTest::mouseClick(&menu, Qt::LeftButton, {}, part->geometry().center());
            QCOMPARE(VoicePlaybackSpeed::current().value(), entry.speed);
            // The chosen entry alone reads as selected.
            for (const auto &other : entries) {
                QAccessibleInterface *node =
                    QAccessible::queryAccessibleInterface(menu.findChild<QWidget *>(QString::fromLatin1(other.key)));
                QVERIFY(node);
                QCOMPARE(node->role(), QAccessible::MenuItem);
                // The state flags are bit-fields of an integer type. The cast gives QCOMPARE two
                // bools, as it needs the same type on both sides.
                QCOMPARE(bool(node->state().selected), other.speed == entry.speed);
                QCOMPARE(bool(node->state().checked), other.speed == entry.speed);
            }
        }
    }

    void menuPlacement_data() {
        QTest::addColumn<QSizeF>("overlay");
        QTest::addColumn<QRectF>("pill");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("width");
        // Measured from the overlay's bottom edge up to the menu, with a gap of 6 above the pill:
        // 600 - 400 + 6 = 206 for a pill whose top is at 400.
        QTest::addColumn<double>("bottom");
        // The room above the pill less 14, so 400 - 14 = 386 for a pill top at 400.
        QTest::addColumn<double>("maxHeight");
        // Room: the right edges line up; 46 + 30 = 76 wide.
        QTest::newRow("room") << QSizeF(800, 600) << QRectF(500, 400, 40, 20) << 1.0 << 464.0 << 76.0 << 206.0 << 386.0;
        // Larger text: 46 × 2 + 30.
        QTest::newRow("large text") << QSizeF(800, 600) << QRectF(500, 400, 40, 20) << 2.0 << 418.0 << 122.0 << 206.0 << 386.0;
        // Near the right edge: kept 8 inside.
        QTest::newRow("right edge") << QSizeF(800, 600) << QRectF(780, 400, 40, 20) << 1.0 << 716.0 << 76.0 << 206.0 << 386.0;
        // Near the left edge: clamped to 8.
        QTest::newRow("left edge") << QSizeF(800, 600) << QRectF(0, 400, 40, 20) << 1.0 << 8.0 << 76.0 << 206.0 << 386.0;
        // Narrower than the menu: the overlay minus 16, from 8.
        QTest::newRow("narrow") << QSizeF(60, 600) << QRectF(20, 400, 30, 20) << 1.0 << 8.0 << 44.0 << 206.0 << 386.0;
        // Near the top: only the room above, never below 0.
        QTest::newRow("top") << QSizeF(800, 600) << QRectF(500, 30, 40, 20) << 1.0 << 464.0 << 76.0 << 576.0 << 16.0;
        // 5 - 14 would be -9, so the height stops at 0, while the bottom distance still follows
        // the pill: 600 - 5 + 6 = 601.
        QTest::newRow("above top") << QSizeF(800, 600) << QRectF(500, 5, 40, 20) << 1.0 << 464.0 << 76.0 << 601.0 << 0.0;
    }
    void menuPlacement() {
        QFETCH(QSizeF, overlay);
        QFETCH(QRectF, pill);
        QFETCH(double, scale);
        // The margins are empty, so the expected numbers come from the overlay, the pill and the
        // text scale alone.
        const auto m = placeVoiceSpeedMenu(overlay, pill, QMarginsF(), scale);
        QTEST(m.left, "left");
        QTEST(m.width, "width");
        QTEST(m.bottomDistance, "bottom");
        QTEST(m.maxHeight, "maxHeight");
    }

    // The state describes one track, "b" here. readVoicePlayer() is asked about a given note, and
    // the answer depends on whether its id matches.
    void playerReadsTheSharedState() {
        VoicePlaybackState other;
        other.trackId = QStringLiteral("b");
        other.playing = true;
        other.loading = true;
        other.position = 2000;
        other.duration = 8000;
        // Another note current: this one at rest with its own duration.
        auto r = readVoicePlayer(other, QStringLiteral("a"), 4200);
        QVERIFY(!r.current && !r.playing && !r.loading && !r.error);
        QCOMPARE(r.positionMs, 0);
        QCOMPARE(r.durationMs, 4200);
        QCOMPARE(r.progress, 0.0);
        // A note that is not current shows its whole duration, 4200 ms cut down to 00:04. The
        // current one shows its position instead, 00:02 below.
        QCOMPARE(r.label, QStringLiteral("00:04"));
        // The loading flag belongs to the other note, so it must not disable this one.
        QVERIFY(r.speedPillEnabled && r.seekable);
        // Current and loading: the pill is disabled.
        r = readVoicePlayer(other, QStringLiteral("b"), 4200);
        QVERIFY(r.current && r.loading && !r.speedPillEnabled);
        QCOMPARE(r.durationMs, 8000); // the controller's duration wins when known
        // 2000 / 8000. With the note's own 4200 ms it would be about 0.48, so this also proves
        // which duration is used.
        QCOMPARE(r.progress, 0.25);
        QCOMPARE(r.label, QStringLiteral("00:02"));
        // Failed: no progress, no pill, not seekable.
        VoicePlaybackState failed = other;
        // The copy keeps position 2000 and duration 8000. The missing progress and seeking
        // therefore come from the error flag, not from a lack of numbers.
        failed.loading = false;
        failed.error = true;
        r = readVoicePlayer(failed, QStringLiteral("b"), 4200);
        QVERIFY(r.error && !r.progress && !r.speedPillShown && !r.seekable);
        // No duration anywhere: 00:00, no progress, taps ignored.
        r = readVoicePlayer(VoicePlaybackState{}, QStringLiteral("a"), std::nullopt);
        QCOMPARE(r.label, QStringLiteral("00:00"));
        QVERIFY(!r.progress && !r.seekable);
    }

    void seekTargets_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("width");
        QTest::addColumn<qint64>("target"); // -1: none
        QTest::newRow("middle") << qint64(4000) << 50.0 << 100.0 << qint64(2000);
        QTest::newRow("left of the waveform") << qint64(4000) << -30.0 << 100.0 << qint64(0);
        QTest::newRow("right of the waveform") << qint64(4000) << 130.0 << 100.0 << qint64(4000);
        // 1000 × 1 / 3 is 333.33, which becomes 333 whole milliseconds.
        QTest::newRow("rounded") << qint64(1000) << 1.0 << 3.0 << qint64(333);
        QTest::newRow("no width") << qint64(4000) << 10.0 << 0.0 << qint64(-1);
        // With a total of 0 there is nothing to seek in, so no target is returned, rather than a
        // target of 0.
        QTest::newRow("no duration") << qint64(0) << 10.0 << 100.0 << qint64(-1);
    }
    void seekTargets() {
        QFETCH(qint64, total);
        QFETCH(double, dx);
        QFETCH(double, width);
        QFETCH(qint64, target);
        // -1 can stand for "no target" because real targets are held between 0 and the total, as
        // the rows left and right of the waveform show.
        QCOMPARE(voiceSeekTarget(total, dx, width).value_or(-1), target);
    }

    void titles() {
        QCOMPARE(voiceNoteTitle(QStringLiteral("  Amina  ")), QStringLiteral("Note vocale - Amina"));
        // The name is trimmed before it is tested, so one made of spaces counts as missing and
        // leaves no dangling dash.
        QCOMPARE(voiceNoteTitle(QStringLiteral("   ")), QStringLiteral("Note vocale"));
        QCOMPARE(voiceNoteTitle(std::nullopt), QStringLiteral("Note vocale"));
    }
};

KAVELIN_TEST(VoiceSpeedTest)
#include "voice_speed_test.moc"
