/*
 * Runs files through inspection and preparation and checks the attachment that comes out, then the
 * pure steps that follow: draft building, platform file conversion and the choice of a message
 * type. Tests that need real bytes write them into one shared temporary directory, while the
 * others build attachments in memory with paths that need not exist. Type detection is tested by
 * pairing names, declared types and contents that disagree, which shows which of them wins.
 * Table-driven tests take their rows from the matching _data slot.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "media_files_fixture.h"
#include "chat_media/chat_media_file_identity.h"
#include "chat_media/chat_media_video_thumbnail.h"
#include "chat_media/pending_attachment_preparation.h"
#include "runtime/diagnostics/debug_log.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::message;

namespace {

// Shared by two rows with different bytes: with audio-only WebM inside it counts as a voice note,
// with other bytes it does not. The name alone therefore never settles the question.
const QString kVoiceName = QStringLiteral("voice_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d (2).webm");

// Builds an attachment without touching the disk, so the default path under /tmp need not exist.
// The id is derived from the name: two calls with the same name give the same id. The size is a
// fixed 10 and there is no preview.
PendingAttachment pendingAttachmentOf(const QString &name, const QString &mime, bool isVoice = false, const QString &path = {}) {
    PendingAttachmentFile file;
    file.path = path.isEmpty() ? QStringLiteral("/tmp/") + name : path;
    return PendingAttachment(QStringLiteral("a-") + name, file, name, mime, 10, std::nullopt, isVoice);
}

} // namespace

// Picked, dropped and pasted files become pending attachments: what the file really is, its
// small preview, its outbox draft and the message type of a send.
class AttachmentPreparationTest final : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the test slots, which would otherwise fail one by one on a
    // directory that does not exist.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // An empty "declared" cell means that no type was declared at all; the test turns it into an
    // empty optional. Name, declared type and bytes vary separately, so a row can set them against
    // each other.
    void inspectsWhatAFileReallyIs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("voice");
        QTest::newRow("recorder voice file with a copy number") << kVoiceName << "" << mediafiles::opusOnlyWebm() << "audio/webm" << true;
        // Both the letters of the name and the extension are upper case here, so recognising a
        // recorder name must not depend on case.
        QTest::newRow("upper-case uuid and .weba")
            << "VOICE_0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.WEBA" << "" << mediafiles::opusOnlyWebm() << "audio/webm" << true;
        // The contents overrule the declared video/webm, because there is no video track, but
        // without a recorder name the file stays ordinary audio.
        QTest::newRow("same audio under another name") << "memo.webm" << "video/webm" << mediafiles::opusOnlyWebm() << "audio/webm" << false;
        QTest::newRow("webm with a video track keeps its type")
            << "clip.webm" << "video/webm" << mediafiles::opusAndVp8Webm() << "video/webm" << false;
        // Nothing is declared and the bytes are not WebM, so the expected video/webm can come only
        // from the name's extension. The voice flag needs matching contents as well as the name.
        QTest::newRow("voice name but not webm inside") << kVoiceName << "" << QByteArray("not ebml") << "video/webm" << false;
        // A generic octet-stream declaration does not block a better answer: the result is the PDF
        // type.
        QTest::newRow("pdf declared octet-stream") << "facture.pdf" << "application/octet-stream" << QByteArray("%PDF-1.4")
                                                   << "application/pdf" << false;
        // A specific declared type wins over the .bin extension. Surrounding spaces go, the
        // capitals stay, so later comparisons of this value have to cope with mixed case.
        QTest::newRow("declared type trimmed, not lower-cased") << "photo.bin" << "  Image/JPEG " << QByteArray("x") << "Image/JPEG" << false;
    }
    void inspectsWhatAFileReallyIs() {
        QFETCH(QString, name);
        QFETCH(QString, declared);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QFETCH(bool, voice);
        // Two rows use kVoiceName and thus the same path; the later row relies on its write
        // replacing the earlier bytes.
        const QString path = dir.filePath(name);
        QVERIFY(mediafiles::writeFile(path, bytes));
        // Keeps "not declared" apart from "declared as an empty string", so inspection has to find
        // the type itself.
        const std::optional<QString> declaredType = declared.isEmpty() ? std::nullopt : std::optional<QString>(declared);
        const ChatMediaFileIdentity onDisk = await(inspectChatMediaFile(ChatMediaFile::onDisk(path, declaredType)));
        QCOMPARE(onDisk.mimeType, mime);
        QCOMPARE(onDisk.isVoiceNote, voice);
        // An in-memory file of the same bytes and name is inspected the same way.
        QCOMPARE(await(inspectChatMediaFile(ChatMediaFile::inMemory(bytes, name, declaredType))), onDisk);
        // A file that vanished falls back to the plain type.
        QCOMPARE(await(inspectChatMediaFile(ChatMediaFile::onDisk(dir.filePath(QStringLiteral("gone-") + name), declaredType))).isVoiceNote,
                 false);
    }

    // The limit is pinned from both sides: 300,000 bytes are kept as the preview, 400,000 give
    // none. An image over the limit still becomes an attachment with its full size recorded.
    void imagePreviewsAreCapped() {
        const QString big = dir.filePath(QStringLiteral("big.png"));
        const QString small = dir.filePath(QStringLiteral("small.png"));
        // The contents are filler, not a real PNG. The smaller file still gets a preview of its
        // full length, so the bytes are taken as they are and not decoded.
        QVERIFY(mediafiles::writeFile(big, QByteArray(400'000, 'x')));
        QVERIFY(mediafiles::writeFile(small, QByteArray(300'000, 'y')));
        const PendingAttachmentPreparation preparation;
        const auto bigAttachment = await(preparation.prepare(ChatMediaFile::onDisk(big, QStringLiteral("image/png"))));
        const auto smallAttachment = await(preparation.prepare(ChatMediaFile::onDisk(small, QStringLiteral("image/png"))));
        // QVERIFY leaves the test on failure, so both optionals are known to hold a value before
        // they are dereferenced below.
        QVERIFY(bigAttachment && smallAttachment);
        QVERIFY(!bigAttachment->previewBytes());
        QCOMPARE(bigAttachment->sizeBytes(), 400'000);
        // An absent preview becomes an empty array here, so it shows up as size 0 against 300,000
        // instead of an access to an empty optional.
        QCOMPARE(smallAttachment->previewBytes().value_or(QByteArray()).size(), 300'000);
        QCOMPARE(smallAttachment->name(), QStringLiteral("small.png"));
        QCOMPARE(smallAttachment->mimeType(), QStringLiteral("image/png"));
        // Ids must differ between attachments, even when the same preparation object made them.
        QVERIFY(smallAttachment->id() != bigAttachment->id());
        QCOMPARE(smallAttachment->id().size(), 36);
    }

    void videoThumbnailIsTheFirstFrameScaledTo360() {
        // The spaces and double quotes in the name check that the path reaches the video reader as
        // one unchanged argument.
        const QString video = dir.filePath(QStringLiteral("clip \"one\".mp4"));
        // Red in limited-range YUV; 96 × 54 scales to 360 × 202 (an even height).
        QVERIFY(mediafiles::writeVideo(video, 96, 54, 8, 81, 90, 240));
        const auto prepared = await(PendingAttachmentPreparation().prepare(ChatMediaFile::onDisk(video)));
        QVERIFY(prepared);
        // No type was declared for this file, so the video type was found during preparation.
        QCOMPARE(prepared->mimeType(), QStringLiteral("video/mp4"));
        const QByteArray jpeg = prepared->previewBytes().value_or(QByteArray());
        // FF D8 are the two bytes every JPEG stream starts with. A missing preview is an empty
        // array by now and fails this check.
        QVERIFY(jpeg.startsWith("\xFF\xD8") && jpeg.size() <= chat_media_thumbnail::kMaxBytes);
        // If decoding fails the image is null with size 0 × 0, so the size comparison stops the
        // test before a pixel is read.
        const QImage image = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(image.size(), QSize(360, 202));
        // The middle of the 360 × 202 picture, away from any effects at the edges.
        const QColor centre = image.pixelColor(180, 101);
        // The bounds are loose because the colour goes through YUV, video coding and JPEG, each of
        // which may shift it a little.
        QVERIFY2(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60, qPrintable(centre.name()));
    }

    // A failed thumbnail costs the preview and a log line, but not the attachment: preparation
    // still returns one.
    void noThumbnailWithoutAVideo() {
        LogCapture log;
        const QString fake = dir.filePath(QStringLiteral("fake.mp4"));
        QVERIFY(mediafiles::writeFile(fake, QByteArray("this is no video")));
        const auto prepared = await(PendingAttachmentPreparation().prepare(ChatMediaFile::onDisk(fake)));
        QVERIFY(prepared);
        QVERIFY(!prepared->previewBytes());
        QVERIFY(log.contains(QStringLiteral("[ChatVM] video thumbnail failed: ")));
        // A vanished file has no thumbnail either, and is no failure worth a line.
        log.clear();
        QVERIFY(!await(makeChatMediaVideoThumbnail(dir.filePath(QStringLiteral("none.mp4")))));
        // The log was cleared just before, so a line found here could come only from the vanished
        // file and not from the fake video above.
        QVERIFY(log.lines().isEmpty());
    }

    // The height is 360 × height / width, brought to an even number and never below 2. For 1920 ×
    // 1080 that is 202.5, giving 202; for 1080 × 1920 it is exactly 640.
    void scaledHeights_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("expected");
        QTest::newRow("16:9") << 1920 << 1080 << 202;
        QTest::newRow("4:3") << 640 << 480 << 270;
        QTest::newRow("portrait") << 1080 << 1920 << 640;
        // 360 × 10 / 4000 is 0.9, which would leave no usable picture height; the minimum of 2
        // applies.
        QTest::newRow("very wide") << 4000 << 10 << 2;
    }
    void scaledHeights() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, expected);
        QCOMPARE(chat_media_thumbnail::scaledHeight(width, height), expected);
    }

    void outboxDrafts() {
        // An attachment that lives in memory: its path is empty and it holds one byte, while the
        // declared size is 7. The two numbers differ so that the draft's length shows its source.
        const auto voice = PendingAttachment(QStringLiteral("id-1"), PendingAttachmentFile{PendingAttachmentFile::Kind::other, {},
                                                                                            QStringLiteral("voice.webm"), QByteArray("v")},
                                             QStringLiteral("voice.webm"), QStringLiteral("audio/webm"), 7, std::nullopt, true);
        const OutboxAttachmentDraft draft = PendingAttachmentPreparation::outboxDraft(voice);
        QCOMPARE(draft.path, QStringLiteral("voice.webm")); // no path: the file's name
        // A voice note's draft name gets the attachment id, so several recordings all called
        // voice.webm stay distinct.
        QCOMPARE(draft.fileName, QStringLiteral("voice_id-1.webm"));
        QCOMPARE(draft.kind, QStringLiteral("audio"));
        // The length is the attachment's recorded size, not the one byte held in memory.
        QCOMPARE(draft.bytesLength, 7);
        // Nothing has been uploaded yet, so the remote fields must be unset, not filled with empty
        // values.
        QVERIFY(!draft.durationMs && !draft.remotePath && !draft.remoteBucket && !draft.sendPath);
        QCOMPARE(draft.uploadStatus, QStringLiteral("pending"));
        // The MP3 row is declared octet-stream, so its audio kind can come only from the file
        // name. The first row has capitals in both name and type and must still be an image.
        const QList<std::pair<PendingAttachment, QString>> kinds{
            {pendingAttachmentOf(QStringLiteral("a.JPG"), QStringLiteral("IMAGE/jpeg")), QStringLiteral("image")},
            {pendingAttachmentOf(QStringLiteral("a.mp4"), QStringLiteral("video/mp4")), QStringLiteral("video")},
            {pendingAttachmentOf(QStringLiteral("a.mp3"), QStringLiteral("application/octet-stream")), QStringLiteral("audio")},
            {pendingAttachmentOf(QStringLiteral("a.pdf"), QStringLiteral("application/pdf")), QStringLiteral("file")},
        };
        for (const auto &[pending, kind] : kinds) {
            QCOMPARE(PendingAttachmentPreparation::outboxDraft(pending).kind, kind);
            QCOMPARE(PendingAttachmentPreparation::outboxDraft(pending).path, pending.file().path);
        }
    }

    void platformFiles() {
        // Without a path there is no file to read, so the result is empty even though a name and a
        // size are given.
        QVERIFY(!PendingAttachmentPreparation::fromPlatformFile({QString(), QStringLiteral("a.pdf"), 3, std::nullopt}));
        // No type is supplied, so it has to be worked out from the name, whose extension is in
        // capitals.
        const auto file = PendingAttachmentPreparation::fromPlatformFile({QStringLiteral("C:\\Users\\a\\Rapport final.PDF"),
                                                                          QStringLiteral("Rapport final.PDF"), 3, std::nullopt});
        QVERIFY(file);
        QCOMPARE(file->mimeType.value_or(QString()), QStringLiteral("application/pdf"));
        QCOMPARE(file->name(), QStringLiteral("Rapport final.PDF")); // whichever separator the path uses
    }

    // Attachments and JSON maps are judged together as one send. A single voice item gives
    // "voice", any video gives "video", images alone give "image", and other mixtures fall back to
    // "file".
    void messageTypeOfASend_data() {
        QTest::addColumn<QList<PendingAttachment>>("attachments");
        QTest::addColumn<QList<Json>>("maps");
        QTest::addColumn<QString>("expected");
        const auto voice = pendingAttachmentOf(QStringLiteral("v.webm"), QStringLiteral("audio/webm"), true);
        const auto image = pendingAttachmentOf(QStringLiteral("i.png"), QStringLiteral("image/png"));
        const auto pdf = pendingAttachmentOf(QStringLiteral("f.pdf"), QStringLiteral("application/pdf"));
        const auto video = pendingAttachmentOf(QStringLiteral("c.mp4"), QStringLiteral("video/mp4"));
        QTest::newRow("one voice") << QList<PendingAttachment>{voice} << QList<Json>{} << "voice";
        // Voice applies to a send of exactly one item; a second recording turns it into a plain
        // file message.
        QTest::newRow("two voices") << QList<PendingAttachment>{voice, voice} << QList<Json>{} << "file";
        QTest::newRow("image and pdf") << QList<PendingAttachment>{image, pdf} << QList<Json>{} << "file";
        QTest::newRow("image and video") << QList<PendingAttachment>{image, video} << QList<Json>{} << "video";
        QTest::newRow("images only") << QList<PendingAttachment>{image, image} << QList<Json>{} << "image";
        QTest::newRow("image and voice") << QList<PendingAttachment>{image, voice} << QList<Json>{} << "file";
        QTest::newRow("nothing") << QList<PendingAttachment>{} << QList<Json>{} << "file";
        QTest::newRow("a ptt map") << QList<PendingAttachment>{} << QList<Json>{Json{{"kind", "ptt"}}} << "voice";
        // The voice file and the map count together, so this is a send of two items and no longer
        // a lone voice note.
        QTest::newRow("voice file and an audio map") << QList<PendingAttachment>{voice} << QList<Json>{Json{{"mime", "audio/ogg"}}}
                                                     << "file";
        // A mime key that is present but empty is used as it stands; the type key beside it is not
        // consulted, so the item is unknown and the send is no longer images only.
        QTest::newRow("an empty mime hides the type") << QList<PendingAttachment>{image}
                                                      << QList<Json>{Json{{"mime", ""}, {"type", "image/png"}}} << "file";
        // A video decides the type even beside a PDF, whereas an image beside a PDF gives "file".
        // The type is also matched without regard to case.
        QTest::newRow("video map") << QList<PendingAttachment>{pdf} << QList<Json>{Json{{"media_type", "VIDEO/mp4"}}} << "video";
        QTest::newRow("image map with image") << QList<PendingAttachment>{image} << QList<Json>{Json{{"type", "image"}}} << "image";
        // A map that is not an object is not skipped: it counts as an item of unknown type and
        // stops the image from deciding.
        QTest::newRow("map that is no object") << QList<PendingAttachment>{image} << QList<Json>{Json(3)} << "file";
    }
    void messageTypeOfASend() {
        QFETCH(QList<PendingAttachment>, attachments);
        QFETCH(QList<Json>, maps);
        QFETCH(QString, expected);
        QCOMPARE(pendingAttachmentMessageType(attachments, maps), expected);
    }

private:
    // Shared by the test slots and removed with its contents when the test object is destroyed.
    // New tests should pick file names that are not in use yet.
    QTemporaryDir dir;
};

KAVELIN_TEST(AttachmentPreparationTest)
#include "attachment_preparation_test.moc"
