#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/async/generation.h"
#include "workspace_actions/kavelin_action_capabilities.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

class KavelinMatureWorkspaceController;

// Whether the agent may reply in the open conversation, as the backend answers for that very
// conversation: false until the answer arrives, after a failure and without a selection. Only
// the latest request's answer counts.
class KavelinMatureReplyCapability final : public QObject {
    Q_OBJECT
public:
    // The workspace action "capabilities" for one conversation.
    using Load = std::function<Task<KavelinActionCapabilities>(QString workspaceId, QString conversationId)>;

    KavelinMatureReplyCapability(Load load, QString workspaceId, QObject *parent = nullptr);
    ~KavelinMatureReplyCapability() override;

    bool canReply() const { return _canReply; }
    // The conversation whose answer is (or will be) the flag; none without a selection.
    const std::optional<QString> &conversationId() const { return _conversationId; }
    Task<void> load(std::optional<QString> conversationId);
    void dispose();

signals:
    void changed();

private:
    static Task<void> run(QPointer<KavelinMatureReplyCapability> self, Load load, QString workspaceId,
                          QString conversationId, quint64 serial);
    void set(bool canReply);

    Load _load;
    QString _workspaceId;
    std::optional<QString> _conversationId;
    bool _canReply = false;
    Generation _serial;
    bool _disposed = false;
};

// Asks the capability again whenever the selected conversation or its assignment changed.
class KavelinMatureReplySelectionSync final {
public:
    void sync(const KavelinMatureWorkspaceController &controller, KavelinMatureReplyCapability &capability);

private:
    std::optional<QString> _lastKey;
};

} // namespace kavelin::mature_workspace
