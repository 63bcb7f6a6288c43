/*
 * Drives the protection button in a Messenger conversation's header, from reading the backend's
 * state to writing a change and confirming it. The client turns two RPCs into checked states. The
 * controller owns the current state and the busy flag and emits changed(), from which the widget
 * redraws its button. A press runs a fresh read, the dialog, the write and a check of the answer,
 * in that order. Each of these steps can suspend, so the controller is held by QPointer, and its
 * shown flag and conversation id are compared again before a result is used.
 */
#include "chat_header_actions/messenger_protection_action.h"

#include "feedback/feedback_messenger.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "popups/kavelin_popups.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::services;
using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace messenger_protection {

// Takes its arguments by value so that they live in the coroutine frame until the awaited call
// ends. A missing client is thrown, so the controller handles it like a transport error: a read
// leaves no state, a write ends in the unconfirmed notice.
Task<supabase::Answer> sharedClientRpc(QString name, Json params, qint64 timeoutMicros) {
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) throw std::runtime_error("backend client not ready");
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeoutMicros;
    co_return co_await client->rpcAnswer(name, params, options);
}

// Turns a refused map into an exception, so an RPC that succeeds with an unexpected body takes the
// same path as one that fails.
MessengerProtectionState parsed(const supabase::Answer &answer) {
    const auto state = MessengerProtectionState::fromMap(answer.value);
    if (!state) throw MessengerProtectionStateError(messenger_protection_codes::stateUnconfirmed);
    return *state;
}

void showNotice(QWidget *context, const QString &text) {
    FeedbackMessenger *messenger = feedback::messengerOf(context);
    // Without a messenger around the widget the notice is dropped silently.
    if (!messenger) return;
    SnackBar bar;
    bar.text = text;
    bar.showCloseIcon = true;
    messenger->showSnackBar(bar);
}

} // namespace messenger_protection

// An empty std::function would throw when called, so it is replaced here and the calls below need
// no check.
MessengerProtectionClient::MessengerProtectionClient(Rpc rpc)
    : _rpc(rpc ? std::move(rpc) : Rpc(messenger_protection::sharedClientRpc)) {}

Task<MessengerProtectionState> MessengerProtectionClient::context(QString conversationId) const {
    // The copy lives in the coroutine frame: the callable and its captures outlast the await even
    // if this client is destroyed meanwhile.
    const Rpc rpc = _rpc;
    Json params = Json::object();
    params["p_conversation_id"] = conversationId.toStdString();
    auto call = rpc(QStringLiteral("messenger_protection_context_v1"), std::move(params), timeoutMicros);
    const supabase::Answer answer = co_await std::move(call);
    co_return messenger_protection::parsed(answer);
}

// The returned state is only known to be well formed. Whether the action took effect is for the
// caller to test with messengerProtectionConfirms().
Task<MessengerProtectionState> MessengerProtectionClient::set(QString conversationId, QString action) const {
    const Rpc rpc = _rpc;
    Json params = Json::object();
    params["p_conversation_id"] = conversationId.toStdString();
    params["p_action"] = action.toStdString();
    auto call = rpc(QStringLiteral("messenger_protection_set_v1"), std::move(params), timeoutMicros);
    const supabase::Answer answer = co_await std::move(call);
    co_return messenger_protection::parsed(answer);
}

// Starts the first read in the body, once the members it copies are set. Until an answer is
// accepted, state() is empty.
MessengerProtectionController::MessengerProtectionController(QString conversationId, MessengerProtectionClient client,
                                                             Hooks hooks, QObject *parent)
    : QObject(parent), _conversationId(std::move(conversationId)), _client(std::move(client)), _hooks(std::move(hooks)) {
    auto first = refresh();
    (void)first;
}

// The id must change before refresh(), which reads it. It also cancels older reads in effect: if
// A's answer arrives after the switch to B, refreshFor() sees A != B and drops it.
void MessengerProtectionController::setConversationId(const QString &conversationId) {
    if (conversationId == _conversationId) return;
    _conversationId = conversationId;
    _state.reset();
    emit changed();
    auto read = refresh();
    (void)read;
}

// Emits nothing and starts no read; the flag is looked at when an awaited step resumes.
void MessengerProtectionController::setShown(bool shown) {
    _shown = shown;
}

// Signals real changes only. The widget answers changed() by removing or restoring the button's
// press handler.
void MessengerProtectionController::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    emit changed();
}

Task<void> MessengerProtectionController::refresh() {
    return refreshFor(QPointer<MessengerProtectionController>(this), _conversationId);
}

// Static, with a guarded pointer, because the controller can be deleted during the await. Errors
// are absorbed here, so callers look at the state afterwards instead of catching.
Task<void> MessengerProtectionController::refreshFor(QPointer<MessengerProtectionController> self, QString conversationId) {
    if (!self) co_return;
    const MessengerProtectionClient client = self->_client;
    std::optional<MessengerProtectionState> state;
    try {
        state = co_await client.context(conversationId);
    } catch (...) {
        state.reset(); // a transport error or a refused answer: no state
    }
    // A read for a conversation the button no longer shows changes nothing.
    if (!self || !self->_shown || self->_conversationId != conversationId) co_return;
    // A failed read also replaces the former state, with none: the button then shows the shield,
    // and openPolicy() stops before the dialog.
    self->_state = state;
    emit self->changed();
}

Task<void> MessengerProtectionController::press() {
    if (_busy) co_return;
    QPointer<MessengerProtectionController> self(this);
    setBusy(true);
    // The exception is kept aside so that the busy flag is handled on both paths before it is
    // passed on.
    std::exception_ptr failure;
    try {
        co_await openPolicy(self);
    } catch (...) {
        failure = std::current_exception();
    }
    // After the await only self may be used, since the controller can have gone while the dialog
    // was open.
    if (self && self->_shown) self->setBusy(false);
    if (failure) std::rethrow_exception(failure);
}

// Needs a live controller on entry; press() passes itself. The first read makes the dialog offer
// choices for the present state, not for the one the button was drawn from.
Task<void> MessengerProtectionController::openPolicy(QPointer<MessengerProtectionController> self) {
    co_await refreshFor(self, self->_conversationId);
    if (!self || !self->_shown) co_return;
    const auto notify = [self](const QString &text) {
        if (self && self->_hooks.notify) self->_hooks.notify(text);
    };
    if (!self->_state) {
        notify(QStringLiteral("Protection indisponible. Réessayez après actualisation."));
        co_return;
    }
    // Pins the conversation the dialog is about. If the controller moves to another one meanwhile,
    // the later comparisons end the flow.
    const QString conversationId = self->_conversationId;
    std::optional<QString> chosen;
    if (self->_hooks.chooseAction) {
        // A local copy keeps the hook alive while its task is suspended, even if the controller
        // goes. Without a hook nothing is chosen and the flow ends below.
        auto choose = self->_hooks.chooseAction;
        chosen = co_await choose(*self->_state);
    }
    if (!self || !self->_shown || !chosen || self->_conversationId != conversationId) co_return;

    const MessengerProtectionClient client = self->_client;
    bool failed = false;
    try {
        const MessengerProtectionState after = co_await client.set(conversationId, *chosen);
        // The answer is tested before it is stored: "block" answered with blocked=false throws and
        // leads to the new read below.
        if (!messengerProtectionConfirms(*chosen, after))
            throw MessengerProtectionStateError(messenger_protection_codes::writeUnconfirmed);
        if (!self || !self->_shown || self->_conversationId != conversationId) co_return;
        self->_state = after;
        emit self->changed();
        // The host's hook runs once the state is stored and signalled. It may suspend too, hence
        // the copy and the repeated check after it.
        if (self->_hooks.onChanged) {
            auto onChanged = self->_hooks.onChanged;
            co_await onChanged();
        }
        if (!self || !self->_shown || self->_conversationId != conversationId) co_return;
        // The notice follows the confirmed state, not the action: "unblock" answered with
        // blocked=false and blacklisted=true is confirmed and announces the temporary blacklist.
        if (after.blocked) notify(QStringLiteral("Conversation bloquée jusqu’au déblocage manuel."));
        else if (after.blacklisted) notify(QStringLiteral("Liste noire temporaire : retour au prochain message."));
        else notify(QStringLiteral("Protection retirée."));
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the failure is only noted here and the
        // new read happens after it.
        failed = true;
    }
    if (!failed) co_return;
    // Nothing unconfirmed stays on screen: read again and say so.
    if (!self || !self->_shown || self->_conversationId != conversationId) co_return;
    co_await refreshFor(self, conversationId);
    if (!self || !self->_shown || self->_conversationId != conversationId) co_return;
    notify(QStringLiteral("Action non confirmée. La protection a été actualisée."));
}

// With blacklisted=true, blocked=false and canBlock=true the list is "unblacklist", then "block".
// With blocked=true and canBlock=false it is empty, and the dialog shows just its title and note.
// An action added here also needs a case in messengerProtectionConfirms(), or its write is never
// confirmed.
QList<MessengerProtectionAction::Entry> MessengerProtectionAction::policyEntries(const MessengerProtectionState &state) {
    QList<Entry> entries;
    if (!state.blocked) {
        if (state.blacklisted) entries.append({QStringLiteral("Retirer de la liste noire temporaire"), QStringLiteral("unblacklist")});
        else entries.append({QStringLiteral("Liste noire temporaire — retour au prochain message"), QStringLiteral("blacklist")});
    }
    if (state.canBlock) {
        if (state.blocked) entries.append({QStringLiteral("Débloquer la conversation"), QStringLiteral("unblock")});
        else entries.append({QStringLiteral("Bloquer définitivement la conversation"), QStringLiteral("block")});
    }
    return entries;
}

Task<std::optional<QString>> MessengerProtectionAction::showPolicyDialog(QPointer<QWidget> context,
                                                                         MessengerProtectionState state) {
    if (!context) co_return std::nullopt;
    const QList<Entry> entries = policyEntries(state);
    // Captures the entries by value, so the builder does not depend on this coroutine's frame.
    KavelinPopupBuilder builder = [entries](QWidget *host) -> QWidget * {
        // The entries are drawn in the text colour of the surface they sit on, in every look.
        const QColor text = QzPopupSurface::themeOf(host, QzPopupSurface::resolveSurfaceColor(host)).scheme.onSurface;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("messenger_protection_dialog"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 16, 0, 0);
        column->setSpacing(0);
        auto *title = new QLabel(QStringLiteral("Protection Messenger"));
        title->setObjectName(QStringLiteral("messenger_protection_title"));
        QFont f = title->font();
        f.setPixelSize(17);
        f.setWeight(QFont::Bold);
        title->setFont(f);
        title->setContentsMargins(24, 0, 24, 8);
        column->addWidget(title);
        for (const Entry &entry : entries) {
            auto *option = new QPushButton(entry.label);
            option->setObjectName(QStringLiteral("messenger_protection_entry"));
            option->setAccessibleName(entry.label);
            option->setFlat(true);
            option->setCursor(Qt::PointingHandCursor);
            option->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 24px; color: %1;").arg(text.name()));
            const QString action = entry.action;
            // Each button carries its own copy of the action, which becomes the result of the
            // dialog awaited below.
            QObject::connect(option, &QPushButton::clicked, option, [option, action]() { closeKavelinPopup(option, action); });
            column->addWidget(option);
        }
        auto *note = new QLabel(QStringLiteral("Un blocage reste actif même si la personne réécrit. Seul un déblocage manuel "
                                               "permet son retour."));
        note->setObjectName(QStringLiteral("messenger_protection_note"));
        note->setWordWrap(true);
        note->setContentsMargins(24, 8, 24, 16);
        // The surface is as wide as its content asks: the wrapped note asks for the dialog's width.
        note->setMinimumWidth(360);
        column->addWidget(note);
        content->setMinimumWidth(360);
        auto *surface = new QzPopupSurface(content);
        // The title, rows and note bring their own 24 px side insets, so the surface adds none.
        surface->setPadding(QMargins(0, 0, 0, 0));
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context, builder);
    // An invalid and an empty result both count as no choice, so an empty action never reaches the
    // write.
    if (!result.isValid() || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

MessengerProtectionAction::MessengerProtectionAction(QString conversationId, std::function<Task<void>()> onChanged,
                                                     QWidget *parent, MessengerProtectionClient client)
    : QWidget(parent) {
    setObjectName(QStringLiteral("messenger-conversation-protection"));
    // The hooks are called from coroutines that can outlast this widget, so they hold a guarded
    // pointer instead of this.
    QPointer<QWidget> self(this);
    MessengerProtectionController::Hooks hooks;
    hooks.chooseAction = [self](MessengerProtectionState state) { return showPolicyDialog(self, state); };
    hooks.notify = [self](const QString &text) {
        if (self) messenger_protection::showNotice(self, text);
    };
    hooks.onChanged = std::move(onChanged);
    _controller = new MessengerProtectionController(std::move(conversationId), std::move(client), std::move(hooks), this);
    _button = new KavelinCompactHeaderActionButton({}, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_button);
    // Connected once the button exists, since refreshButton() uses it. The direct call after it
    // draws the initial look, whatever was signalled before the connection.
    connect(_controller, &MessengerProtectionController::changed, this, [this]() { refreshButton(); });
    refreshButton();
}

// The host's value only triggers a read and is never stored: with blocked=false held, true starts
// a read and false does nothing.
void MessengerProtectionAction::followBlocked(bool blocked) {
    const std::optional<MessengerProtectionState> state = _controller->state();
    // A flow in progress writes its own confirmed state; no state yet: its first read is coming.
    if (!state || state->blocked == blocked || _controller->isBusy()) return;
    auto reading = _controller->refresh();
    (void)reading;
}

void MessengerProtectionAction::refreshButton() {
    const auto state = _controller->state();
    // No state counts as not blocked, so the shield shows until a block is confirmed.
    const bool blocked = state && state->blocked;
    KavelinCompactHeaderActionButton::Options options;
    options.icon = blocked ? ConversationTileIcon::lockRounded : ConversationTileIcon::shieldOutline;
    options.tooltip = blocked ? QStringLiteral("Messenger : conversation bloquée")
                              : QStringLiteral("Messenger : liste noire et blocage");
    if (blocked) options.iconColor = kavelinThemeOf(this).scheme.error;
    options.controlId = QStringLiteral("messenger-conversation-protection");
    // While busy the options carry no press handler; press() has its own guard as well.
    if (!_controller->isBusy()) {
        QPointer<MessengerProtectionController> controller(_controller);
        options.onPressed = [controller]() {
            if (!controller) return;
            // The controller is a parameter, not a capture: parameters are copied into the
            // coroutine frame, whereas captures would die with this local lambda while the
            // coroutine is suspended.
            auto run = [](QPointer<MessengerProtectionController> c) -> Task<void> {
                try {
                    co_await c->press();
                } catch (...) {
                    // The flow reports its own failures through its notices.
                }
            };
            auto task = run(controller);
            (void)task;
        };
    }
    _button->setOptions(options);
}

} // namespace kavelin::message
