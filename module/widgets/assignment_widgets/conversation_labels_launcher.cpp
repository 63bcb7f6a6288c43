/*
 * Opens the labels popup of a conversation and hands a saved set of labels to the caller. The
 * launcher claims a process-wide slot, waits for the screen to settle, works out the labels known
 * at once and, when needed, starts a slower lookup that the popup receives as a shared completion.
 * The presenter then builds a page with the sheet in it, shows it as a dialog and returns the ids,
 * or nothing when it closed without a save. After a save the launcher picks the channel, resolves
 * the label payload and awaits the callback.
 */
#include "assignment_widgets/conversation_labels_launcher.h"

#include "feedback/conversation_feedback.h"
#include "inbox_sync/inbox_sync_filter.h"
#include "popups/kavelin_popups.h"
#include "labels/conversation_labels_repo.h"
#include "runtime/async/timeout.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <memory>

namespace kavelin::message {

namespace labels_launcher_detail {

const QString kSource = QStringLiteral("chat_header_menu");

// The ids whose labels action is running, shared by the launchers of the process.
// openConversationLabels adds an id only when the set is empty, so it holds at most one.
QSet<QString> &active() {
    static QSet<QString> ids;
    return ids;
}

// Frees the single-popup slot however the action ends.
struct ActiveSlot {
    QString id;
    ~ActiveSlot() { active().remove(id); }
};

// A zero-length delay on the clock, then the next turn of the event loop (the frame in hand).
Task<void> settle(Clock &clock) {
    SharedCompletion<bool> delay;
    auto timer = std::make_shared<Timer>(clock.singleShot(0, [delay]() mutable { delay.complete(true); }));
    co_await delay;
    SharedCompletion<bool> frame;
    QTimer::singleShot(0, qApp, [frame]() mutable { frame.complete(true); });
    co_await frame;
}

// Turns the completion into a task, the form in which withTimeout takes its work. The parameter is
// by value, so the frame keeps its own handle while it waits.
Task<ConversationLabelsOpenState> awaitOpenState(SharedCompletion<ConversationLabelsOpenState> pending) {
    ConversationLabelsOpenState state = co_await pending;
    co_return state;
}

} // namespace labels_launcher_detail

namespace ll = labels_launcher_detail;

// ---- page

ConversationLabelsPage::ConversationLabelsPage(ConversationLabelsSheetRequest request, QSize screen, Clock &clock,
                                               QWidget *parent)
    : QWidget(parent), _request(request) {
    setObjectName(QStringLiteral("conversation_labels_page"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The sheet takes its width and greatest height from the placement, so this comes before it.
    // _request keeps a copy of the anchor for place(), as the parameter is moved into the sheet.
    _placement = resolveConversationLabelsPlacement(_request.anchorRect, _request.anchorOffset, QSizeF(screen));
    _sheet = new ConversationLabelsSheet(std::move(request), _placement.width, _placement.maxHeight, clock, this);
    connect(_sheet, &ConversationLabelsSheet::closeRequested, this, &ConversationLabelsPage::dismissed);
    // On the application rather than the page, because Escape goes to whichever widget has the
    // focus.
    qApp->installEventFilter(this);
    resize(screen);
}

ConversationLabelsPage::~ConversationLabelsPage() { qApp->removeEventFilter(this); }

void ConversationLabelsPage::tapOutside() {
    // A running save decides the popup's end: its result must reach the caller.
    if (_sheet->isSaving()) return;
    emit dismissed();
}

void ConversationLabelsPage::place() {
    const QWidget *top = window();
    const QSize screen = top && top != this ? top->size() : size();
    _placement = resolveConversationLabelsPlacement(_request.anchorRect, _request.anchorOffset, QSizeF(screen));
    const QPoint origin = top && top != this ? mapTo(top, QPoint(0, 0)) : QPoint(0, 0);
    const QMargins shadow = widgets::QzPopupSurface::shadowMargins();
    _sheet->adjustSize();
    const QSize hint = _sheet->sizeHint();
    // The widget is larger than the visible card by its shadow margins. With placement.left 300, a
    // left margin of 10 and an origin of 0, it starts at 290, which puts the card's edge at 300;
    // the height cap grows by the top and bottom margins for the same reason.
    _sheet->setGeometry(int(_placement.left) - shadow.left() - origin.x(), int(_placement.top) - shadow.top() - origin.y(),
                        hint.width(), std::min(hint.height(), int(_placement.maxHeight) + shadow.top() + shadow.bottom()));
}

void ConversationLabelsPage::resizeEvent(QResizeEvent *) { place(); }

void ConversationLabelsPage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 8));
}

void ConversationLabelsPage::mousePressEvent(QMouseEvent *event) {
    // Closing needs both press and release outside, so a drag that starts or ends in the sheet
    // does not dismiss the popup. The sheet's geometry includes its shadow margins, so a click on
    // the shadow counts as inside.
    _pressedOutside = !_sheet->geometry().contains(event->position().toPoint());
    event->accept();
}

void ConversationLabelsPage::mouseReleaseEvent(QMouseEvent *event) {
    const bool outside = _pressedOutside && !_sheet->geometry().contains(event->position().toPoint());
    _pressedOutside = false;
    event->accept();
    if (outside) tapOutside();
}

bool ConversationLabelsPage::eventFilter(QObject *watched, QEvent *event) {
    // Escape is the keyboard's tap outside: no closing while a save runs.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        _sheet->isSaving()) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == window()) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- presenter

Task<std::optional<QStringList>> ConversationLabelsPresenter::present(QWidget *context, ConversationLabelsSheetRequest request,
                                                                      Clock &clock) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    // The window's overlay first, so that the page's key filter runs before the overlay's.
    ui::OverlayHost::of(where.data());
    // Shared with the signal handlers in the builder, which write the ids while this coroutine is
    // suspended in the dialog.
    auto result = std::make_shared<std::optional<QStringList>>();
    auto pageRef = std::make_shared<QPointer<ConversationLabelsPage>>();
    const QSize screen = where->window() ? where->window()->size() : QSize(1280, 800);
    Clock *clockRef = &clock;
    KavelinPopupBuilder builder = [request, result, pageRef, screen, clockRef](QWidget *) -> QWidget * {
        auto *page = new ConversationLabelsPage(request, screen, *clockRef);
        *pageRef = page;
        ConversationLabelsSheet *sheet = page->sheet();
        // The ids are stored before the popup closes, since the close ends the wait below and the
        // result is read right after it.
        QObject::connect(sheet, &ConversationLabelsSheet::saved, page, [page, sheet, result](const QStringList &ids) {
            *result = ids;
            sheet->markClosed();
            closeKavelinPopup(page, ids);
        });
        QObject::connect(page, &ConversationLabelsPage::dismissed, page, [page]() { closeKavelinPopup(page); });
        // Started after the connections, so a signal from the sheet finds its handler.
        sheet->start();
        return page;
    };
    KavelinGeneralDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 0);
    options.barrierLabel = QStringLiteral("conversation_labels");
    options.transitionDurationMs = 140;
    co_await showKavelinGeneralDialog(where.data(), builder, options);
    if (*pageRef) (*pageRef)->sheet()->markClosed(); // closed: whatever still runs stays silent
    co_return std::move(*result);
}

// ---- launcher

ConversationLabelsLauncher::ConversationLabelsLauncher(ConversationLabelsSupport &support, Clock &clock)
    : _support(support), _clock(clock) {}

const QSet<QString> &ConversationLabelsLauncher::activeConversationIds() { return ll::active(); }

Task<void> ConversationLabelsLauncher::openConversationLabels(std::optional<QRectF> anchorRect, QPointer<QWidget> context,
                                                              std::optional<InboxConversationLocal> conversation,
                                                              QString conversationId, QPointF anchorOffset, OnSaved onSaved,
                                                              QString tabChannel) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return;
    // One popup at a time for the whole process: a second request is dropped even when it is for
    // another conversation. The ids are sorted for the log because a QSet has no fixed order.
    if (!ll::active().isEmpty()) {
        QStringList ids = ll::active().values();
        ids.sort();
        debuglog::writeLine(QStringLiteral("[labels] open ignored source=%1 conv=%2 active=%3").arg(ll::kSource, id, ids.join(QLatin1Char('|'))));
        co_return;
    }
    ll::active().insert(id);
    // Releases the id on the early returns, on exceptions and at the normal end; a leftover id
    // would block later openings.
    ll::ActiveSlot slot{id};
    // What the rest needs is taken from the launcher before the first suspension, so nothing below
    // reads its members while the popup is open. The support and the clock are held by reference
    // and must outlive the action.
    ConversationLabelsSupport &support = _support;
    Clock &clock = _clock;
    const WaitForStability wait = _wait;
    const Present present = _present;
    const ResolveDeferred resolveDeferred = _resolveDeferred;
    std::optional<QString> failure;
    try {
        Task<void> settling = wait ? wait() : ll::settle(clock);
        co_await std::move(settling);
        // The widget may have been destroyed during the wait; the action then ends without a
        // notice.
        if (!context) co_return;
        const InboxConversationLocal *row = conversation ? &*conversation : nullptr;
        const ConversationLabelsOpenState immediate = support.resolveImmediateOpenState(row, tabChannel);
        std::optional<SharedCompletion<ConversationLabelsOpenState>> deferred;
        if (support.shouldResolveDeferredOpenState(row)) {
            SharedCompletion<ConversationLabelsOpenState> pending;
            Task<ConversationLabelsOpenState> resolving = resolveDeferred ? resolveDeferred(id, conversation, tabChannel)
                                                                          : support.resolveDeferredOpenState(id, conversation, tabChannel);
            // This settle takes a task and a completion, unlike the one above that takes a clock.
            // The lookup is not awaited here, so the popup can open with the immediate labels
            // while it runs; the sheet and the wait after the save share its completion.
            settle(std::move(resolving), pending);
            deferred = pending;
        }
        debuglog::writeLine(QStringLiteral("[labels] popup open source=%1 conv=%2 tabChannel=%3 immediateChannel=%4 initialLabels=%5 deferred=%6")
                                .arg(ll::kSource, id, tabChannel, immediate.channel)
                                .arg(immediate.labelIds.size())
                                .arg(deferred ? 1 : 0));
        ConversationLabelsSheetRequest request;
        request.conversationId = id;
        request.channel = immediate.channel;
        request.initialLabelIds = immediate.labelIds;
        request.repository = &support.repository();
        request.deferred = deferred;
        request.anchorOffset = anchorOffset;
        request.anchorRect = anchorRect;
        Task<std::optional<QStringList>> shown =
            present ? present(context.data(), request) : ConversationLabelsPresenter::present(context.data(), request, clock);
        const std::optional<QStringList> result = co_await std::move(shown);
        // No value means closed without a save. A saved empty list has a value and goes on, so
        // clearing the labels reaches the caller too.
        if (!result) co_return;
        const QStringList ids = ConversationLabelsSupport::normalizeLabelIds(*result);
        QString channel = immediate.channel;
        if (deferred) {
            SharedCompletion<ConversationLabelsOpenState> pending = *deferred;
            auto work = [pending](AbortSignal) { return ll::awaitOpenState(pending); };
            try {
                // Bounded at 160,000 microseconds, that is 160 ms. The sheet does not save before
                // the deferred state has arrived, so the limit matters for a replaced presenter.
                // On a timeout or a failure the immediate channel stands.
                const ConversationLabelsOpenState state = co_await withTimeout<ConversationLabelsOpenState>(
                    clock, kDeferredWaitMicros, work, QStringLiteral("labels_open_state"));
                channel = state.channel;
            } catch (...) {
            }
        }
        const QList<Json> payload = co_await support.resolveImmediateLabelPayload(channel, ids);
        if (onSaved) {
            Task<void> told = onSaved(channel, ids, payload);
            co_await std::move(told);
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    if (!failure) co_return;
    debuglog::writeLine(QStringLiteral("[labels] open error source=%1 conv=%2 error=%3").arg(ll::kSource, id, *failure));
    if (context) ConversationFeedback::instance().showNotice(context.data(), kOpenFailed, id);
}

ConversationLabelsSupport &defaultConversationLabelsSupport() {
    // Built on the first call and kept in the composition scope, so later calls in that scope get
    // the same object.
    auto &holder = compositionScoped<std::unique_ptr<ConversationLabelsSupport>>();
    if (!holder)
        holder = std::make_unique<ConversationLabelsSupport>(ConversationLabelsRepo::instance(),
                                                             [](const QString &channel) { return inboxSyncNormalizeChannel(channel); });
    return *holder;
}

} // namespace kavelin::message
