/*
 * Draws the sign-on block as two panels, one for the waiting state and one with the message and
 * button, and shows one at a time. The widget holds no state of its own beyond the idle message:
 * clicks go to the controller, its changed signal comes back to sync(), and sync() derives the
 * whole display from the controller.
 */
#include "sso/kavelin_central_sso_entry.h"

#include "shell_kit/kavelin_busy_ring.h"
#include "sso/kavelin_central_sso_entry_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::sso {

// The controller is a child of this widget, so closing the block also ends its watchdog.
KavelinCentralSsoEntry::KavelinCentralSsoEntry(bool enabled, const QString &returnRoute, const QString &message,
                                               qint64 navigationTimeoutMicros, Clock *clock, QWidget *parent)
    : QWidget(parent),
      _controller(new KavelinCentralSsoEntryController(enabled, returnRoute, navigationTimeoutMicros, clock, this)),
      _message(message) {
    setObjectName(QStringLiteral("kavelin_central_sso_entry"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    // Both panels share one layout; sync() hides one, and a hidden widget takes no space there.
    _pending = new QWidget(this);
    _pending->setObjectName(QStringLiteral("kavelin_central_login_pending"));
    auto *pendingColumn = new QVBoxLayout(_pending);
    pendingColumn->setSpacing(10);
    auto *ring = new KavelinBusyRing(28, 2, QColor(255, 255, 255), _pending);
    pendingColumn->addWidget(ring, 0, Qt::AlignHCenter);
    auto *pendingText = new QLabel(QStringLiteral("Ouverture de votre connexion…"), _pending);
    pendingText->setAlignment(Qt::AlignCenter);
    pendingColumn->addWidget(pendingText);
    stack->addWidget(_pending);

    _idle = new QWidget(this);
    auto *idleColumn = new QVBoxLayout(_idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(10);
    _text = new QLabel(_idle);
    _text->setObjectName(QStringLiteral("kavelin_central_login_message"));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    idleColumn->addWidget(_text);
    _serviceText = new QLabel(QStringLiteral("Le service de connexion est indisponible. Actualisez la page."), _idle);
    _serviceText->setAlignment(Qt::AlignCenter);
    _serviceText->setWordWrap(true);
    idleColumn->addWidget(_serviceText);
    _button = new QPushButton(QStringLiteral("➜  Continuer avec Norvane"), _idle);
    _button->setObjectName(QStringLiteral("kavelin_central_login"));
    _button->setProperty("filled", true);
    _button->setCursor(Qt::PointingHandCursor);
    idleColumn->addWidget(_button);
    stack->addWidget(_idle);

    connect(_button, &QPushButton::clicked, _controller, &KavelinCentralSsoEntryController::openCentralLogin);
    connect(_controller, &KavelinCentralSsoEntryController::changed, this, &KavelinCentralSsoEntry::sync);
    // The controller sends no signal when built, so without this call both panels would show at
    // first and the message would be empty.
    sync();
}

// No repaint here: the controller signals a real change, which leads to sync(), and ignores an
// unchanged value.
void KavelinCentralSsoEntry::setEntryEnabled(bool enabled) {
    _controller->setEnabled(enabled);
}

void KavelinCentralSsoEntry::sync() {
    const bool opening = _controller->opening();
    _pending->setVisible(opening);
    _idle->setVisible(!opening);
    // A failure replaces the caller's message until the next opening starts. Disabling and
    // enabling the entry does not clear it.
    _text->setText(_controller->failed() ? KavelinCentralSsoEntryController::failureText() : _message);
    // Independent of the line above, so a disabled entry can show its message or failure text
    // together with the service notice.
    _serviceText->setVisible(!_controller->enabled());
    _button->setEnabled(_controller->enabled() && !opening);
}

} // namespace kavelin::sso
