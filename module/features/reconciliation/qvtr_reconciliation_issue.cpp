/*
 * Turns the server's JSON into invoice-phone issues and does the phone and time arithmetic that
 * goes with them. An issue is strict about its own fields and throws on a broken one, while the
 * accountability record nested in it is optional: a broken record becomes none and the issue
 * survives. A decoded record pairs the server's time with a monotonic reading taken on arrival,
 * and ages are computed from that pair. Matching and highlighting phones share one digit
 * extraction, so spaces, signs and punctuation don't count.
 */
#include "reconciliation/qvtr_reconciliation_issue.h"

#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace kavelin::reconciliation {

namespace issue_reading {

// Only ASCII 0 to 9 are kept, so "+12 (34)" gives "1234" and digits of other scripts are dropped.
// differingPhoneDigits repeats this test and relies on the two agreeing.
QString digitsOf(const QString &text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

// The text form of a value, as the server's clock is read: a text as it is, a number written out.
QString textForm(json::View value) {
    if (value.isString()) return json::string(value);
    if (value.isNumber()) return QString::fromUtf8(json::dump(value));
    return {};
}

// Stricter than the reading of server_now: a number is not accepted. A wrong kind or an unparsable
// text reads as none, so the caller can't tell it from an absent time.
std::optional<Instant> timestampOf(json::View value) {
    if (!value.isString()) return std::nullopt;
    return Instant::parseIso8601(json::string(value).trimmed(), Instant::MissingOffset::utc);
}

// A text field of an issue: null or absent is empty, a text as it is, anything else fails.
QString optionalText(json::View map, const char *key, const char *code) {
    const json::View value = json::member(map, key);
    if (value.isNull()) return {};
    if (!value.isString()) throw InvoiceCheckFormatError(code);
    return json::string(value);
}

} // namespace issue_reading

// The record keeps a pointer to the clock, so the clock must outlive the record and its copies.
std::optional<BrisselAccountability> BrisselAccountability::decode(json::View value, const Clock &clock) {
    using namespace issue_reading;
    if (!value.isObject()) return std::nullopt;
    const std::optional<Instant> serverNow =
        Instant::parseIso8601(textForm(json::member(value, "server_now")).trimmed(), Instant::MissingOffset::utc);
    if (!serverNow) return std::nullopt;
    static const QRegularExpression observationPattern(QStringLiteral("^[a-f0-9]{32}$"));
    const json::View observation = json::member(value, "observation");
    if (!observation.isString()) return std::nullopt;
    const QString observationText = json::string(observation);
    if (!observationPattern.match(observationText).hasMatch()) return std::nullopt;
    const std::optional<Instant> first = timestampOf(json::member(value, "first_presented_at"));
    const std::optional<Instant> author = timestampOf(json::member(value, "author_presented_at"));
    if (first && *first > *serverNow) return std::nullopt;
    // An author time needs a first time, and first <= author <= server now must hold. With server
    // now 10:00 and first 09:30, an author time of 09:20 or 10:05 rejects the whole record.
    if (author && (!first || *author < *first || *author > *serverNow)) return std::nullopt;

    BrisselAccountability record;
    record._clock = &clock;
    record._observation = observationText;
    record._serverNow = *serverNow;
    record._firstPresentedAt = first;
    record._authorPresentedAt = author;
    const json::View episode = json::member(value, "episode_id");
    // From here on a wrong kind no longer rejects the record; the field keeps its default, which
    // for the status is "unknown".
    if (episode.isString()) record._episodeId = json::string(episode);
    const json::View authorMap = json::member(value, "author");
    if (authorMap.isObject()) {
        const json::View label = json::member(authorMap, "label");
        if (label.isString()) record._authorLabel = json::string(label);
        const json::View status = json::member(authorMap, "status");
        if (status.isString()) record._authorStatus = json::string(status);
    }
    record._receivedMonotonic = clock.monotonicMicros();
    return record;
}

// With server now 10:05:00, t at 10:00:00 and 30 seconds on the stopwatch, the result is
// 330,000,000. A record not made by decode has no clock, and its stopwatch counts as 0.
std::optional<qint64> BrisselAccountability::currentElapsedMicros(std::optional<Instant> t) const {
    if (!t) return std::nullopt;
    const qint64 stopwatch = _clock ? _clock->monotonicMicros() - _receivedMonotonic : 0;
    return _serverNow.microsSince(*t) + stopwatch;
}

bool BrisselAccountability::sameContent(const BrisselAccountability &other) const {
    return _observation == other._observation && _authorLabel == other._authorLabel &&
           _authorStatus == other._authorStatus && _serverNow == other._serverNow &&
           _firstPresentedAt == other._firstPresentedAt && _authorPresentedAt == other._authorPresentedAt &&
           _episodeId == other._episodeId;
}

// The three identifying texts must be present as strings, but the state's value is not compared
// with the known states. A bad accountability value does not throw.
QvtrReconciliationIssue QvtrReconciliationIssue::fromBrissel(json::View value, const Clock &clock) {
    using namespace issue_reading;
    constexpr const char *code = "BRISSEL_ISSUE_INVALID";
    if (!value.isObject()) throw InvoiceCheckFormatError(code);
    const json::View conversation = json::member(value, "conversation_id");
    const json::View contact = json::member(value, "contact_key");
    const json::View state = json::member(value, "state");
    if (!conversation.isString() || !contact.isString() || !state.isString()) throw InvoiceCheckFormatError(code);
    QvtrReconciliationIssue issue;
    issue.conversationId = json::string(conversation);
    issue.contactKey = json::string(contact);
    issue.state = json::string(state);
    issue.conversationPhone = optionalText(value, "conversation_phone", code);
    issue.billRef = optionalText(value, "bill_ref", code);
    issue.invoicePhone = optionalText(value, "invoice_phone", code);
    issue.invoiceCall = optionalText(value, "invoice_call", code);
    issue.accountability = BrisselAccountability::decode(json::member(value, "accountability"), clock);
    return issue;
}

// The digits must be identical, so a number with its country prefix doesn't match the same number
// without it. Equality also holds the invoice number to 8 to 15 digits, so only one length is
// checked.
bool QvtrReconciliationIssue::phonesMatch() const {
    if (billRef.isEmpty()) return false;
    const QString digits = issue_reading::digitsOf(conversationPhone);
    if (digits.size() < 8 || digits.size() > 15) return false;
    return digits == issue_reading::digitsOf(invoicePhone);
}

bool QvtrReconciliationIssue::isMismatch() const {
    return state == QLatin1String(kPhoneMismatch) || state == QLatin1String(kInvoicePhoneMissing);
}

// Seconds are cut off, not rounded: 3,725,000,000 gives 62 minutes, shown as "01 h 02 min". Hours
// don't roll over into days, so 1,500 minutes read "25 h 00 min".
QString brisselElapsedLabel(qint64 micros) {
    const qint64 minutes = std::max<qint64>(0, micros / 60'000'000);
    return QStringLiteral("%1 h %2 min")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QList<bool> differingPhoneDigits(const QString &shown, const QString &other) {
    const QString a = issue_reading::digitsOf(shown);
    const QString b = issue_reading::digitsOf(other);
    // Every digit starts flagged, and stays so when the other number has no digits.
    std::vector<bool> flagged(size_t(a.size()), true);
    if (a.size() == b.size()) {
        for (qsizetype k = 0; k < a.size(); ++k) flagged[size_t(k)] = a[k] != b[k];
    } else if (!b.isEmpty()) {
        const qsizetype n = a.size(), m = b.size();
        // Each cell holds the longest common subsequence of the two tails starting at i and j. The
        // extra row and column stay 0 for empty tails, which lets the fill run backwards and the
        // walk below run forwards.
        std::vector<int> lengths(size_t((n + 1) * (m + 1)), 0);
        const auto at = [&](qsizetype i, qsizetype j) -> int & { return lengths[size_t(i * (m + 1) + j)]; };
        for (qsizetype i = n - 1; i >= 0; --i)
            for (qsizetype j = m - 1; j >= 0; --j)
                at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        qsizetype i = 0, j = 0;
        while (i < n && j < m) {
            if (a[i] == b[j]) {
                flagged[size_t(i)] = false;
                ++i;
                // Step to the side that keeps the longer common rest; a tie skips the shown digit.
                // For "1234" against "134", the 2 meets the 3 with 2 against 1, so it is skipped
                // and stays flagged. For "134" against "1234" the step is in the other number, and
                // nothing is flagged.
                ++j;
            } else if (at(i + 1, j) < at(i, j + 1)) {
                ++j;
            } else {
                ++i;
            }
        }
    }
    QList<bool> flags;
    flags.reserve(shown.size());
    // Index among the digits only, while the loop runs over all characters; it must advance once
    // per digit to stay in step with the flags.
    qsizetype digit = 0;
    for (const QChar c : shown) {
        const bool isDigit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        flags.append(isDigit && flagged[size_t(digit)]);
        if (isDigit) ++digit;
    }
    return flags;
}

} // namespace kavelin::reconciliation
