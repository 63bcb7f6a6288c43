#pragma once

#include <QString>

namespace kavelin::message {

// How a support contact's name is presented in a list row or header: the shown text, the
// tooltip that tells where it came from, and whether it names a member of the business.
struct KavelinPresentedName {
    QString text;
    QString tooltip;
    bool isMemberIdentity = false;
    QString source; // "member", "name", "contact", "fallback"

    bool operator==(const KavelinPresentedName &) const = default;
};

struct KavelinDisplayNameInputs {
    QString channel;
    QString countryIso;
    QString cleanedName; // already through cleanKavelinDisplayName
    bool isMemberIdentity = false;
    QString memberTitle;
    QString phone;
    QString secondPhone;
    QString profileKind;
    QString contactTitle;
    QString contactAgeLabel;
};

// A member identity shows its canonical member name (text and tooltip); any other contact shows
// the first clean, valid name candidate (else "Contact support") with a tooltip joining, by
// " | ", the raw name, the clean name when it differs, a further candidate, "Pays : " + the
// country and "Age conversation : " + the conversation's age when known.
KavelinPresentedName presentKavelinDisplayName(const KavelinDisplayNameInputs &inputs);

} // namespace kavelin::message
