#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_header_actions/messenger_protection_state.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

class KavelinCompactHeaderActionButton;

// The two backend procedures of schema "chat" behind the protection button, each under a
// time-out that really aborts it.
class MessengerProtectionClient final {
public:
    // Calls one procedure with named parameters, its answer read in place; the default uses the
    // shared backend client.
    using Rpc = std::function<Task<supabase::Answer>(QString name, Json params, qint64 timeoutMicros)>;
    static constexpr qint64 timeoutMicros = 15'000'000;

    explicit MessengerProtectionClient(Rpc rpc = {});
    // A refused answer fails with MessengerProtectionStateError(stateUnconfirmed).
    Task<MessengerProtectionState> context(QString conversationId) const;
    Task<MessengerProtectionState> set(QString conversationId, QString action) const;

private:
    Rpc _rpc;
};

// Reads the conversation's protection while the button is shown, offers only the changes that
// state allows, writes the chosen one and keeps it only when the answer confirms it.
class MessengerProtectionController final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The policy dialog: the chosen action, or none when dismissed.
        std::function<Task<std::optional<QString>>(MessengerProtectionState state)> chooseAction;
        std::function<void(const QString &notice)> notify;
        std::function<Task<void>()> onChanged;
    };

    MessengerProtectionController(QString conversationId, MessengerProtectionClient client, Hooks hooks,
                                  QObject *parent = nullptr);

    QString conversationId() const { return _conversationId; }
    // A new id drops the state at once and reads the new conversation's.
    void setConversationId(const QString &conversationId);
    std::optional<MessengerProtectionState> state() const { return _state; }
    bool isBusy() const { return _busy; }
    // Whether the button is on screen; answers for a hidden button change nothing.
    void setShown(bool shown);
    bool isShown() const { return _shown; }

    Task<void> refresh();
    // The press: ignored while busy; otherwise the whole policy flow.
    Task<void> press();

signals:
    void changed();

private:
    static Task<void> refreshFor(QPointer<MessengerProtectionController> self, QString conversationId);
    static Task<void> openPolicy(QPointer<MessengerProtectionController> self);
    void setBusy(bool busy);

    QString _conversationId;
    MessengerProtectionClient _client;
    Hooks _hooks;
    std::optional<MessengerProtectionState> _state;
    bool _busy = false;
    bool _shown = true;
};

// The header button of a Messenger conversation ("messenger-conversation-protection").
class MessengerProtectionAction final : public QWidget {
    Q_OBJECT
public:
    MessengerProtectionAction(QString conversationId, std::function<Task<void>()> onChanged, QWidget *parent = nullptr,
                              MessengerProtectionClient client = MessengerProtectionClient());

    void setConversationId(const QString &conversationId) { _controller->setConversationId(conversationId); }
    // What the host knows of the conversation's block (its banner's or its menu's change, a row
    // read again): a state read before that says otherwise is read again, so the button shows
    // the lock exactly while the conversation is blocked.
    void followBlocked(bool blocked);
    MessengerProtectionController *controller() const { return _controller; }
    KavelinCompactHeaderActionButton *button() const { return _button; }

    // The entries the dialog offers for a state, in order, with the action each closes with.
    struct Entry {
        QString label;
        QString action;
    };
    static QList<Entry> policyEntries(const MessengerProtectionState &state);
    static Task<std::optional<QString>> showPolicyDialog(QPointer<QWidget> context, MessengerProtectionState state);

private:
    void refreshButton();
    MessengerProtectionController *_controller;
    KavelinCompactHeaderActionButton *_button;
};

} // namespace kavelin::message
