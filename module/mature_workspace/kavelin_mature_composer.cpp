/*
 * Assembles the composer widget: an optional reply preview stacked over the input, both inside a
 * frame that handles drops and paste. The widget owns the state, and the input works on it by
 * reference, so the state is built first and must go last.
 */
#include "mature_workspace/kavelin_mature_composer.h"

#include "mature_workspace/kavelin_mature_composer_frame.h"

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
    // Copied before extras is moved into the input on the next line; the frame's paste handler
    // needs it too.
    const std::function<void(bool)> paste = extras.paste;
    _input = new KavelinMatureComposerInput(*_state, std::move(extras), column);
    columnLayout->addWidget(_input);

    QPointer<KavelinMatureComposerState> state = _state.get();
    // Dropped files go to the attachments once they are built; until then a drop only passes the gate.
    _frame = new KavelinMatureComposerFrame(
        column,
        [state](QStringList) {
            if (state) state->guard(KavelinMatureComposeIntent::mediaPick);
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

// Qt deletes children in the QWidget base destructor, after the members are destroyed, so the
// frame is deleted by hand while the state still exists.
KavelinMatureComposer::~KavelinMatureComposer() {
    // The bar goes before the state it reads.
    delete _frame;
    _frame = nullptr;
    _input = nullptr;
    _state->dispose();
}

} // namespace kavelin::mature_workspace
