/*
 * Shows the progress of a sign-on callback and leaves for the resulting route when it succeeds.
 * The constructor builds three blocks in one column, for checking, failure and confirmation, and
 * creates the controller that does the work. Showing the page starts the controller from the event
 * loop; from then on each changed() signal runs sync(), which redraws the page from the
 * controller's phase and message. The buttons call the controller directly, and finished() makes
 * the navigator reset to the destination. The page keeps no sign-on state of its own, so the
 * controller is the one place to change the flow.
 */
#include "sso/kavelin_sso_callback_page.h"

#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "sso/kavelin_central_sso_entry.h"
#include "sso/kavelin_sso_callback_controller.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::sso {

using namespace kavelin::ui;
using kavelin::shell::KavelinIconView;
using kavelin::shell::KavelinShellButton;
using kavelin::shell::KavelinShellIcon;
using kavelin::shell::KavelinShellLabel;
using kavelin::theme::KavelinTextRole;

KavelinSsoCallbackPage::KavelinSsoCallbackPage(KavelinBootstrapResult bootstrap, KavelinCaptureRef capture, QWidget *parent)
    : QWidget(parent), _bootstrap(bootstrap) {
    setObjectName(QStringLiteral("kavelin_sso_callback_page"));
    KavelinSsoCallbackController::Options options;
    options.bootstrap = bootstrap;
    options.capture = std::move(capture);
    // A child of the page, so it is destroyed with it; its destructor then wipes the material and
    // stops the pending work from finishing.
    _controller = new KavelinSsoCallbackController(std::move(options), this);

    // Drawn in the look in force: it may be pushed over any page of a running program.
    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::text, KavelinShellIcon::arrowBack, this);
    back->setObjectName(QStringLiteral("kavelin_sso_callback_back"));
    back->setToolTip(QStringLiteral("Revenir à la page précédente"));
    // Kept as a member because its visibility is decided on each show, not here.
    _back = back;
    bar->addWidget(back);
    auto *title = new KavelinShellLabel(QStringLiteral("Kavelin"), KavelinTextRole::titleLarge, 700, KavelinShellLabel::Tone::onSurface, this);
    title->setObjectName(QStringLiteral("kavelin_sso_callback_title"));
    bar->addWidget(title);
    bar->addStretch();
    outer->addLayout(bar);
    outer->addStretch();
    auto *body = new QWidget(this);
    // The cap works with the stretches on both sides of the body: in a row 900 wide the body takes
    // 520 and the stretches share the remaining 380, leaving margins and spacing aside. In a
    // narrower row the body takes what there is.
    body->setMaximumWidth(520);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(14);

    // Created empty; sync() puts in the controller's message, which may run over several lines.
    _checking = new KavelinShellLabel(QString(), KavelinTextRole::bodyLarge, -1, KavelinShellLabel::Tone::onSurface, body);
    _checking->setObjectName(QStringLiteral("kavelin_sso_callback_message"));
    _checking->setAlignment(Qt::AlignCenter);
    _checking->setWordWrap(true);
    column->addWidget(_checking);

    _failure = new QWidget(body);
    auto *failureColumn = new QVBoxLayout(_failure);
    auto *lock = new KavelinIconView(KavelinShellIcon::lock, 40, KavelinIconView::Tone::primary, _failure);
    lock->setObjectName(QStringLiteral("kavelin_sso_callback_lock"));
    failureColumn->addWidget(lock, 0, Qt::AlignHCenter);
    auto *heading = new KavelinShellLabel(QStringLiteral("Connexion à Kavelin"), KavelinTextRole::headlineSmall, 700,
                                          KavelinShellLabel::Tone::onSurface, _failure);
    heading->setObjectName(QStringLiteral("kavelin_sso_callback_heading"));
    heading->setAlignment(Qt::AlignCenter);
    failureColumn->addWidget(heading);
    // An empty holder: the sign-in entry needs the failure sentence when it is constructed, so
    // sync() creates it here once the failure is known. Zero margins keep the entry aligned with
    // the heading.
    _entryHost = new QWidget(_failure);
    new QVBoxLayout(_entryHost);
    _entryHost->layout()->setContentsMargins(0, 0, 0, 0);
    failureColumn->addWidget(_entryHost);
    column->addWidget(_failure);

    // Both buttons live inside this block, so hiding it takes them away together with the
    // question.
    _confirmation = new QWidget(body);
    _confirmation->setObjectName(QStringLiteral("kavelin_sso_confirmation"));
    auto *confirmColumn = new QVBoxLayout(_confirmation);
    _account = new KavelinShellLabel(QString(), KavelinTextRole::bodyLarge, -1, KavelinShellLabel::Tone::onSurface, _confirmation);
    _account->setObjectName(QStringLiteral("kavelin_sso_confirmation_account"));
    _account->setAlignment(Qt::AlignCenter);
    _account->setWordWrap(true);
    confirmColumn->addWidget(_account);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new KavelinShellButton(QStringLiteral("Annuler"), KavelinShellButton::Kind::outlined, std::nullopt, _confirmation);
    cancel->setObjectName(QStringLiteral("kavelin_sso_confirmation_cancel"));
    auto *confirm = new KavelinShellButton(QStringLiteral("Continuer"), KavelinShellButton::Kind::filled, std::nullopt, _confirmation);
    confirm->setObjectName(QStringLiteral("kavelin_sso_confirmation_continue"));
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    buttons->addStretch();
    confirmColumn->addLayout(buttons);
    column->addWidget(_confirmation);

    auto *centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(body, 1);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch();

    // Connected without a phase test, since the controller ignores both calls outside its
    // confirming phase; a double click on either button is therefore harmless.
    connect(cancel, &QAbstractButton::clicked, _controller, &KavelinSsoCallbackController::cancel);
    connect(confirm, &QAbstractButton::clicked, _controller, &KavelinSsoCallbackController::confirm);
    QPointer<KavelinSsoCallbackPage> page = this;
    connect(back, &QAbstractButton::clicked, this, [page]() {
        if (!page) return;
        // On the lowest page, or outside a navigator, there is nothing to go back to and the click
        // has no effect.
        if (Navigator *navigator = Navigator::of(page); navigator && navigator->canPop()) navigator->pop();
    });
    connect(_controller, &KavelinSsoCallbackController::changed, this, &KavelinSsoCallbackPage::sync);
    QPointer<KavelinSsoCallbackPage> self = this;
    connect(_controller, &KavelinSsoCallbackController::finished, this, [self](const QString &destination) {
        if (!self) return;
        // Uses resetTo() and not a push, so that the spent callback page does not stay underneath
        // as a page to return to.
        if (auto *navigator = Navigator::of(self)) navigator->resetTo(destination);
    });
    // The controller emits nothing before it is started, so this first call is what sets the
    // checking text and hides the other two blocks.
    sync();
}

// Fills the whole area itself, with the colour looked up at each paint, so a changed theme shows
// at the next repaint.
void KavelinSsoCallbackPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::kavelinThemeOf(this).scaffold);
}

// Runs at every show, not just the first, so nothing here may assume a fresh page. The back button
// is re-evaluated each time, and repeated starts are absorbed by the controller.
void KavelinSsoCallbackPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The way back exists only over another page (a second start pushed this one).
    const Navigator *navigator = Navigator::of(this);
    _back->setVisible(navigator && navigator->canPop());
    // Right after the first frame, once.
    QPointer<KavelinSsoCallbackController> controller = _controller;
    // The zero timer lets the current show event finish before any work begins; an immediate
    // failure would otherwise rebuild part of the page inside it. With the page as context, the
    // call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [controller]() {
        if (controller) controller->start();
    });
}

// Safe to call at any time, as it derives everything from the controller. Each phase shows exactly
// one block: checking and done share the first, so the text stays up until the navigator has left
// the page.
void KavelinSsoCallbackPage::sync() {
    using Phase = KavelinSsoCallbackController::Phase;
    const Phase phase = _controller->phase();
    _checking->setVisible(phase == Phase::checking || phase == Phase::done);
    _checking->setText(_controller->message());
    _failure->setVisible(phase == Phase::failed);
    _confirmation->setVisible(phase == Phase::confirming);
    // Set in every phase, although the account is known only once the controller asks for
    // confirmation; until then the text has a gap but its block is hidden.
    _account->setText(QStringLiteral("Continuer dans Kavelin avec le compte %1 ? La session ouverte sur cet appareil sera "
                                     "remplacée.").arg(_controller->pendingAccount()));
    // A cancelled confirmation arrives here too, because the controller treats it as a failure
    // with its own sentence. The agent can therefore sign in again from the same page.
    if (phase == Phase::failed) {
        // A new entry with the failure sentence; it keeps the route remembered by the sign-in page.
        const auto old = _entryHost->findChildren<KavelinCentralSsoEntry *>(Qt::FindDirectChildrenOnly);
        // Keeps entries from piling up if changed() arrives again while failed. Deletion is
        // deferred because an old entry may still be handling an event of its own; direct children
        // are enough, as entries are created with the holder as parent.
        for (auto *entry : old) entry->deleteLater();
        // bootstrapUsable() asks for a start-up that is both ready and not blocked, so the entry
        // is told when signing in cannot work. The message is passed by value of the moment: a
        // later one needs a new entry.
        _entryHost->layout()->addWidget(new KavelinCentralSsoEntry(_controller->bootstrapUsable(),
                                                                   QStringLiteral("/auth/sso/callback"),
                                                                   _controller->message(), seconds(15), nullptr,
                                                                   _entryHost));
    }
}

} // namespace kavelin::sso
