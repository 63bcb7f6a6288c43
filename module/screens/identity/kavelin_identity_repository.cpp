/*
 * Reads the identity directory from Supabase through remote procedures and returns checked answers
 * or records. Every call goes through _supabase(), which needs a ready client and applies the time
 * limit; rpc() and rpcV3() then check the envelope for their contract. pages() builds on rpc() to
 * follow a keyset cursor until the last page, and the list readers turn its rows into records. The
 * readers also compare the answer with what was asked, so a reply about another workspace,
 * invitation or user is refused rather than returned.
 */
#include "identity/kavelin_identity_repository.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"

namespace kavelin::identity {

namespace {

[[noreturn]] void refuseAnswer(const QString &message) {
    throw IdentityFormatError(message);
}

// Arguments are taken by value because the coroutine outlives the call expression. This matters
// most for signal: options.abort points at the copy held in this frame until the call is over.
Task<supabase::Answer> identityRpcOnce(supabase::SupabaseClient *client, QString name, Json params, AbortSignal signal) {
    supabase::RpcOptions options;
    options.timeoutMicros = KavelinIdentityRepository::timeoutMicros;
    options.abort = &signal;
    Task<supabase::Answer> call = client->rpcAnswer(name, params, options);
    supabase::Answer answer = co_await std::move(call);
    co_return answer;
}

// One page's rows after the page rules: text keys, UUID keys strictly ascending past the
// cursor and never seen before in this read. The rows' views go into `rows`; the last key is
// returned.
std::optional<QString> takePage(json::View page, const char *keyField, const std::optional<QString> &cursor, QSet<QString> &seen,
                                QList<json::View> &rows) {
    const json::View items = page.member("items");
    // Checked before any row is read, so an answer without a list is reported as an invalid
    // directory and not mistaken for an empty page.
    if (!items.isArray()) refuseAnswer(QStringLiteral("Annuaire invalide."));
    identityRows(items);
    identityBool(page, "has_more");
    // A shorter page is accepted, even when more pages follow.
    if (items.size() > size_t(KavelinIdentityRepository::pageSize)) refuseAnswer(QStringLiteral("Page trop volumineuse."));
    std::optional<QString> previous = cursor;
    std::optional<QString> last;
    for (const json::View item : items.items()) {
        // After cursor b, the keys c, d pass. A repeated c, or an a that falls behind the cursor,
        // refuses the page, so rows can neither appear twice nor run backwards.
        const QString key = identityId(item, keyField);
        // Text order by code units, as the server's keyset orders them.
        if (seen.contains(key) || (previous && !(*previous < key)))
            refuseAnswer(QStringLiteral("Pagination non concordante."));
        seen.insert(key);
        previous = key;
        last = key;
        rows.append(item);
    }
    // Empty when the page has no rows, which pages() accepts only on the final page.
    return last;
}

} // namespace

// One constant instance, made on first use and shared by its callers.
const KavelinIdentityRepository &KavelinIdentityRepository::shared() {
    static const KavelinIdentityRepository repository;
    return repository;
}

Task<supabase::Answer> KavelinIdentityRepository::_supabase(QString name, Json params) const {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    // Fails before any request is made; as this is a coroutine, the exception reaches whoever
    // awaits the task.
    if (!client) throw services::ServerUnavailableError();
    // The lambda owns copies of the name and parameters. withTimeout supplies the abort signal,
    // which links its limit to the request underneath; both use the same duration.
    auto work = [client, name, params](AbortSignal signal) { return identityRpcOnce(client, name, params, signal); };
    Task<supabase::Answer> timed = withTimeout<supabase::Answer>(Clock::shared(), timeoutMicros, work, name);
    supabase::Answer answer = co_await std::move(timed);
    co_return answer;
}

// The envelope check is run for its exception only, and the answer is returned unchanged for the
// caller to read its members.
Task<supabase::Answer> KavelinIdentityRepository::rpc(QString name, Json params) const {
    Task<supabase::Answer> call = _supabase(std::move(name), std::move(params));
    supabase::Answer answer = co_await std::move(call);
    identityEnvelope(answer.value);
    co_return answer;
}

// Separate from rpc() because this procedure answers with contract 3, so its envelope is checked
// against that version alone.
Task<supabase::Answer> KavelinIdentityRepository::rpcV3(Json params) const {
    Task<supabase::Answer> call = _supabase(QStringLiteral("qz_identity_kavelin_invite_create_v3"), std::move(params));
    supabase::Answer answer = co_await std::move(call);
    identityEnvelopeVersions(answer.value, {3});
    co_return answer;
}

// Accepts the context only if the e-mail is verified, the legacy flag is false and the answer's
// user_uid equals a non-empty userId.
Task<supabase::Answer> KavelinIdentityRepository::context(QString userId) const {
    Task<supabase::Answer> call = rpc(QStringLiteral("qz_identity_context_v2"), Json::object());
    supabase::Answer answer = co_await std::move(call);
    const json::View value = answer.value;
    bool trusted = json::lenient::isTrueFlag(value.member("email_verified")) &&
                   json::lenient::isFalseFlag(value.member("legacy_enforcement_changed")) && !userId.isEmpty();
    // identityId throws on a malformed user_uid. Catching it here gives the same refusal as a
    // mismatch, so the caller meets a single message for all these cases.
    try {
        trusted = trusted && identityId(value, "user_uid") == userId;
    } catch (const IdentityFormatError &) {
        trusted = false;
    }
    if (!trusted) refuseAnswer(QStringLiteral("Identité vérifiée requise."));
    identityRows(value.member("managed_memberships"));
    co_return answer;
}

// Collects the rows of all pages under one set of seen keys. The result is complete or the read
// throws: a partial list is never returned.
Task<IdentityPagedRows> KavelinIdentityRepository::pages(QString name, Json params, const char *keyField) const {
    IdentityPagedRows rows;
    QSet<QString> seen;
    std::optional<QString> cursor;
    for (int page = 0; page < maxPages; ++page) {
        // A fresh copy per page, so only the cursor and limit differ between requests. The first
        // page sends a null cursor.
        Json request = params;
        request["p_after"] = cursor ? Json(cursor->toStdString()) : Json();
        request["p_limit"] = pageSize;
        Task<supabase::Answer> call = rpc(name, std::move(request));
        supabase::Answer answer = co_await std::move(call);
        const json::View value = answer.value;
        const std::optional<QString> last = takePage(value, keyField, cursor, seen, rows.rows);
        // The answers travel with the rows because the views in rows.rows read them in place;
        // using the rows without them would read freed data.
        rows.pages.push_back(answer);
        const bool more = value.member("has_more").boolean();
        const json::View next = value.member("next_cursor");
        // The last page must carry a null cursor; a leftover one contradicts has_more and is
        // refused.
        if (!more) {
            if (!next.isNull()) refuseAnswer(QStringLiteral("Curseur final invalide."));
            co_return rows;
        }
        // The next cursor must be the key of the last row just read: a page ending in d must
        // announce d. An empty page that promises more has no last key and stops here, so the loop
        // cannot ask for the same page again.
        if (!last || !next.isString() || next.string() != *last) refuseAnswer(QStringLiteral("Curseur invalide."));
        cursor = last;
    }
    // Reached when the page at the limit still announces more, which caps a read at maxPages times
    // pageSize rows.
    refuseAnswer(QStringLiteral("Annuaire trop volumineux pour cette consultation."));
}

Task<QList<IdentityWorkspace>> KavelinIdentityRepository::workspaces() const {
    Task<IdentityPagedRows> reading = pages(QStringLiteral("qz_identity_workspaces_v2"), Json::object(), "workspace_id");
    // Held in a local for the whole loop, since each record is built from a view into these pages.
    // The finished records no longer need them.
    const IdentityPagedRows read = co_await std::move(reading);
    QList<IdentityWorkspace> workspaces;
    workspaces.reserve(read.rows.size());
    for (const json::View row : read.rows) workspaces.append(IdentityWorkspace(row));
    co_return workspaces;
}

Task<IdentityCapabilities> KavelinIdentityRepository::capabilities(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_application"] = "kavelin";
    Task<supabase::Answer> call = rpc(QStringLiteral("qz_identity_app_capabilities_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    IdentityCapabilities capabilities(answer.value);
    const json::View workspace = answer.value.member("workspace_id");
    // The record accepts other products, the account scope and a null workspace; this narrows it
    // to exactly what was requested.
    if (!workspace.isString() || workspace.string() != workspaceId ||
        capabilities.application() != QStringLiteral("kavelin") || capabilities.scope() != QStringLiteral("workspace"))
        refuseAnswer(QStringLiteral("Capacités hors du périmètre demandé."));
    co_return capabilities;
}

Task<QList<IdentityEmployee>> KavelinIdentityRepository::employees(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    Task<IdentityPagedRows> reading = pages(QStringLiteral("qz_identity_employees_v2"), std::move(params), "membership_id");
    const IdentityPagedRows read = co_await std::move(reading);
    QList<IdentityEmployee> employees;
    // The rows were counted while paging, so the list is sized once. One row that fails its checks
    // throws and discards the whole list.
    employees.reserve(read.rows.size());
    for (const json::View row : read.rows) employees.append(IdentityEmployee(row));
    co_return employees;
}

Task<QList<IdentityInvitation>> KavelinIdentityRepository::invitations(QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    Task<IdentityPagedRows> reading = pages(QStringLiteral("qz_identity_invitations_v2"), std::move(params), "id");
    const IdentityPagedRows read = co_await std::move(reading);
    QList<IdentityInvitation> invitations;
    invitations.reserve(read.rows.size());
    for (const json::View row : read.rows) invitations.append(IdentityInvitation(row));
    // Each invitation names its own workspace, so one row from elsewhere refuses the entire
    // answer.
    for (const IdentityInvitation &invitation : invitations)
        if (invitation.workspaceId() != workspaceId) refuseAnswer(QStringLiteral("Invitation hors du périmètre demandé."));
    co_return invitations;
}

Task<IdentityInvitation> KavelinIdentityRepository::invitation(QString invitationId) const {
    Json params = Json::object();
    params["p_invitation_id"] = invitationId.toStdString();
    Task<supabase::Answer> call = rpc(QStringLiteral("qz_identity_invitation_get_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    IdentityInvitation invitation(answer.value.member("invitation"));
    // The ids are compared as exact text, so an answer about a different invitation is never
    // handed to the caller.
    if (invitation.id() != invitationId) refuseAnswer(QStringLiteral("Invitation non concordante."));
    co_return invitation;
}

} // namespace kavelin::identity
