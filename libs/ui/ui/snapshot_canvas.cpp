#include "ui/snapshot_canvas.h"

#include <QEvent>
#include <QWidget>

namespace kavelin::ui {

namespace snapshot_canvas {

namespace {

// A child of the window holding its canvas; a resize of the window drops it.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget *window) : QObject(window) {
        setObjectName(QStringLiteral("kavelin-snapshot-canvas"));
        window->installEventFilter(this);
    }
    QImage canvas;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && event->type() == QEvent::Resize) canvas = QImage();
        return false;
    }
};

Keeper *keeperOf(QWidget *window, bool make) {
    // Only this file names a child so.
    if (QObject *found = window->findChild<QObject *>(QStringLiteral("kavelin-snapshot-canvas"), Qt::FindDirectChildrenOnly))
        return static_cast<Keeper *>(found);
    return make ? new Keeper(window) : nullptr;
}

} // namespace

QImage take(QWidget *window) {
    if (!window) return {};
    // Made here, never on the way back: a canvas handed back while the window goes finds no
    // keeper and goes with it.
    return std::exchange(keeperOf(window->window(), true)->canvas, QImage());
}

void keep(QWidget *window, QImage canvas) {
    if (!window || canvas.isNull()) return;
    QWidget *top = window->window();
    if (canvas.deviceIndependentSize().toSize() != top->size()) return;
    if (Keeper *keeper = keeperOf(top, false)) keeper->canvas = std::move(canvas);
}

} // namespace snapshot_canvas

} // namespace kavelin::ui
