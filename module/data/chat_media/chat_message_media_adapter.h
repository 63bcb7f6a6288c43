#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"

#include <QList>
#include <QString>
#include <memory>

namespace kavelin::message {

// An unmodifiable list of descriptors; the same object comes back while nothing changed.
using ChatResolvedMediaList = std::shared_ptr<const QList<ChatResolvedMedia>>;

// What every chat view asks for the media of a message: the message's own media list plus the
// references buried in its payloads (JSON text, nested maps and lists, bare URLs or storage
// paths), merged without duplicates, turned into descriptors by the media resolver and
// decorated with the sizes and thumbnails found on the way. Memoised per message object and
// per content key (512 most recent). Synchronous; never fails on odd payloads.
class ChatMessageMediaAdapter final {
public:
    static ChatResolvedMediaList resolve(const Message &message);

    // The JSON text of the canonical content map (see the .cpp); two messages with equal
    // content share it, signed URLs that differ only in their signature too.
    static QString adapterCacheKey(const Message &message);

    static constexpr int contentKeyCapacity = 512;
    static int contentKeyCount();
    static void resetForTests();

private:
    ChatMessageMediaAdapter() = delete;
};

} // namespace kavelin::message
