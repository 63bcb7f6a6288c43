/*
 * Brings picked or pasted files into the composer as pending attachments. A source yields
 * ChatMediaFile values, kavelinToPending() turns them into attachments and refusal texts, and
 * appendKavelinComposerAttachments() adds them to the state up to the limit. The pick and paste
 * coroutines run these steps in order, first asking the state's guard. The state may be destroyed
 * or move on during each wait, so both check it again after every co_await before touching it.
 */
#include "inbox_screen/kavelin_composer_attachments.h"

#include "inbox_screen/kavelin_mature_composer_state.h"
#include "chat_media/chat_media_clipboard.h"
#include "chat_media/chat_media_file_identity.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

namespace kavelin::mature_workspace {

// The current attachments are all kept and come first. cut is set only when something was left
// out: with room for two, adding three appends two and sets it, while adding exactly two does not.
KavelinAttachmentMerge mergeKavelinAttachments(const QList<PendingAttachment> &current, const QList<PendingAttachment> &added) {
    KavelinAttachmentMerge merge;
    merge.attachments = current;
    for (const PendingAttachment &attachment : added) {
        if (merge.attachments.size() >= kKavelinMaxAttachments) {
            merge.cut = true;
            break;
        }
        merge.attachments.append(attachment);
    }
    return merge;
}

QString kavelinClipboardNotice(int count) {
    if (count <= 0) return QStringLiteral("Aucun média compatible dans le presse-papiers.");
    if (count == 1) return QStringLiteral("1 média ajouté.");
    return QString::number(count) + QStringLiteral(" médias ajoutés.");
}

// The type comes from the MIME prefix, whatever its case. Audio counts as voice only when
// voice_intent is a real boolean true and kind is "voice"; the string "true" is not enough.
// Whatever matches no prefix is a plain file.
QString kavelinComposerMediaType(const Json &map) {
    const QString mime = json::string(json::member(map, "mime")).toLower();
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    if (mime.startsWith(QLatin1String("audio/"))) {
        const Json &intent = json::member(map, "voice_intent");
        const bool voice = intent.is_boolean() && intent.get<bool>() &&
                           json::string(json::member(map, "kind")) == QLatin1String("voice");
        return voice ? QStringLiteral("voice") : QStringLiteral("audio");
    }
    return QStringLiteral("file");
}

// Returns the text to show, or nothing when the file is accepted. A size of exactly the maximum is
// accepted.
std::optional<QString> kavelinAttachmentRefusal(const QString &name, qint64 sizeBytes) {
    if (sizeBytes < 1) return QStringLiteral("« %1 » est vide : il n’a pas été joint.").arg(name);
    if (sizeBytes > kKavelinAttachmentMaxBytes) return QStringLiteral("« %1 » dépasse 25 Mo : il n’a pas été joint.").arg(name);
    return std::nullopt;
}

// One refused file does not stop the others. The list is taken by value because the loop refers to
// its items across a co_await.
Task<KavelinPendingFiles> kavelinToPending(QList<ChatMediaFile> files, qint64 nowMicros) {
    KavelinPendingFiles result;
    QList<PendingAttachment> &out = result.attachments;
    for (const ChatMediaFile &file : files) {
        // An unknown length counts as 0, so such a file is refused as empty.
        const qint64 size = file.length().value_or(0);
        if (const std::optional<QString> refusal = kavelinAttachmentRefusal(file.name(), size)) {
            result.refusals.append(*refusal);
            continue;
        }
        const ChatMediaFileIdentity identity = co_await inspectChatMediaFile(file);
        std::optional<QByteArray> preview;
        // Only images within the preview limit have their bytes loaded here; other attachments
        // carry no preview.
        if (identity.mimeType.toLower().startsWith(QLatin1String("image/")) && size <= kKavelinAttachmentPreviewBytes)
            preview = file.readAll(kKavelinAttachmentPreviewBytes);
        // The number counts accepted files, so refused ones leave no gap: the first two accepted
        // end in -0 and -1, which keeps ids distinct within the batch.
        const QString id = QString::number(nowMicros) + QLatin1Char('-') + QString::number(out.size());
        out.append(PendingAttachment(id, file.file, file.name(), identity.mimeType, size, std::move(preview),
                                     identity.isVoiceNote));
    }
    co_return result;
}

namespace composer_attachments {
namespace {

// The dialog is modal and returns once it is closed; cancelling gives an empty list. If the parent
// is already gone, the dialog opens without one.
Task<QList<ChatMediaFile>> openDialog(QPointer<QWidget> parent, bool imagesOnly) {
    const QString filter = imagesOnly ? QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.bmp)") : QString();
    const QStringList paths = QFileDialog::getOpenFileNames(
        parent, imagesOnly ? QStringLiteral("Choisir des images") : QStringLiteral("Choisir des fichiers"), QString(), filter);
    QList<ChatMediaFile> files;
    for (const QString &path : paths)
        if (!QFileInfo(path).isDir()) files.append(ChatMediaFile::onDisk(path));
    co_return files;
}

// A pasted image has no file: the upload reads files, so it gets one in the user's temporary folder.
Task<QList<ChatMediaFile>> readClipboardToFiles() {
    QList<ChatMediaFile> images = co_await readImagesFromClipboardImpl();
    QList<ChatMediaFile> files;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/kavelin-pasted");
    QDir().mkpath(dir);
    for (const ChatMediaFile &image : images) {
        // A folder of its own keeps the pasted name as the attachment's name.
        const QString folder = dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().mkpath(folder)) continue;
        const QString path = folder + QLatin1Char('/') + image.name();
        QFile out(path);
        // An image whose file cannot be opened, or whose write reports fewer bytes than it holds,
        // is logged and left out; the loop goes on with the next.
        if (!out.open(QIODevice::WriteOnly) || out.write(image.file.bytes) != image.file.bytes.size()) {
            debuglog::writeLine(QStringLiteral("[Composer] pasted image not written"));
            continue;
        }
        // Flushes what QFile still buffers before the path is handed to code that opens the file
        // again.
        out.close();
        files.append(ChatMediaFile::onDisk(path, image.mimeType));
    }
    co_return files;
}

qint64 nowMicros(Clock *clock) { return (clock ? *clock : Clock::shared()).now().micros(); }

} // namespace
} // namespace composer_attachments

KavelinComposerAttachmentSources kavelinApplicationAttachmentSources(QWidget *dialogParent) {
    // The sources may outlive this widget; the guarded pointer then reads null instead of
    // dangling.
    QPointer<QWidget> parent = dialogParent;
    KavelinComposerAttachmentSources sources;
    sources.pickImages = [parent]() { return composer_attachments::openDialog(parent, true); };
    sources.pickFiles = [parent]() { return composer_attachments::openDialog(parent, false); };
    sources.readClipboardImages = []() { return composer_attachments::readClipboardToFiles(); };
    return sources;
}

// Does nothing on a disposed state or an empty list, so a batch with no accepted file leaves the
// state unchanged.
void appendKavelinComposerAttachments(KavelinMatureComposerState &state, const QList<PendingAttachment> &added) {
    if (state.isDisposed() || added.isEmpty()) return;
    KavelinAttachmentMerge merge = mergeKavelinAttachments(state.pendingAttachments(), added);
    state.setPendingAttachments(std::move(merge.attachments));
    if (merge.cut) state.showNotice(kKavelinAttachmentsCut);
}

// The producer is held by value in the coroutine's frame, but the clock is a raw pointer read only
// after the producer has finished, so it must live that long. Null selects the shared clock.
Task<void> ingestKavelinComposerAttachments(KavelinMatureComposerState &state, bool mediaSupported,
                                            std::function<Task<QList<ChatMediaFile>>()> producer, Clock *clock) {
    QPointer<KavelinMatureComposerState> self = &state;
    if (!mediaSupported) {
        state.showNotice(QStringLiteral("Les médias ne sont pas disponibles pour ce canal."));
        co_return;
    }
    // Taken before the first wait, so a change at any point from here on makes stillCurrent() fail
    // and drops the files.
    const quint64 generation = state.generation();
    const bool allowed = co_await state.guard(KavelinMatureComposeIntent::mediaPick);
    if (!self || !allowed || !self->stillCurrent(generation) || !producer) co_return;
    QList<ChatMediaFile> files = co_await producer();
    if (!self || !self->stillCurrent(generation)) co_return;
    const KavelinPendingFiles pending = co_await kavelinToPending(std::move(files), composer_attachments::nowMicros(clock));
    if (!self || !self->stillCurrent(generation)) co_return;
    appendKavelinComposerAttachments(*self, pending.attachments);
    // One notice for them all: a notice replaces the one before it, so one each would leave only
    // the last refusal on screen.
    if (!pending.refusals.isEmpty()) self->showNotice(pending.refusals.join(QLatin1Char('\n')));
}

// Follows the same steps as picking files, with its own guard intent and a count as its result. It
// gives 0 when media is not supported, the guard refuses or the state has moved on.
Task<int> pasteKavelinComposerAttachments(KavelinMatureComposerState &state, bool mediaSupported,
                                          std::function<Task<QList<ChatMediaFile>>()> reader, bool showFeedback,
                                          Clock *clock) {
    QPointer<KavelinMatureComposerState> self = &state;
    if (!mediaSupported) {
        if (showFeedback) state.showNotice(QStringLiteral("Les médias ne sont pas disponibles pour ce canal."));
        co_return 0;
    }
    const quint64 generation = state.generation();
    const bool allowed = co_await state.guard(KavelinMatureComposeIntent::paste);
    if (!self || !allowed || !self->stillCurrent(generation) || !reader) co_return 0;
    QList<ChatMediaFile> files = co_await reader();
    if (!self || !self->stillCurrent(generation)) co_return 0;
    const KavelinPendingFiles pending = co_await kavelinToPending(std::move(files), composer_attachments::nowMicros(clock));
    if (!self || !self->stillCurrent(generation)) co_return 0;
    appendKavelinComposerAttachments(*self, pending.attachments);
    QStringList said = pending.refusals; // one notice, as for picked files
    // showFeedback governs the count and the unsupported-channel notice; refusals are shown either
    // way.
    if (showFeedback) said.append(kavelinClipboardNotice(int(pending.attachments.size())));
    if (!said.isEmpty()) self->showNotice(said.join(QLatin1Char('\n')));
    co_return int(pending.attachments.size());
}

} // namespace kavelin::mature_workspace
