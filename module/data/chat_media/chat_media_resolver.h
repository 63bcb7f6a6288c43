#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The one place where the media of a chat message become something a screen can show: the
// descriptors of a message (no network), and on demand one descriptor's displayable URL,
// cached and shared between concurrent callers. Failures come back as descriptors, never thrown.
class ChatMediaResolver final {
public:
    static ChatResolvedMessage resolveMessage(const Message &message);

    static Task<ChatResolvedMedia> resolveMediaUrl(Message message, ChatResolvedMedia media, bool forceRefresh = false,
                                                   ChatMediaResolutionIntent intent = ChatMediaResolutionIntent::automaticPreview);
    // All started at once; the results in the order of `mediaList`.
    static Task<QList<ChatResolvedMedia>> resolveMediaUrls(
        Message message, QList<ChatResolvedMedia> mediaList,
        ChatMediaResolutionIntent intent = ChatMediaResolutionIntent::automaticPreview);
    // The cached answer, without starting anything.
    static std::optional<ChatResolvedMedia> peekResolvedMedia(const Message &message, const ChatResolvedMedia &media);
    static std::optional<ChatResolvedMedia> matchPreferred(const ChatResolvedMessage &resolved,
                                                           const std::optional<MessageMedia> &preferred = std::nullopt);

    // A message of emoji alone (skin tones, joiners and variation selectors allowed).
    static bool isEmojiOnly(const QString &text);

    // "legacy|<conversation>", "workspace|<workspace>|<conversation>", or
    // "workspace-untrusted|<per-object id>|<conversation>" when the workspace ids disagree.
    static QString cacheScope(const Message &message);
    static QString resolverCacheKey(const Message &message, const ChatResolvedMedia &media);
    static bool deferPrivateWorkspaceMedia(const Message &message, ChatMediaResolutionIntent intent);
    static QString normalizedSourceChannel(const QString &channel);
    static ChatResolvedMedia explicitActionFallback(const ChatResolvedMedia &media);
    static bool sameResolvedMediaIdentity(const ChatResolvedMedia &a, const ChatResolvedMedia &b);
    static ChatResolvedMediaKind inferKind(const std::optional<QString> &fileName, const std::optional<QString> &type,
                                           const std::optional<QString> &mime, const std::optional<QString> &waType);

    static void resetForTests();

private:
    ChatMediaResolver() = delete;
};

// The media cache scope of a message (see ChatMediaResolver::cacheScope).
inline QString chatMediaCacheScope(const Message &message) { return ChatMediaResolver::cacheScope(message); }

} // namespace kavelin::message
