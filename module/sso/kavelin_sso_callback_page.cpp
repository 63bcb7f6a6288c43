/*
 * Shows the end of a sign-in and leaves the decisions to a controller. The constructor builds
 * three blocks, for the message, the failure and the confirmation, and sync() shows at most one of
 * them, chosen by the controller's phase. Showing the page starts the controller from the event
 * loop; each change it reports runs sync(), and its finish resets the navigator to the
 * destination. The two confirmation buttons go straight to the controller, so the page keeps no
 * phase of its own.
 */
#include "sso/kavelin_sso_callback_page.h"

#include "sso/kavelin_central_sso_entry.h"
#include "sso/kavelin_sso_callback_controller.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::sso {

using namespace kavelin::ui;

KavelinSsoCallbackPage::KavelinSsoCallbackPage(KavelinBootstrapResult bootstrap, KavelinCaptureRef capture, QWidget *parent)
    : QWidget(parent), _bootstrap(bootstrap) {
    setObjectName(QStringLiteral("kavelin_sso_callback_page"));
    KavelinSsoCallbackController::Options options;
    options.bootstrap = bootstrap;
    options.capture = std::move(capture);
    // The controller is a child of the page and is destroyed with it. bootstrap is copied into the
    // options, while capture has been moved there and must not be used below this point.
    _controller = new KavelinSsoCallbackController(std::move(options), this);

    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Kavelin"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    outer->addWidget(title);
    outer->addStretch();
    auto *body = new QWidget(this);
    body->setMaximumWidth(520);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(14);

    _checking = new QLabel(body);
    _checking->setObjectName(QStringLiteral("kavelin_sso_callback_message"));
    _checking->setAlignment(Qt::AlignCenter);
    _checking->setWordWrap(true);
    column->addWidget(_checking);

    _failure = new QWidget(body);
    auto *failureColumn = new QVBoxLayout(_failure);
    auto *lock = new QLabel(QStringLiteral("⚿"), _failure);
    QFont lockFont = lock->font();
    lockFont.setPixelSize(40);
    lock->setFont(lockFont);
    lock->setAlignment(Qt::AlignCenter);
    failureColumn->addWidget(lock);
    auto *heading = new QLabel(QStringLiteral("Connexion à Kavelin"), _failure);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(20);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    failureColumn->addWidget(heading);
    // The sign-in entry gets a holder of its own, so that sync() can replace it without touching
    // the lock and the heading above.
    _entryHost = new QWidget(_failure);
    new QVBoxLayout(_entryHost);
    _entryHost->layout()->setContentsMargins(0, 0, 0, 0);
    failureColumn->addWidget(_entryHost);
    column->addWidget(_failure);

    _confirmation = new QWidget(body);
    _confirmation->setObjectName(QStringLiteral("kavelin_sso_confirmation"));
    auto *confirmColumn = new QVBoxLayout(_confirmation);
    _account = new QLabel(_confirmation);
    _account->setObjectName(QStringLiteral("kavelin_sso_confirmation_account"));
    _account->setAlignment(Qt::AlignCenter);
    _account->setWordWrap(true);
    confirmColumn->addWidget(_account);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Annuler"), _confirmation);
    cancel->setObjectName(QStringLiteral("kavelin_sso_confirmation_cancel"));
    auto *confirm = new QPushButton(QStringLiteral("Continuer"), _confirmation);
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

    connect(cancel, &QPushButton::clicked, _controller, &KavelinSsoCallbackController::cancel);
    connect(confirm, &QPushButton::clicked, _controller, &KavelinSsoCallbackController::confirm);
    connect(_controller, &KavelinSsoCallbackController::changed, this, &KavelinSsoCallbackPage::sync);
    QPointer<KavelinSsoCallbackPage> self = this;
    connect(_controller, &KavelinSsoCallbackController::finished, this, [self](const QString &destination) {
        if (!self) return;
        // The navigator is looked up when the flow ends, not at construction, when the page may
        // not have its place in the window yet.
        if (auto *navigator = Navigator::of(self)) navigator->resetTo(destination);
    });
    // The changed signal reports later steps only, so the first state is drawn by hand. This has
    // to follow the building of the blocks, since sync() writes to them without a null test.
    sync();
}

void KavelinSsoCallbackPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Right after the first frame, once.
    QPointer<KavelinSsoCallbackController> controller = _controller;
    // The zero timer lets the show event end before the controller runs. With the page as context
    // object, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [controller]() {
        if (controller) controller->start();
    });
}

void KavelinSsoCallbackPage::sync() {
    using Phase = KavelinSsoCallbackController::Phase;
    const Phase phase = _controller->phase();
    // The done phase keeps the message visible, so the page is not left empty before the navigator
    // moves on.
    _checking->setVisible(phase == Phase::checking || phase == Phase::done);
    _checking->setText(_controller->message());
    _failure->setVisible(phase == Phase::failed);
    _confirmation->setVisible(phase == Phase::confirming);
    _account->setText(QStringLiteral("Continuer dans Kavelin avec le compte %1 ? La session ouverte sur cet appareil sera "
                                     "remplacée.").arg(_controller->pendingAccount()));
    if (phase == Phase::failed) {
        // A new entry with the failure sentence; it keeps the route remembered by the sign-in page.
        const auto old = _entryHost->findChildren<KavelinCentralSsoEntry *>(Qt::FindDirectChildrenOnly);
        // The list was taken before the new entry is added, so only earlier ones are removed. If
        // changed comes twice while failed, the second pass finds the first entry, schedules its
        // deletion and adds another. deleteLater() keeps the old one alive until control is back
        // in the event loop.
        for (auto *entry : old) entry->deleteLater();
        _entryHost->layout()->addWidget(new KavelinCentralSsoEntry(_controller->bootstrapUsable(),
                                                                   QStringLiteral("/auth/sso/callback"),
                                                                   _controller->message(), seconds(15), nullptr,
                                                                   _entryHost));
    }
}

} // namespace kavelin::sso
