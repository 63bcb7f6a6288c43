#pragma once

#include <QHashFunctions>
#include <QString>

namespace kavelin::message {

// What a medium is. The names (exactly these words) are part of a descriptor's fingerprint.
enum class ChatResolvedMediaKind { image, sticker, video, pdf, audio, file, reaction, unknown };

// How far a descriptor got on its way to a displayable URL.
enum class ChatMediaPreviewValidationStatus { unresolved, validating, ready, retrying, failed, fallbackReady };

// Why a resolution is asked for: a bubble being drawn, or the user's own tap.
enum class ChatMediaResolutionIntent { automaticPreview, explicitUserAction };

// Which storage client serves a medium.
enum class ChatMediaStorageContext { visitor, member };

inline size_t qHash(ChatResolvedMediaKind kind, size_t seed = 0) noexcept { return ::qHash(int(kind), seed); }

QString chatResolvedMediaKindName(ChatResolvedMediaKind kind);
QString chatMediaPreviewValidationStatusName(ChatMediaPreviewValidationStatus status);

// `visitor` for the web-chat channels ("visitors", "webvisitor", "visitor", any case, not
// trimmed), `member` for every other channel.
ChatMediaStorageContext resolveChatMediaStorageContextForChannel(const QString &channel);

} // namespace kavelin::message
