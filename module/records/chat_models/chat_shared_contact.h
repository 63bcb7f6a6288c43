#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One number of a shared contact card.
struct SharedContactPhone {
    QString phone; // as shown: the card's own text, else the E.164 form
    QString type;  // the card's label of the number, possibly empty
    std::optional<QString> e164; // "+" and 8 to 15 digits, first digit not 0

    bool operator==(const SharedContactPhone &) const = default;
};

// A contact card a customer shared over WhatsApp, cleaned so it is safe to show.
struct ChatSharedContact {
    QString name; // never empty: "Contact partagé" when the card has phones but no name
    QList<SharedContactPhone> phones; // at most 10, without duplicates

    static constexpr int kMaxContacts = 100;
    static constexpr int kMaxPhones = 10;

    // The cards of "wa" -> "contacts", else of "contacts"; empty when there are none. Maps may
    // also arrive as the JSON text of an object.
    static QList<ChatSharedContact> parse(const Json &metadata);

    bool operator==(const ChatSharedContact &) const = default;
};

} // namespace kavelin::message
