/*
 * Offers copy, insert and send for a settlement text. setConfig() stores the text and handlers,
 * and refresh() gives the three buttons a callback only while ready() holds. The operations test
 * ready() again when they run, since the controller may have changed after the last refresh().
 * Insert and send are coroutines that can outlive the row, so they reach it through a QPointer
 * once they have been suspended.
 */
#include "offer_widgets/ombrevo_settlement_actions.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_offer_send.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_adaptive_action.h"

#include <QHBoxLayout>

namespace kavelin::ombrevo {

// A missing flag counts differently by field: without simulation_only the answer is no, while a
// missing is_payment_evidence or payment_recorded does not block. simulation_only must equal JSON
// true itself.
bool OmbrevoSettlementActions::allowedFor(const Json &settlement, bool quickActionsEnabled) {
    return quickActionsEnabled && json::member(settlement, "simulation_only") == Json(true) &&
           !ombrevoAsBool(json::member(settlement, "is_payment_evidence"), false) && json::member(settlement, "payment_recorded") != Json(true);
}

OmbrevoSettlementActions::OmbrevoSettlementActions(OmbrevoController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("ombrevo-settlement-actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _copy = new OmbrevoAdaptiveAction({}, this);
    _copy->setObjectName(QStringLiteral("ombrevo-settlement-copy"));
    _insert = new OmbrevoAdaptiveAction({}, this);
    _insert->setObjectName(QStringLiteral("ombrevo-settlement-insert"));
    _send = new OmbrevoAdaptiveAction({}, this);
    _send->setObjectName(QStringLiteral("ombrevo-settlement-send"));
    row->addWidget(_copy);
    row->addWidget(_insert);
    row->addWidget(_send);
    refresh();
}

void OmbrevoSettlementActions::setConfig(Config config) {
    _config = std::move(config);
    refresh();
}

// The one gate for all three actions. It includes _sending, so a running send also blocks copy and
// insert, and a text made of spaces counts as empty.
bool OmbrevoSettlementActions::ready() const {
    return !_sending && _config.allowed && _controller && !_controller->disposed && _controller->canUsePreview() &&
           !_config.copyText.trimmed().isEmpty();
}

void OmbrevoSettlementActions::refresh() {
    const bool ok = ready();
    QPointer<OmbrevoSettlementActions> self = this;
    // An action that is not ready gets an empty function in place of a callback that would do
    // nothing.
    const auto when = [ok](std::function<void()> action) { return ok ? action : std::function<void()>(); };
    _copy->setConfig({QStringLiteral("📋"), QStringLiteral("Copier Ferlund"), {}, when([self] { if (self) self->copy(); }),
                      OmbrevoActionStyle::outlined, {}});
    _insert->setConfig({QStringLiteral("⤵"), QStringLiteral("Insérer Ferlund"), {}, when([self] { if (self) self->insert(); }),
                        OmbrevoActionStyle::outlined, {}});
    // Visibility depends on the handler alone; a button with a handler stays in place while
    // ready() is false.
    _insert->setVisible(bool(_config.onInsertText));
    _send->setConfig({_sending ? QStringLiteral("⌛") : QStringLiteral("➤"), QStringLiteral("Envoyer Ferlund"), {},
                      when([self] { if (self) self->send(); }), OmbrevoActionStyle::filled, {}});
    _send->setVisible(bool(_config.onSendText));
}

void OmbrevoSettlementActions::copy() {
    // Besides the gate, this ensures that _controller is not null for the failure path below.
    if (!ready()) return;
    const OmbrevoClipboardWrite write = _config.clipboard ? _config.clipboard : writeOmbrevoClipboard;
    if (write(_config.copyText)) return;
    // A copy that did not reach the clipboard is never reported as done.
    _controller->previewError = kCopyFailed;
    _controller->notifyListeners();
}

Task<void> OmbrevoSettlementActions::insert() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller) co_return;
    QPointer<OmbrevoSettlementActions> self = this;
    // Starts from the common insertion steps and replaces three of them below, so that readiness
    // and text come from the settlement.
    OmbrevoInsertAction::Steps steps =
        ombrevoInsertSteps(this, controller, _config.insertGuard, _config.onInsertText, _config.feedback);
    steps.isReady = [self]() { return self && self->ready(); };
    steps.validate = [self]() -> Task<bool> { co_return self && self->ready(); };
    const QString fallback = _config.copyText;
    // Read when the insertion asks for it, so a newer text in the controller wins: built with A,
    // and B computed since, it inserts B. A is used when the controller is gone or its text is
    // empty.
    steps.readText = [controller, fallback]() {
        const QString now = controller ? ombrevoAsString(json::member(controller->preview.settlementPreview, "copy_text")) : QString();
        return now.isEmpty() ? fallback : now;
    };
    // The shared _insertAction is passed along so that it lives as long as the insertion, even if
    // the row is deleted. Nothing after the wait touches the row.
    Task<void> running = OmbrevoInsertAction::runLogged(_insertAction, std::move(steps), QStringLiteral("[Ombrevo] settlement insertion failed: "));
    co_await std::move(running);
}

Task<void> OmbrevoSettlementActions::send() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!ready() || !_config.onSendText) co_return;
    QPointer<OmbrevoSettlementActions> self = this;
    // Set before the first suspension, so a second tap finds ready() false. refresh() then shows
    // the hourglass and removes the three callbacks.
    _sending = true;
    refresh();
    // What the send needs afterwards, by value: the row may be gone by then.
    OmbrevoOfferSend request{.host = this,
                             .controller = controller,
                             .send = _config.onSendText,
                             .text = _config.copyText,
                             .feedback = _config.feedback,
                             .refused = kSendRefused,
                             .failed = kSendFailed,
                             .failureLog = QStringLiteral("[Ombrevo] settlement send failed: ")};
    Task<bool> sending = sendOmbrevoOfferText(std::move(request));
    co_await std::move(sending);
    // The row may have been deleted during the wait, so members are reached through self and not
    // through this.
    if (self) {
        self->_sending = false;
        self->refresh();
    }
}

} // namespace kavelin::ombrevo
