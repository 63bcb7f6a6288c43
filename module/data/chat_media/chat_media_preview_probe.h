#pragma once

#include "chat_media/chat_media_kinds.h"
#include "runtime/async/task.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The outcome of checking one candidate URL before a bubble shows it.
struct ChatMediaPreviewValidation {
    ChatMediaPreviewValidationStatus status = ChatMediaPreviewValidationStatus::failed;
    QString reason; // a machine reason: "head_200", "http_404", "validation_timeout", …
    std::optional<int> httpCode;
};

// One cheap request per URL: a ranged GET (bytes 0 to 2048) for storage URLs of the backend, a
// HEAD for other hosts with a ranged GET when the server refuses HEAD. Each request is bounded to
// 8 s from the moment it is sent, under the shared media request bound. Never throws.
class ChatMediaPreviewProbe final {
public:
    static Task<ChatMediaPreviewValidation> validate(QString url);
    static ChatMediaPreviewValidation ready(const QString &reason);

    // The host whose "/storage/v1/" paths are probed with a ranged GET; the build's backend
    // origin unless a test sets another.
    static QString apiHost();
    static void setApiOriginForTests(const QString &origin);
    // Drops the shared HTTP client (it holds the clock it was made with).
    static void resetForTests();

private:
    ChatMediaPreviewProbe() = delete;
};

} // namespace kavelin::message
