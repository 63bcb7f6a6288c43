/*
 * Holds small decisions behind owner-only tools, the owner badge, message selection and
 * click-to-chat links. The owner member id and the link host come from macros that a build may
 * define beforehand; they are copied into constants and the macros are then undefined, so the
 * functions depend only on the constants.
 */
#include "chat_rules/owner_checks.h"

#include "chat_models/chat_shared_contact.h"

#include <exception>

#ifndef KAVELIN_OWNER_MEMBER_ID
#define KAVELIN_OWNER_MEMBER_ID ""
#endif
#ifndef KAVELIN_WHATSAPP_CLICK_TO_CHAT_HOST
#define KAVELIN_WHATSAPP_CLICK_TO_CHAT_HOST "wa.me"
#endif

namespace kavelin::message {

namespace owner_checks_detail {
const char *const ownerMemberId = KAVELIN_OWNER_MEMBER_ID;
const char *const clickToChatHost = KAVELIN_WHATSAPP_CLICK_TO_CHAT_HOST;
} // namespace owner_checks_detail

#undef KAVELIN_OWNER_MEMBER_ID
#undef KAVELIN_WHATSAPP_CLICK_TO_CHAT_HOST

bool hasServerOwnerRights(const ServerOwnerAccess &access) {
    // Comes first, so a context with isOwner set but fromServer false still grants nothing.
    if (!access.fromServer) return false;
    return access.isOwner || access.workspaceRole.trimmed().toLower() == QLatin1String("owner");
}

bool hasKavelinAccess(const std::function<bool()> &isOwner) {
    if (!isOwner) return false;
    try {
        return isOwner();
    } catch (...) {
        return false;
    }
}

QString configuredOwnerMemberId() {
    return QString::fromUtf8(owner_checks_detail::ownerMemberId).trimmed();
}

bool shouldShowOwnerBadge(const std::optional<QString> &firstId, const std::optional<QString> &secondId,
                          const QString &ownerMemberId) {
    // Without this exit, a blank id would trim to an empty text and equal the unconfigured owner
    // id.
    if (ownerMemberId.isEmpty()) return false;
    if (secondId && secondId->trimmed() == ownerMemberId) return true;
    return firstId && firstId->trimmed() == ownerMemberId;
}

std::optional<MessageSelectionCheckbox> messageSelectionCheckbox(const MessageActionCallbacks *callbacks) {
    if (!callbacks || !callbacks->selectionMode) return std::nullopt;
    MessageSelectionCheckbox box;
    box.checked = callbacks->isSelected;
    return box;
}

std::optional<QUrl> sharedContactWhatsappUri(const SharedContactPhone &phone) {
    if (!phone.e164 || phone.e164->isEmpty()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(owner_checks_detail::clickToChatHost));
    // The path takes the number without its first character, the "+" of E.164: "+237612" gives
    // "/237612".
    url.setPath(QLatin1Char('/') + phone.e164->mid(1));
    return url;
}

} // namespace kavelin::message
