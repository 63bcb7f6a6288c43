#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The few phone, country and channel rules the presentation rules stand on, until the shared
// phone and channel rules of the inbox data layer land; then this header forwards to them and
// the `interim` namespace goes. Callers name them through the namespace so the swap is one file.
namespace interim {

// The canonical phone: a masked number ("*" among "+", digits, blanks, brackets, dots and dashes)
// as typed and trimmed, else "+" and every digit; the empty text when no digit remains.
QString normalizePhone(const QString &text);

// A valid two-letter hint (upper-cased) wins; else the country of the phone's dial code,
// longest code first; nothing when neither gives one.
std::optional<QString> isoFromPhone(const QString &phone, const QString &metadataIso = {});

// The channel of a support-inbox row: "webvisitor"/"visitors" give "webvisitor",
// "member"/"support" give "members"; anything else is returned unchanged.
QString normalizeSupportInboxChannel(const QString &channel);

} // namespace interim

} // namespace kavelin::message
