/*
 * Serves the follow-up form of one workspace by routing the base repository's calls and replacing
 * its conversation, offer and product sources. The constructor gives the base a routed transport
 * and keeps the plain one for the product search. Conversation reads go through the inbox
 * repository, while saves run the base method and then check the entry it returns. Product methods
 * ask the workspace search first and turn to the base catalogue when the answer's mode is galbern.
 * A free function at the end builds a seed from a list row already in memory.
 */
#include "inbox_screen/kavelin_workspace_relances_repository.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_colors.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <algorithm>

namespace kavelin::mature_workspace {

using namespace kavelin::relance;

namespace workspace_relances {

// Wraps a transport so that schema, function and parameters first pass through
// kavelinWorkspaceQdlRoute and only its result is sent. The captures are copies, so the invoker
// can outlive the call that made it.
relance::RelanceRpcInvoker routed(QString workspaceId, relance::RelanceRpcInvoker transport) {
    return [workspaceId, transport](QString schema, QString function, Json params) -> Task<Json> {
        const KavelinQdlRpcCall call = kavelinWorkspaceQdlRoute(workspaceId, schema, function, params);
        return transport(call.schema, call.function, call.params);
    };
}

// Gives one half of the paging position. No option gives nullopt and an option without an id gives
// JSON null; the caller sends null in both cases. Any `which` other than "name" is read as the id.
std::optional<Json> afterValue(const std::optional<QueueDelayProductOption> &option, const char *which) {
    if (!option) return std::nullopt;
    if (QLatin1String(which) == QLatin1String("name")) return Json(option->name.toStdString());
    return option->id ? Json(option->id->toStdString()) : Json();
}

QList<QueueDelayProductOption> productsOf(const Json &answer) {
    QList<QueueDelayProductOption> options;
    const Json &products = json::member(answer, "products");
    if (products.is_array())
        for (const Json &map : products)
            if (map.is_object()) options.append(QueueDelayProductOption::fromMap(map));
    return options;
}

// Case and outer spaces do not matter: " Galbern " matches, while a missing or non-string mode
// does not.
bool galbernMode(const Json &answer) {
    const Json &mode = json::member(answer, "catalog_mode");
    return mode.is_string() && json::string(mode).trimmed().toLower() == QLatin1String("galbern");
}

// The catalog is held by the coroutine's frame, not by the caller.
Task<relance::QueueDelaySalesCatalogData> workspaceSalesCatalogLoad(KavelinQdlSalesCatalog catalog, QString countryIso2,
                                                                    std::optional<QString> source, std::optional<QString> storeId) {
    co_return co_await catalog.load(std::move(countryIso2), std::move(source), std::move(storeId));
}
Task<relance::QueueDelayEntry> workspaceSalesCatalogCreate(KavelinQdlSalesCatalog catalog, relance::QueueDelaySalesOrder order) {
    co_return co_await catalog.create(std::move(order));
}

} // namespace workspace_relances

KavelinWorkspaceRelancesRepository::KavelinWorkspaceRelancesRepository(QString workspaceId)
    : KavelinWorkspaceRelancesRepository(std::move(workspaceId), Dependencies{}) {}

// The id is trimmed both for the route and for _workspaceId, which later checks compare with a
// trimmed entry value. Without a given transport, the base and _transport each get a bounded
// invoker over the same client and clock.
KavelinWorkspaceRelancesRepository::KavelinWorkspaceRelancesRepository(QString workspaceId, Dependencies dependencies)
    : RelancesRepository(RelancesRepository::Dependencies{
          dependencies.client, dependencies.clock,
          workspace_relances::routed(workspaceId.trimmed(), dependencies.transport
                                                                ? dependencies.transport
                                                                : boundedRelanceRpcInvoker(dependencies.client, dependencies.clock)),
          {}}),
      _workspaceId(workspaceId.trimmed()), _inbox(std::move(dependencies.inbox)),
      _transport(dependencies.transport ? dependencies.transport : boundedRelanceRpcInvoker(dependencies.client, dependencies.clock)) {
    if (!_inbox) {
        workspace_inbox::KavelinWorkspaceInboxRepository::Dependencies inbox;
        inbox.client = dependencies.client;
        inbox.clock = dependencies.clock;
        inbox.persistentPages = false;
        _inbox = std::make_shared<workspace_inbox::KavelinWorkspaceInboxRepository>(inbox);
    }
}

KavelinWorkspaceRelancesRepository::~KavelinWorkspaceRelancesRepository() = default;

KavelinQdlSalesCatalog KavelinWorkspaceRelancesRepository::salesCatalog() const { return KavelinQdlSalesCatalog(_workspaceId, rpcInvoker()); }

std::optional<relance::QueueDelaySalesCatalogCalls> KavelinWorkspaceRelancesRepository::salesCatalogCalls() const {
    // Each call gets its own catalog value: a dropped task never outlives what it reads.
    const QString workspaceId = _workspaceId;
    const relance::RelanceRpcInvoker invoke = rpcInvoker();
    relance::QueueDelaySalesCatalogCalls calls;
    calls.load = [workspaceId, invoke](QString countryIso2, std::optional<QString> source, std::optional<QString> storeId) {
        return workspace_relances::workspaceSalesCatalogLoad(KavelinQdlSalesCatalog(workspaceId, invoke), std::move(countryIso2), std::move(source),
                                         std::move(storeId));
    };
    calls.create = [workspaceId, invoke](relance::QueueDelaySalesOrder order) {
        return workspace_relances::workspaceSalesCatalogCreate(KavelinQdlSalesCatalog(workspaceId, invoke), std::move(order));
    };
    return calls;
}

// Reads with the fixed limit kRecentMessagesRead whatever `count` is, because
// kavelinQdlRecentIncomingTexts picks its texts from the list only afterwards. A blank id gives an
// empty list without a call.
Task<QStringList> KavelinWorkspaceRelancesRepository::fetchRecentIncomingMessages(QString conversationId, int count) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return QStringList();
    const auto inbox = _inbox;
    QList<KavelinWorkspaceMessage> messages = co_await inbox->listMessages(_workspaceId, id, kRecentMessagesRead);
    std::reverse(messages.begin(), messages.end()); // the reader answers oldest first
    co_return kavelinQdlRecentIncomingTexts(messages, count);
}

// Builds the seed from the inbox item. A blank id, a missing item or one that isForeign() reports
// gives no seed. Without a contact the phone stays empty and the country becomes CM.
Task<std::optional<QueueDelayConversationSeed>> KavelinWorkspaceRelancesRepository::fetchConversationSeed(QString conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return std::nullopt;
    const auto inbox = _inbox;
    const std::optional<KavelinWorkspaceInboxItem> item = co_await inbox->getInboxItem(_workspaceId, id, true);
    if (!item || KavelinConfidentialComposerSection::isForeign(*item)) co_return std::nullopt;
    const KavelinWorkspaceConversation &conversation = item->conversation;
    const QString phone = item->contact ? item->contact->phone.value_or(QString()).trimmed() : QString();
    // Only one leading plus goes: "+1234" gives "1234", and inner spaces stay.
    QString phoneNorm = phone;
    if (phoneNorm.startsWith(QLatin1Char('+'))) phoneNorm.remove(0, 1);
    const QString name = item->resolvedIdentity().displayName.trimmed();
    QString country = item->contact ? item->contact->countryIso.value_or(QString()).trimmed().toUpper() : QString();
    if (country.isEmpty()) country = QStringLiteral("CM");
    // The first name is the display name up to its first space, so "Ana Maria" gives "Ana". Absent
    // optional values become empty texts.
    const Json map{{"conversation_id", id.toStdString()},
                   {"external_contact_id", conversation->externalContactId.value_or(QString()).toStdString()},
                   {"phone_e164", phone.toStdString()},
                   {"phone_norm", phoneNorm.toStdString()},
                   {"display_name", name.toStdString()},
                   {"first_name", name.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toStdString()},
                   {"country_iso", country.toStdString()},
                   {"country_name", relanceFallbackCountryName(std::nullopt, country).toStdString()},
                   {"channel", conversation->channel.toStdString()},
                   {"assigned_to_member_id", conversation->assignedToMemberId.value_or(QString()).toStdString()}};
    co_return QueueDelayConversationSeed::fromMap(map);
}

Task<QList<QueueDelayConversationOfferCandidate>>
KavelinWorkspaceRelancesRepository::fetchConversationOfferCandidates(QString conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return QList<QueueDelayConversationOfferCandidate>();
    const Json params{{"p_workspace_id", _workspaceId.toStdString()},
                      {"p_conversation_id", id.toStdString()},
                      {"p_limit", kOfferCandidateLimit},
                      {"p_scan_limit", kOfferScanLimit}};
    const Json answer = co_await relanceRpc(QStringLiteral("kavelin_confidential_qdl_offer_candidates_v2"), params);
    QList<Json> maps = relanceListFromResponse(answer);
    // A single map with a "candidates" key is taken as a wrapper, not as a candidate:
    // {"candidates": [a, b]} becomes a and b. An inner value that is not an array gives an empty
    // list.
    if (maps.size() == 1 && maps.first().contains("candidates")) {
        const Json inner = json::member(maps.first(), "candidates");
        maps = relanceListFromResponse(inner.is_array() ? inner : Json::array());
    }
    QList<QueueDelayConversationOfferCandidate> candidates;
    for (const Json &map : maps) candidates.append(QueueDelayConversationOfferCandidate::fromMap(map));
    co_return candidates;
}

Task<QueueDelayEntry> KavelinWorkspaceRelancesRepository::upsertQueueDelayFromConversation(QueueDelayUpsertValues values) {
    // Copied before the move below, because the confirmation still needs the conversation id
    // afterwards.
    const QString conversationId = values.conversationId;
    const QueueDelayEntry entry = co_await RelancesRepository::upsertQueueDelayFromConversation(std::move(values));
    co_return requireConfirmedKavelinQdlEntry(conversationId, entry, _workspaceId);
}

// The check reads the returned entry: a blank id, no workspace or another workspace throws.
Task<QueueDelayEntry> KavelinWorkspaceRelancesRepository::createManualQueueDelay(QueueDelayManualValues values) {
    const QueueDelayEntry entry = co_await RelancesRepository::createManualQueueDelay(std::move(values));
    if (entry.id.trimmed().isEmpty() || entry.workspaceId.value_or(QString()).trimmed() != _workspaceId)
        throw KavelinQdlSaveContractException();
    co_return entry;
}

// Uses the plain _transport, so schema and function go out as written here and not through the
// workspace route. A non-object answer throws, so the callers can read members straight away.
Task<Json> KavelinWorkspaceRelancesRepository::productsCall(Json params) {
    const relance::RelanceRpcInvoker transport = _transport;
    const Json answer = co_await transport(QStringLiteral("chat"), QStringLiteral("kavelin_products_search_v1"), params);
    if (!answer.is_object()) throw std::runtime_error("KAVELIN_PRODUCTS_SEARCH_INVALID");
    co_return answer;
}

// Pages by the last option seen: its name and id go out as the position to continue after, and
// both are null for the first page. The workspace call comes first on every page because only its
// answer tells the mode. In galbern mode that answer is dropped and the base search runs with the
// same arguments.
Task<QueueDelayProductSearchPage> KavelinWorkspaceRelancesRepository::searchProductOptions(
    QString query, std::optional<QueueDelayProductOption> previous, QString conversationId, bool forWorkspace) {
    using workspace_relances::afterValue;
    Json params{{"p_workspace_id", _workspaceId.toStdString()}, {"p_query", query.toStdString()}, {"p_limit", kSearchPageSize}};
    params["p_after_name"] = afterValue(previous, "name").value_or(Json());
    params["p_after_id"] = afterValue(previous, "id").value_or(Json());
    const Json answer = co_await productsCall(params);
    if (workspace_relances::galbernMode(answer)) {
        const QueueDelayProductSearchPage base =
            co_await RelancesRepository::searchProductOptions(query, previous, conversationId, forWorkspace);
        co_return base;
    }
    QueueDelayProductSearchPage page;
    page.products = workspace_relances::productsOf(answer);
    // Only a JSON true means more pages: a missing value, a number or the text "true" does not.
    const Json &more = json::member(answer, "has_more");
    page.hasMore = more.is_boolean() && more.get<bool>();
    co_return page;
}

// Differs from searchableProductOptions only in the byName flag, which matters in galbern mode
// alone.
Task<QList<QueueDelayProductOption>> KavelinWorkspaceRelancesRepository::fetchProductOptions(QString conversationId,
                                                                                              bool forWorkspace) {
    co_return co_await workspaceProductOptions(conversationId, forWorkspace, true);
}

Task<QList<QueueDelayProductOption>> KavelinWorkspaceRelancesRepository::searchableProductOptions(QString conversationId,
                                                                                                  bool forWorkspace) {
    co_return co_await workspaceProductOptions(conversationId, forWorkspace, false);
}

// Makes one call with no position to continue after and does not read has_more, so outside galbern
// mode the result is a single page.
Task<QList<QueueDelayProductOption>> KavelinWorkspaceRelancesRepository::workspaceProductOptions(QString conversationId,
                                                                                                 bool forWorkspace, bool byName) {
    const Json params{{"p_workspace_id", _workspaceId.toStdString()}, {"p_query", ""}, {"p_limit", kSearchPageSize}};
    const Json answer = co_await productsCall(params);
    if (workspace_relances::galbernMode(answer)) {
        QueueDelayProductCatalog base = co_await relanceProductCatalog(conversationId, forWorkspace, byName);
        // Thrown so that an unavailable catalogue is not mistaken for an empty one;
        // loadProductCatalog turns it back into the flag.
        if (base.unavailable) throw std::runtime_error("KAVELIN_PRODUCTS_CATALOG_UNAVAILABLE");
        co_return std::move(base.options);
    }
    co_return workspace_relances::productsOf(answer);
}

// Turns a failed load into a catalog with no options and `unavailable` set, which differs from one
// that is really empty. RelanceStateError is the exception and reaches the caller.
Task<QueueDelayProductCatalog> KavelinWorkspaceRelancesRepository::loadProductCatalog(QString conversationId, bool forWorkspace) {
    QueueDelayProductCatalog catalog;
    bool failed = false;
    try {
        catalog.options = co_await fetchProductOptions(conversationId, forWorkspace);
    } catch (const RelanceStateError &) {
        throw;
    } catch (...) {
        failed = true;
    }
    catalog.unavailable = failed;
    co_return catalog;
}

// Prefers the contact's own name to the resolved identity's, and the conversation's external id to
// the contact's id. A blank external id with contact "c1" gives "c1"; without a contact the blank
// value is passed on.
QueueDelayConversationSeed kavelinMatureQueueDelaySeed(const KavelinWorkspaceInboxItem &item) {
    const KavelinResolvedContactIdentity identity = item.resolvedIdentity();
    QString name = item.contact ? item.contact->displayName.value_or(QString()).trimmed() : QString();
    if (name.isEmpty()) name = identity.displayName;
    QString external = item.conversation->externalContactId.value_or(QString());
    if (external.trimmed().isEmpty() && item.contact) external = item.contact->id;
    return queueDelaySeedFromHeaderIdentity(item.conversation->channel, item.conversation->id, kavelinMatureCountryIso(item),
                                            name, identity.phone, external,
                                            item.conversation->assignedToMemberId.value_or(QString()));
}

} // namespace kavelin::mature_workspace
