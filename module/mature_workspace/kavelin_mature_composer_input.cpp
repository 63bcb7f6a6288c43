#include "mature_workspace/kavelin_mature_composer_input.h"

#include "mature_workspace/kavelin_mature_composer_state.h"
#include "message/chat/widgets/input/chat_input_bar.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelinmatureinput {

ChatInputBarConfig::Guard guardFor(QPointer<KavelinMatureComposerState> state, KavelinMatureComposeIntent intent) {
    return [state, intent]() -> Task<bool> {
        if (!state) return []() -> Task<bool> { co_return false; }();
        return state->guard(intent);
    };
}

} // namespace kavelinmatureinput

KavelinMatureComposerInput::KavelinMatureComposerInput(KavelinMatureComposerState &state,
                                                       KavelinMatureComposerInputExtras extras, QWidget *parent)
    : QWidget(parent), _state(state), _extras(std::move(extras)) {
    setObjectName(QStringLiteral("kavelin-mature-composer-input"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _bar = new ChatInputBar(configFor(_state, _extras), this);
    layout->addWidget(_bar);
    connect(&_state, &KavelinMatureComposerState::inputsChanged, this, &KavelinMatureComposerInput::refresh);
    connect(&_state, &KavelinMatureComposerState::attachmentsChanged, this, &KavelinMatureComposerInput::refresh);
}

void KavelinMatureComposerInput::refresh() {
    if (_state.isDisposed()) return;
    _bar->setConfig(configFor(_state, _extras));
}

ChatInputBarConfig KavelinMatureComposerInput::configFor(KavelinMatureComposerState &state,
                                                         const KavelinMatureComposerInputExtras &extras) {
    const KavelinMatureComposerInputs &inputs = state.inputs();
    QPointer<KavelinMatureComposerState> owner = &state;
    ChatInputBarConfig config;
    config.conversationId = inputs.conversationId;
    config.channel = inputs.channel;
    config.workspaceId = inputs.workspaceId;
    config.controller = &state.text();
    config.hintText = inputs.enabled ? kHint : kDisabledHint;
    config.sendEnabled = inputs.enabled;
    config.kavelinAccessGranted = inputs.enabled;
    config.markQuickReplyUsed = false; // the workspace composer does not report quick-reply use

    config.beforeTextChange = [owner](ComposerTextValue, ComposerTextValue) -> Task<bool> {
        if (!owner) return []() -> Task<bool> { co_return false; }();
        return owner->guard(KavelinMatureComposeIntent::textEdit);
    };
    config.beforeFocus = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::composerTap);
    config.beforeVoiceNote = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::voiceNoteStart);
    config.beforeQuickReplyInsert = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::quickReply);
    config.beforeAutomationGesture = kavelinmatureinput::guardFor(owner, KavelinMatureComposeIntent::automationGesture);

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
    config.onPickGallery = extras.supportsMedia ? extras.pickImages : std::function<void()>(unsupported);
    config.onAttachFile = extras.supportsMedia ? extras.pickFiles : std::function<void()>(unsupported);
    config.onEmoji = extras.openEmoji;
    config.onPaste = extras.paste;
    config.onOpenChatAutomation = inputs.openAutomation;
    config.searchQuickReplies = extras.searchQuickReplies;
    config.onScrollToLatest = extras.jumpToLatest ? extras.jumpToLatest : inputs.jumpToLatest;
    config.useScrollToLatest = bool(config.onScrollToLatest) && extras.desktopActions;
    config.onRemovePendingAttachment = [owner](QString id) {
        if (owner) owner->removeAttachment(id);
    };
    config.pendingAttachments = state.pendingAttachments();
    config.showAttachmentsTray = !config.pendingAttachments.isEmpty();

    // Layout: the desktop mode, in which only mouse presses refocus the field.
    config.minHeight = 54;
    config.spacing = 3;
    config.inputRadius = 22;
    config.padding = QMargins(2, 0, 2, 0);
    config.mouseOnlyGestures = true;

    config.backend = extras.backend;
    config.clock = extras.clock;
    config.stableActorKey = extras.stableActorKey;
    config.signedInUserId = extras.signedInUserId;
    return config;
}
