/*
 * Builds the frame around a management page: two title bars, a module rail, a header and a
 * scrolled content column, with a side drawer floating above them. The constructor makes the
 * narrow and the wide parts up front from the given options and ends with applyWidth, which picks
 * between them and runs again on each resize. A change of width therefore shows, hides and moves
 * existing widgets and rebuilds none. The access context is read during construction, so names and
 * chips do not follow later changes to it.
 */
#include "shell_pages/kavelin_clone_module_scaffold.h"

#include "privacy/kavelin_tutorial_sensitive.h"
#include "privacy/kavelin_tutorial_text.h"
#include "privacy/kavelin_tutorial_toggle.h"
#include "shell_pages/kavelin_clone_navigation.h"
#include "shell_pages/kavelin_readonly_banner.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_workspace_access_presentation.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The product's logo, or its drawn mark when the build carries no image.
class ScaffoldBrandLogo final : public QWidget {
public:
    ScaffoldBrandLogo() : _image(QStringLiteral(":/assets/Logo 128.png")) {
        setObjectName(QStringLiteral("kavelin-settings-brand-logo"));
        setFixedSize(38, 38);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!_image.isNull()) {
            p.drawPixmap(rect(), _image);
            return;
        }
        const KavelinTheme theme = kavelinThemeOf(this);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setPen(theme.scheme.onPrimary);
        p.setFont(theme.font(KavelinTextRole::titleLarge, 800));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("K"));
    }

private:
    QPixmap _image;
};

// A circular badge holding the page's icon.
class ScaffoldIconBadge final : public QWidget {
public:
    ScaffoldIconBadge(KavelinShellIcon icon, int size) : _icon(icon) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(theme.scheme.primary, 0.14));
        p.drawEllipse(rect());
        // A quarter of the width stays free on each side: a 44 px badge gets an 11 px inset and a
        // 22 px icon, a 36 px badge 9 and 18.
        const double inset = width() * 0.25;
        shell_icons::paint(p, _icon, QRectF(rect()).adjusted(inset, inset, -inset, -inset), theme.scheme.primary);
    }

private:
    KavelinShellIcon _icon;
};

// The dim layer under the open drawer; a tap closes the drawer.
class ScaffoldBarrier final : public QWidget {
public:
    explicit ScaffoldBarrier(std::function<void()> tapped) : _tapped(std::move(tapped)) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 110));
    }
    void mousePressEvent(QMouseEvent *) override {
        // The local copy keeps the callable alive until it returns, even if the call leads to this
        // widget being deleted.
        const std::function<void()> tapped = _tapped;
        if (tapped) tapped();
    }

private:
    std::function<void()> _tapped;
};

// Gives the wrapper two chips with the same icon and size, one with the real text and one with the
// bare label, such as "Workspace" for a workspace name. The label must therefore never contain the
// value itself. The Maximum policy stops the chip from stretching beyond its size hint in a wide
// row.
QWidget *sensitiveChip(const QString &text, std::optional<KavelinShellIcon> icon, const QString &label, bool small) {
    auto *wrapper = new KavelinTutorialSensitive(shell::chip(text, icon, small), label,
                                                 shell::chip(label, icon, small));
    wrapper->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return wrapper;
}

QWidget *statusChip(const QString &text, bool verified) {
    auto *chip = shell::chip(text, verified ? KavelinShellIcon::shieldCheck : KavelinShellIcon::help);
    chip->setObjectName(QStringLiteral("kavelin-status-chip"));
    return chip;
}

} // namespace

// Finds the navigator from the given widget, so the widget has to sit under one; without a
// navigator the call does nothing.
void KavelinCloneModuleScaffold::openInbox(QWidget *from) {
    if (Navigator *navigator = Navigator::of(from)) navigator->resetTo(QStringLiteral("/support"));
}

// Widgets are created without a parent and get one when a layout or a bar takes them, the page's
// children and actions included. Without workspace access the names, role and identifier from the
// scope are replaced by "à vérifier" texts, so each new use of the scope here needs the same
// check.
KavelinCloneModuleScaffold::KavelinCloneModuleScaffold(Options options, QWidget *parent)
    : QWidget(parent), _title(options.title) {
    setObjectName(QStringLiteral("kavelin-clone-module-scaffold"));
    const KavelinWorkspaceAccessPresentation access = KavelinWorkspaceAccessPresentation::from(options.accessContext);
    const KavelinCloneWorkspaceScope scope = KavelinCloneWorkspaceScope::from(options.accessContext);

    // Title bars: the narrow one opens the drawer, the wide one has the back arrow and the logo.
    _narrowBar = new KavelinTopBar(QStringLiteral("Kavelin"));
    _narrowBar->setObjectName(QStringLiteral("kavelin-clone-bar-narrow"));
    auto *menu = new KavelinShellButton(QStringLiteral("Ouvrir la navigation"), KavelinShellButton::Kind::icon,
                                        KavelinShellIcon::menu);
    menu->setObjectName(QStringLiteral("kavelin-clone-menu"));
    connect(menu, &QAbstractButton::clicked, this, &KavelinCloneModuleScaffold::openDrawer);
    _narrowBar->setLeading(menu);
    _narrowBar->addAction(new KavelinTutorialToggle());
    auto *inboxIcon = new KavelinShellButton(QStringLiteral("Inbox"), KavelinShellButton::Kind::icon, KavelinShellIcon::inbox);
    inboxIcon->setObjectName(QStringLiteral("kavelin-clone-inbox-icon"));
    connect(inboxIcon, &QAbstractButton::clicked, this, [this]() { openInbox(this); });
    _narrowBar->addAction(inboxIcon);

    auto *brand = new QWidget;
    auto *brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(10);
    brandRow->addWidget(new ScaffoldBrandLogo);
    auto *brandLines = new QVBoxLayout;
    brandLines->setSpacing(0);
    brandLines->addWidget(new KavelinShellLabel(QStringLiteral("Kavelin"), KavelinTextRole::titleMedium, 700));
    auto *workspaceLine = new KavelinTutorialText(access.hasWorkspaceAccess ? scope.workspaceName
                                                                             : QStringLiteral("Workspace à vérifier"));
    workspaceLine->setObjectName(QStringLiteral("kavelin-clone-bar-workspace"));
    workspaceLine->setWordWrap(false);
    brandLines->addWidget(workspaceLine);
    brandRow->addLayout(brandLines);
    _wideBar = new KavelinTopBar(brand);
    _wideBar->setObjectName(QStringLiteral("kavelin-clone-bar-wide"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour à l’Inbox"), KavelinShellButton::Kind::icon,
                                        KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("kavelin-clone-back"));
    connect(back, &QAbstractButton::clicked, this, [this]() { openInbox(this); });
    _wideBar->setLeading(back);
    _wideBar->addAction(new KavelinTutorialToggle());
    auto *inboxButton = new KavelinShellButton(QStringLiteral("Inbox"), KavelinShellButton::Kind::text, KavelinShellIcon::inbox);
    inboxButton->setObjectName(QStringLiteral("kavelin-clone-inbox"));
    connect(inboxButton, &QAbstractButton::clicked, this, [this]() { openInbox(this); });
    _wideBar->addAction(inboxButton);
    // The page's own actions go on the bar in use; they move when the width rule changes.
    _actions = new QWidget;
    auto *actionRow = new QHBoxLayout(_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(4);
    for (QWidget *action : options.actions) actionRow->addWidget(action);
    // A widget has one parent at a time, so the actions cannot be on both bars. Each bar keeps an
    // empty slot in the same place, and applyWidth puts the actions into the slot of the visible
    // bar.
    _wideSlot = new QWidget;
    (new QHBoxLayout(_wideSlot))->setContentsMargins(0, 0, 0, 0);
    _narrowSlot = new QWidget;
    (new QHBoxLayout(_narrowSlot))->setContentsMargins(0, 0, 0, 0);
    _wideBar->addAction(_wideSlot);
    _narrowBar->addAction(_narrowSlot);
    _wideBar->addActionSpacing(10);
    _narrowBar->addActionSpacing(10);
    _maxWidth = options.maxWidth;

    // Content column.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("kavelin-clone-content"));
    column->setMaximumWidth(options.maxWidth);
    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    auto *header = new KavelinShellBox(18);
    header->setObjectName(options.compact ? QStringLiteral("kavelin-clone-header-compact")
                                          : QStringLiteral("kavelin-clone-header"));
    auto *headerRow = new QBoxLayout(QBoxLayout::LeftToRight, header);
    headerRow->setContentsMargins(16, 14, 16, 14);
    headerRow->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(new ScaffoldIconBadge(options.icon, options.compact ? 36 : 44), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new KavelinShellLabel(options.title, options.compact ? KavelinTextRole::titleLarge
                                                                       : KavelinTextRole::headlineSmall, 700);
    title->setObjectName(QStringLiteral("kavelin-clone-title"));
    titles->addWidget(title);
    auto *subtitle = new KavelinShellLabel(options.subtitle, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    subtitle->setObjectName(QStringLiteral("kavelin-clone-subtitle"));
    // Caps the subtitle at two lines plus 2 px, so a long text cannot make the compact header
    // taller. A line spacing of 17 px gives a cap of 36 px.
    if (options.compact) subtitle->setMaximumHeight(QFontMetrics(subtitle->font()).lineSpacing() * 2 + 2);
    titles->addWidget(subtitle);
    titleRow->addLayout(titles, 1);
    headerRow->addLayout(titleRow, 1);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The compact header carries the workspace and role itself, because the strip below is left
    // out in that mode. The full header shows the inbox and reply rights here and leaves
    // workspace, identifier and role to the strip.
    if (options.compact) {
        chips->addWidget(sensitiveChip(access.hasWorkspaceAccess ? scope.workspaceName : QStringLiteral("Workspace à vérifier"),
                                       std::nullopt, QStringLiteral("Workspace"), true));
        chips->addWidget(shell::chip(access.hasWorkspaceAccess ? scope.role : QStringLiteral("Rôle à vérifier"),
                                            std::nullopt, true));
        chips->addWidget(shell::chip(QStringLiteral("Module sans envoi"), KavelinShellIcon::send, true));
    } else {
        chips->addWidget(statusChip(access.inboxChip(), access.hasWorkspaceAccess));
        chips->addWidget(statusChip(access.repliesChip(), access.hasWorkspaceAccess));
    }
    headerRow->addLayout(chips);
    _responsiveRows.append(headerRow);
    content->addWidget(header);

    if (options.compact) {
        content->addSpacing(12);
    } else {
        content->addSpacing(14);
        // The read-only notice belongs to the full layout: with compact set, this option has no
        // effect.
        if (options.showReadonlyNotice) {
            content->addWidget(new KavelinReadonlyBanner);
            content->addSpacing(14);
        }
        auto *strip = new KavelinShellBox(14);
        strip->setObjectName(QStringLiteral("kavelin-clone-workspace-strip"));
        auto *stripRow = new QHBoxLayout(strip);
        stripRow->setContentsMargins(12, 10, 12, 10);
        stripRow->setSpacing(8);
        if (access.hasWorkspaceAccess) {
            stripRow->addWidget(sensitiveChip(scope.workspaceName, KavelinShellIcon::workspace, QStringLiteral("Workspace"), false));
            stripRow->addWidget(sensitiveChip(scope.maskedWorkspaceId(), KavelinShellIcon::fingerprint,
                                              QStringLiteral("Identifiant masqué"), false));
            stripRow->addWidget(shell::chip(scope.role, KavelinShellIcon::person));
        } else {
            stripRow->addWidget(shell::chip(QStringLiteral("Workspace à vérifier"), KavelinShellIcon::help));
        }
        stripRow->addStretch(1);
        content->addWidget(strip);
        content->addSpacing(14);
    }
    // Adding a child to the layout reparents it, which is how the scaffold takes it over. The
    // stretch after the loop keeps a short page at the top.
    for (QWidget *child : options.children) {
        content->addWidget(child);
        content->addSpacing(12);
    }
    content->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("kavelin-clone-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width and the horizontal bar is off, so page content
    // has to be able to shrink to a narrow window.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget;
    auto *centre = new QHBoxLayout(inner);
    const int margin = options.compact ? 12 : 18;
    centre->setContentsMargins(margin, margin, margin, margin);
    centre->addStretch(1);
    // The large stretch factor gives the column nearly all the width until it reaches its maximum;
    // the outer stretches then share the rest and centre it. With 1564 px available and a maximum
    // of 1280, 142 px remain on each side.
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false); // the scroll area turns it on: the page paints the background

    // The title doubles as the selection key: an item is highlighted when its label equals the
    // page title exactly, and a title outside the list highlights nothing.
    _rail = new KavelinCloneNavigation(options.title, false);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(_rail);
    body->addWidget(scroll, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_narrowBar);
    layout->addWidget(_wideBar);
    layout->addLayout(body, 1);

    // The drawer floats over the page, above a barrier.
    _barrier = new ScaffoldBarrier([this]() { closeDrawer(); });
    // The barrier and the drawer are children of the scaffold but not in its layout, so no layout
    // sizes them; openDrawer and applyWidth set their geometry.
    _barrier->setParent(this);
    _barrier->hide();
    _drawer = new KavelinCloneNavigation(options.title, true, [this]() { closeDrawer(); }, this);
    _drawer->hide();
    // Has to come last, since it uses the bars, the rail, the slots, the barrier and the drawer
    // without null checks.
    applyWidth();
}

bool KavelinCloneModuleScaffold::isDrawerOpen() const {
    // Qt's visibility includes the ancestors, so an opened drawer also counts as closed while the
    // scaffold itself is hidden.
    return _drawer->isVisible();
}

// Does nothing in the wide layout, where the rail already shows the modules. The geometry is set
// before showing because a closed drawer is not resized with the page. The barrier is raised first
// and the drawer second, which leaves the drawer on top and able to receive clicks.
void KavelinCloneModuleScaffold::openDrawer() {
    if (!_narrow) return;
    _barrier->setGeometry(rect());
    _drawer->setGeometry(0, 0, KavelinCloneNavigation::railWidth, height());
    _barrier->show();
    _barrier->raise();
    _drawer->show();
    _drawer->raise();
}

void KavelinCloneModuleScaffold::closeDrawer() {
    _drawer->hide();
    _barrier->hide();
}

void KavelinCloneModuleScaffold::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

// Safe to repeat with the same width, as happens on most resizes. The limit is exclusive: 899 px
// is narrow, 900 px is wide. Adding the actions to the chosen slot's layout also takes them out of
// the other one.
void KavelinCloneModuleScaffold::applyWidth() {
    _narrow = width() < narrowBelow;
    _narrowBar->setVisible(_narrow);
    _wideBar->setVisible(!_narrow);
    _rail->setVisible(!_narrow);
    // Going wide hides the menu button and shows the rail, so a drawer left open would duplicate
    // the rail and its barrier would still cover the page.
    if (!_narrow) closeDrawer();
    (_narrow ? _narrowSlot : _wideSlot)->layout()->addWidget(_actions);
    // An open drawer has to follow the new height, and the barrier the whole new size; a closed
    // one is measured again on opening.
    if (_drawer->isVisible()) {
        _barrier->setGeometry(rect());
        _drawer->setGeometry(0, 0, KavelinCloneNavigation::railWidth, height());
    }
    // The header's chips sit beside the title when its box is at least 720 wide.
    const int column = std::min(width() - (_narrow ? 0 : KavelinCloneNavigation::railWidth) - 36, _maxWidth);
    // The rail's 264 px count in the wide layout alone, so the direction flips more than once as
    // the window grows. With a large enough maximum, 899 px leaves 863 and the chips sit beside
    // the title, 900 px leaves 600 and they drop below, and from 1020 px, which leaves 720, they
    // are beside it again. A page whose maximum is under 720 keeps them below at every width.
    for (QBoxLayout *row : _responsiveRows)
        row->setDirection(column >= 720 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Fills the background for the whole page, since the scroll area's viewport and inner widget are
// set not to paint their own.
void KavelinCloneModuleScaffold::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::shell
