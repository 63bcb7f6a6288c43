#pragma once

#include "chat_values/phone_country_rules.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// Phones compared as numbers, over the canonical form and the countries of
// values/phone_country_rules.h. Pure rules: nothing here keeps state or fails.

// The digits by which two phones are compared: those of `normalizePhone` without one leading
// "00", so "00237…" and "+237…" are the same number. Empty for a masked or digit-less text.
QString comparablePhoneDigits(const std::optional<QString> &text);

// Whether two phones are the same number (both must have digits); used to keep the business's
// own number from being taken for the customer's.
bool isSamePhoneNumber(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace kavelin::message
