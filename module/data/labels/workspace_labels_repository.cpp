/*
 * Lists, saves and deletes a workspace's labels through backend functions in the chat schema, on
 * behalf of the user signed in when the operation began. Each operation notes that user, resolves
 * the workspace, makes its call, and checks after each answer that the same user is still signed
 * in. A save or delete is not taken on the backend's word: the list is read again and must show
 * the result. Only then is the change announced through LabelCatalogRevision and the fresh list
 * returned. Refusals and mismatches are thrown as WorkspaceLabelsError with a code.
 */
#include "labels/workspace_labels_repository.h"

#include "labels/label_catalog_revision.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/postgrest_client.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace workspace_labels_detail {

QString textOf(json::View value) { return value.isNull() ? QString() : json::lenient::text(value); }

bool answeredOk(json::View answer) { return answer.isObject() && json::lenient::isTrueFlag(answer.member("ok")); }

const QRegularExpression &colourPattern() {
    // Accepts upper-case digits only, so a colour is upper-cased before matching: #ff8800 passes
    // as #FF8800.
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-F]{6}$"));
    return pattern;
}

} // namespace workspace_labels_detail

// A missing label id becomes an empty one, which list() uses to drop the row; a null colour keeps
// the entry's default.
WorkspaceLabelEntry WorkspaceLabelEntry::fromMap(json::View row) {
    namespace d = workspace_labels_detail;
    WorkspaceLabelEntry entry;
    entry.id = d::textOf(row.member("label_id"));
    entry.name = d::textOf(row.member("name"));
    const json::View color = row.member("color");
    if (!color.isNull()) entry.color = d::textOf(color);
    entry.canEdit = json::lenient::isTrueFlag(row.member("can_edit"));
    return entry;
}

WorkspaceLabelsRepository::WorkspaceLabelsRepository(std::optional<QString> workspaceId, supabase::SupabaseClient *client)
    : _workspaceId(std::move(workspaceId)), _client(client), _clientGiven(client != nullptr) {}

// A repository that was given a client keeps to it and never falls back to the shared one.
supabase::SupabaseClient *WorkspaceLabelsRepository::client() const {
    if (_clientGiven) return _client.data();
    return services::SupabaseReady::clientOrNull();
}

QString WorkspaceLabelsRepository::actor() const {
    supabase::SupabaseClient *backend = client();
    if (!backend) return {};
    const auto session = backend->auth().currentSession();
    return session ? session->userId() : QString();
}

// Compares with the session as it is now, so calling it after an await catches a sign-out or a
// switch of user in between. An empty actor fails as well, which stops an operation begun without
// a user before its first call.
void WorkspaceLabelsRepository::guard(const QString &actor) const {
    if (actor.isEmpty() || actor != this->actor()) throw WorkspaceLabelsError(QStringLiteral("LABEL_ACTOR_CHANGED"));
}

Task<supabase::Answer> WorkspaceLabelsRepository::call(QString name, Json params) {
    QPointer<supabase::SupabaseClient> backend = client();
    if (!backend) throw WorkspaceLabelsError(QStringLiteral("Serveur indisponible"));
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = kCallTimeoutMicros;
    co_return co_await backend->rpcAnswer(name, params, options);
}

Task<QString> WorkspaceLabelsRepository::workspace(QString actor) {
    guard(actor);
    QString id = _workspaceId.value_or(QString()).trimmed();
    // The remembered id counts only for the user it was resolved for; after a switch from one user
    // to another, the backend is asked again.
    if (id.isEmpty() && _resolvedWorkspaceId && _resolvedFor == actor) id = *_resolvedWorkspaceId;
    if (!id.isEmpty()) co_return id;
    const Json none = Json::object();
    const supabase::Answer answer = co_await call(QStringLiteral("norvane_integrated_kavelin_workspace_id_v1"), none);
    // Must come before the id is stored, or one user's answer could be remembered under another's
    // session.
    guard(actor);
    const QString answered = answer.value.isString() ? answer.value.string().trimmed() : QString();
    if (answered.isEmpty()) throw WorkspaceLabelsError(QStringLiteral("LABEL_WORKSPACE_UNAVAILABLE"));
    _resolvedWorkspaceId = answered;
    _resolvedFor = actor;
    co_return answered;
}

Task<QString> WorkspaceLabelsRepository::resolveWorkspace() {
    const QString who = actor();
    co_return co_await workspace(who);
}

Task<QList<WorkspaceLabelEntry>> WorkspaceLabelsRepository::list(QString actor, QString workspace) {
    const Json params{{"p_workspace_id", workspace}};
    const supabase::Answer answer = co_await call(QStringLiteral("kavelin_workspace_labels_list_v1"), params);
    guard(actor);
    const json::View rows = answer.value.member("labels");
    if (!workspace_labels_detail::answeredOk(answer.value) || !rows.isArray())
        throw WorkspaceLabelsError(QStringLiteral("LABEL_CATALOG_UNAVAILABLE"));
    QList<WorkspaceLabelEntry> entries;
    for (const json::View row : rows.items()) {
        // A malformed row or one without an id is skipped, so it does not cost the caller the rest
        // of the list.
        if (!row.isObject()) continue;
        WorkspaceLabelEntry entry = WorkspaceLabelEntry::fromMap(row);
        if (!entry.id.isEmpty()) entries.append(std::move(entry));
    }
    co_return entries;
}

Task<QList<WorkspaceLabelEntry>> WorkspaceLabelsRepository::load() {
    const QString who = actor();
    const QString id = co_await workspace(who);
    co_return co_await list(who, id);
}

Task<QList<WorkspaceLabelEntry>> WorkspaceLabelsRepository::save(QString color, std::optional<QString> labelId, QString name) {
    const QString trimmed = name.trimmed();
    const QString colour = color.toUpper();
    // Checked before any backend call; the length counts UTF-16 units of the trimmed name.
    if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength || !workspace_labels_detail::colourPattern().match(colour).hasMatch())
        throw std::invalid_argument("Étiquette invalide");
    const QString who = actor();
    const QString id = co_await workspace(who);
    const Json params{{"p_workspace_id", id},
                      {"p_label_id", labelId ? Json(*labelId) : Json()},
                      {"p_name", trimmed},
                      {"p_color", colour}};
    const supabase::Answer answer = co_await call(QStringLiteral("kavelin_workspace_label_upsert_v1"), params);
    guard(who);
    if (!workspace_labels_detail::answeredOk(answer.value)) throw WorkspaceLabelsError(QStringLiteral("LABEL_SAVE_REFUSED"));
    const json::View answeredId = answer.value.member("label_id");
    // The answer's id wins over the one passed in, and a save without labelId depends on it. If
    // neither exists the id is empty, which matches no listed entry, so the save ends as not
    // confirmed.
    const QString savedId = !answeredId.isNull() ? workspace_labels_detail::textOf(answeredId) : labelId.value_or(QString());
    QList<WorkspaceLabelEntry> entries = co_await list(who, id);
    bool confirmed = false;
    // The name must match the trimmed text exactly, while the listed colour may be in either case.
    for (const WorkspaceLabelEntry &entry : entries)
        if (entry.id == savedId && entry.name == trimmed && entry.color.toUpper() == colour) confirmed = true;
    if (!confirmed) throw WorkspaceLabelsError(QStringLiteral("LABEL_SAVE_NOT_CONFIRMED"));
    // Comes after the confirmation because listeners reload on it; WorkspaceLabelLiveSync matches
    // both the actor and the workspace passed here.
    LabelCatalogRevision::committed(who, id);
    co_return entries;
}

Task<QList<WorkspaceLabelEntry>> WorkspaceLabelsRepository::remove(QString labelId) {
    const QString who = actor();
    const QString id = co_await workspace(who);
    const Json params{{"p_workspace_id", id}, {"p_label_id", labelId}};
    const supabase::Answer answer = co_await call(QStringLiteral("kavelin_workspace_label_delete_v1"), params);
    guard(who);
    if (!workspace_labels_detail::answeredOk(answer.value)) throw WorkspaceLabelsError(QStringLiteral("LABEL_DELETE_REFUSED"));
    QList<WorkspaceLabelEntry> entries = co_await list(who, id);
    // Success means absence: one remaining entry with this id fails the delete, and no change is
    // announced.
    for (const WorkspaceLabelEntry &entry : entries)
        if (entry.id == labelId) throw WorkspaceLabelsError(QStringLiteral("LABEL_DELETE_NOT_CONFIRMED"));
    LabelCatalogRevision::committed(who, id);
    co_return entries;
}

} // namespace kavelin::message
