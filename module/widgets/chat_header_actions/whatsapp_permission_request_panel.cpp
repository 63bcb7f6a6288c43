/*
 * Lets the agent ask a customer for permission to be called, and shows how that request stands.
 * The owner pushes its state in through setSettings, and rebuild derives the text and buttons from
 * it together with the panel's own flags. A press runs confirmOf, which asks for confirmation,
 * checks that nothing changed meanwhile and then sends. From that moment _requested blocks another
 * send, until setSettings receives observations newer than the request that match its result.
 */
#include "chat_header_actions/whatsapp_permission_request_panel.h"

#include "calls/whatsapp_call_presentation.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

// Text for the server's view of the request, used by line() as long as this panel has no result of
// its own. A value not listed here reads the same as missing availability, so an unfamiliar state
// never looks like an invitation to send.
QString permissionRequestSummary(const std::optional<WhatsAppPermissionRequestAvailability> &availability) {
    if (!availability) return QStringLiteral("Demande indisponible actuellement.");
    const QString &a = availability->availability;
    if (a == QLatin1StringView("available"))
        return availability->requestMode == QLatin1StringView("template")
                   ? QStringLiteral("Modèle approuvé · tarif selon le pays.")
                   : QStringLiteral("Invitez le contact à autoriser l’appel.");
    if (a == QLatin1StringView("window_closed")) return QStringLiteral("Modèle d’autorisation indisponible hors des 24 h.");
    if (a == QLatin1StringView("quota_exceeded")) return QStringLiteral("Limite atteinte. Réessayez plus tard.");
    if (a == QLatin1StringView("declined")) return QStringLiteral("Demande refusée. Renvoi indisponible.");
    if (a == QLatin1StringView("pending")) return QStringLiteral("Demande en cours. Renvoi indisponible actuellement.");
    if (a == QLatin1StringView("unknown")) return QStringLiteral("Envoi à vérifier. Aucun renvoi pour le moment.");
    return QStringLiteral("Demande indisponible actuellement.");
}

// Without a confirm function the panel uses its own dialog; passing one replaces that step and
// leaves the rest of the flow as it is.
WhatsAppPermissionRequestPanel::WhatsAppPermissionRequestPanel(Settings settings, QWidget *parent, Confirm confirm)
    : QWidget(parent), _settings(std::move(settings)), _confirm(confirm ? std::move(confirm) : Confirm(showConfirmation)) {
    setObjectName(QStringLiteral("whatsapp-permission-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(6);
    _line = new QLabel(this);
    _line->setObjectName(QStringLiteral("whatsapp-permission-line"));
    _line->setWordWrap(true);
    // Keeps the label from reading markup into the text, which QLabel would otherwise detect by
    // itself.
    _line->setTextFormat(Qt::PlainText);
    column->addWidget(_line);
    _progress = new QProgressBar(this);
    // An empty range makes the bar a moving busy indicator, since a send has no measurable
    // progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _request = new QPushButton(QStringLiteral("Demander l’appel"), this);
    _request->setObjectName(QStringLiteral("whatsapp-permission-request"));
    _verify = new QPushButton(QStringLiteral("Vérifier"), this);
    _verify->setObjectName(QStringLiteral("whatsapp-permission-refresh"));
    row->addWidget(_request);
    row->addWidget(_verify);
    row->addStretch(1);
    column->addLayout(row);
    QPointer<WhatsAppPermissionRequestPanel> self(this);
    connect(_request, &QPushButton::clicked, this, [self]() {
        if (!self) return;
        auto task = self->confirmRequest();
        (void)task;
    });
    connect(_verify, &QPushButton::clicked, this, [self]() {
        if (self && self->_settings.onRefresh) self->_settings.onRefresh();
    });
    restyle();
    rebuild();
}

// The theme is looked up from the widget's place in the tree, which may differ from the one at
// construction, so the colours are set again when the panel appears.
void WhatsAppPermissionRequestPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    restyle();
}

void WhatsAppPermissionRequestPanel::restyle() {
    const KavelinTheme theme = kavelinThemeOf(this);
    _line->setFont(theme.font(KavelinTextRole::bodyMedium));
    _line->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.onSurface.name()));
    const QString primary = _accent.value_or(theme.scheme.primary).name();
    QColor off = theme.scheme.onSurface;
    off.setAlphaF(0.38);
    // Written out as rgba() because QColor::name() gives the colour without its alpha.
    const QString disabled = QStringLiteral("rgba(%1,%2,%3,0.38)").arg(off.red()).arg(off.green()).arg(off.blue());
    _request->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 16px; padding: 6px 14px; background: transparent; }"
                                           "QPushButton:disabled { color: %2; border-color: %2; }")
                                .arg(primary, disabled));
    _verify->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; background: transparent; }"
                                          "QPushButton:disabled { color: %2; }")
                               .arg(primary, disabled));
}

void WhatsAppPermissionRequestPanel::setAccent(std::optional<QColor> accent) {
    if (accent == _accent) return;
    _accent = std::move(accent);
    restyle();
}

// True when a request may be sent now. Missing data counts as no, and so does a customer who can
// already be called, as there is nothing left to ask for. Callers rely on a true result to read
// status and permission without a further null check.
bool WhatsAppPermissionRequestPanel::eligible() const {
    const Settings &s = _settings;
    if (s.locked || !s.repository || !s.status || !s.permission) return false;
    const WhatsAppCallingStatus &status = *s.status;
    return status.configurationStatus == QLatin1StringView("enabled") && status.integrationReady &&
           status.canRequestPermission && status.permissionRequest.available() &&
           s.permission->status != QLatin1StringView("unknown") && s.permission->providerAllowsRequest &&
           !s.permission->providerAllowsStart;
}

// The panel's own knowledge outranks the server's: first an open outcome, then the result of the
// last send, and then the availability in the settings. A result state not named here reads like
// an open outcome, so the agent is not told that the request went through.
QString WhatsAppPermissionRequestPanel::line() const {
    if (_uncertain) return QStringLiteral("Envoi à vérifier. Aucun renvoi pour le moment.");
    if (!_result)
        return permissionRequestSummary(_settings.status ? std::optional(_settings.status->permissionRequest) : std::nullopt);
    if (_result->state == QLatin1StringView("accepted")) return QStringLiteral("Demande envoyée. Accord du contact en attente.");
    if (_result->state == QLatin1StringView("pending")) return QStringLiteral("Demande en cours. Renvoi indisponible actuellement.");
    if (_result->state == QLatin1StringView("rejected")) return QStringLiteral("Demande refusée. Actualisez pour vérifier.");
    return QStringLiteral("Envoi à vérifier. Aucun renvoi pour le moment.");
}

void WhatsAppPermissionRequestPanel::setSettings(Settings settings) {
    _settings = std::move(settings);
    // Unlocks a new request after an accepted or rejected one. A pending result or an open outcome
    // does not pass, so in those cases the request button stays hidden.
    if (!_busy && _requested && !_uncertain && _result &&
        (_result->state == QLatin1StringView("accepted") || _result->state == QLatin1StringView("rejected")) &&
        _settings.status && _settings.permission && _baseline) {
        const WhatsAppPermissionRequestAvailability &request = _settings.status->permissionRequest;
        // The settings must speak of the same request in the same state, and both observations
        // must be later than the baseline. With a baseline of 10:02, a status from 10:05 and a
        // permission from 10:01 keep the lock; once the permission is from 10:03 too, it opens.
        // Otherwise data read before the send could free the button.
        if (request.requestId == _result->requestId && request.state == _result->state && eligible() &&
            _settings.status->observedAt > *_baseline && _settings.permission->observedAt > *_baseline) {
            _requested = false;
            _result.reset();
            _baseline.reset();
        }
    }
    rebuild();
}

// Derives what is visible from the settings and flags alone, so it can be called after any change
// and in any order.
void WhatsAppPermissionRequestPanel::rebuild() {
    // Once calls may start the whole panel disappears, whatever request is still shown in it.
    const bool hidden = _settings.permission && _settings.permission->providerAllowsStart;
    setVisible(!hidden);
    _line->setText(line());
    // Busy also covers the time the confirmation is open; the bar waits for _requested, so it
    // moves during the send itself.
    _progress->setVisible(_busy && _requested);
    _request->setVisible(!_requested && eligible());
    _request->setEnabled(!_busy);
    const QString availability = _settings.status ? _settings.status->permissionRequest.availability : QString();
    // A check is offered when the outcome is still to come: after a send from here, or when the
    // server reports a request as pending or unknown.
    _verify->setVisible(_requested || availability == QLatin1StringView("pending") ||
                        availability == QLatin1StringView("unknown"));
    _verify->setEnabled(!_busy && !_settings.locked);
}

// The panel is redrawn before the owner hears of the change, so a callback that looks at it finds
// the new state.
void WhatsAppPermissionRequestPanel::setBusy(bool busy) {
    _busy = busy;
    rebuild();
    if (_settings.onBusyChanged) _settings.onBusyChanged(busy);
}

Task<void> WhatsAppPermissionRequestPanel::confirmRequest() { return confirmOf(QPointer(this)); }

Task<void> WhatsAppPermissionRequestPanel::confirmOf(QPointer<WhatsAppPermissionRequestPanel> self) {
    // _busy stops a second press while the dialog or the send is under way, and _requested stops
    // one after the send.
    if (!self || self->_busy || self->_requested || !self->eligible()) co_return;
    // These three are what the agent is asked about. They are copied because setSettings can
    // replace the originals while the dialog is open, and they are compared with the current ones
    // before sending.
    const QString conversationId = self->_settings.conversationId;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_settings.repository;
    const QString bodyText = self->_settings.status->permissionRequest.bodyText;
    self->setBusy(true);
    try {
        // A local copy keeps the function alive through the wait even if the panel is destroyed.
        const Confirm confirm = self->_confirm;
        const bool send = co_await confirm(QPointer<QWidget>(self.data()), bodyText, self->_settings.permission);
        // A yes counts for the conversation and message that were shown. If the message text
        // changes while the dialog is open, nothing is sent although the agent pressed the send
        // button, and the request can be started again.
        if (self && send && self->eligible() && self->_settings.conversationId == conversationId &&
            self->_settings.repository == repository && self->_settings.status &&
            self->_settings.status->permissionRequest.bodyText == bodyText) {
            const QString commandId = newWhatsAppCallCommandId();
            // Set before the call goes out, so the lock holds even when the call throws and nobody
            // knows whether the message left.
            self->_requested = true;
            // The later of the two observations: a status from 10:00 and a permission from 10:02
            // give 10:02. setSettings measures newer data against it.
            self->_baseline = std::max(self->_settings.status->observedAt, self->_settings.permission->observedAt);
            self->rebuild();
            std::optional<WhatsAppPermissionRequestResult> result;
            // Caught here and not by the outer handler, because a failure after sending leaves the
            // outcome open, while one before it means nothing was sent.
            try {
                result = co_await repository->requestPermission(conversationId, commandId);
            } catch (...) {
                result.reset();
            }
            // The answer is dropped when the panel has moved on to another conversation, where it
            // would describe the wrong customer.
            if (self && self->_settings.conversationId == conversationId) {
                if (result) self->_result = result;
                else self->_uncertain = true; // its outcome is open: nothing is resent
            }
        }
    } catch (...) {
        // The confirmation failed to show: nothing was sent.
    }
    // Reached after a send, a refusal and a failure alike. After a refusal _requested is still
    // false, so the button can be pressed again.
    if (self) self->setBusy(false);
}

// Resolves to true when the agent chooses to send. It is static and works from copies, so the
// panel may vanish while the dialog is open.
Task<bool> WhatsAppPermissionRequestPanel::showConfirmation(QPointer<QWidget> context, QString bodyText,
                                                            std::optional<WhatsAppCallPermission> permission) {
    if (!context) co_return false;
    // Captures by value, as the builder runs within the dialog's host and must not depend on the
    // panel. The theme comes from that host as well.
    KavelinPopupBuilder builder = [bodyText, permission](QWidget *host) -> QWidget * {
        const KavelinTheme theme = kavelinThemeOf(host);
        auto *dialog = new WhatsAppCallGlassDialog(QStringLiteral("Demander un appel"), ConversationTileIcon::markUnread,
                                                   callDialogAccent(theme, permission, Clock::shared().now()));
        dialog->setObjectName(QStringLiteral("whatsapp-permission-confirm"));
        QLabel *lead = dialog->addLine(QStringLiteral("whatsapp-permission-confirm-text"));
        lead->setText(QStringLiteral("Le contact doit accepter avant l’appel."));
        lead->show();
        auto *toggle = new QToolButton(dialog);
        toggle->setObjectName(QStringLiteral("whatsapp-permission-preview-toggle"));
        toggle->setText(QStringLiteral("Aperçu du message"));
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setAutoRaise(true);
        dialog->contentLayout()->addWidget(toggle);
        QLabel *preview = dialog->addLine(QStringLiteral("whatsapp-permission-preview"), true);
        preview->setText(bodyText);
        // With the preview as context object the connection ends when the label is destroyed, so
        // the handler does not run on a dead one.
        QObject::connect(toggle, &QToolButton::toggled, preview, [toggle, preview](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            preview->setVisible(open);
        });
        // The actions hold a guarded pointer, so a press that comes after the dialog is gone does
        // nothing. The value they pass on closing becomes the answer awaited below.
        QPointer<WhatsAppCallGlassDialog> frame(dialog);
        dialog->setActions({
            {QStringLiteral("Annuler"), WhatsAppCallGlassDialog::ActionKind::text, QStringLiteral("whatsapp-permission-cancel"), true,
             [frame]() {
                 if (frame) closeKavelinPopup(frame, false);
             }},
            {QStringLiteral("Envoyer"), WhatsAppCallGlassDialog::ActionKind::filled, QStringLiteral("whatsapp-permission-send"), true,
             [frame]() {
                 if (frame) closeKavelinPopup(frame, true);
             }},
        });
        dialog->setMinimumWidth(340);
        return dialog;
    };
    KavelinDialogOptions options;
    // A stray click beside the dialog must not count as a decision.
    options.barrierDismissible = false;
    const QVariant answer = co_await showKavelinDialog(context, builder, options);
    // A dialog closed without a value gives an invalid answer, which is taken as a refusal, so
    // nothing is sent without an explicit yes.
    co_return answer.isValid() && answer.toBool();
}

} // namespace kavelin::message
