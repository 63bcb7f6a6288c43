#pragma once

#include "runtime/async/task.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace kavelin::services {

// Nothing in this client reports presence: every watched member stays offline.
struct PresenceState {
    bool online = false;
    bool operator==(const PresenceState &) const = default;
};

using PresenceStates = QHash<QString, PresenceState>;

// Which members' presence is watched, by member and by conversation.
class PresenceService final : public QObject {
    Q_OBJECT
public:
    static PresenceService &instance();
    explicit PresenceService(QObject *parent = nullptr);

    const PresenceStates &states() const { return _states; }

    void watchMember(const QString &memberId);
    void unwatchMember(const QString &memberId);
    // Yields the member recorded for the conversation, if any was ever recorded.
    Task<std::optional<QString>> watchConversation(const QString &conversationId, const QString &memberId);
    void unwatchConversation(const QString &conversationId);

signals:
    // Every change publishes a new map.
    void statesChanged(const PresenceStates &states);

private:
    void publish(PresenceStates states);

    PresenceStates _states;
    QSet<QString> _watchedMembers;
    QHash<QString, QString> _conversationMembers;
};

// Calls `build` with one member's presence now and on every change; with none, once, for a
// blank member id, which is never watched. Views wrap it to redraw.
class PresenceWatcher final : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<void(const std::optional<PresenceState> &state)>;
    PresenceWatcher(const QString &memberId, Builder build, PresenceService &service = PresenceService::instance(),
                    QObject *parent = nullptr);

private:
    QString _memberId;
    Builder _build;
};

} // namespace kavelin::services
