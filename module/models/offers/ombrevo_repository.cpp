/*
 * Carries the composer's backend calls, binds them to one conversation and workspace, and keeps
 * answers in the shared session cache. The public loads and saves go through rpcOmbrevoPublic,
 * which validates the workspace, checks the session where an owner is given, and reads the bounded
 * answer. Bootstrap and preview calls send the revisions they hold, so the reply may leave out
 * unchanged parts, which then come from the cache. Because the user can change during an await,
 * those two note the owner and the cache generation beforehand and compare them before touching
 * the cache. Identical previews in flight share one request.
 */
#include "offers/ombrevo_repository.h"
#include "server_numbers/server_number.h"

#include "app_services/bounded_read.h"
#include "offers/ombrevo_rpc_errors.h"
#include "offers/ombrevo_session_cache.h"
#include "offers/ombrevo_values.h"
#include "country_sequence/kavelin_commerce_client.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <QObject>
#include <cmath>

namespace kavelin::ombrevo {

namespace ombrevo_repository_detail {

const QString kBootstrap = QStringLiteral("ombrevo_bootstrap_cached_v1");
const QString kPreview = QStringLiteral("ombrevo_preview_cached_v1");
const QString kSavePreferences = QStringLiteral("ombrevo_save_preferences_v1");

QString accountChanged() { return QStringLiteral("Ombrevo account changed"); }

// Absent texts are sent as an explicit JSON null, so the parameter is still present in the call.
Json nullable(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

// The conversation a call names: `p_conversation_id`, else the request's `conversation_id`.
std::optional<QString> conversationOfCall(const Json &params) {
    const Json &direct = json::member(params, "p_conversation_id");
    // A direct parameter wins over the one inside the request; preview calls carry their
    // conversation only in the request.
    if (!direct.is_null()) return json::lenient::nullableText(direct);
    const Json &request = json::member(params, "p_request");
    if (request.is_object()) return json::lenient::nullableText(json::member(request, "conversation_id"));
    return std::nullopt;
}

// A copy of its own (a value is copied whole), edited without touching the cached one.
Json deepCopy(const Json &value) { return value; }

// Revisions are compared by the backend on the next call, so a missing or non-text one is an error
// rather than an empty revision stored in the cache.
QString requiredRevision(const Json &reply, const char *key) {
    const Json &value = json::member(reply, key);
    if (!value.is_string()) throw OmbrevoFormatError(QStringLiteral("Ombrevo revision is not a text"));
    return QString::fromStdString(value.get<std::string>());
}

// Who the session cache last saw signed in, per backend client; a change of user, a sign-in or
// a sign-out empties the cache. Token refreshes of the same user keep it.
struct CacheBinding {
    std::optional<QString> userId;
    Subscription subscription;
};
// Shared by the repositories of the process, so that several of them on one client subscribe to
// its sign-in changes once.
QHash<const supabase::SupabaseClient *, std::shared_ptr<CacheBinding>> &cacheBindings() {
    static QHash<const supabase::SupabaseClient *, std::shared_ptr<CacheBinding>> bindings;
    return bindings;
}

} // namespace ombrevo_repository_detail

QString OmbrevoPreferenceIdentity::key() const {
    // Dumped as a JSON array so the borders between the parts stay visible: "a" with "bc" and "ab"
    // with "c" give different keys, which plain joining would not.
    return QString::fromUtf8(json::dump(Json::array({restEndpoint.toStdString(), ownerUserId.toStdString(), scope.toStdString()})));
}

OmbrevoRepository::OmbrevoRepository(supabase::SupabaseClient *client, Clock &clock, std::optional<QString> conversationId)
    : _client(client), _clock(clock), _conversationId(rpcEmptyToNull(conversationId)) {
    // The user is fixed here. preferenceIdentity and savePreferences compare the later session
    // with it, so a repository built for one user cannot save for the next; the cached reads use
    // the user signed in at the time of the call.
    _ownerUserId = currentPreferenceUserId();
    _restEndpoint = client ? supabase::SupabaseClient::normalizeUrl(client->options().url) + QStringLiteral("/rest/v1") : QString();
    bindSessionCache();
}

void OmbrevoRepository::bindSessionCache() {
    namespace d = ombrevo_repository_detail;
    // A client already in the table has its listener, and a second one would clear the cache twice
    // per change.
    if (!_client || d::cacheBindings().contains(_client)) return;
    auto binding = std::make_shared<d::CacheBinding>();
    binding->userId = currentPreferenceUserId();
    // The binding holds the subscription and the subscription holds this handler; a strong pointer
    // in the handler would close a cycle and keep the binding alive after its removal.
    std::weak_ptr<d::CacheBinding> weak = binding;
    binding->subscription = _client->auth().onAuthStateChange([weak](supabase::AuthChangeEvent event, std::optional<supabase::Session> session) {
        const std::shared_ptr<d::CacheBinding> bound = weak.lock();
        if (!bound) return;
        std::optional<QString> user;
        if (session && !session->userId().isEmpty()) user = session->userId();
        // The stored user is updated after the comparison, so the next event is measured against
        // this one. A sign-in event clears the cache even when the same user comes back.
        if (user != bound->userId || event == supabase::AuthChangeEvent::signedIn || event == supabase::AuthChangeEvent::signedOut)
            OmbrevoSessionCache::shared().clear();
        bound->userId = user;
    });
    const supabase::SupabaseClient *key = _client;
    // The pointer is used only as a hash key and not dereferenced. Without the removal, a new
    // client allocated at the same address would be taken as already bound and get no listener.
    QObject::connect(_client, &QObject::destroyed, [key]() { ombrevo_repository_detail::cacheBindings().remove(key); });
    d::cacheBindings().insert(_client, binding);
}

std::optional<QString> OmbrevoRepository::currentPreferenceUserId() const {
    if (!_client) return std::nullopt;
    const std::optional<supabase::Session> session = _client->auth().currentSession();
    if (!session) return std::nullopt;
    // A blank user id counts as signed out, so callers test only for presence.
    const QString id = session->userId().trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

std::optional<QString> OmbrevoRepository::currentPreferenceAccessToken() const {
    if (!_client) return std::nullopt;
    const std::optional<supabase::Session> session = _client->auth().currentSession();
    if (!session || session->accessToken.trimmed().isEmpty()) return std::nullopt;
    return session->accessToken;
}

// No client or no session counts as expired, which sends the owner-bound calls to a refresh or to
// an error instead of to the backend.
bool OmbrevoRepository::currentPreferenceSessionExpired() const {
    if (!_client) return true;
    const std::optional<supabase::Session> session = _client->auth().currentSession();
    return !session || session->expiresWithin(_clock.now(), 0);
}

QString OmbrevoRepository::owner() const {
    const std::optional<QString> user = currentPreferenceUserId();
    if (!user) throw OmbrevoStateError(ombrevo_repository_detail::accountChanged());
    return *user;
}

// Run after an await with the values noted before it. The user alone is not enough: after a
// sign-out and a new sign-in the same id would match again, so the cache generation must match
// too.
void OmbrevoRepository::check(const QString &owner, int generation) const {
    if (currentPreferenceUserId() != owner || OmbrevoSessionCache::shared().generation() != generation)
        throw OmbrevoStateError(ombrevo_repository_detail::accountChanged());
}

// Gives the token only while `owner` is signed in. The user is compared before and after the token
// is read, so the token belongs to that user; an expired session and a missing token have their
// own errors, and a different user ends in the last throw.
QString OmbrevoRepository::preferenceToken(const QString &owner) const {
    if (currentPreferenceUserId() == owner) {
        if (currentPreferenceSessionExpired()) throw OmbrevoStateError(QStringLiteral("Ombrevo preference session expired"));
        const std::optional<QString> token = currentPreferenceAccessToken();
        if (!token) throw OmbrevoStateError(QStringLiteral("Ombrevo preference session unavailable"));
        if (currentPreferenceUserId() == owner) return *token;
    }
    throw OmbrevoStateError(ombrevo_repository_detail::accountChanged());
}

Task<void> OmbrevoRepository::validateComposerWorkspace(std::optional<QString> conversationId) {
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    // The id named by the call comes first, the repository's own is the fallback. Once a
    // conversation is bound, a call for another one is refused.
    const std::optional<QString> id = rpcEmptyToNull(conversationId) ? rpcEmptyToNull(conversationId) : _conversationId;
    if (_conversationId && id && *id != *_conversationId) throw OmbrevoStateError(QStringLiteral("Ombrevo conversation changed"));
    // With neither id there is nothing to validate, and the call goes on without a bound
    // workspace.
    if (!id) co_return;
    message::KavelinCommerceClient commerce(_client, *id);
    // Loaded again on each validation, so a conversation that has moved to another workspace since
    // the last call is noticed before the request goes out.
    const message::KavelinCommerceContext context = co_await commerce.load();
    context.require(QStringLiteral("ombrevo"));
    if (_workspaceId && context.workspaceId != *_workspaceId) throw OmbrevoStateError(QStringLiteral("Ombrevo workspace changed"));
    // Both are set only after the checks have passed, so a failed validation leaves the earlier
    // binding as it was. From here on the repository keeps to this conversation and workspace.
    _conversationId = id;
    _workspaceId = context.workspaceId;
}

// `p` names the owner of a preference save and `r` the owner of a cached read. With neither, the
// call goes out under the current session without the owner checks below.
Task<Json> OmbrevoRepository::rpcOmbrevoPublic(QString name, Json params, std::optional<QString> p, std::optional<QString> r,
                                               std::vector<json::ListBound> bounds) {
    namespace d = ombrevo_repository_detail;
    // Keeps the repository alive while the coroutine is suspended, even if the caller lets go of
    // it.
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    if (p && name != d::kSavePreferences)
        throw OmbrevoStateError(QStringLiteral("Ombrevo preference owner binding is only for saving preferences"));
    co_await validateComposerWorkspace(d::conversationOfCall(params));
    if (!_client) throw OmbrevoStateError(d::accountChanged());
    // Only the two cached endpoints may name a read owner.
    if (r && name != d::kBootstrap && name != d::kPreview) throw OmbrevoStateError(QStringLiteral("Ombrevo invalid cache endpoint"));
    // Only cached reads refresh an expired session. A preference save is not refreshed:
    // preferenceToken below fails it with "session expired".
    if (r && currentPreferenceSessionExpired()) {
        // A session of another user is not refreshed on behalf of `r`. With no session at all the
        // refresh is still tried.
        if (_client->auth().currentSession() && currentPreferenceUserId() != r) throw OmbrevoStateError(d::accountChanged());
        co_await _client->auth().refreshSession(kOmbrevoRefreshTimeoutMicros);
        // Tested again because other code may have run during the refresh.
        if (!_client) throw OmbrevoStateError(d::accountChanged());
    }
    const std::optional<QString> o = p ? p : r;
    // The client sends the current session's bearer; checking it here binds the call to `o`.
    if (o) (void)preferenceToken(*o);
    supabase::RpcOptions options;
    options.timeoutMicros = kOmbrevoCallTimeoutMicros;
    try {
        // Read as a document (its long lists no further than `bounds`); the value the records
        // and edits of the answers take is made of it on a worker thread.
        services::BoundedRead read{QStringLiteral("[Ombrevo]"), QString(), name, params, options.timeoutMicros, std::move(bounds), false};
        const services::BoundedAnswer answer = co_await services::readBounded(_client, _clock, std::move(read));
        const Json reply = co_await services::recordsOffThread<Json>(answer, [](const json::BoundedDocument &document) {
            return document.document.root().toJson();
        });
        // The answer may arrive after a change of user; it is dropped instead of being handed to
        // the new one.
        if (o && currentPreferenceUserId() != o) throw OmbrevoStateError(d::accountChanged());
        co_return reply;
    } catch (const supabase::PostgrestException &error) {
        // The change of user is reported ahead of the backend's error, which may be just its
        // consequence. Other kinds of exception pass through unchanged.
        if (o && currentPreferenceUserId() != o) throw OmbrevoStateError(d::accountChanged());
        throw rpcOmbrevoSafeException(error, name);
    }
}

Task<OmbrevoComposerSettings> OmbrevoRepository::loadComposerSettings() {
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_composer_settings_v1"));
    co_return OmbrevoComposerSettings::fromMap(rpcAsMap(reply));
}

Task<OmbrevoCatalog> OmbrevoRepository::loadCatalogTargets() {
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_catalog_targets_v1"));
    co_return OmbrevoCatalog::fromMap(rpcAsMap(reply));
}

OmbrevoPreferenceIdentity OmbrevoRepository::preferenceIdentity() const {
    // Fails both when nobody was signed in at construction and when the user has changed since.
    if (!_ownerUserId || currentPreferenceUserId() != _ownerUserId) throw OmbrevoStateError(ombrevo_repository_detail::accountChanged());
    // The workspace is known only after a validation; until then the conversation stands in as the
    // scope, and an unbound repository has an empty one. The key of the same repository can
    // therefore change after its first validated call.
    return {_restEndpoint, *_ownerUserId, _workspaceId ? *_workspaceId : _conversationId.value_or(QString())};
}

Task<void> OmbrevoRepository::savePreferences(Json options, std::optional<QString> conversationId) {
    namespace d = ombrevo_repository_detail;
    (void)preferenceIdentity();
    Json params = Json::object();
    params["p_options"] = options;
    params["p_conversation_id"] = d::nullable(rpcEmptyToNull(conversationId));
    // Sent as the save's owner, so the user is checked again after the workspace validation, just
    // before the call, and once more when the answer is in.
    const std::optional<QString> preferenceOwner = _ownerUserId;
    co_await rpcOmbrevoPublic(d::kSavePreferences, std::move(params), preferenceOwner);
}

Task<QString> OmbrevoRepository::createOfferSnapshot(QString conversationId, bool isAutomation, Json previewPayload) {
    Json params = Json::object();
    params["p_conversation_id"] = conversationId.toStdString();
    params["p_preview_payload"] = previewPayload;
    params["p_is_automation"] = isAutomation;
    params["p_sent_message_id"] = nullptr;
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_create_offer_snapshot_v1"), std::move(params));
    // A null reply gives an empty id, not an error.
    co_return reply.is_null() ? QString() : json::lenient::text(reply);
}

Task<QList<OmbrevoSnapshot>> OmbrevoRepository::listSnapshots(QString conversationId, int limit) {
    Json params = Json::object();
    params["p_conversation_id"] = ombrevo_repository_detail::nullable(rpcEmptyToNull(conversationId));
    params["p_limit"] = limit;
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_list_offer_snapshots_v1"), std::move(params));
    // A reply that is not a list gives no snapshots rather than a failure.
    QList<OmbrevoSnapshot> snapshots;
    if (reply.is_array())
        for (const Json &row : reply) snapshots.append(OmbrevoSnapshot::fromMap(rpcAsMap(row)));
    co_return snapshots;
}

Task<Json> OmbrevoRepository::loadOwnerSettings() {
    co_return rpcAsMap(co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_settings_v1")));
}

Task<Json> OmbrevoRepository::loadRelanceSettings() {
    co_return rpcAsMap(co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_internal_relance_settings_v1")));
}

Task<Json> OmbrevoRepository::saveRelanceSettings(Json payload) {
    Json params = Json::object();
    params["p_payload"] = std::move(payload);
    co_return rpcAsMap(co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_save_internal_relance_settings_v1"), std::move(params)));
}

Task<QList<double>> OmbrevoRepository::loadPriceLadder(OmbrevoTargetKind kind) {
    Json params = Json::object();
    params["p_target_kind"] = OmbrevoTargetKindX::wire(kind).toStdString();
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_list_price_ladder_v1"), std::move(params));
    // Rows without a readable price are skipped, so the list can be shorter than the reply and its
    // positions need not match the rows.
    QList<double> prices;
    if (reply.is_array())
        for (const Json &row : reply)
            if (const std::optional<Json> price = rpcAsNum(json::member(rpcAsMap(row), "ladder_price_fcfa"))) prices.append(price->get<double>());
    co_return prices;
}

Task<qint64> OmbrevoRepository::savePriceLadder(QList<double> prices, OmbrevoTargetKind kind) {
    Json list = Json::array();
    for (double price : prices) list.push_back(ombrevoNumberJson(price));
    Json params = Json::object();
    params["p_target_kind"] = OmbrevoTargetKindX::wire(kind).toStdString();
    params["p_prices"] = std::move(list);
    const Json reply = co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_save_price_ladder_v1"), std::move(params));
    // The count may come as a number or as a text such as "12". A number that is not an integer in
    // range, or a text that does not parse, gives 0, so 0 does not prove that nothing was saved.
    if (reply.is_number()) co_return utils::checkedInteger(reply, 0, std::numeric_limits<qint64>::max()).value_or(0);
    bool ok = false;
    const qint64 count = json::lenient::text(reply).trimmed().toLongLong(&ok);
    co_return ok ? count : 0;
}

Task<Json> OmbrevoRepository::saveTextVariant(TextVariant v) {
    namespace d = ombrevo_repository_detail;
    Json params = Json::object();
    params["p_variant_key"] = v.variantKey.toStdString();
    params["p_template_text"] = v.templateText.toStdString();
    params["p_locale"] = v.locale.toStdString();
    params["p_audience"] = v.audience.toStdString();
    params["p_channel"] = v.channel.toStdString();
    // These optional selectors go out as null when absent, as do the tranche count and the advance
    // flag below.
    params["p_detail_mode"] = d::nullable(rpcEmptyToNull(v.detailMode));
    params["p_persona_code"] = d::nullable(rpcEmptyToNull(v.personaCode));
    params["p_style_mode"] = d::nullable(rpcEmptyToNull(v.styleMode));
    params["p_gender_mode"] = d::nullable(rpcEmptyToNull(v.genderMode));
    params["p_tranche_count"] = v.trancheCount ? Json(*v.trancheCount) : Json(nullptr);
    params["p_has_advance"] = v.hasAdvance ? Json(*v.hasAdvance) : Json(nullptr);
    // Metadata that is not an object is replaced by an empty one, so the backend gets an object in
    // either case.
    params["p_metadata"] = v.metadata.is_object() ? v.metadata : Json::object();
    params["p_is_active"] = v.isActive;
    co_return rpcAsMap(co_await rpcOmbrevoPublic(QStringLiteral("ombrevo_save_text_variant_v1"), std::move(params)));
}

Task<OmbrevoBootstrap> OmbrevoRepository::loadBootstrap(std::optional<QString> conversationId) {
    namespace d = ombrevo_repository_detail;
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    const std::optional<QString> requested = rpcEmptyToNull(conversationId);
    // Runs before the cache is consulted because it sets _workspaceId, which is part of the cache
    // key.
    if (requested || _conversationId) co_await validateComposerWorkspace(requested);
    const std::optional<QString> conversation = requested ? requested : _conversationId;
    const QString user = owner();
    OmbrevoSessionCache &cache = OmbrevoSessionCache::shared();
    const int generation = cache.generation();
    // A copy, since the cache may be cleared or changed while the call is awaited. Its revisions
    // tell the backend what is already held; on a first load they are null.
    const OmbrevoCacheContext before = cache.context(_restEndpoint, user, _workspaceId, conversation);
    Json params = Json::object();
    params["p_conversation_id"] = d::nullable(conversation);
    params["p_settings_revision"] = d::nullable(before.settingsRevision);
    params["p_catalog_revision"] = d::nullable(before.catalogRevision);
    const std::optional<QString> readOwner = user;
    const Json reply = rpcAsMap(co_await rpcOmbrevoPublic(d::kBootstrap, std::move(params), std::nullopt, readOwner));
    // Must come before the cache is touched again, or one user's settings could be stored after a
    // switch to another.
    check(user, generation);
    // Fetched anew after the await instead of holding a reference across it.
    OmbrevoCacheContext &context = cache.context(_restEndpoint, user, _workspaceId, conversation);
    // A part missing from the reply is taken from the cache; a part that is present replaces it.
    // If the reply has only "catalog", the settings stay the cached ones and both are returned
    // together.
    const std::optional<Json> settings = reply.contains("settings") ? std::optional<Json>(rpcAsMap(reply["settings"])) : context.settings;
    const std::optional<Json> catalog = reply.contains("catalog") ? std::optional<Json>(rpcAsMap(reply["catalog"])) : context.catalog;
    // The reply left out a part that the cache does not hold either, so no complete bootstrap can
    // be made.
    if (!settings || !catalog) throw OmbrevoFormatError(QStringLiteral("Ombrevo cache miss"));
    // Both revisions are read before the first assignment, so a malformed reply leaves the cached
    // parts and their revisions matching.
    const QString settingsRevision = d::requiredRevision(reply, "settings_revision");
    const QString catalogRevision = d::requiredRevision(reply, "catalog_revision");
    context.settings = settings;
    context.catalog = catalog;
    context.settingsRevision = settingsRevision;
    context.catalogRevision = catalogRevision;
    OmbrevoBootstrap bootstrap;
    bootstrap.settings = OmbrevoComposerSettings::fromMap(*settings);
    bootstrap.catalog = OmbrevoCatalog::fromMap(*catalog);
    // Preferences come from this reply alone and are not cached here.
    bootstrap.preferences = rpcAsMap(json::member(reply, "preferences"));
    co_return bootstrap;
}

Task<OmbrevoPreview> OmbrevoRepository::cachedCountryPreview(Json request) {
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    // User and generation are part of the key, so a request made after an account change does not
    // join one started before it.
    Json keyParts = Json::array();
    keyParts.push_back(owner().toStdString());
    keyParts.push_back(OmbrevoSessionCache::shared().generation());
    keyParts.push_back(ombrevoRequestKey(request).toStdString());
    const QString key = QString::fromUtf8(json::dump(keyParts));
    const auto running = _previewFutures.constFind(key);
    if (running != _previewFutures.constEnd()) {
        // Copied out of the table before the await, because the entry may be removed or the table
        // rehashed meanwhile. The one who joins leaves the removal to the one who started.
        const SharedCompletion<OmbrevoPreview> joined = *running;
        co_return co_await joined;
    }
    SharedCompletion<OmbrevoPreview> completion;
    // Inserted before the load starts, so that an equal request made while it runs finds it.
    _previewFutures.insert(key, completion);
    settle(loadPreview(request), completion);
    try {
        OmbrevoPreview preview = co_await completion;
        // Entries serve only requests in flight; a later equal request asks the backend again with
        // the cached revision. An unfinished entry under this key belongs to a newer load and is
        // left alone.
        if (_previewFutures.value(key).isDone()) _previewFutures.remove(key);
        co_return preview;
    } catch (...) {
        // A failed load is removed as well, otherwise later equal requests would join the old
        // failure instead of trying again.
        const auto entry = _previewFutures.constFind(key);
        if (entry != _previewFutures.constEnd() && entry->isDone()) _previewFutures.remove(key);
        throw;
    }
}

Task<OmbrevoPreview> OmbrevoRepository::loadPreview(Json request) {
    namespace d = ombrevo_repository_detail;
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    const QString user = owner();
    OmbrevoSessionCache &cache = OmbrevoSessionCache::shared();
    // Noted before the first await, so a change during the workspace validation is caught by the
    // check after the call as well.
    const int generation = cache.generation();
    const std::optional<QString> requested = json::lenient::nullableText(json::member(request, "conversation_id"));
    if (requested || _conversationId) co_await validateComposerWorkspace(requested);
    const std::optional<QString> conversation = requested ? requested : _conversationId;
    // A copy, so it can still serve as the fallback after the await, whatever has happened to the
    // cache entry.
    const std::optional<OmbrevoCachedPreview> cached = cache.context(_restEndpoint, user, _workspaceId, conversation).preview(request);
    Json params = Json::object();
    params["p_request"] = request;
    params["p_revision"] = cached ? Json(cached->revision.toStdString()) : Json(nullptr);
    const std::optional<QString> readOwner = user;
    // Limits only the message lines of the answer; the path follows the nesting of the reply.
    std::vector<json::ListBound> lines{json::ListBound{{"preview", "message_blocks", "lines"}, std::size_t(kOmbrevoPreviewMaxLines)}};
    const Json reply = rpcAsMap(co_await rpcOmbrevoPublic(d::kPreview, std::move(params), std::nullopt, readOwner, std::move(lines)));
    check(user, generation);
    std::optional<Json> map;
    // A reply without a preview means the revision sent still holds, so the cached preview is
    // used. Without a cached one there is nothing to show, and the call fails.
    if (reply.contains("preview")) map = rpcAsMap(reply["preview"]);
    else if (cached) map = cached->preview;
    if (!map) throw OmbrevoFormatError(QStringLiteral("Ombrevo cache miss"));
    Json preview = d::deepCopy(*map);
    Json basis = d::deepCopy(rpcAsMap(json::member(preview, "price_basis")));
    // The time of this validation replaces the old one even when the preview itself came from the
    // cache, so a reused price carries the time it was last confirmed.
    basis["observed_at"] = json::member(reply, "validated_at");
    preview["price_basis"] = std::move(basis);
    const QString revision = d::requiredRevision(reply, "revision");
    // Built from the stamped map, so the record's raw map and the cached copy carry the same
    // observed_at.
    OmbrevoPreview read = OmbrevoPreview::fromMap(preview);
    // Refused before it is kept: an impossible amount is never offered as a price.
    if (const std::optional<QString> key = read.impossibleAmount()) {
        debuglog::writeLine(QStringLiteral("[Ombrevo] preview refused: impossible amount ") + *key);
        throw OmbrevoFormatError(ombrevoImpossibleAmountText());
    }
    // The context is looked up again after the await. Preview and revision are stored together, so
    // the next equal request sends the revision that belongs to the copy it would reuse.
    cache.context(_restEndpoint, user, _workspaceId, conversation).putPreview(request, OmbrevoCachedPreview{revision, d::deepCopy(preview)});
    co_return read;
}

} // namespace kavelin::ombrevo
