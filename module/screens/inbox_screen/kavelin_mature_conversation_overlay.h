#pragma once

#include "inbox_screen/kavelin_mature_chat_scroll.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::message {
class ChatComposerViewport;
}

namespace kavelin::mature_workspace {

// The open conversation's area under its header: the message area fills all of it and the
// composer lies over its bottom, pinned to the left, right and bottom edges. The message area is
// told how tall the composer is (`applyInset`), so that the last messages clear it. The
// composer's height is read at each layout and handed over after the frame, only when it moved
// by half a pixel or more: a height change costs the message area one rebuild, never one during
// layout. The area is also the composers' viewport (`ChatComposerViewport`): its height bounds
// the text field's lines.
class KavelinMatureConversationOverlay final : public QWidget {
    Q_OBJECT
public:
    using ApplyInset = std::function<void(double composerHeight)>;

    // `body` is taken over; `applyInset` runs once now with 0, then at every accepted height.
    KavelinMatureConversationOverlay(QWidget *body, ApplyInset applyInset,
                                     KavelinMatureFrameScheduler frames = kavelinMatureDefaultFrameScheduler(),
                                     QWidget *parent = nullptr);
    ~KavelinMatureConversationOverlay() override;

    // Taken over; none removes the composer (the body then has no inset left to clear).
    void setComposer(QWidget *composer);
    QWidget *composer() const { return _composer; }
    QWidget *body() const { return _body; }
    // The last height the message area was built with.
    double composerHeight() const { return _accepted; }
    message::ChatComposerViewport *viewport() const { return _viewport; }

    // A laid-out composer height, one frame late: kept and passed on when it differs from the
    // accepted one by 0.5 px or more, or when either is not a number.
    void updateHeight(double height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();
    // The composer's laid-out height at this width (never taller than the area).
    int composerHeightFor(int width, int available) const;

    QWidget *_body = nullptr;
    QPointer<QWidget> _composer;
    ApplyInset _applyInset;
    KavelinMatureFrameScheduler _frames;
    message::ChatComposerViewport *_viewport = nullptr;
    double _accepted = 0;
    // The observer of the composer's layout: the last height it saw, and whether it is still
    // there when a scheduled report comes round.
    double _seen = -1;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::mature_workspace
