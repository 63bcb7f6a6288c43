#include "chat_media/chat_media_kinds.h"

namespace kavelin::message {

QString chatResolvedMediaKindName(ChatResolvedMediaKind kind) {
    switch (kind) {
    case ChatResolvedMediaKind::image: return QStringLiteral("image");
    case ChatResolvedMediaKind::sticker: return QStringLiteral("sticker");
    case ChatResolvedMediaKind::video: return QStringLiteral("video");
    case ChatResolvedMediaKind::pdf: return QStringLiteral("pdf");
    case ChatResolvedMediaKind::audio: return QStringLiteral("audio");
    case ChatResolvedMediaKind::file: return QStringLiteral("file");
    case ChatResolvedMediaKind::reaction: return QStringLiteral("reaction");
    case ChatResolvedMediaKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString chatMediaPreviewValidationStatusName(ChatMediaPreviewValidationStatus status) {
    switch (status) {
    case ChatMediaPreviewValidationStatus::unresolved: return QStringLiteral("unresolved");
    case ChatMediaPreviewValidationStatus::validating: return QStringLiteral("validating");
    case ChatMediaPreviewValidationStatus::ready: return QStringLiteral("ready");
    case ChatMediaPreviewValidationStatus::retrying: return QStringLiteral("retrying");
    case ChatMediaPreviewValidationStatus::failed: return QStringLiteral("failed");
    case ChatMediaPreviewValidationStatus::fallbackReady: break;
    }
    return QStringLiteral("fallbackReady");
}

ChatMediaStorageContext resolveChatMediaStorageContextForChannel(const QString &channel) {
    const QString lower = channel.toLower();
    if (lower == QLatin1String("visitors") || lower == QLatin1String("webvisitor") || lower == QLatin1String("visitor"))
        return ChatMediaStorageContext::visitor;
    return ChatMediaStorageContext::member;
}

} // namespace kavelin::message
