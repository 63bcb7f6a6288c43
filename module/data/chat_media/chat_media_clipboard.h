#pragma once

#include "chat_media/chat_media_file.h"
#include "runtime/async/task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::message {

// The image side of the system clipboard.
class ChatClipboardImages {
public:
    virtual ~ChatClipboardImages() = default;
    // The clipboard's image as PNG bytes; nothing when it holds none.
    virtual std::optional<QByteArray> readPng() = 0;
    // Puts the image of these bytes on the clipboard; false when they do not decode.
    virtual bool writeImage(const QByteArray &bytes) = 0;

    // The composition root's clipboard: the application's unless the root was given another.
    static ChatClipboardImages &shared();
    // The application clipboard (QGuiApplication).
    static std::shared_ptr<ChatClipboardImages> application();
};

// The pasted image as one in-memory PNG file named "pasted_<yyyyMMdd>_<HHmmss>_0.png" (local
// time), or an empty list. Never fails.
Task<QList<ChatMediaFile>> readImagesFromClipboardImpl();

// The image of a message on the clipboard, as PNG when it decodes. `source`: a data: URI, a file:
// URI or an absolute path of an existing file, or an http(s) URL (redirects followed, 2xx only,
// time-out and size cap). Fails with std::runtime_error "Image introuvable." when no bytes come.
Task<void> copyImageFromSourceImpl(QString source);

inline constexpr qint64 kChatClipboardMaxImageBytes = 32LL * 1024 * 1024;

} // namespace kavelin::message
