/*
 * Measures a message in Unicode code points against the ceiling of its channel and words the
 * French refusal when it is over. The error path trims the text before counting it, so blanks
 * around a message never push it over.
 */
#include "chat_models/message_text_limits.h"

#include "runtime/text/text.h"

namespace kavelin::message {

int messageCodePointCount(const QString &text) { return text::codePointCount(text); }

int messageTextLimit(const QString &channel) {
    // Case and surrounding blanks do not matter: " WhatsApp " gets 4096.
    const QString key = channel.trimmed().toLower();
    if (key == QLatin1String("whatsapp")) return 4096;
    if (key == QLatin1String("messenger") || key == QLatin1String("facebook") || key == QLatin1String("instagram"))
        return 2000;
    return 6000;
}

std::optional<QString> messageTextLengthError(const QString &text, const QString &channel) {
    const int count = messageCodePointCount(text.trimmed());
    const int limit = messageTextLimit(channel);
    // The limit itself is allowed: 4096 code points pass on WhatsApp, 4097 give the error.
    if (count <= limit) return std::nullopt;
    return QStringLiteral("Le message contient %1 caractères ; maximum %2 pour ce canal. Raccourcissez le texte. "
                          "Le brouillon est conservé.")
        .arg(count)
        .arg(limit);
}

} // namespace kavelin::message
