#pragma once

#include "chat_values/support_channel_rules.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// Channel families of the support inbox; channels are compared trimmed and lower-cased.

// normalizeSupportInboxChannel: values/support_channel_rules.h.

// "messenger", "facebook_messenger", "fb_messenger", "page_messenger".
bool isMessengerSupportChannel(const QString &channel);
// The product's support channels: members, the web-visitor spellings, WhatsApp and Messenger.
bool isKavelinSupportChannel(const QString &channel);

// The phone shown with the composer: none on Messenger (its ids are no phone numbers).
std::optional<QString> supportComposerPhone(const QString &channel, const std::optional<QString> &phone);

} // namespace kavelin::message
