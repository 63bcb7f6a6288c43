/*
 * Shows the loaded conversations of a workspace as a scrolling list, with tools, filters, a search
 * field and channel pills above it. Each change signal of the controller makes the panel pick one
 * of five pages, turn the visible items into rows and hold the scroll position. The controls
 * listen to the same signal and write the agent's choices into the controller's filter state,
 * which the next rebuild reads back. A controller has to be exchanged through setController, which
 * renews the signal connections and drops what was remembered of the old one.
 */
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "reconciliation/qvtr_reconciliation_boundary.h"

#include "inbox_screen/kavelin_mature_colors.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_list_viewport_binding.h"
#include "inbox_screen/kavelin_mature_loaded_label_notice.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "chat_header_actions/whatsapp_permission_notifications.h"
#include "conversation_list/conversation_tile_model.h"
#include "privacy/privacy_masking_builder.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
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

// Puts `content` in the middle of a new page by stretches on all four sides. The layouts give
// `content` the page as its parent, so it is deleted with the page.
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

// Names the keys the event filter counts as scrolling by the agent. Any other key, a letter or
// Enter for instance, leaves the paging gesture and a pending restore as they are.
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
    // The controls start without a controller, so their first rebuild returns before it asks for
    // the scroll actions. That matters here, because the list and model which scrollActions reads
    // are created further down.
    _controls = new KavelinMatureListControls(nullptr, nullptr, owner, [this]() {
        const ScrollActions actions = scrollActions();
        return KavelinMatureListControls::Scroll{actions.top, actions.bottom, actions.recenter};
    }, this);
    column->addWidget(_controls);
    _localNotice = new KavelinMatureLoadedLabelNotice(this);
    _localNotice->hide();
    column->addWidget(_localNotice);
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
    // The controller is looked up at the click, not captured, so the button acts on whichever
    // controller the panel has by then.
    connect(reload, &QAbstractButton::clicked, this, [this]() {
        if (!_controller) return;
        Task<void> retry = _controller->retryInbox();
        Q_UNUSED(retry);
    });
    _errorPage = centred(reload, area);
    _emptyPage = buildEmptyState();
    _emptyPage->setParent(area);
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
    _list->setAccessibleDescription(QStringLiteral("kavelin.list.viewport.v1|") +
                                    KavelinMatureListRestoreResult().semanticsValue());
    _model = new ConversationTileListModel(_list);
    _list->setTileModel(_model);
    _list->setRowOptions(true); // narrow windows: each row ends with its menu's button
    // Key presses reach the list while wheel events reach its viewport, so the filter has to sit
    // on both.
    _list->installEventFilter(this);
    _list->viewport()->installEventFilter(this);
    // The QVTR check of the loaded rows; under the page's Brissel monitor it stays idle.
    QPointer<KavelinMatureListPanel> panel(this);
    // Searches all loaded items and not just the visible ones, so a conversation hidden by the
    // local filter can still be opened. An id that is not loaded does nothing.
    const auto openRow = [panel](QString conversationId) {
        if (!panel || !panel->_controller) return;
        for (const KavelinWorkspaceInboxItem &item : panel->_controller->items)
            if (item.conversation->id == conversationId) return panel->_controller->select(item);
    };
    reconciliation::QvtrReconciliationBoundary::Dependencies qvtr;
    qvtr.backend.clock = &_clock;
    _qvtr = new reconciliation::QvtrReconciliationBoundary(_list, {}, openRow, seconds(300), qvtr, _listPage);
    // The list was handed to the boundary, so the boundary goes into the column in its place, with
    // the stretch that gives it the remaining height.
    listColumn->addWidget(_qvtr, 1);
    auto *moreRing = new KavelinBusyRing(20, 2.5, kavelinThemeOf(this).scheme.primary);
    moreRing->setObjectName(QStringLiteral("kavelin-mature-list-more"));
    _moreIndicator = centred(moreRing, _listPage);
    _moreIndicator->setFixedHeight(40);
    _moreIndicator->hide();
    listColumn->addWidget(_moreIndicator);
    // valueChanged also fires when code moves the bar, so onScrolled by itself does not count as a
    // gesture of the agent. sliderPressed comes only from a drag, and it marks the gesture before
    // the first movement.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &KavelinMatureListPanel::onScrolled);
    connect(_list->verticalScrollBar(), &QScrollBar::sliderPressed, this, &KavelinMatureListPanel::noteUserPagination);

    for (QWidget *page : {_loadingPage, _errorPage, _emptyPage, _noMatchPage, _listPage}) _stack->addWidget(page);

    // The mask is passed to the list and also kept in `_masked`, because rebuild hands it to every
    // tile it builds. The rebuild here replaces the rows made under the former setting.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        _list->setMasked(masked);
        rebuild();
    });
    // Has to stay last: it ends in rebuild, which uses the pages, the model, the notice and the
    // boundary created above.
    setController(controller);
}

// Detaches the viewport binding while the list still exists; the child widgets are deleted later,
// in the base class's destructor.
KavelinMatureListPanel::~KavelinMatureListPanel() { unbindViewport(); }

// The binding holds a plain pointer to the coordinator, so it must go before the coordinator is
// disposed and freed. Calling this with nothing bound does nothing.
void KavelinMatureListPanel::unbindViewport() {
    _viewportBinding.reset(); // detaches
    if (_viewport) _viewport->dispose();
    _viewport.reset();
}

// Makes a fresh coordinator and binding for the present controller, and leaves both empty when
// there is none. The binding reads the panel through the callbacks below. Each of them first
// checks that the panel lives and, where it needs one, that a controller is set, and otherwise
// answers with an empty key, no selection or not committed.
void KavelinMatureListPanel::bindViewport() {
    unbindViewport();
    if (!_controller) return;
    _viewport = std::make_unique<KavelinMatureListViewportCoordinator>();
    QPointer<KavelinMatureListPanel> self(this);
    KavelinMatureListViewportBinding::Providers providers;
    providers.listKey = [self]() {
        return self && self->_controller ? self->_controller->filters().listIdentity() : QString();
    };
    providers.selectedId = [self]() -> std::optional<QString> {
        if (!self || !self->_controller) return std::nullopt;
        return self->_controller->selectedConversationId;
    };
    providers.committed = [self]() { return self && self->_controller && self->_controller->listIdentityCommitted(); };
    // Only visible rows can be selected again. If the conversation is no longer among them, the
    // selection stays as it is.
    providers.restoreSelection = [self](const QString &conversationId) {
        if (!self || !self->_controller) return;
        for (const KavelinWorkspaceInboxItem &item : self->_controller->visibleItems())
            if (item.conversation->id == conversationId) {
                self->_controller->select(item);
                return;
            }
    };
    // The restore result is published as the list's accessible description. rebuild reads that
    // same text back as one of the inputs of the reconciliation boundary, so its prefix belongs to
    // both uses.
    providers.restoreTextChanged = [self](const QString &text) {
        if (self) self->_list->setAccessibleDescription(QStringLiteral("kavelin.list.viewport.v1|") + text);
    };
    _viewportBinding = std::make_unique<KavelinMatureListViewportBinding>(_list, _viewport.get(), std::move(providers), _clock);
}

// Returns a box without a parent; the constructor gives it one before it goes into the stack. The
// reset button looks up the controller when clicked, so the page can be built before a controller
// is set.
QWidget *KavelinMatureListPanel::buildEmptyState() {
    // The sentence takes the width of the list, so it breaks onto lines rather than being cut.
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(12);
    column->addStretch();
    auto *icon = new KavelinIconView(KavelinShellIcon::inbox, 34, KavelinIconView::Tone::muted);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = new KavelinShellLabel(QStringLiteral("Aucune conversation pour ces filtres."),
                                       KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::onSurface);
    text->setAlignment(Qt::AlignCenter);
    text->setObjectName(QStringLiteral("kavelin-empty-filters-text"));
    column->addWidget(text);
    auto *reset = new KavelinShellButton(QStringLiteral("Réinitialiser les filtres"), KavelinShellButton::Kind::outlined,
                                         KavelinShellIcon::sync);
    reset->setObjectName(QStringLiteral("kavelin-reset-empty-filters"));
    reset->setWrapsText(true);
    connect(reset, &QAbstractButton::clicked, this, [this]() {
        if (_controller) _controller->filters().reset();
    });
    column->addWidget(reset, 0, Qt::AlignHCenter);
    column->addStretch();
    return box;
}

void KavelinMatureListPanel::setActions(KavelinMatureConversationActions actions) {
    _actions = std::move(actions);
    rebuild();
}

// Keeps the coordinator and passes it to the controls, which rebuild at once. setController passes
// the stored one on again, and only a null controller clears it there.
void KavelinMatureListPanel::setCoordinator(KavelinMatureActionCoordinator *coordinator) {
    _coordinator = coordinator;
    _controls->setController(_controller, _coordinator);
}

// Moves the panel to another controller, or to none. The old signal is cut first, then everything
// tied to the old list is dropped: its key, the paging gesture, the rows and the viewport binding.
// The closing rebuild is needed because the new controller's signal may not fire for some time.
void KavelinMatureListPanel::setController(KavelinMatureWorkspaceController *controller) {
    if (_changed) disconnect(_changed);
    _controller = controller;
    _lastListKey.reset();
    _userPaginating = false;
    // Emptied before the new binding is made, so that it does not start on the rows of the former
    // controller.
    _model->setRows({});
    bindViewport();
    // This connection is made before the one in the controls' own setController below. Qt calls
    // slots in the order they were connected, so on each change the rows and `_area` are already
    // up to date when the controls ask for the scroll actions.
    if (_controller)
        _changed = connect(_controller, &KavelinMatureWorkspaceController::changed, this, &KavelinMatureListPanel::rebuild);
    if (!_controller) _coordinator = nullptr;
    _controls->setController(_controller, _coordinator);
    _localNotice->setController(_controller);
    rebuild();
}

KavelinMatureLoadedLabelNotice *KavelinMatureListPanel::localFilterNotice() const {
    // Asks whether the notice would show inside the panel, so the answer is right even while the
    // panel itself is not on screen.
    return _localNotice->isVisibleTo(const_cast<KavelinMatureListPanel *>(this)) ? _localNotice : nullptr;
}

// The outbox gives each row its pending preview, so a change in it rebuilds the rows just as a
// change of the controller does. Null takes the previews away.
void KavelinMatureListPanel::setOutbox(KavelinMatureOutboxController *outbox) {
    if (_outboxChanged) disconnect(_outboxChanged);
    _outbox = outbox;
    if (_outbox)
        _outboxChanged = connect(_outbox, &KavelinMatureOutboxController::changed, this, &KavelinMatureListPanel::rebuild);
    rebuild();
}

// Brings the panel in line with the controller: paging state, reconciliation inputs, local notice,
// page and rows, in that order. It is safe to repeat with unchanged data, since everything is
// worked out anew from the controller except the scroll anchor, which is read from the list before
// the rows are replaced.
void KavelinMatureListPanel::rebuild() {
    if (!_controller || _controller->disposed) {
        _localNotice->hide();
        // Leaving the list area is enough to switch off paging and the scroll actions, since each
        // of them checks `_area` first.
        _area = Area::loading;
        _stack->setCurrentWidget(_loadingPage);
        return;
    }
    KavelinMatureWorkspaceController &controller = *_controller;
    // A new list identity (filters, search, session) starts the paging gesture over.
    const QString listKey =
        controller.repository().sessionKey() + QLatin1Char('|') + controller.filters().listIdentity();
    // After setController the stored key is empty and differs from any text, so the first rebuild
    // clears the gesture too. Later rebuilds under the same key, such as one for a newly loaded
    // page, let the gesture go on.
    if (_lastListKey != listKey) _userPaginating = false;
    _lastListKey = listKey;

    const QList<KavelinWorkspaceInboxItem> visible = controller.visibleItems();
    QStringList shownIds;
    for (const KavelinWorkspaceInboxItem &item : visible) shownIds.append(item.conversation->id);
    // The last value tells the boundary that the list is settled: nothing loading, nothing
    // refreshing and no error. While it is false, the ids beside it may be those of a list still
    // in change.
    _qvtr->setInputs({shownIds, _list->accessibleDescription(), controller.workspaceId(),
                      !controller.loading && !controller.refreshing && !controller.inboxError});
    // With no loaded item there is nothing the local filter could hide, so the notice stays away
    // and the page itself explains the state.
    const bool narrowed = controller.localViewportFilterActive() && !controller.items.isEmpty();
    if (narrowed) _localNotice->update(controller, int(visible.size()));
    _localNotice->setVisible(narrowed);
    // Loading and error take over the page only when nothing is loaded: with 40 items and a failed
    // refresh the list stays. With no items, loading wins over an earlier error. With 40 items of
    // which the local filter lets none through, the result is noLocalMatch and not empty.
    if (controller.loading && controller.items.isEmpty()) _area = Area::loading;
    else if (controller.inboxError && controller.items.isEmpty()) _area = Area::error;
    else if (controller.items.isEmpty()) _area = Area::empty;
    else if (visible.isEmpty()) _area = Area::noLocalMatch;
    else _area = Area::list;

    // Indexed by the number of the Area value, so the order here must follow the order of the
    // enumerators. A new area needs its page at the same position.
    QWidget *pages[] = {_loadingPage, _errorPage, _emptyPage, _noMatchPage, _listPage};
    _stack->setCurrentWidget(pages[int(_area)]);
    if (_area != Area::list) {
        // The hidden list keeps no rows of an earlier state. The next rebuild that reaches the
        // list area fills it again.
        _model->setRows({});
        _moreIndicator->hide();
        return;
    }
    // Rows are laid out by the width of the whole window and not of the panel; resizeEvent passes
    // the same measure.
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
    // Stays empty at the very top, so there a conversation that moves up comes into view instead
    // of pushing the list down.
    std::optional<std::pair<QString, int>> anchor;
    if (bar->value() > 0) {
        // One pixel inside the corner lies on the first row in view. Its top is usually negative,
        // as the row is partly scrolled out: a row begun 12 px above the edge gives -12.
        const QModelIndex top = _list->indexAt(QPoint(1, 1));
        if (const ConversationTileRow *row = top.isValid() ? _model->rowAt(top.row()) : nullptr)
            anchor = std::make_pair(row->tile.conversationId, _list->visualRect(top).top());
    }
    _model->setRows(std::move(rows));
    if (anchor) {
        // The anchor is found by conversation id, because its row number may have changed. When
        // the conversation has left the list, the position is not corrected.
        const int row = _model->indexOf(anchor->first);
        if (row >= 0) {
            // Item views lay out lazily. Without this call the rectangle and the range of the bar
            // could still be those of the old rows.
            _list->doItemsLayout();
            const QModelIndex index = _model->index(row);
            // Moves the bar by as much as the anchor has shifted. With the bar at 300, an old top
            // of -12 and a new top of 58, the value becomes 300 + 58 + 12 = 370, which puts the
            // row back at -12. The sum needs a bar that counts in pixels.
            bar->setValue(bar->value() + _list->visualRect(index).top() - anchor->second);
        }
    }
    _list->setWindowWidth(width);
    _moreIndicator->setVisible(controller.loadingMore);
    // Comes after the rows and the anchor correction, so the binding is asked only when the list
    // has its new content and position.
    if (_viewportBinding) _viewportBinding->schedule();
}

// Marks the scrolling that follows as the agent's. Without the mark checkPagination loads nothing,
// so moves made by code, such as a restored position, do not fetch further pages.
void KavelinMatureListPanel::noteUserPagination() {
    _userPaginating = true;
    // Every trusted scroll of the agent ends a restore still pending: it never fights them.
    if (_viewportBinding) _viewportBinding->noteTrustedUserScroll();
}

// Asks for the next page when the agent scrolls near the end. With a maximum of 1000 and a value
// of 900, 100 remain, and that is compared with kLoadMoreDistance. No request is remembered here,
// so each scroll step within the distance calls loadMore again.
void KavelinMatureListPanel::checkPagination() {
    if (!_controller || !_userPaginating || _area != Area::list) return;
    const QScrollBar *bar = _list->verticalScrollBar();
    const int remaining = std::max(0, bar->maximum() - bar->value());
    if (remaining < kLoadMoreDistance) {
        Task<void> more = _controller->loadMore();
        Q_UNUSED(more);
    }
}

// Runs for every movement of the bar, by the agent or by code. Paging is checked before the timer
// is set, while the gesture is still marked.
void KavelinMatureListPanel::onScrolled() {
    checkPagination();
    if (_viewportBinding) _viewportBinding->schedule();
    QPointer<KavelinMatureListPanel> self(this);
    // Closes the gesture 150 ms after a scroll step, so that a later move by code does not page. A
    // slider that is still held keeps it open, and dragging on can load more.
    _scrollEnd = _clock.singleShot(millis(150), [self]() {
        if (self && !self->_list->verticalScrollBar()->isSliderDown()) self->_userPaginating = false;
    });
}

bool KavelinMatureListPanel::canScroll() const {
    const QScrollBar *bar = _list->verticalScrollBar();
    return _area == Area::list && bar->maximum() > bar->minimum();
}

// Offers only the actions that would do something now; an empty function stands for one that is
// not available. The bottom is offered even when the rows do not fill the view, as long as more
// pages can be loaded. Recentring needs a scroll range and a selected conversation among the rows.
KavelinMatureListPanel::ScrollActions KavelinMatureListPanel::scrollActions() {
    ScrollActions actions;
    if (!_controller || _area != Area::list) return actions;
    _list->doItemsLayout(); // the scroll range of the rows just set
    const bool scrolls = canScroll();
    QPointer<KavelinMatureListPanel> self(this);
    // Turns a member coroutine into a plain callback that first checks the panel, as the header
    // buttons holding it may be pressed at any later time.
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
    if (scrolls && selected && _model->indexOf(*selected) >= 0)
        actions.recenter = run(&KavelinMatureListPanel::recenterSelected);
    return actions;
}

// Scrolls to `offset`, held within the range of the bar, and resumes its caller when the animation
// has ended. The target is fixed at the start, so rows added on the way do not move it.
Task<void> KavelinMatureListPanel::animateTo(int offset) {
    QScrollBar *bar = _list->verticalScrollBar();
    const int from = bar->value();
    const int to = std::clamp(offset, bar->minimum(), bar->maximum());
    // Completed both by the end of the animation and by its destruction. The two can follow each
    // other for one animation, so the completion has to accept a second call.
    SharedCompletion<void> arrived;
    QPointer<QScrollBar> target(bar);
    QPointer<QVariantAnimation> animation = ui::motion::animate(
        bar, kScrollAnimationMs,
        [target, from, to](double t) {
            // Goes from start to target in proportion to `t`: from 200 to 800, `t` = 0.5 gives
            // 500. Each step fires valueChanged and so passes through onScrolled.
            if (target) target->setValue(int(std::lround(from + (to - from) * t)));
        },
        [arrived]() mutable { arrived.complete(); });
    // Torn down with the list, the animation never finishes: the wait ends all the same.
    if (animation) connect(animation, &QObject::destroyed, [arrived]() mutable { arrived.complete(); });
    co_await arrived;
}

Task<void> KavelinMatureListPanel::scrollToTop() {
    // A position restore still pending would pull the list back, so it is ended before the
    // animation starts.
    noteUserPagination();
    co_await animateTo(0);
}

// Loads all further pages first and only then scrolls, as the true end is not known before. The
// panel and the controller can both go away during the loading, hence the guarded pointers taken
// before it.
Task<void> KavelinMatureListPanel::scrollToBottom() {
    QPointer<KavelinMatureListPanel> self(this);
    noteUserPagination();
    if (_controller) {
        QPointer<KavelinMatureWorkspaceController> controller(_controller);
        co_await controller->loadToEnd();
        if (!self) co_return;
    }
    _list->doItemsLayout(); // the rows of the last pages count in the extent
    // Marked a second time because the wait can be long: a rebuild under a new list key or the
    // scroll timer may have cleared the gesture since.
    noteUserPagination();
    co_await animateTo(_list->verticalScrollBar()->maximum());
}

// Brings the selected conversation into view by its share of the list and not by measuring its
// row. Without a selection, or when the conversation is not among the rows, nothing moves.
Task<void> KavelinMatureListPanel::recenterSelected() {
    noteUserPagination();
    if (!_controller || !_controller->selectedConversationId) co_return;
    const int index = _model->indexOf(*_controller->selectedConversationId);
    if (index < 0) co_return;
    const int count = _model->rowCount();
    // The first row maps to 0 and the last to the maximum. Of 101 rows with a maximum of 4000, row
    // 25 gives 4000 * 25 / 100 = 1000. A single row would divide by zero, so it uses 1.
    const int denominator = count >= 2 ? count - 1 : 1;
    const QScrollBar *bar = _list->verticalScrollBar();
    co_await animateTo(int(std::lround(double(bar->maximum()) * index / denominator)));
}

// Watches the agent's scrolling without consuming it. The filter runs before the list handles the
// event, so the gesture is already marked when the bar moves and onScrolled checks for paging.
bool KavelinMatureListPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _list || watched == _list->viewport()) {
        if (event->type() == QEvent::Wheel) {
            noteUserPagination();
            // At the very end the wheel moves nothing; it may still ask for the next page.
            checkPagination();
        } else if (event->type() == QEvent::KeyPress &&
                   mature_list_panel::isTrustedScrollKey(static_cast<QKeyEvent *>(event)->key())) {
            noteUserPagination();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KavelinMatureListPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    painter.fillRect(rect(), theme.scheme.surface);
    // Fills the one pixel that the right margin of the column leaves free. A wider border needs a
    // wider margin, or the children would cover it.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), theme.divider);
}

void KavelinMatureListPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // On the other pages the width is not passed on; rebuild sets it when the list comes back.
    if (_area == Area::list && window()) _list->setWindowWidth(window()->width());
}

} // namespace kavelin::mature_workspace

// The controls above the list (kavelin_mature_list_controls.h).
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_notice_cache_purge.h"
#include "support_inbox/support_inbox_date_filter.h"
#include "chat_header/kavelin_chat_header_controls.h"
#include "chat_header/kavelin_header_primitives.h"
#include "chat_header/kavelin_list_header_controls.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

namespace mature_list_controls {

// `query` is the key used for filtering and counting, while `id` names the pill and is what the
// selection is compared with. They differ in one entry, "webvisitor" against "norvane", so the two
// must not be mixed up.
struct ChannelView {
    const char *id;
    const char *query;
    const char *label;
    QRgb color; // 0: the theme's primary colour
};
// Looked up by `query`; the order on screen comes from the list of queries in buildPills. Colour 0
// does more than choose the primary colour: such a pill draws the tray mark in place of its label.
const ChannelView kChannels[] = {{"all", "all", "Toutes les conversations", 0},
                                 {"messenger", "messenger", "Messenger", 0xFF1877F2},
                                 {"norvane", "webvisitor", "Lantrevo", 0xFF2AA9E0},
                                 {"whatsapp", "whatsapp", "WhatsApp", 0xFF1D9D53},
                                 {"members", "members", "Membres", 0xFFBC8A2F}};

// A font given in points or in pixels, made `factor` times its size.
void scaleKavelinListFont(QFont &font, qreal factor) {
    // QFont reports -1 for the unit that is not in use, so one branch applies. Pixel sizes are
    // whole numbers: 13 px at 0.85 is 11.05 and becomes 11, and a tiny factor still leaves 1.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::round(font.pixelSize() * factor))));
}

// A compact text control of the list tools: a rounded outline, its label, a tooltip; active
// controls are filled with the primary colour at low opacity.
class ToolChip final : public QAbstractButton {
public:
    ToolChip(const QString &text, const QString &tooltip, const QString &controlId, QWidget *parent)
        : QAbstractButton(parent) {
        setText(text);
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setObjectName(controlId);
        setAccessibleDescription(QStringLiteral("kavelin.control.v2|") + controlId);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    bool active = false;
    // While this is invalid the theme's primary colour is used. Like `active` it is a plain field,
    // so a change after the chip has been shown needs a call to update().
    QColor tint;
    QSize sizeHint() const override {
        // Measured with the font that is painted, since an active chip is bolder and wider. A text
        // of 50 px gives a chip of 68 by 28.
        const QFontMetrics metrics(chipFont());
        return {metrics.horizontalAdvance(text()) + 18, 28};
    }

protected:
    QFont chipFont() const {
        QFont f = font();
        scaleKavelinListFont(f, 0.9);
        f.setWeight(active ? QFont::DemiBold : QFont::Medium);
        return f;
    }
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme &theme = kavelinThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = tint.isValid() ? tint : theme.scheme.primary;
        QColor border = active ? accent : theme.scheme.outlineVariant;
        QColor fill = accent;
        fill.setAlphaF(active ? 0.16 : (underMouse() ? 0.08 : 0.0));
        QColor fore = isEnabled() ? (active ? accent : theme.scheme.onSurface) : theme.scheme.onSurfaceVariant;
        if (!isEnabled()) border.setAlphaF(0.4);
        // The half pixel puts the 1 px outline on whole pixels. The 2 px more above and below
        // leave an outline 23 px high in a chip of 28 px.
        const QRectF box = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 11, 11);
        painter.setPen(fore);
        painter.setFont(chipFont());
        painter.drawText(box, Qt::AlignCenter, text());
    }
};

// One channel pill: the label (an inbox mark for "all") and the loaded/target count.
class ChannelPill final : public QAbstractButton {
public:
    // `highlighted` and `selected` are separate: the first decides between the channel's colour
    // and grey, the second makes the font bolder and the fill and border stronger. With "all"
    // chosen each pill is highlighted but only one is selected.
    ChannelPill(const ChannelView &view, bool highlighted, bool selected, bool compact, const QString &countText,
                const QString &status, QWidget *parent)
        : QAbstractButton(parent), _view(view), _highlighted(highlighted), _selected(selected), _compact(compact),
          _count(countText) {
        const QString label = QString::fromUtf8(view.label);
        const QString selection = selected ? QStringLiteral("sélectionné") : QStringLiteral("non sélectionné");
        setObjectName(QStringLiteral("kavelin-channel-pill-") + QLatin1String(view.id));
        setToolTip(label + QStringLiteral(" : ") + countText + QStringLiteral(", ") + selection + QStringLiteral(", ") + status);
        setAccessibleName(label + QStringLiteral(", ") + countText + QStringLiteral(", ") + selection + QStringLiteral(", ") + status);
        setAccessibleDescription(QStringLiteral("kavelin.control.v2|channel.") + QLatin1String(view.id));
        // The checked state tells the selection to other users of the button. Painting reads
        // `_selected`, which is fixed here, so a new selection needs new pills, as buildPills
        // makes them.
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
    }
    // The pill's size when drawn at `scale` of its own size, measured with the font of that
    // size (hinted text does not shrink in step with a scaled painter).
    QSize sizeAt(qreal scale) const {
        const QFontMetricsF metrics(pillFont(scale));
        const qreal label =
            _view.color == 0 ? (_compact ? 12 : 14) * scale : metrics.horizontalAdvance(QString::fromUtf8(_view.label));
        // Label, count, the gap between them and the padding on both sides. For the tray pill with
        // a count of 30 px this is 14 + 30 + 4 + 20 = 68, or 12 + 30 + 3 + 14 = 59 when compact.
        // The 2 px added below match the 1 px that painting leaves free on each side.
        const qreal width = label + metrics.horizontalAdvance(_count) + ((_compact ? 3 : 4) + 2 * (_compact ? 7 : 10)) * scale;
        return {int(std::ceil(width)) + 2, int(std::round((_compact ? 24 : 28) * scale))};
    }
    QSize sizeHint() const override { return sizeAt(_scale); }
    void setCompact(bool compact) {
        // Without a change no new layout is asked for; relayout calls this for each pill every
        // time the line is resized.
        if (compact == _compact) return;
        _compact = compact;
        updateGeometry();
        update();
    }
    bool compact() const { return _compact; }
    // Drawn at this fraction of its own size (the line shrinks its pills to fit, never grows them).
    void setScale(qreal scale) {
        _scale = scale;
        updateGeometry();
        update();
    }
    qreal scale() const { return _scale; }

protected:
    // Takes the scale as an argument instead of reading `_scale`, so that relayout can measure
    // several scales before it settles on one.
    QFont pillFont(qreal scale) const {
        QFont f = font();
        scaleKavelinListFont(f, 0.85 * scale);
        f.setWeight(_selected ? QFont::Bold : QFont::DemiBold);
        return f;
    }
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme &theme = kavelinThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = _scale;
        const QColor channel = _view.color == 0 ? theme.scheme.primary : QColor::fromRgba(_view.color);
        const QColor grey = theme.scheme.dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x61, 0x61, 0x61);
        const QColor colour = _highlighted ? channel : grey;
        QColor fill = colour;
        fill.setAlphaF(_selected ? 0.18 : 0.06);
        QColor border = colour;
        border.setAlphaF(_selected ? 0.95 : 0.45);
        // The paddings and gaps used from here on must be those of sizeAt, or the count no longer
        // fits the width measured for it.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(border, _selected ? 1.35 : 1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QFont font = pillFont(s);
        painter.setFont(font);
        painter.setPen(colour);
        const qreal pad = (_compact ? 7 : 10) * s;
        const qreal gap = (_compact ? 3 : 4) * s;
        // The right side gives back 2 px, so the text has a little more room than was measured and
        // its last character is not clipped.
        QRectF content = box.adjusted(pad, 0, -pad + 2, 0);
        if (_view.color == 0) {
            const qreal size = (_compact ? 12 : 14) * s;
            const QRectF mark(content.left(), content.center().y() - size / 2, size, size);
            // An inbox tray: an open box with its slot.
            QPainterPath tray;
            // All points are fractions of the mark's size, so the drawing shrinks with the pill.
            // At 14 px the line enters 7.7 px from the top and dips to about 10.1 px between 42
            // and 58 percent of the width.
            tray.moveTo(mark.left(), mark.top() + size * 0.55);
            tray.lineTo(mark.left() + size * 0.32, mark.top() + size * 0.55);
            tray.lineTo(mark.left() + size * 0.42, mark.top() + size * 0.72);
            tray.lineTo(mark.left() + size * 0.58, mark.top() + size * 0.72);
            tray.lineTo(mark.left() + size * 0.68, mark.top() + size * 0.55);
            tray.lineTo(mark.right(), mark.top() + size * 0.55);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(colour, 1.4));
            painter.drawRoundedRect(mark.adjusted(0.5, 1.5, -0.5, -0.5), 2, 2);
            painter.drawPath(tray);
            content.setLeft(mark.right() + gap);
        } else {
            const QString label = QString::fromUtf8(_view.label);
            painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, label);
            // Moves past the label as measured with the font just used, so that the count starts
            // one gap after it.
            content.setLeft(content.left() + QFontMetricsF(font).horizontalAdvance(label) + gap);
        }
        painter.setPen(colour);
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, _count);
    }

private:
    ChannelView _view;
    bool _highlighted, _selected, _compact;
    QString _count;
    qreal _scale = 1;
};

// The line of channel pills: left to right, compact when the line is narrower than 104 px a
// pill, and the whole line scaled down (never up) when even compact pills do not fit, so every
// pill stays whole and in view.
class PillLine final : public QWidget {
public:
    // Places its pills by hand instead of through a layout. After clear and add, relayout has to
    // be called, since a changed set of pills causes no resize event of its own.
    explicit PillLine(QWidget *parent) : QWidget(parent) {}
    void clear() {
        for (ChannelPill *pill : std::as_const(_pills)) {
            pill->hide(); // gone at once, deleted once the event that rebuilt it is over
            pill->deleteLater();
        }
        _pills.clear();
    }
    // A child added to a widget that is already on screen stays hidden until it is shown, hence
    // the call to show().
    void add(ChannelPill *pill) {
        _pills << pill;
        pill->show();
    }
    const QList<ChannelPill *> &pills() const { return _pills; }
    // Places the pills for the present width.
    void relayout() {
        if (_pills.isEmpty()) return;
        const int available = std::max(0, width() - 2 * kSide);
        const bool compact = available > 0 && available < _pills.size() * 104;
        const qreal gap = compact ? 4 : 6;
        // Set before measuring, as sizeAt takes its paddings and icon size from the compact state.
        for (ChannelPill *pill : std::as_const(_pills)) pill->setCompact(compact);
        // Shrink until the measured line fits (a few rounds: the fonts' widths step).
        qreal scale = 1;
        for (int round = 0; round < 6 && available > 0; ++round) {
            qreal natural = gap * scale * qreal(_pills.size() - 1);
            for (ChannelPill *pill : std::as_const(_pills)) natural += pill->sizeAt(scale).width();
            if (natural <= available) break;
            // Aims 2 percent below the exact ratio, because widths are rounded up and the 2 px in
            // each pill do not shrink. With 600 px needed and 484 available the next scale is 484
            // / 600 * 0.98, about 0.79. The scale does not go below 0.4.
            scale = std::max(0.4, scale * available / natural * 0.98);
        }
        qreal x = kSide;
        for (ChannelPill *pill : std::as_const(_pills)) {
            pill->setScale(scale);
            const QSize size = pill->sizeAt(scale);
            // Only the placed position is rounded; `x` itself keeps its fraction, so rounding
            // errors do not add up along the line. A pill 28 px high in a line of 36 px starts 4
            // px down.
            pill->setGeometry(int(std::round(x)), (height() - size.height()) / 2, size.width(), size.height());
            x += size.width() + gap * scale;
        }
        _scale = scale;
    }
    qreal lineScale() const { return _scale; }
    QSize sizeHint() const override {
        int natural = 2 * kSide;
        for (ChannelPill *pill : _pills) natural += pill->sizeAt(1).width() + 6;
        return {natural, 36};
    }
    // A minimum width of 0 lets the panel become narrower than its pills at full size; relayout
    // then shrinks them.
    QSize minimumSizeHint() const override { return {0, 36}; }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }

private:
    static constexpr int kSide = 8;
    QList<ChannelPill *> _pills;
    qreal _scale = 1;
};

QWidget *lineOf(QWidget *parent, QHBoxLayout *&row) {
    auto *line = new QWidget(parent);
    row = new QHBoxLayout(line);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(5);
    return line;
}

// Empties the layout but keeps the layout object, so the tools and the filter bar can be filled
// again. A host without a layout is left alone. Only widgets placed directly in the layout are
// hidden and deleted; those in a nested layout are not reached.
void clearLayout(QWidget *host) {
    if (QLayout *layout = host->layout()) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide(); // gone at once, deleted once the event that rebuilt it is over
                widget->deleteLater();
            }
            delete item;
        }
    }
}

} // namespace mature_list_controls

QStringList visibleKavelinMatureChannelQueries(const QHash<QString, int> &loadedBreakdown,
                                               const KavelinWorkspaceInboxCounts &counts) {
    // "all" is in the list unconditionally, so there is a pill even with no conversation at all.
    QStringList queries{QStringLiteral("all")};
    for (const char *query : {"messenger", "webvisitor", "whatsapp", "members"}) {
        const QString key = QString::fromLatin1(query);
        int loaded = loadedBreakdown.value(key, 0);
        // Rows may be counted under either of two keys for this channel, so both are added: 1
        // under "webvisitor" and 2 under "norvane" make 3. buildPills adds them in the same way,
        // which keeps the visible pills and their numbers in agreement.
        if (key == QLatin1String("webvisitor")) loaded += loadedBreakdown.value(QStringLiteral("norvane"), 0);
        if (counts.channelCount(key).value_or(0) >= 1 || loaded >= 1) queries << key;
    }
    return queries;
}

QString kavelinMatureChannelCountText(int loaded, std::optional<qint64> target) {
    // A known target is written even when nothing is loaded: 0 of 12 gives "0/12". The bare
    // ellipsis is left for an unknown target with no rows.
    if (target) return QString::number(loaded) + QLatin1Char('/') + QString::number(*target);
    return loaded > 0 ? QString::number(loaded) + QStringLiteral("/…") : QStringLiteral("…");
}

QString kavelinMatureSearchHelpText(const QString &text, int loaded) {
    // A search of blanks counts as none. The empty result makes rebuild hide the help line.
    if (text.trimmed().isEmpty()) return {};
    if (KavelinMatureSearchPolicy::ready(text)) {
        QString help = QStringLiteral("Recherche globale : filtres et tri suspendus.");
        // The hint on the limit appears from 50 loaded rows on, not at 49.
        if (loaded >= 50) help += QStringLiteral(" 50 résultats maximum : affinez la recherche.");
        return help;
    }
    return KavelinMatureSearchPolicy::minimumHint(text) + QStringLiteral(" Les filtres sont suspendus.");
}

QLineEdit *KavelinMatureListControls::searchField() const { return _search; }

// Builds the fixed frame once: the boxes, the search field, the pill line, the warning and the
// diagnostics. What depends on the controller is filled in by rebuild. The field in particular
// must survive rebuilds, or the agent would lose focus and caret while typing.
KavelinMatureListControls::KavelinMatureListControls(KavelinMatureWorkspaceController *controller,
                                                     KavelinMatureActionCoordinator *actions, bool owner,
                                                     std::function<Scroll()> scroll, QWidget *parent)
    : QWidget(parent), _owner(owner), _scroll(std::move(scroll)) {
    setObjectName(QStringLiteral("kavelin-mature-list-controls"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    _tools = new QWidget(this);
    _tools->setObjectName(QStringLiteral("kavelin-list-primary"));
    _tools->setAccessibleName(QStringLiteral("Outils de la liste Kavelin"));
    _tools->setAccessibleDescription(QStringLiteral("kavelin.zone.v2|list.primary"));
    // The tools wrap onto a second line rather than hide behind a sideways scroll bar.
    new QVBoxLayout(_tools);
    // Attached to the tools' box, which outlives the rebuilt header row.
    _permissionNotices = new message::WhatsAppPermissionNotifications(_tools, {controller ? &controller->clock() : nullptr, {}});
    column->addWidget(_tools);
    _filterBar = new QWidget(this);
    _filterBar->setAccessibleName(QStringLiteral("Filtres de conversation Kavelin"));
    _filterBar->setAccessibleDescription(QStringLiteral("kavelin.zone.v2|list.secondary"));
    new QVBoxLayout(_filterBar);
    column->addWidget(_filterBar);
    _searchBox = new QWidget(this);
    auto *searchColumn = new QVBoxLayout(_searchBox);
    searchColumn->setContentsMargins(10, 2, 10, 2);
    _search = new KavelinTutorialEditField(_searchBox);
    _search->setObjectName(QStringLiteral("kavelin-mature-workspace-search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher dans tout le workspace…"));
    _search->setClearButtonEnabled(true);
    _search->setAccessibleName(QStringLiteral("Recherche Kavelin"));
    _search->setAccessibleDescription(QStringLiteral("kavelin.control.v2|list.search.input"));
    // While the privacy mode is on the field stays usable and shows the search masked.
    searchColumn->addWidget(new KavelinTutorialSensitive(_search, QStringLiteral("Recherche masquée")));
    _searchHelp = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _searchHelp->setWordWrap(true);
    searchColumn->addWidget(_searchHelp);
    column->addWidget(_searchBox);
    // The filter takes the real text of the field and not what it displays, which is masked in the
    // privacy mode.
    connect(_search, &KavelinTutorialEditField::realTextChanged, this, [this](const QString &text) {
        if (_controller) _controller->filters().setSearch(text);
    });
    // Any other text is left to the handler above. The check for a search that is still set stops
    // a second call when the filter is empty already, for example when rebuild itself clears the
    // field.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The clear button empties the field without an edit.
        if (text.isEmpty() && _controller && !_controller->filters().search().isEmpty()) _controller->filters().setSearch(QString());
    });
    _pills = new mature_list_controls::PillLine(this);
    _pills->setObjectName(QStringLiteral("kavelin-channel-pill-row"));
    _pills->setAccessibleName(QStringLiteral("Canaux Kavelin"));
    _pills->setAccessibleDescription(QStringLiteral("kavelin.zone.v2|list.channels"));
    column->addWidget(_pills);
    _warning = new QWidget(this);
    _warning->setObjectName(QStringLiteral("kavelin-meta-warning"));
    column->addWidget(_warning);
    _debug = new KavelinShellLabel(QString(), KavelinTextRole::labelSmall, -1, KavelinShellLabel::Tone::muted);
    _debug->setAccessibleName(QStringLiteral("Diagnostics Kavelin sans données sensibles"));
    _debugBox = new KavelinTutorialSensitive(_debug, QStringLiteral("Diagnostics masqués en mode tutoriel"));
    column->addWidget(_debugBox);
    _contrastProbe = new KavelinRuntimeContrastProbe(this);
    column->addWidget(_contrastProbe);
    // Comes last, since it runs rebuild, which needs the widgets created above.
    setController(controller, actions);
}

// Forgets the counts and the key of the former controller, then rebuilds. The cleared key cannot
// equal a real one, which contains at least four colons, so a new controller is treated as a
// change of key.
void KavelinMatureListControls::setController(KavelinMatureWorkspaceController *controller,
                                              KavelinMatureActionCoordinator *actions) {
    if (_changed) disconnect(_changed);
    _controller = controller;
    _actions = actions;
    _fetched.reset();
    _lastKey.clear();
    // Makes a count read still under way for the former controller outdated; its answer is dropped
    // on arrival.
    ++_generation;
    if (_controller)
        _changed = connect(_controller.data(), &KavelinMatureWorkspaceController::changed, this,
                           &KavelinMatureListControls::rebuild);
    rebuild();
}

// Names the data that the fetched counts belong to. The channel is left out because a read covers
// all channels, so changing the pill does not start another one.
QString KavelinMatureListControls::availabilityKey() const {
    const KavelinMatureFilterState &f = _controller->filters();
    return QStringList{_controller->repository().sessionKey(), _controller->workspaceId(), f.status(), f.datePreset(), f.search()}
        .join(QLatin1Char(':'));
}

// The controller's counts are used only when they cover the visible items, hold an "all" entry or
// a total other than zero, and the list shown is that of the present filters. A zero total without
// an "all" entry is taken as not known yet.
bool KavelinMatureListControls::countsReliable() const {
    const KavelinMatureWorkspaceController &c = *_controller;
    return c.coordinator().countsCoverVisibleItems() && (c.counts.channels.contains(QStringLiteral("all")) || c.counts.total != 0) &&
           c.listIdentityCommitted();
}

// Decides where the pill numbers come from. When "all" is chosen and the controller's list and
// counts are settled, its own counts are taken, on every rebuild. Otherwise a separate read is
// started, but only when the key has changed; until it answers, or if it fails, the present value
// stays.
void KavelinMatureListControls::refreshAvailability(bool keyChanged) {
    const KavelinMatureWorkspaceController &c = *_controller;
    const bool all = kavelinMatureFilterChannel(c.filters().channel()).value_or(QStringLiteral("all")) == QLatin1String("all");
    const bool stale = !(c.listIdentityCommitted() && !c.inboxError);
    const bool settled = all && countsReliable() && !c.loading && !stale;
    if (settled) {
        // The controller's own counts are the channel's whole picture: nothing to read.
        ++_generation;
        _fetched = c.counts;
        return;
    }
    if (!keyChanged) return;
    // Numbers the read. If read 4 is out and the key changes, read 5 starts and the answer to 4 no
    // longer matches.
    ++_generation;
    Task<void> read = runCountRead(QPointer<KavelinMatureListControls>(this), _generation);
    Q_UNUSED(read);
}

// Static and given a guarded pointer, because the controls can be deleted while the read is
// suspended. The count of reads goes up before the query is built, so it includes a read that ends
// there.
Task<void> KavelinMatureListControls::runCountRead(QPointer<KavelinMatureListControls> self, int generation) {
    if (!self || !self->_controller) co_return;
    ++self->_countReads;
    KavelinWorkspaceInboxQuery query;
    try {
        query = self->_controller->filters().toQuery(false, false);
    } catch (...) {
        co_return;
    }
    // The filter's own channel is replaced, so that one answer holds the numbers of every pill.
    query.channel = QStringLiteral("all");
    // This shared pointer keeps the data source alive during the read, even if the controller goes
    // away.
    const std::shared_ptr<KavelinMatureInboxData> data = self->_controller->repositoryPtr();
    const QString workspaceId = self->_controller->workspaceId();
    try {
        Task<KavelinWorkspaceInboxCounts> reading = data->counts(workspaceId, query, false);
        const KavelinWorkspaceInboxCounts counts = co_await std::move(reading);
        // First whether the controls still exist, then whether this read is still the latest; the
        // order matters, as the second check reads a member.
        if (!self || self->_generation != generation) co_return;
        self->_fetched = counts;
        // Only the pills depend on the fetched counts, so the tools and the search field are left
        // alone.
        self->buildPills();
    } catch (...) {
        // A failed read changes nothing: the pills keep what they had.
    }
}

// Brings all controls in line with the controller and its filter state. The tools, the filter bar
// and the pills are built anew each time, while the search field is only updated. Without a
// controller the whole block is hidden and nothing else is touched.
void KavelinMatureListControls::rebuild() {
    setVisible(_controller != nullptr);
    if (!_controller) return;
    const QString key = availabilityKey();
    const bool keyChanged = key != _lastKey;
    if (keyChanged) {
        _lastKey = key;
        // Counts of the former key would be wrong for the new one. Until new ones arrive
        // buildPills shows all five pills.
        _fetched.reset();
    }
    // Has to come before buildPills, which reads the counts that this call may set.
    refreshAvailability(keyChanged);
    buildTools();
    buildFilterBar();
    const KavelinMatureFilterState &f = _controller->filters();
    // A search opened by the agent takes the keyboard at once: the first letters are not lost.
    const bool opening = f.searchVisible() && _searchBox->isHidden();
    _searchBox->setVisible(f.searchVisible());
    // Written only when the two differ. While the agent types they are equal, and setting the text
    // would throw the caret to the end at every letter.
    if (_search->realText() != f.search()) _search->setRealText(f.search()); // the caret goes to its end
    if (opening) _search->setFocus(Qt::ShortcutFocusReason);
    _searchHelp->setText(kavelinMatureSearchHelpText(f.search(), int(_controller->items.size())));
    _searchHelp->setVisible(!_searchHelp->text().isEmpty());
    buildPills();
    // The partial-meta warning, back whenever the session, the workspace or the error changes.
    mature_list_controls::clearLayout(_warning);
    // A widget accepts no second layout, and clearLayout leaves the old one in place, so it has to
    // be deleted before a new row is made. On the first pass there is none, and deleting null does
    // nothing.
    delete _warning->layout();
    const QString warningKey = _controller->controlsError
                                   ? QStringList{QStringLiteral("meta"), _controller->repository().sessionKey(),
                                                 _controller->workspaceId(), _controller->controlsError->text}
                                         .join(QLatin1Char('|'))
                                   : QString();
    // Closing the warning hides this one key. The same error text in the same session and
    // workspace stays hidden, even if the error was gone in between, while another text shows
    // again.
    _warning->setVisible(!warningKey.isEmpty() && warningKey != _dismissedWarning);
    // Asks about the warning relative to this widget, so the row is built even while the window is
    // not yet on screen.
    if (_warning->isVisibleTo(this)) {
        auto *row = new QHBoxLayout(_warning);
        row->setContentsMargins(10, 4, 10, 4);
        auto *text = new KavelinShellLabel(
            QStringLiteral("Certains contrôles Kavelin sont indisponibles. Les actions restent bloquées par sécurité."),
            KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::error);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto *retry = new mature_list_controls::ToolChip(QStringLiteral("Réessayer"), QStringLiteral("Réessayer"),
                                                         QStringLiteral("kavelin-meta-retry"), _warning);
        // Disabled while a read of the metadata is under way; the next change signal builds the
        // chip anew with the state of that moment.
        retry->setEnabled(!_controller->metaLoading);
        QPointer<KavelinMatureWorkspaceController> owner = _controller;
        connect(retry, &QAbstractButton::clicked, retry, [owner]() {
            if (!owner) return;
            Task<void> meta = owner->refreshMeta();
            Q_UNUSED(meta);
        });
        row->addWidget(retry);
        auto *close = new mature_list_controls::ToolChip(QStringLiteral("✕"), QStringLiteral("Fermer"),
                                                         QStringLiteral("kavelin-meta-close"), _warning);
        // The key is captured by value, so the button dismisses the warning it was built for, even
        // if the error has changed since.
        connect(close, &QAbstractButton::clicked, this, [this, warningKey]() {
            _dismissedWarning = warningKey;
            _warning->hide();
        });
        row->addWidget(close);
    }
    _debugBox->setVisible(f.debug());
    _contrastProbe->setVisible(f.debug());
    if (f.debug())
        _debug->setText(QStringLiteral("workspace_selected=%1 rows=%2 total=%3 refreshing=%4")
                            .arg(_controller->workspaceId().trimmed().isEmpty() ? QStringLiteral("false") : QStringLiteral("true"))
                            .arg(_controller->items.size())
                            .arg(_controller->counts.total)
                            .arg(_controller->refreshing ? QStringLiteral("true") : QStringLiteral("false")));
}

// Replaces the header row with one built from the present state. The options are a snapshot: a
// tool does not follow the filter state by itself but is made again by the next rebuild.
void KavelinMatureListControls::buildTools() {
    using namespace mature_list_controls;
    clearLayout(_tools);
    QLayout *row = _tools->layout();
    row->setContentsMargins(8, 4, 8, 2);
    row->setSpacing(5);
    QPointer<KavelinMatureWorkspaceController> owner = _controller;
    // The handlers below keep this plain pointer, so the filter state has to live as long as the
    // header row built here.
    KavelinMatureFilterState *f = &_controller->filters();
    // Asked anew on each rebuild, because which scroll actions are offered depends on the rows and
    // the selection of the moment.
    const Scroll scroll = _scroll ? _scroll() : Scroll{};
    message::KavelinListHeaderControls::Options o;
    o.searchOpen = f->searchVisible();
    o.onToggleSearch = [f]() { f->toggleSearch(); };
    o.localFilter = f->localFilter();
    o.onLocalFilter = [f](const QString &value) { f->setLocalFilter(value); };
    o.onScrollToTop = scroll.top;
    o.onScrollToBottom = scroll.bottom;
    o.tintMode = f->tintModeValue();
    o.onCycleTintMode = [f]() { f->cycleTintMode(); };
    QPointer<KavelinMatureListControls> self(this);
    o.onPurgeCache = [self]() {
        // One purge at a time: a second press does nothing while `_purging` is set.
        if (!self || self->_purging) return;
        Task<void> running = runCachePurge(self);
        Q_UNUSED(running);
    };
    o.onRecenter = scroll.recenter;
    o.dateFilter = message::SupportInboxDateFilter::byKey(f->datePreset());
    o.onDateFilter = [f](const message::SupportInboxDateFilter &preset) { f->setDateFilter(preset.key); };
    o.onRefresh = [owner]() {
        if (!owner) return;
        Task<void> all = owner->refreshAll();
        Q_UNUSED(all);
    };
    // A global search suspends the quick and date filters.
    o.filtersEnabled = f->search().trimmed().isEmpty();
    o.refreshing = _controller->refreshing;
    o.purging = _purging;
    o.showDebugToggle = _owner;
    o.debugVisible = f->debug();
    o.onToggleDebug = [f]() { f->toggleDebug(); };
    o.windowWidth = window() ? window()->width() : width();
    row->addWidget(new message::KavelinListHeaderControls(std::move(o), _tools));
}

// Hands the purge its dialog, its owner and two callbacks. These work through the guarded pointer,
// as the controls may be closed or given another controller while the agent answers the dialog or
// the purge runs.
Task<void> KavelinMatureListControls::runCachePurge(QPointer<KavelinMatureListControls> self) {
    if (!self || !self->_controller) co_return;
    QPointer<KavelinMatureWorkspaceController> controller = self->_controller;
    // Tells whether the controls still show the controller in question. A purge begun under one
    // that has since been replaced gets false.
    const auto isCurrent = [self](const KavelinMatureWorkspaceController &c) { return self && self->_controller == &c; };
    // The rebuild is needed because the tools take the busy state only when they are built.
    const auto busy = [self](bool on) {
        if (!self) return;
        self->_purging = on;
        self->rebuild();
    };
    Task<bool> purge = promptKavelinMatureCachePurge(self, controller, isCurrent, busy, self->_purgeDialog);
    co_await std::move(purge);
}

// Builds the bar anew from the filter state. The label actions are passed on only when the agent's
// capabilities allow labels; with null the bar gets no label picker.
void KavelinMatureListControls::buildFilterBar() {
    using namespace mature_list_controls;
    clearLayout(_filterBar);
    QLayout *row = _filterBar->layout();
    row->setContentsMargins(8, 0, 8, 2);
    row->setSpacing(4);
    KavelinMatureFilterState *f = &_controller->filters();
    row->addWidget(buildKavelinMatureConversationFilterBar(*f, _controller->capabilities.canLabel ? _actions : nullptr,
                                                           _controller->labels, this, _filterBar));
    // A global search suspends the filters.
    _filterBar->setEnabled(f->search().trimmed().isEmpty());
}

QWidget *buildKavelinMatureConversationFilterBar(KavelinMatureFilterState &filters, KavelinMatureActionCoordinator *labelActions,
                                                 const QList<KavelinWorkspaceLabel> &labels, QWidget *pickerContext,
                                                 QWidget *parent) {
    KavelinMatureFilterState *f = &filters;
    message::KavelinChatHeaderControls::Options o;
    const QStringList ids = f->selectedLabelIds();
    o.labelFilterActive = !ids.isEmpty();
    // Two or more labels show as a number. A single one is looked up by id, and when `labels` does
    // not hold it, the name stays unset although the filter counts as active.
    if (ids.size() >= 2) {
        o.activeLabelName = QString::number(ids.size()) + QStringLiteral(" étiquettes");
    } else if (ids.size() == 1) {
        for (const KavelinWorkspaceLabel &label : labels)
            if (label.id == ids.front()) o.activeLabelName = label.name;
    }
    if (labelActions) {
        // The picker's parent may be gone by the time the button is pressed, so it is held by a
        // guarded pointer.
        QPointer<QWidget> where = pickerContext;
        o.onLabelFilter = [labelActions, where]() {
            Task<void> pick = labelActions->filterByLabel(where);
            Q_UNUSED(pick);
        };
    }
    // Set only while a label is chosen. Calling setLabel without an argument takes the label
    // filter away.
    if (o.labelFilterActive) o.onClearLabelFilter = [f]() { f->setLabel(); };
    o.assignment = f->assignment();
    o.onAssignment = [f](const QString &value) { f->setAssignment(value); };
    o.status = f->status();
    o.onStatus = [f](const QString &value) { f->setStatus(value); };
    o.sortOldestFirst = f->sortOldestFirst();
    o.onSort = [f](bool oldest) { f->setSort(oldest); };
    o.onReset = [f]() { f->reset(); };
    return new message::KavelinChatHeaderControls(std::move(o), parent);
}

// Builds the channel pills from the loaded rows and the best counts at hand. It is called by
// rebuild and also when a count read answers, and by then the controller may be gone, hence the
// check of its own.
void KavelinMatureListControls::buildPills() {
    using namespace mature_list_controls;
    if (!_controller) return;
    _pills->clear();
    const KavelinMatureWorkspaceController &c = *_controller;
    // The selected conversation kept on top beyond the loaded window is no row of the query.
    QList<KavelinWorkspaceInboxItem> queried = c.items;
    if (const std::optional<QString> &pinned = c.coordinator().pinnedConversationId())
        queried.removeIf([&pinned](const KavelinWorkspaceInboxItem &item) { return item.conversation->id.trimmed() == pinned->trimmed(); });
    const QHash<QString, int> breakdown = kavelinLoadedChannelBreakdown(queried);
    // Sums every key of the breakdown, so loaded rows of a channel that has no pill still count
    // under "all".
    int totalLoaded = 0;
    for (int count : breakdown) totalLoaded += count;
    // Without fetched counts nothing tells which channels are empty, so all five pills are shown.
    const QStringList queries = _fetched ? visibleKavelinMatureChannelQueries(breakdown, *_fetched)
                                         : QStringList{QStringLiteral("all"), QStringLiteral("messenger"),
                                                       QStringLiteral("webvisitor"), QStringLiteral("whatsapp"),
                                                       QStringLiteral("members")};
    QString selected = kavelinMatureFilterChannel(c.filters().channel()).value_or(QStringLiteral("all"));
    // Turns the filter's key into the pill's `id`, which is what the comparison below uses.
    // Without this step the pill of this channel would never appear selected.
    if (selected == QLatin1String("webvisitor")) selected = QStringLiteral("norvane");
    const bool stale = !(c.listIdentityCommitted() && !c.inboxError);
    const bool reliable = countsReliable();
    KavelinMatureFilterState *f = &_controller->filters();
    for (const QString &query : queries) {
        const ChannelView *view = nullptr;
        for (const ChannelView &entry : kChannels)
            if (query == QLatin1String(entry.query)) view = &entry;
        // A query without an entry in the table gets no pill.
        if (!view) continue;
        int loaded = query == QLatin1String("all") ? totalLoaded : breakdown.value(query, 0);
        if (query == QLatin1String("webvisitor")) loaded += breakdown.value(QStringLiteral("norvane"), 0);
        std::optional<qint64> target;
        // Fetched counts come first. Otherwise the controller's own are used when they are
        // reliable, and a zero among them counts as unknown. A target below the loaded number is
        // then raised: 15 loaded against 12 reads "15/15".
        if (_fetched) target = _fetched->channelCount(query);
        else if (reliable && c.counts.channelCount(query).value_or(0) >= 1) target = c.counts.channelCount(query);
        // Counts read before the latest rows arrived lag behind them: the total is at least what is listed.
        if (target && *target < loaded) target = loaded;
        // The first case that applies wins: while loading, even a known target is announced as
        // loading, and a target is called possibly outdated only when there is one.
        const QString status = c.loading ? QStringLiteral("chargement du compte cible")
                               : !target ? QStringLiteral("compte cible inconnu")
                               : stale   ? QStringLiteral("compte cible possiblement obsolète")
                                         : QStringLiteral("compte cible synchronisé");
        const QString id = QString::fromLatin1(view->id);
        // With "all" selected every pill keeps its colour; with one channel selected the others
        // turn grey. The compact state passed here is provisional, as relayout sets it for the
        // width.
        auto *pill = new ChannelPill(*view, selected == QLatin1String("all") || selected == id, selected == id, false,
                                     kavelinMatureChannelCountText(loaded, target), status, _pills);
        const QString channelQuery = QString::fromLatin1(view->query);
        // The click changes the filter, and the rebuild that follows replaces this very pill while
        // its signal is still being handled. That is why the line defers the deletion of its
        // pills.
        connect(pill, &QAbstractButton::clicked, pill, [f, channelQuery]() { f->setChannel(channelQuery); });
        _pills->add(pill);
    }
    // Needed after the last pill is added: the size of the line has not changed, so no resize
    // event would place them.
    _pills->relayout();
    // A global search ignores the channel.
    _pills->setEnabled(f->search().trimmed().isEmpty());
}

} // namespace kavelin::mature_workspace
