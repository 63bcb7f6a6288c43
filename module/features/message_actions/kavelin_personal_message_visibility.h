#pragma once

#include "message_actions/kavelin_message_action_backend.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message_actions {

using namespace kavelin::workspace_inbox;

// "Supprimer pour moi" in the public schema, each call bounded by 15 s. No state.
class KavelinMessageDeletionRepository final {
public:
    explicit KavelinMessageDeletionRepository(KavelinMessageActionBackend backend) : _backend(backend) {}

    // Fails with "KAVELIN_MESSAGE_DELETION_LIST_INVALID" unless the answer is an object whose
    // `hidden_message_ids` is a list.
    Task<QSet<QString>> listHidden(QString conversationId, QString workspaceId) const;
    // Fails with "KAVELIN_MESSAGE_DELETION_NOT_CONFIRMED" unless `hidden` is the boolean true.
    Task<void> hide(QString conversationId, QString messageId, QString workspaceId) const;

private:
    KavelinMessageActionBackend _backend;
};

// The messages the signed-in user hid for themself in the loaded conversation. Until their ids
// are known nothing of the conversation shows; an answer for an older load, another user or
// after disposal changes nothing.
class KavelinPersonalMessageVisibility final {
public:
    struct Owner {
        std::function<QString()> actorKey;             // the signed-in user's id
        std::function<void()> notify;                  // the owner redraws
        std::function<void(const QString &workspaceId)> clearCaches; // keeping the rows on screen
    };

    KavelinPersonalMessageVisibility(KavelinMessageDeletionRepository repository, Owner owner);
    ~KavelinPersonalMessageVisibility();

    // Never fails: an unreadable list becomes the error
    // "KAVELIN_PERSONAL_MESSAGE_VISIBILITY_UNAVAILABLE".
    Task<void> load(QString workspaceId, QString conversationId);
    QList<KavelinWorkspaceMessage> visible(const QList<KavelinWorkspaceMessage> &messages) const;
    // True when the message was just hidden, false when there was nothing to do. Fails with
    // "KAVELIN_MESSAGE_DELETION_SCOPE_MISMATCH" outside the loaded conversation, or with the
    // repository's failure.
    Task<bool> hide(KavelinWorkspaceMessage message);

    bool isReady() const;
    std::optional<QString> error() const { return _state->error; }
    const QSet<QString> &hiddenIds() const { return _state->hidden; }
    void dispose();

private:
    struct State {
        QSet<QString> hidden;
        QSet<QString> pending;
        QString workspaceId, conversationId, actorKey;
        quint64 generation = 0;
        bool disposed = false;
        bool ready = false;
        std::optional<QString> error;
    };
    static bool actorCurrent(const State &state, const Owner &owner);
    static Task<void> runLoad(std::shared_ptr<State> state, std::shared_ptr<const Owner> owner,
                              KavelinMessageDeletionRepository repository, quint64 generation);
    static Task<bool> runHide(std::shared_ptr<State> state, std::shared_ptr<const Owner> owner,
                              KavelinMessageDeletionRepository repository, KavelinWorkspaceMessage message);

    KavelinMessageDeletionRepository _repository;
    std::shared_ptr<const Owner> _owner;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// The WhatsApp typing signal: at most one per conversation every 5 s, one at a time.
class KavelinWhatsappTypingNotifier final {
public:
    static constexpr qint64 kIntervalMicros = seconds(5);

    explicit KavelinWhatsappTypingNotifier(KavelinMessageActionBackend backend);

    // Fails with "KAVELIN_WHATSAPP_TYPING_FAILED" when `wa-send` refused; the next keystroke
    // then tries again.
    Task<void> notify(QString channel, QString conversationId, QString sourceMessageId, QString workspaceId);
    void reset(const QString &conversationId);
    bool isInFlight(const QString &conversationId) const { return _state->inFlight.contains(conversationId); }

private:
    struct State {
        QHash<QString, qint64> lastSent; // monotonic micros
        QSet<QString> inFlight;
    };
    static Task<void> send(std::shared_ptr<State> state, KavelinMessageActionBackend backend, QString conversationId,
                           Json body);

    KavelinMessageActionBackend _backend;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace kavelin::message_actions
