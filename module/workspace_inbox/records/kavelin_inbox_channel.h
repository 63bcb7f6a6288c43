#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// The few rules of the labels-and-assignment area that the inbox records need, kept here
// under their own namespace until that area owns them.
namespace inbox {

// One of "all", "whatsapp", "messenger", "webvisitor", "members", "norvane" for a known alias
// (trimmed, any case); nothing for any other text and for values that are not text.
std::optional<QString> normalizeKavelinChannel(const Json &value);
std::optional<QString> normalizeKavelinChannel(const QString &value);

// A name that names nobody: empty, "null", only punctuation, a generic word ("client",
// "support", "whatsapp", …), an age code ("3 D") or a bare country code ("CM", "-CM-").
bool isInvalidKavelinDisplayPlaceholder(const QString &name);

// The search text trimmed; phone-like input (more than four digits) in its international form
// ("+" and digits, an old twelve-digit "2410…" Gabon number as "241…") when that differs.
QString canonicalKavelinPhoneSearchQuery(const QString &text);

} // namespace inbox

} // namespace kavelin::workspace_inbox
