/*
 * Drives a scrolling list of conversation rows, turning mouse, keyboard and assistive input into
 * each row's callbacks, a swipe pane or a context menu. Mask, time zone, window width and clock
 * reading pass through refreshContext() into the delegate, whose cached row layouts serve both the
 * size hints and the hit tests here. Rows far from the viewport may stand at estimated heights:
 * doItemsLayout() measures those around the scroll position, and settle() corrects and measures
 * further on later turns of the event loop. Presses, swipes and menus remember a row by its
 * conversation id, because the model may change before they end.
 */
#include "conversation_list/conversation_tile_list_view.h"

#include "errors/error_sanitizer.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "conversation_list/conversation_context_menu.h"
#include "conversation_list/conversation_latest_requests.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/agent_color_probe.h"
#include "conversation_list/conversation_tile_delegate.h"
#include "conversation_list/lazy_row_layout.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_scope.h"

#include <QContextMenuEvent>
#include <QPointer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <exception>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace ConversationTileInteractions {

// Gives a row at most one action, decided by its unread count. With 3 unread and no markRead
// callback the answer is none, not unread; at 0 unread the tile must also allow being marked.
ConversationTileSwipeAction swipeActionFor(const ConversationTileRow &row) {
    if (row.tile.unreadCount > 0 && row.callbacks.markRead) return ConversationTileSwipeAction::read;
    if (row.tile.unreadCount == 0 && row.callbacks.markUnread && row.tile.canMarkUnread)
        return ConversationTileSwipeAction::unread;
    return ConversationTileSwipeAction::none;
}

namespace {
// Takes both arguments by value so that they live in the coroutine's own frame: the caller's
// references may be gone once the action suspends. Exceptions end here, since nobody awaits the
// task.
Task<void> runGuarded(ConversationTileCallbacks::Action action, QString what) {
    try {
        // The call itself sits inside the try, so an action that throws before its first
        // suspension is logged as well.
        co_await action();
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[ConversationTile]"), QStringLiteral("action failed"),
                        {{QStringLiteral("action"), what}, {QStringLiteral("error"), ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))}});
    } catch (...) {
        // What is not a std::exception carries no text to log, so the action's name has to do.
        debuglog::write(QStringLiteral("[ConversationTile]"), QStringLiteral("action failed"),
                        {{QStringLiteral("action"), what}});
    }
}
} // namespace

// An unset action does nothing, which lets callers pass a row's callbacks without checking them
// first. The result is not reported back; a failure shows only in the debug log.
void startDetached(const ConversationTileCallbacks::Action &action, const QString &what) {
    if (!action) return;
    auto task = runGuarded(action, what);
    (void)task;
}

} // namespace ConversationTileInteractions

// Yields nothing for a row without a probe. The node comes back without a rect, since its place
// depends on the view; the caller fills it in.
std::optional<AccessibleRowNode> conversationTileAgentColorNode(const ConversationTileRow &row, const KavelinTheme &theme) {
    if (!row.agentProbe) return std::nullopt;
    const ConversationTileAgentProbe &probe = *row.agentProbe;
    // The colour the row paints its assignee chip in, and what is written on it.
    const QColor painted = ConversationTileBadgeBuilder::themeAwareAssignmentColor(
        colorFromHex(row.tile.agentColorHex).value_or(theme.scheme.secondary), theme.isDark());
    // The source is judged by the probe's configured hex, while the painted colour above comes
    // from the tile's own agentColorHex, with the theme's secondary colour as fallback.
    const QString source = kavelinConfiguredAgentRgbIsValid(probe.configuredHex)
                               ? QStringLiteral("configured_conversation_assignment")
                               : QStringLiteral("deterministic_assignment_fallback");
    AccessibleRowNode node;
    node.key = QStringLiteral("kavelin-agent-color-probe-") + row.tile.conversationId;
    node.identifier = resolveKavelinAgentColorProbe(probe.configuredHex, painted, readableForegroundOn(painted), painted,
                                                    KavelinAgentColorProbeScope::row, probe.token, source)
                          .semanticsIdentifier();
    node.label = probe.label;
    node.role = QAccessible::Graphic;
    return node;
}

// Without a clock of its own the list uses the shared one. The clock is held for the list's whole
// life: the minute tick, the long press and the time labels all read it.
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
    // The default menu. It captures nothing and takes the row by value, so the coroutine depends
    // neither on the closure nor on the model's copy of the row while the menu is open.
    _contextMenu = [](ConversationTileRow row, QPoint position, QWidget *context) -> Task<void> {
        co_await showConversationContextMenuForTile(row, position, context);
    };
    // Nodes are built on request from the model and the current layout: up to two per row, the
    // agent colour probe and the options button, the latter only where the row has one.
    exposeRowsToAssistiveTechnology(this, [this](const QModelIndex &index) {
        QList<AccessibleRowNode> nodes;
        const ConversationTileRow *row = _model ? _model->rowAt(index.row()) : nullptr;
        if (!row) return nodes;
        if (auto node = conversationTileAgentColorNode(*row, kavelinThemeOf(this))) {
            node->rect = visualRect(index);
            nodes.append(*node);
        }
        const QRect options = rowOptionsRect(index.row());
        if (!options.isEmpty()) {
            AccessibleRowNode button;
            const QString id = row->tile.conversationId;
            button.key = QStringLiteral("kavelin-mobile-row-options-") + id;
            button.label = QString::fromUtf8(ConversationTileContentLayout::optionsTooltip);
            button.role = QAccessible::Button;
            button.rect = options;
            // Only the id is captured. The press looks the row and its button up again, because
            // rows may have moved, gone or lost the button since this node was built.
            button.press = [this, id]() {
                const ConversationTileRow *current = _model ? _model->rowAt(_model->indexOf(id)) : nullptr;
                const QRect rect = current ? rowOptionsRect(_model->indexOf(id)) : QRect();
                if (current && !rect.isEmpty()) openMenu(*current, viewport()->mapToGlobal(rect.center()));
            };
            nodes.append(button);
        }
        return nodes;
    });
    // Text previews follow the privacy mode.
    QPointer<ConversationTileListView> self(this);
    PrivacyMaskingBuilder::watch(this, [self](bool masked) {
        if (self) self->setMasked(masked);
    });
    // The time labels move on ("Hier", weekdays) as the clock does.
    _minuteTick = _clock.periodic(seconds(60), [this]() { refreshContext(); });
    // Queued: it comes from within a paint.
    connect(_delegate, &ConversationTileDelegate::estimateReplaced, this, &ConversationTileListView::requestSettle,
            Qt::QueuedConnection);
    // Comes last because it reads the zone, clock and mask set up above, and gives the delegate
    // its context before the first layout.
    refreshContext();
}

namespace tile_list_view {

// How far beyond the viewport rows are laid out with every layout, in viewport heights.
constexpr double kMeasuredReach = 1.0;
// How close rows at a wrong height may come before a layout corrects them, in viewport heights.
constexpr double kMeasureTrigger = 0.5;
// Between frames, rows up to this far are laid out ahead, a few per turn of the event loop.
constexpr double kAheadReach = 3.0;
constexpr int kAheadRows = 4;

} // namespace tile_list_view

// Finds the row that a layout must keep in place, with its top in viewport coordinates: negative
// when the upper edge cuts the row, such as -20. At scroll position 0 there is no such row, so new
// rows at the top come into view instead of being scrolled past.
std::optional<std::pair<int, int>> ConversationTileListView::firstVisible() const {
    if (!_model || _model->rowCount() == 0 || verticalScrollBar()->value() <= 0) return std::nullopt;
    if (!visualRect(_model->index(0)).isValid()) return std::nullopt; // not laid out since the last reset
    const int row = firstRowBelow(0);
    if (row >= _model->rowCount()) return std::nullopt;
    return std::make_pair(row, visualRect(_model->index(row)).top());
}

// The list is built once and kept until the model is replaced or reports a change. Without a model
// the answer is empty and is not kept.
QStringList ConversationTileListView::conversationIds() const {
    if (_ids) return *_ids;
    QStringList ids;
    if (!_model) return ids;
    ids.reserve(_model->rowCount());
    for (int row = 0; row < _model->rowCount(); ++row) ids << _model->rowAt(row)->tile.conversationId;
    _ids = ids;
    return ids;
}

// Lists rows from `reach` px above the viewport to `reach` px below it. Rows still at an estimated
// height are left out, so the result can have gaps.
QList<ConversationTileListView::LaidOutRow> ConversationTileListView::laidOutRows(int reach) const {
    QList<LaidOutRow> rows;
    if (!_model || _model->rowCount() == 0 || !visualRect(_model->index(0)).isValid()) return rows;
    const int bottom = viewport()->height() + reach;
    for (int row = firstRowBelow(-reach); row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row);
        const QRect rect = visualRect(index);
        // Rows are placed from top to bottom, so the first one past the lower limit ends the
        // search.
        if (rect.top() >= bottom) break;
        if (_delegate->hasExactHeight(index)) rows.append({_model->rowAt(row)->tile.conversationId, rect});
    }
    return rows;
}

int ConversationTileListView::firstRowBelow(int y) const {
    return _model ? lazy_row_layout::firstRowBelow(*this, *_model, y) : 0;
}

// Makes heights exact from row `from` on, downwards for a step of 1 and upwards for -1, over
// `reach` px. This does not move any row; the QListView layout that follows places them at the new
// heights.
void ConversationTileListView::measureRun(int from, int step, double reach) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    lazy_row_layout::measureRun(
        *_model, from, step, reach, [this](const QModelIndex &index) { return _delegate->hasExactHeight(index); },
        [this](const QModelIndex &index) { _delegate->measureExactly(index); },
        [this, &option](const QModelIndex &index) { return _delegate->sizeHint(option, index).height(); });
}

// Measures the rows around the scroll position before QListView places them, then scrolls by as
// much as the first visible row has moved, so that what the user reads stays where it was.
void ConversationTileListView::doItemsLayout() {
    if (!_model || _model->rowCount() == 0 || viewport()->height() <= 0) {
        QListView::doItemsLayout();
        return;
    }
    if (!verticalScrollBar()->isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded) {
        // Rows that will not fit bring the scroll bar, which narrows the rows: placed at their
        // estimates first, so that the rows are measured once, at the width they are drawn at.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        int total = 0;
        // Stops as soon as the rows overflow: in a 600 px viewport with 80 px rows the eighth
        // brings the total to 640, and the rest need no size hint.
        for (int row = 0; row < _model->rowCount() && total <= viewport()->height(); ++row)
            total += _delegate->sizeHint(option, _model->index(row)).height();
        if (total > viewport()->height()) QListView::doItemsLayout();
    }
    // Read after the layout above, which may have brought the scroll bar and changed the viewport.
    const double height = viewport()->height();
    const double margin = tile_list_view::kMeasuredReach * height;
    // Taken before the final layout, as its top is what the new position is compared with.
    const std::optional<std::pair<int, int>> anchor = firstVisible();
    if (anchor) {
        // With a height of 600 and a top of -20, the run down covers 600 + 20 + 600 = 1220 px from
        // the row's top and ends one viewport below the lower edge. The run up from the row before
        // covers 600 px.
        measureRun(anchor->first, 1, height - anchor->second + margin);
        measureRun(anchor->first - 1, -1, margin + std::max(0, anchor->second));
    } else {
        // No row to keep (the top, or a new list): the rows at the scroll position, placed at
        // their current or estimated heights.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // Sums heights to find the row one viewport above the scroll position. At position 2000
        // with a height of 600 and 80 px rows, the limit is 1400: row 17 starts at 1360, and the
        // run below covers 1840 px, up to 3200. Near the top the limit is negative and the search
        // stops at row 0.
        const double top = verticalScrollBar()->value() - margin;
        double y = 0;
        int row = 0;
        for (; row < _model->rowCount(); ++row) {
            const double h = _delegate->sizeHint(option, _model->index(row)).height();
            if (y + h > top) break;
            y += h;
        }
        measureRun(row, 1, verticalScrollBar()->value() - y + height + margin);
    }
    QListView::doItemsLayout();
    if (anchor) {
        // If the rows above grew by 30 px in all, the anchor now sits 30 px lower, and scrolling
        // 30 px further puts it back.
        const int moved = visualRect(_model->index(anchor->first)).top() - anchor->second;
        if (moved != 0) {
            // Tells scrollContentsBy() that this is a correction, not a move to a new place;
            // otherwise each correction would reset the count of stale rounds and ask for another
            // settle().
            _jumping = true;
            verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
            _jumping = false;
        }
    }
}

// Needs a model and a viewport height, which settle() checks first. With a height of 600 it looks
// at rows between -300 and 900. Layouts measure a full viewport beyond the edges, so a further
// half viewport can be scrolled before the next correction is due.
bool ConversationTileListView::staleNearViewport() const {
    const int height = viewport()->height();
    const int reach = int(tile_list_view::kMeasureTrigger * height);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    std::optional<int> previousBottom;
    for (int row = firstRowBelow(-reach); row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row);
        const QRect rect = visualRect(index);
        if (rect.top() >= height + reach) break;
        // Heights alone are not enough: a row can have the right height and still not follow on
        // from the row above it.
        if (lazy_row_layout::misplaced(previousBottom, rect)) return true;
        previousBottom = rect.bottom();
        // Either the height is still an estimate, or it has become exact or changed since the row
        // was placed.
        if (!_delegate->hasExactHeight(index) || rect.height() != _delegate->sizeHint(option, index).height()) return true;
    }
    return false;
}

// Measures a few rows within three viewport heights and tells settle() whether to come back for
// more. Small batches leave the event loop free for input and painting between turns.
bool ConversationTileListView::measureAhead() {
    const int height = viewport()->height();
    return lazy_row_layout::measureAhead(*this, *_model, height, tile_list_view::kAheadReach * height,
                                         tile_list_view::kAheadRows,
                                         [this](const QModelIndex &index) { return _delegate->measureExactly(index); });
}

// Many requests within one turn become a single queued call. Since the call is bound to this
// object, Qt drops it if the list is destroyed first.
void ConversationTileListView::requestSettle() {
    if (_settlePending) return;
    _settlePending = true;
    QMetaObject::invokeMethod(this, [this]() {
        // Cleared before settle() runs, because settle() may itself request the next round.
        _settlePending = false;
        settle();
    }, Qt::QueuedConnection);
}

void ConversationTileListView::settle() {
    if (!_model || _model->rowCount() == 0 || viewport()->height() <= 0) return;
    // Carries out a layout Qt has put off, so that the checks below see current positions and not
    // those from before the change.
    executeDelayedItemsLayout();
    if (staleNearViewport()) {
        // A few rounds at most: a width that keeps changing must not keep the list busy.
        if (_staleLayouts < 8) {
            // A clean pass, a model change or a scroll sets the count back to zero. After eight
            // stale rounds in a row the list rests until one of these happens.
            ++_staleLayouts;
            doItemsLayout();
            requestSettle();
        }
        return;
    }
    _staleLayouts = 0;
    if (measureAhead()) requestSettle(); // a few more on the next turn
}

// Accepts null to detach the list. The former model's connections are cut first, so its later
// signals no longer reach this list.
void ConversationTileListView::setTileModel(ConversationTileListModel *model) {
    for (const auto &connection : _modelConnections) disconnect(connection);
    _modelConnections.clear();
    // Set ahead of setModel(), so that overrides called from within it already see the new model.
    _model = model;
    _ids.reset();
    setModel(model);
    // Layouts cached for the former model's rows must not be used for the new ones.
    _delegate->clearCache();
    if (!model) return;
    // New or changed rows: the layout Qt schedules measures around the agent's place; then rows
    // ahead are laid out between frames.
    const auto changed = [this]() {
        _ids.reset(); // a row may have moved or changed its conversation
        _staleLayouts = 0;
        requestSettle();
    };
    _modelConnections << connect(model, &QAbstractItemModel::modelReset, this, changed)
                      << connect(model, &QAbstractItemModel::rowsInserted, this, changed)
                      << connect(model, &QAbstractItemModel::rowsRemoved, this, changed)
                      << connect(model, &QAbstractItemModel::dataChanged, this, changed);
}

// Without a value, refreshContext() goes back to the real window's width.
void ConversationTileListView::setWindowWidth(std::optional<double> width) {
    _windowWidth = width;
    refreshContext();
}

void ConversationTileListView::setRowOptions(bool shown) {
    if (_rowOptions == shown) return;
    _rowOptions = shown;
    refreshContext();
}

// Answers in viewport coordinates, rounded outwards to whole pixels. The rect is empty when the
// row is missing, has no button or is not laid out, so callers need only test for that.
QRect ConversationTileListView::rowOptionsRect(int row) const {
    if (!_model || !_model->rowAt(row)) return {};
    const QModelIndex index = _model->index(row);
    const auto *layout = _delegate->layoutFor(index);
    if (!layout || layout->optionsButton.isNull()) return {};
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return {};
    return layout->optionsButton.translated(rect.topLeft()).toAlignedRect();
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

// Builds the whole context afresh from the list's fields and surroundings. Setters, resizes,
// palette and font changes and the minute tick all come through here, so a new setting has to be
// copied into the context at this point to reach the rows.
void ConversationTileListView::refreshContext() {
    ConversationTileLayoutContext context;
    context.theme = kavelinThemeOf(this);
    context.windowWidth = _windowWidth.value_or(window() ? window()->width() : width());
    context.devicePixelRatio = devicePixelRatioF();
    context.masked = _masked;
    // The narrow scale needs both the options buttons and a window under 820 px. A text scale of
    // 1.0 then gives 0.9, and 1.3 gives 1.17, held at 1.1; otherwise the context's default of 1.0
    // stands.
    context.rowOptions = _rowOptions;
    // Narrow rows: the app's text scale × 0.9, kept between 0.9 and 1.1.
    if (_rowOptions && context.windowWidth < ConversationTileContentLayout::finishWindowWidth)
        context.textScale = std::clamp(KavelinMobileTypography::textScalerOf(this).textScaleFactor() * 0.9, 0.9, 1.1);
    context.now = _clock.now();
    context.zone = _zone;
    context.avatarImage = _avatarImages;
    // A different count afterwards means that cached layouts were dropped and heights may change,
    // so a new layout is scheduled. With an equal count a repaint is enough.
    const int before = _delegate->cachedLayouts();
    _delegate->setContext(context);
    updateRowWidth();
    if (before != _delegate->cachedLayouts()) scheduleDelayedItemsLayout();
    viewport()->update();
}

void ConversationTileListView::updateRowWidth() {
    // The viewport's width, not the widget's: a visible scroll bar may take part of the latter.
    const double w = viewport()->width();
    if (w != _delegate->rowWidth()) {
        _delegate->setRowWidth(w);
        scheduleDelayedItemsLayout();
    }
}

void ConversationTileListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    refreshContext();
}

void ConversationTileListView::changeEvent(QEvent *event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) refreshContext();
}

// The row returned belongs to the model, so callers copy it before running anything that could
// change the model. `rowRect` is written only when a row is hit.
const ConversationTileRow *ConversationTileListView::rowAtPoint(const QPoint &viewportPoint, QRect *rowRect) const {
    if (!_model) return nullptr;
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return nullptr;
    if (rowRect) *rowRect = visualRect(index);
    return _model->rowAt(index.row());
}

// One swipe exists at a time. The fields here serve the hit tests and the delegate's copy the
// painting, so both are set together; the action is worked out anew from the row's present state.
void ConversationTileListView::setSwipe(const QString &id, double offset, bool open) {
    _swipeId = id;
    _swipeOffset = offset;
    _swipeOpen = open;
    ConversationTileSwipeAction action = ConversationTileSwipeAction::none;
    if (_model) {
        const int i = _model->indexOf(id);
        if (const auto *row = _model->rowAt(i)) action = ConversationTileInteractions::swipeActionFor(*row);
    }
    _delegate->setSwipe(id, offset, action);
    viewport()->update();
}

void ConversationTileListView::closeSwipe() {
    if (_swipeId.isEmpty() && _swipeOffset == 0) return;
    setSwipe(QString(), 0, false);
}

// A left press is only recorded, not passed to QListView: what it does is decided on release, by a
// drag or by the long press.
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
    _pressId = row ? row->tile.conversationId : QString();
    if (row) {
        const QPoint global = event->globalPosition().toPoint();
        // Keeps the global position, as the event is gone when the timer fires, and finds the row
        // again by id. A drag or a release cancels the timer.
        _longPress = _clock.singleShot(longPressMicros, [this, global]() {
            if (!_pressActive || _dragging || !_model) return;
            const auto *pressed = _model->rowAt(_model->indexOf(_pressId));
            if (!pressed) return;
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
    // Starts a drag only when the move is clearly sideways: (9, 3) does, (8, 0) and (9, 12) do
    // not. Once started, the drag lasts until the release.
    if (!_dragging && std::abs(delta.x()) > 8 && std::abs(delta.x()) > std::abs(delta.y())) {
        _dragging = true;
        _longPress.cancel();
    }
    if (!_dragging || !_model) return;
    const auto *row = _model->rowAt(_model->indexOf(_pressId));
    // A row without a swipe action stays put, but the drag still counts, so its release does not
    // act as a tap.
    if (!row || ConversationTileInteractions::swipeActionFor(*row) == ConversationTileSwipeAction::none) return;
    // The pane is a quarter of the width, 90 px at 360. On a closed row a drag of -50 moves it by
    // -50, one of -200 stops at -90, and a drag to the right leaves it at 0.
    const double pane = viewport()->width() / 4.0;
    const double start = (_swipeOpen && _swipeId == _pressId) ? -pane : 0.0;
    setSwipe(_pressId, std::clamp(start + delta.x(), -pane, 0.0), false);
}

// Takes the first case that fits: end of a drag, long press already handled, release off the
// pressed row, open swipe pane, options button, finish button, and last the tap.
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
        // Half the pane decides: with 90 px, an offset of -45 snaps open and -44 closes.
        if (_swipeId == _pressId && _swipeOffset <= -pane / 2) setSwipe(_pressId, -pane, true);
        else closeSwipe();
        return;
    }
    // The menu is already open by now, so the release must not also select the conversation.
    if (_longPressFired) return;
    QRect rect;
    const ConversationTileRow *row = rowAtPoint(pos, &rect);
    if (!row || row->tile.conversationId != _pressId) return;
    // Copied because the callbacks started below may change the model and with it the row pointed
    // to.
    const ConversationTileRow current = *row;
    if (_swipeOpen && _swipeId == current.tile.conversationId) {
        // A press on the open pane runs its action; anywhere else on the row closes it.
        const auto *layout = _delegate->layoutFor(model()->index(_model->indexOf(_swipeId), 0));
        // Layout rects are relative to the row, hence the shift to viewport coordinates before the
        // comparison with the pointer.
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
    // The open pane belongs to another row here. It closes, and the click still takes effect on
    // the row it hit.
    if (_swipeOpen) closeSwipe();
    const auto *layout = _delegate->layoutFor(model()->index(_model->indexOf(current.tile.conversationId), 0));
    const QRect button = rowOptionsRect(_model->indexOf(current.tile.conversationId));
    if (button.contains(pos)) {
        openMenu(current, viewport()->mapToGlobal(button.center()));
        return;
    }
    if (layout && !layout->finishButton.isNull() && layout->finishButton.translated(rect.topLeft()).contains(pos)) {
        ConversationTileInteractions::startDetached(current.callbacks.finish, QStringLiteral("finish"));
        return;
    }
    ConversationTileInteractions::startDetached(current.callbacks.tap, QStringLiteral("tap"));
    // Right after selecting: the open chat of this conversation returns to its latest messages.
    if (current.callbacks.tap) ConversationLatestRequests::instance().request(current.tile.conversationId);
}

// Qt sends this in place of the second press, so _pressActive stays false and the second release
// does not tap again. The first click has already been handled on its own release.
void ConversationTileListView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const ConversationTileRow *row = rowAtPoint(event->position().toPoint());
    if (!row) return;
    ConversationTileInteractions::startDetached(row->callbacks.take, QStringLiteral("take"));
    event->accept();
}

void ConversationTileListView::contextMenuEvent(QContextMenuEvent *event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        openCurrentMenu();
        event->accept();
        return;
    }
    const ConversationTileRow *row = rowAtPoint(event->pos());
    if (!row) return;
    openMenu(*row, event->globalPos());
    event->accept();
}

void ConversationTileListView::keyPressEvent(QKeyEvent *event) {
    // Shift must be the only modifier with F10; other combinations go on to QListView.
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!menuKey) {
        QListView::keyPressEvent(event);
        return;
    }
    openCurrentMenu();
    event->accept();
}

// Opens the menu for the current row, or does nothing when there is none: the index is then -1,
// for which no row is found.
void ConversationTileListView::openCurrentMenu() {
    if (!_model) return;
    const int index = currentIndex().isValid() ? currentIndex().row() : -1;
    const ConversationTileRow *row = _model->rowAt(index);
    if (!row) return;
    const ConversationTileRow current = *row;
    // Scrolled into view first, because the rects read next decide where on the screen the menu
    // appears.
    scrollTo(_model->index(index));
    const QRect options = rowOptionsRect(index);
    const QRect rect = visualRect(_model->index(index));
    openMenu(current, viewport()->mapToGlobal(options.isEmpty() ? rect.center() : options.center()));
}

namespace {

// The row stays marked while its menu is open (and while the action chosen in it runs).
Task<void> markRowWhileMenuOpen(QPointer<ConversationTileListView> view, QString id, Task<void> menu) {
    co_await std::move(menu);
    // The list may have been destroyed while the menu was open; the QPointer is null then.
    if (view) view->markMenuRow(id, false);
}

} // namespace

QString ConversationTileListView::menuRow() const { return _delegate->menuRow(); }

// Closing clears the mark only if it still belongs to this conversation. If B's menu opens while
// A's action is still running, the end of A leaves B marked.
void ConversationTileListView::markMenuRow(const QString &conversationId, bool open) {
    if (open) _delegate->setMenuRow(conversationId);
    else if (_delegate->menuRow() == conversationId) _delegate->setMenuRow(QString());
    viewport()->update();
}

void ConversationTileListView::openMenu(const ConversationTileRow &row, const QPoint &globalPosition) {
    // Sent even when no menu function is set, so listeners learn of the request either way.
    emit contextMenuOpened(row.tile.conversationId);
    if (!_contextMenu) return;
    const QString id = row.tile.conversationId;
    markMenuRow(id, true);
    auto task = markRowWhileMenuOpen(this, id, _contextMenu(row, globalPosition, this));
    (void)task;
}

// Vertical scrolling closes the swipe, then asks for rows around the new place to be measured,
// unless doItemsLayout() is only putting its anchor back.
void ConversationTileListView::scrollContentsBy(int dx, int dy) {
    if (dy != 0 && !_swipeId.isEmpty()) closeSwipe();
    QListView::scrollContentsBy(dx, dy);
    if (dy != 0 && !_jumping) {
        _staleLayouts = 0; // a new place to measure around
        requestSettle();
    }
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
                // tooltipAt() expects a point relative to the row, so the row's top-left is taken
                // off.
                text = layout->tooltipAt(QPointF(help->pos() - rect.topLeft()));
                // A masked preview has no tooltip.
                if (_masked && layout->preview && layout->preview->maskable && text == layout->preview->tooltip) text.clear();
            }
        }
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        // Handled with or without a text, so QListView does not go on to show a tooltip of its
        // own.
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace kavelin::message
