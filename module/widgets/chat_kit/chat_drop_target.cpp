/*
 * Takes files dragged over the chat page and hands their local paths to a callback, with a veil
 * painted over the page meanwhile. Drag events switch one dragging flag, which fades the veil in
 * or out; the veil paints itself from its current opacity and works out its zone from its size. A
 * drop is first turned into a list of items, then the flag is cleared, and then a coroutine
 * filters out the folders and awaits the callback.
 */
#include "chat_kit/chat_drop_target.h"

#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVariantAnimation>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;

namespace drop_target {

constexpr int kFadeMs = 150;
constexpr double kRadius = 18;

// URLs that are not local files, such as web links, are left out, and null data gives an empty
// list. Whether an item is a folder is asked of the file system now; a path that does not exist
// counts as a file.
QList<ChatDroppedItem> itemsOf(const QMimeData *mime) {
    QList<ChatDroppedItem> items;
    if (!mime) return items;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        items.append(ChatDroppedItem{path, QFileInfo(path).isDir()});
    }
    return items;
}

// A cloud with an arrow going up into it, drawn in a 30 px box.
void paintCloudUpload(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.translate(box.topLeft());
    // The path is drawn on a 24-unit grid. In a 30 px box the scale is 1.25, which also widens the
    // 1.8 pen to 2.25 px.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath cloud;
    cloud.moveTo(7, 18);
    cloud.cubicTo(3.5, 18, 2, 15.5, 2, 13.5);
    cloud.cubicTo(2, 11, 4, 9.2, 6.3, 9.2);
    cloud.cubicTo(7, 6, 9.5, 4, 12.5, 4);
    cloud.cubicTo(16, 4, 18.6, 6.6, 18.8, 10);
    cloud.cubicTo(20.8, 10.3, 22, 12, 22, 14);
    cloud.cubicTo(22, 16.3, 20.3, 18, 18, 18);
    p.drawPath(cloud);
    p.drawLine(QPointF(12, 20.5), QPointF(12, 11.5));
    p.drawLine(QPointF(9, 14.3), QPointF(12, 11.3));
    p.drawLine(QPointF(15, 14.3), QPointF(12, 11.3));
    p.restore();
}

} // namespace drop_target

// An area of 800 × 600 gives 720 × 420. One of 300 × 280 gives 320 × 252: the minimum width
// exceeds the area, so callers have to cut the result to fit, as zoneRect does.
QSizeF chatDropZoneSize(double width, double height) {
    const double maxWidth = std::clamp(0.9 * width, 320.0, 1100.0);
    const double upper = 0.9 * height;
    // Crossed bounds (0.9 × H below 260): the zone takes 0.9 × H and no clamp runs.
    const double zoneHeight = upper < 260 ? upper : std::clamp(0.7 * height, 260.0, upper);
    return QSizeF(maxWidth, zoneHeight);
}

ChatDropVeil::ChatDropVeil(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_drop_veil"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    _fade = new QVariantAnimation(this);
    _fade->setDuration(drop_target::kFadeMs);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _opacity = value.toDouble();
        // Visibility follows the opacity, so the veil hides itself when a fade-out reaches 0 and
        // no separate finished handler is needed.
        setVisible(_opacity > 0);
        update();
    });
    hide();
}

void ChatDropVeil::setShown(bool shown) {
    if (shown == _shown) return;
    _shown = shown;
    const double target = shown ? 1.0 : 0.0;
    _fade->stop();
    if (ui::motion::isInstant()) {
        _opacity = target;
        setVisible(shown);
        update();
        return;
    }
    // The fade starts from the present opacity, so a change of direction does not jump: a veil at
    // 0.4 that is told to hide goes from 0.4 to 0.
    _fade->setStartValue(_opacity);
    _fade->setEndValue(target);
    if (shown) {
        show();
        raise();
    }
    _fade->start();
}

QRectF ChatDropVeil::zoneRect() const {
    const QRectF area = QRectF(rect()).adjusted(12, 12, -12, -12);
    const QSizeF wanted = chatDropZoneSize(width(), height());
    // The zone is as wide as allowed and as high as its range allows within the area.
    const double w = std::max(0.0, std::min(wanted.width(), area.width()));
    const double h = std::max(0.0, std::min(wanted.height(), area.height()));
    return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

void ChatDropVeil::paintEvent(QPaintEvent *) {
    if (_opacity <= 0) return;
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_opacity);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
    const QRectF zone = zoneRect();
    if (zone.isEmpty()) return;
    QColor fill = theme.scheme.surface;
    fill.setAlpha(230);
    QColor stroke = theme.scheme.primary;
    stroke.setAlpha(191);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(zone, drop_target::kRadius, drop_target::kRadius);
    // 7 px dashes and 5 px gaps along the rounded outline (the pattern is in pen widths).
    QPen dashes(stroke, 2);
    dashes.setDashPattern({3.5, 2.5});
    dashes.setCapStyle(Qt::FlatCap);
    p.setPen(dashes);
    p.setBrush(Qt::NoBrush);
    // The pen is 2 px wide and centred on its path, so the 1 px inset keeps the dashes within the
    // filled zone.
    p.drawRoundedRect(zone.adjusted(1, 1, -1, -1), drop_target::kRadius, drop_target::kRadius);

    // The content, centred, 16 px from the sides and 18 px from top and bottom.
    const QRectF inner = zone.adjusted(16, 18, -16, -18);
    QFont title = theme.font(KavelinTextRole::titleMedium, QFont::Bold);
    QFont body = theme.font(KavelinTextRole::bodySmall, QFont::Medium);
    body.setPixelSize(12);
    const QString titleText = QStringLiteral("Deposez vos fichiers n'importe ou dans le chat");
    const QString bodyText = QStringLiteral("Glissez une ou plusieurs images ou videos, elles sont pretes immediatement.");
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF bodyMetrics(body);
    // The huge height leaves the wrapped text unlimited while it is measured. Width and flags have
    // to match the drawText calls below, or the lines would break differently from what was
    // measured.
    const QRectF titleBox = titleMetrics.boundingRect(QRectF(0, 0, inner.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, titleText);
    const QRectF bodyBox = bodyMetrics.boundingRect(QRectF(0, 0, inner.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, bodyText);
    // Icon 30, gap 8, title, gap 4, body. With a title of 20 and a body of 15 the total is 77, so
    // the column starts 38.5 px above the centre.
    const double total = 30 + 8 + titleBox.height() + 4 + bodyBox.height();
    double y = inner.center().y() - total / 2;
    p.save();
    // In a low zone the column can be taller than the zone; the clip cuts it at the zone's box
    // instead of letting it run over the page.
    p.setClipRect(zone);
    drop_target::paintCloudUpload(p, QRectF(inner.center().x() - 15, y, 30, 30), theme.scheme.primary);
    y += 30 + 8;
    p.setPen(theme.scheme.onSurface);
    p.setFont(title);
    p.drawText(QRectF(inner.left(), y, inner.width(), titleBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, titleText);
    y += titleBox.height() + 4;
    p.setPen(theme.muted());
    p.setFont(body);
    p.drawText(QRectF(inner.left(), y, inner.width(), bodyBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, bodyText);
    p.restore();
}

ChatDropTarget::ChatDropTarget(QWidget *child, FilesDropped onFilesDropped, QWidget *parent)
    : QWidget(parent), _child(child), _onFilesDropped(std::move(onFilesDropped)) {
    setObjectName(QStringLiteral("chat_drop_target"));
    setAcceptDrops(true);
    // The child is taken over before the veil is made, so the veil is the later sibling and lies
    // above it. A null child is allowed.
    if (_child) _child->setParent(this);
    _veil = new ChatDropVeil(this);
}

void ChatDropTarget::setDragging(bool dragging) {
    if (dragging == _dragging) return;
    _dragging = dragging;
    // Raised again at the start of each drag, in case another child was stacked above the veil
    // since.
    if (dragging) _veil->raise();
    _veil->setShown(dragging);
}

// An empty list returns at once and leaves the dragging flag alone. A list of folders alone clears
// the flag without calling the callback.
Task<void> ChatDropTarget::handleDrop(QList<ChatDroppedItem> items) {
    if (items.isEmpty()) co_return;
    QStringList files;
    for (const ChatDroppedItem &item : items)
        if (!item.isDirectory) files.append(item.path);
    // The widget may be destroyed while the callback is awaited, so after the await it is reached
    // through this guarded pointer.
    QPointer<ChatDropTarget> self = this;
    if (files.isEmpty() || !_onFilesDropped) {
        setDragging(false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The call itself is inside the try, so a callback that throws before it returns a task is
        // handled like one that fails while awaited.
        Task<void> handing = _onFilesDropped(files);
        co_await std::move(handing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until here so that the flag is cleared on success and failure
    // alike, and then goes on to the awaiting caller.
    if (self) self->setDragging(false);
    if (failure) std::rethrow_exception(failure);
}

// There is no layout: child and veil are both set to the full rectangle, so the veil covers
// exactly the page.
void ChatDropTarget::resizeEvent(QResizeEvent *) {
    if (_child) _child->setGeometry(rect());
    _veil->setGeometry(rect());
}

void ChatDropTarget::dragEnterEvent(QDragEnterEvent *event) {
    // Drags without URLs, such as plain text, are refused. Web links do pass this test and bring
    // up the veil, but itemsOf drops them later and the callback is not called.
    if (!event->mimeData() || !event->mimeData()->hasUrls()) return event->ignore();
    event->acceptProposedAction();
    setDragging(true);
}

void ChatDropTarget::dragMoveEvent(QDragMoveEvent *event) {
    if (!event->mimeData() || !event->mimeData()->hasUrls()) return event->ignore();
    event->acceptProposedAction();
    // Moves arrive repeatedly; setDragging returns early while the flag is already set, so the
    // fade is not restarted.
    setDragging(true);
}

void ChatDropTarget::dragLeaveEvent(QDragLeaveEvent *event) {
    setDragging(false);
    event->accept();
}

void ChatDropTarget::dropEvent(QDropEvent *event) {
    // The items are copied out now, because the event and its data cannot be relied on once this
    // handler returns, while the coroutine may run on.
    const QList<ChatDroppedItem> items = drop_target::itemsOf(event->mimeData());
    event->acceptProposedAction();
    // Needed here as well as in handleDrop, which returns early on an empty list and would leave
    // the veil up after a drop of web links.
    setDragging(false);
    // The callback's failure has no caller here: the page's handler reports its own errors.
    [](QPointer<ChatDropTarget> self, QList<ChatDroppedItem> items) -> Task<void> {
        // The lambda captures nothing and takes its values as parameters, which are kept in the
        // coroutine's frame; captures would be gone with the temporary lambda at the first
        // suspension.
        if (!self) co_return;
        try {
            Task<void> drop = self->handleDrop(std::move(items));
            co_await std::move(drop);
        } catch (...) {
        }
    }(this, items);
}

} // namespace kavelin::message
