#pragma once

#include "chat_media/chat_media_file.h"
#include "runtime/async/task.h"

#include <QString>

namespace kavelin::message {

// What a file really is: its MIME type (the declared one, else the one its name implies) and
// whether it is one of the recorder's own voice files (audio-only WebM under a "voice_<uuid>"
// name).
struct ChatMediaFileIdentity {
    QString mimeType;
    bool isVoiceNote = false;
    bool operator==(const ChatMediaFileIdentity &) const = default;
};

// Never fails: any read error falls back to the plain MIME type.
Task<ChatMediaFileIdentity> inspectChatMediaFile(ChatMediaFile file);
ChatMediaFileIdentity inspectChatMediaFileNow(const ChatMediaFile &file);

// "voice_" and a UUID, optionally " (n)", then ".webm" or ".weba", any letter case.
bool isRecorderVoiceFileName(const QString &name);

inline constexpr qint64 kChatMediaWebmSniffBytes = 262'144;

} // namespace kavelin::message
