/*
 * Holds the form's state and text fields, decides whether the form can be saved, and reports
 * changes through changed(). Construction copies the seed, attaches the field listeners, primes
 * the state and then starts the bootstrap. From then on edits arrive through the handlers, which
 * update the state and, where the view depends on it, call rebuild(). dispose() ends this once,
 * after which rebuild() emits nothing.
 */
#include "queue_delay/queue_delay_form_controller.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

namespace kavelin::relance {

QueueDelayFormController::QueueDelayFormController(Inputs inputs, QObject *parent)
    : QObject(parent), _in(std::move(inputs)), _clock(_in.clock ? _in.clock : &Clock::shared()) {
    _s.requestId = uuid::v4();
    _s.dueDate = nowLocal();
    // Start: the seed, fresh lists, the lead source, the listeners, the priming, the bootstrap.
    _s.seed = _in.seed;
    _s.leadSource = _in.leadSource;
    // The ids are kept with their fields so that dispose() can remove each listener.
    _listeners = {{&_name, _name.addListener([this]() { handleNameChanged(); })},
                  {&_phone, _phone.addListener([this]() { handlePhoneChanged(); })},
                  {&_comment, _comment.addListener([this]() { handleCommentChanged(); })},
                  {&_agentComment, _agentComment.addListener([this]() { handleAgentCommentChanged(); })},
                  {&_manualDiscount, _manualDiscount.addListener([this]() { handleManualPriceInputChanged(); })},
                  {&_manualAmount, _manualAmount.addListener([this]() { handleManualPriceInputChanged(); })}};
    primeInitialStateFromSeed();
    // The first frame: from then on a recomputed price is one state change.
    QPointer<QueueDelayFormController> self = this;
    // The guarded pointer turns a call that comes after the controller's deletion into nothing.
    _firstFrame = _clock->singleShot(0, [self]() {
        if (self) self->_firstFrameShown = true;
    });
    bootstrap();
}

QueueDelayFormController::~QueueDelayFormController() { dispose(); }

// Reached from cancel() and again from the destructor, so the second call must return at once.
// _mounted falls first, which silences rebuild() during the rest of the teardown. A reserved tab
// that nobody has taken is let go here.
void QueueDelayFormController::dispose() {
    if (!_mounted) return;
    _mounted = false;
    takeRelanceTab();
    for (const auto &[field, id] : _listeners) field->removeListener(id);
    _listeners.clear();
    _bootstrapSnapshot.cancel();
    _firstFrame.cancel();
}

QDateTime QueueDelayFormController::nowLocal() const { return _clock->now().toDateTime().toLocalTime(); }

void QueueDelayFormController::rebuild() {
    if (_mounted) emit changed();
}

std::optional<QueueDelaySalesCatalogCalls> QueueDelayFormController::salesCatalog() const {
    if (!_in.repository) return std::nullopt;
    return _in.repository->salesCatalogCalls();
}

bool QueueDelayFormController::usesSalesCatalog() const { return _in.manualEntry && salesCatalog().has_value(); }

// Without the sales catalogue the answer is yes; with it the selected product decides, and no
// selection counts as no.
bool QueueDelayFormController::usesConfiguredGalbern() const {
    if (!usesSalesCatalog()) return true;
    return _s.selectedSalesProduct && _s.selectedSalesProduct->usesGalbern();
}

bool QueueDelayFormController::hasSnapshot() const { return _s.snapshot && !_s.snapshot->isMissing(); }

bool QueueDelayFormController::hasPhone() const { return !_s.phone.trimmed().isEmpty() || !_s.phoneDigits.trimmed().isEmpty(); }

QString QueueDelayFormController::defaultProductName() const { return _s.productNames.isEmpty() ? QString() : _s.productNames.first(); }

QString QueueDelayFormController::defaultCountryIso2() const {
    // The default country wins when it is listed, whatever the case of its code; otherwise the
    // first listed one is used, and an empty list still gives the default.
    for (const RelanceCountryOption &country : _s.countries)
        if (country.iso2.toUpper() == kRelanceDefaultCountry) return kRelanceDefaultCountry;
    if (!_s.countries.isEmpty()) return _s.countries.first().iso2.toUpper();
    return kRelanceDefaultCountry;
}

// A missing check, or one that throws, counts as not being the owner, so callers need no error
// handling.
bool QueueDelayFormController::canBypassMissingSnapshot() const {
    if (!_in.isOwner) return false;
    try {
        return _in.isOwner();
    } catch (...) {
        return false;
    }
}

// Save conditions, tested in order: no save running, a name in manual entry, a phone and a
// product, then the price source. The view can call this at each rebuild, since it changes
// nothing.
bool QueueDelayFormController::canSaveCurrentForm() const {
    if (_s.saving) return false;
    if (_in.manualEntry && _name.text().trimmed().isEmpty()) return false;
    if (!hasPhone() || _s.productName.trimmed().isEmpty()) return false;
    const bool catalog = usesSalesCatalog();
    if (catalog && (_s.salesCatalogLoading || !_s.selectedSalesProduct || !_s.selectedSalesProduct->hasPrice())) return false;
    // A priced catalogue product that does not use Galbern can be saved with no snapshot. The
    // others go on to the snapshot tests below.
    if (catalog && !usesConfiguredGalbern()) return true;
    if (_s.snapshot && !_s.snapshot->isMissing()) return true;
    // With the snapshot absent or marked missing, an owner must also have confirmed the bypass;
    // anyone else gets false.
    if (canBypassMissingSnapshot()) return _s.missingSnapshotBypassConfirmed;
    return false;
}

// Hands the tab over and empties the member, so the caller becomes its holder and a later
// dispose() does not touch it.
QueueDelayReservedTab QueueDelayFormController::takeRelanceTab() {
    QueueDelayReservedTab tab = std::move(_reservedTab);
    _reservedTab.reset();
    return tab;
}

// For text set by code. The flag keeps handleCommentChanged() from marking it as the user's, and
// the edited mark is then cleared, even if the user had typed before. No rebuild is made here.
void QueueDelayFormController::setCommentText(const QString &text) {
    _s.settingCommentText = true;
    _comment.setText(text);
    _s.settingCommentText = false;
    _s.commentEditedByUser = false;
}

void QueueDelayFormController::setAgentCommentText(const QString &text) {
    _s.settingAgentCommentText = true;
    _agentComment.setText(text);
    _s.settingAgentCommentText = false;
    _s.agentCommentEditedByUser = false;
}

void QueueDelayFormController::setCommentExpanded(bool expanded) {
    _s.commentExpanded = expanded;
    rebuild();
}

void QueueDelayFormController::setAgentCommentExpanded(bool expanded) {
    _s.agentCommentExpanded = expanded;
    rebuild();
}

void QueueDelayFormController::setLeadSource(QueueDelayLeadSource source) {
    _s.leadSource = source;
    rebuild();
}

// The name counts towards saving only in manual entry, so other modes need no rebuild.
void QueueDelayFormController::handleNameChanged() {
    if (_in.manualEntry && _mounted) rebuild();
}

void QueueDelayFormController::handlePhoneChanged() {
    if (!_in.manualEntry) return;
    const QString trimmed = _phone.text().trimmed();
    // Compared after trimming, so a space added at either end causes no rebuild.
    if (trimmed == _s.phone) return;
    _s.phone = trimmed;
    QString digits;
    for (const QChar c : trimmed)
        if (c.isDigit()) digits += c;
    // The number is kept in both forms: "+12 34-5" stays as typed in phone and becomes "12345"
    // here.
    _s.phoneDigits = digits;
    rebuild();
}

void QueueDelayFormController::handleCommentChanged() {
    if (!_s.settingCommentText) _s.commentEditedByUser = true;
}

void QueueDelayFormController::handleAgentCommentChanged() {
    if (!_s.settingAgentCommentText) _s.agentCommentEditedByUser = true;
}

// Ignored while entry pricing is being applied, when the fields are not changing by hand, and in
// the automatic mode, which does not use the manual inputs.
void QueueDelayFormController::handleManualPriceInputChanged() {
    if (_s.applyingEntryPricing || _s.priceSource == QueueDelayPriceSource::galbernAuto) return;
    refreshManualPricePreview();
}

// Refused while a save is running. The callback is copied first and called last, with nothing read
// from the controller afterwards, so it may delete the controller. An empty result tells it that
// nothing was saved.
void QueueDelayFormController::cancel() {
    if (_s.saving || !_mounted) return;
    const auto close = _in.close;
    dispose();
    if (close) close(std::nullopt);
}

} // namespace kavelin::relance
