/*
 * Offers a menu entry on image messages and shows a movable, non-modal window over the
 * conversation it came from. Choosing the entry waits for the next event loop turn, then builds
 * the dialog through a builder callback that is handed the window's close action. Escape in the
 * box, a newer window, the periodic check and the end of the overlay entry all lead to closePopup.
 * One static record remembers the open window, and a shared PopupState ties the close action, the
 * timer and the waiting coroutine together.
 */
#include "form_reference_dialog/form_reference_popup.h"

#include "form_reference_dialog/form_reference_dialog.h"
#include "form_reference_dialog/form_reference_icons.h"
#include "chat_media/chat_media_kinds.h"
#include "chat_media/chat_message_media_adapter.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popup_input_region.h"
#include "popups/kavelin_popup_routes.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QEvent>
#include <QKeyEvent>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

constexpr qint64 routeCheckMicros = 250'000;
constexpr int boxMaxWidth = 440;
// A share of the available height: in an area 700 px high the box gets at most 560 px.
constexpr double boxMaxHeightShare = 0.8;

// The one open window of the program: its id and close action.
struct OpenWindow {
    quint64 id = 0;
    std::function<void()> close;
    QPointer<QWidget> content;
};

OpenWindow &openWindow() {
    static OpenWindow window;
    return window;
}

// Ids start at 1, so the 0 of an empty OpenWindow matches no popup.
quint64 nextWindowId() {
    static quint64 next = 0;
    return ++next;
}

// The box that holds the builder's view; Escape inside it closes the window.
class FormReferenceBox final : public QWidget {
public:
    FormReferenceBox(QWidget *view, std::function<void()> close) : _close(std::move(close)) {
        setObjectName(QStringLiteral("kavelin.form_reference.box"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        setProperty("kavelin.popupSurface", true);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override {
        // Without a close action, Escape goes on to the base class like other keys.
        if (event->key() == Qt::Key_Escape && _close) {
            event->accept();
            _close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _close;
};

// Shared by the close action, the check and the coroutine, so it outlives whichever ends first.
// The widgets are held by QPointer because they can be destroyed before it.
struct PopupState {
    quint64 id = 0;
    bool closed = false;
    Timer check;
    QPointer<QWidget> content;
    QPointer<OverlayHost> host;
    QPointer<KavelinPopupInputRegion> keeper;
};

void closePopup(const std::shared_ptr<PopupState> &state) {
    if (state->closed) return;
    // Set before anything is torn down: the coroutine calls closePopup again once the overlay
    // entry ends, and that second call must do nothing.
    state->closed = true;
    state->check.cancel();
    if (state->keeper) delete state->keeper.data();
    // The record is cleared only while it is still this popup's; a late close must not wipe the
    // entry of a newer window.
    if (openWindow().id == state->id) openWindow() = OpenWindow();
    if (state->host && state->content) state->host->close(state->content);
}

bool routeStillCurrent(const ObservedRoute &route) {
    return popup_routes::isCurrent(route) || CurrentRouteService::instance().isTopRouteBelowPopups(route);
}

} // namespace

QList<ChatResolvedMedia> formReferenceImagesOf(const Message &message) {
    QList<ChatResolvedMedia> images;
    const ChatResolvedMediaList media = ChatMessageMediaAdapter::resolve(message);
    if (!media) return images;
    for (const ChatResolvedMedia &one : *media)
        if (one.kind() == ChatResolvedMediaKind::image) images.append(one);
    return images;
}

std::optional<BubbleMenuExtraEntry> formReferenceMenuEntry(QWidget *context, const Message &message) {
    if (message.deletedAt() || message.isOutbox()) return std::nullopt;
    const QList<ChatResolvedMedia> images = formReferenceImagesOf(message);
    if (images.isEmpty()) return std::nullopt;
    BubbleMenuExtraEntry entry;
    entry.label = QStringLiteral("Détecter la personne");
    entry.objectName = QStringLiteral("kavelin.message.menu.form_reference");
    entry.inkOnDark = formReferenceAccent(true);
    entry.inkOnLight = formReferenceAccent(false);
    entry.paintIcon = [](QPainter &painter, const QRectF &box, const QColor &color) {
        paintFormReferenceGlyph(painter, box, FormReferenceGlyph::personSearch, color);
    };
    QPointer<QWidget> guard = context;
    // The message and images are captured by value, so the entry doesn't depend on the caller's
    // objects; the context is only watched, and checked again when the timer fires.
    entry.onChosen = [guard, message, images]() {
        if (!guard) return;
        // After the current frame, while the bubble's list is still there.
        QTimer::singleShot(0, guard, [guard, message, images]() {
            if (!guard) return;
            auto shown = showFormReferenceDialog(guard, message, images);
        });
    };
    return entry;
}

// Null when no window is open or its content has already been destroyed.
QWidget *openFormReferenceWindow() {
    return openWindow().content;
}

Task<void> showFormReferencePopup(QPointer<QWidget> context, FormReferencePopupBuilder builder) {
    if (!context || !KavelinConversationPopupScope::allows(context)) co_return;
    const KavelinConversationPopupLeasePtr lease = KavelinConversationPopupScope::leaseOf(context);
    const std::optional<ObservedRoute> route = popup_routes::routeOf(context);
    OverlayHost *host = OverlayHost::of(context);
    if (!host) co_return;

    // One window at a time: the open one goes first.
    if (openWindow().close) {
        // Called through a copy, because closePopup resets the record and would otherwise destroy
        // the function while it runs.
        const std::function<void()> previous = openWindow().close;
        previous();
    }

    auto state = std::make_shared<PopupState>();
    state->id = nextWindowId();
    state->host = host;
    const std::function<void()> close = [state]() { closePopup(state); };

    QWidget *view = builder ? builder(close) : nullptr;
    // A missing builder or a null view still gives the layout a widget to hold.
    auto *box = new FormReferenceBox(view ? view : new QWidget, close);
    KavelinMovablePopupOptions frameOptions;
    frameOptions.margin = QMargins(36, 36, 36, 36);
    // The width ignores the hint. For an area of 1000 x 700 at the origin and a hint 900 high, the
    // box is 440 x 560 at (280, 70). QRect::center() rounds down to (499, 349) here, and the + 1
    // makes up for it.
    frameOptions.placement = [](const QRect &area, const QSize &hint) {
        const int width = std::min(boxMaxWidth, area.width());
        const int height = std::min(hint.height(), int(area.height() * boxMaxHeightShare));
        return QRect(area.center().x() - width / 2 + 1, area.center().y() - height / 2 + 1, width, height);
    };
    auto *frame = new KavelinMovablePopup(box, frameOptions);
    frame->setOrigin(context); // and its look
    auto *content = new KavelinConversationPopupVisibility(lease, frame);
    content->setObjectName(QStringLiteral("kavelin.form_reference.window"));
    state->content = content;

    OverlayOptions options;
    options.name = QStringLiteral("kavelin.popup.form_reference");
    options.modal = false;
    options.barrierDismissible = false;
    options.escapeDismisses = false; // Escape closes it only from inside (the box)
    options.takeFocus = false;       // the agent keeps typing where they were
    options.transition = OverlayTransition::fade;
    options.placement = overlay_placement::fill();
    auto shown = host->show(content, options);
    frame->setRouteAnimating(false);
    // Comes after show(), since the input region needs the content's parent widget.
    if (QWidget *layer = content->parentWidget()) state->keeper = new KavelinPopupInputRegion(layer, frame);

    OpenWindow open;
    open.id = state->id;
    open.close = close;
    open.content = content;
    openWindow() = open;

    QPointer<QWidget> origin = context;
    // A context that had no route at opening is checked for its own life and its lease alone.
    state->check = Clock::shared().periodic(routeCheckMicros, [state, origin, lease, route]() {
        if (!origin || !lease || !lease->active() || (route && !routeStillCurrent(*route))) closePopup(state);
    });

    co_await std::move(shown);
    // Covers an entry that ended without closePopup: it stops the check and frees the record.
    closePopup(state);
}

Task<void> showFormReferenceDialog(QPointer<QWidget> context, Message message, QList<ChatResolvedMedia> images) {
    // Captures copies, as the builder runs inside another coroutine; close is moved into the
    // dialog so it can end its own window.
    const FormReferencePopupBuilder builder = [message, images](std::function<void()> close) -> QWidget * {
        FormReferenceDialogController::Dependencies dependencies;
        dependencies.launchQuendo = launchFormReferenceQuendo;
        return new FormReferenceDialog(message, images, std::move(close), dependencies);
    };
    Task<void> showing = showFormReferencePopup(std::move(context), builder);
    co_await std::move(showing);
}

} // namespace kavelin::message
