#pragma once

#include "message/chat/widgets/conversation/conversation_tile_layout.h"

#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace kavelin::message {

class ConversationTileListModel;
struct ConversationTileRow;

// Paints conversation rows of a ConversationTileListModel; no widget per row. Each row's layout
// is computed once per revision, width and context and serves both its height and its painting.
class ConversationTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConversationTileDelegate(QObject *parent = nullptr);

    void setContext(const ConversationTileLayoutContext &context);
    const ConversationTileLayoutContext &context() const { return _context; }
    // The width rows are laid out for (the viewport's).
    void setRowWidth(double width);
    double rowWidth() const { return _width; }
    // The row drawn slid left by `offset` over its swipe pane (one row at a time).
    void setSwipe(const QString &conversationId, double offset, ConversationTileSwipeAction action);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row's layout at the current width and context (cached).
    const ConversationTileContentLayout *layoutFor(const QModelIndex &index) const;
    int cachedLayouts() const { return int(_cache.size()); }
    int cachedImages() const { return int(_images.count()); }
    void clearCache() {
        _cache.clear();
        _images.clear();
    }

private:
    struct Entry {
        quint64 revision = 0;
        ConversationTileContentLayout layout;
    };
    const ConversationTileContentLayout *layoutFor(const ConversationTileRow &row) const;

    ConversationTileLayoutContext _context;
    double _width = 360;
    QString _swipeId;
    double _swipeOffset = 0;
    ConversationTileSwipeAction _swipeAction = ConversationTileSwipeAction::none;
    mutable QHash<QString, Entry> _cache;
    // Painted rows, so that scrolling draws images instead of laying text out again; at most
    // 24 MiB, the least recently drawn rows go first.
    struct Image {
        quint64 revision = 0;
        QPixmap pixmap;
    };
    mutable QCache<QString, Image> _images{24 * 1024};
};

} // namespace kavelin::message
