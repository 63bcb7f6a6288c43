#pragma once

#include <QWidget>

class QAbstractItemView;

namespace kavelin::message {

class VoiceSpeedPillGestures;

// The speed menu a long press on a voice player's pill opens: one entry per speed, the current
// one checked, placed above the pill with its right edge on the pill's. Choosing closes it, as do
// a tap outside, Escape and a scroll of the list under it.
class VoiceSpeedMenu final : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSpeedMenu(VoiceSpeedPillGestures &gestures, QWidget *parent = nullptr);
    QSize sizeHint() const override;

    // Opens the menu over `view`'s window for a pill at `pillInView` (viewport coordinates).
    static VoiceSpeedMenu *open(QAbstractItemView *view, const QRectF &pillInView, VoiceSpeedPillGestures &gestures);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    VoiceSpeedPillGestures *_gestures;
    QList<QWidget *> _entries;
};

} // namespace kavelin::message
