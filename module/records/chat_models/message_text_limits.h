#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The longest text each channel accepts, counted in Unicode code points: a message its channel
// would refuse is stopped before it is queued, and the text stays in the composer.
int messageCodePointCount(const QString &text);
// 4096 for WhatsApp, 2000 for Messenger, Facebook and Instagram, 6000 for every other channel.
int messageTextLimit(const QString &channel);
// The French explanation for an over-long text (trimmed first), or nothing.
std::optional<QString> messageTextLengthError(const QString &text, const QString &channel);

} // namespace kavelin::message
