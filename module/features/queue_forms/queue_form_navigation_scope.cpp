/*
 * Ties a pane's widget to an action that opens conversations of one workspace. install() leaves a
 * scope as a direct child of the host, of() climbs the parents to find it, and open() checks
 * workspace and activity before it runs the scope's select. The select gets a check built on the
 * open count, the user and actor key and the workspace, so it can drop an opening that went stale
 * while it waited.
 */
#include "queue_forms/queue_form_navigation_scope.h"

#include "cache/actor_cache_key.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QWidget>

namespace kavelin::queue_forms {

namespace navigation_scope {
constexpr const char *kObjectName = "kavelin.queueFormNavigationScope";
} // namespace navigation_scope

QueueFormNavigationScope::QueueFormNavigationScope(QWidget *host, QString workspaceId, Select select,
                                                   std::function<bool()> isActive, Identity identity)
    : QObject(host), _workspaceId(workspaceId.trimmed()), _select(std::move(select)), _isActive(std::move(isActive)),
      _identity(std::move(identity)) {
    setObjectName(QString::fromLatin1(navigation_scope::kObjectName));
    if (!_identity)
        _identity = []() -> std::optional<QString> {
            supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
            const auto session = client ? client->auth().currentSession() : std::nullopt;
            if (!session || session->userId().isEmpty()) return std::nullopt;
            return session->userId();
        };
}

QueueFormNavigationScope *QueueFormNavigationScope::install(QWidget *host, QString workspaceId, Select select,
                                                            std::function<bool()> isActive, Identity identity) {
    if (!host) return nullptr;
    // of() takes the first scope it finds on a widget, so the old ones are deleted before the new
    // one exists.
    for (QueueFormNavigationScope *old : host->findChildren<QueueFormNavigationScope *>(Qt::FindDirectChildrenOnly)) delete old;
    return new QueueFormNavigationScope(host, std::move(workspaceId), std::move(select), std::move(isActive), std::move(identity));
}

QueueFormNavigationScope *QueueFormNavigationScope::of(const QWidget *context) {
    for (const QWidget *widget = context; widget; widget = widget->parentWidget())
        if (auto *scope = widget->findChild<QueueFormNavigationScope *>(QString::fromLatin1(navigation_scope::kObjectName),
                                                                         Qt::FindDirectChildrenOnly))
            return scope;
    return nullptr;
}

std::optional<QString> QueueFormNavigationScope::identityKey() const {
    const std::optional<QString> user = _identity ? _identity() : std::nullopt;
    if (!user) return std::nullopt;
    return *user + QLatin1Char('|') + cache::ActorCacheKey::resolveStable();
}

Task<void> QueueFormNavigationScope::open(QPointer<QWidget> context, QString conversationId, QString workspaceId) {
    QPointer<QueueFormNavigationScope> scope = of(context.data());
    if (!scope || scope->_workspaceId != workspaceId.trimmed()) throw std::runtime_error(kUnavailable.toStdString());
    // Counted before the checks below, so an open that ends as inactive still makes an earlier one
    // stale: once the count is 2, the check made for 1 fails.
    const quint64 counter = ++scope->_opens;
    const std::optional<QString> identity = scope->identityKey();
    const QString workspace = scope->_workspaceId;
    // Holds the scope by QPointer, so the check turns false once the scope is deleted; with nobody
    // signed in it is never true.
    std::function<bool()> isCurrent = [scope, counter, identity, workspace]() {
        return scope && scope->_opens == counter && identity && scope->identityKey() == identity &&
               scope->_workspaceId == workspace && scope->isActive();
    };
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || !isCurrent()) throw std::runtime_error(kInactive.toStdString());
    // The copy in the coroutine's frame keeps the callable alive during the wait, even if the
    // scope is deleted.
    const Select select = scope->_select;
    Task<void> opening = select(id, std::move(isCurrent));
    co_await std::move(opening);
}

} // namespace kavelin::queue_forms
