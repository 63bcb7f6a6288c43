/*
 * Checks the rules that decide whether an inbox failure is transient or fatal, and when rows on
 * screen may survive it. Each case wraps a real exception in an exception_ptr and passes it
 * through KavelinMatureInboxError::from(), so the conversion is tested together with the
 * classification. The coordinator's reload behaviour rests on these two decisions: a transient
 * failure may keep the data, a fatal one must not.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace {

// Fills only code, message and status and leaves the other details empty, so a row can vary one of
// them and show which one decides.
KavelinMatureInboxError postgrest(const char *code, const char *message, int status) {
    return KavelinMatureInboxError::from(std::make_exception_ptr(
        supabase::PostgrestException(QString::fromLatin1(code), QString::fromUtf8(message), {}, {}, status)));
}

} // namespace

// Lets the error type travel through the test table as a column value. It has to stand at global
// scope and before the first addColumn() or QFETCH that names the type.
Q_DECLARE_METATYPE(KavelinMatureInboxError)

class FailurePolicyTest final : public QObject {
    Q_OBJECT
private slots:
    void transientOrFatal_data() {
        QTest::addColumn<KavelinMatureInboxError>("error");
        QTest::addColumn<bool>("transient");
        QTest::newRow("time-out") << KavelinMatureInboxError::from(std::make_exception_ptr(
                                         KavelinWorkspaceTimeoutError(mature_codes::requestTimeout, 30'000'000)))
                                  << true;
        // With no code and status 400, only the words of the message can make this fatal. The next
        // two rows have neutral text and turn on the status, the three after them on the code.
        QTest::newRow("permission denied") << postgrest("", "permission denied for table conversations", 400) << false;
        QTest::newRow("status 401") << postgrest("", "request failed", 401) << false;
        QTest::newRow("status 403") << postgrest("", "request failed", 403) << false;
        QTest::newRow("code 42501") << postgrest("42501", "refused", 400) << false;
        QTest::newRow("code PGRST301") << postgrest("PGRST301", "expired", 400) << false;
        QTest::newRow("code 28000") << postgrest("28000", "invalid authorization", 400) << false;
        QTest::newRow("status 503") << postgrest("", "overloaded", 503) << true;
        QTest::newRow("status 429") << postgrest("", "slow down", 429) << true;
        QTest::newRow("code 57014") << postgrest("57014", "canceling statement", 500) << true;
        QTest::newRow("code 08006") << postgrest("08006", "lost", 500) << true;
        // Numbers inside ids and timestamps are not access codes.
        QTest::newRow("timestamp with 403") << postgrest("", "connection reset at 2026-12-15T10:00:12.403Z", 500) << true;
        QTest::newRow("uuid with 401") << postgrest("", "gateway timeout for 7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0401", 500)
                                       << true;
        // Naming the token in the text is not enough for a fatal result; without an access code or
        // status this remains a network failure.
        QTest::newRow("text jwt") << postgrest("", "network down while refreshing the jwt", 500) << true;
        QTest::newRow("stale read") << KavelinMatureInboxError::from(std::make_exception_ptr(
                                           KavelinWorkspaceStateError(workspace_codes::readSuperseded)))
                                    << true;
        QTest::newRow("counts contradiction")
            << KavelinMatureInboxError::state(QString::fromLatin1(mature_codes::windowCountsContradiction)) << true;
        QTest::newRow("no answer") << KavelinMatureInboxError::from(std::make_exception_ptr(
                                          supabase::TransportException(QStringLiteral("refused"))))
                                   << true;
        // The same exception class as in the row above, but an answer did arrive and could not be
        // read, and this kind turns the result from transient to fatal.
        QTest::newRow("unreadable answer")
            << KavelinMatureInboxError::from(std::make_exception_ptr(supabase::TransportException(
                   QStringLiteral("body"), supabase::TransportException::Kind::invalidAnswer)))
            << false;
        QTest::newRow("contract") << KavelinMatureInboxError::from(std::make_exception_ptr(
                                         KavelinFormatError(QStringLiteral("KAVELIN_COUNTS_CONTRACT_INVALID"))))
                                  << false;
        // An exception of no known type counts as fatal, so a new error type drops the rows until
        // it is classified.
        QTest::newRow("unknown") << KavelinMatureInboxError::from(std::make_exception_ptr(std::runtime_error("boom")))
                                 << false;
    }
    void transientOrFatal() {
        QFETCH(KavelinMatureInboxError, error);
        QFETCH(bool, transient);
        QCOMPARE(isKavelinMatureTransientInboxFailure(error), transient);
    }

    void retainOnlyTransientOverSameData() {
        const KavelinMatureInboxError network = postgrest("", "overloaded", 503);
        const KavelinMatureInboxError denied = postgrest("", "denied", 403);
        // For a transient failure either flag alone is enough to keep the rows, and with neither
        // they go. For a refused access even both flags together do not help, so the kind of
        // failure outranks them.
        QVERIFY(retainKavelinMatureInboxOnFailure(network, false, true));
        QVERIFY(retainKavelinMatureInboxOnFailure(network, true, false));
        QVERIFY(!retainKavelinMatureInboxOnFailure(network, false, false));
        QVERIFY(!retainKavelinMatureInboxOnFailure(denied, true, true));
    }
};

KAVELIN_TEST(FailurePolicyTest)
#include "failure_policy_test.moc"
