/*
 * Shows the rows of a model as cards in columns, with a delegate that measures, paints and names
 * the clickable zones of each card. A layout holds the heights, rectangles and total height for
 * one width; the current one is in _layout, and others already measured wait in _others so that a
 * width seen before need not be measured again. Model changes adjust every layout kept, or start
 * over when the row counts no longer agree. The widget then takes the full height of its cards,
 * and painting and mouse handling look cards up in the same rectangles.
 */
#include "management/kavelin_card_grid.h"

#include "privacy/privacy_masking_builder.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace kavelin::management {

KavelinCardGrid::KavelinCardGrid(std::function<int(int)> columnsFor, int spacing, QString namePrefix, QWidget *parent)
    : QAbstractItemView(parent), _columnsFor(std::move(columnsFor)), _spacing(spacing), _namePrefix(std::move(namePrefix)) {
    setObjectName(_namePrefix + QStringLiteral("1"));
    setFrameShape(QFrame::NoFrame);
    // Both bars stay off because applyLayout() makes the widget as tall as its cards, leaving
    // nothing to scroll inside it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    // Move events are needed without a pressed button, for the pointer shape and the hover look.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Tells the surrounding layout to ask heightForWidth(), since a narrower grid may have fewer
    // columns and so be taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The cards paint masked texts, of other sizes, while the privacy mode is on.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool) { relayout(); });
}

// Null when no delegate is set or it is of another kind; the layout then stays empty and nothing
// is painted.
KavelinCardDelegate *KavelinCardGrid::cardDelegate() const { return qobject_cast<KavelinCardDelegate *>(itemDelegate()); }

// True when a layout still fits the width, the delegate and the model. The extra count covers the
// moment when the model has changed but the heights have not: after inserting 2 rows, 10 heights +
// 2 match 12 rows; after removing 2, 12 - 2 match 10.
bool KavelinCardGrid::holds(const Layout &layout, int width, int rowsBesideModel) const {
    return layout.width == width && layout.delegate == cardDelegate() && width > 0 && layout.delegate &&
           layout.heights.size() + rowsBesideModel == model()->rowCount(rootIndex());
}

// Without a model, a card delegate or a positive width the heights stay empty and the total height
// becomes 0.
void KavelinCardGrid::measureAll(Layout *layout, int width) const {
    layout->width = width;
    layout->columns = std::max(1, _columnsFor(width));
    layout->delegate = cardDelegate();
    layout->heights.clear();
    if (model() && layout->delegate && width > 0) {
        layout->heights.resize(model()->rowCount(rootIndex()));
        measureRows(layout, 0, int(layout->heights.size()) - 1);
    }
    placeFrom(layout, 0);
}

void KavelinCardGrid::measureRows(Layout *layout, int first, int last) const {
    // The delegate measures at the whole-pixel width: at 1010 pixels with 3 columns and spacing
    // 14, (1010 - 28) / 3 is 327.33, so 327.
    const int cell = int((layout->width - (layout->columns - 1) * _spacing) / double(layout->columns));
    for (int i = first; i <= last; ++i) layout->heights[i] = layout->delegate->cardHeight(model()->index(i, 0, rootIndex()), cell);
}

// Places the cards from the line holding fromRow downwards and leaves earlier lines alone, so
// their rectangles must still be right.
void KavelinCardGrid::placeFrom(Layout *layout, int fromRow) const {
    const int columns = layout->columns;
    const int width = layout->width;
    const double cell = (width - (columns - 1) * _spacing) / double(columns);
    const int count = int(layout->heights.size());
    QList<QRect> &rects = layout->rects;
    rects.resize(count);
    // Goes back to the start of the line, because one changed card can alter the height of its
    // neighbours: with 3 columns, row 7 starts at 6. A row equal to the count is allowed, as after
    // removing the last card.
    int first = std::clamp(fromRow, 0, count) / columns * columns;
    int y = first == 0 ? 0 : rects[first - 1].y() + rects[first - 1].height() + _spacing;
    for (; first < count; first += columns) {
        const int last = std::min(count, first + columns);
        // Every card in a line gets the height of the tallest, which also keeps the bottoms in
        // order for the search in firstReaching().
        const int rowHeight = *std::max_element(layout->heights.cbegin() + first, layout->heights.cbegin() + last);
        for (int i = first; i < last; ++i) {
            const int column = i - first;
            const int x = int(column * (cell + _spacing));
            // Positions are rounded from the exact width so that errors do not add up, and the
            // last column ends at the edge. At width 1010, 3 columns and spacing 14 the cards
            // start at 0, 341 and 682 and are 327, 327 and 328 wide.
            const int right = column == columns - 1 ? width : int(column * (cell + _spacing) + cell);
            rects[i] = QRect(x, y, right - x, rowHeight);
        }
        y += rowHeight + _spacing;
    }
    layout->height = rects.isEmpty() ? 0 : rects.last().y() + rects.last().height();
}

// The pointers lead into _others, so they hold only until that list changes; callers remove
// outdated layouts first.
QList<KavelinCardGrid::Layout *> KavelinCardGrid::layouts() const {
    QList<Layout *> all{&_layout};
    for (Layout &other : _others) all.append(&other);
    return all;
}

// Brings _layout to the present width and delegate. Row changes are not looked for here; the model
// handlers deal with those.
void KavelinCardGrid::ensureLaidOut() const {
    if (_layout.width == width() && _layout.delegate == cardDelegate()) return;
    for (Layout &other : _others) {
        if (!holds(other, width())) continue;
        // The swap also keeps the former layout. Going from 1000 to 985 and back to 1000 therefore
        // measures each width once, as long as nothing else changes.
        std::swap(_layout, other);
        return;
    }
    if (_layout.width > 0 && _layout.delegate) {
        _others.prepend(std::move(_layout));
        if (_others.size() > kOtherWidthsKept) _others.removeLast();
    }
    _layout = Layout();
    measureAll(&_layout, width());
}

// Asked by the surrounding layout for widths it is only trying out, so _layout is not replaced by
// them. The result is kept, and ensureLaidOut() finds it if that width is then chosen.
int KavelinCardGrid::heightForWidth(int width) const {
    if (width == this->width()) {
        ensureLaidOut();
        return _layout.height;
    }
    for (const Layout &other : std::as_const(_others))
        if (holds(other, width)) return other.height;
    Layout measured;
    measureAll(&measured, width);
    _others.prepend(std::move(measured));
    // New layouts go in at the front, so the one dropped at the back is the one added longest ago.
    if (_others.size() > kOtherWidthsKept) _others.removeLast();
    return _others.first().height;
}

QSize KavelinCardGrid::sizeHint() const { return {600, heightForWidth(width() > 0 ? width() : 600)}; }

const QList<QRect> &KavelinCardGrid::rects() const {
    ensureLaidOut();
    return _layout.rects;
}

// Binary search for the first card whose bottom is at or below y. A card at 0 with height 100 has
// its bottom at 99, so y = 100 passes over it.
int KavelinCardGrid::firstReaching(int y) const {
    const QList<QRect> &all = rects();
    return int(std::partition_point(all.cbegin(), all.cend(), [y](const QRect &rect) { return rect.bottom() < y; }) - all.cbegin());
}

// The fallback for changes that cannot be narrowed to some rows: every kept layout is thrown away
// and the current one measured afresh.
void KavelinCardGrid::relayout() {
    _others.clear();
    measureAll(&_layout, width());
    applyLayout();
}

void KavelinCardGrid::applyLayout() {
    if (_columns != _layout.columns) {
        _columns = _layout.columns;
        setObjectName(_namePrefix + QString::number(_columns));
    }
    // Setting the height causes a resize event. The comparison here and the one in resizeEvent()
    // stop the two from calling each other again.
    if (height() != _layout.height) setFixedHeight(_layout.height);
    updateGeometry();
    viewport()->update();
}

void KavelinCardGrid::setModel(QAbstractItemModel *model) {
    // Only the connections made here are cut; the base class looks after its own in setModel().
    for (const QMetaObject::Connection &connection : std::as_const(_modelConnections)) disconnect(connection);
    _modelConnections.clear();
    QAbstractItemView::setModel(model);
    if (model) {
        _modelConnections = {
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex &parent, int first, int last) {
                        // The base view has a virtual method only for rows about to be removed,
                        // when the model still counts them. This signal comes afterwards, as the
                        // count in holds() expects.
                        if (parent == rootIndex()) rowsRemovedFromModel(first, last);
                    }),
            connect(model, &QAbstractItemModel::rowsMoved, this, [this]() { relayout(); }),
            connect(model, &QAbstractItemModel::layoutChanged, this, [this]() { relayout(); }),
        };
    }
    relayout();
}

void KavelinCardGrid::resizeEvent(QResizeEvent *event) {
    QAbstractItemView::resizeEvent(event);
    // Our own height follows the cards; only a new width changes them.
    const bool current = _layout.width == width() && _layout.delegate == cardDelegate();
    // This call makes the layout current, so the comparison above has to be made before it.
    ensureLaidOut();
    if (!current || height() != _layout.height) applyLayout();
}

void KavelinCardGrid::reset() {
    QAbstractItemView::reset();
    relayout();
}

void KavelinCardGrid::rowsInserted(const QModelIndex &parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex()) return;
    const int added = end - start + 1;
    // If the heights did not match the model before the insertion, or the position lies outside
    // them, patching would go wrong and everything is measured again.
    if (!holds(_layout, width(), added) || start < 0 || start > _layout.heights.size()) {
        relayout();
        return;
    }
    _others.removeIf([this, added](const Layout &other) { return !holds(other, other.width, added); });
    for (Layout *layout : layouts()) {
        // The zeros only make room; the new rows are measured on the next line, before anything is
        // placed by them.
        layout->heights.insert(start, added, 0);
        measureRows(layout, start, end);
        placeFrom(layout, start);
    }
    applyLayout();
}

void KavelinCardGrid::rowsRemovedFromModel(int first, int last) {
    const int removed = last - first + 1;
    if (!holds(_layout, width(), -removed) || first < 0 || last >= _layout.heights.size()) {
        relayout();
        return;
    }
    _others.removeIf([this, removed](const Layout &other) { return !holds(other, other.width, -removed); });
    for (Layout *layout : layouts()) {
        // The remaining cards keep their heights, so they only move up and need no measuring.
        layout->heights.remove(first, removed);
        placeFrom(layout, first);
    }
    applyLayout();
}

void KavelinCardGrid::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // A change of this role alone does not affect sizes, so a repaint is enough. An empty role
    // list, which in Qt means that anything may have changed, goes on to measuring.
    if (roles == QList<int>{kCardLookRole}) {
        viewport()->update();
        return;
    }
    if (topLeft.parent() != rootIndex()) return;
    if (!holds(_layout, width())) {
        relayout();
        return;
    }
    // The range is cut to the rows that have heights; if nothing remains, measureRows() does no
    // work.
    const int first = std::max(0, topLeft.row());
    const int last = std::min(int(_layout.heights.size()) - 1, bottomRight.row());
    _others.removeIf([this](const Layout &other) { return !holds(other, other.width); });
    for (Layout *layout : layouts()) {
        measureRows(layout, first, last);
        placeFrom(layout, first);
    }
    applyLayout();
}

QRect KavelinCardGrid::cardRect(int row) const { return row >= 0 && row < rects().size() ? rects()[row] : QRect(); }

QRect KavelinCardGrid::visualRect(const QModelIndex &index) const { return index.isValid() ? cardRect(index.row()) : QRect(); }

QModelIndex KavelinCardGrid::indexAt(const QPoint &point) const {
    const QList<QRect> &all = rects();
    // Starts at the first line that reaches the point and stops at the first card below it. A
    // point in the gap between cards gives an invalid index.
    for (int i = firstReaching(point.y()); i < all.size() && all[i].top() <= point.y(); ++i)
        if (all[i].contains(point)) return model()->index(i, 0, rootIndex());
    return {};
}

std::optional<KavelinCardZone> KavelinCardGrid::zone(int row, int action) const {
    KavelinCardDelegate *delegate = cardDelegate();
    if (!delegate || row < 0 || row >= rects().size()) return std::nullopt;
    for (const KavelinCardZone &zone : delegate->zones(model()->index(row, 0, rootIndex()), rects()[row]))
        if (zone.action == action) return zone;
    return std::nullopt;
}

// The row is written as soon as a card is hit, even if no zone is; it stays untouched when the
// point lies beside the cards.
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
    const QList<QRect> &all = rects();
    const QRect area = event->rect();
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    for (int i = firstReaching(area.top()); i < all.size() && all[i].top() <= area.bottom(); ++i) {
        // Cards of one line share their top, so those to the side of the exposed area are still
        // met by the loop and skipped here.
        if (!all[i].intersects(area)) continue;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = all[i];
        option.widget = this;
        // The position alone is not enough: the pointer can be over the same spot while another
        // window covers it.
        if (all[i].contains(cursor) && underMouse()) option.state |= QStyle::State_MouseOver;
        delegate->paint(&p, option, model()->index(i, 0, rootIndex()));
    }
}

// Keeps the base view's press handling out; a card acts on release instead.
void KavelinCardGrid::mousePressEvent(QMouseEvent *event) { event->accept(); }

void KavelinCardGrid::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    int row = -1;
    const std::optional<KavelinCardZone> hit = zoneAt(event->position().toPoint(), &row);
    // Action 0 stands for no action: such a zone can carry a tooltip but is never reported, and
    // neither is a disabled one.
    if (hit && hit->enabled && hit->action != 0) emit triggered(row, hit->action);
}

void KavelinCardGrid::mouseMoveEvent(QMouseEvent *event) {
    int row = -1;
    const std::optional<KavelinCardZone> hit = zoneAt(event->position().toPoint(), &row);
    viewport()->setCursor(hit && hit->enabled && hit->action != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The hover look is worked out while painting, so the card left behind and the one entered
    // both need a repaint.
    viewport()->update();
}

bool KavelinCardGrid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        int row = -1;
        const std::optional<KavelinCardZone> hit = zoneAt(help->pos(), &row);
        // Passing the zone's rectangle lets Qt hide the tip once the pointer leaves that zone.
        if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), hit->tooltip, viewport(), hit->rect);
        else QToolTip::hideText();
        return true;
    }
    // No move event follows once the pointer is outside, so the last hovered card is repainted
    // here.
    if (event->type() == QEvent::Leave) viewport()->update();
    return QAbstractItemView::viewportEvent(event);
}

} // namespace kavelin::management
