#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace kavelin::queue_forms {

// A value of a Queue Form answer that the readers refuse; the page does not load.
class PendingPaymentFormatError final : public std::runtime_error {
public:
    explicit PendingPaymentFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// One pending registration form: a conversation whose form still awaits a check.
struct PendingPayment {
    QString conversationId;
    QString displayName; // "Contact" when absent
    QString phone;
    std::optional<QString> authorDisplayName;
    std::optional<QString> authorBadgeText;
    std::optional<QString> authorColorHex;
    std::optional<bool> authorAssigned; // only a boolean counts
    std::optional<Instant> signalAt;
    std::optional<Instant> lastInboundAt; // the customer's last message
    bool hasFormLabel = false;
    bool identityRecognized = false;
    bool missingPdf = true; // unless the answer says false
    bool registeredInPeriod = false;
    QStringList labels;                 // names, blanks dropped, not trimmed
    QStringList products;
    QHash<QString, QString> labelColors; // trimmed name to colour text

    // Throws PendingPaymentFormatError for an author field that is neither text nor null, or
    // labels or products that are neither an array nor null.
    static PendingPayment fromMap(const Json &map);
};

// One page of the list; `total` counts every pending row of the query.
struct PendingPaymentPage {
    int total = 0;
    std::optional<Instant> checkedAt;
    QList<PendingPayment> rows;

    // Throws PendingPaymentFormatError without a numeric `total` that is a count (0 to INT_MAX,
    // reals truncated) or an array of `rows`, or for a row its reader refuses; elements of
    // `rows` that are not objects are skipped.
    static PendingPaymentPage fromMap(const Json &map);
};

// The country filter's dial codes in display order, the empty code ("Tous les pays") first.
struct PendingCountry {
    QString code;
    QString label;
};
const QList<PendingCountry> &pendingCountries();

// The flag code of a phone: the country of its dial code, "MR" for digits beginning with 222.
std::optional<QString> pendingCountryIso(const QString &phone);
// The country name of a phone by the table's longest matching code, else its flag code, else
// "Pays non renseigné".
QString pendingCountryName(const QString &phone);
// The signal time in local time: "HH:mm", and "dd/MM/yyyy HH:mm"; "—" without one.
QString pendingPaymentTime(const PendingPayment &row);
QString pendingPaymentDate(const PendingPayment &row);

} // namespace kavelin::queue_forms
