#pragma once

#include "chat_media/chat_media_kinds.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The first candidate that can be fetched without leaking a private object: a direct reference
// that needs no signing, or the signed URL of one that does; the empty text when none works.
// A public URL of a private object is never handed out. Never throws.
Task<QString> resolveSafeChatMediaSource(QList<std::optional<QString>> candidates, ChatMediaStorageContext context);

} // namespace kavelin::message
