/*
 * Normalizes delivery subtypes, sorts out the audio ones, recognises provider channels and words
 * the retry label. The subtype checks share one normalization, so case and surrounding spaces make
 * no difference to them.
 */
#include "outbox_records/outbox_delivery_type.h"

#include <QStringList>

namespace kavelin::message {

// Missing and blank input both give nothing; " PTT " gives "ptt".
std::optional<QString> normalizeOutboxDeliverySubtype(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString normalized = value->trimmed().toLower();
    if (normalized.isEmpty()) return std::nullopt;
    return normalized;
}

std::optional<QString> inferOutboxDeliverySubtype(const std::optional<QString> &type) {
    const std::optional<QString> normalized = normalizeOutboxDeliverySubtype(type);
    static const QStringList audioWords{QStringLiteral("voice"), QStringLiteral("voice_note"), QStringLiteral("ptt"),
                                        QStringLiteral("audio")};
    // Returns the matched word itself, not a common name: "Voice_Note" gives "voice_note", while
    // "image" gives nothing.
    if (normalized && audioWords.contains(*normalized)) return normalized;
    return std::nullopt;
}

// Narrower than the inference above: plain "audio" is an audio subtype there but does not count as
// explicit voice here.
bool isExplicitOutboxVoiceSubtype(const std::optional<QString> &value) {
    const std::optional<QString> normalized = normalizeOutboxDeliverySubtype(value);
    return normalized && (*normalized == QLatin1String("voice") || *normalized == QLatin1String("voice_note") ||
                          *normalized == QLatin1String("ptt"));
}

bool isOutboxProviderChannel(const QString &chatContext) {
    static const QStringList providers{QStringLiteral("whatsapp"), QStringLiteral("messenger"),
                                       QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
                                       QStringLiteral("page_messenger")};
    // Only case is evened out here; surrounding spaces are not trimmed and prevent a match.
    return providers.contains(chatContext.toLower());
}

QString outboxRetryingLabel(qint64 attempt, qint64 max) {
    // Attempt 2 of 5 reads "Retrying 2/5...".
    return QStringLiteral("Retrying %1/%2...").arg(attempt).arg(max);
}

} // namespace kavelin::message
