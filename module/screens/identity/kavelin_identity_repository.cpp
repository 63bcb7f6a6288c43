#include "identity/kavelin_identity_repository.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"

namespace kavelin::identity {

namespace {

[[noreturn]] void refuseAnswer(const QString &message) {
    throw IdentityFormatError(message);
}

Task<Json> identityRpcOnce(supabase::SupabaseClient *client, QString name, Json params, AbortSignal signal) {
    supabase::RpcOptions options;
    options.timeoutMicros = KavelinIdentityRepository::timeoutMicros;
    options.abort = &signal;
    Task<Json> call = client->rpc(name, params, options);
    Json answer = co_await std::move(call);
    co_return answer;
}

// One page's rows after the page rules: text keys, UUID keys strictly ascending past the
// cursor and never seen before in this read. The rows move into `rows`; the last key is returned.
std::optional<QString> takePage(Json &page, const char *keyField, const std::optional<QString> &cursor, QSet<QString> &seen,
                                QList<Json> &rows) {
    Json &items = page["items"];
    if (!items.is_array()) refuseAnswer(QStringLiteral("Annuaire invalide."));
    identityRows(items);
    identityBool(page, "has_more");
    if (items.size() > size_t(KavelinIdentityRepository::pageSize)) refuseAnswer(QStringLiteral("Page trop volumineuse."));
    std::optional<QString> previous = cursor;
    std::optional<QString> last;
    for (Json &item : items) {
        const QString key = identityId(item, keyField);
        // Text order by code units, as the server's keyset orders them.
        if (seen.contains(key) || (previous && !(*previous < key)))
            refuseAnswer(QStringLiteral("Pagination non concordante."));
        seen.insert(key);
        previous = key;
        last = key;
        rows.append(std::move(item));
    }
    return last;
}

} // namespace

const KavelinIdentityRepository &KavelinIdentityRepository::shared() {
    static const KavelinIdentityRepository repository;
    return repository;
}

Task<Json> KavelinIdentityRepository::_supabase(QString name, Json params) const {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) throw services::ServerUnavailableError();
    auto work = [client, name, params](AbortSignal signal) { return identityRpcOnce(client, name, params, signal); };
    Task<Json> timed = withTimeout<Json>(Clock::shared(), timeoutMicros, work, name);
    Json answer = co_await std::move(timed);
    co_return answer;
}

Task<Json> KavelinIdentityRepository::rpc(QString name, Json params) const {
    Task<Json> call = _supabase(std::move(name), std::move(params));
    Json answer = co_await std::move(call);
    identityEnvelope(answer);
    co_return answer;
}

Task<Json> KavelinIdentityRepository::rpcV3(Json params) const {
    Task<Json> call = _supabase(QStringLiteral("qz_identity_kavelin_invite_create_v3"), std::move(params));
    Json answer = co_await std::move(call);
    identityEnvelopeVersions(answer, {3});
    co_return answer;
}

Task<Json> KavelinIdentityRepository::context(QString userId) const {
    Task<Json> call = rpc(QStringLiteral("qz_identity_context_v2"), Json::object());
    Json answer = co_await std::move(call);
    const Json &verified = json::member(answer, "email_verified");
    const Json &legacy = json::member(answer, "legacy_enforcement_changed");
    bool trusted = verified.is_boolean() && verified.get<bool>() && legacy.is_boolean() && !legacy.get<bool>() &&
                   !userId.isEmpty();
    try {
        trusted = trusted && identityId(answer, "user_uid") == userId;
    } catch (const IdentityFormatError &) {
        trusted = false;
    }
    if (!trusted) refuseAnswer(QStringLiteral("Identité vérifiée requise."));
    identityRows(json::member(answer, "managed_memberships"));
    co_return answer;
}

Task<QList<Json>> KavelinIdentityRepository::pages(QString name, Json params, const char *keyField) const {
    QList<Json> rows;
    QSet<QString> seen;
    std::optional<QString> cursor;
    for (int page = 0; page < maxPages; ++page) {
        Json request = params;
        request["p_after"] = cursor ? Json(cursor->toStdString()) : Json();
        request["p_limit"] = pageSize;
        Task<Json> call = rpc(name, std::move(request));
        Json answer = co_await std::move(call);
        const std::optional<QString> last = takePage(answer, keyField, cursor, seen, rows);
        const bool more = json::member(answer, "has_more").get<bool>();
        const Json &next = json::member(answer, "next_cursor");
        if (!more) {
            if (!next.is_null()) refuseAnswer(QStringLiteral("Curseur final invalide."));
            co_return rows;
        }
        if (!last || !next.is_string() || json::string(next) != *last) refuseAnswer(QStringLiteral("Curseur invalide."));
        cursor = last;
    }
    refuseAnswer(QStringLiteral("Annuaire trop volumineux pour cette consultation."));
}

Task<QList<IdentityWorkspace>> KavelinIdentityRepository::workspaces() const {
    Task<QList<Json>> reading = pages(QStringLiteral("qz_identity_workspaces_v2"), Json::object(), "workspace_id");
    QList<Json> rows = co_await std::move(reading);
    QList<IdentityWorkspace> workspaces;
    workspaces.reserve(rows.size());
    for (Json &row : rows) workspaces.append(IdentityWorkspace(std::move(row)));
    co_return workspaces;
}

Task<IdentityCapabilities> KavelinIdentityRepository::capabilities(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_application"] = "kavelin";
    Task<Json> call = rpc(QStringLiteral("qz_identity_app_capabilities_v2"), std::move(params));
    const Json answer = co_await std::move(call);
    IdentityCapabilities capabilities(answer);
    const Json &workspace = json::member(answer, "workspace_id");
    if (!workspace.is_string() || json::string(workspace) != workspaceId ||
        capabilities.application() != QStringLiteral("kavelin") || capabilities.scope() != QStringLiteral("workspace"))
        refuseAnswer(QStringLiteral("Capacités hors du périmètre demandé."));
    co_return capabilities;
}

Task<QList<IdentityEmployee>> KavelinIdentityRepository::employees(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    Task<QList<Json>> reading = pages(QStringLiteral("qz_identity_employees_v2"), std::move(params), "membership_id");
    QList<Json> rows = co_await std::move(reading);
    QList<IdentityEmployee> employees;
    employees.reserve(rows.size());
    for (Json &row : rows) employees.append(IdentityEmployee(std::move(row)));
    co_return employees;
}

Task<QList<IdentityInvitation>> KavelinIdentityRepository::invitations(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    Task<QList<Json>> reading = pages(QStringLiteral("qz_identity_invitations_v2"), std::move(params), "id");
    QList<Json> rows = co_await std::move(reading);
    QList<IdentityInvitation> invitations;
    invitations.reserve(rows.size());
    for (Json &row : rows) invitations.append(IdentityInvitation(std::move(row)));
    for (const IdentityInvitation &invitation : invitations)
        if (invitation.workspaceId() != workspaceId) refuseAnswer(QStringLiteral("Invitation hors du périmètre demandé."));
    co_return invitations;
}

Task<IdentityInvitation> KavelinIdentityRepository::invitation(QString invitationId) const {
    Json params = Json::object();
    params["p_invitation_id"] = invitationId.toStdString();
    Task<Json> call = rpc(QStringLiteral("qz_identity_invitation_get_v2"), std::move(params));
    const Json answer = co_await std::move(call);
    IdentityInvitation invitation(json::member(answer, "invitation"));
    if (invitation.id() != invitationId) refuseAnswer(QStringLiteral("Invitation non concordante."));
    co_return invitation;
}

} // namespace kavelin::identity
