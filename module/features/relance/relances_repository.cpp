/*
 * Carries the follow-up queue's reads and writes to database functions and pages the product list
 * in memory. Saves and the product fetch build a JSON parameter map, pass it through one shared
 * call path that tries a second schema when the first is not served, and turn the answer into
 * records. By default that path ends in a call bounded by a timeout, but another invoker can take
 * its place. Search fetches the product list anew for each page, then filters, sorts and cuts it,
 * so the last product of one page is the only state needed for the next.
 */
#include "features/relance/relances_repository.h"

#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "services/safe_supabase_failure.h"
#include "services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <algorithm>

namespace kavelin::relance {

namespace relances_repository {

// PostgREST refuses a schema it does not serve with PGRST106 ("The schema must be one of …").
bool schemaNotExposed(const supabase::PostgrestException &error) {
    // The code settles it when present; otherwise the message is matched in lower case, so its
    // capitalisation does not matter.
    if (error.code == QLatin1String("PGRST106")) return true;
    const QString text = error.message.toLower();
    return text.contains(QLatin1String("schema must be one of")) || text.contains(QLatin1String("invalid schema"));
}

// Decomposing first splits an accented letter into its base letter and a combining mark, which the
// loop then drops. Runs of blanks become one and the ends are trimmed: "  Crème  Brûlée " gives
// "creme brulee".
QString folded(const QString &text) {
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing) out.append(c.toLower());
    return out.simplified();
}

} // namespace relances_repository

RelanceRpcInvoker boundedRelanceRpcInvoker(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros) {
    // Only the pointer is kept, so a clock passed in must outlive the invoker and its running
    // calls.
    Clock *bound = clock ? clock : &Clock::shared();
    // This lambda is a coroutine: its captures live in the closure, not in the coroutine frame, so
    // the invoker must stay alive until the task ends. The parameters are taken by value and do
    // live in the frame.
    return [client, bound, timeoutMicros](QString schema, QString function, Json params) -> Task<Json> {
        // Looked up at each call, so an invoker built before the shared client is ready works once
        // it is.
        supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
        if (!backend) throw services::ServerUnavailableError();
        auto work = [backend, schema, function, params, timeoutMicros](AbortSignal signal) {
            return supabase::rpcUnderSignal(backend, schema, function, params, timeoutMicros, signal);
        };
        co_return co_await withTimeout<Json>(*bound, timeoutMicros, work, function);
    };
}

RelancesRepository::RelancesRepository(RelanceRpcInvoker invoker)
    : _invoke(invoker ? std::move(invoker) : boundedRelanceRpcInvoker()) {}

RelancesRepository::~RelancesRepository() = default;

Task<Json> RelancesRepository::relanceRpc(QString name, Json params) {
    // The local copy keeps the closure alive across the awaits below, even if setRpcInvoker
    // replaces the member meanwhile.
    const RelanceRpcInvoker invoke = _invoke;
    // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
    // second call is made after it.
    bool fallBack = false;
    try {
        co_return co_await invoke(QStringLiteral("relance"), name, params);
    } catch (const supabase::PostgrestException &error) {
        // Any other failure goes to the caller without a second attempt. A refused schema means
        // the function never ran, so repeating a save cannot store it twice.
        if (!relances_repository::schemaNotExposed(error)) throw;
        fallBack = true;
    }
    if (fallBack)
        debuglog::writeLine(QStringLiteral("[RelanceAPI] relance schema unavailable through PostgREST, using chat wrapper fallback (") +
                            name + QLatin1Char(')'));
    co_return co_await invoke(QStringLiteral("chat"), name, params);
}

Task<QStringList> RelancesRepository::fetchRecentIncomingMessages(QString, int) { co_return QStringList(); }

Task<std::optional<QueueDelayConversationSeed>> RelancesRepository::fetchConversationSeed(QString) {
    co_return std::nullopt;
}

Task<QList<QueueDelayConversationOfferCandidate>> RelancesRepository::fetchConversationOfferCandidates(QString) {
    co_return QList<QueueDelayConversationOfferCandidate>();
}

Task<QueueDelayEntry> RelancesRepository::upsertQueueDelayFromConversation(QueueDelayUpsert values) {
    Json params{{"p_conversation_id", values.conversationId.trimmed().toStdString()},
                {"p_source", values.source.toStdString()},
                {"p_follow_up_at", values.followUpAt.toStdString()},
                {"p_note", values.note.trimmed().toStdString()},
                {"p_seed", values.seed.toMap()}};
    // An absent choice is sent as JSON null rather than left out, so the set of parameter names
    // stays the same for every call.
    params["p_product_id"] = values.productId ? Json(values.productId->toStdString()) : Json();
    params["p_offer_candidate_id"] = values.offerCandidateId ? Json(values.offerCandidateId->toStdString()) : Json();
    const Json answer = co_await relanceRpc(QStringLiteral("queue_delay_upsert_from_conversation_v1"), params);
    co_return QueueDelayEntry::fromMap(answer);
}

Task<QueueDelayEntry> RelancesRepository::createManualQueueDelay(QueueDelayManualEntry values) {
    // Blanks inside the name are collapsed as well, while the note is only trimmed at its ends and
    // keeps its line breaks.
    Json params{{"p_display_name", values.displayName.simplified().toStdString()},
                {"p_phone_e164", values.phoneE164.toStdString()},
                {"p_country_iso", values.countryIso.toStdString()},
                {"p_follow_up_at", values.followUpAt.toStdString()},
                {"p_note", values.note.trimmed().toStdString()},
                {"p_lead_source", "other"},
                {"p_origin", "kavelin_workspace_manual_qdl"}};
    params["p_product_id"] = values.productId ? Json(values.productId->toStdString()) : Json();
    const Json answer = co_await relanceRpc(QStringLiteral("queue_delay_create_manual_v1"), params);
    co_return QueueDelayEntry::fromMap(answer);
}

QueueDelayProductSearchPage relanceFilterProducts(const QList<QueueDelayProductOption> &options, const QString &query,
                                                  const std::optional<QueueDelayProductOption> &after) {
    using relances_repository::folded;
    // A blank query folds to an empty string, which keeps every option.
    const QString wanted = folded(query);
    QList<QueueDelayProductOption> kept;
    for (const QueueDelayProductOption &option : options)
        if (wanted.isEmpty() || folded(option.name).contains(wanted)) kept.append(option);
    // Sorting and resuming share this order. The id separates products whose folded names are
    // equal, so a page may end between two of them without repeating or losing one.
    const auto before = [](const QueueDelayProductOption &a, const QueueDelayProductOption &b) {
        const int byName = QString::compare(folded(a.name), folded(b.name));
        return byName != 0 ? byName < 0 : a.id < b.id;
    };
    std::sort(kept.begin(), kept.end(), before);
    QueueDelayProductSearchPage page;
    for (const QueueDelayProductOption &option : kept) {
        // Skips everything up to and including the cursor. It is compared by position, so it need
        // not still be in the list.
        if (after && !before(*after, option)) continue;
        // Checked only when a further match turns up, so exactly 40 matches report no more. With
        // 95, the pages hold 40, 40 and 15, and only the first two set hasMore.
        if (page.products.size() == RelancesRepository::kSearchPageSize) {
            page.hasMore = true;
            break;
        }
        page.products.append(option);
    }
    return page;
}

Task<QueueDelayProductSearchPage> RelancesRepository::searchProductOptions(QString query,
                                                                           std::optional<QueueDelayProductOption> after,
                                                                           QString conversationId, bool workspaceWide) {
    // The qualified name bypasses virtual dispatch: this search uses the base fetch even where a
    // subclass overrides fetchProductOptions.
    const QList<QueueDelayProductOption> options = co_await RelancesRepository::fetchProductOptions(conversationId, workspaceWide);
    co_return relanceFilterProducts(options, query, after);
}

Task<QList<QueueDelayProductOption>> RelancesRepository::fetchProductOptions(QString conversationId, bool workspaceWide) {
    Json params = Json::object();
    if (!workspaceWide) params["p_conversation_id"] = conversationId.trimmed().toStdString();
    const Json answer = co_await relanceRpc(QStringLiteral("workspace_qdl_products_v1"), params);
    // Without a "products" array the whole answer is handed on, so a bare list or another wrapper
    // is still read.
    const Json &products = json::member(answer, "products");
    QList<QueueDelayProductOption> options;
    for (const Json &map : relanceListFromResponse(products.is_array() ? products : answer))
        options.append(QueueDelayProductOption::fromMap(map));
    co_return options;
}

} // namespace kavelin::relance
