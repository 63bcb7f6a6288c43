#pragma once

#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace kavelin::reconciliation {

// A reply of an invoice check that breaks its shape: the whole call fails with this code
// ("BRISSEL_PAGE_INVALID", "BRISSEL_ISSUE_INVALID", "BRISSEL_CURRENT_INVALID", "QVTR_STATUS_INVALID").
class InvoiceCheckFormatError final : public std::runtime_error {
public:
    explicit InvoiceCheckFormatError(const char *code) : std::runtime_error(code), _code(QString::fromLatin1(code)) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// Who was shown an invoice-phone warning and when, on the server's clock. The receipt stopwatch
// starts when the record is read from an answer, on the monotonic time of the clock it is read
// with, so ages follow the server's time and never the machine's wall clock.
class BrisselAccountability final {
public:
    // None for every value that breaks a rule (a map, a parsable `server_now`, a lower-case
    // 32-digit hex `observation`, presentations in order and not after the server's time).
    static std::optional<BrisselAccountability> decode(json::View value, const Clock &clock = Clock::shared());

    const QString &observation() const { return _observation; }
    const QString &authorLabel() const { return _authorLabel; }
    const QString &authorStatus() const { return _authorStatus; }
    Instant serverNow() const { return _serverNow; }
    std::optional<Instant> firstPresentedAt() const { return _firstPresentedAt; }
    std::optional<Instant> authorPresentedAt() const { return _authorPresentedAt; }
    const std::optional<QString> &episodeId() const { return _episodeId; }

    // (server now − t) plus what the receipt stopwatch shows; none when t is none.
    std::optional<qint64> currentElapsedMicros(std::optional<Instant> t) const;

    // The same record as the server wrote it (the receipt stopwatch aside).
    bool sameContent(const BrisselAccountability &other) const;

private:
    const Clock *_clock = nullptr;
    qint64 _receivedMonotonic = 0;
    QString _observation;
    QString _authorLabel;
    QString _authorStatus = QStringLiteral("unknown");
    Instant _serverNow;
    std::optional<Instant> _firstPresentedAt;
    std::optional<Instant> _authorPresentedAt;
    std::optional<QString> _episodeId;
};

// One conversation whose invoice phone needs attention.
struct QvtrReconciliationIssue {
    QString conversationId;
    QString contactKey;
    QString state;
    QString conversationPhone;
    QString billRef;
    QString invoicePhone;
    QString invoiceCall;
    std::optional<BrisselAccountability> accountability;

    // An issue of the Brissel feed or current read; throws "BRISSEL_ISSUE_INVALID".
    static QvtrReconciliationIssue fromBrissel(json::View value, const Clock &clock = Clock::shared());

    bool phonesMatch() const;
    bool isMismatch() const;
    // Nothing left to correct: a phone state whose numbers now match. Other states show even
    // with matching numbers (an unregistered contact still needs its registration checked).
    bool settledByPhones() const { return isMismatch() && phonesMatch(); }
};

// One page of the Brissel feed.
struct BrisselRecentPage {
    QList<QvtrReconciliationIssue> issues;
    std::optional<QString> nextCursor;
};

// The known states.
inline constexpr const char *kPhoneMismatch = "phone_mismatch";
inline constexpr const char *kInvoicePhoneMissing = "invoice_phone_missing";
inline constexpr const char *kInvoiceAmbiguous = "invoice_ambiguous";
inline constexpr const char *kUnmatched = "unmatched";
inline constexpr const char *kInvoiceMissing = "invoice_missing";
inline constexpr const char *kContactUnregistered = "contact_unregistered";

// Whole minutes as "HH h MM min" (hours padded to two digits at least); negative gives 0.
QString brisselElapsedLabel(qint64 micros);

// One flag per character of `shown`: a digit that differs from `other` (same length: position by
// position; otherwise the digits outside a longest common subsequence). Non-digits never are.
QList<bool> differingPhoneDigits(const QString &shown, const QString &other);

} // namespace kavelin::reconciliation
