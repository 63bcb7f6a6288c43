#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// A person's public name without its leading French civilities ("M.", "Mme", "Mme.", "Me",
// "Me.", "Monsieur", "Madame", in any case, each followed by white space); none when nothing is
// left or the name is blank.
std::optional<QString> kavelinCompactPublicName(const QString &name);

} // namespace kavelin::message
