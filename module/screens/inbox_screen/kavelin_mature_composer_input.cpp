/*
 * Builds the workspace inbox's reply input: a shared chat bar whose text, gate, send and notices
 * come from the composer state, with quick actions shown as a rail or in a narrow tool menu.
 * configFor turns the state's inputs and the extras into a config of callbacks, and refresh hands
 * the bar a new one when inputs, attachments or quick actions change. quickActionsChanged feeds
 * the rail, the narrow menu and the bar from one list, while syncLayoutMode swaps the two layouts
 * on show and resize. The state callbacks hold a QPointer, since the bar or a pending task can
 * outlast the state.
 */
#include "inbox_screen/kavelin_mature_composer_input.h"

#include "inbox_screen/kavelin_mature_call_handled.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_composer_state.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_outbox/kavelin_outbox_actor_snapshot.h"
#include "inbox_screen/kavelin_mature_mobile_quick_actions.h"
#include "inbox_screen/kavelin_mature_quick_action_tools.h"
#include "inbox_screen/kavelin_mature_quick_reply_source.h"
#include "inbox_screen/kavelin_workspace_quick_action_repository.h"
#include "feedback/kavelin_feedback_root.h"
#include "composer/chat_composer_mobile_actions.h"
#include "composer/chat_composer_tool_row.h"
#include "composer/chat_composer_viewport.h"
#include "composer/chat_input_bar.h"
#include "offer_widgets/ombrevo_product_tools.h"
#include "composer/composer_options_menu.h"
#include "composer/composer_text_field.h"
#include "voice_recorder/voice_recorder_inline_row.h"
#include "voice_recorder/voice_recorder_session.h"
#include "plugin_api/url_launcher.h"
#include "privacy/privacy_masking_builder.h"
#include "app_services/host_plugins.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::privacy;
using namespace kavelin::services;

namespace mature_input {

// Wraps the state's gate for one intent in the form the bar's hooks expect. The state is looked up
// when the hook runs, and a destroyed state answers with a task that yields false, so the gesture
// is refused.
ChatInputBarConfig::Guard guardFor(QPointer<KavelinMatureComposerState> state, KavelinMatureComposeIntent intent) {
    return [state, intent]() -> Task<bool> {
        if (!state) return []() -> Task<bool> { co_return false; }();
        return state->guard(intent);
    };
}

// Returns false both when no launcher is registered and when the launcher refuses the address.
bool openInBrowser(const QUrl &address) {
    const auto launcher = host_plugins::get<UrlLauncher>();
    return launcher && launcher->open(address);
}

// The feedback root above the context is tried first, then the messenger found for that widget.
// With a destroyed context or no messenger the message is dropped silently, as this is a courtesy
// notice with no result to report.
void showWindowSnackBar(QPointer<QWidget> context, const QString &message, qint64 durationMicros, Clock *clock) {
    if (!context) return;
    FeedbackMessenger *messenger = KavelinFeedbackRoot::of(context);
    if (!messenger) messenger = feedback::messengerOf(context);
    if (!messenger) return;
    SnackBar bar;
    bar.text = message;
    bar.durationMicros = durationMicros;
    bar.clock = clock;
    messenger->showSnackBar(bar);
}

// The replies of this composer's workspace only: the bar's own backend search would list those
// of every workspace the agent belongs to.
ChatInputBarConfig::QuickReplySearch workspaceQuickReplies(const QString &workspaceId,
                                                           const KavelinMatureComposerInputExtras &extras) {
    // A search given by the caller wins outright, and no workspace service is built for it.
    if (extras.searchQuickReplies) return extras.searchQuickReplies;
    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> actions = extras.actions;
    if (!actions)
        actions = std::make_shared<workspace_actions::KavelinWorkspaceActionsService>(
            std::make_shared<workspace_actions::KavelinWorkspaceActionTransport>(extras.backend, extras.clock));
    // The returned function shares ownership of the source, so the source and its service live as
    // long as a config holds the search. configFor calls this for each config, so the workspace id
    // captured here follows a change of workspace at the next refresh.
    auto source = std::make_shared<KavelinMatureQuickReplySource>(workspaceId, std::move(actions));
    return [source](QString query, std::optional<QString> channel) { return source->search(std::move(query), std::move(channel)); };
}

// The voice recorder inside the composer row: drafts under the signed-in user, the channel and
// the conversation; the note goes through the composer's send (its gate, then the outbox) as an
// "audio" message from its own file.
std::function<QWidget *(std::function<void(bool)>)> inlineVoiceRecorder(QPointer<KavelinMatureComposerState> owner,
                                                                          const KavelinMatureComposerInputExtras &extras) {
    // An empty function here leaves the config without an inline recorder.
    if (!owner) return {};
    const KavelinMatureComposerInputs &inputs = owner->inputs();
    // An empty channel becomes nullopt rather than an empty string, so the recorder sees "no
    // channel". Channel and conversation are copied now because the state may move to another
    // conversation before the recorder opens or while it is recording.
    const std::optional<QString> channel = inputs.channel.isEmpty() ? std::nullopt : std::optional<QString>(inputs.channel);
    const QString conversationId = inputs.conversationId;
    const auto signedIn = extras.signedInUserId;
    Clock *clock = extras.clock;
    return [owner, channel, conversationId, signedIn, clock](std::function<void(bool)> close) -> QWidget * {
        VoiceRecorderSessionInputs recorder;
        // Starting to record passes the same gate as typing. The send below is gated again by the
        // state, so losing access during a recording still stops the note.
        recorder.startGuard = guardFor(owner, KavelinMatureComposeIntent::voiceNoteStart);
        recorder.channel = channel;
        recorder.conversationId = conversationId;
        recorder.onClose = std::move(close);
        recorder.clock = clock;
        // Without a given lookup the user comes from the authenticated actor snapshot. It is a
        // function and not a value, so a later call sees the user signed in at that time.
        recorder.currentUserId = signedIn ? signedIn : std::function<std::optional<QString>()>([]() {
            return KavelinOutboxActorSnapshot::authenticated().userId;
        });
        recorder.onSend = [owner](VoiceNotePayload payload, std::shared_ptr<RecorderSendAttempt> attempt) -> Task<bool> {
            if (!owner) co_return false;
            const QString file = payload.fileOnDisk();
            if (!owner) co_return false;
            // Text and media stay empty, and the file argument is what marks this as a voice note:
            // the state then uses the inline voice intent, leaves the tray's attachments out of
            // the draft and gives nothing back to the text field.
            co_return co_await owner->send(QString(), {}, QStringLiteral("audio"), file, payload.durationMs, payload.mimeType,
                                           std::move(attempt));
        };
        return VoiceRecorderInlineRow::open(std::move(recorder));
    };
}

} // namespace mature_input

// The state is held by reference, so it must outlive this widget; the extras are moved in and kept
// for later configs. The wide layout is built first, matching _narrow being false, and the first
// show or resize changes it if the window is too small.
KavelinMatureComposerInput::KavelinMatureComposerInput(KavelinMatureComposerState &state,
                                                       KavelinMatureComposerInputExtras extras, QWidget *parent)
    : QWidget(parent), _state(state), _extras(std::move(extras)) {
    setObjectName(QStringLiteral("kavelin-mature-composer-input"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);

    // The quick actions come first: the bar reads its tool scope when it is built.
    _actions = new KavelinMatureComposerActions(actionsInputs(), this);
    // _run and _longPress are shared by the rail and by the sheet buttons of the narrow menu. Both
    // go through a QPointer, so a press that arrives after the actions object is gone does
    // nothing.
    QPointer<KavelinMatureComposerActions> actions = _actions;
    _run = [actions](const KavelinWorkspaceQuickAction &action) {
        if (actions) actions->run(action);
    };
    _longPress = [actions](const KavelinWorkspaceQuickAction &action, QPoint at) {
        if (actions) actions->longPress(action, at);
    };
    // The rail starts hidden and reaches the bar through the tool scope instead of this widget's
    // layout. It is kept in a QPointer because it can be destroyed along with the bar.
    _tools = new KavelinMatureQuickActionTools(_run, _longPress, _extras.clock, _extras.quickActions.privacy, this);
    _tools->hide();
    installToolScope();

    // The bar needs _actions to exist already: configFor registers the bar's handlers with it, and
    // the tool scope above must be in place before this constructor runs.
    _bar = new ChatInputBar(withCountryFlow(configFor(_state, _extras, _actions)), this);
    _layout->addWidget(_bar);
    PrivacyMaskingBuilder::watch(
        this,
        [this](bool masked) {
            _masked = masked;
            syncMobileActions();
        },
        _extras.quickActions.privacy);
    // The scope moves first, so that the menu entries and the bar's new config are built from
    // actions that already belong to the new workspace and conversation.
    connect(&_state, &KavelinMatureComposerState::inputsChanged, this, [this]() {
        if (_state.isDisposed()) return;
        _actions->setScope(_state.inputs().workspaceId, _state.inputs().conversationId);
        syncMobileActions(true); // the jump to the latest message may be another
        refresh();
    });
    connect(&_state, &KavelinMatureComposerState::attachmentsChanged, this, &KavelinMatureComposerInput::refresh);
    connect(_actions, &KavelinMatureComposerActions::changed, this, &KavelinMatureComposerInput::quickActionsChanged);
    // The actions may hold a list before the signal is connected, so the first state is pulled
    // here rather than waited for.
    quickActionsChanged();
}

// Collects what the quick actions run on. Defaults are filled into a copy of the services, so
// _extras.quickActions keeps the gaps the caller left.
KavelinMatureComposerActionsInputs KavelinMatureComposerInput::actionsInputs() {
    const KavelinMatureComposerInputs &current = _state.inputs();
    QPointer<KavelinMatureComposerState> owner = &_state;
    QPointer<QWidget> context = this;
    KavelinMatureComposerActionsInputs inputs;
    inputs.workspaceId = current.workspaceId;
    inputs.conversationId = current.conversationId;
    inputs.services = _extras.quickActions;
    KavelinMatureComposerActionsServices &services = inputs.services;
    // This one RPC serves both the default loader and the call-handled record below, so a caller
    // who replaces it redirects both.
    if (!services.schemaRpc) services.schemaRpc = kavelinBoundedSchemaRpc(_extras.backend, _extras.clock);
    const KavelinWorkspaceSchemaRpc rpc = services.schemaRpc;
    if (services.load) {
        inputs.load = services.load;
    } else {
        // The repository is copied into the loader, which therefore stays usable after this method
        // returns.
        const KavelinWorkspaceQuickActionRepository repository(rpc);
        inputs.load = [repository](QString workspaceId) { return repository.load(std::move(workspaceId)); };
    }
    inputs.recordCallHandled = [rpc](QString workspaceId, QString conversationId) {
        return recordKavelinMatureCallHandled(rpc, std::move(workspaceId), std::move(conversationId));
    };
    // Read live on each call, not captured: an agent who loses access between two presses is
    // refused without the actions being rebuilt.
    inputs.enabled = [owner]() { return owner && !owner->isDisposed() && owner->inputs().enabled; };
    inputs.showNotice = [owner](QString message) {
        if (owner) owner->showNotice(message);
    };
    inputs.openAutomation = [owner]() {
        if (owner && owner->inputs().openAutomation) owner->inputs().openAutomation();
    };
    if (!services.showSnackBar)
        // Its bar ends on the composer's clock, as the composer's other timers.
        services.showSnackBar = [context, clock = _extras.clock](QString message, qint64 durationMicros) {
            mature_input::showWindowSnackBar(context, message, durationMicros, clock);
        };
    if (!services.openUrl) services.openUrl = mature_input::openInBrowser;
    return inputs;
}

KavelinMatureQuickActionTools *KavelinMatureComposerInput::quickActionTools() const { return _tools.data(); }

std::function<void()> KavelinMatureComposerInput::jumpToLatest() const {
    // A jump given in the extras takes precedence over the one in the state's inputs; configFor
    // applies the same order for the bar, so both layouts jump to the same place. The result may
    // be empty.
    return _extras.jumpToLatest ? _extras.jumpToLatest : _state.inputs().jumpToLatest;
}

void KavelinMatureComposerInput::installToolScope() {
    // Wide windows: the rail, and the bar offers its own jump to the latest message (desktop
    // actions). Narrow ones: the tool menu's scope around the bar stands in front of this one.
    const bool shown = !_narrow && _tools && !_actions->actions().isEmpty();
    ChatComposerToolScope::install(this, shown ? _tools.data() : nullptr, {});
}

void KavelinMatureComposerInput::quickActionsChanged() {
    // A disposed state leaves the rail, the menu and the bar as they were, because configs built
    // from it would carry a dead draft.
    if (_state.isDisposed()) return;
    // Only the form shown holds buttons, so that a key or a test finds each action once.
    if (_tools)
        _tools->setActions(_narrow ? QList<KavelinWorkspaceQuickAction>{} : _actions->actions(), _actions->runningCode());
    syncMobileActions();
    installToolScope();
    refresh();
}

// Does nothing on wide windows, where no menu exists. Force rebuilds the entries even when list
// and masking are unchanged, which is needed when just the jump to the latest message differs,
// since the comparison below does not cover it.
void KavelinMatureComposerInput::syncMobileActions(bool force) {
    if (!_mobile || _state.isDisposed()) return;
    const std::optional<QString> running = _actions->runningCode();
    // Buttons die with their sheet and leave null pointers behind; they are dropped before the
    // loop dereferences what remains.
    _sheetButtons.removeAll(nullptr);
    // Running state is updated ahead of the early return, so an open sheet follows a starting or
    // ending action without its entries being replaced. With "a" running among "a" and "b", button
    // "a" gets (true, true) and "b" gets (false, true); with nothing running both get (false,
    // false).
    for (const QPointer<KavelinMatureQuickActionButton> &button : std::as_const(_sheetButtons))
        button->setState(running && button->action().code() == *running, running.has_value());
    const QList<KavelinWorkspaceQuickAction> listed = _actions->actions();
    // List and masking both decide an entry's label, so a change in either one rebuilds the menu.
    if (!force && listed == _mobileListed && _masked == _mobileMasked) return;
    _mobileListed = listed;
    _mobileMasked = _masked;
    QPointer<KavelinMatureComposerInput> self = this;
    QList<ChatComposerMobileActionItem> items;
    for (const KavelinWorkspaceQuickAction &action : listed) {
        // The sheet owns what it shows: each opening builds its buttons anew, in the state of
        // the moment, and they follow the running action while it is open.
        const auto button = [self, action]() -> QWidget * {
            // The entry can be opened after this widget is gone, hence the check. The new button
            // is remembered in _sheetButtons without being owned, so that later changes of the
            // running action can reach it.
            if (!self) return nullptr;
            KavelinMatureQuickActionButton *made =
                buildKavelinMatureMobileQuickActions({action}, self->_actions->runningCode(), self->_longPress, self->_run,
                                                     self->_masked, self->_extras.clock, self->_extras.quickActions.privacy)
                    .first()
                    .control;
            self->_sheetButtons.append(made);
            return made;
        };
        // While masking is on, the generic label replaces the tooltip, which would otherwise show
        // the action's own wording in the menu.
        items.append({_masked ? KavelinMatureQuickActionButton::kMaskedLabel : action.tooltip(), button});
    }
    _mobile->setActions(std::move(items), jumpToLatest());
}

// Chooses the layout from the top-level window's width, not this widget's, so a narrow column
// inside a wide window keeps the rail. An unchanged mode returns early, which makes it cheap to
// call on each resize.
void KavelinMatureComposerInput::syncLayoutMode() {
    const QWidget *top = window();
    const bool narrow = !KavelinMatureQuickActionTools::railFits(top ? top->width() : width());
    if (narrow == _narrow) return;
    _narrow = narrow;
    // Moving the bar takes the focus from its field: the agent keeps typing where they were.
    QWidget *field = _bar->textField();
    const bool focused = field && field->hasFocus();
    if (narrow) {
        // The tool menu's scope wraps the bar, so the bar's tool row finds it first.
        _layout->removeWidget(_bar);
        _mobile = new ChatComposerMobileActions(_bar, {}, {}, this);
        _layout->addWidget(_mobile);
        _mobile->show();
        // Forced because the new menu has received nothing yet. With an empty action list and
        // masking off, the remembered values would match and the jump would not be handed over.
        syncMobileActions(true);
    } else if (_mobile) {
        _mobile->setActions({}, {});
        _layout->removeWidget(_mobile);
        // Adding the bar to this layout makes it a child of this widget again. That must happen
        // before the menu is deleted, or the bar would be destroyed with it as its child.
        _layout->addWidget(_bar);
        _mobile->hide();
        _mobile->deleteLater();
        _mobile = nullptr;
        // Forgetting the list and the buttons keeps the next narrow menu from being compared with,
        // or updating, those of the one just removed.
        _mobileListed.clear();
        _sheetButtons.clear();
    }
    // Qt hides a widget when its parent changes, so the bar is shown again, and before the focus
    // is restored because a hidden field cannot take it.
    _bar->show();
    if (focused) field->setFocus(Qt::OtherFocusReason);
    // Runs after _narrow has its new value: it empties or fills the rail, sets or removes the tool
    // scope and has the bar rebuild its config.
    quickActionsChanged();
}

void KavelinMatureComposerInput::installViewport() {
    // The text field's lines follow the height of the conversation area of the chat panel
    // around the composer: the panel below its header.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        // The nearest chat panel above wins. Outside a panel the loop runs out and the bar keeps
        // its own sizing.
        if (auto *panel = qobject_cast<KavelinMatureChatPanel *>(w)) {
            ChatComposerViewport *viewport = ChatComposerViewport::installTracking(panel, panel->messageArea());
            // The bar was shown before this: it takes up the viewport at its next redraw.
            if (viewport != _viewport) {
                _viewport = viewport;
                refresh();
            }
            return;
        }
    }
}

void KavelinMatureComposerInput::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    syncLayoutMode();
}

// Done at show time because the widget may have been built without a parent and placed in its
// panel and window later.
void KavelinMatureComposerInput::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    installViewport();
    syncLayoutMode();
}

void KavelinMatureComposerInput::refresh() {
    // The bar is still null while the constructor builds it, so a refresh arriving that early is
    // ignored.
    if (_state.isDisposed() || !_bar) return;
    _bar->setConfig(withCountryFlow(configFor(_state, _extras, _actions)));
}

// Builds a complete config rather than a patch, so values such as the hint, attachments and
// handlers are read afresh each time. It is static and works without quick actions: with a null
// pointer the handler registrations are left out.
ChatInputBarConfig KavelinMatureComposerInput::configFor(KavelinMatureComposerState &state,
                                                         const KavelinMatureComposerInputExtras &extras,
                                                         KavelinMatureComposerActions *actions) {
    const KavelinMatureComposerInputs &inputs = state.inputs();
    QPointer<KavelinMatureComposerState> owner = &state;
    ChatInputBarConfig config;
    config.conversationId = inputs.conversationId;
    config.channel = inputs.channel;
    config.workspaceId = inputs.workspaceId;
    // The bar edits the state's own text controller, so the draft lives in the state and survives
    // a change of config or layout.
    config.controller = &state.text();
    config.hintText = inputs.enabled ? kHint : kDisabledHint;
    config.sendEnabled = inputs.enabled;
    config.kavelinAccessGranted = inputs.enabled;
    config.markQuickReplyUsed = false; // the workspace composer does not report quick-reply use

    // The old and new values are ignored: whether the agent may edit does not depend on what is
    // typed.
    config.beforeTextChange = [owner](ComposerTextValue, ComposerTextValue) -> Task<bool> {
        if (!owner) return []() -> Task<bool> { co_return false; }();
        return owner->guard(KavelinMatureComposeIntent::textEdit);
    };
    config.beforeFocus = mature_input::guardFor(owner, KavelinMatureComposeIntent::composerTap);
    config.beforeVoiceNote = mature_input::guardFor(owner, KavelinMatureComposeIntent::voiceNoteStart);
    config.beforeQuickReplyInsert = mature_input::guardFor(owner, KavelinMatureComposeIntent::quickReply);
    config.beforeAutomationGesture = mature_input::guardFor(owner, KavelinMatureComposeIntent::automationGesture);

    // No voice file is passed, so the state adds the attachments waiting in the tray to this send.
    config.onSend = [owner](QString text, QString type, QList<Json> media) -> Task<bool> {
        if (!owner) return []() -> Task<bool> { co_return false; }();
        return owner->send(std::move(text), std::move(media), std::move(type));
    };
    config.onNotice = [owner](ComposerNotice notice) {
        if (owner) owner->showNotice(notice.message);
    };

    const auto unsupported = [owner]() {
        if (owner) owner->showNotice(kUnsupportedMedia);
    };
    // A picker not given yet leaves its entry out (none does nothing); a channel without media
    // says so when one is used.
    const auto picker = [&extras, unsupported](const std::function<void()> &pick) -> std::function<void()> {
        if (!pick) return {};
        return extras.supportsMedia ? pick : std::function<void()>(unsupported);
    };
    config.onPickGallery = picker(extras.pickImages);
    config.onAttachFile = picker(extras.pickFiles);
    // The microphone shows only where the channel takes media.
    if (extras.supportsMedia && KavelinWorkspaceComposerTransport::supportsMedia(inputs.channel))
        config.onSendInlineVoice = mature_input::inlineVoiceRecorder(owner, extras);
    config.onEmoji = extras.openEmoji;
    config.onPaste = extras.paste;
    config.onOpenChatAutomation = inputs.openAutomation;
    config.searchQuickReplies = mature_input::workspaceQuickReplies(inputs.workspaceId, extras);
    config.onScrollToLatest = extras.jumpToLatest ? extras.jumpToLatest : inputs.jumpToLatest;
    // The bar's own jump needs a handler and a wide window. On narrow ones the handler is still
    // set, while the tool menu offers the jump.
    config.useScrollToLatest = bool(config.onScrollToLatest) && extras.desktopActions;
    config.onRemovePendingAttachment = [owner](QString id) {
        if (owner) owner->removeAttachment(id);
    };
    // This is a copy taken now. The tray follows later changes because attachmentsChanged triggers
    // a refresh.
    config.pendingAttachments = state.pendingAttachments();
    config.showAttachmentsTray = !config.pendingAttachments.isEmpty();

    // Layout: the desktop mode, in which only mouse presses refocus the field.
    config.minHeight = 54;
    config.spacing = 3;
    config.inputRadius = 22;
    config.padding = QMargins(2, 0, 2, 0);
    config.mouseOnlyGestures = true;
    // The "+" options open as a compact popup next to the button.
    config.optionsPresenter = showCompactComposerOptions;

    if (actions) {
        // The bar hands its own handlers to the quick actions at start and on every update.
        QPointer<KavelinMatureComposerActions> target = actions;
        config.ombrevoEnabled = actions->ombrevoEnabled();
        config.ombrevoTools = std::make_shared<ombrevo::OmbrevoProductTools>(extras.backend, extras.clock ? *extras.clock : Clock::shared());
        config.registerDispatchQuickReply = [target](ChatInputBarConfig::DispatchQuickReply dispatch) {
            if (target) target->handlers().dispatchQuickReply = std::move(dispatch);
        };
        config.registerOpenCountrySequence = [target](std::function<void()> open) {
            if (target) target->handlers().openCountrySequence = std::move(open);
        };
        config.registerOpenPaymentCountries = [target](std::function<void()> open) {
            if (target) target->handlers().openPaymentCountries = std::move(open);
        };
        config.registerOpenPaymentOptions = [target](std::function<void()> open) {
            if (target) target->handlers().openPaymentOptions = std::move(open);
        };
        config.registerOpenOmbrevo = [target](std::function<void()> open) {
            if (target) target->handlers().openOmbrevoComposer = std::move(open);
        };
        config.registerOpenOmbrevoQuick = [target](std::function<void(QPointF)> open) {
            if (!target) return;
            // An empty handler is passed on as empty. Wrapped in the lambda below it would look
            // set, and calling it would throw std::bad_function_call.
            if (!open) {
                target->handlers().openOmbrevoQuickView = {};
                return;
            }
            target->handlers().openOmbrevoQuickView = [open = std::move(open)](QPoint at) { open(QPointF(at)); };
        };
    }

    config.queuePaymentRevision = extras.queuePaymentRevision;
    config.queuePaymentSelected = extras.queuePaymentSelected;
    config.backend = extras.backend;
    config.clock = extras.clock;
    config.stableActorKey = extras.stableActorKey;
    config.signedInUserId = extras.signedInUserId;
    return config;
}

} // namespace kavelin::mature_workspace
