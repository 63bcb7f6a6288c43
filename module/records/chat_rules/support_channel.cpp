/*
 * Sorts channel names into families by looking them up in fixed lists, ignoring case and
 * surrounding blanks. The Messenger list is shared, so a spelling added to it changes the
 * Messenger test, the wider support test and the composer phone together.
 */
#include "chat_rules/support_channel.h"

#include <QStringList>
#include <algorithm>

namespace kavelin::message {

namespace {

const QStringList &messengerSupportChannels() {
    static const QStringList channels{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"),
                                      QStringLiteral("fb_messenger"), QStringLiteral("page_messenger")};
    return channels;
}

} // namespace

bool isMessengerSupportChannel(const QString &channel) {
    // Asked for every title: an ASCII channel is compared in place, any other lower-cased.
    const QStringView trimmed = QStringView(channel).trimmed();
    // A single non-ASCII character sends the text through a lower-cased copy; plain ASCII such as
    // " Messenger " is matched below without allocating one.
    if (std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return messengerSupportChannels().contains(trimmed.toString().toLower());
    for (const QString &messenger : messengerSupportChannels())
        if (trimmed.compare(messenger, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool isKavelinSupportChannel(const QString &channel) {
    static const QStringList others{QStringLiteral("members"), QStringLiteral("webvisitor"),
                                    QStringLiteral("webvisitors"), QStringLiteral("visitor"),
                                    QStringLiteral("visitors"), QStringLiteral("whatsapp")};
    // Entries in both lists must be lower case, because only the channel is folded here.
    const QString canonical = channel.trimmed().toLower();
    return others.contains(canonical) || messengerSupportChannels().contains(canonical);
}

std::optional<QString> supportComposerPhone(const QString &channel, const std::optional<QString> &phone) {
    // Any channel outside the Messenger list, even an unknown one, keeps its phone unchanged.
    if (isMessengerSupportChannel(channel)) return std::nullopt;
    return phone;
}

} // namespace kavelin::message
