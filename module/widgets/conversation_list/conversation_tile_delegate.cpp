/*
 * Answers heights and paints rows from two caches keyed by conversation id: layouts, and finished
 * pictures of the rows. An entry counts only while its revision equals the row's, and a change of
 * width or of a relevant part of the context drops them all. Heights are estimated by row shape
 * until a row is laid out; each layout feeds later estimates, and `estimateReplaced` tells the
 * view when a placed height was wrong. The caches are mutable because Qt calls painting and sizing
 * as const.
 */
#include "conversation_list/conversation_tile_delegate.h"

#include "chat_kit/list_image_budget.h"
#include "conversation_list/conversation_tile_appearance.h"
#include "conversation_list/conversation_tile_model.h"

#include <QAbstractItemView>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

ConversationTileDelegate::ConversationTileDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void ConversationTileDelegate::setContext(const ConversationTileLayoutContext &context) {
    const bool sameDay = context.now.toZone(context.zone).date() == _context.now.toZone(_context.zone).date();
    // Only crossing the threshold counts, so resizing a window on one side of it keeps the caches.
    const bool finishChanged =
        (context.windowWidth >= ConversationTileContentLayout::finishWindowWidth) !=
        (_context.windowWidth >= ConversationTileContentLayout::finishWindowWidth);
    const bool themeChanged = context.theme.isDark() != _context.theme.isDark() ||
                              context.theme.scheme.primary != _context.theme.scheme.primary ||
                              context.theme.scheme.surface != _context.theme.scheme.surface ||
                              context.theme.fontFamilies != _context.theme.fontFamilies;
    // Compares whole minutes: 59'999'999 µs is minute 0, 60'000'000 µs is minute 1. Calls within
    // the same minute keep the layouts.
    const bool minuteChanged = context.now.micros() / 60'000'000 != _context.now.micros() / 60'000'000;
    if (!sameDay || minuteChanged || finishChanged || themeChanged || context.masked != _context.masked ||
        context.rowOptions != _context.rowOptions || context.textScale != _context.textScale ||
        context.devicePixelRatio != _context.devicePixelRatio || context.zone != _context.zone)
        clearCache();
    // Stored last, since the tests above need the previous context.
    _context = context;
}

// Text wraps by width, so layouts, pictures and shape heights all expire. `_anyHeight` outlives
// the clearing and serves as the first estimate afterwards.
void ConversationTileDelegate::setRowWidth(double width) {
    if (width == _width) return;
    _width = width;
    clearCache();
}

// No cache is touched: a row with a swipe offset is painted from its layout, not from its picture.
// No repaint is requested here either.
void ConversationTileDelegate::setSwipe(const QString &conversationId, double offset, ConversationTileSwipeAction action) {
    _swipeId = conversationId;
    _swipeOffset = offset;
    _swipeAction = action;
}

quint64 ConversationTileDelegate::shapeOf(const ConversationTileRow &row) {
    const ConversationTile &t = row.tile;
    // Presence only: a few text tests on views (nothing copied), no text layout. Rows that differ only in their texts'
    // widths (wrapped chips) get another exact height, which the view corrects when they near it.
    const bool messenger = t.channel.compare(QLatin1String("messenger"), Qt::CaseInsensitive) == 0;
    const bool previewed = !QStringView(t.previewText).trimmed().isEmpty() ||
                           !(t.lastMessageType.isEmpty() || t.lastMessageType == QLatin1String("text"));
    // The scale fills the low 8 bits (0.8 gives 80, 1.0 gives 100); the fields after it are packed
    // upwards from bit 8, 24 bits in all.
    quint64 shape = quint64(std::clamp(int(std::lround(t.scale * 100)), 0, 255));
    int bit = 8;
    // Values are not masked, so each must fit its `bits` or it would spill into the next field.
    // With scale 1.0 and two labels the key starts as 100 + (2 << 8) = 612.
    const auto add = [&](quint64 value, int bits) {
        shape |= value << bit;
        bit += bits;
    };
    // Blocked and blacklisted share one status chip, so together they add one; 15 is the most that
    // 4 bits hold.
    add(quint64(std::min<qsizetype>(t.labels.size() + ((t.blacklisted || t.blocked) ? 1 : 0), 15)), 4);
    add(messenger, 1);
    add(messenger ? !QStringView(t.pageName).trimmed().isEmpty() : !QStringView(t.phone).trimmed().isEmpty(), 1);
    add(!QStringView(t.countryIso).trimmed().isEmpty(), 1);
    add(previewed, 1);
    add(!QStringView(t.senderBadgeCode).trimmed().isEmpty(), 1);
    add(!t.unassigned, 1);
    add(t.lastMessageTime.has_value(), 1);
    add(t.unreadCount > 0, 1);
    add(bool(row.callbacks.finish), 1);
    add(t.selected, 1);
    add(quint64(t.tintMode) & 3, 2);
    return shape;
}

int ConversationTileDelegate::estimatedHeight(const ConversationTileRow &row) const {
    const auto it = _shapeHeights.constFind(shapeOf(row));
    if (it != _shapeHeights.constEnd()) return *it;
    // 88 serves only until the first layout has been built.
    return _anyHeight > 0 ? _anyHeight : 88;
}

// The pointer leads into `_cache`; a later insertion or clearing may invalidate it, so use it
// before laying out another row. `replacedEstimate` is written only when a layout is built, so the
// caller sets it to false first.
const ConversationTileContentLayout *ConversationTileDelegate::layoutFor(const ConversationTileRow &row,
                                                                         bool *replacedEstimate) const {
    auto it = _cache.find(row.tile.conversationId);
    if (it != _cache.end() && it->revision == row.revision) return &it->layout;
    // Read before the new height is recorded below; afterwards the estimate would equal the height
    // and no difference would show.
    const int estimate = replacedEstimate ? estimatedHeight(row) : 0;
    Entry entry{row.revision, ConversationTileContentLayout::compute(row.tile, bool(row.callbacks.finish), _width, _context)};
    ++_layoutsBuilt;
    const int height = int(entry.layout.height);
    _shapeHeights.insert(shapeOf(row), height);
    _anyHeight = height;
    if (replacedEstimate) *replacedEstimate = height != estimate;
    it = _cache.insert(row.tile.conversationId, std::move(entry));
    return &it->layout;
}

const ConversationTileContentLayout *ConversationTileDelegate::layoutFor(const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    if (!model) return nullptr;
    const ConversationTileRow *row = model->rowAt(index.row());
    if (!row) return nullptr;
    bool replaced = false;
    const ConversationTileContentLayout *layout = layoutFor(*row, &replaced);
    // The layout is still in use after the signal, so a handler that clears the cache must be
    // connected queued.
    if (replaced) emit const_cast<ConversationTileDelegate *>(this)->estimateReplaced();
    return layout;
}

bool ConversationTileDelegate::hasExactHeight(const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    const ConversationTileRow *row = model ? model->rowAt(index.row()) : nullptr;
    // A missing row counts as exact: there is nothing to measure, and `measureExactly` may then
    // use model and row unchecked.
    if (!row) return true;
    const auto it = _cache.constFind(row->tile.conversationId);
    return it != _cache.constEnd() && it->revision == row->revision;
}

bool ConversationTileDelegate::measureExactly(const QModelIndex &index) const {
    if (hasExactHeight(index)) return false;
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    // Emits no signal; the caller learns from the returned true that the height may have changed.
    layoutFor(*model->rowAt(index.row()));
    return true;
}

void ConversationTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    const ConversationTileRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const ConversationTileContentLayout *layout = layoutFor(*row);
    // The row is placed at an estimate or an earlier height (the view's handler is queued: this
    // runs within a paint).
    if (int(layout->height) != option.rect.height()) emit const_cast<ConversationTileDelegate *>(this)->estimateReplaced();
    const QPointF origin = option.rect.topLeft();
    double offset = 0;
    if (_swipeId == row->tile.conversationId && _swipeAction != ConversationTileSwipeAction::none) {
        offset = _swipeOffset;
        ConversationTileView::paintSwipePane(*painter, origin, *layout, _swipeAction, -offset);
    }
    // A moving row is drawn directly, without making or using a picture.
    if (offset != 0) {
        ConversationTileView::paint(*painter, origin, row->tile, *layout, _context, offset);
        return;
    }
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    Image *image = _images.object(row->tile.conversationId);
    // A picture must match in revision, pixel ratio and pixel width. A 361 px row at ratio 1.5
    // needs ceil(541.5) = 542 pixels.
    if (!image || image->revision != row->revision || image->pixmap.devicePixelRatioF() != dpr ||
        image->pixmap.width() != int(std::ceil(layout->width * dpr))) {
        const QSize size(int(std::ceil(layout->width * dpr)), int(std::ceil(layout->height * dpr)));
        auto *fresh = new Image{row->revision, QPixmap(size)};
        fresh->pixmap.setDevicePixelRatio(dpr);
        fresh->pixmap.fill(Qt::transparent);
        {
            // The inner block ends this painter before the pixmap is handed on.
            QPainter p(&fresh->pixmap);
            ConversationTileView::paint(p, QPointF(0, 0), row->tile, *layout, _context, 0);
        }
        // KiB at 4 bytes per pixel: 360 x 88 pixels cost 126720 / 1024 = 123. The minimum of 1
        // keeps tiny pictures from counting as free.
        const int cost = std::max(1, int(qint64(size.width()) * size.height() * 4 / 1024));
        fitImageBudget(option.widget, dpr);
        // The cache takes ownership and deletes a picture that costs more than its whole bound, so
        // `fresh` must not be used after a failed insert.
        if (!_images.insert(row->tile.conversationId, fresh, cost)) {
            ConversationTileView::paint(*painter, origin, row->tile, *layout, _context, 0);
            return;
        }
        // Looked up again, since the insertion deletes any older picture `image` pointed to.
        image = _images.object(row->tile.conversationId);
    }
    painter->drawPixmap(origin, image->pixmap);
    // Drawn over the picture and not into it, so opening or closing a menu leaves the picture
    // valid.
    if (row->tile.conversationId == _menuRow) paintMenuMark(*painter, layout->surface.translated(origin));
}

void ConversationTileDelegate::paintMenuMark(QPainter &painter, const QRectF &surface) const {
    // The row of the open menu keeps a pressed look: a primary tint and edge over its surface, so
    // that a menu opened upwards or over other rows still reads as this row's.
    const QColor primary = _context.theme.scheme.primary;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = ConversationTileSurface::cornerRadius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kavelin::theme::colors::withOpacity(primary, _context.theme.isDark() ? 0.16 : 0.12));
    painter.drawRoundedRect(surface, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kavelin::theme::colors::withOpacity(primary, 0.9), 2));
    // Inset by half the 2 px pen to keep the edge within the surface.
    painter.drawRoundedRect(surface.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.restore();
}

void ConversationTileDelegate::fitImageBudget(const QWidget *view, double dpr) const {
    const std::optional<qint64> kib = listImageBudgetKiB(view, dpr, imageCacheScreens, imageCacheMinKiB, imageCacheKiB);
    // Without a budget the present bound stays. Lowering the bound evicts pictures at once.
    if (kib && *kib != _images.maxCost()) _images.setMaxCost(qsizetype(*kib));
}

// Never builds a layout, so asking the height of every row of a long list stays cheap.
QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    const ConversationTileRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return {int(_width), 0};
    const auto it = _cache.constFind(row->tile.conversationId);
    if (it != _cache.constEnd() && it->revision == row->revision) return {int(_width), int(it->layout.height)};
    return {int(_width), estimatedHeight(*row)};
}

} // namespace kavelin::message
