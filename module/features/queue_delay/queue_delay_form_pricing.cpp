// The form's price sources: the manual preview of the three sources computed on the spot, the
// choice of source, the copy of an existing entry's pricing and the owner's bypass.
#include "queue_delay/queue_delay_form_controller.h"

namespace kavelin::relance {

namespace queue_delay_pricing {

// Both guards come before the lookup, so a raw value that is no object, or an object without the
// key, simply answers false.
bool catalogModeWorkspace(const Json &raw) {
    return raw.is_object() && raw.contains("catalog_mode") && relanceReadString(raw["catalog_mode"]) == QStringLiteral("workspace");
}

Json amountOrNull(std::optional<double> value) { return value ? Json(*value) : Json(); }

// Rounded and cast to an integer before printing: QString::number on a double defaults to six
// significant digits, so 1250000 would land in the amount field as 1.25e+06.
QString wholeNumber(double value) { return QString::number(qint64(relanceRound(value))); }

} // namespace queue_delay_pricing

// Keeps the evidence for a percent that was worked out from a typed amount: what was typed, the
// base, the price that the found percent gives and the gap between the two.
Json queueDelayInferenceRecord(const QueueDelayDiscountInference &inference, double inputPrice, double base) {
    const double delta = inference.distanceFcfa;
    // A gap of 0 is exact, 1500 or 2000 is near, 2001 is weak. exact_match below tests the same
    // delta against 0, so the two fields cannot disagree.
    const char *confidence = delta == 0 ? "exact" : (delta <= 2000 ? "near" : "weak");
    Json record = Json::object();
    record["discount_percent"] = inference.percent;
    record["computed_price_fcfa"] = inference.computedPriceFcfa;
    record["input_price_fcfa"] = inputPrice;
    record["base_price_fcfa"] = base;
    record["delta_fcfa"] = delta;
    record["exact_match"] = delta == 0;
    record["confidence"] = confidence;
    return record;
}

// Fills the same figures twice, once in the raw JSON and once in the typed fields, so a figure
// changed in one half must be changed in the other. It stores nothing in the form: the caller
// assigns the result, and until then _s.snapshot is still the previous snapshot, which is read
// here for the rate and the update dates.
QueueDelayPriceSnapshot QueueDelayFormController::buildSelectedPriceSnapshot(
    std::optional<double> discountPercent, QueueDelayPriceSource source, double base, double price,
    const std::optional<QueueDelayConversationOfferCandidate> &conversationOffer, std::optional<double> threeXEachFcfa,
    std::optional<double> threeXTotalFcfa, std::optional<double> fiveXEachFcfa, std::optional<double> fiveXTotalFcfa,
    std::optional<Json> inference) const {
    using namespace queue_delay_pricing;
    // A percent that is passed in is kept as given, 0 included; the inference from price and base
    // runs for its value only when there is none.
    const double percent = discountPercent ? *discountPercent : double(inferDiscountPercent(price, base).percent);
    // One lambda serves both plans, the member pointers choosing which offer fields to read. An
    // explicit argument wins, then the offer's own figure, then the computed one.
    const auto instalments = [&](int count, std::optional<double> each, std::optional<double> total,
                                 std::optional<double> QueueDelayConversationOfferCandidate::*offerEach,
                                 std::optional<double> QueueDelayConversationOfferCandidate::*offerTotal) {
        const std::optional<double> fromOfferEach = conversationOffer ? (*conversationOffer).*offerEach : std::nullopt;
        const std::optional<double> fromOfferTotal = conversationOffer ? (*conversationOffer).*offerTotal : std::nullopt;
        const double eachValue = each ? *each : fromOfferEach.value_or(installmentEachFcfa(count, price));
        // The total falls back on the chosen instalment, not on the price: an offer stating 3
        // payments of 60000 without a total gives 180000, even if the single price is 170000.
        const double totalValue = total ? *total : fromOfferTotal.value_or(count * eachValue);
        return std::pair<double, double>(eachValue, totalValue);
    };
    const auto [threeEach, threeTotal] = instalments(3, threeXEachFcfa, threeXTotalFcfa, &QueueDelayConversationOfferCandidate::threeXEachFcfa,
                                                     &QueueDelayConversationOfferCandidate::threeXTotalFcfa);
    const auto [fiveEach, fiveTotal] = instalments(5, fiveXEachFcfa, fiveXTotalFcfa, &QueueDelayConversationOfferCandidate::fiveXEachFcfa,
                                                   &QueueDelayConversationOfferCandidate::fiveXTotalFcfa);
    // Read once, so that raw and the typed field carry the same instant.
    const QDateTime capturedAt = nowLocal();
    const double eurRate = _s.snapshot ? _s.snapshot->eurRate : kRelanceDefaultEurRate;
    const bool manual = source != QueueDelayPriceSource::galbernAuto;
    Json raw = Json::object();
    raw["product_name"] = _s.productName;
    raw["country"] = _s.countryIso2;
    raw["country_iso2"] = _s.countryIso2;
    raw["country_name"] = _s.countryName;
    raw["currency"] = "FCFA";
    raw["price"] = formatFcfa(price);
    raw["price_fcfa"] = price;
    raw["old_price"] = formatFcfa(base);
    raw["old_price_fcfa"] = base;
    raw["next_price"] = formatFcfa(price);
    raw["next_price_fcfa"] = price;
    raw["discount_percent"] = percent;
    raw["three_x"] = formatFcfa(threeEach);
    raw["three_x_each_fcfa"] = threeEach;
    raw["three_x_total_fcfa"] = threeTotal;
    raw["five_x"] = formatFcfa(fiveEach);
    raw["five_x_each_fcfa"] = fiveEach;
    raw["five_x_total_fcfa"] = fiveTotal;
    raw["eur_rate"] = eurRate;
    // Written without a zone suffix, so a reader of raw has to know that it is local time.
    raw["captured_at"] = capturedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    raw["price_source"] = queueDelayPriceSourceWire(source);
    raw["price_is_manual"] = manual;
    // These two keys tell which figure the agent typed, so each is written for its own source
    // alone. The base below is written for every source.
    if (source == QueueDelayPriceSource::manualDiscount) raw["manual_discount_percent"] = percent;
    if (source == QueueDelayPriceSource::manualAmount) raw["manual_price_fcfa"] = price;
    raw["manual_base_price_fcfa"] = base;
    if (conversationOffer) {
        raw["conversation_offer_message_id"] = conversationOffer->messageId;
        raw["conversation_offer_message_source"] = conversationOffer->source;
        // With an offer the key is present even when its date is unknown, and then holds null.
        raw["conversation_offer_message_created_at"] =
            conversationOffer->createdAt ? Json(conversationOffer->createdAt->toString(Qt::ISODateWithMs)) : Json();
        raw["conversation_offer_excerpt"] = conversationOffer->excerpt;
    }
    if (inference) raw["inference"] = *inference;

    QueueDelayPriceSnapshot snapshot;
    snapshot.productName = _s.productName;
    snapshot.countryIso2 = _s.countryIso2;
    snapshot.countryName = _s.countryName;
    snapshot.currency = QStringLiteral("FCFA");
    snapshot.priceText = formatFcfa(price);
    snapshot.priceFcfa = price;
    snapshot.oldPriceText = formatFcfa(base);
    snapshot.oldPriceFcfa = base;
    snapshot.nextPriceText = formatFcfa(price);
    snapshot.nextPriceFcfa = price;
    snapshot.discountPercent = percent;
    snapshot.threeXText = formatFcfa(threeEach);
    snapshot.threeXEachFcfa = threeEach;
    snapshot.threeXTotalFcfa = threeTotal;
    snapshot.fiveXText = formatFcfa(fiveEach);
    snapshot.fiveXEachFcfa = fiveEach;
    snapshot.fiveXTotalFcfa = fiveTotal;
    snapshot.eurRate = eurRate;
    snapshot.capturedAt = capturedAt;
    // The dates come from the snapshot about to be replaced. Without one they keep their default
    // values.
    if (_s.snapshot) {
        snapshot.configUpdatedAt = _s.snapshot->configUpdatedAt;
        snapshot.countryUpdatedAt = _s.snapshot->countryUpdatedAt;
    }
    // Moved from here on, so any further key has to be set above this line.
    snapshot.raw = std::move(raw);
    snapshot.priceSource = queueDelayPriceSourceWire(source);
    snapshot.priceIsManual = manual;
    return snapshot;
}

// Takes one of two paths. With a catalog snapshot of the current product, a typed amount or
// percent is applied to the shop's price; otherwise the price is built on the base by
// buildSelectedPriceSnapshot. Every edit computes afresh from the inputs, and an input that gives
// no price empties _s.snapshot.
void QueueDelayFormController::refreshManualPricePreview() {
    using namespace queue_delay_pricing;
    const QueueDelayPriceSource source = _s.priceSource;
    // The automatic source gets its price from loadSnapshot, and while a load is running
    // _s.snapshot is left alone.
    if (source == QueueDelayPriceSource::galbernAuto || _s.snapshotLoading) return;
    const std::optional<QueueDelayPriceSnapshot> catalog = _s.workspaceCatalogSnapshot;
    // A snapshot of another product: the next snapshot load recomputes. Without any snapshot
    // (an input cleared, a failed load) the inputs still price on the base, or a cleared input
    // could never give a price again.
    if (source != QueueDelayPriceSource::conversationMessage && !catalog && _s.snapshot && _s.snapshot->productName != _s.productName)
        return;
    // The current snapshot says it came from the workspace catalog, yet no catalog snapshot is
    // held to price on, so a load is started instead of computing on the wrong base.
    if (!catalog && _s.snapshot && catalogModeWorkspace(_s.snapshot->raw)) {
        loadSnapshot();
        return;
    }
    // The positive price tested here is what allows the dereference in the discount branch. A
    // conversation offer carries its own price and goes on to the second path.
    if (catalog && catalog->productName == _s.productName && catalog->priceFcfa.value_or(0) > 0 &&
        (source == QueueDelayPriceSource::manualAmount || source == QueueDelayPriceSource::manualDiscount)) {
        // Stays empty when the field cannot be read, which the test below treats like a price of
        // zero.
        std::optional<double> agreed;
        if (source == QueueDelayPriceSource::manualAmount) {
            if (const std::optional<double> amount = parseFcfaInput(_manualAmount.text())) agreed = relanceRound(*amount);
        } else if (const std::optional<double> percent = parsePercentInput(_manualDiscount.text())) {
            // The shop's own price: plain rounding, no marketing grid.
            agreed = relanceRound(*catalog->priceFcfa * (1 - *percent / 100));
        }
        // A 100 % discount gives 0, which clears the snapshot like an unreadable field. The price
        // is taken from the catalog copy and not from _s.snapshot, so edits do not pile up: on
        // 200000, 10 % gives 180000 and a change to 20 % gives 160000, not 144000.
        if (agreed && *agreed > 0)
            _s.snapshot = workspaceQueueDelayAgreedPrice(*catalog, source, *agreed, nowLocal());
        else
            _s.snapshot.reset();
        // The confirmation covered an earlier missing price. Kept, it would let the next save
        // through without a price and mark it as confirmed by the agent.
        _s.missingSnapshotBypassConfirmed = false;
        _s.refreshGalbernOnSave = false;
        rebuild();
        return;
    }
    double base = _s.manualBasePriceFcfa;
    // The form's own base comes first, then the old price of the current snapshot, then the fixed
    // default, so the computations below start from a base even when the entry has none.
    if (base <= 0) base = _s.snapshot && _s.snapshot->oldPriceFcfa ? *_s.snapshot->oldPriceFcfa : 990000;
    std::optional<QueueDelayPriceSnapshot> result;
    if (source == QueueDelayPriceSource::conversationMessage) {
        const std::optional<QueueDelayConversationOfferCandidate> offer = _s.selectedConversationOffer;
        // An offer without a positive single price leaves result empty, and the form is then
        // without a price.
        if (offer && offer->oneShotFcfa.value_or(0) > 0) {
            // The offer's old price replaces the base for this computation only;
            // _s.manualBasePriceFcfa is not changed.
            if (offer->oldPriceFcfa) base = *offer->oldPriceFcfa;
            result = buildSelectedPriceSnapshot(offer->discountPercent, source, base, *offer->oneShotFcfa, offer, offer->threeXEachFcfa,
                                                offer->threeXTotalFcfa, offer->fiveXEachFcfa, offer->fiveXTotalFcfa);
        }
    } else if (source == QueueDelayPriceSource::manualAmount) {
        const std::optional<double> amount = parseFcfaInput(_manualAmount.text());
        if (amount && *amount > 0) {
            // The amount stays exactly as typed and the percent is fitted to it. The gap between
            // the two goes into the snapshot through the inference record.
            const QueueDelayDiscountInference inference = inferDiscountPercent(*amount, base);
            result = buildSelectedPriceSnapshot(double(inference.percent), source, base, *amount, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, queueDelayInferenceRecord(inference, *amount, base));
        }
    } else if (source == QueueDelayPriceSource::manualDiscount) {
        if (const std::optional<double> percent = parsePercentInput(_manualDiscount.text()))
            result = buildSelectedPriceSnapshot(*percent, source, base, discountPriceFcfa(base, *percent));
    }
    // Before the first frame the price is stored without a rebuild, and the bypass and refresh
    // flags keep the values they already had.
    if (!_firstFrameShown) {
        _s.snapshot = result;
        return;
    }
    // Assigned even when empty: keeping the former snapshot would let a cleared field be saved
    // with the former price.
    _s.snapshot = result;
    _s.missingSnapshotBypassConfirmed = false;
    _s.refreshGalbernOnSave = false;
    rebuild();
}

// The flags are settled and shown before any price work starts. The automatic source then loads,
// the others go through refreshManualPricePreview.
void QueueDelayFormController::selectPriceSource(QueueDelayPriceSource source) {
    // Picking the current source again must not discard a confirmed bypass or start another load.
    if (source == _s.priceSource) return;
    _s.priceSource = source;
    if (source == QueueDelayPriceSource::galbernAuto || source == QueueDelayPriceSource::conversationMessage) {
        _s.priceError.reset();
        _s.priceErrorDetails.reset();
    }
    _s.missingSnapshotBypassConfirmed = false;
    _s.refreshGalbernOnSave = source == QueueDelayPriceSource::galbernAuto;
    // Dropped for the automatic source alone: going to a typed amount and back to the conversation
    // finds the same offer still selected.
    if (source == QueueDelayPriceSource::galbernAuto) _s.selectedConversationOffer.reset();
    rebuild();
    if (source == QueueDelayPriceSource::galbernAuto) {
        loadSnapshot();
        return;
    }
    // Offers are requested only while the list is empty and no request is running. If no offer is
    // selected when the preview below runs, it has no price to give.
    if (source == QueueDelayPriceSource::conversationMessage && _s.conversationOffers.isEmpty() && !_s.conversationOffersLoading)
        loadConversationOffers();
    refreshManualPricePreview();
}

void QueueDelayFormController::selectConversationOffer(const QString &messageId) {
    if (_s.conversationOffers.isEmpty()) return;
    // The first offer is the fallback, so an unknown id still selects something. With offers A and
    // B, the id of B selects B and any other id selects A.
    _s.selectedConversationOffer = _s.conversationOffers.first();
    for (const QueueDelayConversationOfferCandidate &offer : _s.conversationOffers)
        if (offer.messageId == messageId) {
            _s.selectedConversationOffer = offer;
            break;
        }
    refreshManualPricePreview();
    // The preview can return before its own rebuild, for instance while a snapshot loads, and the
    // new selection must show all the same.
    rebuild();
}

// A manual price can be recomputed at once from the inputs. An automatic one cannot, so it is
// dropped and the refresh is left to the save or to the next load.
void QueueDelayFormController::markSnapshotStale() {
    if (_s.priceSource != QueueDelayPriceSource::galbernAuto) {
        refreshManualPricePreview();
        return;
    }
    // With no snapshot, handleSave refuses until a price is captured or the agent confirms going
    // without one.
    _s.snapshot.reset();
    _s.missingSnapshotBypassConfirmed = false;
    _s.refreshGalbernOnSave = true;
    _s.priceError.reset();
    _s.priceErrorDetails.reset();
    rebuild();
}

// Sets the source, the fields, the offer and the snapshot together so that they agree. It neither
// loads nor rebuilds, so the caller has to show the result.
void QueueDelayFormController::applyPricingFromEntry(const QueueDelayEntry &entry) {
    using namespace queue_delay_pricing;
    const QueueDelayPriceSnapshot &entrySnapshot = entry.priceSnapshot;
    const QueueDelayPriceSource source = entry.priceSource;
    // A catalog snapshot nested in raw is preferred, since the entry's own price may be an agreed
    // one. An automatic entry priced from the workspace catalog is itself the catalog price.
    // Otherwise the old value is cleared, or a later preview could price on another entry's
    // catalog.
    if (entrySnapshot.raw.is_object() && entrySnapshot.raw.contains("catalog_snapshot") && entrySnapshot.raw["catalog_snapshot"].is_object())
        _s.workspaceCatalogSnapshot = QueueDelayPriceSnapshot::fromMap(Json(entrySnapshot.raw["catalog_snapshot"]));
    else if (source == QueueDelayPriceSource::galbernAuto && catalogModeWorkspace(entrySnapshot.raw))
        _s.workspaceCatalogSnapshot = entrySnapshot;
    else
        _s.workspaceCatalogSnapshot.reset();
    // Lowered again on the last line, so a return added in between would leave it raised.
    _s.applyingEntryPricing = true;
    _s.priceSource = source;
    _s.manualBasePriceFcfa = entry.manualBasePriceFcfa ? *entry.manualBasePriceFcfa : entrySnapshot.oldPriceFcfa.value_or(990000);
    // Both fields are written even without a value, so that nothing typed earlier survives the
    // copy.
    _manualDiscount.setText(entry.manualDiscountPercent ? formatNumberInput(*entry.manualDiscountPercent) : QString());
    _manualAmount.setText(entry.manualPriceFcfa ? wholeNumber(*entry.manualPriceFcfa) : QString());
    // When the entry lacks the figure its own source needs, the snapshot supplies it. An empty
    // field would make the next preview drop the price.
    if (source == QueueDelayPriceSource::manualDiscount && _manualDiscount.text().trimmed().isEmpty() && entrySnapshot.discountPercent)
        _manualDiscount.setText(formatNumberInput(*entrySnapshot.discountPercent));
    if (source == QueueDelayPriceSource::manualAmount && _manualAmount.text().trimmed().isEmpty() && entrySnapshot.priceFcfa)
        _manualAmount.setText(wholeNumber(*entrySnapshot.priceFcfa));
    if (source == QueueDelayPriceSource::conversationMessage) {
        // The offer is put together again from the entry: the message details from its own fields,
        // the prices from its snapshot. This lets refreshManualPricePreview and the save treat it
        // like an offer picked from the list.
        QueueDelayConversationOfferCandidate offer;
        offer.messageId = entry.conversationOfferMessageId.value_or(QString());
        offer.source = entry.conversationOfferMessageSource.value_or(QString());
        offer.excerpt = entry.conversationOfferExcerpt.value_or(QString());
        offer.createdAt = entry.conversationOfferMessageCreatedAt;
        // The entry holds no more than the excerpt, so that is what handleSave will send as the
        // offer's text.
        offer.rawText = offer.excerpt;
        offer.discountPercent = entrySnapshot.discountPercent;
        offer.oneShotFcfa = entrySnapshot.priceFcfa;
        offer.oldPriceFcfa = entrySnapshot.oldPriceFcfa;
        offer.threeXEachFcfa = entrySnapshot.threeXEachFcfa;
        offer.threeXTotalFcfa = entrySnapshot.threeXTotalFcfa;
        offer.fiveXEachFcfa = entrySnapshot.fiveXEachFcfa;
        offer.fiveXTotalFcfa = entrySnapshot.fiveXTotalFcfa;
        _s.selectedConversationOffer = offer;
    } else {
        _s.selectedConversationOffer.reset();
    }
    QueueDelayPriceSnapshotChanges relabel;
    relabel.priceSource = queueDelayPriceSourceWire(source);
    // An entry flagged as manual stays so even under the automatic source; the other sources are
    // manual by definition.
    relabel.priceIsManual = entry.priceIsManual || source != QueueDelayPriceSource::galbernAuto;
    _s.snapshot = entrySnapshot.copyWith(relabel);
    // Asks for a fresh price on save only when the form is not editing an existing entry, so that
    // reopening one and saving it does not by itself ask for a new price.
    _s.refreshGalbernOnSave = source == QueueDelayPriceSource::galbernAuto && !_s.existingEntry;
    _s.applyingEntryPricing = false;
}

// Lets the agent save without a price. Once set, the flag passes the price check of both saves,
// and handleSave also records it in the metadata and stops asking for a refresh.
Task<void> QueueDelayFormController::confirmMissingSnapshotBypass() {
    QPointer<QueueDelayFormController> self = this;
    if (!canBypassMissingSnapshot() || !_in.confirmMissingSnapshot) co_return;
    bool confirmed = false;
    try {
        confirmed = co_await _in.confirmMissingSnapshot();
    } catch (...) {
        // A question that fails counts as a no.
        confirmed = false;
    }
    // The form may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!confirmed || !self || !self->_mounted) co_return;
    _s.missingSnapshotBypassConfirmed = true;
    rebuild();
}

} // namespace kavelin::relance
