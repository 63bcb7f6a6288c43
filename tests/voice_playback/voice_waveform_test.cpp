/*
 * Checks the path from loudness to the painted waveform of a voice note. Decibel values become bar
 * levels, a recorded series is resampled and given contrast, and the result can be remembered
 * under the recording's name. The player's bars come from that memory when the name matches, and
 * otherwise from a placeholder seeded by name and duration. The last tests cover how many bars fit
 * a width and which of them take the played colour. The memory is static, so it is cleared after
 * each test.
 */
#include "support/test_registry.h"

#include "audio_checks/voice_waveform.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <limits>

using namespace kavelin::utils;

// Expected levels that are rounded or computed in floating point are compared within a tolerance.
// Exact QCOMPARE is kept for sizes and for values that must come out unchanged.
class VoiceWaveformTest final : public QObject {
    Q_OBJECT
private slots:
    // The remembered levels outlive a test function. Left in place, they could let a lookup in a
    // later row succeed that should fail.
    void cleanup() { VoiceWaveformMemory::clearForTests(); }

    void decibelBands_data() {
        QTest::addColumn<double>("db");
        QTest::addColumn<double>("level");
        QTest::newRow("below floor") << -80.0 << 0.025;
        QTest::newRow("floor") << -64.0 << 0.025;
        // Up to -44 dB the level rises no higher than 0.125. One decibel more already gives
        // 0.2044, so this row and the next pin both sides of the band's edge.
        QTest::newRow("quiet band top") << -44.0 << 0.125;
        QTest::newRow("just above quiet") << -43.0 << 0.2044;
        QTest::newRow("speech") << -20.0 << 0.7653;
        QTest::newRow("loud") << -5.0 << 1.0;
        QTest::newRow("clipped") << 0.0 << 1.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0.025;
        // Even positive infinity goes to the floor and not to 1.0: a value that is not finite
        // counts as no measurement, not as a loud one.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.025;
    }
    void decibelBands() {
        QFETCH(double, db);
        QFETCH(double, level);
        QVERIFY2(std::abs(VoiceWaveformNormalizer::fromDb(db) - level) < 0.001,
                 qPrintable(QString::number(VoiceWaveformNormalizer::fromDb(db))));
    }

    void liveSmoothingRisesFastFallsSlowly_data() {
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("next");
        QTest::addColumn<double>("result");
        // Rising covers 54 % of the distance: 0.2 + 0.54 × 0.8 = 0.632.
        QTest::newRow("rise") << 0.2 << 1.0 << 0.632;
        // Falling covers 30 % of it: 1.0 - 0.3 × 0.8 = 0.76.
        QTest::newRow("fall") << 1.0 << 0.2 << 0.76;
        // The result is held at 0.025 or above, so a silent bar stays visible instead of shrinking
        // to 0.
        QTest::newRow("silence stays at the floor") << 0.0 << 0.0 << 0.025;
    }
    void liveSmoothingRisesFastFallsSlowly() {
        QFETCH(double, previous);
        QFETCH(double, next);
        QFETCH(double, result);
        QVERIFY(std::abs(VoiceWaveformNormalizer::smoothLive(previous, next) - result) < 1e-9);
    }

    void profileContrast() {
        // A constant series has no contrast: every bar sits on the floor.
        const auto flat = VoiceWaveformNormalizer::normalizeProfile(QList<double>(40, 0.5), 20);
        QCOMPARE(flat.size(), 20);
        for (const double v : flat) QVERIFY(std::abs(v - 0.025) < 1e-9);
        // Two values are not softened; three or more are, the ends against themselves.
        const auto two = VoiceWaveformNormalizer::normalizeProfile({0.1, 0.9}, 2);
        QCOMPARE(two.size(), 2);
        QVERIFY(std::abs(two[0] - 0.7445) < 0.001); // floor case: 0.02 + 0.93 × 0.7^0.7
        QVERIFY(std::abs(two[1] - 0.8700) < 0.001); // 0.04 + 0.93 × 0.85^0.7
        const auto spike = VoiceWaveformNormalizer::normalizeProfile({0.0, 0.0, 1.0, 0.0, 0.0}, 5);
        QCOMPARE(spike.size(), 5);
        // The single peak is averaged with its silent neighbours, so it loses height but has to
        // stay above the bars at the ends.
        QVERIFY(spike[2] > spike[0]);
        QVERIFY(spike[2] < 0.97 + 1e-9); // softened below its raw value
        // Resampling interpolates linearly and keeps exact sizes.
        QCOMPARE(VoiceWaveformNormalizer::resample({0.0, 1.0}, 3), (QList<double>{0.0, 0.5, 1.0}));
        // With no input there is nothing to interpolate, so the asked number of bars is filled
        // with 0.035.
        QCOMPARE(VoiceWaveformNormalizer::resample({}, 2), (QList<double>{0.035, 0.035}));
        QCOMPARE(VoiceWaveformNormalizer::resample({0.4}, 3), (QList<double>{0.4, 0.4, 0.4}));
        QCOMPARE(VoiceWaveformNormalizer::percentile({}, 0.5), 0.0);
        // The position is 0.5 × (4 - 1) = 1.5, rounded to index 2, which holds 3. No average of 2
        // and 3 is taken.
        QCOMPARE(VoiceWaveformNormalizer::percentile({1, 2, 3, 4}, 0.5), 3.0); // 1.5 rounds away from zero
        // A count of 0 gives an empty list even though there is input.
        QVERIFY(VoiceWaveformNormalizer::normalizeProfile({0.3}, 0).isEmpty());
    }

    void placeholderIsDeterministicAndBounded() {
        QVERIFY(VoiceWaveformNormalizer::placeholder(0, QStringLiteral("x")).isEmpty());
        const auto a = VoiceWaveformNormalizer::placeholder(160, QStringLiteral("voice.ogg|4200"));
        // The same seed must give the same bars on each call, or a note's waveform would change
        // whenever it is drawn again. A different duration in the seed gives a different shape.
        QCOMPARE(a, VoiceWaveformNormalizer::placeholder(160, QStringLiteral("voice.ogg|4200")));
        QVERIFY(a != VoiceWaveformNormalizer::placeholder(160, QStringLiteral("voice.ogg|4300")));
        QCOMPARE(a.size(), 160);
        for (const double v : a) QVERIFY(v >= 0.035 && v <= 0.92);
        QCOMPARE(VoiceWaveformNormalizer::placeholder(1, QStringLiteral("one")).size(), 1);
        // The player's bars: the same seed without remembered levels.
        QCOMPARE(resolveVoicePlayerBars(4200, QStringLiteral("voice.ogg")),
                 VoiceWaveformNormalizer::placeholder(160, QStringLiteral("voice.ogg|4200")));
        // An unknown duration enters the seed as 0.
        QCOMPARE(resolveVoicePlayerBars(std::nullopt, QStringLiteral("voice.ogg")),
                 VoiceWaveformNormalizer::placeholder(160, QStringLiteral("voice.ogg|0")));
    }

    // Each row stores levels under one spelling of a name and asks with another. Both are reduced
    // to a common key, so a note recorded locally is found again under its uploaded name.
    void memoryFindsARecordingUnderItsVariants_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        const QString windows = QStringLiteral("C:\\Users\\agent\\AppData\\Local\\Temp\\voice_1700000000000.m4a");
        // The underscore belongs to the prefix. The last row drops it with chopped(1), and the
        // name is then no longer recognised as a prefixed one.
        const QString uuid = QStringLiteral("3f2b8c1e-9a4d-4e21-b7c3-0d5e6f7a8b9c_");
        QTest::newRow("bare name") << windows << QStringLiteral("voice_1700000000000.m4a") << true;
        QTest::newRow("upper case") << windows << QStringLiteral("VOICE_1700000000000.M4A") << true;
        QTest::newRow("storage path") << windows << QStringLiteral("org/conv/") + uuid + QStringLiteral("voice_1700000000000.m4a") << true;
        QTest::newRow("upper-case uuid") << windows << uuid.toUpper() + QStringLiteral("voice_1700000000000.m4a") << true;
        // The query has to be cut off as well as the folders, or the token would become part of
        // the name.
        QTest::newRow("signed url with query") << windows
            << QStringLiteral("https://x.test/storage/v1/object/sign/media/") + uuid +
                   QStringLiteral("voice_1700000000000.m4a?token=abc") << true;
        QTest::newRow("fragment") << windows << QStringLiteral("https://x.test/a/voice_1700000000000.m4a#t=3") << true;
        // Here the stored side is the escaped one: %20 is decoded to a space before the names are
        // compared.
        QTest::newRow("escaped") << QStringLiteral("/tmp/voice%20note.m4a") << QStringLiteral("voice note.m4a") << true;
        // A repeated .ogg ending is reduced to one, so both spellings meet at note.ogg.
        QTest::newRow("doubled ogg") << QStringLiteral("/tmp/note.ogg.ogg") << QStringLiteral("note.ogg") << true;
        QTest::newRow("other note") << windows << QStringLiteral("voice_1700000000001.m4a") << false;
        QTest::newRow("uuid needs its underscore") << windows << uuid.chopped(1) + QStringLiteral("voice_1700000000000.m4a") << false;
    }
    void memoryFindsARecordingUnderItsVariants() {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        VoiceWaveformMemory::put(stored, {0.1, 0.8, 0.3, 0.9});
        const auto got = VoiceWaveformMemory::get(asked);
        QCOMPARE(got.has_value(), found);
        // Four levels went in and 96 come out, so put() has resampled them. The size is checked
        // only for a row that expects a match.
        if (got) QCOMPARE(got->size(), 96); // stored at 96 levels at least
    }

    void memoryIgnoresEmptyKeysAndFeedsThePlayer() {
        VoiceWaveformMemory::put(QStringLiteral("  "), {0.5});
        QVERIFY(!VoiceWaveformMemory::get(QString()));
        VoiceWaveformMemory::put(QStringLiteral("/tmp/voice_1.m4a"), {0.1, 0.9, 0.1, 0.9});
        // The local path and the address share the base name voice_1.m4a, so the stored levels are
        // found. They are then stretched from 96 to the player's 160 bars.
        const auto bars = resolveVoicePlayerBars(1000, QStringLiteral("https://x.test/voice_1.m4a"));
        QCOMPARE(bars.size(), 160);
        QVERIFY(bars != VoiceWaveformNormalizer::placeholder(160, QStringLiteral("https://x.test/voice_1.m4a|1000")));
    }

    void barCountFollowsTheWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("count");
        QTest::newRow("narrow: the minimum") << 10.0 << 46;
        QTest::newRow("wide: the maximum") << 1000.0 << 180;
        // One bar and its gap take 1.12 + 1.15 = 2.27, and 200 / 2.27 = 88.1 gives 88. By the same
        // sum a width of 10 would fit 4 and 1000 would fit 440, which the limits turn into 46 and
        // 180.
        QTest::newRow("between") << 200.0 << 88;
        QTest::newRow("no width: the fallback") << 0.0 << 160;
    }
    void barCountFollowsTheWidth() {
        QFETCH(double, width);
        QFETCH(int, count);
        QCOMPARE(voiceWaveformBarCount(width, 1.12, 1.15, 160), count);
    }

    void playedColourFollowsProgress() {
        QList<bool> played;
        for (int i = 0; i < 5; ++i) played << voiceWaveformBarPlayed(i, 5, 0.5);
        // At half progress the middle one of five bars already counts as played.
        QCOMPARE(played, (QList<bool>{true, true, true, false, false}));
        QVERIFY(!voiceWaveformBarPlayed(0, 5, std::nullopt));
        // A lone bar is played even at progress 0.0, while without any progress not even the first
        // bar is.
        QVERIFY(voiceWaveformBarPlayed(0, 1, 0.0));
        // Painted: 5 bars of width 2 centred in 100 with the gap capped at 1.9 × 1.15 (from 40.6).
        QImage image(100, 24, QImage::Format_ARGB32);
        // White differs from both bar colours, so a bar that is missing or misplaced fails the
        // pixel checks.
        image.fill(Qt::white);
        QPainter p(&image);
        paintVoiceWaveformBars(p, QRectF(0, 0, 100, 24), QList<double>(5, 1.0), 0.5,
                               VoiceWaveformStyle{2.0, 1.15, Qt::red, Qt::blue});
        // Ends painting before the pixels are read back from the image.
        p.end();
        // The gap is 1.9 × 1.15 = 2.185, so the bars take 5 × 2 + 4 × 2.185 = 18.74 and start at
        // 40.63. Pixel 41 lies wholly inside the first bar, and pixel 58 inside the last, which
        // spans 57.37 to 59.37. Neither is blended with the background.
        QCOMPARE(QColor(image.pixel(41, 12)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(58, 12)), QColor(Qt::blue));
    }
};

KAVELIN_TEST(VoiceWaveformTest)
#include "voice_waveform_test.moc"
