#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"
#include "workspace_actions/kavelin_action_capabilities.h"

#include <QHash>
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
// the answer for the selection in force counts; a late one for an earlier selection is kept for
// when the agent comes back, never shown for another conversation.
//
// Quick switching would otherwise leave the composer closed until the backend answered the
// last of many questions: an answer is reused for its conversation and owner while it is
// younger than kKnownForMicros, and a question already in flight for them is not asked twice.
class KavelinMatureReplyCapability final : public QObject {
    Q_OBJECT
public:
    // The workspace action "capabilities" for one conversation.
    using Load = std::function<Task<KavelinActionCapabilities>(QString workspaceId, QString conversationId)>;
    static constexpr qint64 kKnownForMicros = seconds(30);

    KavelinMatureReplyCapability(Load load, QString workspaceId, QObject *parent = nullptr);
    KavelinMatureReplyCapability(Load load, QString workspaceId, Clock &clock, QObject *parent = nullptr);
    ~KavelinMatureReplyCapability() override;

    bool canReply() const { return _canReply; }
    // The conversation whose answer is (or will be) the flag; none without a selection.
    const std::optional<QString> &conversationId() const { return _conversationId; }
    // `owner` names who the conversation belongs to, so an answer given under another owner is
    // not reused; `fresh` asks the backend again whatever is known.
    Task<void> load(std::optional<QString> conversationId, QString owner = {}, bool fresh = false);
    void dispose();

signals:
    void changed();

private:
    struct Known {
        bool canReply = false;
        qint64 atMicros = 0;
    };
    static Task<void> run(QPointer<KavelinMatureReplyCapability> self, Load load, QString workspaceId,
                          QString conversationId, QString key, quint64 serial);
    void set(bool canReply);

    Load _load;
    QString _workspaceId;
    Clock *_clock;
    std::optional<QString> _conversationId;
    QString _key; // conversation and owner of the selection in force
    bool _canReply = false;
    Generation _serial;
    QHash<QString, Known> _known;
    QHash<QString, quint64> _asking; // key -> serial of the question in flight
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
