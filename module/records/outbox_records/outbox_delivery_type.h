#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// How an audio message is delivered ("voice", "voice_note", "ptt", "audio"), the provider
// channels, and the label of a pending automatic retry.

// Trimmed and lower-cased; nothing when that is empty.
std::optional<QString> normalizeOutboxDeliverySubtype(const std::optional<QString> &value);
// The normalised text when it is one of the four audio words, else nothing.
std::optional<QString> inferOutboxDeliverySubtype(const std::optional<QString> &type);
// "voice", "voice_note" or "ptt" ("audio" is no explicit voice intent).
bool isExplicitOutboxVoiceSubtype(const std::optional<QString> &value);
// WhatsApp or one of the Messenger spellings, lower-cased (not trimmed).
bool isOutboxProviderChannel(const QString &chatContext);
// "Retrying 3/10..."
QString outboxRetryingLabel(qint64 attempt, qint64 max);

} // namespace kavelin::message
