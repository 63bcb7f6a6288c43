#pragma once

#include "pricing/galbern_country.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::ombrevo {

// How the offer tools find the conversation's country: the country already detected for it,
// else the customer's phone.
struct OmbrevoConversationCountry {
    std::optional<QString> detectedIso2;
    std::optional<QString> phone;
    std::optional<QString> normalizedPhone;

    bool operator==(const OmbrevoConversationCountry &) const = default;

    // The two-letter code among the active `countries`: the hint when a dial-code match or an
    // active country agrees, the one longest dial-code match, the phone lookup's country, then
    // "CM" with `fallbackToCameroon` (else empty; also empty for a shared dial code without it).
    QString resolve(const QList<galbern::GalbernCountry> &countries, bool fallbackToCameroon = true) const;
};

// The digits 0-9 of a text.
QString ombrevoDigits(const std::optional<QString> &text);
// The text trimmed and upper-cased when it is exactly two letters A-Z; else none.
std::optional<QString> ombrevoIso(const std::optional<QString> &value);

} // namespace kavelin::ombrevo
