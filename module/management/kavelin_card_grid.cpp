/*
 * Shows a model's rows as a grid of painted cards, with no widget per card. The view decides where
 * the cards go, while a KavelinCardDelegate supplies their heights, their painting and their
 * clickable zones. The rectangles are cached for one width, and relayout() renews them after a
 * resize, a reset, inserted rows, changed data or a privacy switch, then fixes the view's height
 * to the content. A mouse position is resolved from point to card to zone, and a release on a
 * usable zone emits triggered with the row and the action.
 */
#include "management/kavelin_card_grid.h"

#include "privacy/privacy_masking_builder.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace kavelin::management {

KavelinCardGrid::KavelinCardGrid(std::function<int(int)> columnsFor, int spacing, QString namePrefix, QWidget *parent)
    : QAbstractItemView(parent), _columnsFor(std::move(columnsFor)), _spacing(spacing), _namePrefix(std::move(namePrefix)) {
    setObjectName(_namePrefix + QStringLiteral("1"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    // Needed for move events without a pressed button, which drive the cursor shape and the hover
    // look.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The cards paint masked texts, of other sizes, while the privacy mode is on.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool) { relayout(); });
}

// Null when the view has another kind of delegate, such as Qt's default one, so the callers test
// the result.
KavelinCardDelegate *KavelinCardGrid::cardDelegate() const { return qobject_cast<KavelinCardDelegate *>(itemDelegate()); }

QList<QRect> KavelinCardGrid::layoutFor(int width, int *height) const {
    QList<QRect> rects;
    *height = 0;
    KavelinCardDelegate *delegate = cardDelegate();
    if (!model() || !delegate || width <= 0) return rects;
    // At least 1: a count of 0 would divide by zero and keep the row loop from advancing.
    const int columns = std::max(1, _columnsFor(width));
    const double cell = (width - (columns - 1) * _spacing) / double(columns);
    const int count = model()->rowCount(rootIndex());
    int y = 0;
    for (int first = 0; first < count; first += columns) {
        const int last = std::min(count, first + columns);
        int rowHeight = 0;
        for (int i = first; i < last; ++i)
            rowHeight = std::max(rowHeight, delegate->cardHeight(model()->index(i, 0, rootIndex()), int(cell)));
        for (int i = first; i < last; ++i) {
            const int column = i - first;
            const int x = int(column * (cell + _spacing));
            // The last column ends exactly at the width, so rounding leaves no gap there. With
            // 1000, 3 columns and a spacing of 12, a cell is 325.33: the cards start at 0, 337 and
            // 674 and are 325, 325 and 326 wide.
            const int right = column == columns - 1 ? width : int(column * (cell + _spacing) + cell);
            // Rectangles are appended in row order, so a rectangle's position in the list is its
            // model row; the lookups below rely on this.
            rects.append(QRect(x, y, right - x, rowHeight));
        }
        // Leaves a spacing after the last row too, which the total takes off: rows of 100 and 80
        // with 12 between end at 204 and give 192.
        y += rowHeight + _spacing;
    }
    *height = rects.isEmpty() ? 0 : y - _spacing;
    return rects;
}

int KavelinCardGrid::heightForWidth(int width) const {
    int height = 0;
    layoutFor(width, &height);
    return height;
}

QSize KavelinCardGrid::sizeHint() const { return {600, heightForWidth(width() > 0 ? width() : 600)}; }

// Recomputes when the width has changed before relayout() ran. Only the width is compared, so a
// change in the model must go through relayout().
const QList<QRect> &KavelinCardGrid::rects() const {
    if (_laidOutWidth != width()) {
        int height = 0;
        _rects = layoutFor(width(), &height);
        _laidOutWidth = width();
    }
    return _rects;
}

void KavelinCardGrid::relayout() {
    _columns = std::max(1, _columnsFor(width()));
    setObjectName(_namePrefix + QString::number(_columns));
    int height = 0;
    _rects = layoutFor(width(), &height);
    _laidOutWidth = width();
    // Fixing the height can bring a resizeEvent that calls this method again. The width is then
    // the same and so is the computed height, so the test ends the loop.
    if (this->height() != height) setFixedHeight(height);
    updateGeometry();
    viewport()->update();
}

void KavelinCardGrid::resizeEvent(QResizeEvent *event) {
    QAbstractItemView::resizeEvent(event);
    relayout();
}

void KavelinCardGrid::reset() {
    QAbstractItemView::reset();
    relayout();
}

void KavelinCardGrid::rowsInserted(const QModelIndex &parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    relayout();
}

void KavelinCardGrid::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // New data can change a card's height and so move the rows below it, hence a full layout and
    // not just a repaint.
    relayout();
}

QRect KavelinCardGrid::cardRect(int row) const { return row >= 0 && row < rects().size() ? rects()[row] : QRect(); }

QRect KavelinCardGrid::visualRect(const QModelIndex &index) const { return index.isValid() ? cardRect(index.row()) : QRect(); }

QModelIndex KavelinCardGrid::indexAt(const QPoint &point) const {
    for (int i = 0; i < rects().size(); ++i)
        if (rects()[i].contains(point)) return model()->index(i, 0, rootIndex());
    return {};
}

std::optional<KavelinCardZone> KavelinCardGrid::zone(int row, int action) const {
    KavelinCardDelegate *delegate = cardDelegate();
    if (!delegate || row < 0 || row >= rects().size()) return std::nullopt;
    for (const KavelinCardZone &zone : delegate->zones(model()->index(row, 0, rootIndex()), rects()[row]))
        if (zone.action == action) return zone;
    return std::nullopt;
}

// Writes `row` whenever the point is on a card, even if no zone is hit. Where zones overlap, the
// first one in the delegate's list wins.
std::optional<KavelinCardZone> KavelinCardGrid::zoneAt(const QPoint &point, int *row) const {
    const QModelIndex index = indexAt(point);
    KavelinCardDelegate *delegate = cardDelegate();
    if (!index.isValid() || !delegate) return std::nullopt;
    *row = index.row();
    for (const KavelinCardZone &zone : delegate->zones(index, rects()[index.row()]))
        if (zone.rect.contains(point)) return zone;
    return std::nullopt;
}

void KavelinCardGrid::paintEvent(QPaintEvent *event) {
    QPainter p(viewport());
    KavelinCardDelegate *delegate = cardDelegate();
    if (!delegate) return;
    for (int i = 0; i < rects().size(); ++i) {
        if (!rects()[i].intersects(event->rect())) continue;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = rects()[i];
        option.widget = this;
        const QModelIndex index = model()->index(i, 0, rootIndex());
        const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
        if (rects()[i].contains(cursor) && underMouse()) option.state |= QStyle::State_MouseOver;
        delegate->paint(&p, option, index);
    }
}

void KavelinCardGrid::mousePressEvent(QMouseEvent *event) { event->accept(); }

void KavelinCardGrid::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    int row = -1;
    const std::optional<KavelinCardZone> hit = zoneAt(event->position().toPoint(), &row);
    // A disabled zone or one with action 0 triggers nothing, yet can still show its tooltip, which
    // viewportEvent checks by text alone.
    if (hit && hit->enabled && hit->action != 0) emit triggered(row, hit->action);
}

void KavelinCardGrid::mouseMoveEvent(QMouseEvent *event) {
    int row = -1;
    const std::optional<KavelinCardZone> hit = zoneAt(event->position().toPoint(), &row);
    viewport()->setCursor(hit && hit->enabled && hit->action != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // paintEvent works out the hovered card from the cursor, so each move needs a repaint.
    viewport()->update();
}

bool KavelinCardGrid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        int row = -1;
        const std::optional<KavelinCardZone> hit = zoneAt(help->pos(), &row);
        if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), hit->tooltip, viewport(), hit->rect);
        else QToolTip::hideText();
        return true;
    }
    if (event->type() == QEvent::Leave) viewport()->update();
    return QAbstractItemView::viewportEvent(event);
}

} // namespace kavelin::management
