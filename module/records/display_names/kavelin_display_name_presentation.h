#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The one name a list row or chat header shows, the tooltip that explains it (lines joined by
// " | ") and where it came from: "member", "member_fallback", "unknown_contact",
// "raw_whatsapp", "computed", "display", "phone" or "fallback".
struct KavelinPresentedName {
    QString text;
    QString tooltip;
    bool isMember = false;
    QString source;

    bool operator==(const KavelinPresentedName &) const = default;
};

// A row's name sources; only `displayName` (the already resolved visible name) is required.
struct KavelinDisplayNameInputs {
    std::optional<QString> channel;
    std::optional<QString> computedDisplayName;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> countryIso;
    QString displayName;
    bool isMemberResolved = false;
    std::optional<QString> memberDisplayName;
    std::optional<QString> phone;
    std::optional<QString> phoneNorm;
    std::optional<QString> profileKind;
    std::optional<QString> rawWhatsappDisplayName;
    std::optional<QString> unknownContactDisplayName;
};

// Members of the business (channel "members", profile kind "member" or a resolved member) show
// their canonical member identity; customers their best cleaned contact name, else the phone
// when written with a leading "+", else "Contact support", with a tooltip of the raw name, the
// cleaned one when it differs, the phone, "Pays : " + the country and "Age conversation : " +
// the age.
KavelinPresentedName presentKavelinDisplayName(const KavelinDisplayNameInputs &inputs);

} // namespace kavelin::message
