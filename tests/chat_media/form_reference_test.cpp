#include "media_fixture.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "form_reference/form_reference_lookup.h"
#include "chat_media/chat_media_resolver.h"
#include "runtime/async/timeout.h"
#include "standin/rpc/form_reference_rpcs.h"
#include "standin/seed_workspace.h"

#include <QCoreApplication>
#include <QTest>

namespace form_reference_test {

const QString kChat = QStringLiteral("chat");
const QString kOwnMessage = QStringLiteral("c0a80001-6a11-4000-8000-0000000000f1");
const QString kForeignMessage = QStringLiteral("c0a80001-6a11-4000-8000-0000000000f2");
const QString kTicket64 = QString(64, QLatin1Char('a'));

// Rethrows the pointer to reach the exception's text, since an exception_ptr cannot be inspected
// directly. std::rethrow_exception may not be given null, so an empty pointer is answered first; a
// comparison on a call that unexpectedly succeeded then shows (none).
QString errorText(std::exception_ptr error) {
    if (!error) return QStringLiteral("(none)");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(unknown)");
}

// Tells a time-out from other failures by type. The second handler swallows the rest, so they end
// in false instead of leaving the function. The pointer must hold an exception, because rethrowing
// null is undefined.
bool isTimeout(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// The agent of the seeded workspace sees one image message there; another workspace's message
// is not theirs.
struct FormBackend {
    MediaBackend backend;

    // Links the rows in steps: message to conversation, conversation to workspace, workspace to
    // agent. For kOwnMessage the chain ends at the signed-in user; for kForeignMessage it ends at
    // a workspace with no agent row. An id changed in one table has to be changed in the tables
    // that refer to it.
    FormBackend() {
        standin::StandinServer &server = *backend.server;
        const QString own = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);
        const QString foreign = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a00ff");
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "ag-own"}, {"user_id", userId()}, {"workspace_id", own}, {"role", "agent"}}}), kChat);
        server.setTable(QStringLiteral("conversations"),
                        Json::array({Json{{"id", "d0000000-0000-4000-8000-000000000001"}, {"workspace_id", own}},
                                     Json{{"id", "d0000000-0000-4000-8000-000000000002"}, {"workspace_id", foreign}}}),
                        kChat);
        server.setTable(QStringLiteral("messages"),
                        Json::array({Json{{"id", kOwnMessage}, {"conversation_id", "d0000000-0000-4000-8000-000000000001"}},
                                     Json{{"id", kForeignMessage}, {"conversation_id", "d0000000-0000-4000-8000-000000000002"}}}),
                        kChat);
        standin::installFormReferenceRpcs(server);
        // Comes last so that requests made during set-up are forgotten and the counts in the tests
        // start at zero.
        server.clearRequests();
    }

    QString userId() const {
        const std::optional<supabase::Session> session = backend.client->auth().currentSession();
        return session ? session->userId() : QString();
    }
    int calls(const char *name) const {
        return backend.requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(name));
    }
    FormReferenceLookup lookup() const { return FormReferenceLookup(backend.client); }
};

} // namespace form_reference_test

using namespace form_reference_test;

// The person-detection tool's rules and backend calls: reference codes, lookups, the hand-off
// link, the original picture.
class FormReferenceTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot ending in _data first, then the slot of the same name once per row. The
    // rows pin these rules: a reference is a run of 8 to 24 hexadecimal characters standing on its
    // own, results are in lower case without repeats, lengths nearest to 20 come first, and at
    // most 12 are returned.
    void extractsReferences_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString code20 = QStringLiteral("3fa94c0e7b21d8a65c10");
        QTest::newRow("upper case after a label") << QStringLiteral("Référence : 3FA94C0E7B21D8A65C10") << QStringList{code20};
        QTest::newRow("a phone number after +") << QStringLiteral("Tél. +237699123456") << QStringList{};
        // Without the plus sign the 9 digits are a candidate like any other. They stand first in
        // the text but are 11 away from 20 characters, so the code, at distance 0, comes out
        // ahead.
        QTest::newRow("the same digits without +, after a code")
            << QStringLiteral("Tél. 699123456\nCode %1").arg(code20) << QStringList{code20, QStringLiteral("699123456")};
        QTest::newRow("25 characters") << QStringLiteral("%1abcde").arg(code20) << QStringList{};
        QTest::newRow("a date of 8 digits") << QStringLiteral("le 20261217") << QStringList{QStringLiteral("20261217")};
        QTest::newRow("12 and 28 characters")
            << QStringLiteral("abcdef123456 %1abcdef12").arg(code20) << QStringList{QStringLiteral("abcdef123456")};
        QTest::newRow("repeated, first kept") << QStringLiteral("deadbeef1 puis DEADBEEF1") << QStringList{QStringLiteral("deadbeef1")};
        QTest::newRow("inside a word") << QStringLiteral("ref_3fa94c0e7b") << QStringList{};
        // The lengths in text order are 8, 20, 20 and 18, so the distances to 20 are 12, 0, 0 and
        // 2. The two codes at distance 0 must keep the order in which they were written.
        QTest::newRow("ranked by closeness to 20, ties in order")
            << QStringLiteral("abcdef12 0123456789abcdef0123 %1 0123456789abcdef01").arg(code20)
            << QStringList{QStringLiteral("0123456789abcdef0123"), code20, QStringLiteral("0123456789abcdef01"),
                           QStringLiteral("abcdef12")};
        QStringList thirteen;
        QStringList kept;
        thirteen.append(QStringLiteral("a1b2c3d4")); // farthest from 20: the one dropped
        for (int i = 0; i < 12; ++i) {
            const QString code = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')) + QStringLiteral("3fa94c0e7b21d8a65c");
            thirteen.append(code);
            kept.append(code);
        }
        // The twelve kept codes have 2 + 18 = 20 characters, such as 073fa94c0e7b21d8a65c for i =
        // 7. The short code stands first in the text, so the row passes only if ranking is done
        // before the list is cut to 12; cutting first would keep it and lose the last code.
        QTest::newRow("the cap of 12") << thirteen.join(QLatin1Char(' ')) << kept;
    }
    void extractsReferences() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(extractFormReferences(text), expected);
    }

    void normalizesAReference_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("trimmed, lower case") << QStringLiteral("  ABCDEF12 ") << QStringLiteral("abcdef12");
        QTest::newRow("a space inside") << QStringLiteral("abcd ef12") << QString();
        QTest::newRow("7 characters") << QStringLiteral("abcdef1") << QString();
        QTest::newRow("24 characters") << QString(24, QLatin1Char('f')) << QString(24, QLatin1Char('f'));
        QTest::newRow("25 characters") << QString(25, QLatin1Char('f')) << QString();
        QTest::newRow("not hexadecimal") << QStringLiteral("abcdefg1") << QString();
        // The first line alone would be a valid reference, so the check must cover the whole
        // string and not stop at the line end.
        QTest::newRow("a line break inside") << QStringLiteral("abcdef12\n34") << QString();
    }
    void normalizesAReference() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(normalizedFormReference(input).value_or(QString()), expected);
    }

    // Rows such as the port or the sub-domain change a single part of the good link, so a failing
    // row names the rule that was loosened. The ticket sits after the #, in the fragment, which a
    // browser does not send to the server; a query before the # is a different part and has its
    // own row.
    void checksTheHandOffLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        const QString good = QStringLiteral("https://app.quendo.test/#/invoices?prepare_ticket=") + kTicket64;
        QTest::newRow("the one shape") << good << true;
        QTest::newRow("upper-case host") << QStringLiteral("https://APP.QUENDO.TEST/#/invoices?prepare_ticket=") + kTicket64 << true;
        QTest::newRow("a port") << QStringLiteral("https://app.quendo.test:443/#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("user information") << QStringLiteral("https://u:p@app.quendo.test/#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("plain http") << QStringLiteral("http://app.quendo.test/#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("another host") << QStringLiteral("https://app.quendo.evil/#/invoices?prepare_ticket=") + kTicket64 << false;
        // The host has to match as a whole; comparing only its ending would let this one through.
        QTest::newRow("a sub-domain") << QStringLiteral("https://x.app.quendo.test/#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("a query on the main part") << QStringLiteral("https://app.quendo.test/?a=1#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("another path") << QStringLiteral("https://app.quendo.test/app#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("no path") << QStringLiteral("https://app.quendo.test#/invoices?prepare_ticket=") + kTicket64 << false;
        QTest::newRow("a second ticket") << good + QStringLiteral("&prepare_ticket=") + kTicket64 << false;
        QTest::newRow("another parameter beside it") << good + QStringLiteral("&next=1") << false;
        QTest::newRow("an empty parameter beside it") << good + QStringLiteral("&") << false;
        QTest::newRow("an upper-case ticket") << QStringLiteral("https://app.quendo.test/#/invoices?prepare_ticket=") + QString(64, QLatin1Char('A')) << false;
        QTest::newRow("63 characters") << QStringLiteral("https://app.quendo.test/#/invoices?prepare_ticket=") + QString(63, QLatin1Char('a')) << false;
        QTest::newRow("another fragment path") << QStringLiteral("https://app.quendo.test/#/clients?prepare_ticket=") + kTicket64 << false;
        // Decoded, %3F is a question mark and the link would equal the good one, so the check must
        // tell the escaped form from the plain one.
        QTest::newRow("an escaped question mark") << QStringLiteral("https://app.quendo.test/#/invoices%3Fprepare_ticket=") + kTicket64 << false;
        QTest::newRow("no fragment") << QStringLiteral("https://app.quendo.test/") << false;
        QTest::newRow("surrounding spaces") << QStringLiteral(" ") + good << false;
        QTest::newRow("empty") << QString() << false;
    }
    void checksTheHandOffLink() {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        QCOMPARE(validatedQuendoPreparationUri(link, QStringLiteral("app.quendo.test")).has_value(), accepted);
    }

    // Each answer of the backend, and the inputs that never reach it.
    void looksUpOneReference_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("calls");
        QTest::newRow("exact, upper case") << QStringLiteral(" 3FA94C0E7B21D8A65C10") << QStringLiteral("found") << 1;
        // These 10 characters sit inside a71c90d2e4b35f6807aa, after its first 8. A single match
        // on a part does not count as found; the reply names the full reference so that it can be
        // confirmed.
        QTest::newRow("part of one") << QStringLiteral("e4b35f6807") << QStringLiteral("confirm_reference") << 1;
        // Two references used in preparesTheInvoiceTicket begin with these 14 characters, one
        // continuing with 99ee01 and the other with 56ef78.
        QTest::newRow("part of two") << QStringLiteral("c0ffee12ab34cd") << QStringLiteral("ambiguous") << 1;
        QTest::newRow("unknown") << QStringLiteral("0000000000000000") << QStringLiteral("not_found") << 1;
        // This input and the next fail the local check. The count of 0 tells their status apart
        // from the same answer given by the backend.
        QTest::newRow("a space inside, local") << QStringLiteral("3fa9 4c0e") << QStringLiteral("invalid_reference") << 0;
        QTest::newRow("too short, local") << QStringLiteral("3fa94c0") << QStringLiteral("invalid_reference") << 0;
    }
    void looksUpOneReference() {
        QFETCH(QString, reference);
        QFETCH(QString, status);
        QFETCH(int, calls);
        FormBackend fx;
        const Json reply = await(fx.lookup().lookupOne(kOwnMessage, reference)).value.toJson();
        QCOMPARE(json::string(json::member(reply, "status")), status);
        QCOMPARE(fx.calls("kavelin_form_receipt_lookup_v1"), calls);
        if (status == QLatin1String("found")) {
            QCOMPARE(json::string(json::member(reply, "full_name")), QStringLiteral("Jean Mbarga"));
            QCOMPARE(json::string(json::member(reply, "phone")), QStringLiteral("+237 6 99 12 34 56"));
            QCOMPARE(json::string(json::member(reply, "form_title")), QStringLiteral("Inscription aux ventes privées"));
        }
        if (status == QLatin1String("confirm_reference"))
            QCOMPARE(json::string(json::member(reply, "reference")), QStringLiteral("a71c90d2e4b35f6807aa"));
    }

    // The candidates go in one call, valid ones only, first 12; none valid: no call at all.
    void looksUpCandidates() {
        FormBackend fx;
        // The list gets 16 entries: one that is no code, the known reference in upper case, and 14
        // more such as 0000000aee for i = 10. That leaves 15 valid ones, 3 above the cap.
        QStringList many{QStringLiteral("pas un code"), QStringLiteral("3FA94C0E7B21D8A65C10")};
        for (int i = 0; i < 14; ++i) many.append(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')) + QStringLiteral("ee"));
        const Json reply = await(fx.lookup().lookupCandidates(kOwnMessage, many)).value.toJson();
        QCOMPARE(json::string(json::member(reply, "status")), QStringLiteral("found"));
        const QList<standin::Request> sent = fx.backend.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_form_receipt_lookup_v2"));
        QCOMPARE(sent.size(), 1);
        const Json references = json::member(sent.front().json().value_or(Json::object()), "p_references");
        // Cutting to 12 before dropping the invalid entry would send only 11, so this size also
        // fixes the order of the two steps.
        QCOMPARE(int(references.size()), formReferenceCandidateCap);
        QCOMPARE(json::string(references.front()), QStringLiteral("3fa94c0e7b21d8a65c10"));

        const Json none = await(fx.lookup().lookupCandidates(kOwnMessage, {QStringLiteral("abc"), QStringLiteral("  ")})).value.toJson();
        QCOMPARE(json::string(json::member(none, "status")), QStringLiteral("invalid_reference"));
        QCOMPARE(fx.calls("kavelin_form_receipt_lookup_v2"), 1);
    }

    // A message of another workspace, or no message at all, is refused and fails the call.
    void refusesAMessageTheAgentMayNotSee() {
        FormBackend fx;
        // The first id is in the messages table but under the other workspace; the second is in no
        // row. The reference is one that is found for kOwnMessage, so it is the message that makes
        // the calls fail.
        for (const QString &message : {kForeignMessage, QStringLiteral("c0a80001-6a11-4000-8000-0000000000ff")}) {
            QVERIFY(awaitError(fx.lookup().lookupOne(message, QStringLiteral("3fa94c0e7b21d8a65c10"))));
            QVERIFY(awaitError(fx.lookup().lookupCandidates(message, {QStringLiteral("3fa94c0e7b21d8a65c10")})));
            QVERIFY(awaitError(fx.lookup().prepareQuendo(message, QStringLiteral("3fa94c0e7b21d8a65c10"))));
        }
    }

    // The ticket: a checked link, none when the account may not, an error for a link of another shape.
    void preparesTheInvoiceTicket() {
        FormBackend fx;
        // prepareQuendo has three outcomes, and this test meets them all: a checked link, an empty
        // optional and an exception. The empty optional is an answer, not an error.
        const std::optional<QUrl> link = await(fx.lookup().prepareQuendo(kOwnMessage, QStringLiteral("3fa94c0e7b21d8a65c10")));
        QVERIFY(link.has_value());
        QCOMPARE(link->host(), QStringLiteral("app.quendo.test"));
        QVERIFY(link->fragment().startsWith(QStringLiteral("/invoices?prepare_ticket=")));
        QVERIFY(!await(fx.lookup().prepareQuendo(kOwnMessage, QStringLiteral("c0ffee12ab34cd99ee01"))).has_value());
        // The backend does answer here, but its link fails the check. That is reported as an
        // error, not turned into an empty optional.
        QCOMPARE(errorText(awaitError(fx.lookup().prepareQuendo(kOwnMessage, QStringLiteral("c0ffee12ab34cd56ef78")))),
                 QStringLiteral("QUENDO_HANDOFF_INVALID"));
        // A reply that is no map fails too.
        fx.backend.server->onRpc(QStringLiteral("kavelin_quendo_prepare_ticket_v1"),
                                 [](const standin::Request &) { return standin::Response::json(Json::array()); });
        // This reference gave a link at the start of the test, so the failure comes from the array
        // now sent as the reply. The case stands last because the ones above need the handler that
        // installFormReferenceRpcs set up.
        QVERIFY(awaitError(fx.lookup().prepareQuendo(kOwnMessage, QStringLiteral("3fa94c0e7b21d8a65c10"))));
    }

    // A call the backend never answers ends on its own time-out on the clock, not before.
    void callsEndOnTheirTimeOuts_data() {
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<qint64>("timeout");
        QTest::newRow("candidates") << QStringLiteral("kavelin_form_receipt_lookup_v2") << FormReferenceLookup::candidatesTimeoutMicros;
        QTest::newRow("one") << QStringLiteral("kavelin_form_receipt_lookup_v1") << FormReferenceLookup::singleTimeoutMicros;
        QTest::newRow("ticket") << QStringLiteral("kavelin_quendo_prepare_ticket_v1") << FormReferenceLookup::ticketTimeoutMicros;
    }
    void callsEndOnTheirTimeOuts() {
        QFETCH(QString, rpc);
        QFETCH(qint64, timeout);
        FormBackend fx;
        // Holding the answer back leaves the clock as the thing that ends the call.
        fx.backend.server->onRpc(rpc, [](const standin::Request &) { return standin::Response::held(); });
        // Kept in a variable because started takes it by reference and is still running after the
        // statement that calls it.
        const FormReferenceLookup lookup = fx.lookup();
        // Has three states: empty while the call runs, a null pointer once it ended without error,
        // an exception once it failed. The outer optional lets the test see that the call is still
        // running.
        std::optional<std::exception_ptr> error;
        // Captures nothing and takes what it needs as parameters, because a coroutine lambda's
        // captures live in the lambda object and not in the coroutine frame. The error it refers
        // to must outlive the task; it is declared before watch and so destroyed after it.
        auto run = [](Task<void> call, std::optional<std::exception_ptr> &error) -> Task<void> {
            try {
                co_await std::move(call);
                error = std::exception_ptr();
            } catch (...) {
                error = std::current_exception();
            }
        };
        // The two lookups return an Answer and prepareQuendo an optional link; awaiting them here
        // and dropping the value gives run one type, Task<void>. rpc is passed by value so that
        // the coroutine owns its copy.
        auto started = [](const FormReferenceLookup &lookup, QString rpc) -> Task<void> {
            const QString reference = QStringLiteral("3fa94c0e7b21d8a65c10");
            if (rpc == QLatin1String("kavelin_form_receipt_lookup_v2")) {
                Task<supabase::Answer> call = lookup.lookupCandidates(kOwnMessage, {reference});
                co_await std::move(call);
            } else if (rpc == QLatin1String("kavelin_form_receipt_lookup_v1")) {
                Task<supabase::Answer> call = lookup.lookupOne(kOwnMessage, reference);
                co_await std::move(call);
            } else {
                Task<std::optional<QUrl>> call = lookup.prepareQuendo(kOwnMessage, reference);
                co_await std::move(call);
            }
        };
        auto watch = run(started(lookup, rpc), error);
        // Time may move only once the request has reached the server; otherwise the checks could
        // run against a call not yet sent.
        QVERIFY(spinUntil([&]() { return fx.backend.requestsTo(QStringLiteral("/rest/v1/rpc/") + rpc) == 1; }));
        fx.backend.clock.advance(timeout - 1);
        // Lets a time-out that fired too early deliver its error before the check that there is
        // none.
        QCoreApplication::processEvents();
        QVERIFY(!error);
        fx.backend.clock.advance(1);
        QVERIFY(spinUntil([&]() { return error.has_value(); }));
        QVERIFY(isTimeout(*error));
    }

    // The reader of the desktop fails at once with its French text.
    void theDesktopReaderAlwaysFails() {
        QCOMPARE(errorText(awaitError(readFormReferenceImage())), QString::fromUtf8(formReferenceReaderUnavailableText));
    }

    // The original: a data picture as it is, a stored object signed, nothing usable a failure.
    void resolvesTheOriginalPicture() {
        MediaBackend backend;
        const QString data = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
        const Message inline_ = mediaMessage({.media = {mediaEntry(data)}});
        const ChatResolvedMedia inlineMedium = ChatMediaResolver::resolveMessage(inline_).media().value(0);
        QCOMPARE(await(resolveFormReferenceOriginal(inline_, inlineMedium)), data);

        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/confirmation.png"));
        const Message stored = mediaMessage({.id = QStringLiteral("m2"), .media = {mediaEntry(QStringLiteral("conv/confirmation.png"))}});
        const ChatResolvedMedia storedMedium = ChatMediaResolver::resolveMessage(stored).media().value(0);
        const QUrl signed_(await(resolveFormReferenceOriginal(stored, storedMedium)));
        // A bare storage path would have an empty scheme and fail here; http and https both pass.
        QVERIFY2(signed_.scheme().startsWith(QLatin1String("http")), qPrintable(signed_.toString()));
        QVERIFY(signed_.path().contains(QLatin1String("confirmation.png")));

        // A medium with no usable path, refreshed to none either.
        const Message empty = mediaMessage({.id = QStringLiteral("m3"), .media = {mediaEntry(QStringLiteral("   "))}});
        // Built by hand with only its kind set, so it holds no path to use. The message offers
        // just blanks, so a refresh from it finds nothing either.
        ChatResolvedMediaFields fields;
        fields.kind = ChatResolvedMediaKind::image;
        const ChatResolvedMedia nothing(fields);
        QCOMPARE(errorText(awaitError(resolveFormReferenceOriginal(empty, nothing))), QStringLiteral("ORIGINAL_IMAGE_UNAVAILABLE"));
    }
};

// Q_OBJECT in a .cpp file needs the matching .moc include after the class.
KAVELIN_TEST(FormReferenceTest)
#include "form_reference_test.moc"
