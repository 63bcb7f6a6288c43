/*
 * Builds the composer: an optional reply preview above the input, both in a column inside a frame,
 * all working on one state object the composer owns. Picked, pasted and dropped files go through
 * shared ingest calls into that state, and a send asks the reply source which message it quotes.
 * The callbacks hold guarded pointers and do nothing once the state or widget is gone.
 */
#include "inbox_screen/kavelin_mature_composer.h"

#include "inbox_screen/kavelin_mature_composer_frame.h"
#include "inbox_screen/kavelin_mature_reply_preview.h"
#include "inbox_screen/kavelin_mature_reply_selection.h"
#include "composer/chat_emoji_picker.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_text_field.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

KavelinMatureComposer::KavelinMatureComposer(KavelinMatureComposerInputs inputs, KavelinMatureComposerInputExtras extras,
                                             QWidget *parent, ReplyPreview replyPreview)
    : QWidget(parent), _state(std::make_unique<KavelinMatureComposerState>(std::move(inputs))) {
    setObjectName(QStringLiteral("kavelin-mature-composer"));
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    if (replyPreview)
        if (QWidget *preview = replyPreview(*_state)) columnLayout->addWidget(preview);
    QPointer<KavelinMatureComposerState> state = _state.get();
    // Picked, pasted and dropped files all end in the state's pending list (the tray).
    KavelinComposerAttachmentSources sources = kavelinApplicationAttachmentSources(this);
    // Each source is replaced on its own, so a caller can supply one picker and keep the
    // application's defaults for the rest.
    if (extras.attachmentSources.pickImages) sources.pickImages = extras.attachmentSources.pickImages;
    if (extras.attachmentSources.pickFiles) sources.pickFiles = extras.attachmentSources.pickFiles;
    if (extras.attachmentSources.readClipboardImages)
        sources.readClipboardImages = extras.attachmentSources.readClipboardImages;
    extras.attachmentSources = sources;
    const bool media = extras.supportsMedia;
    Clock *clock = extras.clock;
    // Wraps a source in a callback; nothing is picked until the input calls it.
    const auto ingest = [state, media, clock](std::function<Task<QList<ChatMediaFile>>()> producer) {
        return [state, media, clock, producer]() {
            if (state) ingestKavelinComposerAttachments(*state, media, producer, clock);
        };
    };
    // A ready-made callback from the caller wins, and the matching source is then not used by it.
    if (!extras.pickImages) extras.pickImages = ingest(sources.pickImages);
    if (!extras.pickFiles) extras.pickFiles = ingest(sources.pickFiles);
    if (!extras.paste)
        extras.paste = [state, media, clock, reader = sources.readClipboardImages](bool showFeedback) {
            if (state) pasteKavelinComposerAttachments(*state, media, reader, showFeedback, clock);
        };
    // Copied before `extras` is moved into the input. The frame shares this callback, so a
    // caller's own paste serves both.
    const std::function<void(bool)> paste = extras.paste;
    QPointer<KavelinMatureComposer> owner = this;
    if (!extras.openEmoji)
        extras.openEmoji = [owner, state, profileId = extras.signedInUserId]() {
            // `_input` is created only below and cleared again in the destructor, so it is read at
            // the time of the call.
            if (!owner || !state || !owner->_input) return;
            openEmojiPicker(state, owner.data(), owner->_input->bar()->textField(), profileId);
        };
    _input = new KavelinMatureComposerInput(*_state, std::move(extras), column);
    columnLayout->addWidget(_input);
    // Works because the layout made the preview a child of `column`. It has to follow the creation
    // of the input, whose text field takes the focus.
    if (auto *banner = column->findChild<KavelinMatureReplyPreview *>()) banner->setFocusTarget(_input->bar()->textField());

    // A send quotes the reply chosen in the chat panel around the composer at that moment.
    QPointer<KavelinMatureComposer> self = this;
    _state->setReplySource([self]() -> std::optional<KavelinMatureComposerReply> {
        QPointer<KavelinMatureReplySelection> selection = self ? KavelinMatureReplySelection::maybeOf(self) : nullptr;
        if (!selection || !selection->current()) return std::nullopt;
        // Both callbacks carry this copy, not the live selection, so they keep referring to the
        // quoted reply even if another is chosen before the send ends.
        const KavelinMatureReplySnapshot snapshot = *selection->current();
        return KavelinMatureComposerReply{snapshot.replyToMessageId,
                                          [selection, snapshot]() { return selection && selection->canSend(snapshot); },
                                          [selection, snapshot]() {
                                              if (selection) selection->clearIfMatches(snapshot);
                                          }};
    });

    _frame = new KavelinMatureComposerFrame(
        column,
        [state, media, clock](QStringList paths) {
            if (!state) return;
            // Folders are already left out by the frame.
            QList<ChatMediaFile> files;
            for (const QString &path : paths)
                files.append(ChatMediaFile::onDisk(path, std::nullopt, PendingAttachmentFile::Kind::dropped));
            ingestKavelinComposerAttachments(*state, media, [files]() -> Task<QList<ChatMediaFile>> { co_return files; },
                                             clock);
        },
        [state, paste]() {
            if (!state) return;
            if (paste) paste(true);
        },
        this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_frame);
}

Task<void> KavelinMatureComposer::openEmojiPicker(QPointer<KavelinMatureComposerState> state, QPointer<QWidget> context,
                                                  QPointer<QWidget> focusTarget,
                                                  std::function<std::optional<QString>()> profileId) {
    if (!state || !context) co_return;
    // Taken before the first wait, so a change of conversation during the guard or while the
    // picker is open can be noticed.
    const quint64 generation = state->generation();
    const bool allowed = co_await state->guard(KavelinMatureComposeIntent::emoji);
    if (!allowed || !state || !context || !state->stillCurrent(generation)) co_return;
    // The picker writes into a copy; the draft takes each change while it is the same conversation.
    auto *copy = new ComposerTextController(context);
    QPointer<ComposerTextController> copyGuard = copy;
    // Filled before the connection is made, so this first copy is not written back to the draft.
    copy->setValue(state->text().value());
    QObject::connect(copy, &ComposerTextController::valueChanged, copy, [state, copyGuard, generation]() {
        if (state && copyGuard && state->stillCurrent(generation)) state->text().setValue(copyGuard->value());
    });
    ChatEmojiPickerOptions options;
    options.profileId = std::move(profileId);
    // Resumes after the picker dialog is done, so the copy must live until here. It is a child of
    // `context` and may already have gone with it, hence the guarded pointer.
    co_await showChatEmojiPickerDialog(context, focusTarget, copy, std::move(options));
    if (copyGuard) copyGuard->deleteLater();
}

KavelinMatureComposer::~KavelinMatureComposer() {
    // The bar goes before the state it reads.
    delete _frame;
    // Left to QWidget's destructor, the frame would outlive `_state`, since members are destroyed
    // before the base class. Clearing `_input` makes a late emoji request return early.
    _frame = nullptr;
    _input = nullptr;
    _state->dispose();
}

} // namespace kavelin::mature_workspace
