#include "conversation_list/chat_message_scroll_view.h"

#include "form_reference_dialog/form_reference_popup.h"
#include "bubbles/bubble_actions.h"
#include "bubbles/chat_bubble_delegate.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_image.h"
#include "bubbles/bubble_location_viewer.h"
#include "chat_models/chat_message_location.h"
#include "bubbles/bubble_video_rows.h"
#include "gallery/chat_gallery_viewer.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/lazy_row_layout.h"
#include "chat_kit/chat_accessible_notice.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/time/instant.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::widgets;

ChatMessageScrollView::ChatMessageScrollView(QWidget *parent) : QListView(parent), _delegate(new ChatBubbleDelegate(this)) {
    setObjectName(QStringLiteral("kavelin.message.timeline"));
    // A reading surface, not a row of controls: a popup's handle may lie over it.
    setProperty("kavelin.popupHandleMayCover", true);
    setItemDelegate(_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover);
    verticalScrollBar()->setSingleStep(24);
    ChatListScrollBarStyle::install(verticalScrollBar());
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this]() { requestSettle(); });
    connect(_delegate, &ChatBubbleDelegate::contextMenuRequested, this, &ChatMessageScrollView::openMenu);
    connect(_delegate, &ChatBubbleDelegate::mediaChanged, this, [this](const QString &) { viewport()->update(); });
    connect(_delegate, &ChatBubbleDelegate::mapTilesChanged, this, [this]() { viewport()->update(); });
    connect(_delegate, &ChatBubbleDelegate::mediaActivated, this, &ChatMessageScrollView::openMedia);
    // The videos' players live while their rows are in view.
    _delegate->videoRows()->setVisibleMessages([this]() {
        QSet<QString> shown;
        if (!_model) return shown;
        const int rows = _model->rowCount();
        for (int row = firstRowBelow(0); row < rows; ++row) {
            if (visualRect(_model->index(row)).top() >= viewport()->height()) break;
            if (const Message *message = _model->messageAt(row)) shown.insert(message->id());
        }
        return shown;
    });
    // Queued: it comes from within a paint.
    connect(_delegate, &ChatBubbleDelegate::estimateReplaced, this, [this]() {
        scheduleDelayedItemsLayout();
        requestSettle();
    }, Qt::QueuedConnection);
    exposeRowsToAssistiveTechnology(this, [this](const QModelIndex &index) { return accessibleNodesOf(index); });
    // Masked rows draw only their first line: every measure changes with the mode.
    PrivacyMaskingBuilder::watch(this, [this](bool) { relayoutRows(); });
    const auto workspaceDay = []() { return Clock::shared().now().toZone(workspaceTimeZone()).date(); };
    _labelDay = workspaceDay();
    _dayWatch = Clock::shared().periodic(seconds(60), [this, workspaceDay]() {
        const QDate today = workspaceDay();
        if (today == _labelDay) return;
        _labelDay = today;
        relayoutRows();
    });
}

ChatMessageListModel *ChatMessageScrollView::messageModel() const { return _model; }

ChatMessageScrollView::~ChatMessageScrollView() = default;

QList<AccessibleRowNode> ChatMessageScrollView::accessibleNodesOf(const QModelIndex &index) const {
    QList<AccessibleRowNode> nodes;
    const Message *message = _model ? _model->messageAt(index.row()) : nullptr;
    const auto layout = message ? _delegate->layoutFor(index, this) : nullptr;
    if (!layout) return nodes;
    const QPointF origin = QPointF(visualRect(index).topLeft()) + QPointF(_delegate->horizontalInset(), 0);
    for (const ChatBubbleAccessibleNode &node : layout->accessibleNodes()) {
        AccessibleRowNode out;
        out.key = node.identifier; // a bubble part's identifier is its key ("message-status-read")
        out.identifier = node.identifier;
        out.label = node.label;
        out.rect = node.rect.translated(origin).toAlignedRect();
        switch (node.role) {
        case ChatBubbleAccessibleNode::Role::button: out.role = QAccessible::Button; break;
        case ChatBubbleAccessibleNode::Role::text: out.role = QAccessible::StaticText; break;
        case ChatBubbleAccessibleNode::Role::image: out.role = QAccessible::Graphic; break;
        }
        if (node.identifier == QLatin1String("bubble-location-card") ||
            node.identifier == QLatin1String("bubble-location-open-viewer")) {
            // The card and its open-in-full mark open the map viewer, as a click does.
            out.press = [view = QPointer<ChatMessageScrollView>(const_cast<ChatMessageScrollView *>(this)), copied = *message]() {
                if (!view || tutorialMaskingActive()) return;
                if (const auto location = ChatMessageLocation::tryParse(copied.metadata())) BubbleLocationViewer::open(view, *location);
            };
        }
        if (node.identifier == QLatin1String("kavelin.message.copy_control")) {
            out.press = [view = QPointer<const ChatMessageScrollView>(this), copied = *message]() {
                if (view) copyMessageText(view.data(), copied);
            };
        }
        nodes.append(std::move(out));
    }
    // The parts that follow their media's state: the gallery and its tiles, the video's button.
    for (ChatBubbleDelegate::MediaNode &media : _delegate->mediaNodesFor(index, const_cast<ChatMessageScrollView *>(this))) {
        AccessibleRowNode out;
        out.key = media.node.identifier;
        out.identifier = media.node.identifier;
        out.label = media.node.label;
        out.hint = media.node.hint;
        out.rect = media.node.rect.translated(origin).toAlignedRect();
        out.role = media.node.role == ChatBubbleAccessibleNode::Role::button ? QAccessible::Button : QAccessible::Graphic;
        out.press = std::move(media.press);
        nodes.append(std::move(out));
    }
    return nodes;
}

void ChatMessageScrollView::setMessageModel(ChatMessageListModel *model) {
    for (const auto &c : _modelConnections) disconnect(c);
    _modelConnections.clear();
    _model = model;
    setModel(model);
    _anchor.reset();
    _delegate->forgetRowHeights();
    if (!model) return;
    const auto changed = [this]() {
        _staleLayouts = 0;
        requestSettle();
    };
    // The delegate keeps heights by row: they follow rows that come and go, and are dropped
    // when the rows are replaced or reordered.
    const auto moving = [this]() { _delegate->forgetRowHeights(); };
    _modelConnections << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                 [this](const QModelIndex &, int first, int last) { _delegate->rowsComing(first, last - first + 1); })
                      << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                 [this](const QModelIndex &, int first, int last) { _delegate->rowsGoing(first, last - first + 1); })
                      << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, moving)
                      << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, moving)
                      << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, moving);
    _modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, changed)
                      << connect(model, &QAbstractItemModel::rowsRemoved, this, changed)
                      << connect(model, &QAbstractItemModel::modelReset, this, changed)
                      << connect(model, &QAbstractItemModel::layoutChanged, this, changed)
                      << connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &first,
                                                                                        const QModelIndex &last) {
                             // The history header's text ("Chargement de l'historique…" while an
                             // older page loads) never changes its height: the item view draws
                             // that row again, the rows are not placed again (that was two full
                             // layouts per older page; see dataChanged).
                             if (_model && first.row() == last.row() &&
                                 _model->rowKind(first.row()) == ChatMessageListModel::RowKind::header)
                                 return;
                             // A changed message may change height: measure again.
                             _staleLayouts = 0;
                             scheduleDelayedItemsLayout();
                             requestSettle();
                         });
    requestSettle();
}

void ChatMessageScrollView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
    if (_model && topLeft.isValid() && topLeft == bottomRight &&
        _model->rowKind(topLeft.row()) == ChatMessageListModel::RowKind::header) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void ChatMessageScrollView::relayoutRows() {
    _staleLayouts = 0;
    _delegate->invalidate();
    scheduleDelayedItemsLayout();
    requestSettle();
}

namespace chat_scroll_view {

// How far beyond the viewport rows are measured exactly, in viewport heights: wide, so that a
// scroll lays rows out in a few larger batches rather than a few rows per frame.
constexpr double kMeasuredReach = 2.0;
// How close estimated rows may come before they are measured, in viewport heights.
constexpr double kMeasureTrigger = 0.5;
// Between settles, rows up to this far are laid out ahead, a few per turn of the event loop:
// two keep ahead of a steady scroll (under two rows a frame) while a turn that also paints a
// frame stays short; a faster fling has the rows near the viewport measured when it needs them.
constexpr double kAheadReach = 4.0;
constexpr int kAheadRows = 2;

} // namespace chat_scroll_view

bool ChatMessageScrollView::measureRun(int from, int step, double reach, const QStyleOptionViewItem &option) {
    return lazy_row_layout::measureRun(
        *_model, from, step, reach, [this](const QModelIndex &index) { return _delegate->hasExactHeight(index, this); },
        [this](const QModelIndex &index) { _delegate->measureExactly(index, this); },
        [this, &option](const QModelIndex &index) { return _delegate->sizeHint(option, index).height(); });
}

bool ChatMessageScrollView::measureAroundReader() {
    if (!_model || _model->rowCount() == 0 || viewport()->height() <= 0) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const double height = viewport()->height();
    const double margin = chat_scroll_view::kMeasuredReach * height;
    const int rows = _model->rowCount();
    // The bottom, where a conversation opens and where a pinned reader stays.
    bool changed = measureRun(rows - 1, -1, height + margin, option);
    // The reader's place: the anchored row, a viewport below it and a margin around both.
    // Without an anchor: the first row when the list is at its top, else the row at the top of
    // the viewport once rows are placed. Never the first row of a list read further down: older
    // pages arrive there, and each would be laid out while the reader stays where they are.
    int anchorRow = 0;
    double anchorOffset = 0;
    if (_anchor && _anchor->atBottom) {
        anchorRow = -1; // the bottom is measured already
    } else if (_anchor) {
        anchorRow = std::max(0, _model->rowForKey(_anchor->key));
        anchorOffset = _anchor->offset;
    } else if (offset() > 0.5) {
        const int top = firstRowBelow(0);
        anchorRow = top < rows ? top : -1; // rows not placed yet: the next settle measures them
        if (anchorRow >= 0) anchorOffset = visualRect(_model->index(top)).top();
    }
    if (anchorRow >= 0) {
        changed = measureRun(anchorRow, 1, height - anchorOffset + margin, option) || changed;
        changed = measureRun(anchorRow - 1, -1, margin + std::max(0.0, anchorOffset), option) || changed;
    }
    return changed;
}

void ChatMessageScrollView::doItemsLayout() {
    _delegate->holdContext(this);
    measureAroundReader();
    QListView::doItemsLayout();
    _delegate->releaseContext();
}

bool ChatMessageScrollView::staleNearViewport(bool measure) {
    if (!_model) return false;
    const int rows = _model->rowCount();
    const double height = viewport()->height();
    const double reach = chat_scroll_view::kMeasureTrigger * height;
    if (rows == 0 || height <= 0) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = firstRowBelow(-reach); row < rows; ++row) {
        const QModelIndex index = _model->index(row);
        const QRect rect = visualRect(index);
        if (rect.top() >= height + reach) break;
        if (measure) _delegate->measureExactly(index, this);
        else if (!_delegate->hasExactHeight(index, this)) return true;
        if (rect.height() != _delegate->sizeHint(option, index).height()) return true;
    }
    return false;
}

void ChatMessageScrollView::placeRowsAgainIfMisplaced() {
    _delegate->holdContext(this);
    if (!misplacedNearViewport()) {
        _delegate->releaseContext();
        return;
    }
    // Every row placed again at the height it has now (none laid out: the rows near the reader
    // are), and the row the reader sees kept where it shows.
    capture();
    const std::optional<ChatVisibleRow> seen = _anchor;
    QListView::doItemsLayout();
    _delegate->releaseContext();
    // A reader dragging the scroll bar holds the place themselves.
    if (userScrolling()) {
        capture();
        return;
    }
    if (seen && seen->atBottom) {
        jumpTo(maxExtent());
    } else if (seen) {
        const int row = _model->rowForKey(seen->key);
        const QRect rect = row >= 0 ? visualRect(_model->index(row)) : QRect();
        if (rect.isValid())
            jumpTo(std::clamp(offset() + (rect.top() - seen->offset), 0.0, std::max(0.0, maxExtent())));
    }
    capture();
}

bool ChatMessageScrollView::misplacedNearViewport() const {
    if (!_model) return false;
    const int rows = _model->rowCount();
    const double height = viewport()->height();
    const double reach = chat_scroll_view::kMeasureTrigger * height;
    std::optional<int> previousBottom;
    for (int row = firstRowBelow(-reach); row < rows; ++row) {
        const QRect rect = visualRect(_model->index(row));
        if (rect.top() >= height + reach) break;
        if (lazy_row_layout::misplaced(previousBottom, rect)) return true;
        previousBottom = rect.bottom();
    }
    return false;
}

int ChatMessageScrollView::firstRowBelow(double y) const {
    return _model ? lazy_row_layout::firstRowBelow(*this, *_model, y) : 0;
}

bool ChatMessageScrollView::measureAhead() {
    if (!_model) return false;
    const double height = viewport()->height();
    if (_model->rowCount() == 0 || height <= 0) return false;
    _delegate->holdContext(this);
    const bool measured = lazy_row_layout::measureAhead(
        *this, *_model, height, chat_scroll_view::kAheadReach * height, chat_scroll_view::kAheadRows,
        [this](const QModelIndex &index) { return _delegate->measureExactly(index, this); });
    _delegate->releaseContext();
    return measured;
}

double ChatMessageScrollView::offset() const { return verticalScrollBar()->value(); }
double ChatMessageScrollView::maxExtent() const { return verticalScrollBar()->maximum(); }

bool ChatMessageScrollView::userScrolling() const { return verticalScrollBar()->isSliderDown(); }

bool ChatMessageScrollView::isAtBottom() const { return std::max(0.0, maxExtent() - offset()) <= 0.5; }

void ChatMessageScrollView::jumpTo(double target) {
    _jumping = true;
    verticalScrollBar()->setValue(int(std::lround(target)));
    _jumping = false;
}

void ChatMessageScrollView::layOutNow() {
    executeDelayedItemsLayout();
    if (!_model || _model->rowCount() == 0) return;
    if (!_delegate->hasExactHeight(_model->index(_model->rowCount() - 1), this)) doItemsLayout();
}

void ChatMessageScrollView::scrollToLatest() {
    layOutNow();
    jumpTo(maxExtent());
    _anchor.reset();
    capture();
    requestSettle();
}

void ChatMessageScrollView::holdLayingOutAhead(bool held) {
    if (held == _aheadHeld) return;
    _aheadHeld = held;
    if (!held) requestSettle();
}

void ChatMessageScrollView::requestSettle() {
    if (_settlePending || _jumping) return;
    _settlePending = true;
    QTimer::singleShot(0, this, [this]() {
        _settlePending = false;
        settle();
    });
}

void ChatMessageScrollView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    _staleLayouts = 0;
    requestSettle();
}

void ChatMessageScrollView::scrollContentsBy(int dx, int dy) {
    // One look, size and privacy state for the rows a scroll places: read once, not per row.
    _delegate->holdContext(this);
    QListView::scrollContentsBy(dx, dy);
    // The videos whose rows left the viewport give their players back.
    if (dy != 0) _delegate->videoRows()->releaseOffScreen();
    _delegate->releaseContext();
    if (_jumping) return;
    _staleLayouts = 0; // a new place to measure around
    requestSettle();
}

void ChatMessageScrollView::changeEvent(QEvent *event) {
    QListView::changeEvent(event);
    // A change of look changes every colour and may change text metrics.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) relayoutRows();
}

void ChatMessageScrollView::openMedia(const QModelIndex &index, const BubbleMediaPlanItem &media) {
    if (!_model || tutorialMaskingActive()) return; // shielded media open nothing
    const Message *message = _model->messageAt(index.row());
    if (!message) return;
    if (media.kind == BubbleMediaPlanItem::Kind::image) {
        // The conversation's images full window, from the one clicked.
        ChatGalleryLaunch launch = chatGalleryLaunchFor(_model->messages(), *message, media.media);
        if (launch.items.isEmpty()) {
            // A gallery's tile says so; an image bubble opens nothing.
            if (!media.gallery.isEmpty()) showChatAccessibleNotice(this, QString::fromUtf8(kBubbleGalleryNothingToOpen));
            return;
        }
        // From an image bubble a right click in the viewer opens that message's own menu; a
        // gallery's tile keeps the viewer's image menu.
        ChatGalleryViewer::ContextMenuOpener messageMenu;
        if (media.gallery.isEmpty()) {
            QPointer<ChatMessageScrollView> self(this);
            const QPersistentModelIndex row(index);
            messageMenu = [self, row](QPoint windowPoint) {
                if (self && row.isValid()) self->openMenu(row, self->window()->mapToGlobal(windowPoint));
            };
        }
        ChatGalleryViewer::open(this, std::move(launch), _partnerName, std::move(messageMenu));
    } else if (media.kind != BubbleMediaPlanItem::Kind::none) {
        auto open = openBubbleDocument(*message, media.media, this);
    }
}

bool ChatMessageScrollView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::HoverLeave) viewport()->unsetCursor();
    if (event->type() != QEvent::Paint) return QListView::viewportEvent(event);
    // One look, size and privacy state for every row of a frame: read once, not per row.
    _delegate->holdContext(this);
    const bool handled = QListView::viewportEvent(event);
    _delegate->releaseContext();
    return handled;
}

void ChatMessageScrollView::settle() {
    if (!_model) return;
    layOutNow();
    if (viewport()->height() <= 0) {
        emit settled();
        return;
    }
    const double current = offset();
    if (_anchor && !userScrolling() && std::abs(current - _anchor->pixels) <= 0.5) {
        if (_anchor->atBottom) {
            // Content grew below the pinned bottom: follow it.
            if (maxExtent() - current > 0.5) {
                jumpTo(maxExtent());
                capture(); // still pinned: a layout before the next settle is followed too
                requestSettle();
                emit settled();
                return;
            }
        } else {
            const int row = _model->rowForKey(_anchor->key);
            if (row >= 0) {
                const QRect rect = visualRect(_model->index(row));
                if (rect.isValid()) {
                    const double target =
                        std::clamp(current + (rect.top() - _anchor->offset), 0.0, std::max(0.0, maxExtent()));
                    if (std::abs(current - target) > 0.5) {
                        jumpTo(target);
                        capture(); // the same row: a layout before the next settle keeps it too
                        requestSettle();
                        emit settled();
                        return;
                    }
                }
            }
        }
    }
    // Rows laid out ahead of the reader since the rows were placed have come near.
    placeRowsAgainIfMisplaced();
    capture();
    _delegate->holdContext(this);
    const bool staleRows = staleNearViewport(false);
    _delegate->releaseContext();
    if (staleRows) {
        // Measured around the place just captured; when a row is not placed at its exact height
        // then, the rows are laid out again and the next settle keeps that place. A few rounds
        // at most: a width that keeps changing must not keep the list busy.
        _delegate->holdContext(this);
        measureAroundReader();
        // Rows just laid out keep the places their estimates had: compared with their
        // neighbours, not with their own heights, which the view already takes from them.
        const bool stale = staleNearViewport(true) || misplacedNearViewport();
        _delegate->releaseContext();
        if (stale && _staleLayouts < 8) {
            ++_staleLayouts;
            scheduleDelayedItemsLayout();
            requestSettle();
        }
    } else {
        _staleLayouts = 0;
        if (!_aheadHeld && measureAhead()) {
            // A row laid out just above the viewport grows into it or leaves a gap: placed
            // again before the next frame.
            placeRowsAgainIfMisplaced();
            requestSettle(); // a few more on the next turn
        }
    }
    emit settled();
}

void ChatMessageScrollView::capture() {
    if (!_model) return;
    // Read before the rows are asked for: that may run a pending layout, which moves the bottom
    // but not where the reader was.
    const double pixels = offset();
    const bool atBottom = isAtBottom();
    const int rows = _model->rowCount();
    const double top = 0;
    int low = 0;
    int high = rows;
    while (low < high) {
        const int mid = (low + high) / 2;
        const QRect rect = visualRect(_model->index(mid));
        if (!rect.isValid() && rect.height() <= 0 && rect.width() <= 0) {
            _anchor.reset();
            return;
        }
        if (rect.bottom() + 1 > top + 0.5) high = mid;
        else low = mid + 1;
    }
    if (low >= rows) {
        _anchor.reset();
        return;
    }
    const QRect rect = visualRect(_model->index(low));
    if (rect.top() >= viewport()->height()) {
        _anchor.reset();
        return;
    }
    _anchor = ChatVisibleRow{_model->keyAt(low), double(rect.top()) - top, pixels, atBottom};
}

void ChatMessageScrollView::openMenu(const QModelIndex &index, QPoint globalPosition) {
    if (!_model) return;
    const Message *message = _model->messageAt(index.row());
    if (!message) return;
    const auto layout = _delegate->layoutFor(index, this, std::max(1.0, viewport()->width() - 2 * _delegate->horizontalInset()));
    if (!layout) return;
    const ChatBubbleInputs in = _delegate->inputsFor(*message);
    // The host's own tool on image messages, offered by the bubble menu.
    QList<BubbleMenuExtraEntry> extras;
    if (std::optional<BubbleMenuExtraEntry> detection = formReferenceMenuEntry(this, *message)) extras.append(*detection);
    auto menu = openContextMenu(layout->authoredByMe(), layout->blockConfig(), this, globalPosition, *message, in.callbacks,
                                extras);
}

} // namespace kavelin::message
