/*
 * Runs the shared logout service from a toolbar button and shows a ring while it works. A failure
 * appears as a snack bar, and the button becomes usable again after either outcome.
 */
#include "identity/kavelin_logout_button.h"

#include "identity/kavelin_logout_service.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/snack_bar.h"
#include "shell_kit/kavelin_busy_ring.h"

#include <QPointer>

namespace kavelin::identity {

using namespace kavelin::message;

KavelinLogoutButton::KavelinLogoutButton(QWidget *parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("kavelin_logout"));
    setToolTip(QStringLiteral("Se déconnecter de Kavelin"));
    setAccessibleName(QStringLiteral("Se déconnecter de Kavelin"));
    setText(QStringLiteral("⎋ Déconnexion"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCursor(Qt::PointingHandCursor);
    // The ring lies outside any layout, so setBusy centres it each time.
    _ring = new KavelinBusyRing(20, 2, palette().color(QPalette::ButtonText), this);
    _ring->hide();
    connect(this, &QToolButton::clicked, this, [this]() { logout(); });
}

void KavelinLogoutButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
    setText(busy ? QString() : QStringLiteral("⎋ Déconnexion"));
    _ring->move((width() - _ring->width()) / 2, (height() - _ring->height()) / 2);
    _ring->setVisible(busy);
}

Task<void> KavelinLogoutButton::logout() {
    if (_busy) co_return;
    // The button can be destroyed while the logout is awaited, so the guarded pointer is checked
    // before any member is touched again.
    QPointer<KavelinLogoutButton> self = this;
    setBusy(true);
    bool failed = false;
    try {
        co_await KavelinLogoutService::shared().logout();
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        // Without a messenger the failure goes unshown, but the button is still released below.
        if (auto *messenger = KavelinFeedbackBoundary::messengerFor(self)) {
            SnackBar bar;
            bar.text = failureText();
            bar.durationMicros = seconds(4);
            messenger->showSnackBar(bar);
        }
    }
    self->setBusy(false);
}

} // namespace kavelin::identity
