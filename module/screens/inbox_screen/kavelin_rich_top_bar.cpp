/*
 * Builds the inbox bar as one wide row or two narrow ones, chosen by the width of the top-level
 * window. The constructor, the show event and the window's resize events all lead to
 * rebuildForWidth, which calls build only when the layout has to change. Each build discards the
 * previous content widget and makes the controls again from the stored inputs, so whatever must
 * last, such as the reachability watch, belongs to the bar itself. The icon buttons, the brand and
 * the bar's surface read the theme while painting, so they need no rebuild for a new look.
 */
#include "inbox_screen/kavelin_rich_top_bar.h"

#include "assignment_widgets/workspace_labels_manager.h"

#include "commerce/kavelin_catalog_buttons.h"
#include "identity/kavelin_login_surface.h"
#include "identity/kavelin_logout_button.h"
#include "updates/kavelin_native_update_footer.h"
#include "popups/kavelin_movable_popup.h"
#include "privacy/kavelin_tutorial_toggle.h"
#include "sso/kavelin_direct_product_link.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"
#include "app_widgets/kavelin_theme_switcher.h"
#include "workspace_picker/kavelin_workspace_selector.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace rich_top_bar {

// Without a navigator found from the widget, the request is dropped silently.
void pushRoute(QWidget *from, const QString &route) {
    if (Navigator *navigator = Navigator::of(from)) navigator->pushNamed(route);
}

} // namespace rich_top_bar

// ---- icon button ----

KavelinTopIconButton::KavelinTopIconButton(const QString &label, std::function<void()> action, KavelinShellIcon icon,
                                           QWidget *parent)
    : QAbstractButton(parent), _icon(icon) {
    // paintEvent draws the icon alone, so the label reaches the user through the tooltip and the
    // accessible name.
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // The button is reachable with Tab, but a click on it does not take the focus from the field
    // being typed in.
    setFocusPolicy(Qt::TabFocus);
    // An empty action leaves the button visible but disabled, and nothing is connected, so an
    // empty function is never called.
    setEnabled(bool(action));
    if (action) connect(this, &QAbstractButton::clicked, this, [action]() { action(); });
}

void KavelinTopIconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    const KavelinThemeTokens &tokens = theme.tokenSet();
    const QRectF round = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor fill = colors::withOpacity(tokens.raised, 0.64);
    // The hover tint is limited to enabled buttons, so a disabled one does not look clickable.
    if (underMouse() && isEnabled()) fill = colors::blend(colors::withOpacity(tokens.text, 0.08), fill);
    QPainterPath path;
    path.addEllipse(round);
    p.fillPath(path, fill);
    const QColor ink = isEnabled() ? tokens.text : colors::withOpacity(tokens.text, 0.38);
    const double icon = 18;
    // The icon is centred on the circle: in a 40 px square the circle runs from 2 to 38, its
    // centre is 20, and the 18 px icon spans 11 to 29.
    shell_icons::paint(p, _icon, QRectF(round.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), ink);
}

// ---- brand ----

KavelinTopBrandLabel::KavelinTopBrandLabel(QColor color, bool compact, QWidget *parent)
    : QWidget(parent), _color(std::move(color)) {
    setObjectName(QStringLiteral("kavelin-brand"));
    setFixedSize(compact ? 94 : 108, 36);
    // The program's painted mark (the same as the sign-in page's), not an image file.
    auto *logo = new identity::KavelinLogoMark(30, this);
    logo->setObjectName(QStringLiteral("kavelin-brand-logo"));
    logo->setAccessibleName(QStringLiteral("Logo Kavelin"));
    // The 3 px offset centres the 30 px mark in the fixed height of 36. paintEvent computes the
    // same box from height(), so a change of height has to be carried over here too.
    logo->setGeometry(0, 3, 30, 30);
    // Mouse events over the mark go to the label beneath it, so the brand reacts as one piece.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KavelinTopBrandLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect logoBox(0, (height() - 30) / 2, 30, 30);
    const KavelinTheme theme = kavelinThemeOf(this);
    const QFont font = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    p.setFont(font);
    p.setPen(_color.isValid() ? _color : theme.tokenSet().text);
    // QRect::right() is the last pixel inside the box, here 29, hence the extra 1 before the 5 px
    // gap: the text starts at 35. That leaves it 73 px of the 108 px brand and 59 px of the
    // compact one, and a longer text is elided.
    const QRect text(logoBox.right() + 1 + 5, 0, width() - logoBox.width() - 5, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(QStringLiteral("Kavelin"), Qt::ElideRight, text.width()));
}

// ---- workspace chip ----

KavelinTopWorkspaceChip::KavelinTopWorkspaceChip(std::shared_ptr<const KavelinAccessContext> context,
                                                 std::function<void(QString)> onChangeWorkspace, bool compact,
                                                 QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-top-workspace-chip"));
    setMinimumWidth(compact ? 100 : 190);
    setMaximumWidth(compact ? 240 : 320);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Without an access context the chip stays empty but keeps its minimum width in the row.
    if (context)
        row->addWidget(new workspace::KavelinWorkspaceSelector(*context, std::move(onChangeWorkspace), true, this));
}

// ---- bars ----

KavelinRichTopBar::KavelinRichTopBar(KavelinTopBarInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("kavelin_inbox_top_bar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Dialogs opened over the inbox (Queue Delay, the waitlist) keep below the bar.
    setProperty(kavelin::message::KavelinMovablePopup::kKeepBelowProperty, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar follows the window's width, it never holds it: a wide row's controls must not keep
    // the window from narrowing to the two-row bar.
    setMinimumWidth(1);
    // Without a reachability input there is no watch, and the notice stays hidden in each build.
    // The watch is only created here; showEvent starts it.
    if (_inputs.reachability) {
        _reachability = new services::BackendReachabilityWatch(_inputs.reachability,
                                                               _inputs.clock ? *_inputs.clock : Clock::shared(), this);
        connect(_reachability, &services::BackendReachabilityWatch::changed, this, &KavelinRichTopBar::showReachability);
    }
    // This comes last because build adds to the column layout and reads the watch's state for the
    // notice.
    rebuildForWidth();
}

void KavelinRichTopBar::showReachability() {
    // build replaces this label in the same pass that discards the old content, so the signal
    // reaches the label of the current layout.
    if (_unreachable) _unreachable->setVisible(_reachability && _reachability->unreachable());
}

// No access context and no selected workspace both give an empty string, which globalActions takes
// as the sign to leave out the controls tied to a workspace.
QString KavelinRichTopBar::workspaceId() const {
    if (!_inputs.accessContext) return QString();
    const std::optional<KavelinWorkspaceContext> selected = _inputs.accessContext->selectedWorkspaceStrict();
    return selected ? selected->workspaceId.trimmed() : QString();
}

void KavelinRichTopBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The bar is built before it reaches its window's look: the notice's red takes the look in
    // force, not the one of its build (the dark look's pale red on a light bar).
    message::refreshWorkspaceLabelInks(this, event);
}

void KavelinRichTopBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Once shown: the screen that holds the bar has its backend by then.
    if (_reachability) _reachability->start();
    // The bar may have been placed in another window since its constructor ran, so the window and
    // its width are looked up again.
    rebuildForWidth();
}

// The filter only observes: the resize still goes on to the window, because the base result is
// returned.
bool KavelinRichTopBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _watched && event->type() == QEvent::Resize) rebuildForWidth();
    return QWidget::eventFilter(watched, event);
}

void KavelinRichTopBar::rebuildForWidth() {
    QWidget *top = window();
    // window() returns the bar itself while it has no parent, and there is nothing to watch then.
    // When the bar moves to another window the filter moves with it, so a single window drives the
    // layout.
    if (top != this && top != _watched) {
        if (_watched) _watched->removeEventFilter(this);
        _watched = top;
        top->installEventFilter(this);
    }
    // An unknown width (no window yet) counts as wide.
    const int width = top != this ? top->width() : kNarrowBelow;
    const bool narrow = width < kNarrowBelow;
    const bool tutorial = width >= kTutorialFrom;
    // A resize that crosses no threshold ends here, which keeps the controls from being torn down
    // at each step of a drag. _built lets the first pass through whatever the two flags hold.
    if (_built && narrow == _narrow && tutorial == _tutorial) return;
    _narrow = narrow;
    _tutorial = tutorial;
    build();
}

// The widgets are created without a parent, in their order on screen. The caller has to add them
// to a layout at once, which gives them their owner.
QList<QWidget *> KavelinRichTopBar::globalActions(bool narrow, bool withTutorial) {
    QList<QWidget *> actions;
    const QString workspace = workspaceId();
    // The workspace's waitlist, once there is a sales catalogue.
    if (!workspace.isEmpty() && commerce::installedKavelinSalesCatalogDialogs())
        actions << new commerce::KavelinWaitlistButton(workspace, std::nullopt);
    // This button is left out when it has no callback, whereas the purge and refresh buttons below
    // are then shown disabled.
    if (_inputs.onNewQueueDelay)
        actions << new KavelinTopIconButton(QStringLiteral("Nouveau Queue Delay"), _inputs.onNewQueueDelay,
                                            KavelinShellIcon::clock);
    if (!workspace.isEmpty()) actions << new sso::KavelinDirectProductLink(workspace, false);
    // The callbacks hold a guarded pointer, so one that runs after the bar is gone does nothing.
    QPointer<KavelinRichTopBar> self(this);
    auto *settings = new KavelinTopIconButton(
        QStringLiteral("Paramètres Kavelin"),
        [self]() {
            if (self) rich_top_bar::pushRoute(self, QStringLiteral("/settings/channels"));
        },
        KavelinShellIcon::settings);
    settings->setObjectName(QStringLiteral("kavelin_inbox_settings"));
    actions << settings;
    auto *notifications = new KavelinTopIconButton(
        QStringLiteral("Notifications"),
        [self]() {
            if (self) rich_top_bar::pushRoute(self, QStringLiteral("/settings/notifications"));
        },
        KavelinShellIcon::bell);
    notifications->setObjectName(QStringLiteral("kavelin_inbox_notification_settings"));
    actions << notifications;
    // The same page as the update bar under the screen, with that bar's releases.
    auto *updates = new KavelinTopIconButton(
        QStringLiteral("Mises à jour Kavelin"),
        [self]() {
            if (self) native_updates::KavelinNativeUpdateFooter::openPageFrom(self);
        },
        KavelinShellIcon::update);
    updates->setObjectName(QStringLiteral("kavelin_inbox_updates"));
    actions << updates;
    if (withTutorial) actions << new privacy::KavelinTutorialToggle();
    actions << new widgets::KavelinThemeSwitcher();
    // In the narrow layout the logout button sits in the first row, so it is left out of the strip
    // to avoid showing it twice.
    if (!narrow) actions << new identity::KavelinLogoutButton();
    auto *purge = new KavelinTopIconButton(QStringLiteral("Vider le cache du site"), _inputs.onPurge,
                                           KavelinShellIcon::cleaning);
    purge->setObjectName(QStringLiteral("kavelin_inbox_purge"));
    actions << purge;
    auto *refresh = new KavelinTopIconButton(QStringLiteral("Actualiser"), _inputs.onRefresh, KavelinShellIcon::refresh);
    refresh->setObjectName(QStringLiteral("kavelin_inbox_refresh"));
    actions << refresh;
    return actions;
}

void KavelinRichTopBar::build() {
    _built = true;
    // Shown while the backend does not answer; the watch outlives every build.
    const auto unreachableNotice = [this](QWidget *parent) {
        auto *label = new QLabel(services::BackendReachabilityWatch::notice, parent);
        label->setObjectName(QStringLiteral("kavelin-backend-unreachable"));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        // The label is tagged with a role instead of a fixed colour, which lets changeEvent
        // refresh its ink later.
        setWorkspaceLabelInk(label, WorkspaceLabelInk::error);
        // The state is read directly because the watch may have signalled its change before this
        // label existed.
        label->setVisible(_reachability && _reachability->unreachable());
        return label;
    };
    // The old content is hidden at once, so it takes no room in the column beside the new one. Its
    // deletion waits for the event loop, so a handler of one of its children that is still running
    // can finish.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    layout()->addWidget(_content);
    // The brand takes the look's ink when it paints: a change of look repaints it, nothing rebuilds.
    const QColor ink;
    if (!_narrow) {
        _content->setObjectName(QStringLiteral("kavelin-rich-top-bar"));
        _content->setFixedHeight(56);
        setFixedHeight(56);
        auto *row = new QHBoxLayout(_content);
        // The bottom margin of 1 keeps the controls off the divider that paintEvent draws on the
        // last pixel row.
        row->setContentsMargins(16, 0, 12, 1);
        row->setSpacing(4);
        row->addWidget(new KavelinTopBrandLabel(ink, false, _content));
        row->addSpacing(14);
        _unreachable = unreachableNotice(_content);
        row->addWidget(_unreachable);
        // The stretch takes the spare width, which pushes the chip and the actions to the right
        // edge. The notice before it uses no room while hidden.
        row->addStretch(1);
        auto *chip = new KavelinTopWorkspaceChip(_inputs.accessContext, _inputs.onChangeWorkspace, false, _content);
        chip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(chip, 0);
        row->addSpacing(8);
        for (QWidget *action : globalActions(false, _tutorial)) row->addWidget(action);
    } else {
        _content->setObjectName(QStringLiteral("kavelin-mobile-top-bar"));
        _content->setFixedHeight(104);
        // The height is that of two rows of 52 px, the brand row and the strip of actions.
        setFixedHeight(104);
        auto *column = new QVBoxLayout(_content);
        column->setContentsMargins(0, 0, 0, 1);
        column->setSpacing(0);
        auto *first = new QWidget(_content);
        first->setFixedHeight(52);
        auto *firstRow = new QHBoxLayout(first);
        firstRow->setContentsMargins(12, 0, 8, 0);
        firstRow->setSpacing(0);
        firstRow->addWidget(new KavelinTopBrandLabel(ink, true, first));
        firstRow->addSpacing(4);
        auto *chip = new KavelinTopWorkspaceChip(_inputs.accessContext, _inputs.onChangeWorkspace, true, first);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The chip takes the row's spare width, up to the 240 px maximum of its compact form.
        firstRow->addWidget(chip, 1);
        firstRow->addStretch(0);
        firstRow->addWidget(new identity::KavelinLogoutButton(first));
        column->addWidget(first);
        _unreachable = unreachableNotice(first);
        // Spacers count as items: the brand is 0, the 4 px gap is 1 and the chip is 2, so the
        // notice lands just before the chip. Adding an item ahead of it means changing this index.
        firstRow->insertWidget(2, _unreachable);
        auto *strip = new QWidget;
        strip->setAttribute(Qt::WA_TranslucentBackground);
        auto *stripRow = new QHBoxLayout(strip);
        stripRow->setContentsMargins(12, 0, 12, 0);
        stripRow->setSpacing(4);
        // The tutorial toggle is included at any narrow width, since the strip can scroll and
        // kTutorialFrom matters only to the wide row.
        for (QWidget *action : globalActions(true, true)) stripRow->addWidget(action);
        auto *scroll = new QScrollArea(_content);
        scroll->setObjectName(QStringLiteral("kavelin-mobile-global-actions-scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The strip keeps its own width instead of being squeezed into the viewport: a 420 px
        // strip in a 360 px view leaves 60 px to scroll.
        scroll->setWidgetResizable(false);
        scroll->setFixedHeight(52);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        strip->setFixedHeight(52);
        // The size is taken after all actions are in the row, because the scroll area will not
        // resize the strip afterwards.
        strip->adjustSize();
        scroll->setWidget(strip);
        strip->setAutoFillBackground(false); // the bar's surface shows through (setWidget turned it on)
        column->addWidget(scroll);
    }
    // A child created in a parent that is already visible starts hidden, so a rebuild after the
    // first show needs this to appear at once.
    _content->show();
}

void KavelinRichTopBar::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.fillRect(rect(), theme.tokenSet().chrome);
    // The divider is drawn over the fill on the last pixel row, y 55 in the wide bar and 103 in
    // the narrow one.
    p.fillRect(QRect(0, height() - 1, width(), 1), theme.divider);
}

} // namespace kavelin::mature_workspace
