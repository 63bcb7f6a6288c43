#pragma once

#include <QString>

namespace kavelin::message {

class Message;

// Local references (file:, content:, blob:, absolute and drive-letter paths) open files on this
// machine. They are taken only from this client's own outbox entries, never from server rows or
// message text; a file: URI naming a host and UNC paths (an outbound SMB connection on Windows)
// are refused always.
class ChatMediaLocalReferencePolicy final {
public:
    // file:, content:, blob:, "/…", "C:\…", "\\server\share", "//server/share"; not a storage
    // URL path.
    static bool isLocalReference(const QString &text);
    // "/storage/v1/object/…": a storage URL without its host, which names an object, not a file.
    static bool isStorageUrlPath(const QString &text);
    // A file: URI with a host, or a UNC path.
    static bool isAlwaysRefused(const QString &text);
    // Whether `message` may carry local references at all: only this client's own outbox entries.
    static bool allowsLocalReferences(const Message &message);
    // Whether the reference may be used for this message: not local, or local and allowed.
    static bool accepts(const Message &message, const QString &reference);
    // For callers without a message (a bare reference from a descriptor): no always-refused form.
    static bool acceptsWithoutMessage(const QString &reference) { return !isAlwaysRefused(reference); }

    // The machine reason of a refused reference.
    static QString refusalReason() { return QStringLiteral("local_reference_refused"); }

private:
    ChatMediaLocalReferencePolicy() = delete;
};

} // namespace kavelin::message
