#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

// One file written into the Downloads folder: its base name there, after the collision rule.
struct ChatMediaDownloadSavedFile {
    QString fileName;
    bool operator==(const ChatMediaDownloadSavedFile &) const = default;
};

// Why one download failed; the text is French and may be shown as it is.
class ChatMediaDownloadError : public std::runtime_error {
public:
    explicit ChatMediaDownloadError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

struct ChatMediaSourceLoadOptions {
    qint64 maxBytes = 200LL * 1024 * 1024;
    qint64 timeoutMicros = seconds(120); // the whole request, every redirect hop included
    int maxRedirects = 5;
};

// The bytes of a source, or the French text of why there are none.
struct ChatMediaSourceLoad {
    std::optional<QByteArray> bytes;
    QString failure;
};

// The bytes behind a data: URI, a file: URI, an absolute path of an existing file, or an http(s)
// URL. HTTP redirects are followed (never from https to http), only 2xx counts, and the request
// has a time-out and a size cap that abort it. A file: URI naming a host and UNC paths are
// refused. Never throws.
Task<ChatMediaSourceLoad> loadChatMediaSourceBytes(QString source, ChatMediaSourceLoadOptions options = {});

// Loads the source and writes it into the Downloads folder (the documents folder when the platform
// has none) under the given name, never over an existing file: "stem (k).ext" for the first free
// k, the file created exclusively. Fails with ChatMediaDownloadError. The MIME type is not used.
// `folder`: another folder than the Downloads one (the pictures folder of the image viewer).
Task<ChatMediaDownloadSavedFile> saveChatMediaDownloadTarget(QString sourceUrl, QString fileName, QString mimeType = {},
                                                             std::optional<QString> folder = std::nullopt);

// The folder downloads go to, created when missing.
QString chatMediaDownloadFolder();
// Tests point downloads at a folder of their own; nothing restores the platform's.
void setChatMediaDownloadFolderForTests(std::optional<QString> folder);
// The user's pictures folder (the image viewer saves there), created when missing; empty where the
// platform has none.
QString chatMediaPicturesFolder();
void setChatMediaPicturesFolderForTests(std::optional<QString> folder);
// Windows device names ("CON", "NUL", "COM1.txt", …) get a leading "_"; other names pass.
QString avoidReservedDeviceFileName(const QString &name);
// Drops the HTTP client of downloads and clipboard copies (it holds the shared clock).
void resetChatMediaDownloadTargetForTests();

} // namespace kavelin::message
