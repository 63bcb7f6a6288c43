#pragma once

#include "chat_models/pending_attachment.h"
#include "chat_media/chat_media_file.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <functional>

class Clock;

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinMatureComposerState;

inline constexpr qint64 kKavelinAttachmentMaxBytes = 26'214'400;     // 25 MiB
inline constexpr qint64 kKavelinAttachmentPreviewBytes = 5'242'880;  // 5 MiB
inline constexpr int kKavelinMaxAttachments = 8;
inline const QString kKavelinAttachmentsCut = QStringLiteral("Maximum : 8 pièces jointes par message.");

// The current attachments then the new ones, cut to the first 8; `cut` when some new ones were left out.
struct KavelinAttachmentMerge {
    QList<PendingAttachment> attachments;
    bool cut = false;
};
KavelinAttachmentMerge mergeKavelinAttachments(const QList<PendingAttachment> &current, const QList<PendingAttachment> &added);

// "Aucun média compatible dans le presse-papiers.", "1 média ajouté.", "n médias ajoutés.".
QString kavelinClipboardNotice(int count);

// "image", "video", "voice", "audio" or "file" by a media map's "mime" (voice: audio with
// "voice_intent" true and "kind" "voice").
QString kavelinComposerMediaType(const Json &map);

// Why a file is not joined: "« nom » est vide : il n’a pas été joint." (0 bytes) or "« nom »
// dépasse 25 Mo : il n’a pas été joint." (above 25 MiB); none when it may be.
std::optional<QString> kavelinAttachmentRefusal(const QString &name, qint64 sizeBytes);

// Files in order as pending attachments, ids of the time in microseconds and the position in the
// batch, preview bytes for images up to 5 MiB; an empty file or one above 25 MiB is left out with
// its refusal, in the order of the files.
struct KavelinPendingFiles {
    QList<PendingAttachment> attachments;
    QStringList refusals;
};
Task<KavelinPendingFiles> kavelinToPending(QList<ChatMediaFile> files, qint64 nowMicros);

// Where the composer's files come from: the platform's dialogs and the clipboard. Each answers
// the files it got (empty when cancelled); an error propagates to the caller.
struct KavelinComposerAttachmentSources {
    std::function<Task<QList<ChatMediaFile>>()> pickImages;
    std::function<Task<QList<ChatMediaFile>>()> pickFiles;
    std::function<Task<QList<ChatMediaFile>>()> readClipboardImages;
};
// The application's: the file dialog (several files; images only for the gallery) and the
// system clipboard, a pasted image written to a file of its own so the upload can read it.
KavelinComposerAttachmentSources kavelinApplicationAttachmentSources(QWidget *dialogParent);

// Gate for a media pick, then the producer, then the append: nothing when the gate refuses,
// the channel has no media, or the composer changed conversation meanwhile.
Task<void> ingestKavelinComposerAttachments(KavelinMatureComposerState &state, bool mediaSupported,
                                            std::function<Task<QList<ChatMediaFile>>()> producer, Clock *clock);
// The clipboard's images into the tray; answers how many were made (before the cut of 8).
Task<int> pasteKavelinComposerAttachments(KavelinMatureComposerState &state, bool mediaSupported,
                                          std::function<Task<QList<ChatMediaFile>>()> reader, bool showFeedback,
                                          Clock *clock);
// Appends to the state's list (merge and cut notice); nothing for an empty list.
void appendKavelinComposerAttachments(KavelinMatureComposerState &state, const QList<PendingAttachment> &added);

} // namespace kavelin::mature_workspace
