/*
 * Flattens a caught exception into text, code, status and two flags, then decides from those
 * fields alone whether the failure is transient. The screen's policy builds on that decision: rows
 * stay after a failed reload only when it is transient, and a refused channel filter is recognised
 * by its code. The checks run in a fixed order, and a failure that matches none of them counts as
 * fatal. The word tables are lower case and the codes upper case, so each field is brought to that
 * case before it is compared.
 */
#include "inbox_screen/kavelin_mature_inbox_failure.h"

#include "runtime/async/timeout.h"
#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QStringList>
#include <array>
#include <stdexcept>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

namespace mature_failure {

// Words of an access, scope or contract failure. Numeric codes ("401", "403", "42501") and
// "jwt" are deliberately absent: they are read from the structured code and status.
const std::array<const char *, 18> kFatalWords = {
    "pgrst301",         "pgrst302",           "unauthorized",    "forbidden",
    "not authenticated", "authentication required", "session expired", "token expired",
    "access denied",     "permission denied",  "insufficient privilege", "row-level security",
    "workspace_mismatch", "scope_denied",       "contract",         "invalid payload",
    "invalid response",   "not_authenticated",
};

// The declared size must equal the number of entries, here and above: a spare slot would be a null
// pointer, read as an empty word, which every text contains. The kavelin_ entries match state
// error codes after lower-casing.
const std::array<const char *, 28> kTransientWords = {
    "network",
    "socketexception",
    "xmlhttprequest error",
    "failed host lookup",
    "connection refused",
    "connection reset",
    "connection closed",
    "fetch failed",
    "request timeout",
    "request timed out",
    "timed out",
    "pool timeout",
    "too many connections",
    "connection pool",
    "resource exhausted",
    "rate limit",
    "service unavailable",
    "bad gateway",
    "gateway timeout",
    "temporarily unavailable",
    "kavelin_confidential_projection_superseded",
    "kavelin_workspace_cache_invalidated_during_request",
    "kavelin_workspace_data_invalidated_during_request",
    "kavelin_workspace_identity_read_superseded",
    "kavelin_workspace_projection_refresh_pending",
    "kavelin_workspace_read_pending",
    "kavelin_workspace_read_superseded",
    "kavelin_workspace_window_counts_contradiction",
};

// A case-sensitive substring search, so callers pass lower-cased text. A hit inside a longer word
// counts too: "contract" is found in "contracts".
template<std::size_t N>
bool containsAnyWord(const QString &text, const std::array<const char *, N> &words) {
    for (const char *word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// Zero and negative numbers become an empty string, which matches no status in the policy.
QString statusText(int status) { return status > 0 ? QString::number(status) : QString(); }

// Blank parts are left out so they add no stray spaces: "denied", "" and " check role " give
// "denied check role".
QString joined(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString &part : parts)
        if (!part.trimmed().isEmpty()) kept << part.trimmed();
    return kept.join(QLatin1Char(' '));
}

} // namespace mature_failure

// Rethrows the exception to recover its type. Handlers are tried from top to bottom, so a new
// specific type must go above std::exception, or its code and status would be lost.
KavelinMatureInboxError KavelinMatureInboxError::from(std::exception_ptr error) {
    namespace f = mature_failure;
    KavelinMatureInboxError value;
    value.exception = error;
    // Rethrowing a null pointer is undefined, so it stops here. The empty record it returns counts
    // as fatal.
    if (!error) return value;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &e) {
        value.timeout = true;
        value.text = QString::fromUtf8(e.what());
        // A bare "timeout" tells nothing about what was waiting, so the operation takes its place.
        if (value.text == QLatin1String("timeout")) value.text = e.operation();
    } catch (const supabase::PostgrestException &e) {
        value.code = e.code.trimmed().toUpper();
        value.status = f::statusText(e.status);
        value.text = f::joined({e.message, e.details, e.hint});
    } catch (const supabase::AuthException &e) {
        value.code = e.code.trimmed().toUpper();
        value.status = f::statusText(e.status);
        value.text = f::joined({e.message, QString::fromUtf8(e.what())});
    } catch (const supabase::FunctionException &e) {
        value.status = f::statusText(e.status);
        value.text = f::joined({e.reasonPhrase, QString::fromUtf8(e.what())});
    } catch (const supabase::StorageException &e) {
        value.status = f::statusText(e.status);
        value.text = f::joined({e.message, e.error});
    } catch (const supabase::TransportException &e) {
        using Kind = supabase::TransportException::Kind;
        // Other transport kinds leave the flag false and are judged by their text, to which the
        // kind's name is added.
        value.noAnswer = e.kind == Kind::noAnswer || e.kind == Kind::incomplete || e.kind == Kind::aborted;
        value.text = f::joined({e.message, QString::fromLatin1(supabase::transportKindName(e.kind))});
    } catch (const workspace_inbox::KavelinWorkspaceStateError &e) {
        value.code = e.code().toUpper();
        value.text = e.code();
    } catch (const KavelinFormatError &e) {
        value.code = e.code().toUpper();
        value.text = e.code();
    } catch (const KavelinArgumentError &e) {
        // Only a bad "channel" argument gets the filter code; any other argument error has no code
        // and is judged by its message.
        if (e.name() == QLatin1String("channel")) value.code = QString::fromLatin1(mature_codes::channelFilterInvalid);
        value.text = e.message();
    } catch (const std::exception &e) {
        value.text = QString::fromUtf8(e.what());
    } catch (...) {
        // Matches neither word table, so something thrown that is not a std::exception counts as
        // fatal.
        value.text = QStringLiteral("unknown");
    }
    return value;
}

// Fills code and text as from() does for a state error, so the policy treats both alike. The
// exception is set too, for callers that rethrow it. It receives the code as Latin-1, so keep
// codes within that range.
KavelinMatureInboxError KavelinMatureInboxError::state(const QString &code) {
    KavelinMatureInboxError value;
    value.exception = std::make_exception_ptr(workspace_inbox::KavelinWorkspaceStateError(code.toLatin1().constData()));
    value.code = code.toUpper();
    value.text = code;
    return value;
}

// The order matters: fatal signs are tested before transient ones. Status 503 with the text
// "permission denied" is fatal, while 503 with "service unavailable" is transient.
bool isKavelinMatureTransientInboxFailure(const KavelinMatureInboxError &error) {
    namespace f = mature_failure;
    // Tested before the words, because the text may be an operation name that happens to contain a
    // fatal word.
    if (error.timeout) return true;
    const QString text = error.text.trimmed().toLower();
    if (f::containsAnyWord(text, f::kFatalWords)) return false;
    const QString code = error.code.trimmed().toUpper();
    const QString status = error.status.trimmed().toUpper();
    // SQLSTATE class 28 is invalid authorization, and the PGRST3 group is PostgREST's
    // authentication errors.
    if (code.startsWith(QLatin1String("28")) || code.startsWith(QLatin1String("PGRST3"))) return false;
    static const QStringList fatalCodes = {QStringLiteral("401"), QStringLiteral("403"), QStringLiteral("42501"),
                                           QStringLiteral("PGRST301"), QStringLiteral("PGRST302")};
    // 401 and 403 are looked for in both fields, since a backend may report the HTTP number as its
    // code.
    if (fatalCodes.contains(code) || status == QLatin1String("401") || status == QLatin1String("403")) return false;
    static const QStringList transientStatuses = {QStringLiteral("408"), QStringLiteral("429"), QStringLiteral("502"),
                                                  QStringLiteral("503"), QStringLiteral("504")};
    // A plain 500 is not listed, so it goes on to the code, no-answer and word checks.
    if (transientStatuses.contains(status)) return true;
    static const QStringList transientCodes = {QStringLiteral("57014"),    QStringLiteral("57P01"),
                                               QStringLiteral("57P02"),    QStringLiteral("57P03"),
                                               QStringLiteral("PGRST000"), QStringLiteral("PGRST001"),
                                               QStringLiteral("PGRST002"), QStringLiteral("PGRST003")};
    // Class 08 covers connection errors and class 53 exhausted resources, so 53300 (too many
    // connections) matches by its prefix.
    if (code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("53")) || transientCodes.contains(code))
        return true;
    // No answer at all (refused, dropped, cut short) is the network failing, whatever its wording.
    if (error.noAnswer) return true;
    // The code is searched as well, for errors whose text does not carry it. Without a hit the
    // failure is fatal.
    return f::containsAnyWord(text, f::kTransientWords) || f::containsAnyWord(code.toLower(), f::kTransientWords);
}

// Either flag is enough, but neither saves the rows from a fatal failure: a 403 on the same
// selection still returns false.
bool retainKavelinMatureInboxOnFailure(const KavelinMatureInboxError &error, bool sameSelection, bool preserves) {
    return (preserves || sameSelection) && isKavelinMatureTransientInboxFailure(error);
}

// The text is searched because a wrapped error may carry the code only inside its message; the
// code field must match exactly.
bool isKavelinMatureFilterRefusal(const KavelinMatureInboxError &error) {
    return error.upperText().contains(QLatin1String(mature_codes::channelFilterInvalid)) ||
           error.code == QLatin1String(mature_codes::channelFilterInvalid);
}

} // namespace kavelin::mature_workspace
