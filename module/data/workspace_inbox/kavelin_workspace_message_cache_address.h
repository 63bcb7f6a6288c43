#pragma once

#include "runtime/time/instant.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// The box of the message pages kept on disk, and its owner entry.
inline constexpr const char *kKavelinWorkspaceMessagePagesBox = "kavelin_workspace_message_pages_v1";
inline constexpr const char *kKavelinWorkspaceMessageActiveActorKey = "kvwmp:active_actor";
inline constexpr const char *kKavelinWorkspaceMessagePageKeyPrefix = "kvwmp:1:";

// One variable part of a page key: trimmed, lower-cased, UTF-8, URL-safe Base64 without "=".
// The alphabet has no colon, so prefixes of different parts never overlap.
QString kavelinWorkspaceMessageCacheKeyPart(const QString &text);

// Where one page lives on disk. Builders trim and lower-case the workspace and conversation.
struct KavelinWorkspaceMessageCacheAddress {
    QString actor;
    QString workspace;
    QString conversation;
    QString revision; // the projection's security revision, compared as it is
    QString variant;  // page size, cursor time and cursor id joined by "::"

    // "100::2026-01-05T10:00:00.000Z::<id>", a missing value written as null.
    static QString variantOf(int pageSize, const std::optional<Instant> &cursorAt,
                             const std::optional<QString> &cursorId);

    QString actorPrefix() const;
    QString workspacePrefix() const;
    QString conversationPrefix() const;
    QString storageKey() const;

    bool operator==(const KavelinWorkspaceMessageCacheAddress &) const = default;
};

// The address of whole-workspace operations: no conversation, no revision, variant 0::null::null.
KavelinWorkspaceMessageCacheAddress kavelinWorkspaceMessageCacheWorkspaceAddress(const QString &actor,
                                                                                const QString &workspaceId);
// "kvwmp:1:" and the key part of the actor and ":".
QString kavelinWorkspaceMessageCacheActorPrefix(const QString &actor);

} // namespace kavelin::workspace_inbox
