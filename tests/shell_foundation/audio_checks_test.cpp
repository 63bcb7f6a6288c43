/*
 * Checks the two tests that decide from the bytes whether audio is Ogg Opus or WebM with audio
 * tracks alone. Small builders put the inputs together element by element, so that a row can break
 * one rule and keep the rest right. The Ogg check is run on bytes in memory and on files, the WebM
 * check on whole, cut and oversized inputs.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "audio_checks/ogg_opus_check.h"
#include "audio_checks/webm_audio_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::utils;

namespace {

// Writes the id from its highest byte down and skips leading zero bytes, since an EBML id has no
// fixed width: 0xAE gives one byte, 0x4286 gives 42 86. Once a byte is written, later zeros are
// kept.
QByteArray idBytes(quint32 id) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const quint8 b = quint8(id >> shift); b || !out.isEmpty()) out.append(char(b));
    return out;
}

// One EBML element with a one-byte size (or an eight-byte size for long payloads).
QByteArray el(quint32 id, const QByteArray &payload) {
    QByteArray out = idBytes(id);
    // The top bit marks a one-byte size, so 5 is written 0x85. 127 would give 0xFF, which means an
    // unknown size, and therefore takes the long form.
    if (payload.size() < 127) {
        out.append(char(0x80 | payload.size()));
    } else {
        // 0x01 announces seven more bytes of size, highest first: 200 is written 01 00 00 00 00 00
        // 00 C8.
        out.append(char(0x01));
        for (int shift = 48; shift >= 0; shift -= 8) out.append(char(quint64(payload.size()) >> shift));
    }
    return out + payload;
}

// 0xFF in place of the size says that the length is unknown, so the reader has to find the end by
// itself.
QByteArray unknownSized(quint32 id, const QByteArray &payload) { return idBytes(id) + QByteArray(1, char(0xFF)) + payload; }

QByteArray header(const QByteArray &docType = "webm") { return el(0x1A45DFA3, el(0x4286, "\x01") + el(0x4282, docType)); }
QByteArray track(quint8 type, const QByteArray &codec) { return el(0xAE, el(0xD7, "\x01") + el(0x83, QByteArray(1, char(type))) + el(0x86, codec)); }
QByteArray tracks(const QByteArray &entries) { return el(0x1654AE6B, entries); }
QByteArray cluster() { return el(0x1F43B675, el(0xE7, "\x00")); }
QByteArray webm(const QByteArray &segmentBody, const QByteArray &docType = "webm") {
    return header(docType) + el(0x18538067, segmentBody);
}

// Places "OpusHead" at the given offset, counting the four bytes of "OggS", so the offset must be
// at least 4. The zeros after it keep the input longer than the head in every row that uses it.
QByteArray oggWithOpusHeadAt(qsizetype offset) {
    QByteArray bytes = "OggS" + QByteArray(offset - 4, '\0') + "OpusHead";
    return bytes + QByteArray(64, '\0');
}

} // namespace

class AudioChecksTest final : public QObject {
    Q_OBJECT
private slots:
    void oggBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("expected");
        // The head takes eight bytes: from offset 248 it ends at byte 255 and still counts, from
        // 249 it ends at 256 and does not.
        QTest::newRow("head ends at byte 255") << oggWithOpusHeadAt(248) << true;
        QTest::newRow("head ends at byte 256") << oggWithOpusHeadAt(249) << false;
        QTest::newRow("three bytes") << QByteArray("Ogg") << false;
        // The explicit length keeps the bytes after the first NUL.
        QTest::newRow("vorbis first page") << QByteArray("OggS\0\x02\0\0\x01vorbis", 15) << false;
        QTest::newRow("not ogg") << QByteArray("RIFFOpusHead") << false;
        QTest::newRow("truncated head") << QByteArray("OggSOpusHea") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void oggBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        QCOMPARE(isRealOggOpusBytes(bytes), expected);
    }

    void oggFile() {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("voice.ogg"));
        const QString late = dir.filePath(QStringLiteral("late.ogg"));
        QFile goodFile(good);
        QVERIFY(goodFile.open(QIODevice::WriteOnly));
        // A long tail must not matter when the head comes early; the second file has its head at
        // 300, past the limit seen in oggBytes().
        goodFile.write(oggWithOpusHeadAt(28) + QByteArray(100000, 'x'));
        goodFile.close();
        QFile lateFile(late);
        QVERIFY(lateFile.open(QIODevice::WriteOnly));
        lateFile.write(oggWithOpusHeadAt(300));
        lateFile.close();
        QVERIFY(await(isRealOggOpusFile(good)));
        QVERIFY(!await(isRealOggOpusFile(late)));
        // A file that does not exist is answered with false, like one of the wrong kind.
        QVERIFY(!await(isRealOggOpusFile(dir.filePath(QStringLiteral("missing.ogg")))));
    }

    void webmTracks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("expected");
        const QByteArray opus = track(2, "A_OPUS");
        const QByteArray vorbis = track(2, "A_VORBIS");
        QTest::newRow("one opus track") << webm(tracks(opus) + cluster()) << true;
        QTest::newRow("opus and vorbis") << webm(tracks(opus + vorbis)) << true;
        // One video track is enough to refuse the whole input, even beside an Opus track.
        QTest::newRow("opus and vp8 video") << webm(tracks(opus + track(1, "V_VP8"))) << false;
        QTest::newRow("matroska doctype") << webm(tracks(opus), "matroska") << false;
        // The unknown size is accepted for the segment but refused for the tracks element in the
        // next row.
        QTest::newRow("unknown-size segment read to the end") << header() + unknownSized(0x18538067, tracks(opus)) << true;
        QTest::newRow("unknown-size tracks") << webm(unknownSized(0x1654AE6B, opus)) << false;
        // The number is still 2, but written on two bytes, and that is refused.
        QTest::newRow("two-byte track type")
            << webm(tracks(el(0xAE, el(0x83, QByteArray("\x00\x02", 2)) + el(0x86, "A_OPUS")))) << false;
        QTest::newRow("second codec id") << webm(tracks(el(0xAE, el(0x83, "\x02") + el(0x86, "A_OPUS") + el(0x86, "A_OPUS"))))
                                         << false;
        QTest::newRow("missing codec id") << webm(tracks(el(0xAE, el(0x83, "\x02")))) << false;
        QTest::newRow("codec id too long") << webm(tracks(el(0xAE, el(0x83, "\x02") + el(0x86, QByteArray(33, 'A'))))) << false;
        QTest::newRow("cluster before tracks") << webm(cluster() + tracks(opus)) << false;
        QTest::newRow("no track entry") << webm(tracks(el(0xEC, {}))) << false;
        QTest::newRow("not ebml") << QByteArray("\x1A\x45\xDF\xA4\x80", 5) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Replacing pairs of zeros gives 5000 empty elements of two bytes (id EC, size 0) before
        // the tracks. They use up what the reader is willing to walk through, whereas 100 of them
        // in the next row do not.
        QTest::newRow("tiny elements exhaust the budget") << webm(QByteArray(2 * 5000, '\0').replace(QByteArray(2, '\0'), QByteArray("\xEC\x80", 2)) + tracks(opus)) << false;
        QTest::newRow("a few tiny elements are fine") << webm(QByteArray("\xEC\x80", 2).repeated(100) + tracks(opus)) << true;
    }
    void webmTracks() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        QCOMPARE(hasOnlyWebmAudioTracks(bytes), expected);
    }

    void webmTruncatedAndOversized() {
        const QByteArray good = webm(tracks(track(2, "A_OPUS")) + cluster());
        // Every strict prefix is either refused or, once the tracks are complete, accepted; none crashes.
        const qsizetype tracksEnd = good.indexOf(QByteArray("\x1F\x43\xB6\x75", 4));
        // The segment's size claims more than a cut input holds, yet the answer turns to true at
        // the first byte after the tracks, where the cluster begins.
        for (qsizetype n = 0; n < good.size(); ++n)
            QCOMPARE(hasOnlyWebmAudioTracks(good.left(n)), n >= tracksEnd);
        // Sizes that claim far more than the input are capped, never followed.
        QByteArray huge = header() + idBytes(0x18538067) + QByteArray("\x01\x7F\xFF\xFF\xFF\xFF\xFF\xFE", 8) + tracks(track(2, "A_OPUS"));
        QVERIFY(hasOnlyWebmAudioTracks(huge));
        // Here the tracks element itself makes the false claim and has no content, so no track is
        // found.
        QByteArray hugeTracks = header() + el(0x18538067, idBytes(0x1654AE6B) + QByteArray("\x01\x7F\xFF\xFF\xFF\xFF\xFF\xFE", 8));
        QVERIFY(!hasOnlyWebmAudioTracks(hugeTracks));
        // A size byte of 0x00 has no marker bit to tell its length, so the segment cannot be read.
        QVERIFY(!hasOnlyWebmAudioTracks(header() + QByteArray("\x18\x53\x80\x67\x00", 5)));
    }
};

KAVELIN_TEST(AudioChecksTest)
#include "audio_checks_test.moc"
