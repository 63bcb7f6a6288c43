#pragma once

#include "conversation_list/conversation_tile_layout.h"

#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace kavelin::message {

class ConversationTileListModel;
struct ConversationTileRow;

// Paints conversation rows of a ConversationTileListModel; no widget per row. Each row's layout
// is computed once per revision, width and context and serves both its height and its painting.
// A row not laid out yet answers an estimated height: the exact height last measured for a row of
// the same shape (which rows and badges it has), so that a long list costs what its visible rows
// cost; the view has the rows near its viewport laid out.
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
    // The row whose context menu is open, drawn marked over its surface (empty: none).
    void setMenuRow(const QString &conversationId) { _menuRow = conversationId; }
    const QString &menuRow() const { return _menuRow; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row's layout at the current width and context (cached).
    const ConversationTileContentLayout *layoutFor(const QModelIndex &index) const;
    // Whether the row's height is its laid-out one, not an estimate.
    bool hasExactHeight(const QModelIndex &index) const;
    // Lays the row out when it is not yet; true when it was.
    bool measureExactly(const QModelIndex &index) const;
    // The height the row is given until it is laid out.
    int estimatedHeight(const ConversationTileRow &row) const;
    int cachedLayouts() const { return int(_cache.size()); }
    int cachedImages() const { return int(_images.count()); }
    // What the painted rows hold, in KiB: at most `imageCacheScreens` screens of the list they
    // are drawn in, within `imageCacheMinKiB` and `imageCacheKiB`.
    int cachedImageKiB() const { return int(_images.totalCost()); }
    static constexpr int imageCacheKiB = 8 * 1024;
    static constexpr int imageCacheMinKiB = 4 * 1024;
    static constexpr int imageCacheScreens = 3;
    // Row layouts computed since the delegate was made.
    int layoutsBuilt() const { return _layoutsBuilt; }
    void clearCache() {
        _cache.clear();
        _images.clear();
        _shapeHeights.clear();
    }

signals:
    // A row placed at an estimated height was laid out to another height while painted or
    // hit-tested: its place in the list is out of date.
    void estimateReplaced();

private:
    struct Entry {
        quint64 revision = 0;
        ConversationTileContentLayout layout;
    };
    // `replacedEstimate`: set when the row was placed at an estimate other than its height.
    const ConversationTileContentLayout *layoutFor(const ConversationTileRow &row, bool *replacedEstimate = nullptr) const;
    // What decides a row's height besides the widths of its texts.
    static quint64 shapeOf(const ConversationTileRow &row);

    ConversationTileLayoutContext _context;
    double _width = 360;
    QString _swipeId;
    QString _menuRow;
    double _swipeOffset = 0;
    ConversationTileSwipeAction _swipeAction = ConversationTileSwipeAction::none;
    mutable QHash<QString, Entry> _cache;
    // The last exact height seen per row shape, and of any row (for a shape not seen yet).
    mutable QHash<quint64, int> _shapeHeights;
    mutable int _anyHeight = 0;
    mutable int _layoutsBuilt = 0;
    // Painted rows, so that scrolling draws images instead of laying text out again; at most
    // `imageCacheScreens` screens of rows (see `fitImageBudget`), the least recently drawn rows
    // go first.
    struct Image {
        quint64 revision = 0;
        QPixmap pixmap;
    };
    mutable QCache<QString, Image> _images{imageCacheKiB};
    void paintMenuMark(QPainter &painter, const QRectF &surface) const;
    // Sets the picture cache's bound from the size of the list the rows are drawn in.
    void fitImageBudget(const QWidget *view, double dpr) const;
};

} // namespace kavelin::message
