/*
 * Shows a notification as a banner in the most recently created slot, for as long as the
 * conversation popup lease it was shown under stays active for the same workspace. Slots register
 * themselves in state held by the composition scope, and showing an event clears the previous
 * banner, records the lease, listens to the popup registry and hands a new banner to the slot.
 * Each registry signal rechecks the lease and clears the banner when it no longer fits. Pressing
 * open clears the banner first, then checks lease and guard again before following the route.
 */
#include "notifications/kavelin_in_app_notification_presenter.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_notice_close_button.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "notifications/kavelin_notification_platform.h"
#include "privacy/kavelin_tutorial_text.h"
#include "runtime/composition/composition_scope.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QBoxLayout>
#include <QVBoxLayout>

namespace kavelin::notifications {

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace {

// Neither the lease nor the slots are owned here: the weak pointer does not prolong a lease, and
// the QPointers turn null when a slot widget is destroyed.
struct BannerPresenterState {
    QList<QPointer<KavelinNotificationBannerSlot>> bannerSlots; // newest last
    std::weak_ptr<KavelinConversationPopupLease> lease;
    std::optional<QString> workspaceId;
    QMetaObject::Connection listening;
    QPointer<KavelinNotificationBannerSlot> shownIn;
};

BannerPresenterState &presenterState() { return compositionScoped<BannerPresenterState>(); }

// Drops entries of destroyed slots, then picks the last one registered. Null means there is
// nowhere to show a banner.
KavelinNotificationBannerSlot *newestSlot() {
    auto &bannerSlots = presenterState().bannerSlots;
    bannerSlots.removeIf([](const QPointer<KavelinNotificationBannerSlot> &slot) { return slot.isNull(); });
    return bannerSlots.isEmpty() ? nullptr : bannerSlots.last().data();
}

// Runs on each registry signal while a banner is up. An expired lease, an inactive one or one for
// another workspace clears the banner.
void routeChanged() {
    auto &state = presenterState();
    const auto lease = state.lease.lock();
    if (lease && lease->active() && state.workspaceId && lease->scope == *state.workspaceId) return;
    KavelinInAppNotificationPresenter::clear();
}

// The brand marks of the channels, drawn as a letter on the channel's colour.
QLabel *channelMark(const std::optional<QString> &channel, QWidget *parent) {
    // Whatever is not "whatsapp" gets the Messenger mark, so the caller must rule out other
    // channels first.
    const bool whatsapp = channel == QStringLiteral("whatsapp");
    auto *mark = new QLabel(whatsapp ? QStringLiteral("W") : QStringLiteral("M"), parent);
    mark->setObjectName(whatsapp ? QStringLiteral("kavelin.notification.banner.whatsapp")
                                 : QStringLiteral("kavelin.notification.banner.messenger"));
    // A side of 18 with the 9 px radius below makes the mark a circle.
    mark->setFixedSize(18, 18);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("QLabel { border-radius: 9px; color: white; font-weight: 700; font-size: 11px;"
                                       " background: %1; }")
                            .arg(whatsapp ? QStringLiteral("#25D366") : QStringLiteral("#0084FF")));
    return mark;
}

} // namespace

KavelinNotificationBanner::KavelinNotificationBanner(const KavelinNotificationEvent &event, bool showPreview,
                                                     QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.notification.banner"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(12);
    const auto normalized = KavelinNotificationContactHeader::normalizeChannel(event.channel);
    // A confidential event, or one shown without preview, gets no mark, so the banner does not
    // display its channel.
    if (showPreview && !event.confidential &&
        (normalized == QStringLiteral("whatsapp") || normalized == QStringLiteral("messenger"))) {
        _mark = channelMark(normalized, this);
        row->addWidget(_mark, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    _title = new KavelinTutorialText(event.title(showPreview), this);
    _title->setObjectName(QStringLiteral("kavelin.notification.banner.title"));
    _title->setMaxLines(2);
    _body = new KavelinTutorialText(event.body(showPreview), this);
    _body->setObjectName(QStringLiteral("kavelin.notification.banner.body"));
    texts->addWidget(_title);
    texts->addWidget(_body);
    // The stretch of 1 gives the texts the spare width, while the mark and buttons keep their own.
    row->addLayout(texts, 1);
    _close = new KavelinNoticeCloseButton(std::nullopt, this);
    _close->setToolTip(QStringLiteral("Fermer la notification"));
    _open = new QPushButton(QStringLiteral("Ouvrir"), this);
    _open->setObjectName(QStringLiteral("kavelin.notification.banner.open"));
    _open->setFlat(true);
    _open->setCursor(Qt::PointingHandCursor);
    row->addWidget(_close, 0, Qt::AlignVCenter);
    row->addWidget(_open, 0, Qt::AlignVCenter);
    // The banner only reports the clicks; what closing and opening do is connected where it is
    // shown.
    connect(_close, &QAbstractButton::clicked, this, &KavelinNotificationBanner::closeRequested);
    connect(_open, &QPushButton::clicked, this, &KavelinNotificationBanner::openRequested);
    // Uses the same preview setting as the visible title, so assistive tools are not told more
    // than the screen shows.
    setAccessibleName(event.title(showPreview));
    applyTheme();
}

QString KavelinNotificationBanner::titleText() const { return _title->text(); }
QString KavelinNotificationBanner::bodyText() const { return _body->text(); }
QAbstractButton *KavelinNotificationBanner::closeButton() const { return _close; }

void KavelinNotificationBanner::applyTheme() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto &tokens = theme.tokenSet();
    _title->setFont(theme.font(KavelinTextRole::bodyMedium, 700));
    _title->setTextColor(tokens.noticeText);
    _body->setFont(theme.font(KavelinTextRole::bodyMedium, 400));
    _body->setTextColor(tokens.noticeMutedText);
    _open->setFont(theme.font(KavelinTextRole::labelLarge, 700));
    QPalette palette = _open->palette();
    palette.setColor(QPalette::ButtonText, tokens.accent);
    _open->setPalette(palette);
}

void KavelinNotificationBanner::changeEvent(QEvent *event) {
    // applyTheme() changes the palette of the child button, not of the banner, so it does not set
    // off this event again.
    if (event->type() == QEvent::PaletteChange) applyTheme();
    QWidget::changeEvent(event);
}

void KavelinNotificationBanner::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto &tokens = theme.tokenSet();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel border inside the widget: at a width of 300 the
    // path runs from 0.5 to 299.5 and the pen covers 0 to 300.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, colors::blend(colors::withOpacity(tokens.noticeSurface, 0.9), tokens.raised));
    painter.setPen(QPen(tokens.border, 1));
    painter.drawPath(path);
}

namespace {

// A feedback bar shown over the page keeps clear of the banner: the window's overlays are placed
// again (only where the window has them).
void relayoutOverlays(QWidget *slot) {
    if (!slot->window()->property("kavelin.overlayHost").isValid()) return;
    if (auto *host = ui::OverlayHost::of(slot)) host->relayout();
}

} // namespace

KavelinNotificationBannerSlot::KavelinNotificationBannerSlot(QWidget *parent, QWidget *below)
    : QWidget(parent), _below(below) {
    setObjectName(QStringLiteral("kavelin.notification.banner_slot"));
    // A feedback bar of the page goes below the banner, never under it.
    setProperty(message::KavelinFeedbackBoundary::kKeepClearProperty, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 0);
    setVisible(false);
    // Right under the top bar in its column: while a banner shows, what follows moves down by its
    // height instead of lying hidden under it (the list's search and filters are there).
    QWidget *column = below ? below->parentWidget() : nullptr;
    // A column without a box layout, or one whose layout does not hold the widget directly, leaves
    // the index at -1, and the slot then floats over its parent instead.
    auto *box = column ? qobject_cast<QBoxLayout *>(column->layout()) : nullptr;
    const int at = box ? box->indexOf(below) : -1;
    if (at >= 0) {
        setParent(column);
        // A widget hidden explicitly stays hidden when the layout of a visible parent takes it in,
        // so no empty gap appears.
        setVisible(false);
        box->insertWidget(at + 1, this);
        _inColumn = true;
    }
    // Only the floating slot has to follow its surroundings by itself; in a column the layout
    // moves it.
    if (!_inColumn && parent) parent->installEventFilter(this);
    if (!_inColumn && below) below->installEventFilter(this);
    // Appending makes this the newest slot, the one the next banner goes to.
    presenterState().bannerSlots.append(this);
}

KavelinNotificationBannerSlot::~KavelinNotificationBannerSlot() {
    // The scope may already be gone at this point, so it is looked up without assuming it exists.
    // The QPointers to this slot still match here, because Qt clears them later, in the base class
    // destructors.
    if (auto *scope = CompositionSlot<CompositionScope>::getOrNull())
        scope->get<BannerPresenterState>().bannerSlots.removeAll(QPointer<KavelinNotificationBannerSlot>(this));
}

bool KavelinNotificationBannerSlot::eventFilter(QObject *watched, QEvent *event) {
    // The parent's size sets the slot's width, and the widget above sets its top edge through both
    // its size and position. The event is only observed and passes on as usual.
    if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
        (watched == _below.data() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)))
        if (_banner) place();
    return QWidget::eventFilter(watched, event);
}

void KavelinNotificationBannerSlot::place() {
    QWidget *host = parentWidget();
    if (!host) return;
    if (_inColumn) {
        // The column lays it out; a feedback bar shown over the page keeps clear of it.
        relayoutOverlays(this);
        return;
    }
    const int width = host->width();
    // Wrapped text needs more height in a narrower host, so the height is asked for this width
    // when the layout can tell.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    // The lower edge of the widget above, in host coordinates: placed at y 0 with a height of 56,
    // it gives 56. If it is hidden or gone, the banner starts at the top.
    const int top = _below && _below->isVisible() ? _below->mapTo(host, QPoint(0, _below->height())).y() : 0;
    setGeometry(0, top, width, height);
    // The floating slot overlaps its siblings and would otherwise be covered by those created
    // later.
    raise();
    relayoutOverlays(this);
}

void KavelinNotificationBannerSlot::showBanner(KavelinNotificationBanner *banner) {
    // The old banner leaves first, so the layout does not hold two.
    removeBanner();
    _banner = banner;
    banner->setParent(this);
    layout()->addWidget(banner);
    banner->show();
    setVisible(true);
    // Placed only once the layout holds the banner, as the height is measured from its contents.
    place();
    // A sheet open over the inbox leaves the banner in sight and its clicks to it.
    if (auto *host = ui::OverlayHost::of(this)) host->letThrough(this);
}

void KavelinNotificationBannerSlot::removeBanner() {
    if (_banner) {
        _banner->hide();
        // Removal can run inside the banner's own click signal, so deleting it at once would
        // destroy the sender while it is still emitting. Hiding it first takes it off the screen
        // without waiting for the event loop.
        _banner->deleteLater();
        // Deletion is deferred, so the pointer is reset here for the event filter to see that no
        // banner is left.
        _banner = nullptr;
    }
    setVisible(false);
    // A feedback bar moved below the banner goes back to its place.
    relayoutOverlays(this);
}

namespace KavelinInAppNotificationPresenter {

bool show(const KavelinNotificationEvent &event, Guard guard, bool showPreview) {
    // An empty guard counts as permission. This and the other early returns leave a banner already
    // on screen untouched.
    if (guard && !guard()) return false;
    const KavelinConversationPopupLeasePtr lease = KavelinConversationPopupRegistry::instance().activeLease();
    if (!lease || lease->scope != event.workspaceId) return false;
    KavelinNotificationBannerSlot *slot = newestSlot();
    if (!slot) return false;
    // Must come before the fields below are filled, because it resets them all.
    clear();
    auto &state = presenterState();
    state.lease = lease;
    state.workspaceId = event.workspaceId;
    // This connection has no receiver object to end it, so it lasts until clear() disconnects it.
    state.listening = QObject::connect(&KavelinConversationPopupRegistry::instance(),
                                       &KavelinConversationPopupRegistry::notified, []() { routeChanged(); });
    state.shownIn = slot;
    auto *banner = new KavelinNotificationBanner(event, showPreview);
    // Copied because the click comes after this call returns, when the caller's event may no
    // longer exist.
    const QString workspaceId = event.workspaceId;
    const QString route = event.route();
    QObject::connect(banner, &KavelinNotificationBanner::closeRequested, banner, []() { clear(); });
    QObject::connect(banner, &KavelinNotificationBanner::openRequested, banner, [workspaceId, route, guard]() {
        // Read before clear(), which resets the stored lease; in the other order each click would
        // find none and open nothing.
        const auto leaseNow = presenterState().lease.lock();
        clear();
        if (!leaseNow || !leaseNow->active() || leaseNow->scope != workspaceId) return;
        // The answer may have changed since the banner appeared, so the guard is asked again and
        // also passed on to the opening.
        if (guard && !guard()) return;
        KavelinNotificationOpening::open(route, guard);
    });
    slot->showBanner(banner);
    return true;
}

void clear() {
    auto *scope = CompositionSlot<CompositionScope>::getOrNull();
    // Without a scope there is no state to reset.
    if (!scope) return;
    auto &state = scope->get<BannerPresenterState>();
    if (state.listening) QObject::disconnect(state.listening);
    state.listening = {};
    state.lease.reset();
    state.workspaceId.reset();
    // Null when nothing was shown or the slot has been destroyed, so repeated calls do no harm.
    if (state.shownIn) state.shownIn->removeBanner();
    state.shownIn = nullptr;
}

KavelinNotificationBanner *currentBanner() {
    auto &state = presenterState();
    return state.shownIn ? state.shownIn->banner() : nullptr;
}

} // namespace KavelinInAppNotificationPresenter

} // namespace kavelin::notifications
