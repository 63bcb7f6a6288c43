#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QWidget;

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::management {

// Opens the profile editor on an agent read again from the backend (at most 20 s, behind a
// loading popup), never twice at once for one agent.
class KavelinAgentEditorRefresh final {
public:
    static constexpr qint64 kReloadMicros = 20'000'000;

    struct Request {
        QWidget *context = nullptr;
        QString identityKey;
        QString workspaceId;
        std::function<bool()> isCurrent;
        std::function<void(const QString &)> snack;
        std::function<void(const QList<workspace_actions::KavelinSupportAgent> &)> onAgentsLoaded;
        std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service;
        Clock *clock = nullptr; // none: the root's
    };

    // The edit of the fresh agent, or nothing (already open, gone, failed, cancelled or stale).
    Task<std::optional<workspace_actions::KavelinAgentProfileEdit>> open(Request request);
    bool isOpen(const QString &key) const { return _open->contains(key); }

private:
    std::shared_ptr<QSet<QString>> _open = std::make_shared<QSet<QString>>();
};

} // namespace kavelin::management
