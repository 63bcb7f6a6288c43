#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>

class QToolButton;

namespace kavelin::message {

// The small panel above a movable popup: a move area ("Déplacer") that drags the popup, and a
// button that puts it back where its route placed it.
class KavelinPopupDragHandle final : public QWidget {
    Q_OBJECT
public:
    KavelinPopupDragHandle(std::function<void(QPointF delta)> onMove, std::function<void()> onReset,
                           QWidget *parent = nullptr);

    void setCompact(bool compact);
    void setShowReset(bool show);
    bool isCompact() const { return _compact; }
    bool showsReset() const { return _showReset; }
    QWidget *moveArea() const { return _moveArea; }
    QToolButton *resetButton() const { return _reset; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class KavelinPopupMoveArea;
    void layoutParts();

    std::function<void(QPointF)> _onMove;
    std::function<void()> _onReset;
    QWidget *_moveArea;
    QToolButton *_reset;
    bool _compact = false;
    bool _showReset = true;
};

} // namespace kavelin::message
