#pragma once

#include "features/relance/relance_records.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::relance {

// Calls the database function `function` of `schema` with its parameter map and answers the
// decoded result; failures of the call are passed on.
using RelanceRpcInvoker = std::function<Task<Json>(QString schema, QString function, Json params)>;

inline constexpr qint64 kRelanceCallTimeoutMicros = seconds(15);
// The call on `client` (none: the process-wide one once ready) bounded by `timeoutMicros`: one
// that runs out fails with TimeoutError and is aborted.
RelanceRpcInvoker boundedRelanceRpcInvoker(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                           qint64 timeoutMicros = kRelanceCallTimeoutMicros);

// What the form saves for a conversation.
struct QueueDelayUpsert {
    QString conversationId;
    QueueDelayConversationSeed seed;
    QString source;
    QString followUpAt; // ISO-8601, UTC
    QString note;
    std::optional<QString> productId;
    std::optional<QString> offerCandidateId;
};

// What the form saves for a customer without a conversation (a prospect typed in).
struct QueueDelayManualEntry {
    QString displayName;
    QString phoneE164;
    QString countryIso = QStringLiteral("CM");
    QString followUpAt; // ISO-8601, UTC
    QString note;
    std::optional<QString> productId;
};

// The follow-up queue's repository: every backend call goes through the RPC invoker, which a
// subclass may replace. Objects are shared (the form holds its repository while it is open).
class RelancesRepository {
public:
    static constexpr int kSearchPageSize = 40;

    explicit RelancesRepository(RelanceRpcInvoker invoker = {});
    virtual ~RelancesRepository();
    RelancesRepository(const RelancesRepository &) = delete;
    RelancesRepository &operator=(const RelancesRepository &) = delete;

    // The named function of schema "relance"; when that schema is not exposed (PostgREST
    // "PGRST106" or its schema message) once more through schema "chat".
    Task<Json> relanceRpc(QString name, Json params);

    // The customer's latest texts (base: none).
    virtual Task<QStringList> fetchRecentIncomingMessages(QString conversationId, int limit);
    // Who the conversation is about (base: none).
    virtual Task<std::optional<QueueDelayConversationSeed>> fetchConversationSeed(QString conversationId);
    // Offers the customer was sent lately (base: none).
    virtual Task<QList<QueueDelayConversationOfferCandidate>> fetchConversationOfferCandidates(QString conversationId);
    // Saves the entry ("queue_delay_upsert_from_conversation_v1") and answers it as saved.
    virtual Task<QueueDelayEntry> upsertQueueDelayFromConversation(QueueDelayUpsert values);
    // Saves a prospect's entry ("queue_delay_create_manual_v1", lead source "other", origin
    // "kavelin_workspace_manual_qdl") and answers it as saved.
    virtual Task<QueueDelayEntry> createManualQueueDelay(QueueDelayManualEntry values);
    // The fetched options whose name holds the query (case and accents folded), by name, after
    // `after`, at most 40.
    virtual Task<QueueDelayProductSearchPage> searchProductOptions(QString query,
                                                                   std::optional<QueueDelayProductOption> after,
                                                                   QString conversationId, bool workspaceWide);
    // The pricing catalogue's products ("workspace_qdl_products_v1", with the conversation unless
    // workspace-wide).
    virtual Task<QList<QueueDelayProductOption>> fetchProductOptions(QString conversationId, bool workspaceWide);

protected:
    void setRpcInvoker(RelanceRpcInvoker invoker) { _invoke = std::move(invoker); }
    const RelanceRpcInvoker &rpcInvoker() const { return _invoke; }

private:
    RelanceRpcInvoker _invoke;
};

// The base search's filter over fetched options.
QueueDelayProductSearchPage relanceFilterProducts(const QList<QueueDelayProductOption> &options, const QString &query,
                                                  const std::optional<QueueDelayProductOption> &after);

} // namespace kavelin::relance
