/*
 * A round eye button that switches the privacy mode through the controller. The button keeps no
 * state of its own: a watcher refreshes its tooltip, accessible name and look when the mode is
 * reported, and painting asks the controller. A click starts a coroutine that sets the opposite
 * mode, and a failure there ends in a short message.
 */
#include "privacy/kavelin_tutorial_toggle.h"

#include "feedback/feedback_messenger.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QToolTip>

namespace kavelin::privacy {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::widgets;

KavelinTutorialToggle::KavelinTutorialToggle(KavelinPrivacyMaskingController *controller, QWidget *parent)
    : QAbstractButton(parent), _controller(controller ? controller : &KavelinPrivacyMaskingController::instance()) {
    setObjectName(QStringLiteral("kavelin-tutorial-toggle"));
    // A checkable button would flip its own state on each click, even when the change fails.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on entering and leaving, which the underMouse() test in paintEvent() relies
    // on.
    setAttribute(Qt::WA_Hover);
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        const QString tip = masked ? QStringLiteral("Désactiver le mode tutoriel") : QStringLiteral("Activer le mode tutoriel");
        setToolTip(tip);
        setAccessibleName(tip);
        setAccessibleDescription(masked ? QStringLiteral("selected") : QString());
        update();
    }, _controller);
    connect(this, &QAbstractButton::clicked, this, &KavelinTutorialToggle::toggle);
}

void KavelinTutorialToggle::toggle() {
    if (auto *focus = QApplication::focusWidget()) focus->clearFocus();
    QToolTip::hideText(); // no tooltip keeps showing unmasked text
    // The button may be destroyed while the call is pending, so it is held by a QPointer and
    // tested before use; the parameters live in the coroutine's frame.
    auto run = [](QPointer<KavelinTutorialToggle> self, KavelinPrivacyMaskingController *controller) -> Task<void> {
        try {
            co_await controller->setEnabled(!controller->enabled());
        } catch (...) {
            if (!self) co_return;
            // Without a messenger for this widget the failure passes without a message.
            if (auto *messenger = feedback::messengerOf(self)) {
                SnackBar bar;
                bar.text = QStringLiteral("Préférence locale non enregistrée. Le masquage reste actif.");
                bar.durationMicros = seconds(4);
                messenger->showSnackBar(bar);
            }
        }
    };
    run(this, _controller);
}

void KavelinTutorialToggle::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool masked = _controller->enabled();
    if (masked || underMouse()) {
        p.setPen(Qt::NoPen);
        // The stronger tint of the active mode wins over the hover tint, so hovering changes
        // nothing while masking is on.
        p.setBrush(colors::withOpacity(theme.scheme.onSurface, masked ? 0.12 : 0.08));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    const QPointF c = QRectF(rect()).center();
    qz_icons::paintEye(p, QRectF(c.x() - 11, c.y() - 11, 22, 22), theme.muted(), masked);
}

} // namespace kavelin::privacy
