// The form's price loads: the Galbern snapshot, the offers found in the conversation and the
// workspace's sales catalog.
#include "queue_delay/queue_delay_form_controller.h"

#include "queue_delay/queue_delay_form_errors.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::relance {

namespace queue_delay_loads {

// The tests run in this order so that the key is looked up only in an object that has it; any
// other shape counts as not a workspace catalogue.
bool isWorkspaceCatalog(const QueueDelayPriceSnapshot &snapshot) {
    return snapshot.raw.is_object() && snapshot.raw.contains("catalog_mode") &&
           relanceReadString(snapshot.raw["catalog_mode"]) == QStringLiteral("workspace");
}

// The head has to end in "manual=", as true or false is appended straight after it. Microseconds
// are cut to whole milliseconds: 1234567 becomes 1234.
QString snapshotLine(const char *head, bool manual, const QString &code, const QString &product, qint64 durationMicros) {
    return QString::fromLatin1(head) + (manual ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" country_iso2=") + code +
           QStringLiteral(" product_name=") + product + QStringLiteral(" duration_ms=") + QString::number(durationMicros / 1000);
}

} // namespace queue_delay_loads

// Sets the message and its technical details together, so details from an earlier failure never
// stay beside a new message. It does not rebuild; the caller does.
void QueueDelayFormController::setPriceErrorFrom(const std::exception_ptr &error, const QString &fallback) {
    _s.priceError = QueueDelayFormErrorSupport::friendlyErrorMessage(error, fallback, _in.manualEntry);
    _s.priceErrorDetails = QueueDelayFormErrorSupport::technicalErrorDetails(error);
}

// Loads the price for the current country and product, or hands over to loadSalesCatalog when the
// sales catalogue is in use. Each wait may outlive the controller or the user's choice, so state
// is checked again before an answer is stored.
Task<void> QueueDelayFormController::loadSnapshot() {
    using namespace queue_delay_loads;
    QPointer<QueueDelayFormController> self = this;
    if (!_mounted) co_return;
    if (usesSalesCatalog()) {
        co_await loadSalesCatalog(_s.selectedStoreId, _s.selectedStoreSource);
        co_return;
    }
    // The retry of a product catalogue that could not be read reads it again first.
    if (_s.productName.trimmed().isEmpty() && _s.productCatalogUnavailable) {
        _s.snapshotLoading = true; // the price waits on the catalogue
        rebuild();
        co_await loadReferenceData();
        if (!self || !self->_mounted) co_return;
        _s.snapshotLoading = false;
    }
    // Taken after the catalogue wait, and before the checks for empty values: even a call that
    // stops at a missing country makes an older answer stale. Country and product are also read
    // only now, so they reflect whatever the wait changed.
    const int generation = ++_s.snapshotGeneration;
    const QString code = _s.countryIso2.trimmed().toUpper();
    const QString product = _s.productName.trimmed();
    if (code.isEmpty()) {
        _s.priceError = QStringLiteral("Pays manquant");
        _s.priceErrorDetails.reset();
        rebuild();
        co_return;
    }
    if (product.isEmpty()) {
        // An unreadable catalogue and a workspace with no product both leave the name empty; the
        // flag tells which message applies.
        _s.priceError = _s.productCatalogUnavailable ? kCatalogUnavailable : QStringLiteral("Aucun produit configuré pour cette workspace");
        _s.priceErrorDetails.reset();
        rebuild();
        co_return;
    }
    _s.snapshotLoading = true;
    _s.priceError.reset();
    _s.priceErrorDetails.reset();
    rebuild();
    Clock *clock = _clock;
    const qint64 started = clock->monotonicMicros();
    const bool manual = _in.manualEntry;
    // The local shared pointer keeps the repository alive during the await even if the controller
    // goes away.
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    try {
        // Awaited in separate statements: g++ 12 mishandles a co_await in each arm of a conditional.
        QueueDelayPriceSnapshot answer;
        if (manual)
            answer = co_await repository->fetchWorkspaceQueueDelaySnapshot(code, product);
        else
            answer = co_await repository->fetchQueueDelaySnapshot(_in.conversationId.trimmed(), code, product);
        // self is tested first because _s belongs to the controller. The generation rejects an
        // answer overtaken by a newer load, and the two comparisons reject one whose product or
        // country was changed meanwhile without a new load.
        if (!self || !self->_mounted || generation != _s.snapshotGeneration || _s.productName.trimmed() != product ||
            _s.countryIso2.trimmed().toUpper() != code)
            co_return;
        _s.snapshotLoading = false;
        QueueDelayPriceSnapshotChanges relabel;
        // Only the copy kept in snapshot is relabelled; the workspace test and
        // workspaceCatalogSnapshot use the answer as it came.
        relabel.priceSource = QStringLiteral("galbern_auto");
        relabel.priceIsManual = false;
        _s.snapshot = answer.copyWith(relabel);
        if (isWorkspaceCatalog(answer))
            _s.workspaceCatalogSnapshot = answer;
        else
            _s.workspaceCatalogSnapshot.reset();
        // An answer without an old price leaves the base price as it was.
        if (answer.oldPriceFcfa) _s.manualBasePriceFcfa = *answer.oldPriceFcfa;
        _s.missingSnapshotBypassConfirmed = false;
        // With the automatic source the price is marked for refresh on save; with any other source
        // the mark is cleared and the manual preview is recomputed from the new snapshot state.
        _s.refreshGalbernOnSave = _s.priceSource == QueueDelayPriceSource::galbernAuto;
        if (_s.priceSource != QueueDelayPriceSource::galbernAuto) refreshManualPricePreview();
        debuglog::writeLine(snapshotLine("[QueueDelayForm] snapshot:done manual=", manual, code, product, clock->monotonicMicros() - started) +
                            QStringLiteral(" result=ok"));
        rebuild();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A failure of an overtaken load must not put its error over the newer load's state.
        if (!self || !self->_mounted || generation != _s.snapshotGeneration) co_return;
        _s.snapshotLoading = false;
        setPriceErrorFrom(error, QStringLiteral("Impossible de charger le prix du produit."));
        debuglog::writeLine(snapshotLine("[QueueDelayForm] snapshot:error manual=", manual, code, product, clock->monotonicMicros() - started) +
                            QStringLiteral(" result=") + QueueDelayFormErrorSupport::errorClass(error));
        rebuild();
    }
}

Task<void> QueueDelayFormController::loadConversationOffers() {
    QPointer<QueueDelayFormController> self = this;
    // The loading flag lets one read run at a time, so this load needs no generation counter.
    if (!hasConversationId() || _s.conversationOffersLoading || !_mounted) co_return;
    _s.conversationOffersLoading = true;
    _s.conversationOffersError.reset();
    rebuild();
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    try {
        const QList<QueueDelayConversationOfferCandidate> offers = co_await repository->fetchConversationOfferCandidates(_in.conversationId.trimmed());
        if (!self || !self->_mounted) co_return;
        _s.conversationOffers = offers;
        _s.conversationOffersLoading = false;
        // An offer already selected survives a reload. Otherwise the first one is taken, and an
        // empty list selects nothing. This comes before the preview is refreshed.
        if (!_s.selectedConversationOffer && !offers.isEmpty()) _s.selectedConversationOffer = offers.first();
        refreshManualPricePreview();
        rebuild();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !self->_mounted) co_return;
        _s.conversationOffersLoading = false;
        _s.conversationOffersError = QueueDelayFormErrorSupport::friendlyErrorMessage(
            error, QStringLiteral("Impossible de lire les offres dans la discussion."), _in.manualEntry);
        rebuild();
    }
}

// Reads the catalogue for a store, then restores or picks a product where the choice is
// unambiguous. The arguments are taken by value: loadSnapshot passes fields of _s, which this
// method rewrites, and they are needed again after the await.
Task<void> QueueDelayFormController::loadSalesCatalog(std::optional<QString> storeId, std::optional<QString> source) {
    QPointer<QueueDelayFormController> self = this;
    const std::optional<QueueDelaySalesCatalogCalls> catalog = salesCatalog();
    if (!catalog || !_mounted) co_return;
    const int generation = ++_s.salesCatalogGeneration;
    // Remembered before the reset below, so that the same product can be selected again once the
    // answer arrives.
    const std::optional<QString> previousProductId =
        _s.selectedSalesProduct ? std::optional<QString>(_s.selectedSalesProduct->id()) : std::nullopt;
    _s.salesCatalogLoading = true;
    _s.salesCatalogError.reset();
    _s.selectedStoreId = storeId;
    _s.selectedStoreSource = source;
    // Clears the old product, its snapshots and its name, so none of them stands for the new store
    // during the wait or after a failure.
    _s.selectedSalesProduct.reset();
    _s.snapshot.reset();
    _s.workspaceCatalogSnapshot.reset();
    _s.productName.clear();
    _s.missingSnapshotBypassConfirmed = false;
    rebuild();
    try {
        const QueueDelaySalesCatalogData answer = co_await catalog->load(_s.countryIso2, source, storeId);
        if (!self || !self->_mounted || generation != _s.salesCatalogGeneration) co_return;
        std::optional<QString> chosenStore = storeId;
        std::optional<QString> chosenSource = source;
        // With no store asked for, a single store is chosen by itself; with none or several the
        // choice stays empty, and so does the candidate list below.
        if (!storeId) chosenStore = answer.stores.size() == 1 ? std::optional<QString>(answer.stores.first().id) : std::nullopt;
        if (!source) chosenSource = answer.stores.size() == 1 ? std::optional<QString>(answer.stores.first().source) : std::nullopt;
        QList<QueueDelaySalesProduct> candidates;
        for (const QueueDelaySalesProduct &product : answer.products)
            if (chosenStore && chosenSource && product.storeId() == *chosenStore && product.source() == *chosenSource) candidates << product;
        std::optional<QueueDelaySalesProduct> chosen;
        if (previousProductId) {
            // The earlier product is kept only if its id occurs exactly once. Two matches are
            // ambiguous and drop the choice, and the single-candidate rule below cannot then
            // apply, as there are at least two candidates.
            int matches = 0;
            for (const QueueDelaySalesProduct &product : candidates)
                if (product.id() == *previousProductId) {
                    ++matches;
                    chosen = product;
                }
            if (matches != 1) chosen.reset();
        }
        if (!chosen && candidates.size() == 1) chosen = candidates.first();
        QueueDelaySalesCatalogData stored = answer;
        // A store asked for keeps the store list loaded before, so that every store stays offered.
        if (storeId && _s.salesCatalogData) stored.stores = _s.salesCatalogData->stores;
        _s.salesCatalogData = stored;
        _s.selectedStoreId = chosenStore;
        _s.selectedStoreSource = chosenSource;
        _s.salesCatalogLoading = false;
        // Without a chosen product the name and snapshot stay cleared until the user picks one.
        if (chosen) applySalesProduct(*chosen);
        rebuild();
    } catch (...) {
        // On failure the catalogue data read before is left in place; only the selection was
        // cleared.
        if (!self || !self->_mounted || generation != _s.salesCatalogGeneration) co_return;
        _s.salesCatalogLoading = false;
        _s.salesCatalogError = QStringLiteral("Le catalogue de cette boutique est indisponible. Réessayez.");
        rebuild();
    }
}

// Copies a catalogue product into the form's state, for loadSalesCatalog and selectSalesProduct.
// Both rebuild afterwards, as this method does not.
void QueueDelayFormController::applySalesProduct(const QueueDelaySalesProduct &product) {
    _s.selectedSalesProduct = product;
    _s.productName = product.name();
    _s.snapshot = product.galbernSnapshot();
    _s.workspaceCatalogSnapshot.reset();
    // A product priced by Galbern but carrying no snapshot is still selected, with an error to
    // show that its price is absent.
    if (product.usesGalbern() && !product.galbernSnapshot())
        _s.priceError = QStringLiteral("Le tarif Galbern configuré doit être chargé pour ce produit.");
    else
        _s.priceError.reset();
    _s.priceErrorDetails.reset();
    _s.missingSnapshotBypassConfirmed = false;
    _s.refreshGalbernOnSave = false;
}

// Accepts a product only from the selected store and only once a catalogue is loaded; anything
// else is ignored without a message.
void QueueDelayFormController::selectSalesProduct(const QueueDelaySalesProduct &product) {
    if (_s.salesCatalogLoading || !_s.salesCatalogData) return;
    if (!_s.selectedStoreId || !_s.selectedStoreSource || product.storeId() != *_s.selectedStoreId ||
        product.source() != *_s.selectedStoreSource)
        return;
    // Id, store and source must all match, since an id alone need not be unique across stores. The
    // catalogue's own entry is applied rather than the argument, so an outdated copy cannot bring
    // in old prices.
    for (const QueueDelaySalesProduct &offered : _s.salesCatalogData->products)
        if (offered.id() == product.id() && offered.storeId() == product.storeId() && offered.source() == product.source()) {
            applySalesProduct(offered);
            rebuild();
            return;
        }
}

} // namespace kavelin::relance
