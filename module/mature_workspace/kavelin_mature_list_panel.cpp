/*
 * Shows the conversations of a workspace controller as a list, or one of four other pages:
 * loading, error, empty, or no match among the loaded rows. Signals from the controller and the
 * outbox lead to rebuild, which chooses the page, builds the tiles and holds the scroll position.
 * Further pages are requested from the scroll handlers, but just while a user gesture is marked in
 * _userPaginating, so that position changes made by the code do not load more by themselves. The
 * scroll actions are handed out as callbacks that may outlive the panel.
 */
#include "mature_workspace/kavelin_mature_list_panel.h"

#include "mature_workspace/kavelin_mature_filter_state.h"
#include "mature_workspace/kavelin_mature_inbox_data.h"
#include "mature_workspace/kavelin_mature_outbox_controller.h"
#include "mature_workspace/kavelin_mature_workspace_controller.h"
#include "message/chat/widgets/conversation/conversation_tile_list_view.h"
#include "message/chat/widgets/conversation/conversation_tile_model.h"
#include "privacy/privacy_masking_builder.h"
#include "shell/kit/kavelin_busy_ring.h"
#include "shell/kit/kavelin_shell_icons.h"
#include "shell/kit/kavelin_shell_widgets.h"
#include "runtime/async/shared_completion.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace kavelin::mature_workspace {

using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace mature_list_panel {

// Equal stretches on all four sides keep the content in the middle. Adding it to the layout also
// makes the page its parent, which is why callers can pass widgets created without one.
QWidget *centred(QWidget *content, QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(content);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return page;
}

// These are the keys that count as a paging gesture in eventFilter; other keys leave the paging
// mark untouched.
bool isTrustedScrollKey(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

} // namespace mature_list_panel

KavelinMatureListPanel::KavelinMatureListPanel(KavelinMatureWorkspaceController *controller,
                                               KavelinMatureConversationActions actions, bool owner, QWidget *parent,
                                               Clock *clock)
    : QWidget(parent), _actions(std::move(actions)), _owner(owner), _clock(clock ? *clock : Clock::shared()) {
    using namespace mature_list_panel;
    setObjectName(QStringLiteral("kavelin-mature-list-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0); // the right border is painted
    column->setSpacing(0);
    auto *area = new QWidget(this);
    _stack = new QStackedLayout(area);
    column->addWidget(area, 1);

    auto *ring = new KavelinBusyRing(28, 3, kavelinThemeOf(this).scheme.primary);
    ring->setObjectName(QStringLiteral("kavelin-mature-list-progress"));
    ring->setAccessibleName(QStringLiteral("Chargement des conversations"));
    _loadingPage = centred(ring, area);

    auto *reload = new KavelinShellButton(QStringLiteral("Recharger Kavelin"), KavelinShellButton::Kind::filled,
                                          KavelinShellIcon::refresh);
    reload->setObjectName(QStringLiteral("kavelin-mature-list-reload"));
    connect(reload, &QAbstractButton::clicked, this, [this]() {
        if (!_controller) return;
        // Nothing waits for the retry here. The page changes when the controller emits changed and
        // rebuild runs.
        Task<void> retry = _controller->retryInbox();
        Q_UNUSED(retry);
    });
    _errorPage = centred(reload, area);
    _emptyPage = centred(buildEmptyState(), area);
    auto *noMatch = new KavelinShellLabel(QStringLiteral("Aucune correspondance parmi les conversations chargées."),
                                          KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    noMatch->setAlignment(Qt::AlignCenter);
    noMatch->setWordWrap(true);
    _noMatchPage = centred(noMatch, area);

    _listPage = new QWidget(area);
    auto *listColumn = new QVBoxLayout(_listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    _list = new ConversationTileListView(_listPage, &_clock);
    _list->setObjectName(QStringLiteral("kavelin-mature-conversation-list"));
    _list->setAccessibleDescription(QStringLiteral("kavelin.list.viewport.v1|idle"));
    _model = new ConversationTileListModel(_list);
    _list->setTileModel(_model);
    // Key presses arrive at the list and wheel events at its viewport, so both have to be watched.
    _list->installEventFilter(this);
    _list->viewport()->installEventFilter(this);
    listColumn->addWidget(_list, 1);
    auto *moreRing = new KavelinBusyRing(20, 2.5, kavelinThemeOf(this).scheme.primary);
    moreRing->setObjectName(QStringLiteral("kavelin-mature-list-more"));
    _moreIndicator = centred(moreRing, _listPage);
    _moreIndicator->setFixedHeight(40);
    _moreIndicator->hide();
    listColumn->addWidget(_moreIndicator);
    // valueChanged also fires for moves made by code, so onScrolled relies on the paging mark to
    // tell them apart. sliderPressed sets that mark at the start of a drag, before the first move.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &KavelinMatureListPanel::onScrolled);
    connect(_list->verticalScrollBar(), &QScrollBar::sliderPressed, this, &KavelinMatureListPanel::noteUserPagination);

    for (QWidget *page : {_loadingPage, _errorPage, _emptyPage, _noMatchPage, _listPage}) _stack->addWidget(page);

    // The callback uses the list and rebuilds the pages, so it is registered after they exist. A
    // rebuild is needed because the masked flag is also passed into each tile when it is built.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        _list->setMasked(masked);
        rebuild();
    });
    setController(controller);
}

KavelinMatureListPanel::~KavelinMatureListPanel() = default;

QWidget *KavelinMatureListPanel::buildEmptyState() {
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setSpacing(12);
    auto *icon = new KavelinIconView(KavelinShellIcon::inbox, 34, KavelinIconView::Tone::muted);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = new KavelinShellLabel(QStringLiteral("Aucune conversation pour ces filtres."),
                                       KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::onSurface);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto *reset = new KavelinShellButton(QStringLiteral("Réinitialiser les filtres"), KavelinShellButton::Kind::outlined,
                                         KavelinShellIcon::sync);
    reset->setObjectName(QStringLiteral("kavelin-reset-empty-filters"));
    connect(reset, &QAbstractButton::clicked, this, [this]() {
        if (_controller) _controller->filters().reset();
    });
    column->addWidget(reset, 0, Qt::AlignHCenter);
    return box;
}

void KavelinMatureListPanel::setActions(KavelinMatureConversationActions actions) {
    // The actions are built into the tiles, so existing rows would keep the old ones without a
    // rebuild.
    _actions = std::move(actions);
    rebuild();
}

// The old connection is dropped first so that the previous controller can no longer trigger a
// rebuild. Emptying the rows keeps the scroll anchor from being taken from the previous
// controller's conversations. A null controller is accepted and shows the loading page.
void KavelinMatureListPanel::setController(KavelinMatureWorkspaceController *controller) {
    if (_changed) disconnect(_changed);
    _controller = controller;
    _lastListKey.reset();
    _userPaginating = false;
    _model->setRows({});
    if (_controller)
        _changed = connect(_controller, &KavelinMatureWorkspaceController::changed, this, &KavelinMatureListPanel::rebuild);
    rebuild();
}

// Null is accepted: the rows are then built without pending previews.
void KavelinMatureListPanel::setOutbox(KavelinMatureOutboxController *outbox) {
    if (_outboxChanged) disconnect(_outboxChanged);
    _outbox = outbox;
    if (_outbox)
        _outboxChanged = connect(_outbox, &KavelinMatureOutboxController::changed, this, &KavelinMatureListPanel::rebuild);
    rebuild();
}

// Runs on each changed signal and rebuilds the rows from the controller's present state, so it can
// be called at any time.
void KavelinMatureListPanel::rebuild() {
    if (!_controller || _controller->disposed) {
        _area = Area::loading;
        _stack->setCurrentWidget(_loadingPage);
        return;
    }
    KavelinMatureWorkspaceController &controller = *_controller;
    // A new list identity (filters, search, session) starts the paging gesture over.
    const QString listKey =
        controller.repository().sessionKey() + QLatin1Char('|') + controller.filters().listIdentity();
    // After setController the stored key is empty and differs from any text, so the first rebuild
    // also clears the mark.
    if (_lastListKey != listKey) _userPaginating = false;
    _lastListKey = listKey;

    const QList<KavelinWorkspaceInboxItem> visible = controller.visibleItems();
    // Loading and error take the whole panel just while no item is loaded, so a refresh that fails
    // leaves the present rows on screen. The loaded items are tested before the visible ones: 30
    // loaded items that all fail the local filters give the no-match page, not the empty one.
    if (controller.loading && controller.items.isEmpty()) _area = Area::loading;
    else if (controller.inboxError && controller.items.isEmpty()) _area = Area::error;
    else if (controller.items.isEmpty()) _area = Area::empty;
    else if (visible.isEmpty()) _area = Area::noLocalMatch;
    else _area = Area::list;

    // Indexed by the numeric value of Area, so this order must follow the enum's.
    QWidget *pages[] = {_loadingPage, _errorPage, _emptyPage, _noMatchPage, _listPage};
    _stack->setCurrentWidget(pages[int(_area)]);
    if (_area != Area::list) {
        // With the model emptied, no outdated row can serve as scroll anchor when the list comes
        // back.
        _model->setRows({});
        _moreIndicator->hide();
        return;
    }
    const double width = window() ? window()->width() : 1280;
    QList<ConversationTileRow> rows;
    rows.reserve(visible.size());
    for (const KavelinWorkspaceInboxItem &item : visible) {
        const bool selected = controller.selectedConversationId == item.conversation->id;
        const std::optional<KavelinOutboxInboxPreview> pending =
            _outbox ? _outbox->inboxPreviewFor(controller.workspaceId(), item) : std::nullopt;
        rows.append(buildKavelinMatureConversationTile(item, controller, _actions, _masked, selected, width, pending));
    }
    // A refresh that reorders the rows (a conversation moving to the top) must not move what the
    // agent is looking at: away from the top, the first visible row stays where it was.
    QScrollBar *bar = _list->verticalScrollBar();
    std::optional<std::pair<QString, int>> anchor;
    // At the very top no anchor is taken, so a conversation that moves up to the first place comes
    // into view.
    if (bar->value() > 0) {
        const QModelIndex top = _list->indexAt(QPoint(1, 1));
        // The stored top is relative to the viewport and is negative when the row is partly
        // scrolled out.
        if (const ConversationTileRow *row = top.isValid() ? _model->rowAt(top.row()) : nullptr)
            anchor = std::make_pair(row->tile.conversationId, _list->visualRect(top).top());
    }
    _model->setRows(std::move(rows));
    if (anchor) {
        const int row = _model->indexOf(anchor->first);
        // If the anchored conversation is no longer in the list, the scroll position is left as
        // the view has it.
        if (row >= 0) {
            // The layout must be done now, because visualRect below has to give the positions of
            // the new rows.
            _list->doItemsLayout();
            const QModelIndex index = _model->index(row);
            // With the bar at 300, an anchor stored at -20 and now found at 60 gives 300 + 60 + 20
            // = 380, which puts the row back at -20.
            bar->setValue(bar->value() + _list->visualRect(index).top() - anchor->second);
        }
    }
    _list->setWindowWidth(width);
    _moreIndicator->setVisible(controller.loadingMore);
}

// The mark lasts until scrolling has rested for 150 ms with the slider released, or until the list
// identity or the controller changes.
void KavelinMatureListPanel::noteUserPagination() { _userPaginating = true; }

void KavelinMatureListPanel::checkPagination() {
    if (!_controller || !_userPaginating || _area != Area::list) return;
    const QScrollBar *bar = _list->verticalScrollBar();
    // Pixels left below the viewport; the next page is requested before the end is reached.
    const int remaining = std::max(0, bar->maximum() - bar->value());
    if (remaining < kLoadMoreDistance) {
        Task<void> more = _controller->loadMore();
        Q_UNUSED(more);
    }
}

void KavelinMatureListPanel::onScrolled() {
    checkPagination();
    QPointer<KavelinMatureListPanel> self(this);
    // The timer may fire after the panel is gone, hence the guarded pointer. While the slider is
    // held the mark stays up, so a pause in the middle of a drag does not end the gesture.
    _scrollEnd = _clock.singleShot(millis(150), [self]() {
        if (self && !self->_list->verticalScrollBar()->isSliderDown()) self->_userPaginating = false;
    });
}

bool KavelinMatureListPanel::canScroll() const {
    const QScrollBar *bar = _list->verticalScrollBar();
    return _area == Area::list && bar->maximum() > bar->minimum();
}

// An action left empty is not available at the moment. Bottom is also offered for a list too short
// to scroll when more pages exist, since it loads them first.
KavelinMatureListPanel::ScrollActions KavelinMatureListPanel::scrollActions() {
    ScrollActions actions;
    if (!_controller || _area != Area::list) return actions;
    _list->doItemsLayout(); // the scroll range of the rows just set
    const bool scrolls = canScroll();
    QPointer<KavelinMatureListPanel> self(this);
    // Wraps a member coroutine in a plain callback that does nothing once the panel has been
    // destroyed.
    const auto run = [self](Task<void> (KavelinMatureListPanel::*action)()) {
        return [self, action]() {
            if (!self) return;
            Task<void> running = (self.data()->*action)();
            Q_UNUSED(running);
        };
    };
    if (scrolls) actions.top = run(&KavelinMatureListPanel::scrollToTop);
    if (scrolls || _controller->hasMoreItems()) actions.bottom = run(&KavelinMatureListPanel::scrollToBottom);
    const std::optional<QString> selected = _controller->selectedConversationId;
    // A selected conversation hidden by the local filters has no row, so it cannot be recentred.
    if (scrolls && selected && _model->indexOf(*selected) >= 0)
        actions.recenter = run(&KavelinMatureListPanel::recenterSelected);
    return actions;
}

// Moves the bar step by step and completes at the end of the animation. From 400 to 100, a
// progress of 0.25 sets the bar to 325. Targets outside the bar's range are clamped.
Task<void> KavelinMatureListPanel::animateTo(int offset) {
    QScrollBar *bar = _list->verticalScrollBar();
    const int from = bar->value();
    const int to = std::clamp(offset, bar->minimum(), bar->maximum());
    SharedCompletion<void> arrived;
    QPointer<QScrollBar> target(bar);
    QPointer<QVariantAnimation> animation = ui::motion::animate(
        bar, kScrollAnimationMs,
        [target, from, to](double t) {
            if (target) target->setValue(int(std::lround(from + (to - from) * t)));
        },
        [arrived]() mutable { arrived.complete(); });
    // Torn down with the list, the animation never finishes: the wait ends all the same.
    if (animation) connect(animation, &QObject::destroyed, [arrived]() mutable { arrived.complete(); });
    // No member is touched after this wait, because the panel may be gone when it ends.
    co_await arrived;
}

Task<void> KavelinMatureListPanel::scrollToTop() {
    noteUserPagination();
    co_await animateTo(0);
}

// Loads the remaining pages first, then scrolls to the end of the extended list.
Task<void> KavelinMatureListPanel::scrollToBottom() {
    QPointer<KavelinMatureListPanel> self(this);
    noteUserPagination();
    if (_controller) {
        QPointer<KavelinMatureWorkspaceController> controller(_controller);
        co_await controller->loadToEnd();
        // The panel can be destroyed while the pages load, so it is checked before any member is
        // used again.
        if (!self) co_return;
    }
    _list->doItemsLayout(); // the rows of the last pages count in the extent
    // Marked again because the rest timer or a rebuild may have cleared the mark during loading.
    noteUserPagination();
    co_await animateTo(_list->verticalScrollBar()->maximum());
}

// Places the bar in proportion to the row's index instead of measuring the row: index 5 of 11 rows
// with a maximum of 1000 gives 1000 * 5 / 10 = 500. A single row uses the denominator 1, which
// avoids a division by zero.
Task<void> KavelinMatureListPanel::recenterSelected() {
    noteUserPagination();
    if (!_controller || !_controller->selectedConversationId) co_return;
    const int index = _model->indexOf(*_controller->selectedConversationId);
    if (index < 0) co_return;
    const int count = _model->rowCount();
    const int denominator = count >= 2 ? count - 1 : 1;
    const QScrollBar *bar = _list->verticalScrollBar();
    co_await animateTo(int(std::lround(double(bar->maximum()) * index / denominator)));
}

bool KavelinMatureListPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _list || watched == _list->viewport()) {
        if (event->type() == QEvent::Wheel) {
            noteUserPagination();
            // At the very end the wheel moves nothing; it may still ask for the next page.
            checkPagination();
        } else if (event->type() == QEvent::KeyPress &&
                   mature_list_panel::isTrustedScrollKey(static_cast<QKeyEvent *>(event)->key())) {
            // Just marks the gesture. If the key then moves the list, valueChanged leads to the
            // paging check.
            noteUserPagination();
        }
    }
    // The events are observed and not consumed, so the list still scrolls.
    return QWidget::eventFilter(watched, event);
}

void KavelinMatureListPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    painter.fillRect(rect(), theme.scheme.surface);
    // This column is the one kept free by the layout's right margin of 1.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), theme.divider);
}

void KavelinMatureListPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Tiles follow the width of the window, not of the panel. On the other pages nothing is
    // needed, as rebuild sets the width when the list is shown.
    if (_area == Area::list && window()) _list->setWindowWidth(window()->width());
}

} // namespace kavelin::mature_workspace
