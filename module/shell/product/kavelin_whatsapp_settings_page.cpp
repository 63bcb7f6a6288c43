/*
 * Lists the WhatsApp connections of the selected workspace with their identifiers masked, and
 * opens the welcome message editor for those that allow it. The page is a column of two parts:
 * buildHeader rebuilds the top from the access context, and showArea rebuilds the lower part from
 * _area and _connections. load starts a numbered request, and runLoad applies the answer only if
 * no newer load has begun. An open editor outlives changes to the page through two process-wide
 * pointers, so each change of page or context ends with a recheck of that editor.
 */
#include "product/kavelin_whatsapp_settings_page.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "privacy/kavelin_tutorial_text.h"
#include "product/kavelin_card_retry.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "sso/kavelin_sso_return_route.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"
#include "whatsapp_numbers/kavelin_welcome_editor.h"
#include "workspace_picker/kavelin_workspace_selector.h"
#include "build_settings/build_settings.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The page that answers the open welcome editor's question "still current?", and that editor.
QPointer<KavelinWhatsappSettingsPage> &whatsappCurrentPage() {
    // One slot for the whole process: the page built last holds it. The weak pointer does not keep
    // the page alive.
    static QPointer<KavelinWhatsappSettingsPage> page;
    return page;
}
QPointer<KavelinWelcomeEditor> &whatsappOpenEditor() {
    // Empties by itself when the editor is destroyed, so no one has to unregister it.
    static QPointer<KavelinWelcomeEditor> editor;
    return editor;
}
// Must run after the current page or its context has changed, since the editor's answer is
// computed from them at that moment. Does nothing when no editor is open.
void whatsappRecheckEditor() {
    if (KavelinWelcomeEditor *editor = whatsappOpenEditor()) editor->recheckCurrent();
}

// The font is looked up through `context` because the new label has no parent yet from which a
// theme could be found.
privacy::KavelinTutorialText *whatsappMasked(const QString &text, KavelinTextRole role, QWidget *context, int weight = -1) {
    auto *label = new privacy::KavelinTutorialText(text);
    label->setFont(kavelinThemeOf(context).font(role, weight));
    label->setWordWrap(true);
    return label;
}

// A card with an icon, a title and a subtitle (empty list, error).
KavelinShellBox *whatsappNoticeCard(KavelinShellIcon icon, const QString &title, const QString &subtitle,
                                    const QString &name) {
    auto *card = new KavelinShellBox(16);
    card->setObjectName(name);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    row->addWidget(new KavelinIconView(icon, 28, KavelinIconView::Tone::muted), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new KavelinShellLabel(title, KavelinTextRole::titleSmall, 700));
    auto *sub = new KavelinShellLabel(subtitle, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    // Wrapping works together with the stretch given to the text column below: the texts take the
    // width left by the icon and break within it.
    sub->setWordWrap(true);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    return card;
}

// The round avatar of a number, in its colour over the same colour at 22 %.
class WhatsappAvatar final : public QWidget {
public:
    WhatsappAvatar(KavelinShellIcon icon, std::optional<QString> hex) : _icon(icon), _hex(std::move(hex)) {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        // The theme is read at each paint rather than stored, so the fallback colour follows a
        // theme change at the next repaint.
        const KavelinTheme theme = kavelinThemeOf(this);
        const QColor color = KavelinWhatsappSettingsPage::colorFromHex(_hex, theme.scheme.secondary);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(color, 0.22));
        p.drawEllipse(rect());
        // An inset of 10 on each side of the 40 by 40 circle leaves the icon a 20 by 20 square.
        shell_icons::paint(p, _icon, QRectF(rect()).adjusted(10, 10, -10, -10), color);
    }

private:
    KavelinShellIcon _icon;
    std::optional<QString> _hex;
};

// Builds the read-only card of one connection. Titles, numbers, identifiers and the status reason
// go through whatsappMasked, fixed wording and the status through a plain muted label.
QWidget *whatsappConnectionTile(const KavelinWhatsappConnection &c, QWidget *context) {
    auto *card = new KavelinShellBox(14);
    card->setObjectName(QStringLiteral("whatsapp-connection-") + c.connectionId);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    const bool pending = c.isPendingRequest();
    // A pending request wins over the active flag: it shows the clock even if isActive is set.
    // Otherwise an active connection gets the send icon and an inactive one the lock.
    const KavelinShellIcon icon = pending ? KavelinShellIcon::clock : c.isActive ? KavelinShellIcon::send : KavelinShellIcon::lock;
    row->addWidget(new WhatsappAvatar(icon, c.colorHex), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(whatsappMasked(KavelinWhatsappSettingsPage::titleOf(c), KavelinTextRole::titleSmall, context, 700));
    const auto muted = [](const QString &text) {
        auto *label = new KavelinShellLabel(text, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        label->setWordWrap(true);
        return label;
    };
    texts->addWidget(muted(pending ? QStringLiteral("Source: demande Kavelin workspace") : QStringLiteral("Source: Mirlak workspace")));
    // Takes the first value that is present: the masked phone, then the display number, then the
    // phone number ID. Presence is what counts, so an empty masked phone is still chosen and ends
    // up as "non renseigne". The result is masked again below, whichever source it came from.
    const QString shown = c.maskedPhone ? *c.maskedPhone : c.displayNumber ? *c.displayNumber : c.phoneNumberId;
    texts->addWidget(whatsappMasked(QStringLiteral("Numéro affiché: ") + KavelinWhatsappSettingsPage::mask(shown),
                                    KavelinTextRole::bodySmall, context));
    // The two identifiers are listed only for real connections; a pending request shows its number
    // line alone.
    if (!pending) {
        texts->addWidget(whatsappMasked(QStringLiteral("Phone Number ID masqué: ") + KavelinWhatsappSettingsPage::mask(c.phoneNumberId),
                                        KavelinTextRole::bodySmall, context));
        texts->addWidget(whatsappMasked(QStringLiteral("WABA ID masqué: ") + KavelinWhatsappSettingsPage::mask(c.wabaId),
                                        KavelinTextRole::bodySmall, context));
    }
    texts->addWidget(muted(QStringLiteral("Statut: ") + c.status));
    if (c.statusReasonSafe)
        texts->addWidget(whatsappMasked(QStringLiteral("Raison: ") + *c.statusReasonSafe, KavelinTextRole::bodySmall, context));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    const QList<std::pair<QString, bool>> capabilities{
        {QStringLiteral("Reception"), c.capabilities.canReceive},
        {QStringLiteral("Envoi Kavelin"), c.capabilities.canSendFromKavelin},
        {QStringLiteral("Configurer"), c.capabilities.canConfigure},
        {QStringLiteral("Demander activation"), c.capabilities.canRequestActivation},
        {QStringLiteral("Defaut"), c.capabilities.canSetDefault},
        {QStringLiteral("Desactiver"), c.capabilities.canDisable},
    };
    // Every capability is listed, granted or not, so a missing right shows as a lock instead of a
    // gap.
    for (const auto &[label, on] : capabilities) {
        QWidget *capability = chip(label, on ? KavelinShellIcon::shieldCheck : KavelinShellIcon::lock, true);
        // Keeps the state on the widget as a property, so it can be read without comparing icons.
        capability->setProperty("granted", on);
        chips->addWidget(capability);
    }
    chips->addStretch();
    texts->addLayout(chips);
    texts->addWidget(muted(c.capabilities.canConfigure ? QStringLiteral("Configuration workspace via demande Kavelin.")
                                                       : QStringLiteral("Configuration WABA/Phone finale à compléter dans Mirlak.")));
    row->addLayout(texts, 1);
    row->addWidget(chip(pending ? QStringLiteral("Demande") : QStringLiteral("Lecture seule")), 0, Qt::AlignTop);
    return card;
}

} // namespace

// Keeps the first three and last two characters, so "1234567890" becomes "123...90". Anything
// under seven characters is hidden whole, because five visible characters would give nearly all of
// it away: of six, only one would be hidden. Blank input gives the "non renseigne" text.
QString KavelinWhatsappSettingsPage::mask(const QString &value) {
    const QString text = value.trimmed();
    if (text.isEmpty()) return QStringLiteral("non renseigne");
    if (text.size() < 7) return QStringLiteral("***");
    return text.left(3) + QStringLiteral("...") + text.right(2);
}

// Accepts exactly six hex digits, with or without a "#" and surrounding spaces: " #1E90FF " gives
// red 30, green 144, blue 255. Everything else, such as the short form "#FFF" or a value with
// alpha, falls back to `secondary`.
QColor KavelinWhatsappSettingsPage::colorFromHex(const std::optional<QString> &text, const QColor &secondary) {
    if (!text) return secondary;
    QString hex = *text;
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0) hex.remove(hash, 1);
    // Trimmed after the "#" is removed, so spaces between it and the digits go too.
    hex = hex.trimmed();
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(hex).hasMatch()) return secondary;
    // The match above guarantees six hex digits, so the conversions cannot fail and need no error
    // flag.
    return QColor::fromRgb(hex.left(2).toInt(nullptr, 16), hex.mid(2, 2).toInt(nullptr, 16), hex.right(2).toInt(nullptr, 16));
}

// Code "A1" with label "Support" gives "A1 - Support"; a blank code gives the label alone, without
// a separator.
QString KavelinWhatsappSettingsPage::titleOf(const KavelinWhatsappConnection &connection) {
    const QString code = connection.code.trimmed();
    return code.isEmpty() ? connection.label : code + QStringLiteral(" - ") + connection.label;
}

KavelinWhatsappSettingsPage::KavelinWhatsappSettingsPage(KavelinAccessContext accessContext,
                                                         std::function<void(QString)> onChangeWorkspace,
                                                         std::function<void()> onRetry, Dependencies dependencies,
                                                         QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _onChangeWorkspace(std::move(onChangeWorkspace)),
      _onRetry(std::move(onRetry)), _dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("kavelin-whatsapp-settings-page"));
    auto *content = new QWidget;
    // buildHeader and showArea both add to this column, so it has to exist before either is
    // called.
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    auto *bar = new KavelinTopBar(QStringLiteral("Canal WhatsApp"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("whatsapp-back"));
    connect(back, &QAbstractButton::clicked, this, [this]() {
        // The navigator is looked up at the click, since the page may not yet sit under one while
        // it is being built.
        if (Navigator *navigator = Navigator::of(this)) navigator->pop();
    });
    bar->setLeading(back);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinShellPage(bar, centeredScroll(content, 980, 20, false)));
    buildHeader();
    // Registered before the recheck below, so an editor left open from an earlier page is judged
    // against this one.
    whatsappCurrentPage() = this;
    load();
    whatsappRecheckEditor();
}

KavelinWhatsappSettingsPage::~KavelinWhatsappSettingsPage() {
    // A newer page may already have taken the slot; the old one must then leave it alone, or the
    // editor would lose a valid page.
    if (whatsappCurrentPage() == this) {
        whatsappCurrentPage() = nullptr;
        // With the slot empty the editor's isCurrent answers false, so it learns here that its
        // page is gone.
        whatsappRecheckEditor();
    }
}

// An empty string stands for "no workspace selected"; load turns it into the empty area without a
// request.
QString KavelinWhatsappSettingsPage::workspaceId() const {
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    return selected ? selected->workspaceId : QString();
}

// Looks at the two owner flags only; unlike canManageWelcome, a role text of "owner" is not enough
// here.
bool KavelinWhatsappSettingsPage::canOpenMirlak() const {
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    return selected && (selected->isOwner || selected->appOwnerMode);
}

// Needs an operational inbox first, then an owner flag or the role "owner" or "admin" in any
// letter case. Also asked by the open editor through isCurrent, so a change here affects both the
// button and an editor in use.
bool KavelinWhatsappSettingsPage::canManageWelcome() const {
    if (!_context.canMountOperationalInbox()) return false;
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    if (!selected) return false;
    const QString role = selected->role.toLower();
    return selected->isOwner || selected->appOwnerMode || role == QLatin1String("owner") || role == QLatin1String("admin");
}

void KavelinWhatsappSettingsPage::setAccessContext(KavelinAccessContext accessContext) {
    // Copied before the context is replaced, as it is compared with the new selection below.
    const std::optional<QString> before = _context.selectedWorkspaceId;
    _context = std::move(accessContext);
    buildHeader();
    // Only a change of workspace fetches the list again. Within the same workspace the area is
    // redrawn from the connections already held, because the user's rights, and with them the
    // welcome buttons, may have changed.
    if (_context.selectedWorkspaceId != before) load();
    else showArea();
    whatsappRecheckEditor();
}

// Replaces the whole top part instead of patching it, since the workspace choice, the scope line
// and the Mirlak button all depend on the context.
void KavelinWhatsappSettingsPage::buildHeader() {
    if (_top) delete _top;
    _top = new QWidget;
    auto *top = new QVBoxLayout(_top);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(new workspace::KavelinWorkspaceSelector(_context, _onChangeWorkspace, false));
    // The gap below the selector is added only when there are at least two workspaces to choose
    // from.
    if (_context.workspaces.size() >= 2) top->addSpacing(18);
    auto *header = new KavelinShellBox(16);
    header->setObjectName(QStringLiteral("whatsapp-settings-header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    auto *title = new KavelinShellLabel(QStringLiteral("Canaux WhatsApp connectés au workspace"), KavelinTextRole::titleMedium, 700);
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    auto *refresh = new KavelinShellButton(QStringLiteral("Actualiser les canaux"), KavelinShellButton::Kind::icon,
                                           KavelinShellIcon::refresh);
    refresh->setObjectName(QStringLiteral("whatsapp-refresh"));
    refresh->setToolTip(QStringLiteral("Actualiser les canaux"));
    connect(refresh, &QAbstractButton::clicked, this, [this]() { retry(); });
    titleRow->addWidget(refresh);
    column->addLayout(titleRow);
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    // Without a selected workspace the line reads "Workspace: Workspace - role role inconnu".
    auto *scope = whatsappMasked(QStringLiteral("Workspace: ") + (selected ? selected->workspaceName : QStringLiteral("Workspace")) +
                                     QStringLiteral(" - role ") + (selected ? selected->role : QStringLiteral("role inconnu")),
                                 KavelinTextRole::bodyMedium, this);
    scope->setObjectName(QStringLiteral("whatsapp-scope"));
    column->addWidget(scope);
    auto *explain = new KavelinShellLabel(
        QStringLiteral("Kavelin liste les numeros Mirlak du workspace avec les identifiants sensibles masques. Les WABA ID, "
                       "Phone Number ID complets et les credentials restent dans Mirlak."),
        KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    explain->setWordWrap(true);
    column->addWidget(explain);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(chip(QStringLiteral("Lecture workspace"), KavelinShellIcon::info));
    chips->addWidget(chip(QStringLiteral("Héritage automatique Mirlak"), KavelinShellIcon::workspace));
    if (canOpenMirlak()) {
        auto *mirlak = new KavelinShellButton(QStringLiteral("Gérer dans Mirlak"), KavelinShellButton::Kind::outlined,
                                              KavelinShellIcon::openInNew);
        mirlak->setObjectName(QStringLiteral("whatsapp-open-mirlak"));
        auto *failure = new KavelinShellLabel(QStringLiteral("La page n’a pas pu s’ouvrir. Réessayez."),
                                              KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::error);
        failure->setObjectName(QStringLiteral("whatsapp-open-mirlak-failed"));
        failure->setVisible(false);
        // A new access context rebuilds the header and destroys this label, possibly while the
        // browser call is still pending, so the handler holds it weakly.
        QPointer<QWidget> shownFailure = failure;
        connect(mirlak, &QAbstractButton::clicked, this, [this, shownFailure]() {
            const QUrl root(app::build_settings::mirlakOrigin() + QStringLiteral("/"));
            // An injected opener takes over completely: the redirect below is skipped and the
            // failure text stays as it is.
            if (_dependencies.openBrowser) {
                _dependencies.openBrowser(root);
                return;
            }
            // A browser that did not open says so; the button stays for another try.
            [](QUrl url, QPointer<QWidget> failure) -> Task<void> {
                // The coroutine gets its URL and label as parameters, not captures: parameters
                // live in its own frame, while the temporary lambda is gone once this statement
                // ends.
                bool opened = true;
                try {
                    co_await sso::browser::redirectBrowserTo(url);
                } catch (...) {
                    opened = false;
                }
                // Works both ways: a successful second try also hides the message left by the
                // first.
                if (failure) failure->setVisible(!opened);
            }(root, shownFailure);
        });
        chips->addWidget(mirlak);
        chips->addStretch();
        column->addLayout(chips);
        column->addWidget(failure);
    } else {
        chips->addStretch();
        column->addLayout(chips);
    }
    top->addWidget(header);
    top->addSpacing(18);
    // Inserted at the front because on a rebuild the area may already be in the column; showArea
    // appends, which keeps the header above it.
    _column->insertWidget(0, _top);
}

void KavelinWhatsappSettingsPage::retry() {
    load();
    // Calls a local copy, so the function object stays alive even if the callback leads to this
    // page being destroyed.
    const std::function<void()> onRetry = _onRetry;
    if (onRetry) onRetry();
}

void KavelinWhatsappSettingsPage::load() {
    // The number is taken before the check for a workspace, so that losing the selection also
    // makes a request still under way outdated.
    const quint64 token = _loads.next();
    // Cleared at once: a failed load then leaves no connections of an earlier workspace behind for
    // openWelcome to find.
    _connections.clear();
    const QString id = workspaceId();
    if (id.isEmpty()) {
        _area = Area::empty;
        showArea();
        return;
    }
    _area = Area::loading;
    showArea();
    // Page pointer, service and workspace ID are all passed by value, so the coroutine does not
    // rely on the page staying alive while it waits.
    Task<void> loading = runLoad(QPointer<KavelinWhatsappSettingsPage>(this), token,
                                 KavelinWhatsappService(_dependencies.client, _dependencies.clock), id);
    Q_UNUSED(loading);
}

Task<void> KavelinWhatsappSettingsPage::runLoad(QPointer<KavelinWhatsappSettingsPage> self, quint64 token,
                                                KavelinWhatsappService service, QString workspaceId) {
    // Keeps two cases apart: no value means the request failed, an empty list means it succeeded
    // and the workspace has no connections.
    std::optional<QList<KavelinWhatsappConnection>> listed;
    try {
        listed = co_await service.list(workspaceId);
    } catch (...) {
        listed.reset();
    }
    // Drops the answer if the page is gone or a later load has started. If the user switches from
    // workspace A to B while A is loading, A's late answer stops here and cannot overwrite B's
    // list.
    if (!self || !self->_loads.isCurrent(token)) co_return;
    if (listed) {
        self->_connections = *listed;
        self->_area = listed->isEmpty() ? Area::empty : Area::list;
    } else {
        self->_area = Area::failed;
    }
    self->showArea();
}

// Draws the lower part afresh from _area, _connections and the current rights. Whoever changes one
// of these has to call it afterwards, as nothing updates by itself.
void KavelinWhatsappSettingsPage::showArea() {
    if (_areaWidget) delete _areaWidget;
    _areaWidget = new QWidget;
    _areaWidget->setObjectName(QStringLiteral("whatsapp-area"));
    auto *column = new QVBoxLayout(_areaWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    switch (_area) {
    case Area::loading: {
        auto *ring = new KavelinBusyRing(28, 3, kavelinThemeOf(this).scheme.primary);
        column->addWidget(ring, 0, Qt::AlignHCenter);
        break;
    }
    case Area::failed: {
        KavelinShellBox *card = whatsappNoticeCard(KavelinShellIcon::info, QStringLiteral("Canaux WhatsApp temporairement indisponibles"),
                                                   QStringLiteral("La messagerie et les autres outils Kavelin restent utilisables."),
                                                   QStringLiteral("whatsapp-error"));
        // Takes the same path as the refresh button in the header, so it also calls the owner's
        // retry callback.
        addCardRetry(card, QStringLiteral("whatsapp-retry"), this, [this]() { retry(); });
        column->addWidget(card);
        break;
    }
    case Area::empty:
        column->addWidget(whatsappNoticeCard(KavelinShellIcon::info, QStringLiteral("Aucun canal WhatsApp connecté à ce workspace"),
                                             QStringLiteral("Aucune mutation Kavelin ne sera tentée."), QStringLiteral("whatsapp-empty")));
        break;
    case Area::list:
        for (const KavelinWhatsappConnection &connection : _connections) {
            column->addWidget(whatsappConnectionTile(connection, this));
            // The button needs the user's right and a connection that is both configured and
            // active; other tiles appear without it.
            if (canManageWelcome() && connection.connectionConfigured && connection.isActive) {
                auto *welcome = new KavelinShellButton(QStringLiteral("Message d’accueil"), KavelinShellButton::Kind::text,
                                                       KavelinShellIcon::send);
                welcome->setObjectName(QStringLiteral("welcome-configure-") + connection.connectionId);
                // The handler captures a copy of the ID, not the connection, because a reload
                // replaces the list the reference points into.
                const QString id = connection.connectionId;
                connect(welcome, &QAbstractButton::clicked, this, [this, id]() { openWelcome(id); });
                column->addWidget(welcome, 0, Qt::AlignRight);
            }
        }
        break;
    }
    // Appended, which puts the area below the header that the constructor has already inserted.
    _column->addWidget(_areaWidget);
}

void KavelinWhatsappSettingsPage::openWelcome(const QString &connectionId) {
    const auto found = std::find_if(_connections.cbegin(), _connections.cend(),
                                    [&](const KavelinWhatsappConnection &c) { return c.connectionId == connectionId; });
    // The ID is looked up again in the present list; if it is no longer there, nothing opens.
    if (found == _connections.cend()) return;
    // Fixes the workspace the editor was opened for; isCurrent compares the page's workspace with
    // this copy later on.
    const QString captured = workspaceId();
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    KavelinWelcomeEditor::Inputs inputs;
    inputs.workspaceId = captured;
    inputs.connectionId = found->connectionId;
    inputs.workspaceName = selected ? selected->workspaceName : QString();
    inputs.connectionLabel = found->label;
    // Still current while a WhatsApp page of the same workspace and right is shown.
    inputs.isCurrent = [captured]() {
        // Asks whichever page is registered now, not the one that opened the editor. A rebuilt
        // page for the same workspace therefore keeps the editor current, while no page, another
        // workspace or a lost right makes the answer false.
        KavelinWhatsappSettingsPage *page = whatsappCurrentPage();
        return page && page->workspaceId() == captured && page->canManageWelcome();
    };
    auto *editor = new KavelinWelcomeEditor(std::move(inputs), _dependencies.welcome);
    // Registered before the push, so that rechecks already reach the editor while its route is
    // being set up.
    whatsappOpenEditor() = editor;
    if (Navigator *navigator = Navigator::of(this)) {
        // Its own feedback boundary, as every routed page has, so its snack bar shows over it.
        Task<QVariant> closed = navigator->push(RouteSettings{QStringLiteral("/settings/channels/whatsapp/welcome"), {}},
                                                new message::KavelinFeedbackBoundary(editor));
        Q_UNUSED(closed);
    } else {
        // Without a navigator nobody would take ownership of the editor, so it is deleted here,
        // which also empties the registered pointer.
        delete editor;
    }
}

// Returns null when no editor is open; the caller does not own the result.
KavelinWelcomeEditor *KavelinWhatsappSettingsPage::openWelcomeEditor() { return whatsappOpenEditor(); }

void KavelinWhatsappSettingsPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Fills the page with the theme's scaffold colour, read at each paint so that a theme change
    // shows at the next one.
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::shell
