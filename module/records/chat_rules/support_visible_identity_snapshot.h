#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The identity inputs of one version of a support customer (a cached list row, a fresher row, a
// header lookup, a hydration). A screen that shows a name must not swap it for a worse one, yet
// takes a better one as soon as it arrives.
struct SupportVisibleIdentitySnapshot {
    std::optional<QString> fallbackDisplayName;
    std::optional<QString> computedDisplayName;
    std::optional<QString> memberDisplayName;
    std::optional<QString> unknownContactDisplayName;
    std::optional<QString> rawWhatsappDisplayName;
    std::optional<QString> phone;
    std::optional<QString> phoneNorm;
    std::optional<QString> country;
    std::optional<QString> countryIso;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> profileKind;
    bool isMemberResolved = false;
    QString channel;
    bool supportConversation = true;
    QString fallbackLabel; // normally supportVisibleFallbackName(channel, true)

    bool operator==(const SupportVisibleIdentitySnapshot &) const = default;
};

QString resolveEffectiveSupportDisplayNameFromSnapshot(const SupportVisibleIdentitySnapshot &snapshot);

// Whether `incoming` should replace `current`: a better name tier, a credible name where there
// was none, or a phone or country gained, but a fresher phone never costs a credible name.
bool hasImprovedVisibleIdentity(const SupportVisibleIdentitySnapshot &current, const SupportVisibleIdentitySnapshot &incoming);

// The name tier (0 to 7, no 4) and the score (tier × 10, + 3 with a phone, + 1 with a country).
int supportVisibleIdentityTier(const SupportVisibleIdentitySnapshot &snapshot);
int supportVisibleIdentityScore(const SupportVisibleIdentitySnapshot &snapshot);

} // namespace kavelin::message
