#include "message/chat/widgets/conversation/conversation_tile_delegate.h"

#include "message/chat/widgets/conversation/conversation_tile_model.h"

#include <QPainter>

ConversationTileDelegate::ConversationTileDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void ConversationTileDelegate::setContext(const ConversationTileLayoutContext &context) {
    const bool sameDay = context.now.toZone(context.zone).date() == _context.now.toZone(_context.zone).date();
    const bool finishChanged =
        (context.windowWidth >= ConversationTileContentLayout::finishWindowWidth) !=
        (_context.windowWidth >= ConversationTileContentLayout::finishWindowWidth);
    const bool themeChanged = context.theme.isDark() != _context.theme.isDark() ||
                              context.theme.scheme.primary != _context.theme.scheme.primary ||
                              context.theme.scheme.surface != _context.theme.scheme.surface ||
                              context.theme.fontFamilies != _context.theme.fontFamilies;
    const bool minuteChanged = context.now.micros() / 60'000'000 != _context.now.micros() / 60'000'000;
    if (!sameDay || minuteChanged || finishChanged || themeChanged || context.masked != _context.masked ||
        context.devicePixelRatio != _context.devicePixelRatio || context.zone != _context.zone)
        _cache.clear();
    _context = context;
}

void ConversationTileDelegate::setRowWidth(double width) {
    if (width == _width) return;
    _width = width;
    _cache.clear();
}

void ConversationTileDelegate::setSwipe(const QString &conversationId, double offset, ConversationTileSwipeAction action) {
    _swipeId = conversationId;
    _swipeOffset = offset;
    _swipeAction = action;
}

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
        ConversationTileView::paintSwipePane(*painter, origin, *layout, _swipeAction, -offset);
    }
    ConversationTileView::paint(*painter, origin, row->tile, *layout, _context, offset);
}

QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const ConversationTileContentLayout *layout = layoutFor(index);
    if (!layout) return {int(_width), 0};
    return {int(_width), int(layout->height)};
}
