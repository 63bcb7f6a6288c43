#include "features/queue_forms/queue_form_navigation_scope.h"

#include <QWidget>

namespace kavelin::queue_forms {

namespace navigation_scope {
constexpr const char *kObjectName = "kavelin.queueFormNavigationScope";
} // namespace navigation_scope

QueueFormNavigationScope::QueueFormNavigationScope(QWidget *host, QString workspaceId, Select select,
                                                   std::function<bool()> isActive)
    : QObject(host), _workspaceId(workspaceId.trimmed()), _select(std::move(select)), _isActive(std::move(isActive)) {
    setObjectName(QString::fromLatin1(navigation_scope::kObjectName));
}

QueueFormNavigationScope *QueueFormNavigationScope::install(QWidget *host, QString workspaceId, Select select,
                                                            std::function<bool()> isActive) {
    if (!host) return nullptr;
    for (QueueFormNavigationScope *old : host->findChildren<QueueFormNavigationScope *>(Qt::FindDirectChildrenOnly)) delete old;
    return new QueueFormNavigationScope(host, std::move(workspaceId), std::move(select), std::move(isActive));
}

QueueFormNavigationScope *QueueFormNavigationScope::of(const QWidget *context) {
    for (const QWidget *widget = context; widget; widget = widget->parentWidget())
        if (auto *scope = widget->findChild<QueueFormNavigationScope *>(QString::fromLatin1(navigation_scope::kObjectName),
                                                                         Qt::FindDirectChildrenOnly))
            return scope;
    return nullptr;
}

Task<void> QueueFormNavigationScope::open(QPointer<QWidget> context, QString conversationId, QString workspaceId) {
    QPointer<QueueFormNavigationScope> scope = of(context.data());
    if (!scope || scope->_workspaceId != workspaceId.trimmed()) throw std::runtime_error(kUnavailable.toStdString());
    if (!scope->isActive()) throw std::runtime_error(kInactive.toStdString());
    const Select select = scope->_select;
    std::function<bool()> isCurrent = [scope, context]() { return scope && context && scope->isActive(); };
    co_await select(conversationId, std::move(isCurrent));
}

} // namespace kavelin::queue_forms
