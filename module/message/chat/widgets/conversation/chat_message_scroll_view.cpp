/*
 * Keeps a message list visually still while its content changes around it. Model signals, resizes,
 * scrolls and scroll range changes ask for a settle, which runs once from the event loop after
 * pending layout. A settle compares the list with the anchor, the topmost visible row remembered
 * by key, offset and pinned-to-bottom flag, then either jumps to undo the shift or captures a
 * fresh anchor. Jumps made here raise _jumping so that they don't request a settle themselves.
 * Media and menu requests from the delegate are resolved to a message through the model before
 * anything opens.
 */
#include "message/chat/widgets/conversation/chat_message_scroll_view.h"

#include "message/chat/widgets/bubbles/bubble_actions.h"
#include "message/chat/widgets/bubbles/chat_bubble_delegate.h"
#include "widgets/chat_list_scroll_bar_style.h"
#include "message/chat/widgets/conversation/chat_message_list_model.h"
#include "message/chat/widgets/bubbles/bubble_document_support.h"
#include "message/chat/widgets/bubbles/bubble_image.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/time/instant.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

ChatMessageScrollView::ChatMessageScrollView(QWidget *parent) : QListView(parent), _delegate(new ChatBubbleDelegate(this)) {
    setObjectName(QStringLiteral("kavelin.message.timeline"));
    setItemDelegate(_delegate);
    // The anchor arithmetic reads the scroll bar value as pixels. Scrolling per item would make it
    // a row count and break offset(), capture() and settle().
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
    // The range moves when the content or viewport height changes, including layout that Qt
    // finishes later, so this catches growth that no model signal reports.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this]() { requestSettle(); });
    connect(_delegate, &ChatBubbleDelegate::contextMenuRequested, this, &ChatMessageScrollView::openMenu);
    connect(_delegate, &ChatBubbleDelegate::mediaChanged, this, [this](const QString &) { viewport()->update(); });
    connect(_delegate, &ChatBubbleDelegate::mediaActivated, this, &ChatMessageScrollView::openMedia);
    // Masked rows draw only their first line: every measure changes with the mode.
    PrivacyMaskingBuilder::watch(this, [this](bool) { relayoutRows(); });
    const auto workspaceDay = []() { return Clock::shared().now().toZone(workspaceTimeZone()).date(); };
    _labelDay = workspaceDay();
    // The tick comes every 60 seconds, but rows are measured again only when the date in the
    // workspace zone differs from the one remembered, so a new day shows within about a minute.
    _dayWatch = Clock::shared().periodic(seconds(60), [this, workspaceDay]() {
        const QDate today = workspaceDay();
        if (today == _labelDay) return;
        _labelDay = today;
        relayoutRows();
    });
}

ChatMessageScrollView::~ChatMessageScrollView() = default;

void ChatMessageScrollView::setMessageModel(ChatMessageListModel *model) {
    // Only the connections made here are dropped, so the old model can no longer trigger settles,
    // while the links QListView keeps are left to setModel.
    for (const auto &c : _modelConnections) disconnect(c);
    _modelConnections.clear();
    _model = model;
    setModel(model);
    // The anchor holds a key from the previous model and must not be looked up in the new one.
    _anchor.reset();
    if (!model) return;
    const auto changed = [this]() { requestSettle(); };
    _modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, changed)
                      << connect(model, &QAbstractItemModel::rowsRemoved, this, changed)
                      << connect(model, &QAbstractItemModel::modelReset, this, changed)
                      << connect(model, &QAbstractItemModel::layoutChanged, this, changed)
                      << connect(model, &QAbstractItemModel::dataChanged, this, [this]() {
                             // A changed message may change height: measure again.
                             scheduleDelayedItemsLayout();
                             requestSettle();
                         });
    requestSettle();
}

// Used when every row may have a new height though no message changed. The anchor is kept, so the
// following settle holds the reading position across the new measures.
void ChatMessageScrollView::relayoutRows() {
    _delegate->invalidate();
    scheduleDelayedItemsLayout();
    requestSettle();
}

double ChatMessageScrollView::offset() const { return verticalScrollBar()->value(); }
double ChatMessageScrollView::maxExtent() const { return verticalScrollBar()->maximum(); }

bool ChatMessageScrollView::userScrolling() const { return verticalScrollBar()->isSliderDown(); }

// Scroll bar values are whole numbers, so the half pixel tolerance means exactly at the end. A
// list too short to scroll has maximum 0 and counts as at the bottom.
bool ChatMessageScrollView::isAtBottom() const { return std::max(0.0, maxExtent() - offset()) <= 0.5; }

void ChatMessageScrollView::jumpTo(double target) {
    // setValue calls scrollContentsBy synchronously, and the flag must cover that call. Callers
    // that need a settle after the jump request it themselves once the flag is down.
    _jumping = true;
    verticalScrollBar()->setValue(int(std::lround(target)));
    _jumping = false;
}

void ChatMessageScrollView::scrollToLatest() {
    // Pending layout must run first, or the maximum would still belong to the old content and the
    // jump would stop short.
    executeDelayedItemsLayout();
    jumpTo(maxExtent());
    _anchor.reset();
    // Capturing at once pins the view to the bottom, so content that grows before the next settle
    // is followed.
    capture();
    requestSettle();
}

void ChatMessageScrollView::requestSettle() {
    // Requests made while one is waiting fold into it, so a burst of model signals costs one
    // settle.
    if (_settlePending || _jumping) return;
    _settlePending = true;
    QTimer::singleShot(0, this, [this]() {
        // Cleared before settling, because layout inside settle() can change the range and must be
        // able to queue another pass.
        _settlePending = false;
        settle();
    });
}

void ChatMessageScrollView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    requestSettle();
}

void ChatMessageScrollView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // A scroll by the user also leads to a settle, which finds the offset changed and captures a
    // new anchor there.
    if (!_jumping) requestSettle();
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
        auto open = openBubbleImageResolved(*message, media.media);
    } else if (media.kind != BubbleMediaPlanItem::Kind::none) {
        auto open = openBubbleDocument(*message, media.media);
    }
}

bool ChatMessageScrollView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::HoverLeave) viewport()->unsetCursor();
    return QListView::viewportEvent(event);
}

// Corrects at most one shift per pass. After a jump the anchor is gone, so the requested next pass
// only captures, and the two can't chase each other.
void ChatMessageScrollView::settle() {
    if (!_model) return;
    executeDelayedItemsLayout();
    // Without height no row can be visible. The old anchor is kept for when the viewport has a
    // size again, and settled is still emitted for listeners.
    if (viewport()->height() <= 0) {
        emit settled();
        return;
    }
    const double current = offset();
    // A correction is due only if the offset is still the captured one. If it moved, someone
    // scrolled and the new place wins; a slider held down is never pulled away.
    if (_anchor && !userScrolling() && std::abs(current - _anchor->pixels) <= 0.5) {
        if (_anchor->atBottom) {
            // Content grew below the pinned bottom: follow it.
            if (maxExtent() - current > 0.5) {
                _anchor.reset();
                jumpTo(maxExtent());
                requestSettle();
                emit settled();
                return;
            }
        } else {
            // The row is found by key because insertions and removals shift row numbers. If the
            // message is gone, the code falls through to capture a new anchor.
            const int row = _model->rowForKey(_anchor->key);
            if (row >= 0) {
                const QRect rect = visualRect(_model->index(row));
                if (rect.isValid()) {
                    // Rects are relative to the viewport, so the difference is how far the row
                    // drifted. With offset 500, a captured top of -30 and a top of 170 after 200
                    // pixels were inserted above, the target is 700.
                    const double target =
                        std::clamp(current + (rect.top() - _anchor->offset), 0.0, std::max(0.0, maxExtent()));
                    if (std::abs(current - target) > 0.5) {
                        _anchor.reset();
                        jumpTo(target);
                        requestSettle();
                        emit settled();
                        return;
                    }
                }
            }
        }
    }
    capture();
    emit settled();
}

// Finds the first row that reaches below the viewport's top edge by binary search, which relies on
// rows lying top to bottom in model order. With an empty list or no row in view, there is no
// anchor.
void ChatMessageScrollView::capture() {
    if (!_model) return;
    const int rows = _model->rowCount();
    const double top = 0;
    int low = 0;
    int high = rows;
    while (low < high) {
        const int mid = (low + high) / 2;
        const QRect rect = visualRect(_model->index(mid));
        // A row without any rect has not been laid out, so the search can't be trusted to order it
        // and the anchor is dropped.
        if (!rect.isValid() && rect.height() <= 0 && rect.width() <= 0) {
            _anchor.reset();
            return;
        }
        // QRect::bottom() is the last pixel inside, hence the + 1. A 40 pixel row at top -40 ends
        // at 0 and is passed over; at top -39 one pixel shows and it qualifies.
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
    _anchor = ChatVisibleRow{_model->keyAt(low), double(rect.top()) - top, offset(),
                             std::max(0.0, maxExtent() - offset()) <= 0.5};
}

void ChatMessageScrollView::openMenu(const QModelIndex &index, QPoint globalPosition) {
    if (!_model) return;
    const Message *message = _model->messageAt(index.row());
    if (!message) return;
    // The bubble gets the viewport width less the inset on both sides: 400 with an inset of 16
    // gives 368. The floor of 1 keeps a very narrow view from passing zero or less.
    const auto layout = _delegate->layoutFor(index, this, std::max(1.0, viewport()->width() - 2 * _delegate->horizontalInset()));
    if (!layout) return;
    const ChatBubbleInputs in = _delegate->inputsFor(*message);
    auto menu = openContextMenu(layout->authoredByMe(), layout->blockConfig(), this, globalPosition, *message, in.callbacks);
}
