/*
 * Moves images between the system clipboard and the chat. Pasting takes the clipboard's image as
 * PNG bytes and wraps them in an in-memory file; copying loads a message's source, converts it to
 * PNG where it can and puts it on the clipboard. Both go through the shared clipboard interface,
 * so another implementation can stand in for the application's. A paste that fails gives an empty
 * list, whereas a copy without a usable image throws.
 */
#include "chat_media/chat_media_clipboard.h"

#include "chat_media/chat_media_download_target.h"
#include "chat_media/chat_media_local_reference_policy.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_slot.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <stdexcept>

namespace kavelin::message {

namespace chat_media_clipboard {
namespace {

// Keeps no state and asks for the clipboard on each call. Like other uses of QClipboard, it
// belongs on the GUI thread.
class ApplicationClipboardImages final : public ChatClipboardImages {
public:
    std::optional<QByteArray> readPng() override {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::nullopt;
        const QMimeData *data = clipboard->mimeData();
        if (!data) return std::nullopt;
        // PNG data already on the clipboard is passed on byte for byte, without being decoded. If
        // it is missing or empty, the image is taken in whatever form Qt can read and encoded
        // anew.
        if (data->hasFormat(QStringLiteral("image/png"))) {
            const QByteArray png = data->data(QStringLiteral("image/png"));
            if (!png.isEmpty()) return png;
        }
        const QImage image = clipboard->image();
        if (image.isNull()) return std::nullopt;
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return std::nullopt;
        return out;
    }
    bool writeImage(const QByteArray &bytes) override {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        const QImage image = QImage::fromData(bytes);
        // Bytes that do not decode return before setImage, so the clipboard keeps what it held.
        if (image.isNull()) return false;
        clipboard->setImage(image);
        return true;
    }
};

// Falls back to the input when decoding or encoding fails; writeImage then decodes those bytes
// itself and decides.
QByteArray asPng(const QByteArray &bytes) {
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) return bytes;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || out.isEmpty()) return bytes;
    return out;
}

} // namespace
} // namespace chat_media_clipboard

ChatClipboardImages &ChatClipboardImages::shared() { return CompositionSlot<ChatClipboardImages>::get(); }

std::shared_ptr<ChatClipboardImages> ChatClipboardImages::application() {
    return std::make_shared<chat_media_clipboard::ApplicationClipboardImages>();
}

Task<QList<ChatMediaFile>> readImagesFromClipboardImpl() {
    QList<ChatMediaFile> out;
    try {
        const std::optional<QByteArray> png = ChatClipboardImages::shared().readPng();
        if (png && !png->isEmpty()) {
            // The stamp has a resolution of one second: a paste at 14:07:09 ends in
            // "_140709_0.png", and another within that second gets the same name.
            const QString stamp = Clock::shared().now().toDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
            out.append(ChatMediaFile::inMemory(*png, QStringLiteral("pasted_") + stamp + QStringLiteral("_0.png"),
                                               QStringLiteral("image/png")));
        }
    } catch (...) {
        out.clear();
    }
    co_return out;
}

Task<void> copyImageFromSourceImpl(QString source) {
    const QString trimmed = source.trimmed();
    QByteArray bytes;
    // A blank or refused source skips the load and leaves bytes empty, so it ends in the same
    // error as an image that was not found.
    if (!trimmed.isEmpty() && !ChatMediaLocalReferencePolicy::isAlwaysRefused(trimmed)) {
        ChatMediaSourceLoadOptions options;
        options.maxBytes = kChatClipboardMaxImageBytes;
        ChatMediaSourceLoad load = co_await loadChatMediaSourceBytes(trimmed, options);
        // An unreadable source, a refused answer or an unknown form all mean the same to the user.
        if (load.bytes) bytes = *load.bytes;
    }
    if (bytes.isEmpty()) throw std::runtime_error("Image introuvable.");
    if (!ChatClipboardImages::shared().writeImage(chat_media_clipboard::asPng(bytes)))
        throw std::runtime_error("Image introuvable.");
}

} // namespace kavelin::message
