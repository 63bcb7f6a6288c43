/*
 * Shows emoji in a scrolling grid and turns mouse input into two signals: a pick, or a request for
 * skin tones. The model keeps the stored entries beside a display function, so what is painted and
 * picked can differ from what the tooltip names. A press records a cell and may start a 500 ms
 * timer; the release picks, unless the timer fired first. New items go through the grid's
 * setItems, which drops a pending press before the model resets.
 */
#include "composer/chat_emoji_grid.h"

#include "theme/kavelin_theme_scope.h"

#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;

QFont chatEmojiFont(int pixelSize) {
    // Looked up once, at the first call; fonts installed later are not seen. If none of the names
    // is present the full list stays, leaving the choice to Qt's font fallback.
    static const QStringList families = []() {
        const QStringList wanted{QStringLiteral("Segoe UI Emoji"),  QStringLiteral("Noto Color Emoji"),
                                 QStringLiteral("Twemoji Mozilla"), QStringLiteral("Segoe UI"),
                                 QStringLiteral("Noto Sans"),       QStringLiteral("Roboto"),
                                 QStringLiteral("Arial"),           QStringLiteral("Segoe UI Symbol"),
                                 QStringLiteral("Noto Sans Symbols2"), QStringLiteral("Noto Emoji")};
        const QStringList present = QFontDatabase::families();
        QStringList out;
        for (const QString &family : wanted)
            if (present.contains(family, Qt::CaseInsensitive)) out.append(family);
        return out.isEmpty() ? wanted : out;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

void ChatEmojiGridModel::setItems(QList<ChatEmojiEntry> items, Display display) {
    beginResetModel();
    _items = std::move(items);
    _display = std::move(display);
    endResetModel();
}

QVariant ChatEmojiGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(_items.size())) return {};
    const ChatEmojiEntry &entry = _items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return displayedAt(index.row()).emoji;
    case displayedRole: return displayedAt(index.row()).emoji;
    case Qt::ToolTipRole: return entry.firstKeyword();
    case hasSkinToneRole: return entry.hasSkinTone;
    default: return {};
    }
}

void ChatEmojiGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF cell = QRectF(option.rect).adjusted(1, 1, -1, -1);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors::withOpacity(theme.scheme.primary, option.state & QStyle::State_Sunken ? 0.22 : 0.12));
        painter->drawRoundedRect(cell, 8, 8);
    }
    // A sequence the font cannot join stays inside its own cell.
    painter->setClipRect(option.rect);
    painter->setFont(chatEmojiFont(26));
    painter->setPen(theme.scheme.onSurface);
    painter->drawText(cell, Qt::AlignCenter, index.data(ChatEmojiGridModel::displayedRole).toString());
    if (index.data(ChatEmojiGridModel::hasSkinToneRole).toBool()) {
        // The drop-down marker: a small triangle 10 px wide, 3 px from the bottom-right edges.
        const QRectF mark(option.rect.right() - 3 - 10 + 1, option.rect.bottom() - 3 - 6 + 1, 10, 6);
        // QRect::right() is the last pixel inside, hence the + 1 above: in a cell from x = 0 to 41
        // the mark starts at 29 and ends 3 px before the edge.
        QPainterPath path;
        path.moveTo(mark.left() + 2, mark.top() + 1);
        path.lineTo(mark.right() - 2, mark.top() + 1);
        path.lineTo(mark.center().x(), mark.bottom());
        path.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors::withOpacity(theme.muted(), 0.85));
        painter->drawPath(path);
    }
    painter->restore();
}

QSize ChatEmojiGridDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize(42, ChatEmojiGrid::kRowHeight);
}

// Widths 300, 100 and 1000 give 7, 4 and 18 columns.
int ChatEmojiGrid::columnsFor(int width) { return std::clamp(width / 42, 4, 18); }

ChatEmojiGrid::ChatEmojiGrid(QWidget *parent) : QListView(parent), _model(new ChatEmojiGridModel(this)) {
    setObjectName(QStringLiteral("chat_emoji_grid"));
    setAccessibleName(QStringLiteral("Emojis"));
    setModel(_model);
    setItemDelegate(new ChatEmojiGridDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Icon mode would otherwise let cells be dragged about.
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setViewportMargins(0, 0, 0, 0);
    setSpacing(0);
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    _longPress->setInterval(500);
    connect(_longPress, &QTimer::timeout, this, [this]() {
        if (!_pressed.isValid()) return;
        // The flag makes the coming release ignore the press, which would otherwise also insert
        // the emoji.
        _longPressFired = true;
        askTone(_pressed);
    });
}

void ChatEmojiGrid::setItems(QList<ChatEmojiEntry> items, ChatEmojiGridModel::Display display) {
    // The reset makes the pressed row meaningless, and a timer still running could ask tones for
    // another emoji.
    _pressed = QPersistentModelIndex();
    _longPress->stop();
    _model->setItems(std::move(items), std::move(display));
    relayout();
}

void ChatEmojiGrid::relayout() {
    const int width = std::max(0, viewport()->width() - 2 * kPadding);
    _columns = columnsFor(width);
    // Rounding down keeps the chosen number of columns on one line: 290 px make 6 columns of 48,
    // with 2 px left over.
    const int cell = std::max(1, width / _columns);
    setGridSize(QSize(cell, kRowHeight));
}

void ChatEmojiGrid::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    relayout();
}

void ChatEmojiGrid::paintEvent(QPaintEvent *event) {
    if (_model->rowCount() > 0) {
        QListView::paintEvent(event);
        return;
    }
    // In a scroll area the painter must open on the viewport, not on the view itself.
    QPainter p(viewport());
    const KavelinTheme theme = kavelinThemeOf(this);
    p.setPen(theme.muted());
    p.setFont(theme.font(KavelinTextRole::bodyMedium));
    p.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("Aucun emoji pour le moment"));
}

void ChatEmojiGrid::askTone(const QModelIndex &index) {
    if (!index.isValid() || !_model->entryAt(index.row()).hasSkinTone) return;
    // Sends the stored entry, not the displayed one, as the receiver builds the tone choices from
    // it.
    emit longPressed(_model->entryAt(index.row()));
}

void ChatEmojiGrid::mousePressEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    _longPressFired = false;
    // The right button asks at once and skips the base class; its release fails the left-button
    // test and picks nothing.
    if (event->button() == Qt::RightButton) {
        askTone(index);
        event->accept();
        return;
    }
    _pressed = index;
    // A hold on an emoji without tones starts no timer and is still picked on release.
    if (index.isValid() && event->button() == Qt::LeftButton && _model->entryAt(index.row()).hasSkinTone) _longPress->start();
    QListView::mousePressEvent(event);
}

void ChatEmojiGrid::mouseReleaseEvent(QMouseEvent *event) {
    _longPress->stop();
    const QModelIndex index = indexAt(event->position().toPoint());
    // Press and release must hit the same cell, so dragging off cancels.
    const bool tap = event->button() == Qt::LeftButton && !_longPressFired && index.isValid() && index == _pressed;
    _pressed = QPersistentModelIndex();
    QListView::mouseReleaseEvent(event);
    // Emitted last, as a listener may answer with setItems, which resets the model.
    if (tap) emit selected(_model->displayedAt(index.row()));
}

bool ChatEmojiGrid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid())
            QToolTip::showText(help->globalPos(), index.data(Qt::ToolTipRole).toString(), viewport(), visualRect(index));
        else
            QToolTip::hideText();
        // Handled here in full, so that the base view does not look for a tooltip of its own; the
        // cell's rectangle makes the tip vanish once the mouse leaves it.
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace kavelin::message
