/*
 * Decides from a message's own fields whether it may be deleted; the rule for everyone adds a
 * channel test, blind to case and outer spaces, to the personal rule.
 */
#include "chat_services/confirmed_message_deletions.h"

namespace kavelin::message::confirmed_message_deletions {

bool canDeleteForMe(const Message &message) {
    if (message.id().isEmpty() || message.deletedAt()) return false;
    if (message.isOutbox()) return message.status() == QLatin1String("sent");
    return true;
}

bool canDeleteForEveryone(const Message &message) {
    if (message.channel().trimmed().toLower() == QLatin1String("whatsapp")) return false;
    return canDeleteForMe(message);
}

} // namespace kavelin::message::confirmed_message_deletions
