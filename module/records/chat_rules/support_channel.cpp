#include "chat_rules/support_channel.h"

#include <QStringList>

namespace kavelin::message {

namespace {

const QStringList &messengerSupportChannels() {
    static const QStringList channels{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"),
                                      QStringLiteral("fb_messenger"), QStringLiteral("page_messenger")};
    return channels;
}

} // namespace

bool isMessengerSupportChannel(const QString &channel) {
    return messengerSupportChannels().contains(channel.trimmed().toLower());
}

bool isKavelinSupportChannel(const QString &channel) {
    static const QStringList others{QStringLiteral("members"), QStringLiteral("webvisitor"),
                                    QStringLiteral("webvisitors"), QStringLiteral("visitor"),
                                    QStringLiteral("visitors"), QStringLiteral("whatsapp")};
    const QString canonical = channel.trimmed().toLower();
    return others.contains(canonical) || messengerSupportChannels().contains(canonical);
}

std::optional<QString> supportComposerPhone(const QString &channel, const std::optional<QString> &phone) {
    if (isMessengerSupportChannel(channel)) return std::nullopt;
    return phone;
}

} // namespace kavelin::message
