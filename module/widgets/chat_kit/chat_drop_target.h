#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace kavelin::message {

// The drop zone's size for an area of W × H: 0.9 × W within 320 .. 1100 wide; 0.7 × H within
// 260 .. 0.9 × H high, and 0.9 × H where that range is empty (an area lower than about 289 px).
QSizeF chatDropZoneSize(double width, double height);

// One dropped item: a file or a folder.
struct ChatDroppedItem {
    QString path;
    bool isDirectory = false;
};

// The veil over the page while files are dragged over it: black at 50 %, the dashed drop zone
// centred with 12 px around it. It never takes pointer input.
class ChatDropVeil final : public QWidget {
    Q_OBJECT
public:
    explicit ChatDropVeil(QWidget *parent = nullptr);
    void setShown(bool shown);
    bool shown() const { return _shown; }
    double opacity() const { return _opacity; }
    // The zone's box in the veil's coordinates.
    QRectF zoneRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _shown = false;
    double _opacity = 0;
    QVariantAnimation *_fade = nullptr;
};

// Wraps the chat page's content: files dragged over it fade the veil in, and a drop hands the
// files (folders left out, in their order) to `onFilesDropped`. The veil goes at the drop, before
// the callback runs; a failing callback's error goes on to the caller of `handleDrop`.
class ChatDropTarget final : public QWidget {
    Q_OBJECT
public:
    using FilesDropped = std::function<Task<void>(QStringList paths)>;
    ChatDropTarget(QWidget *child, FilesDropped onFilesDropped, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    ChatDropVeil *veil() const { return _veil; }
    bool dragging() const { return _dragging; }

    void setDragging(bool dragging);
    Task<void> handleDrop(QList<ChatDroppedItem> items);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *_child = nullptr;
    ChatDropVeil *_veil = nullptr;
    FilesDropped _onFilesDropped;
    bool _dragging = false;
};

} // namespace kavelin::message
