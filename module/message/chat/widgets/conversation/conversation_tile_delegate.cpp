/*
 * Lays out and paints conversation rows from two caches keyed by conversation id, one of layouts
 * and one of finished pixmaps. A row's revision decides whether its entries still hold, while a
 * change of width or of visible context empties both caches. Size hints and painting share the
 * same layout, so they agree on the height. A row being swiped bypasses the pixmaps and is painted
 * directly.
 */
#include "message/chat/widgets/conversation/conversation_tile_delegate.h"

#include "message/chat/widgets/conversation/conversation_tile_model.h"

#include <QPainter>
#include <cmath>

namespace kavelin::message {

ConversationTileDelegate::ConversationTileDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void ConversationTileDelegate::setContext(const ConversationTileLayoutContext &context) {
    const bool sameDay = context.now.toZone(context.zone).date() == _context.now.toZone(_context.zone).date();
    // Only crossing the threshold matters here, so dragging a window edge on one side of it keeps
    // the caches. The row width itself is handled by setRowWidth().
    const bool finishChanged =
        (context.windowWidth >= ConversationTileContentLayout::finishWindowWidth) !=
        (_context.windowWidth >= ConversationTileContentLayout::finishWindowWidth);
    const bool themeChanged = context.theme.isDark() != _context.theme.isDark() ||
                              context.theme.scheme.primary != _context.theme.scheme.primary ||
                              context.theme.scheme.surface != _context.theme.scheme.surface ||
                              context.theme.fontFamilies != _context.theme.fontFamilies;
    // Whole minutes are compared, not elapsed time: 119,999,999 and 120,000,000 microseconds fall
    // in minutes 1 and 2 and clear the caches, while 50 seconds within one minute don't.
    const bool minuteChanged = context.now.micros() / 60'000'000 != _context.now.micros() / 60'000'000;
    if (!sameDay || minuteChanged || finishChanged || themeChanged || context.masked != _context.masked ||
        context.devicePixelRatio != _context.devicePixelRatio || context.zone != _context.zone)
        clearCache();
    // Stored even when nothing was cleared, and only after the comparisons, which need the
    // previous context.
    _context = context;
}

void ConversationTileDelegate::setRowWidth(double width) {
    if (width == _width) return;
    _width = width;
    clearCache();
}

// Neither clears a cache nor repaints; the caller has to update the viewport.
void ConversationTileDelegate::setSwipe(const QString &conversationId, double offset, ConversationTileSwipeAction action) {
    _swipeId = conversationId;
    _swipeOffset = offset;
    _swipeAction = action;
}

// A hit needs both id and revision; a newer revision overwrites the old entry. The pointer leads
// into the cache, so use it before another row is laid out or the cache is cleared.
const ConversationTileContentLayout *ConversationTileDelegate::layoutFor(const ConversationTileRow &row) const {
    auto it = _cache.find(row.tile.conversationId);
    if (it != _cache.end() && it->revision == row.revision) return &it->layout;
    Entry entry{row.revision, ConversationTileContentLayout::compute(row.tile, bool(row.callbacks.finish), _width, _context)};
    it = _cache.insert(row.tile.conversationId, std::move(entry));
    return &it->layout;
}

const ConversationTileContentLayout *ConversationTileDelegate::layoutFor(const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    if (!model) return nullptr;
    const ConversationTileRow *row = model->rowAt(index.row());
    return row ? layoutFor(*row) : nullptr;
}

void ConversationTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationTileListModel *>(index.model());
    const ConversationTileRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const ConversationTileContentLayout *layout = layoutFor(*row);
    const QPointF origin = option.rect.topLeft();
    double offset = 0;
    if (_swipeId == row->tile.conversationId && _swipeAction != ConversationTileSwipeAction::none) {
        offset = _swipeOffset;
        // The offset is negative when the row slides left, so -90 exposes a pane of 90.
        ConversationTileView::paintSwipePane(*painter, origin, *layout, _swipeAction, -offset);
    }
    // Cached images show the row at rest, so a sliding row is painted afresh.
    if (offset != 0) {
        ConversationTileView::paint(*painter, origin, row->tile, *layout, _context, offset);
        return;
    }
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    Image *image = _images.object(row->tile.conversationId);
    // An image is reused only for the same revision, pixel ratio and device width. A width of 301
    // at ratio 1.5 needs 452 pixels, rounded up so that the last column isn't cut.
    if (!image || image->revision != row->revision || image->pixmap.devicePixelRatioF() != dpr ||
        image->pixmap.width() != int(std::ceil(layout->width * dpr))) {
        const QSize size(int(std::ceil(layout->width * dpr)), int(std::ceil(layout->height * dpr)));
        auto *fresh = new Image{row->revision, QPixmap(size)};
        fresh->pixmap.setDevicePixelRatio(dpr);
        // A new pixmap has undefined content, and whatever lies behind the row must show through
        // where nothing is painted.
        fresh->pixmap.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the pixmap is handed to the cache and
            // drawn.
            QPainter p(&fresh->pixmap);
            ConversationTileView::paint(p, QPointF(0, 0), row->tile, *layout, _context, 0);
        }
        // The cost is in KiB at four bytes a pixel: 720 by 144 gives 405. The product is taken in
        // 64 bits to avoid overflow, and tiny images still cost 1.
        const int cost = std::max(1, int(qint64(size.width()) * size.height() * 4 / 1024));
        // QCache takes ownership, and deletes the image at once if it exceeds the whole budget. In
        // that case fresh is gone and the row is painted directly.
        if (!_images.insert(row->tile.conversationId, fresh, cost)) {
            ConversationTileView::paint(*painter, origin, row->tile, *layout, _context, 0);
            return;
        }
        image = _images.object(row->tile.conversationId);
    }
    painter->drawPixmap(origin, image->pixmap);
}

QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const ConversationTileContentLayout *layout = layoutFor(index);
    // An index from another kind of model, or out of range, takes no height.
    if (!layout) return {int(_width), 0};
    return {int(_width), int(layout->height)};
}

} // namespace kavelin::message
