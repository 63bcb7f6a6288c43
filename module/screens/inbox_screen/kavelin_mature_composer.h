#pragma once

#include "inbox_screen/kavelin_mature_composer_input.h"
#include "inbox_screen/kavelin_mature_composer_state.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace kavelin::mature_workspace {

class KavelinMatureComposerFrame;

// The composer of one open conversation: the reply preview (when the screen gives one) and the
// configured input bar, inside the drop and paste frame. It owns the draft's state; another
// conversation gets a new composer (the identity key changes).
class KavelinMatureComposer final : public QWidget {
    Q_OBJECT
public:
    using ReplyPreview = std::function<QWidget *(KavelinMatureComposerState &state)>;

    KavelinMatureComposer(KavelinMatureComposerInputs inputs, KavelinMatureComposerInputExtras extras,
                          QWidget *parent = nullptr, ReplyPreview replyPreview = {});
    ~KavelinMatureComposer() override;

    KavelinMatureComposerState &state() const { return *_state; }
    KavelinMatureComposerInput *input() const { return _input; }
    KavelinMatureComposerFrame *frame() const { return _frame; }
    void updateInputs(KavelinMatureComposerInputs inputs) { _state->update(std::move(inputs)); }

    // The emoji picker over the composer: a copy of the draft (text and selection) goes into the
    // picker and each of its changes comes back into the draft while the conversation is the same.
    static Task<void> openEmojiPicker(QPointer<KavelinMatureComposerState> state, QPointer<QWidget> context,
                                      QPointer<QWidget> focusTarget, std::function<std::optional<QString>()> profileId);

private:
    std::unique_ptr<KavelinMatureComposerState> _state;
    KavelinMatureComposerInput *_input = nullptr;
    KavelinMatureComposerFrame *_frame = nullptr;
};

} // namespace kavelin::mature_workspace
