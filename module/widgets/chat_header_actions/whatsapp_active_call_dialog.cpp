/*
 * Shows a WhatsApp call in a dialog, with its label, duration, notice, progress bar and the
 * actions that fit the moment. The constructor creates the widgets once; rebuild() then derives
 * their content from the controller, first directly and afterwards on each changed(), so the
 * dialog keeps no call state of its own. The controller may be null, which reads as an ended call
 * that can be closed. Escape and the close button follow the same canClose() rule.
 */
#include "chat_header_actions/whatsapp_active_call_dialog.h"

#include "calls/whatsapp_call_controller.h"
#include "calls/whatsapp_call_presentation.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

WhatsAppActiveCallDialog::WhatsAppActiveCallDialog(WhatsAppCallController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("whatsapp-active-call-dialog"));
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new WhatsAppCallGlassDialog(QStringLiteral("Appel WhatsApp"), ConversationTileIcon::phone, std::nullopt, this);
    _frame->setFixedWidth(400);
    outer->addWidget(_frame);
    _label = _frame->addLine(QStringLiteral("whatsapp-call-label"));
    _frame->contentLayout()->addSpacing(8);
    _duration = new QLabel(_frame);
    _duration->setObjectName(QStringLiteral("whatsapp-call-duration"));
    _duration->setTextFormat(Qt::PlainText);
    _frame->contentLayout()->addWidget(_duration);
    _frame->contentLayout()->addSpacing(12);
    _notice = _frame->addLine(QStringLiteral("whatsapp-call-notice"));
    _frame->contentLayout()->addSpacing(12);
    _progress = new QProgressBar(_frame);
    _progress->setObjectName(QStringLiteral("whatsapp-call-progress"));
    // Equal bounds of 0 put QProgressBar in its busy mode, as there is no percentage to show.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _frame->contentLayout()->addWidget(_progress);
    // Comes after all widgets exist, because rebuild() touches each of them. The direct call fills
    // the dialog without waiting for a first signal.
    if (_controller) connect(_controller, &WhatsAppCallController::changed, this, &WhatsAppActiveCallDialog::rebuild);
    rebuild();
}

Task<void> WhatsAppActiveCallDialog::show(QWidget *context, QPointer<WhatsAppCallController> controller) {
    // Captures the guarded pointer, so a controller deleted before the builder runs arrives as
    // null and not as a dangling address.
    KavelinPopupBuilder builder = [controller](QWidget *) -> QWidget * {
        return new WhatsAppActiveCallDialog(controller.data());
    };
    KavelinDialogOptions options;
    // A click outside must not close the dialog, since that would bypass canClose().
    options.barrierDismissible = false;
    options.escapeDismisses = false; // the dialog itself lets Escape through once it may close
    co_await showKavelinDialog(context, builder, options);
}

QStringList WhatsAppActiveCallDialog::lines() const {
    QStringList texts;
    // isHidden() tells whether a label itself was hidden, so the texts are also right while the
    // dialog is not yet on screen; isVisible() would be false then.
    for (QLabel *label : {_label, _duration, _notice})
        if (!label->isHidden()) texts.append(label->text());
    return texts;
}

void WhatsAppActiveCallDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed even when closing is refused, so it does not travel on to a parent
        // widget.
        if (!_controller || _controller->canClose()) closeKavelinPopup(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sets every part anew from the controller and tolerates a null one, so it can run at any time and
// in any call stage.
void WhatsAppActiveCallDialog::rebuild() {
    const KavelinTheme theme = kavelinThemeOf(this);
    WhatsAppCallController *controller = _controller.data();
    const bool active = controller && controller->isActive();
    const bool connected = controller && controller->mediaConnected();
    const std::optional<QString> notice = controller ? controller->notice() : std::nullopt;
    _label->setText(controller ? controller->label() : QStringLiteral("Appel terminé"));
    _label->show();
    _duration->setVisible(controller && controller->answered());
    if (controller) _duration->setText(controller->durationLabel());
    _duration->setFont(theme.font(KavelinTextRole::headlineSmall, QFont::DemiBold));
    _duration->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.onSurface.name()));
    _notice->setVisible(bool(notice));
    _notice->setText(notice.value_or(QString()));
    // The bar runs only between the start of the call and its media connection.
    _progress->setVisible(active && !connected);

    // A notice takes precedence over the stage for the accent. Otherwise the colours of the call
    // button are reused: the "once" stage when connected, "pending" in all other cases, including
    // without a controller.
    if (notice) {
        _frame->setAccent(theme.scheme.error);
    } else {
        WhatsAppCallButtonPresentation stage;
        stage.stage = connected ? WhatsAppCallButtonStage::once : WhatsAppCallButtonStage::pending;
        _frame->setAccent(stage.color(theme));
    }

    // The action callbacks stay with the frame after this method returns, so they hold guarded
    // pointers and test them when pressed.
    QPointer<WhatsAppActiveCallDialog> self(this);
    QPointer<WhatsAppCallController> guard = _controller;
    QList<WhatsAppCallGlassDialog::Action> actions;
    if (active) {
        // The label names what a press will do, while the struck icon shows the present state:
        // muted=true gives "Réactiver le microphone" with a struck microphone.
        const bool muted = controller->muted();
        WhatsAppCallGlassDialog::Action microphone{muted ? QStringLiteral("Réactiver le microphone")
                                                         : QStringLiteral("Couper le microphone"),
                                                   WhatsAppCallGlassDialog::ActionKind::outlined,
                                                   QStringLiteral("whatsapp-call-microphone"), true, [guard]() {
                                                       if (guard) guard->toggleMute();
                                                   }};
        microphone.icon = ConversationTileIcon::microphone;
        microphone.struck = muted;
        actions.append(microphone);
    }
    // Wider than the microphone's condition: hanging up is also offered before any call state
    // exists, and disappears once that state is terminal. After a request the button stays but is
    // disabled, so it cannot be pressed twice.
    if (controller && (!controller->callState() || !controller->callState()->terminal())) {
        WhatsAppCallGlassDialog::Action hangup{QStringLiteral("Raccrocher"), WhatsAppCallGlassDialog::ActionKind::filled,
                                               QStringLiteral("whatsapp-call-hangup"), !controller->hangupRequested(),
                                               [guard]() {
                                                   if (!guard) return;
                                                   auto ending = guard->hangup();
                                                   (void)ending;
                                               },
                                               theme.scheme.error};
        hangup.icon = ConversationTileIcon::callEnd;
        actions.append(hangup);
    }
    if (notice)
        actions.append({QStringLiteral("Vérifier l’état"), WhatsAppCallGlassDialog::ActionKind::text,
                        QStringLiteral("whatsapp-call-check"), true, [guard]() {
                            if (!guard) return;
                            auto poll = guard->refresh();
                            (void)poll;
                        }});
    // Present in every stage and placed last; it is disabled until the controller allows closing.
    actions.append({QStringLiteral("Fermer"), WhatsAppCallGlassDialog::ActionKind::text, QStringLiteral("whatsapp-call-close"),
                    !controller || controller->canClose(), [self]() {
                        if (self) closeKavelinPopup(self);
                    }});
    _frame->setActions(actions);
}

} // namespace kavelin::message
