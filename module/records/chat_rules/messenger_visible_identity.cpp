/*
 * Picks the name to show for a Messenger page or contact by trimming each candidate and rejecting
 * text that is empty or number-like. Contact names must also clear a placeholder list that page
 * names skip, so a page called "Messenger" keeps its name. The composer hint uses the contact rule
 * and so has a name even when none was given.
 */
#include "chat_rules/messenger_visible_identity.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace {

bool isNumericMessengerIdentifier(const QString &text) {
    // The whole text must consist of these characters: "+237 (6) 12" is rejected, while "Studio
    // 54" passes because of its letters.
    static const QRegularExpression numeric(QStringLiteral("^[+\\d\\s:().-]+$"));
    return numeric.match(text).hasMatch();
}

bool isMessengerPlaceholderName(const QString &text) {
    static const QStringList placeholders{
        QStringLiteral("conversation kavelin"), QStringLiteral("contact inconnu"), QStringLiteral("contact support"),
        QStringLiteral("support contact"),      QStringLiteral("contact messenger"), QStringLiteral("unknown"),
        QStringLiteral("messenger")};
    // Only the text is lower-cased, so entries in the list must be lower case.
    return placeholders.contains(text.toLower());
}

} // namespace

std::optional<QString> messengerPageDisplayName(const std::optional<QString> &name) {
    const QString trimmed = name.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || isNumericMessengerIdentifier(trimmed)) return std::nullopt;
    return trimmed;
}

QString messengerContactDisplayName(const QList<std::optional<QString>> &candidates) {
    for (const auto &candidate : candidates) {
        const QString trimmed = candidate.value_or(QString()).trimmed();
        if (trimmed.isEmpty() || isNumericMessengerIdentifier(trimmed) || isMessengerPlaceholderName(trimmed))
            continue;
        return trimmed;
    }
    return QStringLiteral("Contact Messenger");
}

QString messengerComposerHint(const std::optional<QString> &name) {
    return QStringLiteral("Chatter avec ") + messengerContactDisplayName({name}) + QStringLiteral("...");
}

} // namespace kavelin::message
