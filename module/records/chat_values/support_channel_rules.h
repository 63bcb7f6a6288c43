#pragma once

#include <QString>

namespace kavelin::message {

// The channel family of a support-inbox row, below the chat records so the records read rows
// with the rule the screens use: "webvisitor" and "visitors" give "webvisitor", "member" and
// "support" give "members"; any other value comes back unchanged ("visitor" stays "visitor").
QString normalizeSupportInboxChannel(const QString &channel);

} // namespace kavelin::message
