// The form's actions: the validation and save of a conversation's entry, of a prospect typed in
// by hand (or its sales-catalog order), and the customer's latest texts added to the comment.
#include "queue_delay/queue_delay_form_controller.h"

#include "chat_values/phone_country_rules.h"
#include "queue_delay/queue_delay_form_errors.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::relance {

namespace queue_delay_save {

// Keeps the log readable: an absent text and an empty one both print as a dash.
QString orDash(const std::optional<QString> &text) { return text && !text->isEmpty() ? *text : QStringLiteral("-"); }

} // namespace queue_delay_save

// The last step of a successful save. The result is built and the callback copied before dispose,
// so the call that follows uses locals alone and no longer depends on the form.
void QueueDelayFormController::closeWithResult(const QueueDelayEntry &entry, bool openTovardine) {
    // `saving` stays raised: the dialog is gone.
    const auto close = _in.close;
    QueueDelayFormResult result{entry, openTovardine, takeRelanceTab()};
    dispose();
    if (close) close(std::move(result));
}

// Expects the pointer taken inside the catch block. It ends with a rebuild, so callers lower their
// busy flag first, or the form would be redrawn as still busy.
void QueueDelayFormController::setFormErrorFrom(const std::exception_ptr &error, const QString &fallback) {
    _s.formError = QueueDelayFormErrorSupport::friendlyErrorMessage(error, fallback, _in.manualEntry);
    _s.formErrorDetails = QueueDelayFormErrorSupport::technicalErrorDetails(error);
    rebuild();
}

// Wraps handleSave so that a tab reserved at the press is taken back however the save ends.
Task<void> QueueDelayFormController::saveFromButton(bool openTovardine) {
    QPointer<QueueDelayFormController> self = this;
    if (_s.saving || !_mounted) co_return;
    // Reserved at the press, before any wait; only the workspace's openers hand off this way.
    if (openTovardine && _in.source.startsWith(QStringLiteral("kavelin_")) && _in.reserveTab) _reservedTab = _in.reserveTab();
    try {
        co_await handleSave(openTovardine);
    } catch (...) {
        // Taken back before the exception goes on, and only if the form still exists.
        if (self) self->takeRelanceTab();
        throw;
    }
    // Also reached after a refusal or a failed save, since handleSave shows these in the form and
    // returns normally without passing through closeWithResult.
    if (self) takeRelanceTab();
}

// The order is checks, then the saving flag, then a full copy of the inputs, then the wait. No
// member is touched after the wait until self and _mounted have been tested.
Task<void> QueueDelayFormController::handleSave(bool openTovardine) {
    using namespace queue_delay_save;
    if (_in.manualEntry) {
        co_await handleManualSave(openTovardine);
        co_return;
    }
    if (_s.saving) co_return;
    QPointer<QueueDelayFormController> self = this;
    const QString comment = _comment.text().trimmed();
    const QString agentComment = _agentComment.text().trimmed();
    // On an existing entry an edit counts even if it empties the text, so the agent can erase the
    // comment, and an untouched one is not rewritten. On a new entry only a non-empty text is
    // worth sending.
    const bool updateAgentComment = _s.existingEntry ? _s.agentCommentEditedByUser : !agentComment.isEmpty();
    // Shows one message and drops the technical details of an earlier error, which would otherwise
    // stay beside an unrelated text. The checks stop at the first refusal.
    const auto refuse = [this](const QString &text) {
        _s.formError = text;
        _s.formErrorDetails.reset();
        rebuild();
    };
    if (!hasPhone()) co_return refuse(QStringLiteral("Téléphone introuvable pour cette conversation."));
    if (comment.isEmpty()) co_return refuse(QStringLiteral("Le commentaire est requis pour Queue Delay."));
    if (_s.countryIso2.trimmed().isEmpty()) co_return refuse(QStringLiteral("Veuillez choisir un pays avant d’enregistrer."));
    // Before the price checks: a refused amount leaves the form without a price to check.
    if (_s.priceSource == QueueDelayPriceSource::manualAmount)
        if (const std::optional<QString> refusal = manualAmountRefusal(_manualAmount.text())) co_return refuse(*refusal);
    // A snapshot that reports itself missing counts as none. Only the agent's confirmation gets
    // past this point, and any new preview clears that confirmation.
    if ((!_s.snapshot || _s.snapshot->isMissing()) && !_s.missingSnapshotBypassConfirmed)
        co_return refuse(
            QStringLiteral("Le prix Galbern n’a pas encore été capturé. Relancez la capture ou confirmez la sauvegarde sans prix."));
    if (!_s.dueDate) co_return refuse(kDueDayMissing);
    // Days are compared, not hours: at 14:00 a due date of today still passes, while yesterday is
    // refused.
    if (dateOnly(*_s.dueDate).date() < nowLocal().date()) co_return refuse(kDueDayPast);

    const QDateTime dueDate = dateOnly(*_s.dueDate);
    const std::optional<QDateTime> dueAt = selectedDueAt();
    const QString conversationId = _in.conversationId.trimmed();
    debuglog::writeLine(QStringLiteral("[QueueDelay] save:start conv=") + conversationId + QStringLiteral(" dueDate=") + dateParam(dueDate) +
                        QStringLiteral(" dueAt=") + (dueAt ? dueAt->toString(Qt::ISODate) : QStringLiteral("-")) +
                        QStringLiteral(" price_source=") + queueDelayPriceSourceWire(_s.priceSource));
    // Raised after the last refusal, so a refused form can be sent again at once. From here a
    // second press returns at the guard above.
    _s.saving = true;
    _s.formError.reset();
    _s.formErrorDetails.reset();
    rebuild();

    // Everything is copied out of the form before the wait, so what is typed while the save runs
    // does not reach the request.
    QueueDelayUpsertValues values;
    values.agentComment = agentComment;
    values.comment = comment;
    values.conversationId = conversationId;
    const std::optional<QueueDelayPriceSnapshot> snapshot = _s.snapshot;
    switch (_s.priceSource) {
    // The automatic source sends no manual figure at all.
    case QueueDelayPriceSource::galbernAuto:
        break;
    case QueueDelayPriceSource::conversationMessage:
        values.conversationOffer = _s.selectedConversationOffer;
        // Offer and snapshot are separate: with a confirmed bypass the form can get here without
        // any selected offer, and these values then stay empty.
        if (_s.selectedConversationOffer) {
            values.conversationOfferText = _s.selectedConversationOffer->rawText;
            values.manualDiscountPercent = _s.selectedConversationOffer->discountPercent;
            values.manualPriceFcfa = _s.selectedConversationOffer->oneShotFcfa;
        }
        values.manualBasePriceFcfa = _s.manualBasePriceFcfa;
        break;
    case QueueDelayPriceSource::manualDiscount:
        values.manualDiscountPercent = parsePercentInput(_manualDiscount.text());
        values.manualBasePriceFcfa = _s.manualBasePriceFcfa;
        break;
    case QueueDelayPriceSource::manualAmount:
        // The agent typed an amount, so the percent is the one the preview put in the snapshot.
        // Without a snapshot it stays empty.
        values.manualDiscountPercent = snapshot ? snapshot->discountPercent : std::nullopt;
        values.manualPriceFcfa = parseFcfaInput(_manualAmount.text());
        values.manualBasePriceFcfa = _s.manualBasePriceFcfa;
        break;
    }
    values.countryIso2 = _s.countryIso2;
    values.countryName = _s.countryName;
    values.dueAt = dueAt;
    values.dueDate = dueDate;
    values.firstName = relanceCleanPersonName(_name.text());
    Json metadata = Json::object();
    metadata["lead_source"] = queueDelayLeadSourceWire(_s.leadSource);
    // Leaves a trace in the entry that the missing price was accepted by the agent and was not a
    // failure.
    if (_s.missingSnapshotBypassConfirmed) {
        metadata["galbern_snapshot_status"] = "missing_confirmed_by_agent";
        metadata["galbern_snapshot_warning"] = "agent_confirmed_without_snapshot";
    }
    // Sent for manual sources only, and only if there is a snapshot: a bypass can leave none.
    if (_s.priceSource != QueueDelayPriceSource::galbernAuto && snapshot) metadata["selected_offer_snapshot"] = snapshot->raw;
    values.metadata = std::move(metadata);
    values.priceSource = _s.priceSource;
    values.productName = _s.productName;
    // The three conditions hold together: a refresh after a confirmed bypass would go against the
    // agent's choice, and a manual price must not be replaced by an automatic one.
    values.refreshGalbern =
        !_s.missingSnapshotBypassConfirmed && _s.refreshGalbernOnSave && _s.priceSource == QueueDelayPriceSource::galbernAuto;
    values.updateAgentComment = updateAgentComment;

    // Copied into the coroutine, together with the callback below, so that both outlive a form
    // destroyed during the wait.
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    const std::function<Task<void>(QueueDelayEntry)> onSaved = _in.onSaved;
    try {
        const QueueDelayEntry entry = co_await repository->upsertQueueDelayFromConversation(std::move(values));
        debuglog::writeLine(QStringLiteral("[QueueDelay] save:rpc_success row=") + entry.id);
        debuglog::writeLine(QStringLiteral("[QueueDelay] save:label_applied conv=") + conversationId + QStringLiteral(" label_id=") +
                            orDash(entry.queueDelayLabelId) + QStringLiteral(" label_channel=") +
                            orDash(entry.queueDelayLabelPayload.is_object() && entry.queueDelayLabelPayload.contains("channel")
                                       ? relanceReadString(entry.queueDelayLabelPayload["channel"])
                                       : std::nullopt));
        if (onSaved) {
            // The entry is already stored when this runs. An exception reaching the outer catch
            // would show a failed save and invite the agent to save a second time, so it is only
            // logged.
            try {
                co_await onSaved(entry);
            } catch (...) {
                debuglog::writeLine(QStringLiteral("[QueueDelay] save:skipped_disposed_controller ") +
                                    QueueDelayFormErrorSupport::errorClass(std::current_exception()));
            }
        }
        // If the form is gone the save still stands; there is simply nothing left to close.
        if (!self || !self->_mounted) co_return;
        closeWithResult(entry, openTovardine);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        debuglog::writeLine(QStringLiteral("[QueueDelay] save:error ") + QueueDelayFormErrorSupport::errorClass(error));
        if (!self || !self->_mounted) co_return;
        // Lowered on failure alone, and before the message is shown, so that the agent can correct
        // the form and try again.
        _s.saving = false;
        setFormErrorFrom(error, QStringLiteral("Impossible d’enregistrer Queue Delay pour le moment."));
    }
}

// Same course as handleSave, but name, phone and product must be typed or chosen here, and the
// entry is created in one of two ways: as an order through the sales catalog, or directly in the
// repository.
Task<void> QueueDelayFormController::handleManualSave(bool openTovardine) {
    if (_s.saving) co_return;
    QPointer<QueueDelayFormController> self = this;
    const QString name = _name.text().trimmed();
    const QString phone = _phone.text().trimmed();
    const QString comment = _comment.text().trimmed();
    const QString agentComment = _agentComment.text().trimmed();
    const QString productName = _s.productName.trimmed();
    const auto refuse = [this](const QString &text) {
        _s.formError = text;
        _s.formErrorDetails.reset();
        rebuild();
    };
    if (name.isEmpty()) co_return refuse(QStringLiteral("Le nom complet est requis."));
    if (phone.isEmpty()) co_return refuse(QStringLiteral("Le numéro de téléphone est requis."));
    if (productName.isEmpty()) co_return refuse(QStringLiteral("Veuillez choisir un produit."));
    if (comment.isEmpty()) co_return refuse(QStringLiteral("Le commentaire client est requis."));
    if (_s.countryIso2.trimmed().isEmpty()) co_return refuse(QStringLiteral("Veuillez choisir un pays."));
    // With a workspace catalog snapshot the price is read from the snapshot and not from the
    // field, so the field is not checked here.
    if (_s.priceSource == QueueDelayPriceSource::manualAmount && !_s.workspaceCatalogSnapshot)
        if (const std::optional<QString> refusal = manualAmountRefusal(_manualAmount.text())) co_return refuse(*refusal);
    const bool catalog = usesSalesCatalog();
    // The order below dereferences the selected product without a test of its own and relies on
    // this check, with no wait in between.
    if (catalog && (_s.salesCatalogLoading || !_s.selectedSalesProduct || !_s.selectedSalesProduct->hasPrice()))
        co_return refuse(QStringLiteral("Choisissez une boutique et un produit dont le prix est disponible."));
    // Three ways to count as priced: a catalog product that carries its own price, a snapshot that
    // is not missing, or the agent's confirmation. A catalog that uses the configured Galbern
    // price gets no pass from the first and needs one of the other two.
    const bool priced = (catalog && !usesConfiguredGalbern()) || (_s.snapshot && !_s.snapshot->isMissing()) || _s.missingSnapshotBypassConfirmed;
    if (!priced) co_return refuse(QStringLiteral("Le prix du produit doit être chargé avant l’enregistrement."));
    if (!_s.dueDate) co_return refuse(kDueDayMissing);
    if (dateOnly(*_s.dueDate).date() < nowLocal().date()) co_return refuse(kDueDayPast);
    // Stored as one international number: a national form gets the chosen country's code.
    const QString storedPhone = message::phoneWithCountryCode(phone, _s.countryIso2);

    // Used by the direct creation alone; a catalog order carries its product instead. With a
    // workspace catalog snapshot the preview has already put the agreed amount in the snapshot, so
    // it is taken as it is.
    std::optional<double> price = _s.snapshot ? _s.snapshot->priceFcfa : std::nullopt;
    if (!_s.workspaceCatalogSnapshot) {
        if (_s.priceSource == QueueDelayPriceSource::manualAmount)
            price = parseFcfaInput(_manualAmount.text());
        else if (_s.priceSource == QueueDelayPriceSource::manualDiscount && price)
            price = discountPriceFcfa(*price, parsePercentInput(_manualDiscount.text()).value_or(0));
    }
    // No refusal comes after this point, so the flag is lowered only by the catch below.
    _s.saving = true;
    _s.formError.reset();
    _s.formErrorDetails.reset();
    rebuild();

    const QDateTime dueDate = dateOnly(*_s.dueDate);
    const std::optional<QDateTime> dueAt = selectedDueAt();
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    const std::function<Task<void>(QueueDelayEntry)> onSaved = _in.onSaved;
    try {
        QueueDelayEntry entry;
        if (catalog) {
            QueueDelaySalesOrder order;
            order.agentComment = agentComment;
            order.comment = comment;
            order.countryIso2 = _s.countryIso2;
            order.countryName = _s.countryName;
            // The order has a single due field, so without a chosen time it takes the day itself.
            // The direct creation below sends day and time apart and can leave the time empty.
            order.dueAt = dueAt.value_or(dueDate);
            order.fullName = name;
            order.leadSource = queueDelayLeadSourceWire(_s.leadSource);
            order.metadata = Json{{"ui_source", "kavelin_manual_qdl"}};
            order.phone = storedPhone;
            order.product = *_s.selectedSalesProduct;
            // This method does not change the id, so a second try from the same form after a
            // failure sends the same one, here as in the direct creation.
            order.requestId = _s.requestId;
            // Kept in a local so that the calls stay alive in the coroutine while create is
            // awaited.
            const std::optional<QueueDelaySalesCatalogCalls> calls = salesCatalog();
            entry = co_await calls->create(std::move(order));
        } else {
            QueueDelayManualValues values;
            values.agentComment = agentComment;
            values.comment = comment;
            values.countryIso2 = _s.countryIso2;
            values.countryName = _s.countryName;
            values.dueAt = dueAt;
            values.dueDate = dueDate;
            values.fullName = name;
            values.leadSource = _s.leadSource;
            values.manualPriceFcfa = price;
            Json metadata = Json::object();
            metadata["price_source"] = queueDelayPriceSourceWire(_s.priceSource);
            // Sent for every source, the automatic one included, whereas handleSave sends it for
            // manual sources only.
            if (_s.snapshot) metadata["selected_offer_snapshot"] = _s.snapshot->raw;
            values.metadata = std::move(metadata);
            values.phone = storedPhone;
            values.productName = productName;
            values.requestId = _s.requestId;
            entry = co_await repository->createManualQueueDelay(std::move(values));
        }
        if (onSaved) {
            // As in handleSave, the entry exists by now, so a failing callback must not turn the
            // save into an error.
            try {
                co_await onSaved(entry);
            } catch (...) {
            }
        }
        if (!self || !self->_mounted) co_return;
        closeWithResult(entry, openTovardine);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !self->_mounted) co_return;
        // Reached with the form still open: everything typed stays in place for another try.
        _s.saving = false;
        setFormErrorFrom(error, QStringLiteral("Impossible d’enregistrer ce prospect dans Queue Delay."));
    }
}

// Reads the customer's texts, then adds them under what the agent has already written. The comment
// is changed only after a successful read, so a failure leaves it as it was.
Task<void> QueueDelayFormController::appendRecentIncomingMessages(int count) {
    QPointer<QueueDelayFormController> self = this;
    // One read at a time: a second press during the wait would add the same block twice.
    if (_s.appendingRecentMessages || !hasConversationId() || !_mounted) co_return;
    // Brings any request into 1 to 5: 0 asks for 1, and 9 asks for 5.
    const int wanted = std::clamp(count, 1, 5);
    _s.appendingRecentMessages = true;
    _s.formError.reset();
    _s.formErrorDetails.reset();
    rebuild();
    // Holds the repository while the read runs, even if the form is destroyed meanwhile.
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    try {
        const QStringList texts = co_await repository->fetchRecentIncomingMessages(_in.conversationId.trimmed(), wanted);
        if (!self || !self->_mounted) co_return;
        // Lowered before the branches, so the empty answer and the filled one both leave the
        // button usable.
        _s.appendingRecentMessages = false;
        if (texts.isEmpty()) {
            if (_in.showNotice) _in.showNotice(QStringLiteral("Aucun message texte récent du client à ajouter."));
            rebuild();
            co_return;
        }
        QStringList lines;
        // The heading follows the number of texts received, not the number asked for: 5 wanted and
        // 2 found is announced as 2.
        lines << (texts.size() == 1 ? QStringLiteral("Dernier message client :")
                                    : QString::number(texts.size()) + QStringLiteral(" derniers messages client :"));
        for (const QString &text : texts) lines << QStringLiteral("• ") + text;
        const QString block = lines.join(QLatin1Char('\n'));
        // Read after the wait, so text typed meanwhile is kept. Trailing spaces and line breaks
        // are cut first, so that exactly one blank line separates it from the block; a comment
        // made of spaces alone is replaced by the block.
        QString current = _comment.text();
        while (!current.isEmpty() && current.back().isSpace()) current.chop(1);
        // The agent's own change of the comment: it counts as typed.
        _comment.setText(current.isEmpty() ? block : current + QStringLiteral("\n\n") + block);
        if (_in.showNotice)
            _in.showNotice(texts.size() == 1 ? QStringLiteral("1 message ajouté au commentaire.")
                                             : QString::number(texts.size()) + QStringLiteral(" messages ajoutés au commentaire."));
        rebuild();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !self->_mounted) co_return;
        // Lowered before setFormErrorFrom, whose rebuild then shows the message with the action
        // available again.
        _s.appendingRecentMessages = false;
        setFormErrorFrom(error, QStringLiteral("Impossible de charger les derniers messages du client."));
    }
}

} // namespace kavelin::relance
