/*
 * Folds channel spellings by exact comparison, so a value in another case or with blanks around it
 * passes through as it is.
 */
#include "chat_values/support_channel_rules.h"

namespace kavelin::message {

QString normalizeSupportInboxChannel(const QString &channel) {
    if (channel == QLatin1String("webvisitor") || channel == QLatin1String("visitors")) return QStringLiteral("webvisitor");
    if (channel == QLatin1String("member") || channel == QLatin1String("support")) return QStringLiteral("members");
    return channel;
}

} // namespace kavelin::message
