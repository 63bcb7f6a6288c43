/*
 * Shows the conversation list and turns mouse input into row actions. A left press records the
 * conversation id and starts a long press timer; movement may turn it into a swipe, and the
 * release decides between swipe, pane action, finish button and tap. Rows are looked up again by
 * id at each stage, since the model may change in between. Everything that affects appearance is
 * gathered in refreshContext(), which hands it to the delegate and lays rows out again when cached
 * layouts were dropped.
 */
#include "message/chat/widgets/conversation/conversation_tile_list_view.h"

#include "core/errors/error_sanitizer.h"
#include "widgets/chat_list_scroll_bar_style.h"
#include "message/chat/widgets/conversation/conversation_context_menu.h"
#include "message/chat/widgets/conversation/conversation_latest_requests.h"
#include "message/chat/widgets/conversation/conversation_tile_delegate.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_scope.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <exception>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace ConversationTileInteractions {

// The unread count and the available callbacks choose the action. A row with 3 unread messages but
// no markRead callback gets none, not the unread action.
ConversationTileSwipeAction swipeActionFor(const ConversationTileRow &row) {
    if (row.tile.unreadCount > 0 && row.callbacks.markRead) return ConversationTileSwipeAction::read;
    if (row.tile.unreadCount == 0 && row.callbacks.markUnread && row.tile.canMarkUnread)
        return ConversationTileSwipeAction::unread;
    return ConversationTileSwipeAction::none;
}

namespace {
// Both parameters are taken by value so that they live in the coroutine frame; a reference could
// dangle once the action suspends. Exceptions are logged here because the caller discards the task
// and could not receive them.
Task<void> runGuarded(ConversationTileCallbacks::Action action, QString what) {
    try {
        co_await action();
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[ConversationTile]"), QStringLiteral("action failed"),
                        {{QStringLiteral("action"), what}, {QStringLiteral("error"), ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))}});
    } catch (...) {
        debuglog::write(QStringLiteral("[ConversationTile]"), QStringLiteral("action failed"),
                        {{QStringLiteral("action"), what}});
    }
}
} // namespace

// An empty action is ignored, so callers may pass optional callbacks unchecked.
void startDetached(const ConversationTileCallbacks::Action &action, const QString &what) {
    if (!action) return;
    auto task = runGuarded(action, what);
    (void)task;
}

} // namespace ConversationTileInteractions

ConversationTileListView::ConversationTileListView(QWidget *parent, Clock *clock)
    : QListView(parent), _clock(clock ? *clock : Clock::shared()), _delegate(new ConversationTileDelegate(this)),
      _zone(workspaceTimeZone()) {
    setObjectName(QStringLiteral("kavelin.conversation_list"));
    setItemDelegate(_delegate);
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatListScrollBarStyle::install(verticalScrollBar());
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // The row is passed by value because the menu coroutine can outlast the model's copy, and the
    // lambda captures nothing that would have to outlive it.
    _contextMenu = [](ConversationTileRow row, QPoint position, QWidget *context) -> Task<void> {
        co_await showConversationContextMenuForTile(row, position, context);
    };
    // Text previews follow the privacy mode.
    QPointer<ConversationTileListView> self(this);
    // The guarded pointer turns null when the view is destroyed, so a late notification does
    // nothing.
    PrivacyMaskingBuilder::watch(this, [self](bool masked) {
        if (self) self->setMasked(masked);
    });
    // The time labels move on ("Hier", weekdays) as the clock does.
    _minuteTick = _clock.periodic(seconds(60), [this]() { refreshContext(); });
    refreshContext();
}

void ConversationTileListView::setTileModel(ConversationTileListModel *model) {
    _model = model;
    setModel(model);
    // Cached entries are matched by id and revision, and another model may use the same pair for
    // different content.
    _delegate->clearCache();
}

void ConversationTileListView::setWindowWidth(std::optional<double> width) {
    _windowWidth = width;
    refreshContext();
}

void ConversationTileListView::setMasked(bool masked) {
    if (_masked == masked) return;
    _masked = masked;
    refreshContext();
}

void ConversationTileListView::setTimeZone(const QTimeZone &zone) {
    _zone = zone;
    refreshContext();
}

void ConversationTileListView::setAvatarImages(std::function<QImage(const QString &url)> provider) {
    _avatarImages = std::move(provider);
    refreshContext();
}

// The one place where the context is built; setters change their field and call it. Calling it
// without a real change is cheap, as the delegate compares before it clears anything.
void ConversationTileListView::refreshContext() {
    ConversationTileLayoutContext context;
    context.theme = kavelinThemeOf(this);
    context.windowWidth = _windowWidth.value_or(window() ? window()->width() : width());
    context.devicePixelRatio = devicePixelRatioF();
    context.masked = _masked;
    context.now = _clock.now();
    context.zone = _zone;
    context.avatarImage = _avatarImages;
    // The count is taken first so that a clearing shows as a drop, say from 12 to 0, which means
    // row heights may have changed and layout must run again. Otherwise a repaint is enough.
    const int before = _delegate->cachedLayouts();
    _delegate->setContext(context);
    updateRowWidth();
    if (before != _delegate->cachedLayouts()) scheduleDelayedItemsLayout();
    viewport()->update();
}

void ConversationTileListView::updateRowWidth() {
    const double w = viewport()->width();
    // The delegate answers size hints from its own width, so it must learn the new one before the
    // layout is redone.
    if (w != _delegate->rowWidth()) {
        _delegate->setRowWidth(w);
        scheduleDelayedItemsLayout();
    }
}

void ConversationTileListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // The full refresh is needed, not just the row width, because the context also carries the
    // window width.
    refreshContext();
}

void ConversationTileListView::changeEvent(QEvent *event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) refreshContext();
}

// Returns a pointer into the model's rows, good only until the model changes. rowRect is written
// only when a row is hit.
const ConversationTileRow *ConversationTileListView::rowAtPoint(const QPoint &viewportPoint, QRect *rowRect) const {
    if (!_model) return nullptr;
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return nullptr;
    if (rowRect) *rowRect = visualRect(index);
    return _model->rowAt(index.row());
}

void ConversationTileListView::setSwipe(const QString &id, double offset, bool open) {
    _swipeId = id;
    _swipeOffset = offset;
    _swipeOpen = open;
    ConversationTileSwipeAction action = ConversationTileSwipeAction::none;
    if (_model) {
        const int i = _model->indexOf(id);
        // An unknown or empty id gives index -1, for which rowAt returns null, so the action stays
        // none and no pane is drawn.
        if (const auto *row = _model->rowAt(i)) action = ConversationTileInteractions::swipeActionFor(*row);
    }
    _delegate->setSwipe(id, offset, action);
    viewport()->update();
}

void ConversationTileListView::closeSwipe() {
    // Stops here when nothing is swiped, which spares a repaint.
    if (_swipeId.isEmpty() && _swipeOffset == 0) return;
    setSwipe(QString(), 0, false);
}

void ConversationTileListView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    _pressPos = event->position().toPoint();
    _pressActive = true;
    _dragging = false;
    _longPressFired = false;
    const ConversationTileRow *row = rowAtPoint(_pressPos);
    // A press on empty space leaves the id empty, so its release can't match a row and runs
    // nothing.
    _pressId = row ? row->tile.conversationId : QString();
    if (row) {
        const QPoint global = event->globalPosition().toPoint();
        _longPress = _clock.singleShot(longPressMicros, [this, global]() {
            if (!_pressActive || _dragging || !_model) return;
            // The row is fetched again by id, since it may have moved or vanished while the timer
            // ran.
            const auto *pressed = _model->rowAt(_model->indexOf(_pressId));
            if (!pressed) return;
            // Set so that the release that ends this press isn't also taken as a tap.
            _longPressFired = true;
            openMenu(*pressed, global);
        });
    }
    event->accept();
}

void ConversationTileListView::mouseMoveEvent(QMouseEvent *event) {
    if (!_pressActive || !(event->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->position().toPoint() - _pressPos;
    // A drag starts beyond 8 pixels and only if mostly horizontal: (12, 5) starts one, (8, 0) and
    // (12, 15) don't. Once started it lasts until release, whatever the direction.
    if (!_dragging && std::abs(delta.x()) > 8 && std::abs(delta.x()) > std::abs(delta.y())) {
        _dragging = true;
        _longPress.cancel();
    }
    if (!_dragging || !_model) return;
    const auto *row = _model->rowAt(_model->indexOf(_pressId));
    // A row without a swipe action stays in place, yet the movement still counts as a drag, so its
    // release is no tap.
    if (!row || ConversationTileInteractions::swipeActionFor(*row) == ConversationTileSwipeAction::none) return;
    const double pane = viewport()->width() / 4.0;
    const double start = (_swipeOpen && _swipeId == _pressId) ? -pane : 0.0;
    // The row moves left by at most a quarter of the viewport and never right of its rest
    // position. At width 360 the pane is 90, so a first drag of -120 from rest gives -90 and one
    // of 20 gives 0.
    setSwipe(_pressId, std::clamp(start + delta.x(), -pane, 0.0), false);
}

void ConversationTileListView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_pressActive) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    _pressActive = false;
    _longPress.cancel();
    const QPoint pos = event->position().toPoint();
    if (_dragging) {
        _dragging = false;
        const double pane = viewport()->width() / 4.0;
        // Past half the pane it snaps open, otherwise it closes. With a pane of 90, releasing at
        // -50 opens and at -40 closes.
        if (_swipeId == _pressId && _swipeOffset <= -pane / 2) setSwipe(_pressId, -pane, true);
        else closeSwipe();
        return;
    }
    if (_longPressFired) return;
    QRect rect;
    const ConversationTileRow *row = rowAtPoint(pos, &rect);
    // Press and release must hit the same conversation, compared by id because rows may have been
    // reordered meanwhile.
    if (!row || row->tile.conversationId != _pressId) return;
    // Copied because the callbacks below may change the model, which would invalidate the pointer.
    const ConversationTileRow current = *row;
    if (_swipeOpen && _swipeId == current.tile.conversationId) {
        // A press on the open pane runs its action; anywhere else on the row closes it.
        const auto *layout = _delegate->layoutFor(model()->index(_model->indexOf(_swipeId), 0));
        // Layout rects are relative to the row, so they are moved to the row's place in the
        // viewport before the hit test.
        const QRectF pane = layout ? ConversationTileView::swipePaneRect(*layout).translated(rect.topLeft()) : QRectF();
        const auto action = ConversationTileInteractions::swipeActionFor(current);
        closeSwipe();
        if (pane.contains(pos)) {
            if (action == ConversationTileSwipeAction::read)
                ConversationTileInteractions::startDetached(current.callbacks.markRead, QStringLiteral("markRead"));
            else if (action == ConversationTileSwipeAction::unread)
                ConversationTileInteractions::startDetached(current.callbacks.markUnread, QStringLiteral("markUnread"));
        }
        return;
    }
    // A tap on another row closes the open swipe and still goes on to act on the tapped row.
    if (_swipeOpen) closeSwipe();
    const auto *layout = _delegate->layoutFor(model()->index(_model->indexOf(current.tile.conversationId), 0));
    if (layout && !layout->finishButton.isNull() && layout->finishButton.translated(rect.topLeft()).contains(pos)) {
        ConversationTileInteractions::startDetached(current.callbacks.finish, QStringLiteral("finish"));
        return;
    }
    ConversationTileInteractions::startDetached(current.callbacks.tap, QStringLiteral("tap"));
    // Right after selecting: the open chat of this conversation returns to its latest messages.
    if (current.callbacks.tap) ConversationLatestRequests::instance().request(current.tile.conversationId);
}

// Qt sends this event in place of the second press, so _pressActive stays false and the following
// release doesn't run tap again. The first click has already run it.
void ConversationTileListView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const ConversationTileRow *row = rowAtPoint(event->position().toPoint());
    if (!row) return;
    ConversationTileInteractions::startDetached(row->callbacks.take, QStringLiteral("take"));
    event->accept();
}

void ConversationTileListView::contextMenuEvent(QContextMenuEvent *event) {
    const ConversationTileRow *row = rowAtPoint(event->pos());
    if (!row) return;
    openMenu(*row, event->globalPos());
    event->accept();
}

void ConversationTileListView::openMenu(const ConversationTileRow &row, const QPoint &globalPosition) {
    // Emitted even when no menu function is set.
    emit contextMenuOpened(row.tile.conversationId);
    if (!_contextMenu) return;
    auto task = _contextMenu(row, globalPosition, this);
    (void)task;
}

void ConversationTileListView::scrollContentsBy(int dx, int dy) {
    // An open swipe is closed before the rows move; horizontal movement leaves it alone.
    if (dy != 0 && !_swipeId.isEmpty()) closeSwipe();
    QListView::scrollContentsBy(dx, dy);
}

bool ConversationTileListView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QRect rect;
        const ConversationTileRow *row = rowAtPoint(help->pos(), &rect);
        QString text;
        if (row) {
            const auto *layout = _delegate->layoutFor(model()->index(_model->indexOf(row->tile.conversationId), 0));
            if (layout) {
                text = layout->tooltipAt(QPointF(help->pos() - rect.topLeft()));
                // A masked preview has no tooltip.
                if (_masked && layout->preview && layout->preview->maskable && text == layout->preview->tooltip) text.clear();
            }
        }
        // Moving onto a spot without a text must remove the tooltip still showing from the
        // previous one.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace kavelin::message
