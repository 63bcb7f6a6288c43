/*
 * Sends one offer text and turns its outcome into the controller's preview error, collecting the
 * composer's notices on the way. The controller's operation is opened before the send and closed
 * after the outcome is recorded, so listeners see both together.
 */
#include "offers/ombrevo_offer_send.h"

#include "offers/ombrevo_controller.h"
#include "runtime/diagnostics/debug_log.h"

#include <exception>
#include <memory>

namespace kavelin::ombrevo {

Task<bool> sendOmbrevoOfferText(OmbrevoOfferSend request) {
    const QPointer<OmbrevoController> controller = request.controller;
    controller->beginOperation();
    controller->notifyListeners();
    auto lastNotice = std::make_shared<std::optional<QString>>();
    // Three outcomes: true is accepted, false is refused, and unset means the send threw.
    std::optional<bool> sent;
    try {
        const std::function<Task<bool>()> body = [send = request.send, text = request.text]() { return send(text); };
        const OmbrevoFeedbackScope::Handler keep = [lastNotice](QString notice) { *lastNotice = notice; };
        // A copy of the composer's scope shares its routes; a fresh scope is unknown to the
        // composer, so a refusal then falls back to the refused text.
        OmbrevoFeedbackScope scope = request.feedback.value_or(OmbrevoFeedbackScope());
        Task<bool> sending = scope.run(body, keep);
        sent = co_await std::move(sending);
    } catch (const std::exception &e) {
        debuglog::writeLine(request.failureLog + QString::fromUtf8(e.what()).left(200));
    } catch (...) {
    }
    if (request.host && controller && !controller->disposed) {
        if (sent && *sent) {
            controller->previewError.reset();
            if (request.onAccepted) request.onAccepted();
        } else if (sent) {
            controller->previewError = lastNotice->value_or(request.refused);
        } else {
            controller->previewError = request.failed;
        }
    }
    // Runs even when the host is gone or the controller disposed, so the operation opened above is
    // closed while the controller exists.
    if (controller) {
        controller->endOperation();
        if (!controller->disposed) controller->notifyListeners();
    }
    co_return sent && *sent;
}

} // namespace kavelin::ombrevo
