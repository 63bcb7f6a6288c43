/*
 * Turns the parts of a page address into nested text keys: actor, workspace, conversation, then
 * revision and variant. Each longer prefix is built on the shorter one, so a "starts with" match
 * selects all pages of an actor, a workspace or a conversation.
 */
#include "workspace_inbox/kavelin_workspace_message_cache_address.h"

#include <QByteArray>

namespace kavelin::workspace_inbox {

QString kavelinWorkspaceMessageCacheKeyPart(const QString &text) {
    return QString::fromLatin1(text.trimmed().toLower().toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                                          | QByteArray::OmitTrailingEquals));
}

QString KavelinWorkspaceMessageCacheAddress::variantOf(int pageSize, const std::optional<Instant> &cursorAt,
                                                       const std::optional<QString> &cursorId) {
    const QString null = QStringLiteral("null");
    // Milliseconds always take three digits, so equal times give equal text. A first page of 100
    // without a cursor becomes "100::null::null".
    const QString at = cursorAt ? cursorAt->toDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")) : null;
    const QString id = cursorId ? cursorId->trimmed().toLower() : null;
    return QString::number(pageSize) + QStringLiteral("::") + at + QStringLiteral("::") + id;
}

QString kavelinWorkspaceMessageCacheActorPrefix(const QString &actor) {
    // The closing colon matters: "abc" encodes to "YWJj" and "abcdef" to "YWJjZGVm", so without it
    // the first actor's prefix would also match the second's keys.
    return QString::fromLatin1(kKavelinWorkspaceMessagePageKeyPrefix) + kavelinWorkspaceMessageCacheKeyPart(actor)
           + QLatin1Char(':');
}

QString KavelinWorkspaceMessageCacheAddress::actorPrefix() const { return kavelinWorkspaceMessageCacheActorPrefix(actor); }

QString KavelinWorkspaceMessageCacheAddress::workspacePrefix() const {
    return actorPrefix() + kavelinWorkspaceMessageCacheKeyPart(workspace) + QLatin1Char(':');
}

QString KavelinWorkspaceMessageCacheAddress::conversationPrefix() const {
    return workspacePrefix() + kavelinWorkspaceMessageCacheKeyPart(conversation) + QLatin1Char(':');
}

QString KavelinWorkspaceMessageCacheAddress::storageKey() const {
    // The variant holds colons of its own; encoding hides them, so the key's colons only separate
    // parts.
    return conversationPrefix() + kavelinWorkspaceMessageCacheKeyPart(revision) + QLatin1Char(':')
           + kavelinWorkspaceMessageCacheKeyPart(variant);
}

KavelinWorkspaceMessageCacheAddress kavelinWorkspaceMessageCacheWorkspaceAddress(const QString &actor,
                                                                                const QString &workspaceId) {
    return {actor, workspaceId.trimmed().toLower(), QString(), QString(),
            KavelinWorkspaceMessageCacheAddress::variantOf(0, std::nullopt, std::nullopt)};
}

} // namespace kavelin::workspace_inbox
