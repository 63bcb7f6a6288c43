/*
 * Decides which rows need an identity reload and joins two reads of one conversation into the row
 * to show. The merge has two directions: a reload supplies the identity while the shown row keeps
 * the rest, and an ordinary list read supplies the rest while a strong earlier identity stays.
 * Confidential rows are passed through whole in both, never mixed with fields of another row.
 */
#include "workspace_inbox/kavelin_workspace_identity_merge.h"

#include <QStringList>

namespace kavelin::workspace_inbox {

namespace {

using OptionalText = std::optional<QString>;

// Blank text counts as missing: "  " before "Shop" gives "Shop". The chosen text is returned
// untrimmed, and `second` comes back even if it is blank or unset.
OptionalText preferIdentityText(const OptionalText &first, const OptionalText &second) {
    if (first && !first->trimmed().isEmpty()) return first;
    return second;
}

// The business sender's fields of `primary`, completed from `fallback` where blank, into `patch`.
void completeSenderFields(KavelinWorkspaceConversationFields &patch, const KavelinWorkspaceConversation &primary,
                          const KavelinWorkspaceConversation &fallback) {
    patch.senderDisplayName = preferIdentityText(primary->senderDisplayName, fallback->senderDisplayName);
    patch.senderDisplayNumber = preferIdentityText(primary->senderDisplayNumber, fallback->senderDisplayNumber);
    patch.whatsappConnectionId = preferIdentityText(primary->whatsappConnectionId, fallback->whatsappConnectionId);
    patch.senderProfileCode = preferIdentityText(primary->senderProfileCode, fallback->senderProfileCode);
    patch.senderPhoneNumberId = preferIdentityText(primary->senderPhoneNumberId, fallback->senderPhoneNumberId);
    patch.senderWabaId = preferIdentityText(primary->senderWabaId, fallback->senderWabaId);
}

} // namespace

bool kavelinInboxIdentityNeedsHydration(const KavelinWorkspaceInboxItem &item) {
    if (item.conversation.isConfidential()) return false;
    const auto source = item.resolvedIdentity().source;
    return source == KavelinContactIdentitySource::phone || source == KavelinContactIdentitySource::whatsappFallback
           || source == KavelinContactIdentitySource::conversationFallback;
}

// The NUL separator keeps neighbouring fields apart, so "ab" with "c" and "a" with "bc" give
// different fingerprints.
QString kavelinInboxIdentityFingerprint(const KavelinWorkspaceInboxItem &item) {
    const auto identity = item.resolvedIdentity();
    const auto &projection = item.conversation->confidentialProjection;
    return QStringList{identity.displayName,
                       identity.phone,
                       kavelinContactIdentitySourceName(identity.source),
                       projection.isProtected ? QStringLiteral("true") : QStringLiteral("false"),
                       QStringLiteral("false"),
                       projection.workspaceId.value_or(QStringLiteral("null"))}
        .join(QChar(0));
}

KavelinWorkspaceInboxItem mergeKavelinWorkspaceInboxIdentity(const KavelinWorkspaceInboxItem &previous,
                                                             const KavelinWorkspaceInboxItem &incoming,
                                                             bool authoritativeIdentity) {
    if (authoritativeIdentity) {
        // Here the reload wins even over a confidential shown row, so this is the one path by
        // which a visible row can replace it.
        if (previous.conversation.isConfidential() || incoming.conversation.isConfidential()) return incoming;
        KavelinWorkspaceInboxItem merged;
        merged.conversation = previous.conversation.copyWith([&](KavelinWorkspaceConversationFields &patch) {
            completeSenderFields(patch, incoming.conversation, previous.conversation);
            // Unlike the sender fields, these are taken without a fallback; an empty title in the
            // reload replaces the old one.
            patch.title = incoming.conversation->title;
            patch.externalContactId = incoming.conversation->externalContactId;
            patch.confidentialProjection = incoming.conversation->confidentialProjection;
        });
        merged.contact = incoming.contact;
        // Both branches prefer the list row's connection: that is `previous` here and `incoming`
        // below.
        merged.connection = previous.connection ? previous.connection : incoming.connection;
        merged.identityHints = incoming.identityHints;
        return merged;
    }
    // The order matters: a row that has become confidential replaces the shown one first, and only
    // then does a confidential shown row hold out against a visible list read.
    if (incoming.conversation.isConfidential()) return incoming;
    if (previous.conversation.isConfidential()) return previous;
    const auto conversation = incoming.conversation.copyWith([&](KavelinWorkspaceConversationFields &patch) {
        completeSenderFields(patch, incoming.conversation, previous.conversation);
    });
    // A weak earlier identity is not worth keeping, so the incoming contact and hints stand, even
    // if they are weak too. Otherwise the earlier contact and hints are carried over.
    if (kavelinInboxIdentityNeedsHydration(previous)) return incoming.copyWith(conversation);
    KavelinWorkspaceInboxItem merged;
    merged.conversation = conversation;
    merged.contact = previous.contact;
    merged.connection = incoming.connection ? incoming.connection : previous.connection;
    merged.identityHints = previous.identityHints;
    return merged;
}

} // namespace kavelin::workspace_inbox
