/*
 * Tests what a composer holds before sending: its pending attachments and the message it replies
 * to. Table tests cover the plain functions for size texts, thumbnail kinds, refusals and media
 * types, while PDF reading and file intake work on real files in a temporary folder. The tray is
 * driven through ChatInputBar, whose config the test changes and sets again as an owner would.
 * StateHarness stands in for the inbox around a composer state, recording its notices and drafts,
 * and a KavelinMatureReplySelection is joined to that state through a reply source that a send
 * asks for the current choice.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"
#include "inbox_screen/kavelin_composer_attachments.h"
#include "inbox_screen/kavelin_mature_composer_state.h"
#include "inbox_screen/kavelin_mature_reply_preview.h"
#include "inbox_screen/kavelin_mature_reply_selection.h"
#include "composer/attachment_preview_thumb.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_icon_button.h"
#include "composer/pending_attachments_tray.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// All pictures share one folder beside the executable's own, so name and look together must be
// unique or a later picture replaces an earlier one.
QString attachmentsRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The stated size is free of the file's real size, which lets a test claim one byte more than the
// file has. With an empty path the attachment points below /tmp, where nothing here writes; tests
// that read content must pass a real path.
PendingAttachment attachment(const QString &id, const QString &name, const QString &mime, qint64 size,
                             std::optional<QByteArray> preview = std::nullopt, const QString &path = {}) {
    PendingAttachmentFile file;
    file.path = path.isEmpty() ? QStringLiteral("/tmp/") + name : path;
    return PendingAttachment(id, file, name, mime, size, std::move(preview), false);
}

QByteArray pngBytes(QColor color, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    // QBuffer writes straight into bytes, so the encoded PNG is complete there as soon as save
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A sparseSize of 0 or more sets the file's final length after the bytes are written: one "x" with
// 30'000'000 gives a file of that length without building its content in memory. The default of -1
// keeps the written length. If the file cannot be opened the path comes back empty, and
// attachment() would then fall back to its /tmp path.
QString writeFile(QTemporaryDir &dir, const QString &name, const QByteArray &bytes, qint64 sparseSize = -1) {
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(bytes);
    if (sparseSize >= 0) out.resize(sparseSize);
    return path;
}

// Tests pick entries by position and expect the ids a1 to a5 in this order. Only a1 carries
// preview bytes.
QList<PendingAttachment> sample() {
    return {attachment(QStringLiteral("a1"), QStringLiteral("photo-boutique.png"), QStringLiteral("image/png"), 48'213,
                       pngBytes(QColor(0x2e, 0x7d, 0x32))),
            attachment(QStringLiteral("a2"), QStringLiteral("devis-mars.pdf"), QStringLiteral("application/pdf"), 1'048'576),
            attachment(QStringLiteral("a3"), QStringLiteral("note-client.m4a"), QStringLiteral("audio/mp4"), 10'485'760),
            attachment(QStringLiteral("a4"), QStringLiteral("demo.mp4"), QStringLiteral("video/mp4"), 7'340'032),
            attachment(QStringLiteral("a5"), QStringLiteral("tarifs.xlsx"), QStringLiteral("application/vnd.ms-excel"), 0)};
}

// A composer state of one WhatsApp conversation whose submissions are recorded.
struct StateHarness {
    FakeClock clock;
    QStringList notices;
    QList<KavelinMatureComposerDraft> drafts;
    // Declared last so that it is destroyed first: the callbacks given to the state write into
    // notices and drafts, which must still exist then.
    std::unique_ptr<KavelinMatureComposerState> state;

    // The callbacks capture this, so a harness has to stay where it was built; a moved one would
    // still write into the old object.
    StateHarness() {
        KavelinMatureComposerInputs inputs;
        inputs.workspaceId = QStringLiteral("ws-1");
        inputs.conversationId = QStringLiteral("conv-1");
        inputs.channel = QStringLiteral("whatsapp");
        inputs.enabled = true;
        inputs.showNotice = [this](QString message) { notices << message; };
        // Each draft is kept and accepted, so a send that gets this far reports success and the
        // test can look at what it carried.
        inputs.submit = [this](KavelinMatureComposerDraft draft) -> Task<bool> {
            drafts.append(draft);
            co_return true;
        };
        state = std::make_unique<KavelinMatureComposerState>(inputs);
    }
    // Wraps a fixed list as the asynchronous source that ingest and paste expect. The inner
    // coroutine reads list from its function object, so that object has to live until the task has
    // finished.
    static std::function<Task<QList<ChatMediaFile>>()> files(QList<ChatMediaFile> list) {
        return [list]() -> Task<QList<ChatMediaFile>> { co_return list; };
    }
};

// A message that meets every condition for a reply in the scope ws-1, conv-1, whatsapp. Refusal
// cases spoil one property of it at a time, so a new condition in the selection must be met here
// too.
KavelinWorkspaceMessage replyable(const QString &id) {
    KavelinWorkspaceMessage m;
    m.id = id;
    m.workspaceId = QStringLiteral("ws-1");
    m.conversationId = QStringLiteral("conv-1");
    m.channel = QStringLiteral("whatsapp");
    m.setBody(QStringLiteral("Bonjour, la formation de mars est-elle encore ouverte ?"));
    m.status = QStringLiteral("delivered");
    m.setExternalMessageId(QStringLiteral("wamid.HBgM0001"));
    return m;
}

// Written in lower case, the form in which the selection gives ids back; an upper-case copy of the
// first stands for the same message.
const QString kMessageA = QStringLiteral("6f1c2a9e-4b7d-4c1e-9a2b-0c3d4e5f6a7b");
const QString kMessageB = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

} // namespace

// The pending attachments of a composer: their pictures, the tray in the input bar, how picked,
// dropped and pasted files reach the inbox composer, and the reply chosen above it.
class ComposerAttachmentsTest final : public QObject {
    Q_OBJECT
private slots:
    // Set once for the whole class, so the tray and preview checks can read their state straight
    // after a click.
    void initTestCase() { motion::setInstant(true); }

    // One decimal is shown below 10 and none from 10 on: 1536 / 1024 gives "1.5 Ko", 10240 / 1024
    // gives "10 Ko". Zero and negative sizes share one text.
    void sizeAndHeaderTexts_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 o");
        QTest::newRow("negative") << qint64(-4) << QStringLiteral("0 o");
        QTest::newRow("five bytes") << qint64(5) << QStringLiteral("5.0 o");
        QTest::newRow("500 bytes") << qint64(500) << QStringLiteral("500 o");
        QTest::newRow("1.5 Ko") << qint64(1536) << QStringLiteral("1.5 Ko");
        QTest::newRow("10 Ko") << qint64(10240) << QStringLiteral("10 Ko");
        QTest::newRow("1 Mo") << qint64(1'048'576) << QStringLiteral("1.0 Mo");
        QTest::newRow("10 Mo") << qint64(10'485'760) << QStringLiteral("10 Mo");
        // The first factor is a qint64 so that the product, 2 to the power 41, is computed in 64
        // bits; in int it would overflow. Go is the largest unit, hence 2048 Go rather than a
        // higher one.
        QTest::newRow("2 Tio in Go") << qint64(2) * 1024 * 1024 * 1024 * 1024 << QStringLiteral("2048 Go");
    }
    void sizeAndHeaderTexts() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(prettyAttachmentSize(bytes), text);
        // These three do not depend on the row and simply run again with each. Zero takes the
        // singular, as in French; the plural starts at two.
        QCOMPARE(pendingAttachmentsHeaderText(0), QStringLiteral("0 fichier en attente"));
        QCOMPARE(pendingAttachmentsHeaderText(1), QStringLiteral("1 fichier en attente"));
        QCOMPARE(pendingAttachmentsHeaderText(2), QStringLiteral("2 fichiers en attente"));
    }

    // A PDF or an audio file is known by its type or, under a general type, by its name, and case
    // does not matter ("devis.PDF", "IMAGE/PNG"). The video row has preview bytes on purpose: they
    // must not turn it into an image.
    void thumbnailPerKind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<int>("kind");
        const auto k = [](AttachmentThumbKind kind) { return int(kind); };
        QTest::newRow("pdf by type") << "devis.bin" << "application/pdf" << false << k(AttachmentThumbKind::pdf);
        QTest::newRow("pdf by name") << "devis.PDF" << "application/octet-stream" << false << k(AttachmentThumbKind::pdf);
        QTest::newRow("video") << "demo.mp4" << "video/mp4" << true << k(AttachmentThumbKind::video);
        QTest::newRow("image with bytes") << "a.png" << "IMAGE/PNG" << true << k(AttachmentThumbKind::imageBytes);
        QTest::newRow("large image, no bytes") << "a.jpg" << "image/jpeg" << false << k(AttachmentThumbKind::imagePath);
        QTest::newRow("audio type") << "son.ogg" << "audio/ogg" << false << k(AttachmentThumbKind::audio);
        QTest::newRow("m4a name") << "note.m4a" << "application/octet-stream" << false << k(AttachmentThumbKind::audio);
        QTest::newRow("other file") << "tarifs.xlsx" << "application/vnd.ms-excel" << false
                                    << k(AttachmentThumbKind::document);
    }
    void thumbnailPerKind() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(bool, preview);
        QFETCH(int, kind);
        // Every row states a size of 10, so it is the lack of preview bytes, not the size, that
        // makes the "large image" row an imagePath.
        const PendingAttachment a = attachment(QStringLiteral("x"), name, mime, 10,
                                               preview ? std::optional<QByteArray>(pngBytes(Qt::red)) : std::nullopt);
        QCOMPARE(int(attachmentThumbKind(a)), kind);
        // A local image without bytes gives no picture (an empty rounded area), never a read of the disk.
        if (kind == int(AttachmentThumbKind::imagePath)) QVERIFY(!attachmentThumbImage(a));
        if (kind == int(AttachmentThumbKind::imageBytes)) QVERIFY(attachmentThumbImage(a));
    }

    // The PDF as a data address: the 25 MiB limit is on the attachment's size, one byte more
    // gives none; an empty or unreadable file gives none.
    void pdfSourceLimits() {
        QTemporaryDir dir;
        const QString small = writeFile(dir, QStringLiteral("devis.pdf"), QByteArrayLiteral("%PDF-1.4 devis"));
        // The stated 14 is the true length of "%PDF-1.4 devis", and the result is checked against
        // the encoding of those same bytes.
        const auto source = readPdfAttachmentSource(
            attachment(QStringLiteral("p"), QStringLiteral("devis.pdf"), QStringLiteral("application/pdf"), 14, {}, small));
        QVERIFY(source);
        QCOMPARE(*source, QStringLiteral("data:application/pdf;base64,") +
                              QString::fromLatin1(QByteArrayLiteral("%PDF-1.4 devis").toBase64()));
        // Four bytes are written and the file is then stretched to the limit, so a file of exactly
        // the largest size is really read.
        const QString atLimit = writeFile(dir, QStringLiteral("limite.pdf"), QByteArrayLiteral("%PDF"), kPdfAttachmentSourceMaxBytes);
        QVERIFY(readPdfAttachmentSource(attachment(QStringLiteral("l"), QStringLiteral("limite.pdf"), QStringLiteral("application/pdf"),
                                                   kPdfAttachmentSourceMaxBytes, {}, atLimit)));
        // The same file again, with only the stated size one byte higher: the refusal comes from
        // the attachment's size, as the file itself was accepted just above.
        QVERIFY(!readPdfAttachmentSource(attachment(QStringLiteral("o"), QStringLiteral("limite.pdf"),
                                                    QStringLiteral("application/pdf"), kPdfAttachmentSourceMaxBytes + 1, {},
                                                    atLimit)));
        const QString empty = writeFile(dir, QStringLiteral("vide.pdf"), {});
        QVERIFY(!readPdfAttachmentSource(
            attachment(QStringLiteral("e"), QStringLiteral("vide.pdf"), QStringLiteral("application/pdf"), 0, {}, empty)));
        // The folder exists but the file does not, so this covers a file that cannot be opened,
        // with a stated size that is within the limit.
        QVERIFY(!readPdfAttachmentSource(attachment(QStringLiteral("m"), QStringLiteral("absent.pdf"),
                                                    QStringLiteral("application/pdf"), 10, {}, dir.filePath("absent.pdf"))));
    }

    // The data address of files of every length about the reader's 3 MiB parts: the same text
    // as the whole file encoded at once, its padding included.
    void pdfSourceEncodesEveryLength_data() {
        QTest::addColumn<qint64>("size");
        // A part is a multiple of 3, so its base64 form ends without padding and parts can be
        // joined. Any other part length would put "=" in the middle of the text.
        constexpr qint64 part = 3 * 1024 * 1024;
        // The lengths cover every remainder by 3 on both sides of a part's edge: part − 1 leaves
        // 2, part leaves 0, part + 1 leaves 1 and part + 2 leaves 2. The last one ends exactly on
        // a second part.
        for (const qint64 size : {qint64(1), qint64(2), qint64(3), qint64(4), part - 1, part, part + 1, part + 2, 2 * part})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void pdfSourceEncodesEveryLength() {
        QFETCH(qint64, size);
        QByteArray bytes(size, Qt::Uninitialized);
        // Seeded with the size, so a failing length fails again with the same bytes.
        QRandomGenerator random{quint32(size)};
        for (char &c : bytes) c = char(random.bounded(256));
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("devis.pdf"), bytes);
        const auto source = readPdfAttachmentSource(
            attachment(QStringLiteral("p"), QStringLiteral("devis.pdf"), QStringLiteral("application/pdf"), size, {}, path));
        QVERIFY(source);
        // The prefix has 28 characters, and each started group of 3 bytes gives 4 more. For 4
        // bytes, (4 + 2) / 3 is 2, so 8 characters and 36 in all; the integer division has to come
        // before the multiplication.
        QCOMPARE(source->size(), 28 + (size + 2) / 3 * 4);
        QVERIFY(*source == QStringLiteral("data:application/pdf;base64,") + QString::fromLatin1(bytes.toBase64()));
    }

    // The large PDF preview reads off the UI thread; a settle report of another attachment, or
    // one after the selection moved to another PDF, changes nothing.
    void pdfPreviewIgnoresLateReports() {
        QTemporaryDir dir;
        const QString first = writeFile(dir, QStringLiteral("a.pdf"), QByteArrayLiteral("%PDF-1.4 a"));
        const QString second = writeFile(dir, QStringLiteral("b.pdf"), QByteArrayLiteral("%PDF-1.4 b"));
        PdfAttachmentPreview preview(
            attachment(QStringLiteral("pa"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 10, {}, first));
        // The box has to be at least 100 px in both directions, or the phase would be icon
        // whatever the reading does.
        preview.resize(300, 190);
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::reading);
        // Attached before wait() runs the event loop, so the end of the first read is seen. The
        // same spy serves the second read, since each wait() looks for a new signal after its own
        // start.
        QSignalSpy read(&preview, &PdfAttachmentPreview::readFinished);
        QVERIFY(read.wait());
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::preview);
        QVERIFY(preview.inlinePreview());
        preview.settle(QStringLiteral("autre"), true); // another attachment's report
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::preview);

        preview.setAttachment(
            attachment(QStringLiteral("pb"), QStringLiteral("b.pdf"), QStringLiteral("application/pdf"), 10, {}, second));
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::reading); // the ring again
        preview.settle(QStringLiteral("pa"), true);                        // late report of the first PDF
        // The second read must still finish as usual after the report for "pa", which came while
        // "b.pdf" was being read.
        QVERIFY(read.wait());
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::preview);
        // The dropped report must not have marked the new PDF as loaded either.
        QVERIFY(!preview.loaded());
        // The flag reports an error: true for the attachment on show leads to the failed phase. A
        // later false for the same id must not bring it back.
        preview.settle(QStringLiteral("pb"), true);
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::failed);
        preview.settle(QStringLiteral("pb"), false); // settles once
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::failed);
        preview.resize(120, 60); // a box below 100 px shows the PDF icon alone
        QCOMPARE(preview.phase(), PdfAttachmentPreview::Phase::icon);
    }

    // The tray follows the composer's selection: steps stop at the ends, a removed selection
    // falls back to the first attachment, and while sending nothing can be removed.
    void traySelectionInTheBar() {
        // Declared before the bar that is built from its config, so it is destroyed after it.
        ComposerHarness h;
        QStringList removed;
        auto c = h.config();
        c.pendingAttachments = sample().mid(0, 3);
        c.showAttachmentsTray = true;
        c.onRemovePendingAttachment = [&removed](QString id) { removed << id; };
        ChatInputBar bar(c);
        bar.resize(720, 420);
        // Read once and used after every later setConfig(), so the bar has to keep this same tray
        // and update it rather than build a new one.
        PendingAttachmentsTray *tray = bar.attachmentsTray();
        QVERIFY(tray && !tray->isHidden());
        QCOMPARE(tray->header()->text(), QStringLiteral("3 fichiers en attente"));
        QCOMPARE(tray->selectedAttachment()->id(), QStringLiteral("a1"));
        QVERIFY(!tray->preview()->previousButton()->isHidden());
        tray->preview()->previousButton()->click(); // at the start: stays
        QCOMPARE(bar.composer()->state().selectedAttachmentId, std::optional<QString>(QStringLiteral("a1")));
        tray->preview()->nextButton()->click();
        tray->preview()->nextButton()->click();
        // From a1 the three clicks give a2, a3 and again a3, which is why the index below is 2.
        tray->preview()->nextButton()->click(); // past the end: stays on the last
        QCOMPARE(tray->selectedAttachment()->id(), QStringLiteral("a3"));
        QCOMPARE(bar.composer()->state().selectedAttachmentIndex, 2);
        // The strip's signal is sent by hand, which tests how the bar answers a tap without
        // depending on where the card is drawn.
        emit tray->strip()->cardTapped(1);
        QCOMPARE(tray->selectedAttachment()->id(), QStringLiteral("a2"));
        QVERIFY(tray->strip()->cards()->isSelected(1));

        // The selected one removed by the owner: the first is selected, next goes to the second.
        c.pendingAttachments = {sample()[0], sample()[2]};
        bar.setConfig(c);
        // The selection in the bar goes by id: a2 is not among a1 and a3, so it returns to the
        // first, although index 1 still exists. The overlay, by contrast, keeps the index.
        QCOMPARE(tray->selectedAttachment()->id(), QStringLiteral("a1"));
        tray->preview()->nextButton()->click();
        QCOMPARE(tray->selectedAttachment()->id(), QStringLiteral("a3"));

        // One attachment: no "s", no previous or next.
        c.pendingAttachments = {sample()[1]};
        bar.setConfig(c);
        QCOMPARE(tray->header()->text(), QStringLiteral("1 fichier en attente"));
        QVERIFY(tray->preview()->previousButton()->isHidden() && tray->preview()->nextButton()->isHidden());

        // Sending: the ring and the status, removal disabled; an empty list keeps the tray.
        c.attachmentsSending = true;
        c.attachmentsStatusText = QStringLiteral("Envoi en cours...");
        bar.setConfig(c);
        QVERIFY(tray->ringShown() && !tray->status()->isHidden());
        QVERIFY(!tray->strip()->cards()->removeEnabled());
        // The card's remove button is already disabled; sending the signal by hand gets past it
        // and checks that the request is dropped further on as well.
        emit tray->strip()->removeTapped(QStringLiteral("a2"));
        QVERIFY(removed.isEmpty());
        c.pendingAttachments = {};
        bar.setConfig(c);
        QVERIFY(!tray->isHidden());
        QCOMPARE(tray->header()->text(), QStringLiteral("0 fichier en attente"));
        QVERIFY(tray->preview()->isHidden());
        // showAttachmentsTray stays true all along, so with an empty list it is the sending state
        // alone that kept the tray on screen; once that ends, the tray hides.
        c.attachmentsSending = false;
        bar.setConfig(c);
        QVERIFY(tray->isHidden());

        c.pendingAttachments = sample().mid(0, 2);
        bar.setConfig(c);
        emit tray->strip()->removeTapped(QStringLiteral("a2"));
        // The same signal reaches the owner now that nothing is being sent, so the earlier silence
        // came from the sending state and not from a callback that was never joined.
        QCOMPARE(removed, QStringList{QStringLiteral("a2")});
    }

    // The refusal of a file by its size: none from 1 byte to 25 MiB.
    void attachmentRefusalBySize_data() {
        // The limit is 25 × 1024 × 1024 = 26'214'400 bytes and is itself accepted. An empty
        // refusal text in a row means that the file is taken.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("empty") << qint64(0) << QStringLiteral("« notes.txt » est vide : il n’a pas été joint.");
        QTest::newRow("one byte") << qint64(1) << QString();
        QTest::newRow("25 MiB exactly") << qint64(26'214'400) << QString();
        QTest::newRow("one byte over 25 MiB") << qint64(26'214'401) << QStringLiteral("« notes.txt » dépasse 25 Mo : il n’a pas été joint.");
    }
    void attachmentRefusalBySize() {
        QFETCH(qint64, size);
        QFETCH(QString, refusal);
        // A file that is accepted gives no value, which becomes the empty text the rows use.
        QCOMPARE(kavelinAttachmentRefusal(QStringLiteral("notes.txt"), size).value_or(QString()), refusal);
    }

    // Files reach the inbox composer's list in order, those of 0 bytes or over 25 MiB left out
    // with a word each, at most 8 with a notice; a paste tells how many came; a late answer after the
    // conversation changed adds nothing.
    void inboxAttachmentsFromPickerDropAndPaste() {
        QTemporaryDir dir;
        StateHarness h;
        const QString png = writeFile(dir, QStringLiteral("photo.png"), pngBytes(Qt::blue));
        const QString empty = writeFile(dir, QStringLiteral("vide.txt"), {});
        // 30'000'000 bytes lie above the limit of 26'214'400, while only one byte of content is
        // written.
        const QString huge = writeFile(dir, QStringLiteral("film.mp4"), QByteArrayLiteral("x"), 30'000'000);
        const QString pdf = writeFile(dir, QStringLiteral("devis.pdf"), QByteArrayLiteral("%PDF-1.4"));
        // The second argument tells whether the channel takes media; the paste further down passes
        // false and gets a notice instead of files.
        await(ingestKavelinComposerAttachments(
            *h.state, true,
            StateHarness::files({ChatMediaFile::onDisk(png), ChatMediaFile::onDisk(empty), ChatMediaFile::onDisk(huge),
                                 ChatMediaFile::onDisk(pdf)}),
            &h.clock));
        QList<PendingAttachment> list = h.state->pendingAttachments();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].name(), QStringLiteral("photo.png"));
        QVERIFY(list[0].previewBytes()); // an image up to 5 MiB keeps its bytes
        // The number at the end of an id counts accepted files, not picked ones: the PDF came
        // fourth, but after two refusals it is number 1.
        QVERIFY(list[0].id().endsWith(QStringLiteral("-0")) && list[1].id().endsWith(QStringLiteral("-1")));
        QVERIFY(!list[1].previewBytes());
        // Both refusals in one notice: a second notice would replace the first on screen.
        QCOMPARE(h.notices, (QStringList{QStringLiteral("« vide.txt » est vide : il n’a pas été joint.\n"
                                                        "« film.mp4 » dépasse 25 Mo : il n’a pas été joint.")}));
        // Emptied so that the check below sees only notices of the next intake.
        h.notices.clear();

        // Seven present, three dropped: the first of them makes eight.
        QList<ChatMediaFile> more;
        // Two are already there, so five more make seven, still under the limit of eight and
        // therefore without a notice.
        for (int i = 0; i < 5; ++i)
            more.append(ChatMediaFile::onDisk(writeFile(dir, QStringLiteral("f%1.txt").arg(i), QByteArrayLiteral("texte"))));
        await(ingestKavelinComposerAttachments(*h.state, true, StateHarness::files(more), &h.clock));
        QCOMPARE(h.state->pendingAttachments().size(), 7);
        QVERIFY(h.notices.isEmpty());
        // Seven and three would be ten: one is added, two are left out, and the notice says that
        // the list was cut.
        await(ingestKavelinComposerAttachments(*h.state, true, StateHarness::files(more.mid(0, 3)), &h.clock));
        QCOMPARE(h.state->pendingAttachments().size(), 8);
        QCOMPARE(h.notices.last(), kKavelinAttachmentsCut);

        // Paste with feedback.
        h.state->setPendingAttachments({});
        // The list was emptied first, or the limit of eight would leave no room. The result is the
        // number of files added, and the true after the source asks for a notice about it.
        QCOMPARE(await(pasteKavelinComposerAttachments(*h.state, true, StateHarness::files({ChatMediaFile::onDisk(png), ChatMediaFile::onDisk(pdf)}),
                                                       true, &h.clock)),
                 2);
        QCOMPARE(h.notices.last(), QStringLiteral("2 médias ajoutés."));
        QCOMPARE(await(pasteKavelinComposerAttachments(*h.state, true, StateHarness::files({}), true, &h.clock)), 0);
        QCOMPARE(h.notices.last(), QStringLiteral("Aucun média compatible dans le presse-papiers."));
        // A channel without media gives 0 although the source has a file, and its notice differs
        // from the one for an empty clipboard.
        QCOMPARE(await(pasteKavelinComposerAttachments(*h.state, false, StateHarness::files({ChatMediaFile::onDisk(png)}),
                                                       true, &h.clock)),
                 0);
        QCOMPARE(h.notices.last(), QStringLiteral("Les médias ne sont pas disponibles pour ce canal."));

        // A picker answering after the conversation changed adds nothing to either.
        h.state->setPendingAttachments({});
        // The lambda below holds its own copy, yet completing this one must release it, so copies
        // of a SharedCompletion have to share one state.
        SharedCompletion<bool> held;
        const auto slow = [held, png]() -> Task<QList<ChatMediaFile>> {
            co_await held;
            co_return QList<ChatMediaFile>{ChatMediaFile::onDisk(png)};
        };
        // The pick is called for conv-1, the state moves to conv-2, and only then is held
        // completed. The file list therefore cannot arrive before the change, with no timing
        // involved.
        Task<void> pick = ingestKavelinComposerAttachments(*h.state, true, slow, &h.clock);
        // Starts from the current inputs so that the conversation is the only thing that changes;
        // workspace, channel and callbacks stay the same.
        KavelinMatureComposerInputs next = h.state->inputs();
        next.conversationId = QStringLiteral("conv-2");
        h.state->update(next);
        held.complete(true);
        await(std::move(pick));
        QVERIFY(h.state->pendingAttachments().isEmpty());
    }

    void mediaTypeOfAMap_data() {
        // Voice is decided by more than the audio type: with kind "voice" but no voice_intent the
        // map is plain audio. A map without a mime falls back to "file", and the mime's case is
        // ignored.
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("type");
        QTest::newRow("image") << R"({"mime":"IMAGE/JPEG"})" << "image";
        QTest::newRow("video") << R"({"mime":"video/mp4"})" << "video";
        QTest::newRow("voice") << R"({"mime":"audio/ogg","voice_intent":true,"kind":"voice"})" << "voice";
        QTest::newRow("voice without intent") << R"({"mime":"audio/ogg","kind":"voice"})" << "audio";
        QTest::newRow("pdf") << R"({"mime":"application/pdf"})" << "file";
        QTest::newRow("no mime") << R"({})" << "file";
    }
    void mediaTypeOfAMap() {
        QFETCH(QString, map);
        QFETCH(QString, type);
        // The parse result is used without a check, so each row has to hold valid JSON.
        QCOMPARE(kavelinComposerMediaType(*json::parse(map.toUtf8())), type);
    }

    void whichMessagesCanBeRepliedTo_data() {
        // The column names the one property to spoil in a message that could otherwise be replied
        // to. A key that matches no branch below leaves the message as it is, so a mistyped
        // refusal row fails instead of passing unnoticed.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("delivered customer message") << "" << true;
        QTest::newRow("not a uuid") << "id" << false;
        QTest::newRow("no provider id") << "external" << false;
        QTest::newRow("messenger message") << "channel" << false;
        QTest::newRow("another workspace") << "workspace" << false;
        QTest::newRow("still sending") << "sending" << false;
        QTest::newRow("failed") << "failed" << false;
        QTest::newRow("system") << "system" << false;
        QTest::newRow("masked") << "masked" << false;
        QTest::newRow("optimistic") << "optimistic" << false;
        QTest::newRow("deleted") << "deleted" << false;
        QTest::newRow("not shown") << "unlisted" << false;
    }
    void whichMessagesCanBeRepliedTo() {
        QFETCH(QString, change);
        QFETCH(bool, allowed);
        KavelinWorkspaceMessage m = replyable(kMessageA);
        bool listed = true;
        if (change == "id") m.id = QStringLiteral("msg-1");
        // An id made of blanks counts as none.
        if (change == "external") m.setExternalMessageId(QStringLiteral("  "));
        if (change == "channel") m.channel = QStringLiteral("messenger");
        if (change == "workspace") m.workspaceId = QStringLiteral("ws-2");
        // Written with a capital so that the row also covers a status in another case.
        if (change == "sending") m.status = QStringLiteral("Sending");
        if (change == "failed") m.status = QStringLiteral("failed");
        if (change == "system") m.senderKind = QStringLiteral("system");
        if (change == "masked") m.confidentialProjection.isProtected = true;
        if (change == "optimistic") m.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"kavelin_optimistic", true}});
        if (change == "deleted") m.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"deleted_at", "2026-03-01T10:00:00Z"}});
        if (change == "unlisted") listed = false;
        KavelinMatureReplySelection selection;
        // The scope is given with blanks and in another case than the message has it. The
        // delivered row is still allowed, so both sides have to be brought to one form before they
        // are compared.
        selection.configure(QStringLiteral(" WS-1 "), QStringLiteral("conv-1"), QStringLiteral("WhatsApp"), QStringLiteral("u1"), true,
                            listed ? QList<KavelinWorkspaceMessage>{m} : QList<KavelinWorkspaceMessage>{});
        QCOMPARE(selection.canSelect(m), allowed);
        // canSelect() and select() must give the same answer, so a choice refused in advance
        // cannot be made directly either.
        QCOMPARE(selection.select(m), allowed);
        // Without the conversation's reply capability, nothing is offered.
        selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), QStringLiteral("u1"), false, {m});
        QVERIFY(!selection.canSelect(m));
    }

    // A choice survives a refresh with its message, goes with it or with the scope, and a send
    // clears only the choice it carried.
    void aChosenReplyFollowsTheList() {
        KavelinMatureReplySelection selection;
        const KavelinWorkspaceMessage a = replyable(kMessageA.toUpper());
        const KavelinWorkspaceMessage b = replyable(kMessageB);
        // Only the list and the session vary between calls; the rest of the scope stays fixed, so
        // a lost choice can be traced to one of these two.
        const auto configure = [&selection](QList<KavelinWorkspaceMessage> list, const QString &session = QStringLiteral("u1")) {
            selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), session, true, list);
        };
        configure({a, b});
        // Attached after the first configure(), so that only the selection itself is counted.
        QSignalSpy changed(&selection, &KavelinMatureReplySelection::changed);
        QVERIFY(selection.select(a));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(selection.current()->replyToMessageId, kMessageA); // canonical: lower case
        configure({a, b}); // a refresh
        QVERIFY(selection.current());
        configure({b}); // the quoted message went
        QVERIFY(!selection.current());
        configure({a, b});
        QVERIFY(selection.select(a));
        // Both messages are still listed, so the choice goes because of the session alone.
        configure({a, b}, QStringLiteral("u2")); // another session
        QVERIFY(!selection.current());

        QVERIFY(selection.select(a));
        // A copy, as a send would hold it, so that it still describes the first message after the
        // choice has moved on.
        const KavelinMatureReplySnapshot sent = *selection.current();
        QVERIFY(selection.canSend(sent));
        QVERIFY(selection.select(b)); // chosen while the send was in flight
        // The snapshot is of the first message while the second is now chosen, so nothing may be
        // cleared; otherwise a finished send would wipe a reply picked for the next one.
        selection.clearIfMatches(sent);
        QCOMPARE(selection.current()->replyToMessageId, kMessageB);
        selection.clearIfMatches(*selection.current());
        QVERIFY(!selection.current());
    }

    // The composer's send carries the reply chosen at that moment, with its checks.
    void aSendCarriesTheChosenReply() {
        StateHarness h;
        KavelinMatureReplySelection selection;
        const KavelinWorkspaceMessage a = replyable(kMessageA);
        selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), {}, true, {a});
        // The source is a function, not a value: the same one gives no reply for the first send
        // and a reply for the second, after a message was chosen. It refers to the local
        // selection, so it may be called only while that exists.
        h.state->setReplySource([&selection]() -> std::optional<KavelinMatureComposerReply> {
            if (!selection.current()) return std::nullopt;
            const KavelinMatureReplySnapshot snapshot = *selection.current();
            // Both callbacks keep the snapshot by value, so they go on speaking of the reply this
            // draft carried even if another is chosen later.
            return KavelinMatureComposerReply{snapshot.replyToMessageId, [&selection, snapshot]() { return selection.canSend(snapshot); },
                                              [&selection, snapshot]() { selection.clearIfMatches(snapshot); }};
        });
        QVERIFY(await(h.state->send(QStringLiteral("Sans citation"))));
        QVERIFY(!h.drafts.last().reply);
        QVERIFY(selection.select(a));
        QVERIFY(await(h.state->send(QStringLiteral("Oui, il reste trois places."))));
        QVERIFY(h.drafts.last().reply);
        QCOMPARE(h.drafts.last().reply->messageId, kMessageA);
        QVERIFY(h.drafts.last().reply->canSend());
        // Configuring with an empty list takes the quoted message away. The draft keeps its reply,
        // but canSend() asks the selection again and now refuses.
        selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), {}, true, {});
        QVERIFY(!h.drafts.last().reply->canSend()); // the quote went before the enqueue
    }

    // The banner shows the chosen message (masked under the privacy mode is tested by the
    // privacy suite's builder) and its close button cancels the reply.
    void theReplyBannerShowsAndCancels() {
        // Declared before the banner, which keeps a pointer to it, so that the banner is destroyed
        // first.
        KavelinMatureReplySelection selection;
        const KavelinWorkspaceMessage a = replyable(kMessageA);
        selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), {}, true, {a});
        KavelinMatureReplyPreview banner(&selection);
        QVERIFY(banner.isHidden());
        QVERIFY(selection.select(a));
        // Nothing was called on the banner itself: choosing a message has to be enough to show it,
        // and clearing the choice enough to hide it.
        QVERIFY(!banner.isHidden());
        QCOMPARE(banner.previewLabel()->text(), a.body().value());
        banner.cancelButton()->click();
        QVERIFY(!selection.current());
        QVERIFY(banner.isHidden());
    }

    // The tray with one file, several, and while sending; the reply banner over a composer.
    void renderTrayAndBanner() {
        // Each look gives four pictures, three of the tray and one of the banner, so twelve in
        // all.
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const QString &form : {QStringLiteral("one"), QStringLiteral("several"), QStringLiteral("sending")}) {
                ComposerHarness h;
                auto c = h.config();
                c.hintText = QStringLiteral("Écrire une réponse Kavelin");
                c.onEmoji = []() {};
                // "several" and "sending" hold the same five attachments, so those two pictures
                // differ by the sending state alone.
                c.pendingAttachments = form == QLatin1String("one") ? sample().mid(0, 1) : sample();
                c.showAttachmentsTray = true;
                c.attachmentsSending = form == QLatin1String("sending");
                if (c.attachmentsSending) c.attachmentsStatusText = QStringLiteral("Envoi en cours...");
                auto *frame = new QWidget;
                auto *layout = new QVBoxLayout(frame);
                layout->setContentsMargins(12, 12, 12, 8);
                // The stretch takes the spare height above, which keeps the bar at the bottom of
                // the frame.
                layout->addStretch(1);
                layout->addWidget(new ChatInputBar(c));
                QVERIFY(offscreen_render::renderToPng(frame, QSize(720, 460), mode,
                                                     attachmentsRenderPath(QStringLiteral("tray-") + form, mode)));
            }
            KavelinMatureReplySelection selection;
            const KavelinWorkspaceMessage a = replyable(kMessageA);
            selection.configure(QStringLiteral("ws-1"), QStringLiteral("conv-1"), QStringLiteral("whatsapp"), {}, true, {a});
            // Chosen before the banner is built, so the banner has to show a choice that already
            // exists and not only later changes.
            selection.select(a);
            ComposerHarness h;
            auto c = h.config();
            c.hintText = QStringLiteral("Écrire une réponse Kavelin");
            auto *frame = new QWidget;
            auto *layout = new QVBoxLayout(frame);
            layout->setContentsMargins(12, 12, 12, 8);
            layout->addStretch(1);
            layout->addWidget(new KavelinMatureReplyPreview(&selection));
            layout->addWidget(new ChatInputBar(c));
            QVERIFY(offscreen_render::renderToPng(frame, QSize(720, 200), mode,
                                                 attachmentsRenderPath(QStringLiteral("reply-banner"), mode)));
        }
    }
};

KAVELIN_TEST(ComposerAttachmentsTest)
#include "composer_attachments_test.moc"
