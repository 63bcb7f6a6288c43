#pragma once

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace supabase {
class RealtimeChannel;
class SupabaseClient;
} // namespace supabase

namespace kavelin::message {

// Who is typing in one conversation, between the agents who have it open: a private realtime
// channel "typing:<conversation id>" (only the workspace's agents may join it) that carries the
// broadcast "typing" {conversation_id, user_id, name, typing}. Every screen of the process that
// shows the conversation shares one channel (`forConversation`); each tells its own agent's
// typing with `announce` and hears the others' through `namesChanged`. A name stays listed
// `kExpiryMicros` after its last signal unless a "typing": false removes it first, so a peer
// that vanishes leaves no line behind. Own signals never list the signed-in user.
class ConversationTypingChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kExpiryMicros = seconds(6);
    // While the text keeps changing, a new "typing" goes out at most this often.
    static constexpr qint64 kRepeatMicros = seconds(3);
    static constexpr const char *kEvent = "typing";

    // The channel of `conversationId` shared while someone holds it; nothing for a blank id or
    // without a client. `ownUserId` answers the signed-in user (their signals are not listed).
    static std::shared_ptr<ConversationTypingChannel> forConversation(supabase::SupabaseClient *client, Clock &clock,
                                                                      const QString &conversationId,
                                                                      std::function<QString()> ownUserId = {});
    static QString topicFor(const QString &conversationId) { return QStringLiteral("typing:") + conversationId.trimmed(); }

    ~ConversationTypingChannel() override;

    const QString &conversationId() const { return _conversationId; }
    // The names of the others typing now, in the order they started.
    QStringList names() const;

    // The signed-in agent types (`typing`) or stopped (cleared text, sent, left). Repeated
    // "typing" within `kRepeatMicros` sends nothing; a stop is sent only after a start. A
    // blank `name` sends the session's display name.
    void announce(bool typing, const QString &name = {});

    // One received payload (what the channel's listener hands on).
    void receive(const Json &payload);

signals:
    void namesChanged();

private:
    ConversationTypingChannel(supabase::SupabaseClient *client, Clock &clock, QString conversationId,
                              std::function<QString()> ownUserId);
    struct Typist {
        QString name;
        quint64 order = 0; // when they started, among the others
        qint64 lastMicros = 0;
    };
    void expire();
    void scheduleExpiry();
    QString ownUserId() const;
    QString ownName() const;

    QPointer<QObject> _clientGuard;
    supabase::SupabaseClient *_client = nullptr;
    Clock &_clock;
    QString _conversationId;
    std::function<QString()> _ownUserId;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    QHash<QString, Typist> _typists; // by user id
    Timer _expiry;
    quint64 _nextOrder = 0;
    bool _announced = false;
    qint64 _lastAnnounceMicros = 0;
};

} // namespace kavelin::message
