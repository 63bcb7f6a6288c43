#pragma once

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_entry.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

// A copy the outbox could not make; the text is French, for the agent.
class OutboxAttachmentError : public std::runtime_error {
public:
    explicit OutboxAttachmentError(const QString &text) : std::runtime_error(text.toStdString()), _text(text) {}
    const QString &text() const { return _text; }

private:
    QString _text;
};

// Reads, measures and copies the outbox's own files: every local attachment is copied at
// enqueue under "<support>/chat_outbox/<conversation id or pending>/<local id>/" and the copy
// has reached the disk before the entry is written.
class OutboxAttachmentReader final {
public:
    // `supportFolder`: the application-support folder.
    explicit OutboxAttachmentReader(QString supportFolder) : _supportFolder(std::move(supportFolder)) {}

    QString outboxFolder() const;

    // The copy of a local file draft, flushed, named by its index and extension ("0.jpg"). A
    // remote-reusable draft is not copied: its remote URL, else its remote path, else "".
    // Fails with OutboxAttachmentError when the conversation id is not a UUID, the source is
    // not a local file, or the copy fails; nothing is left of a failed copy.
    Task<QString> cacheLocalFile(OutboxAttachmentDraft draft, QString conversationId, int index, QString localId) const;

    // The file's length for a non-empty path, else (or on any error) the fallback (none as 0).
    static qint64 computeLength(const QString &path, std::optional<qint64> fallbackLength);

    // Removes every copy under the outbox folder that no stored attachment references, and
    // the folders left empty. Gives the number of files removed.
    int removeUnreferencedCopies(const QList<OutboxEntry> &entries) const;

    // ".jpg" from a file name (from the last point of its base name; a name that begins with its
    // only point has none), else from the MIME type.
    static QString extensionOfName(const QString &fileName);
    static QString extFromMime(const QString &mime);
    static QString extensionFromDraft(const OutboxAttachmentDraft &draft);
    static QString resolveExtension(const OutboxAttachment &attachment);

    // Copies in chunks (bounded memory for any size) into a file that is synced before it takes
    // its name: a copy that exists is a whole copy. False, with nothing left, when it fails.
    static bool copyDurably(const QString &source, const QString &target);

private:
    QString _supportFolder;
};

} // namespace kavelin::message
