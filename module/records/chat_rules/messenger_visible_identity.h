#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// What a Messenger conversation shows of its page and contact: Messenger ids are long
// numbers and several producers write placeholder names, neither of which is a name.

// The trimmed page name; none when empty or only a numeric identifier.
std::optional<QString> messengerPageDisplayName(const std::optional<QString> &name);
// The first candidate that is a real name, trimmed; "Contact Messenger" when none is.
QString messengerContactDisplayName(const QList<std::optional<QString>> &candidates);
// "Chatter avec <name>..." for the composer's hint.
QString messengerComposerHint(const std::optional<QString> &name);

} // namespace kavelin::message
