#pragma once

#include "queue_delay/queue_delay_product_search.h"
#include "queue_delay/relance_records.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_list_bound.h"
#include "supabase/answer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
struct HttpRequest;
struct HttpResponse;
} // namespace supabase

namespace kavelin::relance {

// Calls the database function `function` of `schema` (empty: the default schema) with its
// parameter map and answers the decoded result; failures of the call are passed on.
using RelanceRpcInvoker = std::function<Task<Json>(QString schema, QString function, Json params)>;
// Sends one HTTP request (the direct call of the price snapshot) and answers the whole reply.
using RelanceHttpPost = std::function<Task<supabase::HttpResponse>(supabase::HttpRequest request)>;

inline constexpr qint64 kRelanceCallTimeoutMicros = seconds(15);
// The price snapshot's own bound, shorter than every call's, so that its chat and HTTP
// fallbacks are reached on a hung server.
inline constexpr qint64 kRelanceSnapshotTimeoutMicros = seconds(10);
inline constexpr qint64 kRelanceHttpTimeoutMicros = seconds(120);
inline constexpr qint64 kRelanceCatalogTimeoutMicros = seconds(12); // countries, product options
inline constexpr qint64 kRelanceMessagesTimeoutMicros = seconds(8);
inline constexpr qint64 kRelanceContactLookupTimeoutMicros = seconds(4);

inline constexpr int kRelanceSalesCatalogMaxProducts = 2000;
inline constexpr int kRelanceSalesCatalogMaxStores = 500;

// The lists of a function's answer its readers take no further than asked (none: read whole).
std::vector<json::ListBound> relanceAnswerBounds(const QString &function, const Json &params);

// The call on `client` (none: the process-wide one once ready) bounded by `timeoutMicros`: one
// that runs out fails with TimeoutError and is aborted. The answers of relanceAnswerBounds's
// functions come through the business reading road: their long lists are never read.
RelanceRpcInvoker boundedRelanceRpcInvoker(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                           qint64 timeoutMicros = kRelanceCallTimeoutMicros);

// A failure no fallback recovers from: an answer of the wrong shape, a missing session for the
// direct call, a server answer that is not the saved entry. Its text is a machine code (or
// "Réponse RPC inattendue: " and the kind of value received).
class RelanceStateError : public std::runtime_error {
public:
    explicit RelanceStateError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// An answer whose record lacks what identifies it (an entry without a text `id`, `workspace_id`
// or `conversation_id`) or carries an amount no price can be: refused rather than taken with
// empty ids or shown as a price.
class RelanceFormatError final : public RelanceStateError {
public:
    explicit RelanceFormatError(const QString &message) : RelanceStateError(message) {}
};

// The named values of a conversation's save.
struct QueueDelayUpsertValues {
    QString agentComment;
    QString comment;
    QString conversationId;
    std::optional<QueueDelayConversationOfferCandidate> conversationOffer;
    std::optional<QString> conversationOfferText;
    QString countryIso2;
    std::optional<QString> countryName;
    std::optional<QDateTime> dueAt;
    QDateTime dueDate;
    std::optional<QString> firstName;
    std::optional<double> manualBasePriceFcfa;
    std::optional<double> manualDiscountPercent;
    std::optional<double> manualPriceFcfa;
    Json metadata = Json::object();
    QueueDelayPriceSource priceSource = QueueDelayPriceSource::galbernAuto;
    std::optional<QString> productName;
    bool refreshGalbern = false;     // the server takes a fresh price from Galbern
    bool updateAgentComment = false; // the internal comment was edited and is written
};

// The named values of a prospect typed in by hand. `requestId` (the form's) goes into the
// metadata as "client_request_id", which the backend deduplicates on.
struct QueueDelayManualValues {
    QString agentComment;
    QString comment;
    QString countryIso2;
    QString countryName;
    std::optional<QDateTime> dueAt;
    QDateTime dueDate;
    QString fullName;
    QueueDelayLeadSource leadSource = QueueDelayLeadSource::other;
    std::optional<double> manualPriceFcfa;
    Json metadata = Json::object();
    QString phone;
    QString productName;
    QString requestId;
};

// What a sales order of the workspace's catalog carries for a manual follow-up.
struct QueueDelaySalesOrder {
    QString agentComment;
    QString comment;
    QString countryIso2;
    QString countryName;
    QDateTime dueAt;
    QString fullName;
    QString leadSource; // the lead source's wire text
    Json metadata = Json::object();
    QString phone;
    QueueDelaySalesProduct product;
    QString requestId;
};

// The sales catalog a repository offers (a workspace's): its shops and products for a country,
// and the order that carries a manual follow-up.
struct QueueDelaySalesCatalogCalls {
    std::function<Task<QueueDelaySalesCatalogData>(QString countryIso2, std::optional<QString> source, std::optional<QString> storeId)> load;
    std::function<Task<QueueDelayEntry>(QueueDelaySalesOrder order)> create;
};

// The product options, or that the catalogue could not be read (told apart from an empty one).
struct QueueDelayProductCatalog {
    QList<QueueDelayProductOption> options;
    bool unavailable = false;
};

// The follow-up queue's repository: every follow-up call goes through `relanceRpc` (schema
// "relance", once more in schema "chat" when that schema is not exposed) over one replaceable
// invoker; the price snapshot has a direct HTTP path. It holds no state between calls but the
// process-wide cache it clears.
class RelancesRepository {
public:
    static constexpr int kSearchPageSize = kQueueDelaySearchPageSize;

    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // none: the process-wide one once ready
        Clock *clock = nullptr;                     // none: the shared clock
        RelanceRpcInvoker invoker;                  // none: the bounded call on `client`
        RelanceHttpPost http;                       // none: a transport of its own on `clock`
    };
    explicit RelancesRepository(RelanceRpcInvoker invoker = {});
    explicit RelancesRepository(Dependencies dependencies);
    virtual ~RelancesRepository();
    RelancesRepository(const RelancesRepository &) = delete;
    RelancesRepository &operator=(const RelancesRepository &) = delete;

    Task<Json> relanceRpc(QString functionName, Json params);
    Task<Json> retryThroughChatFallback(QString functionName, Json params);
    // When the relance snapshot call timed out: schema "chat", then direct HTTP; fails with the
    // chat error.
    Task<Json> queueDelaySnapshotResilientFallback(Json params);
    Task<Json> queueDelaySnapshotHttpFallback(Json params);

    // Never empty: the built-in countries when both sources fail.
    Task<QList<RelanceCountryOption>> fetchCountries();
    virtual Task<QList<QueueDelayProductOption>> fetchProductOptions(QString conversationId, bool forWorkspace);
    // The same, a failed read told apart from an empty catalogue.
    virtual Task<QueueDelayProductCatalog> loadProductCatalog(QString conversationId, bool forWorkspace);
    // Pages of 40 by (name, id) after `after`.
    virtual Task<QueueDelayProductSearchPage> searchProductOptions(QString query, std::optional<QueueDelayProductOption> after,
                                                                   QString conversationId, bool forWorkspace);

    // The Queue Delay operations of a conversation. The entry read must carry its `id`,
    // `workspace_id` and `conversation_id` as texts, and every record read only possible
    // amounts (impossibleAmount()), else RelanceFormatError.
    Task<std::optional<QueueDelayEntry>> fetchQueueDelay(QString conversationId);
    Task<QueueDelayPriceSnapshot> fetchQueueDelaySnapshot(QString conversationId, QString countryIso2, QString productName);
    virtual Task<QStringList> fetchRecentIncomingMessages(QString conversationId, int count);
    virtual Task<std::optional<QueueDelayConversationSeed>> fetchConversationSeed(QString conversationId);
    virtual Task<QList<QueueDelayConversationOfferCandidate>> fetchConversationOfferCandidates(QString conversationId);
    virtual Task<QueueDelayEntry> upsertQueueDelayFromConversation(QueueDelayUpsertValues values);
    void invalidateQueueDelayCache(const QString &reason);

    // Manual follow-ups of the workspace.
    Task<QueueDelayPriceSnapshot> fetchWorkspaceQueueDelaySnapshot(QString countryIso2, QString productName);
    virtual Task<QueueDelayEntry> createManualQueueDelay(QueueDelayManualValues values);

    // None: this repository has no sales catalog (only a workspace's has).
    virtual std::optional<QueueDelaySalesCatalogCalls> salesCatalogCalls() const { return std::nullopt; }

    // The process-wide Queue Delay cache (emptied after each save).
    static QHash<QString, RelanceCacheEntry> &sharedQueueDelayCache();

protected:
    const RelanceRpcInvoker &rpcInvoker() const { return _invoke; }
    Clock &clock() const { return *_clock; }
    supabase::SupabaseClient *client() const;
    // `byName`: sorted by name, as lists show it; a search sorts its own page and skips it.
    Task<QueueDelayProductCatalog> relanceProductCatalog(QString conversationId, bool forWorkspace, bool byName = true);
    // What `searchProductOptions` pages over: the product options in any order.
    virtual Task<QList<QueueDelayProductOption>> searchableProductOptions(QString conversationId, bool forWorkspace);

private:
    Task<Json> httpSnapshot(QString schema, Json params);

    RelanceRpcInvoker _invoke;
    supabase::SupabaseClient *_client = nullptr;
    Clock *_clock = nullptr;
    RelanceHttpPost _http;
};

// Answer shapes.
Json relanceMapFromResponse(const Json &answer);      // throws RelanceStateError on another shape
Json relanceMapFromResponse(Json &&answer);           // the same, an object moved out
QList<Json> relanceListFromResponse(const Json &answer);

// Rows read in place, held with the documents they view: an answer's, and a JSON text's of a
// map or list, decoded once.
struct RelanceRowViews {
    std::vector<std::shared_ptr<const json::Document>> documents;
    QList<json::View> rows;

    json::View keep(const supabase::Answer &answer);
    json::View decoded(const QString &text); // throws json::ParseError
};
// The maps relanceListFromResponse reads, appended to `into.rows` as views.
void relanceAppendMaps(RelanceRowViews &into, json::View answer);
// The map relanceMapFromResponse reads, as a view (absent for null); throws as it throws.
json::View relanceMapOf(RelanceRowViews &into, json::View answer);
QList<RelanceCountryOption> relanceCountryOptionsWithFallbacks(const QList<RelanceCountryOption> &options);

// Schema exposure.
bool relanceIsSchemaExposureMessage(const QString &text);
bool relanceIsSchemaExposureError(const std::exception &error);
// An error's full text form (a backend error with its message, code, details and hint).
QString relanceErrorText(const std::exception_ptr &error);
QString relanceErrorText(const std::exception &error);

// The direct call of the price snapshot.
Task<Json> relanceCallRpcOverHttp(RelanceHttpPost post, QString accessToken, QString apiKey, Json params,
                                  QString restBaseUrl, QString schema);

// The customer's recent texts.
std::optional<QString> relanceReadConversationMessageText(json::View row);
bool relanceIsIncomingConversationMessage(json::View row);
QStringList relanceSelectRecentIncomingMessages(const QList<json::View> &rows, int count);
QStringList relanceSelectRecentIncomingMessages(const QList<Json> &rows, int count);

} // namespace kavelin::relance
