/*
 * Reads and saves follow-ups, prices, products, countries and recent customer texts through
 * Supabase, and turns the loosely shaped answers into typed values. Most calls go through
 * relanceRpc, which asks the relance schema and repeats the call in the chat schema when the first
 * is not exposed. The price snapshot, the country list and the recent messages have longer chains
 * of fallbacks, each step logged before the next is tried. Answers are read through views into
 * parsed documents, so a RelanceRowViews has to outlive the rows taken from it. Saving from a
 * conversation also clears a cache shared by all repositories. RelanceStateError marks an
 * unexpected answer or missing credentials and passes through most fallbacks without a retry.
 */
#include "queue_delay/relances_repository.h"

#include "errors/error_sanitizer.h"
#include "chat_values/phone_country_rules.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/bounded_read.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "pricing_repository/galbern_repository.h"
#include "supabase/errors.h"
#include "supabase/http_transport.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <algorithm>
#include <memory>

namespace kavelin::relance {

namespace relances_repository {

// The schema names given to the invoker and to the HTTP profile headers. The relance schema is
// tried first and chat holds wrappers of the same function names, so a retry changes the schema
// and nothing else.
const QString kRelance = QStringLiteral("relance");
const QString kChat = QStringLiteral("chat");
const QString kSnapshotFunction = QStringLiteral("queue_delay_galbern_snapshot_v1");

// Every "[RelanceAPI]" line carries its error cleaned first.
void logWithError(const QString &head, const std::exception_ptr &error) {
    // The exception is flattened to text before it is cleaned, so the details and hint of a
    // PostgREST error go through the sanitizer together with its message.
    debuglog::writeLine(head + QStringLiteral(" (") + core::ErrorSanitizer::sanitize(relanceErrorText(error)) + QLatin1Char(')'));
}

// A record read is refused when one of its amounts is no price: it is never shown or saved as one.
template<typename Record>
Record possiblyPriced(Record record) {
    // The refusal carries the name of the offending key, so the caller's log tells which amount
    // was bad. A record without such an amount is handed on unchanged.
    if (const std::optional<QString> key = record.impossibleAmount())
        throw RelanceFormatError(QStringLiteral("QDL_PRICE_AMOUNT_INVALID: ") + *key);
    return record;
}

// Folds a missing value into an empty string, for callers that need no difference between the two.
// optText keeps it absent, which suits the candidate lists given to relanceFirstNonEmpty.
QString text(json::View map, const char *key) { return relanceReadString(map.member(key)).value_or(QString()); }
std::optional<QString> optText(json::View map, const char *key) { return relanceReadString(map.member(key)); }

// An exception_ptr shows its type only when rethrown, hence the throw and catch. The pointer must
// hold an exception: rethrowing a null one is undefined behaviour.
bool isStateError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const RelanceStateError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Made on the first direct call only: most forms never need it.
RelanceHttpPost ownTransport(Clock &clock) {
    // The outer shared pointer lets the returned callable be copied, and lets its copies share one
    // transport. httpSnapshot passes the callable by value for each request, so without it every
    // copy would build its own. The clock is held by reference and has to outlive the callable.
    auto transport = std::make_shared<std::unique_ptr<supabase::HttpTransport>>();
    return [transport, &clock](supabase::HttpRequest request) {
        if (!*transport) *transport = std::make_unique<supabase::HttpTransport>(clock, kRelanceHttpTimeoutMicros);
        return (*transport)->send(std::move(request));
    };
}

// The first row of a lookup RPC answer, read in place into `into`; absent on any failure or an
// empty answer.
Task<json::View> firstLookupRow(supabase::SupabaseClient *client, QString function, Json params, RelanceRowViews &into) {
    // The lookups add optional contact details to a conversation seed, so a failed one counts as
    // having found nothing and the seed is still built from the other sources.
    try {
        supabase::RpcOptions options;
        options.schema = kChat;
        options.timeoutMicros = kRelanceContactLookupTimeoutMicros;
        const supabase::Answer answer = co_await client->rpcAnswer(function, params, options);
        RelanceRowViews rows;
        relanceAppendMaps(rows, rows.keep(answer));
        if (!rows.rows.isEmpty()) {
            // The returned row points into these documents. They move to the caller's holder
            // because the local one is destroyed on return, which would leave the view dangling.
            // The caller's own row list is left as it was.
            into.documents.insert(into.documents.end(), rows.documents.begin(), rows.documents.end());
            co_return rows.rows.first();
        }
    } catch (...) {
    }
    co_return json::View();
}

// The two forms of one time: msecs orders the messages, iso goes into the key that finds
// duplicates.
struct MessageTime {
    qint64 msecs = 0;
    QString iso;
};

// The creation time wins, and the update time is used when the first is absent or unreadable. A
// row with neither gets 0 and an empty text, which places it after dated rows in a newest-first
// order.
MessageTime messageTime(json::View row) {
    for (const char *key : {"created_at", "updated_at"}) {
        const std::optional<QDateTime> time = relanceReadDateTime(row.member(key));
        if (time) return {time->toMSecsSinceEpoch(), time->toString(Qt::ISODateWithMs)};
    }
    return {};
}

// Takes the first of the three keys that has a value, so a row without a server id can still be
// told apart by its client id. The result is empty when none has one.
QString messageId(json::View row) {
    for (const char *key : {"id", "message_id", "client_message_id"}) {
        const std::optional<QString> id = relanceValueText(row.member(key));
        if (id) return id->trimmed();
    }
    return {};
}

// A missing field becomes an empty string, so the role and direction comparisons simply do not
// match and need no separate test for absence.
QString lowerField(json::View row, const char *key) { return relanceValueText(row.member(key)).value_or(QString()).trimmed().toLower(); }


// A named coroutine taking its arguments by value keeps `work` in its own frame while the call is
// awaited. A coroutine lambda would instead read its captures from the lambda object, which could
// be gone by then.
template <typename Work> Task<std::shared_ptr<Json>> heldAnswer(Work work, AbortSignal signal) {
    co_return std::make_shared<Json>(co_await work(signal));
}

// `work` bounded by `micros`, its answer handed on whole: the bound's completion gives a copy of
// what it holds, so it holds the answer behind a pointer (a catalogue of thousands of rows is
// not copied on its way).
template <typename Work> Task<Json> boundedAnswer(Clock &clock, qint64 micros, Work work, QString operation) {
    // This lambda is no coroutine: it copies `work` into heldAnswer and returns that task, so
    // nothing depends on the lambda's own lifetime afterwards.
    auto held = [work](AbortSignal signal) { return heldAnswer(work, signal); };
    const std::shared_ptr<Json> answer = co_await withTimeout<std::shared_ptr<Json>>(clock, micros, held, operation);
    // What came out of the time limit is a copy of the pointer, not of the value. Moving from
    // behind it hands the large answer to the caller without a deep copy.
    co_return std::move(*answer);
}


// The answer's value, its long lists cut where its readers stop (see relanceAnswerBounds), made on
// a worker thread.
Task<Json> boundedRead(supabase::SupabaseClient *backend, Clock *clock, services::BoundedRead read) {
    // Two stages are awaited in turn: the bounded document is read first, then converted to an
    // ordered Json value. The conversion makes a full copy, so the result does not depend on the
    // document.
    const services::BoundedAnswer answer = co_await services::readBounded(backend, *clock, std::move(read));
    co_return co_await services::recordsOffThread<Json>(answer, [](const json::BoundedDocument &document) {
        return document.document.root().toJson();
    });
}

} // namespace relances_repository

// Chooses, by function name, which lists of an answer are cut and at what length. An empty path
// means the answer itself is the list. Functions not named here get no bound, so a new call with a
// possibly huge list needs its own entry.
std::vector<json::ListBound> relanceAnswerBounds(const QString &function, const Json &params) {
    using Bound = json::ListBound;
    // A page of products holds at most what it asked for.
    if (function == QLatin1String("kavelin_catalog_search_v3") || function == QLatin1String("kavelin_catalog_search_by_shop_v1")) {
        const Json &limit = json::member(params, "p_limit");
        // A missing, non-integer, zero or negative limit gives a bound of 0. For example 20 gives
        // 20, while -1 or the text "20" gives 0. The sign is tested before the cast, as -1 would
        // become an enormous unsigned number.
        const std::size_t asked = limit.is_number_integer() && limit.get<qint64>() > 0 ? std::size_t(limit.get<qint64>()) : 0;
        return {Bound{{"products"}, asked}};
    }
    // One follow-up or none: a list is refused whatever it holds, so none of its rows is read.
    if (function == QLatin1String("queue_delay_get_v1")) return {Bound{{}, 0}};
    // No bound is given for a workspace's sales catalog: these are far above any shop's, and
    // keep the records of a flooding answer to a few MiB.
    if (function == QLatin1String("queue_delay_sales_catalog_workspace_v1"))
        return {Bound{{"products"}, std::size_t(kRelanceSalesCatalogMaxProducts)}, Bound{{"stores"}, std::size_t(kRelanceSalesCatalogMaxStores)}};
    return {};
}

// Builds the invoker used when the repository is given none. A null clock is replaced at once by
// the shared one, but a null client is looked up at each call, so an invoker made before the
// backend is ready starts working once it is.
RelanceRpcInvoker boundedRelanceRpcInvoker(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros) {
    Clock *bound = clock ? clock : &Clock::shared();
    // This lambda is a coroutine that reads its captures from the lambda object, so the invoker
    // has to live until the returned task ends. The repository's methods keep a local copy of it
    // for that reason.
    return [client, bound, timeoutMicros](QString schema, QString function, Json params) -> Task<Json> {
        supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
        if (!backend) throw services::ServerUnavailableError();
        // Its readers edit the maps they are given: the ordered value is made from the document,
        // on a worker thread like the document itself.
        std::vector<json::ListBound> bounds = relanceAnswerBounds(function, params);
        // The parameters are moved into the read here, so the bounds that depend on p_limit have
        // to be worked out before this statement.
        services::BoundedRead read{QStringLiteral("[RelanceAPI]"), schema, function, std::move(params), timeoutMicros, std::move(bounds)};
        co_return co_await relances_repository::boundedRead(backend, bound, std::move(read));
    };
}

// ---- answer shapes, errors ----

Json relanceMapFromResponse(Json &&answer) {
    // An answer that is already an object is moved through without copying its members. Other
    // shapes go to the const overload, which decodes text, turns null into an empty object and
    // refuses the rest.
    if (answer.is_object()) return std::move(answer);
    return relanceMapFromResponse(std::as_const(answer));
}

Json relanceMapFromResponse(const Json &answer) {
    // Owns the document that relanceMapOf may decode from a text answer. The map is copied out
    // with toJson before this holder goes away.
    RelanceRowViews held;
    const json::View map = relanceMapOf(held, answer);
    return map.exists() ? map.toJson() : Json::object();
}

// The lenient counterpart of relanceMapFromResponse: null, numbers and blank text give an empty
// list, and a single object gives a list of one. Text that is not valid JSON still throws. Each
// row is copied, so the result owns its data.
QList<Json> relanceListFromResponse(const Json &answer) {
    RelanceRowViews held;
    relanceAppendMaps(held, answer);
    QList<Json> maps;
    maps.reserve(held.rows.size());
    for (const json::View row : std::as_const(held.rows)) maps.append(row.toJson());
    return maps;
}

// Takes a share in the answer's document, so the returned view and those taken from it stay
// readable for as long as this holder lives. An answer without a document is returned with nothing
// stored.
json::View RelanceRowViews::keep(const supabase::Answer &answer) {
    if (answer.document) documents.push_back(answer.document);
    return answer.value;
}

// Parses JSON that arrived as a text value and keeps the document here. Documents sit behind
// shared pointers, so a growing list does not move them and earlier views remain valid. Malformed
// text throws.
json::View RelanceRowViews::decoded(const QString &text) {
    documents.push_back(std::make_shared<const json::Document>(json::readDocumentOrThrow(text.toUtf8())));
    return documents.back()->root();
}

namespace relances_repository {

// The names the ordered value gives its kinds, for the refusal's text.
QString kindName(json::View value) {
    // The kinds are tested one by one, and what is left over is called a number.
    if (value.isNull()) return QStringLiteral("null");
    if (value.isObject()) return QStringLiteral("object");
    if (value.isArray()) return QStringLiteral("array");
    if (value.isString()) return QStringLiteral("string");
    if (value.isBool()) return QStringLiteral("boolean");
    return QStringLiteral("number");
}

} // namespace relances_repository

// Expects one object and is strict about it. Null gives a view that does not exist, an object is
// returned in place, and non-blank text is decoded once. Lists, numbers, booleans and blank text
// throw RelanceStateError with the kind named.
json::View relanceMapOf(RelanceRowViews &into, json::View answer) {
    if (answer.isNull()) return json::View();
    if (answer.isObject()) return answer;
    if (answer.isString() && !json::string(answer).trimmed().isEmpty()) {
        const json::View decoded = into.decoded(json::string(answer));
        // The decoded text has to be an object itself. Text holding "[1]" is refused as an array,
        // and text holding another quoted text is refused as a string, since decoding is not
        // repeated.
        if (decoded.isObject()) return decoded;
        throw RelanceStateError(QStringLiteral("Réponse RPC inattendue: ") + relances_repository::kindName(decoded));
    }
    throw RelanceStateError(QStringLiteral("Réponse RPC inattendue: ") + relances_repository::kindName(answer));
}

// Adds the object rows of an answer to `into` after those already there, which lets one holder
// gather rows from several sources. Text is decoded once, and list items that are not objects are
// skipped without an error.
void relanceAppendMaps(RelanceRowViews &into, json::View answer) {
    if (answer.isString()) {
        if (json::string(answer).trimmed().isEmpty()) return;
        answer = into.decoded(json::string(answer));
    }
    if (answer.isObject()) {
        into.rows.append(answer);
    } else if (answer.isArray()) {
        for (const json::View item : answer.items())
            if (item.isObject()) into.rows.append(item);
    }
}

// Recognises from the text alone that PostgREST refused a schema it does not expose. The text is
// lowered first, so the code and the phrases match in whatever case they arrive.
bool relanceIsSchemaExposureMessage(const QString &text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("pgrst106")) || lower.contains(QLatin1String("schema must be one of")) ||
           lower.contains(QLatin1String("not one of the exposed schemas")) || lower.contains(QLatin1String("exposed schemas"));
}

bool relanceIsSchemaExposureError(const std::exception &error) {
    if (const auto *backend = dynamic_cast<const supabase::PostgrestException *>(&error)) {
        // The code is the surest sign and is tested first. If it differs, the message, details and
        // hint are joined with spaces and searched together, as the phrase may stand in one of
        // them.
        if (backend->code == QLatin1String("PGRST106")) return true;
        return relanceIsSchemaExposureMessage(backend->message + QLatin1Char(' ') + backend->details + QLatin1Char(' ') + backend->hint);
    }
    return false;
}

QString relanceErrorText(const std::exception &error) {
    // The four values go into one arg call, which fills the markers in a single pass. With chained
    // calls, a "%2" inside the server's message would be taken for a marker.
    if (const auto *backend = dynamic_cast<const supabase::PostgrestException *>(&error))
        return QStringLiteral("PostgrestException(message: %1, code: %2, details: %3, hint: %4)")
            .arg(backend->message, backend->code, backend->details, backend->hint);
    // The limit is shown in whole milliseconds by integer division, so 1500999 microseconds read
    // as 1500 ms.
    if (const auto *timeout = dynamic_cast<const TimeoutError *>(&error))
        return QStringLiteral("TimeoutError: %1 after %2 ms").arg(timeout->operation()).arg(timeout->micros() / 1000);
    if (const auto *transport = dynamic_cast<const supabase::TransportException *>(&error))
        return QStringLiteral("TransportException(%1): %2").arg(QString::fromLatin1(supabase::transportKindName(transport->kind)), transport->message);
    if (const auto *state = dynamic_cast<const RelanceStateError *>(&error)) return state->message();
    return QString::fromUtf8(error.what());
}

QString relanceErrorText(const std::exception_ptr &error) {
    // A null pointer gives an empty text and is tested first, because rethrowing it would be
    // undefined. A thrown value that is no std::exception has no text to read and becomes "unknown
    // error".
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return relanceErrorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Lays the given countries over the built-in ones, by ISO code. A known code replaces the entry in
// its slot, a new one is appended, and when a code comes twice the later entry wins. An empty list
// gives back the built-in countries, sorted by name.
QList<RelanceCountryOption> relanceCountryOptionsWithFallbacks(const QList<RelanceCountryOption> &options) {
    const QList<RelanceCountryOption> builtIn = relanceBuiltInCountries();
    QList<RelanceCountryOption> merged = builtIn;
    // Where each code sits in the merged list: a catalogue of hundreds is merged in one pass.
    QHash<QString, qsizetype> at;
    // The positions stay right because entries are replaced in place or appended until the loop
    // below is done. Sorting sooner would make them point at the wrong countries.
    for (qsizetype i = 0; i < merged.size(); ++i) at.insert(merged[i].iso2, i);
    for (const RelanceCountryOption &option : options) {
        const QString code = option.iso2.trimmed().toUpper();
        if (code.isEmpty()) continue;
        const auto known = at.constFind(code);
        // Built-in countries hold the first slots of the merged list, so a position tells where an
        // entry began. With 20 built-in ones, position 19 is built-in and position 20 is the first
        // added.
        const bool isBuiltIn = known != at.constEnd() && *known < builtIn.size();
        std::optional<QString> currency = option.currency;
        // An entry without a currency takes the built-in one for its code, so an incomplete answer
        // does not wipe a known currency. A code that is not built in stays without one.
        if (!currency && isBuiltIn) currency = builtIn[*known].currency;
        RelanceCountryOption stored{code, relanceResolvedCountryName(option.name, code), currency};
        if (known != at.constEnd()) {
            merged[*known] = std::move(stored);
        } else {
            at.insert(code, merged.size());
            merged.append(std::move(stored));
        }
    }
    // The sort compares names as plain strings, not by the rules of a language. Being stable, it
    // keeps entries of equal name in their merged order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RelanceCountryOption &a, const RelanceCountryOption &b) { return a.name < b.name; });
    return merged;
}

// Calls the snapshot function with a hand-built PostgREST request, without going through the
// invoker. An empty success body gives a null value, an unreadable one throws, and an error status
// becomes a PostgrestException with the status in its code, such as HTTP_404.
Task<Json> relanceCallRpcOverHttp(RelanceHttpPost post, QString accessToken, QString apiKey, Json params, QString restBaseUrl,
                                  QString schema) {
    const QString token = accessToken.trimmed();
    const QString key = apiKey.trimmed();
    // Raised before anything is sent. queueDelaySnapshotHttpFallback relies on the type: missing
    // credentials would fail in the other schema as well, so it does not try again.
    if (token.isEmpty() || key.isEmpty()) throw RelanceStateError(QStringLiteral("QUEUE_DELAY_RPC_HTTP_AUTH_UNAVAILABLE"));
    supabase::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(restBaseUrl + QStringLiteral("/rpc/") + relances_repository::kSnapshotFunction);
    request.setHeader("apikey", key.toUtf8());
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader("Content-Type", "application/json");
    // PostgREST takes the schema of a POST from Content-Profile and that of a read from
    // Accept-Profile. Both are set to the same schema, and they alone separate the relance call
    // from the chat one, as the URL is the same.
    request.setHeader("Accept-Profile", schema.toUtf8());
    request.setHeader("Content-Profile", schema.toUtf8());
    request.body = json::dump(params.is_object() ? params : Json::object());
    request.timeoutMicros = kRelanceHttpTimeoutMicros;
    request.operation = relances_repository::kSnapshotFunction;
    const supabase::HttpResponse response = co_await post(std::move(request));
    if (response.ok()) {
        const QByteArray body = response.body.trimmed();
        if (body.isEmpty()) co_return Json();
        co_return json::readOrThrow(body);
    }
    // The raw response body becomes the message, so what the server said reaches the log through
    // relanceErrorText, after cleaning.
    throw supabase::PostgrestException(QStringLiteral("HTTP_") + QString::number(response.status), QString::fromUtf8(response.body),
                                       QString(), QString(), response.status);
}

// ---- the customer's recent texts ----

std::optional<QString> relanceReadConversationMessageText(json::View row) {
    // The keys are tried in order of preference and a blank value does not end the search: with a
    // normalized_text of spaces and a text of "Bonjour", the result is "Bonjour".
    for (const char *key : {"normalized_text", "normalizedText", "text", "body", "button_text", "buttonText"}) {
        const std::optional<QString> value = relanceReadString(row.member(key));
        if (!value) continue;
        QString text = *value;
        // Line endings are made uniform before trimming, so one message delivered with either
        // ending gives the same text. The duplicate key in relanceSelectRecentIncomingMessages is
        // built from it.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text = text.trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

// Decides whether a row was written by the customer. The tests run from strongest to weakest: an
// automated sender rules it out, then an external contact id or a customer-like sender kind
// accepts it, and the direction settles what is left.
bool relanceIsIncomingConversationMessage(json::View row) {
    using relances_repository::lowerField;
    const QStringList automated{QStringLiteral("assistant"), QStringLiteral("system"), QStringLiteral("bot")};
    // This has to come before the accepting tests. A row with sender_role "bot" and direction
    // "inbound" is refused here, though its direction alone would let it through.
    for (const char *key : {"sender_role", "sender", "sender_kind"})
        if (automated.contains(lowerField(row, key))) return false;
    if (!lowerField(row, "sender_external_contact_id").isEmpty()) return true;
    const QString kind = lowerField(row, "sender_kind");
    if (kind == QLatin1String("external") || kind == QLatin1String("visitor") || kind == QLatin1String("customer") ||
        kind == QLatin1String("user"))
        return true;
    return lowerField(row, "direction") == QLatin1String("inbound");
}

QStringList relanceSelectRecentIncomingMessages(const QList<Json> &rows, int count) {
    // The views point into the caller's rows, which outlive this call. The result is made of
    // separate strings, so nothing in it refers back to them.
    return relanceSelectRecentIncomingMessages(QList<json::View>(rows.begin(), rows.end()), count);
}

// Picks the newest customer texts and returns them oldest first, as they would be read. The rows
// may come from several sources and in any order, since duplicates are removed and the rest is
// sorted here.
QStringList relanceSelectRecentIncomingMessages(const QList<json::View> &rows, int count) {
    using namespace relances_repository;
    // The count is held between 1 and 5, so a request for 0 still gives one text if there is one.
    const int wanted = std::clamp(count, 1, 5);
    QList<json::View> kept;
    QHash<QString, qsizetype> byKey;
    for (const json::View row : rows) {
        const QString id = messageId(row);
        const MessageTime time = messageTime(row);
        // A row is a duplicate when id, time and text all agree, which happens when the view and
        // the window call return the same message. Rows without an id share one marker and are
        // still told apart by time and text.
        const QString key = (id.isEmpty() ? QStringLiteral("\x01no-id") : id) + QLatin1Char('|') + time.iso + QLatin1Char('|') +
                            relanceReadConversationMessageText(row).value_or(QString());
        const auto at = byKey.constFind(key);
        if (at == byKey.cend()) {
            byKey.insert(key, kept.size());
            kept.append(row);
        } else if (time.msecs > messageTime(kept[*at]).msecs) {
            kept[*at] = row;
        }
    }
    QList<json::View> incoming;
    for (const json::View row : kept)
        if (relanceIsIncomingConversationMessage(row) && relanceReadConversationMessageText(row)) incoming.append(row);
    // Newest first, with equal times settled by the greater id. The tie rule makes the choice
    // repeatable when messages share a millisecond and one of them has to be cut.
    std::stable_sort(incoming.begin(), incoming.end(), [](json::View a, json::View b) {
        const qint64 ta = messageTime(a).msecs, tb = messageTime(b).msecs;
        if (ta != tb) return ta > tb;
        return messageId(a) > messageId(b);
    });
    // The cut must come between the sort and the reversal. For times 10, 30 and 20 with two
    // wanted, the sort gives 30, 20, 10, the cut keeps 30, 20 and the reversal returns 20, 30.
    if (incoming.size() > wanted) incoming.resize(wanted);
    std::reverse(incoming.begin(), incoming.end());
    QStringList texts;
    for (const json::View row : incoming) texts << *relanceReadConversationMessageText(row);
    return texts;
}

// ---- the repository ----

RelancesRepository::RelancesRepository(RelanceRpcInvoker invoker) : RelancesRepository(Dependencies{nullptr, nullptr, std::move(invoker), {}}) {}

// What the caller leaves out is filled with defaults, so a test can replace the invoker, clock or
// HTTP sender separately. The default sender takes a reference to *_clock, so _clock has to be
// declared before _http in the class: members are initialised in declaration order.
RelancesRepository::RelancesRepository(Dependencies dependencies)
    : _invoke(dependencies.invoker ? std::move(dependencies.invoker) : boundedRelanceRpcInvoker(dependencies.client, dependencies.clock)),
      _client(dependencies.client), _clock(dependencies.clock ? dependencies.clock : &Clock::shared()),
      _http(dependencies.http ? std::move(dependencies.http) : relances_repository::ownTransport(*_clock)) {}

RelancesRepository::~RelancesRepository() = default;

// A client given at construction wins, otherwise the current one is looked up at each call. The
// result can be null while the backend is not ready, so callers test it before use.
supabase::SupabaseClient *RelancesRepository::client() const { return _client ? _client : services::SupabaseReady::clientOrNull(); }

// One map serves every repository in the process, so clearing it through one instance is seen by
// the others. It is created on first use.
QHash<QString, RelanceCacheEntry> &RelancesRepository::sharedQueueDelayCache() {
    static QHash<QString, RelanceCacheEntry> cache;
    return cache;
}

// Tries the relance schema, then the chat schema when the first is not exposed. Other failures go
// to the caller at once, as a second call would not mend them and could repeat a write.
Task<Json> RelancesRepository::relanceRpc(QString functionName, Json params) {
    // The local copy stays in this coroutine's frame, which keeps the callable and its captures
    // alive while the task it returned is awaited.
    const RelanceRpcInvoker invoke = _invoke;
    try {
        co_return co_await invoke(relances_repository::kRelance, functionName, params);
    } catch (const RelanceStateError &) {
        // Caught ahead of the general handler so that its text is not searched for schema wording:
        // an unexpected answer is no reason to switch schemas.
        throw;
    } catch (const supabase::PostgrestException &error) {
        // The handlers do no more than decide between rethrowing and falling out of the try block.
        // The retry stands after it because co_await is not allowed inside a catch handler.
        if (!relanceIsSchemaExposureError(error)) throw;
    } catch (const std::exception &error) {
        // A refusal can also arrive as another exception type with the server's words in its text,
        // so that text is searched as well.
        if (!relanceIsSchemaExposureMessage(relanceErrorText(error))) throw;
    }
    co_return co_await retryThroughChatFallback(functionName, params);
}

// Repeats the call in the chat schema with the same function and parameters. It has no fallback of
// its own: if this fails too, the caller gets this second error.
Task<Json> RelancesRepository::retryThroughChatFallback(QString functionName, Json params) {
    const RelanceRpcInvoker invoke = _invoke;
    debuglog::writeLine(QStringLiteral("[RelanceAPI] relance schema unavailable through PostgREST, using chat wrapper fallback (") +
                        functionName + QLatin1Char(')'));
    co_return co_await invoke(relances_repository::kChat, functionName, params);
}

// Collects the token, key and address from the current client at each call, so a session renewed
// between two attempts is picked up. Without a client or session the token stays empty, and
// relanceCallRpcOverHttp refuses before sending.
Task<Json> RelancesRepository::httpSnapshot(QString schema, Json params) {
    supabase::SupabaseClient *backend = client();
    QString token, key, rest;
    if (backend) {
        const std::optional<supabase::Session> session = backend->auth().currentSession();
        if (session) token = session->accessToken.trimmed();
        key = backend->options().publishableKey.trimmed();
        rest = supabase::SupabaseClient::normalizeUrl(backend->options().url) + QStringLiteral("/rest/v1");
    }
    co_return co_await relanceCallRpcOverHttp(_http, token, key, params, rest, schema);
}

Task<Json> RelancesRepository::queueDelaySnapshotHttpFallback(Json params) {
    std::exception_ptr failure;
    try {
        co_return co_await httpSnapshot(relances_repository::kRelance, params);
    } catch (const RelanceStateError &) {
        // Missing credentials end the attempt here. Any other failure, an error status or a
        // timeout among them, leads to one more request in the chat schema.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    relances_repository::logWithError(QStringLiteral("[RelanceAPI] direct HTTP relance snapshot fallback failed, retrying chat wrapper"),
                                      failure);
    co_return co_await httpSnapshot(relances_repository::kChat, params);
}

// The last resort after a snapshot timeout, with up to three attempts: the chat wrapper through
// the invoker, then direct HTTP in the relance schema, then direct HTTP in chat. The first success
// is returned.
Task<Json> RelancesRepository::queueDelaySnapshotResilientFallback(Json params) {
    using namespace relances_repository;
    const RelanceRpcInvoker invoke = _invoke;
    std::exception_ptr chatError;
    try {
        co_return co_await invoke(kChat, kSnapshotFunction, params);
    } catch (...) {
        chatError = std::current_exception();
    }
    logWithError(QStringLiteral("[RelanceAPI] chat snapshot fallback failed, retrying direct HTTP fallback"), chatError);
    std::exception_ptr httpError;
    try {
        co_return co_await queueDelaySnapshotHttpFallback(params);
    } catch (...) {
        httpError = std::current_exception();
    }
    // The type of the failure changes the wording of the log and nothing else: "unavailable" for
    // missing credentials or an unexpected answer, "failed" for the rest.
    logWithError(isStateError(httpError) ? QStringLiteral("[RelanceAPI] direct HTTP snapshot fallback unavailable, preserving chat error")
                                         : QStringLiteral("[RelanceAPI] direct HTTP snapshot fallback failed, preserving chat error"),
                 httpError);
    // When every route has failed, the caller gets the error of the first one. The later HTTP
    // error may merely say that no session was there, and is left to the log.
    std::rethrow_exception(chatError);
}

// Gives a usable list even with no server: a failed load or an empty answer ends in the built-in
// countries, and rows that do arrive are laid over them. Server failures are logged, not thrown.
Task<QList<RelanceCountryOption>> RelancesRepository::fetchCountries() {
    using namespace relances_repository;
    const RelanceRpcInvoker invoke = _invoke;
    Clock *bound = &clock();
    // Shared by both sources, so their rows are read alike. The options are built before the local
    // holder is released, while the rows it views still exist.
    const auto optionsOf = [](json::View answer) {
        RelanceRowViews maps;
        relanceAppendMaps(maps, answer);
        QList<RelanceCountryOption> options;
        options.reserve(maps.rows.size());
        for (const json::View row : std::as_const(maps.rows)) options.append(RelanceCountryOption::fromMap(row));
        return options;
    };
    auto rpc = [invoke, bound, optionsOf]() -> Task<QList<RelanceCountryOption>> {
        auto work = [invoke](AbortSignal) { return invoke(QString(), QStringLiteral("galbern_get_countries"), Json::object()); };
        const Json answer = co_await withTimeout<Json>(*bound, kRelanceCatalogTimeoutMicros, work, QStringLiteral("galbern_get_countries"));
        co_return optionsOf(answer);
    };
    const galbern::GalbernCountryView view{QStringLiteral("code_iso2, name, currency"), QStringLiteral("name"), true, std::nullopt,
                                           kRelanceCatalogTimeoutMicros};
    QList<RelanceCountryOption> options;
    std::exception_ptr failure;
    try {
        options = co_await galbern::galbernCountryRows<RelanceCountryOption>(client(), rpc, optionsOf, view, [](std::exception_ptr error) {
            // Called with the error of the first source while the load goes on, so that a failure
            // mended by the second one still leaves a trace in the log.
            logWithError(QStringLiteral("[RelanceAPI] fetchCountries primary source failed, retrying Galbern view"), error);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logWithError(QStringLiteral("[RelanceAPI] fetchCountries fallback failed, using bundled country list"), failure);
        co_return relanceCountryOptionsWithFallbacks({});
    }
    co_return relanceCountryOptionsWithFallbacks(options);
}

// The one place where the product catalogue is loaded; the public methods differ in sorting and in
// what they keep of the result. For a workspace the conversation id is ignored, and a blank id is
// left out of the parameters.
Task<QueueDelayProductCatalog> RelancesRepository::relanceProductCatalog(QString conversationId, bool forWorkspace, bool byName) {
    Json params = Json::object();
    const QString id = conversationId.trimmed();
    if (!forWorkspace && !id.isEmpty()) params["p_conversation_id"] = id;
    const QString function = forWorkspace ? QStringLiteral("workspace_qdl_products_for_workspace_v1") : QStringLiteral("workspace_qdl_products_v1");
    QueueDelayProductCatalog catalog;
    Json answer;
    try {
        // The lambda uses this object during the call, so the repository has to live until the
        // load ends. The time limit covers relanceRpc as a whole, including its retry in the chat
        // schema.
        auto work = [this, function, params](AbortSignal) { return relanceRpc(function, params); };
        answer = co_await relances_repository::boundedAnswer(clock(), kRelanceCatalogTimeoutMicros, work, function);
    } catch (const RelanceStateError &) {
        throw;
    } catch (...) {
        relances_repository::logWithError(QStringLiteral("[RelanceAPI] fetchProductOptions workspace catalog unavailable"),
                                          std::current_exception());
        // Tells a catalogue that could not be read from one that is empty, as both have no
        // options. An unexpected answer is not folded in here: RelanceStateError goes on to the
        // caller.
        catalog.unavailable = true;
        co_return catalog;
    }
    // Runs outside the try block, so an answer of the wrong shape throws and is not reported as an
    // unavailable catalogue.
    const Json map = relanceMapFromResponse(std::move(answer));
    const auto read = [&catalog](const Json &row) {
        if (!row.is_object()) return;
        QueueDelayProductOption option = QueueDelayProductOption::fromMap(row);
        // A product without a name is left out, as it could be neither shown nor searched. The
        // other products are kept.
        if (!option.name.isEmpty()) catalog.options.append(std::move(option));
    };
    // Read in place: a catalogue of thousands is not copied row by row first.
    const Json &products = json::member(map, "products");
    if (products.is_array()) {
        catalog.options.reserve(qsizetype(products.size()));
        for (const Json &row : products) read(row);
    } else {
        // Covers a product list that arrives as JSON text or as a single object. A missing list
        // gives no rows, so the catalogue is empty but not marked unavailable.
        for (const Json &row : relanceListFromResponse(products)) read(row);
    }
    if (byName) {
        std::stable_sort(catalog.options.begin(), catalog.options.end(),
                         [](const QueueDelayProductOption &a, const QueueDelayProductOption &b) { return a.name < b.name; });
    }
    co_return catalog;
}

// Drops the unavailable mark, so a failed load looks like an empty list. A caller that must tell
// them apart uses loadProductCatalog.
Task<QList<QueueDelayProductOption>> RelancesRepository::fetchProductOptions(QString conversationId, bool forWorkspace) {
    QueueDelayProductCatalog catalog = co_await relanceProductCatalog(conversationId, forWorkspace);
    // The explicit move matters: a member of a local object is not moved on return by itself, and
    // the whole list would be copied.
    co_return std::move(catalog.options);
}

Task<QList<QueueDelayProductOption>> RelancesRepository::searchableProductOptions(QString conversationId, bool forWorkspace) {
    // Passing false keeps the server's order. relanceFilterProducts receives the options in that
    // order.
    QueueDelayProductCatalog catalog = co_await relanceProductCatalog(conversationId, forWorkspace, false);
    co_return std::move(catalog.options);
}

Task<QueueDelayProductCatalog> RelancesRepository::loadProductCatalog(QString conversationId, bool forWorkspace) {
    co_return co_await relanceProductCatalog(conversationId, forWorkspace);
}

// Each page loads the whole catalogue again and is cut from it locally, so the search text does
// not reach the server. A catalogue that could not be read gives the filter an empty list.
Task<QueueDelayProductSearchPage> RelancesRepository::searchProductOptions(QString query, std::optional<QueueDelayProductOption> after,
                                                                           QString conversationId, bool forWorkspace) {
    const QList<QueueDelayProductOption> options = co_await searchableProductOptions(conversationId, forWorkspace);
    co_return relanceFilterProducts(options, query, after);
}

// Returns the follow-up of a conversation, or nothing when the server answers null or an empty
// object. Incomplete entries and bad amounts throw, so they are not mistaken for having no
// follow-up.
Task<std::optional<QueueDelayEntry>> RelancesRepository::fetchQueueDelay(QString conversationId) {
    Json params = Json::object();
    params["p_id"] = Json();
    const QString id = conversationId.trimmed();
    params["p_conversation_id"] = id.isEmpty() ? Json() : Json(id);
    // Deleted follow-ups are asked for as well, so a result does not by itself mean that the
    // follow-up is active.
    params["p_include_deleted"] = true;
    const Json answer = co_await relanceRpc(QStringLiteral("queue_delay_get_v1"), params);
    if (answer.is_null()) co_return std::nullopt;
    const Json map = relanceMapFromResponse(answer);
    if (map.empty()) co_return std::nullopt;
    // The entry's reader takes anything; an entry that names no follow-up, workspace or
    // conversation is no follow-up of this conversation.
    for (const char *key : {"id", "workspace_id", "conversation_id"})
        if (!json::member(map, key).is_string())
            throw RelanceFormatError(QStringLiteral("QDL_ENTRY_FORMAT_INVALID: ") + QString::fromLatin1(key));
    co_return relances_repository::possiblyPriced(QueueDelayEntry::fromMap(map));
}

// With a conversation, the price comes from one workspace call whose errors go straight to the
// caller. Without one, the snapshot function is used under a time limit, and a timeout starts the
// longer chain of fallbacks.
Task<QueueDelayPriceSnapshot> RelancesRepository::fetchQueueDelaySnapshot(QString conversationId, QString countryIso2, QString productName) {
    using namespace relances_repository;
    Json params = Json::object();
    params["p_country_iso2"] = countryIso2.trimmed().toUpper();
    const QString product = productName.trimmed();
    // A blank product is replaced by the default one, so the server gets a name in both branches.
    params["p_product_name"] = product.isEmpty() ? kRelanceDefaultProduct : product;
    const QString conversation = conversationId.trimmed();
    if (!conversation.isEmpty()) {
        params["p_conversation_id"] = conversation;
        const Json answer = co_await relanceRpc(QStringLiteral("workspace_qdl_price_snapshot_v1"), params);
        co_return relances_repository::possiblyPriced(QueueDelayPriceSnapshot::fromMap(relanceMapFromResponse(answer)));
    }
    std::exception_ptr timedOut;
    try {
        auto work = [this, params](AbortSignal) { return relanceRpc(kSnapshotFunction, params); };
        const Json answer = co_await withTimeout<Json>(clock(), kRelanceSnapshotTimeoutMicros, work, kSnapshotFunction);
        co_return relances_repository::possiblyPriced(QueueDelayPriceSnapshot::fromMap(relanceMapFromResponse(answer)));
    } catch (const TimeoutError &) {
        timedOut = std::current_exception();
    }
    logWithError(QStringLiteral("[RelanceAPI] snapshot RPC timed out, retrying chat wrapper fallback"), timedOut);
    const Json answer = co_await queueDelaySnapshotResilientFallback(params);
    co_return relances_repository::possiblyPriced(QueueDelayPriceSnapshot::fromMap(relanceMapFromResponse(answer)));
}

// Looks in three places, each tried when the one before gave too little: the server's own
// selection, the message view, then the window calls. Most failures are logged and lead to the
// next place, so an empty list can mean no messages or no access.
Task<QStringList> RelancesRepository::fetchRecentIncomingMessages(QString conversationId, int count) {
    using namespace relances_repository;
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return QStringList();
    const int wanted = std::clamp(count, 1, 5);
    // The lower bound grows with the count but stays under 120: five texts give max(6 * 5, 10) =
    // 30, one gives max(6, 10) = 10. The result is therefore 120 for each count allowed.
    const int scanLimit = std::clamp(120, std::max(6 * wanted, 10), 500);
    const QString head = QStringLiteral(" conversationId=") + id + QStringLiteral(" requestedCount=") + QString::number(wanted);
    debuglog::writeLine(QStringLiteral("[RelanceAPI] queue delay recent incoming messages fetch") + head + QStringLiteral(" scanLimit=") +
                        QString::number(scanLimit));

    // The server's own selection first: it answers only the texts needed.
    std::exception_ptr failure;
    QStringList texts;
    try {
        const Json params{{"p_conversation_id", id}, {"p_limit", wanted}, {"p_scan_limit", scanLimit}};
        auto work = [this, params](AbortSignal) { return relanceRpc(QStringLiteral("queue_delay_recent_incoming_messages_v1"), params); };
        const Json answer =
            co_await withTimeout<Json>(clock(), kRelanceMessagesTimeoutMicros, work, QStringLiteral("queue_delay_recent_incoming_messages_v1"));
        RelanceRowViews messages;
        // The outer answer has to be an object, while its messages may be a list, one object or
        // JSON text. The same holder is used for both steps, so a decoded outer map stays alive
        // while its rows are read.
        relanceAppendMaps(messages, relanceMapOf(messages, answer).member("messages"));
        for (const json::View row : std::as_const(messages.rows)) {
            const std::optional<QString> text = relanceReadConversationMessageText(row);
            // The order and choice of the server are kept: rows are not tested again for being
            // incoming, and only blank texts and any beyond the count are passed over.
            if (text && texts.size() < wanted) texts << *text;
        }
        debuglog::writeLine(QStringLiteral("[RelanceAPI] queue delay recent incoming messages path=rpc") + head +
                            QStringLiteral(" returnedCount=") + QString::number(texts.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    // One text is enough to stop here, even when more were asked for. An empty answer goes on to
    // the fallback without a failure being logged.
    if (!texts.isEmpty()) co_return texts;
    if (failure)
        logWithError(QStringLiteral("[RelanceAPI] queue delay recent incoming messages RPC failed, using fallback path") + head, failure);

    supabase::SupabaseClient *backend = client();
    RelanceRowViews read;
    // Bound to the holder's own list, so rows added later by the window calls show up here without
    // another read. The final selection then works on both sources together.
    const QList<json::View> &rows = read.rows;
    failure = nullptr;
    try {
        // Thrown inside the try block so that a missing client is handled like a failed lookup,
        // and the method goes on instead of ending here.
        if (!backend) throw services::ServerUnavailableError();
        supabase::QueryBuilder query = backend->from(QStringLiteral("messages_ui_v1"));
        query.schema(kChat)
            .select(QStringLiteral("id, conversation_id, conv_id, client_message_id, sender, sender_role, member_id, sender_member_id, "
                                   "assistant_id, sender_kind, sender_external_contact_id, direction, type, text, normalized_text, body, "
                                   "button_text, created_at, updated_at"))
            .eq(QStringLiteral("conversation_id"), id)
            .order(QStringLiteral("created_at"), false)
            .limit(120)
            .timeout(kRelanceMessagesTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        const json::View found = read.keep(result.rows);
        if (found.isArray()) relanceAppendMaps(read, found);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logWithError(QStringLiteral("[RelanceAPI] recent incoming messages view lookup failed, retrying window RPC"), failure);
    const QStringList fromView = relanceSelectRecentIncomingMessages(rows, wanted);
    // Unlike the first attempt, the view has to supply the full count. With three wanted and two
    // found the search goes on, and the rows already read are kept for the final selection.
    if (fromView.size() >= wanted) {
        debuglog::writeLine(QStringLiteral("[RelanceAPI] queue delay recent incoming messages path=fallback(view)") + head +
                            QStringLiteral(" returnedCount=") + QString::number(fromView.size()) + QStringLiteral(" scannedRows=") +
                            QString::number(rows.size()));
        co_return fromView;
    }

    failure = nullptr;
    const Json windowParams{{"p_conversation_id", id}, {"p_limit", 120}, {"p_window_days", 3650}, {"p_backtrack_max", 3650}};
    // The older version is called only if the newer one fails. A successful answer without
    // messages also ends the loop, since the call itself worked.
    for (const char *function : {"fetch_messages_window_v2", "fetch_messages_window_v1"}) {
        bool done = false;
        try {
            if (!backend) throw services::ServerUnavailableError();
            supabase::RpcOptions options;
            options.schema = kChat;
            options.timeoutMicros = kRelanceMessagesTimeoutMicros;
            const supabase::Answer answer = co_await backend->rpcAnswer(QString::fromLatin1(function), windowParams, options);
            relanceAppendMaps(read, relanceMapOf(read, read.keep(answer)).member("messages"));
            done = true;
        } catch (const RelanceStateError &) {
            // An answer of an unexpected shape is passed to the caller and the older version is
            // not tried. This differs from the first attempt above, where the same error leads to
            // the fallback.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (done) {
            // Clears the error of the newer version once the older one has answered, so the log
            // below does not report a failure that was mended.
            failure = nullptr;
            break;
        }
    }
    if (failure) logWithError(QStringLiteral("[RelanceAPI] recent incoming messages window fallback failed"), failure);

    const QStringList selected = relanceSelectRecentIncomingMessages(rows, wanted);
    if (selected.isEmpty()) {
        // Counted for the log when nothing was selected. The counts are taken before duplicates
        // are removed, so a message read from two sources counts twice.
        int withText = 0, incoming = 0;
        for (const json::View row : rows) {
            if (!relanceReadConversationMessageText(row)) continue;
            ++withText;
            if (relanceIsIncomingConversationMessage(row)) ++incoming;
        }
        // The reasons are tested from the earliest stage to the latest, so the log names the first
        // one that emptied the result: no rows, then no text, then no incoming message.
        const QString reason = rows.isEmpty()  ? QStringLiteral("no rows returned by messages_ui_v1/window RPC")
                               : withText == 0 ? QStringLiteral("all scanned rows had empty message text")
                               : incoming == 0 ? QStringLiteral("all text rows were internal, outbound, bot/system, or current actor messages")
                                               : QStringLiteral("incoming rows were present but no non-empty text survived selection");
        debuglog::writeLine(QStringLiteral("[RelanceAPI] queue delay recent incoming messages no match") + head + QStringLiteral(" scannedRows=") +
                            QString::number(rows.size()) + QStringLiteral(" textRows=") + QString::number(withText) +
                            QStringLiteral(" incomingRows=") + QString::number(incoming) + QStringLiteral(" reason=") + reason);
    }
    debuglog::writeLine(QStringLiteral("[RelanceAPI] queue delay recent incoming messages path=fallback") + head + QStringLiteral(" returnedCount=") +
                        QString::number(selected.size()) + QStringLiteral(" scannedRows=") + QString::number(rows.size()));
    co_return selected;
}

// Gathers what is known about a customer from the inbox view, the conversation, two contact
// lookups and the conversation's metadata. A blank id, or an id found in neither the inbox nor the
// conversations, gives nothing; a missing client throws.
Task<std::optional<QueueDelayConversationSeed>> RelancesRepository::fetchConversationSeed(QString conversationId) {
    using namespace relances_repository;
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return std::nullopt;
    supabase::SupabaseClient *backend = client();
    if (!backend) throw services::ServerUnavailableError();
    // Owns the documents behind all the views below, the lookup rows included, so it has to live
    // until the final map has been filled.
    RelanceRowViews held;
    json::View inbox;
    // The inbox row is helpful but not required, so its failure is swallowed. The conversation
    // query below is outside any try block, and its failure reaches the caller.
    try {
        supabase::QueryBuilder query = backend->from(QStringLiteral("support_inbox_conversations_v1"));
        query.schema(kChat)
            .select(QStringLiteral("conv_id, channel, phone, display_name, country, country_iso, assigned_to_member_id"))
            .eq(QStringLiteral("conv_id"), id)
            .maybeSingle();
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        const json::View row = held.keep(result.rows);
        if (row.isObject()) inbox = row;
    } catch (...) {
    }
    supabase::QueryBuilder conversationQuery = backend->from(QStringLiteral("conversations"));
    conversationQuery.schema(kChat)
        .select(QStringLiteral("id, external_contact_id, channel, title, sender_display_number, assigned_to_member_id, metadata"))
        .eq(QStringLiteral("id"), id)
        .maybeSingle();
    const supabase::QueryAnswer found = co_await conversationQuery.executeAnswer();
    const json::View foundRow = held.keep(found.rows);
    const json::View conversation = foundRow.isObject() ? foundRow : json::View();
    if (!inbox.exists() && !conversation.exists()) co_return std::nullopt;

    json::View contact, profile;
    // Without an external contact there is nothing to look up, and both lookups are skipped. Their
    // fields then count as absent and the other sources fill in.
    const QString external = text(conversation, "external_contact_id");
    if (!external.isEmpty()) {
        Json ids = Json::array();
        ids.push_back(external);
        Json contactParams = Json::object();
        contactParams["p_external_contact_ids"] = ids;
        Json profileParams = contactParams;
        profileParams["p_phone_norms"] = Json::array();
        contact = co_await firstLookupRow(backend, QStringLiteral("support_external_contact_lookup_v1"), contactParams, held);
        profile = co_await firstLookupRow(backend, QStringLiteral("support_external_contact_profile_lookup_v1"), profileParams, held);
    }
    // The metadata may be stored as JSON text. The decoded document is kept here because the view
    // in the next statement can point into it.
    std::optional<json::Document> decodedMetadata;
    const json::View metadata = readRelanceMap(conversation.member("metadata"), decodedMetadata);
    const std::optional<QString> lookupIso = optText(contact, "metadata_country_iso");
    const std::optional<QString> lookupName = optText(contact, "metadata_country_name");

    // The order of the candidates is the order of trust: the inbox first, then the profile, the
    // contact and last the metadata. The fields below follow the same pattern with their own
    // sources.
    const QString phone = message::normalizePhone(relanceFirstNonEmpty(
        {optText(inbox, "phone"), optText(profile, "phone_e164"), optText(contact, "phone_e164"), optText(metadata, "phone_e164"),
         optText(metadata, "phone")}));
    QString phoneNorm = relanceFirstNonEmpty({optText(profile, "phone_norm"), optText(metadata, "phone_norm")}).value_or(QString());
    // With no stored form, the number is used without its leading plus: "+123" gives "123", and
    // "123" stays as it is.
    if (phoneNorm.isEmpty() && !phone.isEmpty()) phoneNorm = phone.startsWith(QLatin1Char('+')) ? phone.mid(1) : phone;
    // The phone number is the last candidate, so a customer without a name is still recognisable.
    // It is passed as absent when empty.
    const QString displayName = relanceFirstNonEmpty({optText(inbox, "display_name"), optText(conversation, "title"),
                                                      optText(profile, "computed_display_name"), optText(profile, "member_display_name"),
                                                      optText(profile, "unknown_contact_display_name"), optText(contact, "display_name"),
                                                      phone.isEmpty() ? std::nullopt : std::optional<QString>(phone)})
                                    .value_or(QString());
    const QString firstName = relanceFirstNonEmpty({optText(profile, "first_name"), displayName}).value_or(QString());
    // The country read from the phone prefix comes last, since a recorded country says more than
    // where the number was issued. If that fails as well, the default country is used.
    const std::optional<QString> code = relanceFirstNonEmpty({optText(inbox, "country_iso"), optText(profile, "country_iso"), lookupIso,
                                                              optText(metadata, "country_iso"), message::isoFromPhone(phone)});
    const QString iso = code ? code->toUpper() : kRelanceDefaultCountry;
    const QString countryName =
        relanceFallbackCountryName(relanceFirstNonEmpty({optText(inbox, "country"), lookupName, optText(metadata, "country_name")}), iso);
    const QString channel = relanceFirstNonEmpty({optText(inbox, "channel"), optText(conversation, "channel")}).value_or(QStringLiteral("whatsapp"));
    const std::optional<QString> assignee =
        relanceFirstNonEmpty({optText(inbox, "assigned_to_member_id"), optText(conversation, "assigned_to_member_id")});

    Json map = Json::object();
    // The id stored with the conversation is preferred, and the requested one is used when just
    // the inbox row was found.
    map["conversation_id"] = relanceFirstNonEmpty({optText(conversation, "id"), id}).value_or(id);
    map["external_contact_id"] = external.isEmpty() ? Json() : Json(external);
    map["channel"] = channel;
    map["phone"] = phone;
    map["phone_norm"] = phoneNorm;
    map["display_name"] = displayName;
    map["first_name"] = firstName;
    map["country_iso"] = iso;
    map["country_name"] = countryName;
    map["assigned_to_member_id"] = assignee ? Json(*assignee) : Json();
    co_return QueueDelayConversationSeed::fromMap(map);
}

// A blank id gives an empty list without a call. A null answer or missing candidates also give an
// empty list, while a failed call throws, so the caller can tell the two apart.
Task<QList<QueueDelayConversationOfferCandidate>> RelancesRepository::fetchConversationOfferCandidates(QString conversationId) {
    const QString id = conversationId.trimmed();
    QList<QueueDelayConversationOfferCandidate> candidates;
    if (id.isEmpty()) co_return candidates;
    const Json params{{"p_conversation_id", id}, {"p_limit", 7}, {"p_scan_limit", 250}};
    const Json answer = co_await relanceRpc(QStringLiteral("queue_delay_conversation_offer_candidates_v1"), params);
    for (const Json &row : relanceListFromResponse(json::member(relanceMapFromResponse(answer), "candidates")))
        candidates.append(QueueDelayConversationOfferCandidate::fromMap(row));
    co_return candidates;
}

// Creates or updates the follow-up of a conversation. Absent values are sent as null, and a price
// of 0 is sent as 0, because the optional is tested and not the number in it.
Task<QueueDelayEntry> RelancesRepository::upsertQueueDelayFromConversation(QueueDelayUpsertValues values) {
    const auto nullable = [](const std::optional<QString> &text) { return text ? Json(*text) : Json(); };
    const auto number = [](const std::optional<double> &value) { return value ? Json(*value) : Json(); };
    Json params = Json::object();
    params["p_conversation_id"] = values.conversationId;
    params["p_due_date"] = relanceDateParam(values.dueDate);
    params["p_due_at"] = values.dueAt ? Json(relanceDateTimeParam(*values.dueAt)) : Json();
    params["p_comment"] = values.comment.trimmed();
    // The agent's comment is sent untrimmed, along with a flag that says whether it is to be
    // updated. The flag lets an empty comment differ from one that was not touched.
    params["p_agent_comment"] = values.agentComment;
    params["p_update_agent_comment"] = values.updateAgentComment;
    params["p_first_name"] = nullable(relanceNullable(values.firstName));
    params["p_country_iso2"] = nullable(relanceNullable(values.countryIso2.toUpper()));
    params["p_country_name"] = nullable(relanceNullable(values.countryName));
    params["p_product_name"] = nullable(relanceNullable(values.productName));
    params["p_refresh_galbern"] = values.refreshGalbern;
    params["p_metadata"] = values.metadata.is_object() ? values.metadata : Json::object();
    // The price fields are left out altogether for the automatic source, so manual values or an
    // offer still present in `values` do not reach the server with it.
    if (values.priceSource != QueueDelayPriceSource::galbernAuto) {
        const std::optional<QueueDelayConversationOfferCandidate> &offer = values.conversationOffer;
        params["p_price_source"] = queueDelayPriceSourceWire(values.priceSource);
        params["p_manual_discount_percent"] = number(values.manualDiscountPercent);
        params["p_manual_price_fcfa"] = number(values.manualPriceFcfa);
        params["p_manual_base_price_fcfa"] = number(values.manualBasePriceFcfa);
        params["p_conversation_offer_message_id"] = offer ? Json(offer->messageId) : Json();
        params["p_conversation_offer_message_source"] = offer ? Json(offer->source) : Json();
        params["p_conversation_offer_excerpt"] = offer ? Json(offer->excerpt) : Json();
        params["p_conversation_offer_message_created_at"] =
            offer && offer->createdAt ? Json(offer->createdAt->toUTC().toString(Qt::ISODateWithMs)) : Json();
        // A text given separately wins over the raw text of the chosen offer, even when it is
        // empty. Null is sent when there is neither.
        params["p_conversation_offer_text"] =
            values.conversationOfferText ? Json(*values.conversationOfferText) : (offer ? Json(offer->rawText) : Json());
    }
    const Json answer = co_await relanceRpc(QStringLiteral("queue_delay_upsert_from_conversation_v1"), params);
    // Comes after the call and before the answer is read: a failed save leaves the cache alone,
    // and a successful one clears it even if its answer turns out to be unreadable.
    invalidateQueueDelayCache(QStringLiteral("queue_delay_upsert"));
    co_return QueueDelayEntry::fromMap(relanceMapFromResponse(answer));
}

// Empties the whole shared map, not just the entries of one conversation. The reason goes to the
// log and has no effect on what is cleared.
void RelancesRepository::invalidateQueueDelayCache(const QString &reason) {
    sharedQueueDelayCache().clear();
    debuglog::writeLine(QStringLiteral("[RelanceCache] invalidate reason=") + reason + QStringLiteral(" scope=queue_delay"));
}

// The price for a workspace, without a conversation. It makes one relanceRpc call, without the
// timeout fallbacks of fetchQueueDelaySnapshot, and sends the product name as given apart from
// trimming.
Task<QueueDelayPriceSnapshot> RelancesRepository::fetchWorkspaceQueueDelaySnapshot(QString countryIso2, QString productName) {
    const Json params{{"p_country_iso2", countryIso2.trimmed().toUpper()}, {"p_product_name", productName.trimmed()}};
    const Json answer = co_await relanceRpc(QStringLiteral("workspace_qdl_price_snapshot_for_workspace_v1"), params);
    co_return relances_repository::possiblyPriced(QueueDelayPriceSnapshot::fromMap(relanceMapFromResponse(answer)));
}

// Creates a follow-up for a prospect entered by hand, who has no conversation yet. An answer
// without an id is refused, so a returned entry is one the server has named.
Task<QueueDelayEntry> RelancesRepository::createManualQueueDelay(QueueDelayManualValues values) {
    const QString lead = queueDelayLeadSourceWire(values.leadSource);
    Json params = Json::object();
    params["p_full_name"] = values.fullName.trimmed();
    params["p_phone"] = values.phone.trimmed();
    params["p_country_iso2"] = values.countryIso2.trimmed().toUpper();
    params["p_country_name"] = values.countryName.trimmed();
    params["p_product_name"] = values.productName.trimmed();
    params["p_comment"] = values.comment.trimmed();
    params["p_agent_comment"] = values.agentComment.trimmed();
    params["p_due_date"] = relanceOwnDateParam(values.dueDate);
    params["p_due_at"] = values.dueAt ? Json(values.dueAt->toUTC().toString(Qt::ISODateWithMs)) : Json();
    params["p_lead_source"] = lead;
    params["p_manual_price_fcfa"] = values.manualPriceFcfa ? Json(*values.manualPriceFcfa) : Json();
    Json metadata{{"origin", "kavelin_manual_qdl"}, {"lead_source", lead}};
    // The caller's metadata is laid over the two defaults and may replace them, origin and
    // lead_source included.
    if (values.metadata.is_object())
        for (auto it = values.metadata.begin(); it != values.metadata.end(); ++it) metadata[it.key()] = it.value();
    // The backend takes one prospect per request id, however often the save is retried.
    const QString requestId = values.requestId.trimmed();
    // Written after the caller's metadata, so a key of the same name there cannot replace it. A
    // retry has to carry the same request id as the first attempt to be recognised as the same
    // prospect.
    if (!requestId.isEmpty()) metadata["client_request_id"] = requestId;
    params["p_metadata"] = metadata;
    const Json answer = relanceMapFromResponse(co_await relanceRpc(QStringLiteral("queue_delay_create_manual_v1"), params));
    if (relanceValueText(json::member(answer, "id")).value_or(QString()).trimmed().isEmpty())
        throw RelanceStateError(QStringLiteral("QDL_MANUAL_CREATE_EMPTY_RESPONSE"));
    co_return QueueDelayEntry::fromMap(answer);
}

} // namespace kavelin::relance
