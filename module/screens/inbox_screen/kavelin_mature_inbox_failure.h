#pragma once

#include <QString>
#include <exception>

namespace kavelin::mature_workspace {

// A failure of a list load, page read or message read of the inbox screen, kept as the error it
// was and as the structured fields the failure policy reads. `text` is a machine code for the
// screen's own failures and never shown to the agent.
struct KavelinMatureInboxError {
    std::exception_ptr exception;
    QString text;   // the error's message (what(), or the backend's message, details and hint)
    QString code;   // the backend's or the data layer's code, upper-cased; empty when none
    QString status; // the HTTP status as text; empty when none
    bool timeout = false;
    bool noAnswer = false; // the request got no (complete) answer: refused, dropped, cut short

    static KavelinMatureInboxError from(std::exception_ptr error);
    // A state error of the screen whose message is `code` ("KAVELIN_…").
    static KavelinMatureInboxError state(const QString &code);

    // The error's text, upper-cased: how a code is found again in a wrapped error.
    QString upperText() const { return text.toUpper(); }
};

// The one rule that tells a failure worth retrying (network, time-out, overload, a read that went
// stale) from a fatal one (access, scope, contract, anything unknown). The numeric access codes
// are read from the error's code and status only: a text that merely contains "401", "403" or
// "jwt" (an id, a timestamp such as "…:12.403Z") is not an access failure.
bool isKavelinMatureTransientInboxFailure(const KavelinMatureInboxError &error);

// A failed reload keeps the rows on screen only for a transient failure over rows of the same
// dataset (or with the same selection).
bool retainKavelinMatureInboxOnFailure(const KavelinMatureInboxError &error, bool sameSelection, bool preserves);

// A refused filter (an unknown channel): shown as an error, never a reason to close the inbox or
// drop its caches.
bool isKavelinMatureFilterRefusal(const KavelinMatureInboxError &error);

namespace mature_codes {
inline constexpr const char *channelFilterInvalid = "KAVELIN_CHANNEL_FILTER_INVALID";
inline constexpr const char *windowCountsContradiction = "KAVELIN_WORKSPACE_WINDOW_COUNTS_CONTRADICTION";
inline constexpr const char *requestTimeout = "KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT";
} // namespace mature_codes

} // namespace kavelin::mature_workspace
