#pragma once

#include "conversation_list/accessible_row_list.h"
#include "conversation_list/conversation_tile_layout.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/clock.h"

#include <QListView>
#include <QPointer>
#include <functional>
#include <optional>

namespace kavelin::message {

class ConversationTileDelegate;

// The row's agent colour probe as assistive technology reads it, for the look the row is
// painted in; none when the row carries no probe.
std::optional<AccessibleRowNode> conversationTileAgentColorNode(const ConversationTileRow &row, const KavelinTheme &theme);

// The row gestures: tap opens, double tap takes, a right-to-left drag reveals the read/unread
// pane, a long press or secondary click opens the conversation menu, and the finish button.
namespace ConversationTileInteractions {
ConversationTileSwipeAction swipeActionFor(const ConversationTileRow &row);
// Starts an action the row does not wait for; its failure is logged, never thrown.
void startDetached(const ConversationTileCallbacks::Action &action, const QString &what);
} // namespace ConversationTileInteractions

// The inbox's conversation list: a QListView over a ConversationTileListModel with the tile
// delegate, hit-testing the row gestures itself. Only the rows near what the agent sees are
// laid out (and a few more ahead between frames); the others carry estimated heights, and the
// exact ones arrive in one layout that keeps the first visible row in place (or the top).
class ConversationTileListView final : public QListView {
    Q_OBJECT
public:
    // Opens the conversation menu of a row at a global position (the default opens the
    // conversation context menu with the row's callbacks).
    using ContextMenuHandler = std::function<Task<void>(ConversationTileRow row, QPoint globalPosition, QWidget *context)>;

    explicit ConversationTileListView(QWidget *parent = nullptr, Clock *clock = nullptr);

    void setTileModel(ConversationTileListModel *model);
    ConversationTileListModel *tileModel() const { return _model; }
    ConversationTileDelegate *tileDelegate() const { return _delegate; }

    void setContextMenuHandler(ContextMenuHandler handler) { _contextMenu = std::move(handler); }
    // Narrower than 820 px, each row ends with an options button ("Options de la conversation")
    // that opens the row's menu at its centre; off by default.
    void setRowOptions(bool shown);
    bool rowOptions() const { return _rowOptions; }
    // The options button of a row in viewport coordinates, empty when the row shows none.
    QRect rowOptionsRect(int row) const;
    // The window width the finish button rule reads (the list's own window by default).
    void setWindowWidth(std::optional<double> width);
    void setMasked(bool masked);
    void setTimeZone(const QTimeZone &zone);
    // Where avatar photos come from (none: initials only); call refreshContext when one arrives.
    void setAvatarImages(std::function<QImage(const QString &url)> provider);
    void refreshContext();

    // The row whose context menu is open, drawn marked; empty when none is.
    QString menuRow() const;
    void markMenuRow(const QString &conversationId, bool open);

    // The open swipe pane's row, empty when none is open.
    QString openSwipeRow() const { return _swipeOpen ? _swipeId : QString(); }
    double swipeOffset() const { return _swipeOffset; }
    void closeSwipe();

    static constexpr qint64 longPressMicros = 500'000;

    // The rows' conversation ids in list order (one shared list until the rows change).
    QStringList conversationIds() const;
    // The rows laid out at their exact heights from `reach` pixels above the viewport to `reach`
    // below it, in list order, with their rectangles in viewport coordinates.
    struct LaidOutRow {
        QString conversationId;
        QRect rect;
    };
    QList<LaidOutRow> laidOutRows(int reach) const;
    // Runs a layout Qt has scheduled but not yet done.
    void ensureLaidOut() { executeDelayedItemsLayout(); }

    // Lays the rows around the agent's place out exactly, then places every row (the others at
    // their cached or estimated heights), keeping the first visible row where it was.
    void doItemsLayout() override;

signals:
    void contextMenuOpened(const QString &conversationId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const ConversationTileRow *rowAtPoint(const QPoint &viewportPoint, QRect *rowRect = nullptr) const;
    void openMenu(const ConversationTileRow &row, const QPoint &globalPosition);
    // The current row's menu, from the keyboard: at its options button, else at the row's centre.
    void openCurrentMenu();
    void setSwipe(const QString &id, double offset, bool open);
    void updateRowWidth();
    // The first visible row and its top, none at the top of the list or before any layout.
    std::optional<std::pair<int, int>> firstVisible() const;
    // The first row that ends below `y` (viewport coordinates), or the row count.
    int firstRowBelow(int y) const;
    // Lays out exactly the rows from `from` on, in `step` direction, until `reach` pixels of them.
    void measureRun(int from, int step, double reach);
    void requestSettle();
    void settle();
    // Whether a row close to the viewport is placed at another height than its exact one.
    bool staleNearViewport() const;
    // Lays a few rows beyond the viewport out, nearest first; true when it did.
    bool measureAhead();

    Clock &_clock;
    ConversationTileListModel *_model = nullptr;
    ConversationTileDelegate *_delegate;
    ContextMenuHandler _contextMenu;
    std::optional<double> _windowWidth;
    bool _masked = false;
    bool _rowOptions = false;
    QTimeZone _zone;
    std::function<QImage(const QString &url)> _avatarImages;
    Timer _longPress;
    Timer _minuteTick;
    QPoint _pressPos;
    QString _pressId;
    bool _pressActive = false;
    bool _dragging = false;
    bool _longPressFired = false;
    QString _swipeId;
    double _swipeOffset = 0;
    bool _swipeOpen = false;
    QList<QMetaObject::Connection> _modelConnections;
    bool _settlePending = false;
    bool _jumping = false;
    int _staleLayouts = 0; // layouts in a row that left rows near the viewport stale (bounded)
    mutable std::optional<QStringList> _ids; // the rows' ids until the rows change
};

} // namespace kavelin::message
