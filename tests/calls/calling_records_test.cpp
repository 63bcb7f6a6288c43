/*
 * Runs the calling record readers, their presentation helpers and the command id generator on
 * fixed inputs, with no server, audio link or running clock. Fixtures are written as JSON text,
 * parsed and handed to a record's fromMap, which gives either a value whose fields are compared or
 * a WhatsAppCallingError whose code is compared. Many rows start from a valid body and spoil it by
 * appending a key that replaces an earlier one. Where a reader or helper needs the current time it
 * gets kNow, so fixture dates have meaning only relative to that constant. A slot ending in _data
 * feeds the slot of the same name.
 */
#include "support/test_registry.h"

#include "calls/whatsapp_call_presentation.h"
#include "calls/whatsapp_calling_records.h"
#include "calls/whatsapp_calling_repository.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"
#include "theme/kavelin_theme.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace kavelin::message;

namespace {

// Counted in microseconds, while the JSON fixtures count in milliseconds; as a date it is
// 2027-01-15T08:00:00Z. An answer expiring at 08:00:30 is therefore 30 s ahead and one expiring at
// 07:59:59 is a second late. Moving this value means moving those fixtures too.
const Instant kNow = Instant::fromMicros(1'800'000'000'000'000LL);

// Parses a fixture or aborts the whole run. A typing mistake in a fixture therefore cannot pass
// for a body that a reader rightly refused.
Json parsed(const QByteArray &text) {
    const std::optional<Json> value = json::parse(text);
    if (!value) qFatal("bad fixture JSON: %s", text.constData());
    return *value;
}

// Reads `body` as `record` and gives the failure's code, or "" when it reads.
QString readCode(const QString &record, const Json &body) {
    // The records themselves are thrown away, since only acceptance or the failure code matters
    // here. The answer reader is the one that also takes the time, because it judges an expiry.
    try {
        if (record == QLatin1StringView("capabilities")) WhatsAppCallingStatus::fromMap(body);
        else if (record == QLatin1StringView("permission")) WhatsAppCallPermission::fromMap(body);
        else if (record == QLatin1StringView("state")) WhatsAppCallState::fromMap(body);
        else if (record == QLatin1StringView("active")) WhatsAppActiveCall::fromMap(body);
        else if (record == QLatin1StringView("answer")) WhatsAppCallAnswer::fromMap(body, kNow);
        else if (record == QLatin1StringView("request")) WhatsAppPermissionRequestResult::fromMap(body);
        else qFatal("unknown record");
    } catch (const WhatsAppCallingError &failure) {
        // Only calling errors are turned into a code. An exception of another type leaves the
        // function, so it can never match an expected code.
        return failure.code();
    }
    return {};
}

// Gives a complete, valid capabilities body with the overrides placed after it. Passing
// "audio":false yields a body with two audio keys, of which the reader keeps the later one, so a
// row states only what it changes.
QByteArray capabilities(const QByteArray &overrides = {}) {
    QByteArray body = R"({"configurationStatus":"enabled","transport":"graph_webrtc","media":"dtls_srtp",
        "observedAt":1800000000000,"integrationStatus":"ready","canStartCall":true,"canRequestPermission":true,
        "permissionRequest":{"availability":"available","bodyText":"Pouvons-nous vous appeler ?"},
        "audio":true,"video":false)";
    // The base text has no closing brace yet. The comma is added only along with an override,
    // since a trailing comma would make the JSON invalid.
    if (!overrides.isEmpty()) body += "," + overrides;
    return body + "}";
}

// Later keys win in the reader, so an override is appended.
QByteArray state(const QByteArray &fields) { return "{" + fields + "}"; }

// Builds the activity object of a permission. The last argument is inserted without quotes, so
// "2000" becomes the number 2000, and a null pointer leaves the key out altogether.
QByteArray activity(const char *requestState, int calls, const char *lastRequestedAt = nullptr) {
    return QByteArray(R"({"requestState":")") + requestState + R"(","callCount":)" + QByteArray::number(calls) +
           (lastRequestedAt ? QByteArray(R"(,"lastRequestedAt":)") + lastRequestedAt : QByteArray()) + "}";
}

} // namespace

class CallingRecordsTest : public QObject {
    Q_OBJECT
private slots:
    // An empty code means that the body must be read; otherwise the reader must fail with exactly
    // that code. The code tells which part was at fault, so nested objects and times have their
    // own.
    void readers_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        const QString ok;
        const QString caps = QStringLiteral("INVALID_CALLING_CAPABILITIES");
        const QString availability = QStringLiteral("INVALID_PERMISSION_REQUEST_AVAILABILITY");
        const QString callState = QStringLiteral("INVALID_CALL_STATE");
        const QString signal = QStringLiteral("INVALID_CALL_SIGNAL");
        // The fields that a call state with a session needs. Rows append a second version or
        // media_readiness after it to spoil just that field.
        const QByteArray session = R"("session_id":"s-1","version":2,"termination_pending":false,"media_readiness":"client_managed")";
        QTest::newRow("capabilities") << "capabilities" << capabilities() << ok;
        // A null permission request is accepted, while the text in its place a few rows below is
        // refused: the value may be absent but not of another type.
        QTest::newRow("capabilities without request") << "capabilities" << capabilities(R"("permissionRequest":null)") << ok;
        // Audio must be true and video must be false; the opposite value of either makes the whole
        // body invalid instead of switching a feature off.
        QTest::newRow("capabilities audio false") << "capabilities" << capabilities(R"("audio":false)") << caps;
        QTest::newRow("capabilities video true") << "capabilities" << capabilities(R"("video":true)") << caps;
        QTest::newRow("capabilities bad transport") << "capabilities" << capabilities(R"("transport":"webrtc")") << caps;
        // The right digits inside quotes are still refused, because the reader does not convert
        // text to a number.
        QTest::newRow("capabilities time as text") << "capabilities" << capabilities(R"("observedAt":"1800000000000")") << caps;
        QTest::newRow("capabilities request not object") << "capabilities" << capabilities(R"("permissionRequest":"x")") << caps;
        // The limit includes its end: 2048 characters are read and 2049, in the next row, are not.
        QTest::newRow("request body 2048") << "capabilities"
                                           << capabilities(R"("permissionRequest":{"availability":"available","bodyText":")" +
                                                           QByteArray(2048, 'a') + R"("})")
                                           << ok;
        // The failure carries the request's own code and not the one of the surrounding
        // capabilities.
        QTest::newRow("request body 2049") << "capabilities"
                                           << capabilities(R"("permissionRequest":{"availability":"available","bodyText":")" +
                                                           QByteArray(2049, 'a') + R"("})")
                                           << availability;
        // An available request needs text to show the contact, and three spaces count as none.
        QTest::newRow("request available blank") << "capabilities"
                                                 << capabilities(R"("permissionRequest":{"availability":"available","bodyText":"   "})")
                                                 << availability;
        QTest::newRow("request bad mode") << "capabilities"
                                          << capabilities(R"("permissionRequest":{"availability":"pending","bodyText":"","requestMode":"sms"})")
                                          << availability;

        // Left open right after the activity key, so each row using it must add an object or null
        // and then the closing brace.
        const QByteArray permission = R"({"status":"temporary","providerAllowsStart":true,"providerAllowsRequest":false,
            "observedAt":1800000000000,"expiresAt":1800000100000,"activity":)";
        QTest::newRow("permission") << "permission" << permission + activity("sent", 2, "1799999000000") + "}" << ok;
        QTest::newRow("permission no activity") << "permission" << permission + "null}" << ok;
        // A fault inside the activity keeps the activity's code even though the permission reader
        // was the one called.
        QTest::newRow("activity negative count") << "permission" << permission + activity("sent", -1) + "}"
                                                 << QStringLiteral("INVALID_CALL_ACTIVITY");
        QTest::newRow("activity bad state") << "permission" << permission + activity("asked", 0) + "}"
                                            << QStringLiteral("INVALID_CALL_ACTIVITY");
        // This body has no activity or expiry, which other rows show to be allowed, so the status
        // word is what gets it refused.
        QTest::newRow("permission bad status") << "permission"
                                               << QByteArray(R"({"status":"granted","providerAllowsStart":true,"providerAllowsRequest":false,"observedAt":1})")
                                               << QStringLiteral("INVALID_CALLING_PERMISSION");

        QTest::newRow("ringing with session") << "state" << state(R"("state":"ringing",)" + session) << ok;
        // A ringing call must name its session. The next two rows show that cancelled and
        // not_found may leave it null, as such a call may never have had one.
        QTest::newRow("ringing without session") << "state" << state(R"("state":"ringing","session_id":null)") << callState;
        QTest::newRow("cancelled without session") << "state" << state(R"("state":"cancelled","session_id":null)") << ok;
        QTest::newRow("not_found without session") << "state" << state(R"("state":"not_found","session_id":null)") << ok;
        // A null session is accepted for cancelled but a missing key is not, so the server has to
        // state the absence outright.
        QTest::newRow("session key missing") << "state" << state(R"("state":"cancelled")") << callState;
        // The appended 0 replaces the 2 from the shared fields. With a session the version has to
        // be above zero.
        QTest::newRow("version 0") << "state" << state(R"("state":"connected",)" + session + R"(,"version":0)") << callState;
        QTest::newRow("readiness other") << "state"
                                         << state(R"("state":"connected",)" + session + R"(,"media_readiness":"server")")
                                         << callState;
        // Written out in full because appending can replace a key but never remove one, and this
        // row needs the pending flag to be absent.
        QTest::newRow("pending flag missing") << "state"
                                              << state(R"("state":"connected","session_id":"s","version":1,"media_readiness":"client_managed")")
                                              << callState;
        // Times in a call state are ISO text. A number and unreadable text both fail with the
        // time's own code, not with the general one of the state.
        QTest::newRow("connected_at number") << "state" << state(R"("state":"connected",)" + session + R"(,"connected_at":12)")
                                             << QStringLiteral("INVALID_CALL_TIME");
        QTest::newRow("connected_at garbage") << "state"
                                              << state(R"("state":"connected",)" + session + R"(,"connected_at":"hier")")
                                              << QStringLiteral("INVALID_CALL_TIME");
        QTest::newRow("connected_at iso") << "state"
                                          << state(R"("state":"connected",)" + session + R"(,"connected_at":"2027-01-15T08:00:00Z")")
                                          << ok;
        // The word none means that there is no call at all. Only the active call reader accepts
        // it, and only together with found set to false.
        QTest::newRow("state none") << "state" << state(R"("state":"none","session_id":null)") << callState;

        QTest::newRow("no active call") << "active" << QByteArray(R"({"found":false,"state":"none"})") << ok;
        // The found flag, the command id and the state must agree. This row and the next two each
        // break that agreement in one way: an id without a call, a call without an id, and a found
        // call in state none.
        QTest::newRow("none with command id") << "active" << QByteArray(R"({"found":false,"state":"none","command_id":"c"})")
                                              << callState;
        QTest::newRow("found without command id") << "active" << state(R"("found":true,"state":"ringing",)" + session) << callState;
        QTest::newRow("found none") << "active" << QByteArray(R"({"found":true,"command_id":"c","state":"none","session_id":null})")
                                    << callState;
        QTest::newRow("found ringing") << "active" << state(R"("found":true,"command_id":"c","state":"ringing",)" + session) << ok;

        // While waiting, the status alone is enough; the text and the expiry are required only
        // once the answer is ready.
        QTest::newRow("answer waiting") << "answer" << QByteArray(R"({"status":"waiting"})") << ok;
        QTest::newRow("answer ready") << "answer"
                                      << QByteArray(R"({"status":"ready","answer":"v=0","expires_at":"2027-01-15T08:00:30Z"})")
                                      << ok;
        // One second before kNow. An answer that has run out is refused while being read, so it
        // never reaches the audio link.
        QTest::newRow("answer ready expired") << "answer"
                                              << QByteArray(R"({"status":"ready","answer":"v=0","expires_at":"2027-01-15T07:59:59Z"})")
                                              << signal;
        QTest::newRow("answer ready no expiry") << "answer" << QByteArray(R"({"status":"ready","answer":"v=0"})") << signal;
        QTest::newRow("answer ready no sdp") << "answer" << QByteArray(R"({"status":"ready","expires_at":"2027-01-15T08:00:30Z"})")
                                             << signal;
        QTest::newRow("answer bad status") << "answer" << QByteArray(R"({"status":"late"})") << signal;

        QTest::newRow("request result") << "request" << QByteArray(R"({"requestId":"r","state":"pending","replayed":false})") << ok;
        QTest::newRow("request empty id") << "request" << QByteArray(R"({"requestId":"","state":"pending","replayed":false})")
                                          << QStringLiteral("INVALID_PERMISSION_REQUEST_RESULT");
        // The flag must be sent. Leaving it out is an error and is not read as false.
        QTest::newRow("request replayed missing") << "request" << QByteArray(R"({"requestId":"r","state":"pending"})")
                                                  << QStringLiteral("INVALID_PERMISSION_REQUEST_RESULT");
    }
    void readers() {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        // Both sides are empty for a body that must be read, so acceptance and refusal share this
        // one comparison.
        QCOMPARE(readCode(record, parsed(body)), code);
    }

    // What the status keeps of the offers depends on everything else the number reports.
    void offers_data() {
        // The base body has both offers set to true by the server, so each false below, up to the
        // last row, is the reader's own decision.
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<bool>("canStart");
        QTest::addColumn<bool>("canRequest");
        QTest::newRow("all ready") << QByteArray() << true << true;
        // Transport and media matter only for carrying the audio. With another kind the call offer
        // goes, but asking the contact for permission stays possible.
        QTest::newRow("sip") << QByteArray(R"("transport":"sip")") << false << true;
        QTest::newRow("sdes") << QByteArray(R"("media":"sdes_srtp")") << false << true;
        // A number that is not connected, or has calls disabled, loses both offers whatever the
        // server's two flags say.
        QTest::newRow("not connected") << QByteArray(R"("integrationStatus":"not_connected")") << false << false;
        QTest::newRow("disabled") << QByteArray(R"("configurationStatus":"disabled")") << false << false;
        // A request already waiting for its answer blocks a second one but has no bearing on
        // starting a call.
        QTest::newRow("request pending")
            << QByteArray(R"("permissionRequest":{"availability":"available","bodyText":"x","state":"pending"})") << true << false;
        // The reader can only withdraw an offer: with everything else ready, the server's own
        // refusal still stands.
        QTest::newRow("server says no") << QByteArray(R"("canStartCall":false,"canRequestPermission":false)") << false << false;
    }
    void offers() {
        QFETCH(QByteArray, overrides);
        QFETCH(bool, canStart);
        QFETCH(bool, canRequest);
        const WhatsAppCallingStatus status = WhatsAppCallingStatus::fromMap(parsed(capabilities(overrides)));
        QCOMPARE(status.canStartCall, canStart);
        QCOMPARE(status.canRequestPermission, canRequest);
    }

    void callStateValues() {
        const WhatsAppCallState cancelled = WhatsAppCallState::fromMap(parsed(R"({"state":"cancelled","session_id":null})"));
        // Without a session the version may be left out and reads as 0, below the lowest version a
        // call with a session can have.
        QCOMPARE(cancelled.version, 0);
        QVERIFY(cancelled.terminal());
        const WhatsAppCallState connected = WhatsAppCallState::fromMap(
            parsed(R"({"state":"connected","session_id":"s","version":4,"termination_pending":true,
                "media_readiness":"client_managed","connected_at":"2027-01-15T08:00:00+01:00"})"));
        QCOMPARE(connected.version, 4);
        QVERIFY(connected.terminationPending);
        // A pending termination does not make the state terminal; the call is still open until a
        // final state is read.
        QVERIFY(!connected.terminal());
        // The offset is applied and not dropped: 08:00 at +01:00 is 07:00 in UTC. The milliseconds
        // are written even when they are zero.
        QCOMPARE(connected.connectedAt->toIsoUtc(), QStringLiteral("2027-01-15T07:00:00.000Z"));
    }

    // Checks which text the agent sees for a failed read, by the type of the error first and then
    // by its status or code.
    void failureTexts_data() {
        QTest::addColumn<int>("kind"); // 0 timeout, 1 function failure, 2 calling code, 3 other
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const QString session = QStringLiteral("Session expirée. Reconnectez-vous.");
        const QString access = QStringLiteral("Accès ou numéro WhatsApp à vérifier.");
        const QString link = QStringLiteral("Connexion WhatsApp à vérifier.");
        const QString later = QStringLiteral("Vérification temporairement indisponible. Réessayez.");
        const QString fallback = QStringLiteral("Repli");
        QTest::newRow("time-out") << 0 << 0 << QString() << later;
        // The same code gives two texts: under 401 the status decides and asks for a new sign-in,
        // under 403 the code decides and points to the access.
        QTest::newRow("401 ignores body") << 1 << 401 << QStringLiteral("ACCESS_DENIED") << session;
        QTest::newRow("403 access denied") << 1 << 403 << QStringLiteral("ACCESS_DENIED") << access;
        QTest::newRow("503 provider") << 1 << 503 << QStringLiteral("PROVIDER_READ_UNAVAILABLE") << later;
        QTest::newRow("500 runtime") << 1 << 500 << QStringLiteral("RUNTIME_NOT_CONFIGURED") << link;
        // A code that is not recognised falls back to the text of the caller, here "Repli". The
        // row above has the same status with a known code, so status 500 alone decides nothing.
        QTest::newRow("500 unknown code") << 1 << 500 << QStringLiteral("SOMETHING_ELSE") << fallback;
        QTest::newRow("auth changed") << 2 << 0 << QStringLiteral("AUTH_CHANGED") << session;
        QTest::newRow("mismatch") << 2 << 0 << QStringLiteral("CALLING_WORKSPACE_MISMATCH") << access;
        QTest::newRow("binding") << 2 << 0 << QStringLiteral("ACCESS_OR_BINDING_UNAVAILABLE") << access;
        QTest::newRow("store") << 2 << 0 << QStringLiteral("CALL_PERMISSION_STORE_UNAVAILABLE") << later;
        // Looks much like the codes above but has no text of its own, so it too ends in the
        // caller's fallback.
        QTest::newRow("envelope") << 2 << 0 << QStringLiteral("CALLING_READ_UNAVAILABLE") << fallback;
        QTest::newRow("other failure") << 3 << 0 << QString() << fallback;
    }
    void failureTexts() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, text);
        // Exactly one of the four conditions below fills this in, as the rows use only the kinds 0
        // to 3. No throw is needed, since the message function takes the stored exception
        // directly.
        std::exception_ptr error;
        if (kind == 0) error = std::make_exception_ptr(TimeoutError(QStringLiteral("f"), 1));
        // For a function failure the code travels in the error field of the response body, beside
        // the HTTP status. A calling error carries it directly and has no status, hence the 0 in
        // those rows.
        if (kind == 1)
            error = std::make_exception_ptr(
                supabase::FunctionException(status, Json{{"error", code.toStdString()}}, QStringLiteral("x")));
        if (kind == 2) error = std::make_exception_ptr(WhatsAppCallingError(code));
        if (kind == 3) error = std::make_exception_ptr(std::runtime_error("boom"));
        QCOMPARE(callingReadFailureMessage(error, QStringLiteral("Repli")), text);
    }

    void commandIds() {
        // The 4 opening the third group is the version, and the fourth group must open with 8, 9,
        // a or b. Only lower-case digits pass.
        static const QRegularExpression v4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = newWhatsAppCallCommandId();
            QVERIFY2(v4.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // A set drops repeats, so a size of 200 means that no id came twice. With 122 random bits
        // in a version 4 id, a chance repeat is not a realistic cause of failure.
        QCOMPARE(seen.size(), 200);
    }

    // Crosses what is known of the permission with the history of requests and calls. The stage
    // drives the button's look and the tooltip explains it, so both are checked for each row.
    void buttonStages_data() {
        QTest::addColumn<QByteArray>("activityJson"); // empty: none
        QTest::addColumn<bool>("expired");
        QTest::addColumn<qint64>("expiresAtMs"); // 0: none
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("allowsStart");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("tooltip");
        using S = WhatsAppCallButtonStage;
        const QString base = QStringLiteral("Le contact a autorisé les appels WhatsApp.");
        QTest::newRow("nothing known") << QByteArray() << false << qint64(0) << false << false << false << int(S::unknown)
                                       << QStringLiteral("Vérifier l’autorisation et l’historique des appels WhatsApp");
        // As long as the permission is not known, a sent request and three past calls change
        // nothing: neither pending nor repeated is shown.
        QTest::newRow("status unknown") << activity("sent", 3) << false << qint64(0) << false << false << true << int(S::unknown)
                                        << QStringLiteral("Vérifier l’autorisation et l’historique des appels WhatsApp");
        // With a valid grant the number of calls picks the stage: 0 gives ready, 1 gives once and
        // 3 gives repeated. The tooltip adds the count from the first call on, with its own
        // wording for a single one.
        QTest::newRow("granted 0") << activity("never", 0) << false << qint64(0) << true << true << true << int(S::ready) << base;
        QTest::newRow("granted 1") << activity("never", 1) << false << qint64(0) << true << true << true << int(S::once)
                                   << base + QStringLiteral(" Déjà appelé une fois ; cela ne confirme pas une réponse.");
        QTest::newRow("granted 3") << activity("never", 3) << false << qint64(0) << true << true << true << int(S::repeated)
                                   << base + QStringLiteral(" Déjà appelé 3 fois ; cela ne confirme pas une réponse.");
        // A provider that does not allow a start leaves the stage alone, because the contact's
        // consent still holds. Only the tooltip says that something else stands in the way.
        QTest::newRow("granted paused") << activity("never", 0) << false << qint64(0) << true << true << false << int(S::ready)
                                        << QStringLiteral("Accord du contact valide ; disponibilité ou limite Meta à vérifier.");
        // Two past calls do not make this repeated, since that stage needs a valid grant. The call
        // history is still added to the tooltip.
        QTest::newRow("expired") << activity("never", 2) << true << qint64(1000) << false << true << true << int(S::unrequested)
                                 << QStringLiteral("Autorisation d’appel expirée : un nouvel accord est nécessaire. Déjà appelé 2 "
                                                   "fois ; cela ne confirme pas une réponse.");
        // A request counts as waiting only when it is newer than the expiry: asked at 2000 after
        // an expiry at 1000, it is pending. In the next row it was asked at 500, belongs to the
        // grant that ran out, and is ignored.
        QTest::newRow("expired then asked") << activity("sent", 0, "2000") << true << qint64(1000) << false << true << true
                                            << int(S::pending)
                                            << QStringLiteral("Demande d’appel transmise à WhatsApp : en attente de l’accord du contact.");
        QTest::newRow("asked before expiry") << activity("sent", 0, "500") << true << qint64(1000) << false << true << true
                                             << int(S::unrequested)
                                             << QStringLiteral("Autorisation d’appel expirée : un nouvel accord est nécessaire.");
        // An undetermined request must not look like one that was never sent, or the agent might
        // send it a second time.
        QTest::newRow("request unknown") << activity("unknown", 0) << false << qint64(0) << false << true << true << int(S::unknown)
                                         << QStringLiteral("Prise en charge de la demande indéterminée : vérifier sans renvoyer.");
        QTest::newRow("never asked") << activity("never", 0) << false << qint64(0) << false << true << true << int(S::unrequested)
                                     << QStringLiteral("Aucune demande d’autorisation d’appel envoyée.");
        // A refused request returns to the same stage as one never made; only the tooltip tells
        // them apart.
        QTest::newRow("refused") << activity("rejected", 0) << false << qint64(0) << false << true << true << int(S::unrequested)
                                 << QStringLiteral("WhatsApp a refusé la demande : aucun appel autorisé.");
    }
    void buttonStages() {
        QFETCH(QByteArray, activityJson);
        QFETCH(bool, expired);
        QFETCH(qint64, expiresAtMs);
        QFETCH(bool, granted);
        QFETCH(bool, known);
        QFETCH(bool, allowsStart);
        QFETCH(int, stage);
        QFETCH(QString, tooltip);
        // An empty text stands for no activity at all, which differs from an activity whose
        // request state is never and whose count is 0.
        const std::optional<WhatsAppCallActivity> a =
            activityJson.isEmpty() ? std::nullopt : std::optional(WhatsAppCallActivity::fromMap(parsed(activityJson)));
        // The column is in milliseconds and Instant takes microseconds, so 1000 becomes 1 000 000.
        // Zero is taken for no expiry and never for an actual time.
        const std::optional<Instant> expiresAt =
            expiresAtMs ? std::optional(Instant::fromMicros(expiresAtMs * 1000)) : std::nullopt;
        const WhatsAppCallButtonPresentation shown = presentWhatsAppCallButton(a, expired, expiresAt, granted, known, allowsStart);
        // Compared as integers because that is how the table column holds the stage.
        QCOMPARE(int(shown.stage), stage);
        QCOMPARE(shown.tooltip, tooltip);
    }

    // Guards against two stages that could not be told apart by colour, in the dark scheme as well
    // as in the light one.
    void stageColours() {
        // Six stages, six palette entries, in both brightnesses.
        for (const bool dark : {true, false}) {
            kavelin::theme::KavelinTheme theme;
            theme.scheme.dark = dark;
            // Text colour follows the brightness, so that a stage drawing on it gets a plausible
            // value in both rounds.
            theme.scheme.onSurface = dark ? Qt::white : Qt::black;
            QSet<QRgb> colours;
            int defaults = 0;
            // Walks the enum by number, which relies on the stages being contiguous from 0 with
            // repeated as the last. A stage added after it would not be visited.
            for (int s = 0; s <= int(WhatsAppCallButtonStage::repeated); ++s) {
                // A stage may give no colour of its own; it is then counted as a default and not
                // put in the set.
                const auto colour = WhatsAppCallButtonPresentation{WhatsAppCallButtonStage(s), {}}.color(theme);
                if (colour) colours.insert(colour->rgba());
                else ++defaults;
            }
            // Two stages sharing a colour would leave only 4 entries here. Together with the one
            // default below, this accounts for all six stages.
            QCOMPARE(colours.size(), 5);
            QCOMPARE(defaults, 1);
        }
    }

    void summaries_data() {
        QTest::addColumn<QByteArray>("permission");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("current");
        // Ends in a comma, so each row supplies at least the status and the start flag and then
        // closes the object.
        const QByteArray head = R"({"providerAllowsRequest":true,"observedAt":1,)";
        // kNow is 1 800 000 000 000 ms.
        QTest::newRow("permanent") << head + R"("status":"permanent","providerAllowsStart":true})" << QStringLiteral("Appels autorisés.") << true;
        // Consent and availability are separate questions: the summary reports the pause, yet the
        // permission still counts as current.
        QTest::newRow("permanent paused") << head + R"("status":"permanent","providerAllowsStart":false})"
                                          << QStringLiteral("Accord valide · appel indisponible actuellement.") << true;
        // One millisecond after kNow is still valid. In the next row the expiry equals kNow and
        // has already passed, so the end of the period does not belong to it.
        QTest::newRow("temporary valid") << head + R"("status":"temporary","providerAllowsStart":true,"expiresAt":1800000000001})"
                                         << QStringLiteral("Appels autorisés.") << true;
        QTest::newRow("temporary at now") << head + R"("status":"temporary","providerAllowsStart":true,"expiresAt":1800000000000})"
                                          << QStringLiteral("Autorisation expirée.") << false;
        // A temporary permission without an end date is treated as expired, not as one that lasts
        // forever.
        QTest::newRow("temporary no expiry") << head + R"("status":"temporary","providerAllowsStart":true})"
                                             << QStringLiteral("Autorisation expirée.") << false;
        QTest::newRow("unknown") << head + R"("status":"unknown","providerAllowsStart":false})"
                                 << QStringLiteral("Autorisation à vérifier.") << false;
        // Same status as the row below, but a sent request turns the text from needing consent
        // into waiting for it.
        QTest::newRow("asked") << head + R"("status":"no_permission","providerAllowsStart":false,"activity":)" + activity("sent", 0) + "}"
                               << QStringLiteral("Accord du contact en attente.") << false;
        QTest::newRow("none") << head + R"("status":"no_permission","providerAllowsStart":false})"
                              << QStringLiteral("Autorisation du contact requise.") << false;
    }
    void summaries() {
        QFETCH(QByteArray, permission);
        QFETCH(QString, summary);
        QFETCH(bool, current);
        const WhatsAppCallPermission p = WhatsAppCallPermission::fromMap(parsed(permission));
        QCOMPARE(callPermissionSummary(p, kNow), summary);
        // Both helpers get the same instant, so the text shown and the yes or no behind it are
        // judged at one moment.
        QCOMPARE(callPermissionIsCurrent(p, kNow), current);
    }

    // An empty text means that nothing blocks the call. A blocker explains why the number itself
    // cannot call, whatever the contact has allowed.
    void blockers_data() {
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QString>("blocker");
        QTest::newRow("ready") << QByteArray() << QString();
        QTest::newRow("disabled") << QByteArray(R"("configurationStatus":"disabled")") << QStringLiteral("Appels désactivés pour ce numéro.");
        QTest::newRow("not configured") << QByteArray(R"("configurationStatus":"not_configured")")
                                        << QStringLiteral("Configuration des appels à vérifier.");
        // A wrong transport and a missing integration share one text, whereas the two
        // configuration cases above each have their own.
        QTest::newRow("sip") << QByteArray(R"("transport":"sip")") << QStringLiteral("Connexion audio indisponible.");
        QTest::newRow("not connected") << QByteArray(R"("integrationStatus":"not_connected")")
                                       << QStringLiteral("Connexion audio indisponible.");
    }
    void blockers() {
        QFETCH(QByteArray, overrides);
        QFETCH(QString, blocker);
        const auto text = callAvailabilityBlocker(WhatsAppCallingStatus::fromMap(parsed(capabilities(overrides))));
        // No blocker and an empty blocker look the same here, as a missing value is turned into an
        // empty string before the comparison.
        QCOMPARE(text.value_or(QString()), blocker);
        // A status that has not been read yet is no reason to block. This does not depend on the
        // row and is simply repeated with each.
        QVERIFY(!callAvailabilityBlocker(std::nullopt));
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this source file
// and not in a header; without it the class would not link.
KAVELIN_TEST(CallingRecordsTest)
#include "calling_records_test.moc"
