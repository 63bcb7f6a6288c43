/*
 * Builds the composer's input: the chat bar, the quick actions and the tool row the bar picks up
 * from this widget. Data flows one way: a change in the state, the attachments or the quick
 * actions leads to a fresh config, which is handed to the bar. User gestures come back through the
 * closures in that config, which ask the state for permission, send through it or show its
 * notices. The closures hold the state weakly, because tasks and callbacks may outlast the
 * composer. Quick actions must exist before the tools, and the tools before the bar.
 */
#include "mature_workspace/kavelin_mature_composer_input.h"

#include "app/module_context.h"
#include "mature_workspace/kavelin_mature_call_handled.h"
#include "mature_workspace/kavelin_mature_composer_state.h"
#include "mature_workspace/kavelin_mature_quick_action_tools.h"
#include "mature_workspace/kavelin_workspace_quick_action_repository.h"
#include "message/chat/feedback/kavelin_feedback_root.h"
#include "message/chat/widgets/input/chat_composer_tool_row.h"
#include "message/chat/widgets/input/chat_input_bar.h"
#include "plugin_api/url_launcher.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelinmatureinput {

// Adapts one compose intent to the bar's guard type. Once the state is gone the answer is a ready
// task giving false, so the gesture is refused; that inner coroutine captures nothing and has
// nothing to outlive.
ChatInputBarConfig::Guard guardFor(QPointer<KavelinMatureComposerState> state, KavelinMatureComposeIntent intent) {
    return [state, intent]() -> Task<bool> {
        if (!state) return []() -> Task<bool> { co_return false; }();
        return state->guard(intent);
    };
}

// False when no launcher plugin is present as well as when the launcher declines the address.
bool openInBrowser(const QUrl &address) {
    const auto launcher = ModuleContext::plugin<UrlLauncher>();
    return launcher && launcher->open(address);
}

// Looks for the feedback root's messenger first and falls back to messengerOf; if neither exists
// the message is dropped. The duration is in microseconds.
void showWindowSnackBar(QPointer<QWidget> context, const QString &message, qint64 durationMicros) {
    if (!context) return;
    FeedbackMessenger *messenger = KavelinFeedbackRoot::of(context);
    if (!messenger) messenger = kavelinfeedback::messengerOf(context);
    if (!messenger) return;
    SnackBar bar;
    bar.text = message;
    bar.durationMicros = durationMicros;
    messenger->showSnackBar(bar);
}

} // namespace kavelinmatureinput

KavelinMatureComposerInput::KavelinMatureComposerInput(KavelinMatureComposerState &state,
                                                       KavelinMatureComposerInputExtras extras, QWidget *parent)
    : QWidget(parent), _state(state), _extras(std::move(extras)) {
    setObjectName(QStringLiteral("kavelin-mature-composer-input"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The quick actions come first: the bar reads its tool scope when it is built.
    _actions = new KavelinMatureComposerActions(actionsInputs(), this);
    QPointer<KavelinMatureComposerActions> actions = _actions;
    const KavelinQuickActionRun run = [actions](const KavelinWorkspaceQuickAction &action) {
        if (actions) actions->run(action);
    };
    const KavelinQuickActionLongPress longPress = [actions](const KavelinWorkspaceQuickAction &action, QPoint at) {
        if (actions) actions->longPress(action, at);
    };
    // Created hidden; installToolScope below offers it to the bar only when there are actions to
    // show.
    _tools = new KavelinMatureQuickActionTools(run, longPress, _extras.clock, _extras.quickActions.privacy, this);
    _tools->hide();
    installToolScope();

    _bar = new ChatInputBar(configFor(_state, _extras, _actions), this);
    layout->addWidget(_bar);
    // The quick actions move to the new workspace and conversation before the refresh, so the
    // config is not built from the previous conversation's actions.
    connect(&_state, &KavelinMatureComposerState::inputsChanged, this, [this]() {
        if (_state.isDisposed()) return;
        _actions->setScope(_state.inputs().workspaceId, _state.inputs().conversationId);
        refresh();
    });
    connect(&_state, &KavelinMatureComposerState::attachmentsChanged, this, &KavelinMatureComposerInput::refresh);
    connect(_actions, &KavelinMatureComposerActions::changed, this, &KavelinMatureComposerInput::quickActionsChanged);
    // Called once by hand so that actions already present after construction are shown without
    // waiting for a changed signal.
    quickActionsChanged();
}

// Gathers what the quick actions need. Services supplied from outside are kept, and gaps are
// filled with defaults.
KavelinMatureComposerActionsInputs KavelinMatureComposerInput::actionsInputs() {
    const KavelinMatureComposerInputs &current = _state.inputs();
    QPointer<KavelinMatureComposerState> owner = &_state;
    QPointer<QWidget> context = this;
    KavelinMatureComposerActionsInputs inputs;
    inputs.workspaceId = current.workspaceId;
    inputs.conversationId = current.conversationId;
    inputs.services = _extras.quickActions;
    // A reference into the copy just made, so the defaults written through it reach the result and
    // leave _extras as it was.
    KavelinMatureComposerActionsServices &services = inputs.services;
    if (!services.schemaRpc) services.schemaRpc = kavelinBoundedSchemaRpc(_extras.backend, _extras.clock);
    // Taken after the default is filled in, so the loading and the call-handled record use the
    // same RPC.
    const KavelinWorkspaceSchemaRpc rpc = services.schemaRpc;
    if (services.load) {
        inputs.load = services.load;
    } else {
        // The local repository is captured by value below, as the load function runs after this
        // method has returned.
        const KavelinWorkspaceQuickActionRepository repository(rpc);
        inputs.load = [repository](QString workspaceId) { return repository.load(std::move(workspaceId)); };
    }
    inputs.recordCallHandled = [rpc](QString workspaceId, QString conversationId) {
        return recordKavelinMatureCallHandled(rpc, std::move(workspaceId), std::move(conversationId));
    };
    // Evaluated at each call, so a composer disabled or disposed later also switches the quick
    // actions off.
    inputs.enabled = [owner]() { return owner && !owner->isDisposed() && owner->inputs().enabled; };
    inputs.showNotice = [owner](QString message) {
        if (owner) owner->showNotice(message);
    };
    // The handler is looked up when pressed, not copied now, so it follows later changes of the
    // inputs.
    inputs.openAutomation = [owner]() {
        if (owner && owner->inputs().openAutomation) owner->inputs().openAutomation();
    };
    if (!services.showSnackBar)
        services.showSnackBar = [context](QString message, qint64 durationMicros) {
            kavelinmatureinput::showWindowSnackBar(context, message, durationMicros);
        };
    if (!services.openUrl) services.openUrl = kavelinmatureinput::openInBrowser;
    return inputs;
}

KavelinMatureQuickActionTools *KavelinMatureComposerInput::quickActionTools() const { return _tools.data(); }

// Publishes on this widget what the bar should show beside its own controls. With no quick actions
// the tools are withdrawn by passing null, yet a narrow window still gets its jump handler.
void KavelinMatureComposerInput::installToolScope() {
    const bool shown = _tools && !_actions->actions().isEmpty();
    // On narrow windows the jump to the latest message sits with the menu; on wide ones the
    // bar offers its own (desktop actions).
    std::function<void()> jump;
    // The jump from the extras wins over the one in the inputs; on a wide window it stays empty.
    if (_narrow) jump = _extras.jumpToLatest ? _extras.jumpToLatest : _state.inputs().jumpToLatest;
    ChatComposerToolScope::install(this, shown ? _tools.data() : nullptr, std::move(jump));
}

// The order matters: the tools get the new actions, then the scope is reinstalled, since its
// visibility depends on the list being empty or not, and the bar is refreshed last.
void KavelinMatureComposerInput::quickActionsChanged() {
    if (_state.isDisposed()) return;
    if (_tools) _tools->setActions(_actions->actions(), _actions->runningCode());
    installToolScope();
    refresh();
}

// The mode follows the width of the top-level window, not of this widget, which may be one pane
// among several.
void KavelinMatureComposerInput::syncLayoutMode() {
    const QWidget *top = window();
    const bool narrow = !KavelinMatureQuickActionTools::railFits(top ? top->width() : width());
    // Resize events come in streams; the bar is reconfigured only when the mode flips.
    if (narrow == _narrow) return;
    // Stored before the steps below, because installToolScope reads it and a resize they cause
    // must find the mode already settled.
    _narrow = narrow;
    if (_tools) _tools->setNarrow(narrow);
    installToolScope();
    refresh();
}

void KavelinMatureComposerInput::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    syncLayoutMode();
}

// The widget may have been placed in another window since its last resize, so the mode is checked
// again when it is shown.
void KavelinMatureComposerInput::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    syncLayoutMode();
}

// Replaces the whole config rather than patching it; does nothing once the state is disposed or
// while there is no bar.
void KavelinMatureComposerInput::refresh() {
    if (_state.isDisposed() || !_bar) return;
    _bar->setConfig(configFor(_state, _extras, _actions));
}

// Builds the complete bar config from the current inputs. Plain values such as the hint, the ids
// and the attachments are snapshots that need a refresh to change, while the closures consult the
// live state when called.
ChatInputBarConfig KavelinMatureComposerInput::configFor(KavelinMatureComposerState &state,
                                                         const KavelinMatureComposerInputExtras &extras,
                                                         KavelinMatureComposerActions *actions) {
    const KavelinMatureComposerInputs &inputs = state.inputs();
    QPointer<KavelinMatureComposerState> owner = &state;
    ChatInputBarConfig config;
    config.conversationId = inputs.conversationId;
    config.channel = inputs.channel;
    config.workspaceId = inputs.workspaceId;
    config.controller = &state.text();
    // The same enabled flag drives the hint, sending and access, so the three cannot disagree.
    config.hintText = inputs.enabled ? kHint : kDisabledHint;
    config.sendEnabled = inputs.enabled;
    config.kavelinAccessGranted = inputs.enabled;
    config.markQuickReplyUsed = false; // the workspace composer does not report quick-reply use

    // The old and new text are ignored: the guard decides on the intent alone, and a missing state
    // refuses the edit.
    config.beforeTextChange = [owner](ComposerTextValue, ComposerTextValue) -> Task<bool> {
        if (!owner) return []() -> Task<bool> { co_return false; }();
        return owner->guard(KavelinMatureComposeIntent::textEdit);
    };
    config.beforeFocus = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::composerTap);
    config.beforeVoiceNote = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::voiceNoteStart);
    config.beforeQuickReplyInsert = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::quickReply);
    config.beforeAutomationGesture = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::automationGesture);

    // The bar gives text, type, media, and the state's send wants media before type.
    config.onSend = [owner](QString text, QString type, QList<Json> media) -> Task<bool> {
        if (!owner) return []() -> Task<bool> { co_return false; }();
        return owner->send(std::move(text), std::move(media), std::move(type));
    };
    config.onNotice = [owner](ComposerNotice notice) {
        if (owner) owner->showNotice(notice.message);
    };

    // Stands in for the pickers when media is not supported, so pressing the button explains
    // itself instead of doing nothing.
    const auto unsupported = [owner]() {
        if (owner) owner->showNotice(kUnsupportedMedia);
    };
    config.onPickGallery = extras.supportsMedia ? extras.pickImages : std::function<void()>(unsupported);
    config.onAttachFile = extras.supportsMedia ? extras.pickFiles : std::function<void()>(unsupported);
    config.onEmoji = extras.openEmoji;
    config.onPaste = extras.paste;
    config.onOpenChatAutomation = inputs.openAutomation;
    config.searchQuickReplies = extras.searchQuickReplies;
    config.onScrollToLatest = extras.jumpToLatest ? extras.jumpToLatest : inputs.jumpToLatest;
    // Needs both a handler and the desktop actions; on a narrow window the tool scope carries the
    // jump as well.
    config.useScrollToLatest = bool(config.onScrollToLatest) && extras.desktopActions;
    config.onRemovePendingAttachment = [owner](QString id) {
        if (owner) owner->removeAttachment(id);
    };
    // The tray's visibility is derived from this same copy, so an empty tray is not shown;
    // attachmentsChanged triggers the refresh that renews both.
    config.pendingAttachments = state.pendingAttachments();
    config.showAttachmentsTray = !config.pendingAttachments.isEmpty();

    // Layout: the desktop mode, in which only mouse presses refocus the field.
    config.minHeight = 54;
    config.spacing = 3;
    config.inputRadius = 22;
    config.padding = QMargins(2, 0, 2, 0);
    config.mouseOnlyGestures = true;

    // Without quick actions these fields keep their defaults and the bar has nothing to register.
    if (actions) {
        // The bar hands its own handlers to the quick actions at start and on every update.
        QPointer<KavelinMatureComposerActions> target = actions;
        config.ombrevoEnabled = actions->ombrevoEnabled();
        config.openOmbrevo = extras.quickActions.openOmbrevoComposer;
        config.openOmbrevoQuick = extras.quickActions.openOmbrevoQuickView;
        config.openPaymentOptions = extras.quickActions.openPaymentOptions;
        // The handlers run from the bar to the quick actions: an action pressed in the tool row
        // can then use the bar's own dispatch. The weak target makes a late registration harmless
        // after the actions are destroyed.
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
            // An empty function must be stored as empty. Wrapped in the lambda below it would look
            // callable, and calling it would throw std::bad_function_call.
            if (!open) {
                target->handlers().openOmbrevoQuickView = {};
                return;
            }
            // The quick actions give a whole-pixel QPoint and the bar expects a QPointF, hence the
            // wrapper.
            target->handlers().openOmbrevoQuickView = [open = std::move(open)](QPoint at) { open(QPointF(at)); };
        };
    }

    config.backend = extras.backend;
    config.clock = extras.clock;
    config.stableActorKey = extras.stableActorKey;
    config.signedInUserId = extras.signedInUserId;
    return config;
}
