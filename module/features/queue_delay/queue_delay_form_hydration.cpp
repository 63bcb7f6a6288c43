// The form filling itself: the seed, the bootstrap of both modes, the identity merges, the
// agent's reload and the reference data.
#include "queue_delay/queue_delay_form_controller.h"

#include "queue_delay/queue_delay_form_errors.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::relance {

namespace queue_delay_hydration {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Lets a plain text sit in a priority list beside values that may be absent. Even an empty text is
// wrapped, never turned into nullopt.
std::optional<QString> opt(const QString &text) { return text; }

// The order of `values` is the order of preference; `fallback` is used when relanceFirstNonEmpty
// finds nothing.
QString firstOr(const QList<std::optional<QString>> &values, const QString &fallback) {
    return relanceFirstNonEmpty(values).value_or(fallback);
}

// Keeps ASCII digits alone, so `+237 6-12` gives `237612` and digits of other scripts are dropped.
QString digitsOf(const QString &text) {
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    return digits;
}

} // namespace queue_delay_hydration

// Fills the form from what the opener already knew and ends the loading state without a request.
// The name is overwritten here because nothing has been typed yet; bootstrap later passes false.
void QueueDelayFormController::primeInitialStateFromSeed() {
    if (!_in.seed) return;
    applyResolvedConversationState(std::nullopt, true, _in.seed);
    _s.loading = false;
}

// Fills the form when it opens. Without a conversation it hands over to bootstrapManualEntry or
// fails with a state error; otherwise it waits for the reference data, the seed and the saved
// entry, then applies them in one go. `self` turns null if the controller is destroyed during a
// wait.
Task<void> QueueDelayFormController::bootstrap() {
    using namespace queue_delay_hydration;
    QPointer<QueueDelayFormController> self = this;
    // A local copy, so the log line in the catch block can name the conversation without reading
    // the controller.
    const QString conversationId = _in.conversationId.trimmed();
    debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:start conv=") + conversationId + QStringLiteral(" source=") + _in.source +
                        QStringLiteral(" has_localseed=") + flag(_s.seed.has_value()) + QStringLiteral(" has_initial_entry=") +
                        flag(_s.existingEntry.has_value()));
    try {
        if (conversationId.isEmpty()) {
            if (_in.manualEntry) {
                co_await bootstrapManualEntry();
                co_return;
            }
            // Thrown inside the try so that it ends in the same catch as a failed load: logged,
            // flags cleared, error shown.
            throw RelanceStateError(QStringLiteral("Conversation introuvable."));
        }
        _s.hydratingConversation = true;
        _s.conversationInfoError.reset();
        _s.conversationInfoErrorDetails.reset();
        // The three loads run together; each catches its own failure.
        Task<void> reference = loadReferenceData();
        // A seed that already has a name, a phone and a country spares the server request.
        const bool needsServerSeed = !_s.seed || isSeedIncomplete(*_s.seed);
        std::optional<Task<std::optional<QueueDelayConversationSeed>>> serverSeed;
        if (needsServerSeed) serverSeed.emplace(loadServerSeed(QStringLiteral("bootstrap")));
        Task<std::optional<QueueDelayEntry>> existing = loadExistingEntry();
        co_await std::move(reference);
        // Stands in for the server's answer when no request was made; mergeSeeds then merges the
        // seed with itself.
        std::optional<QueueDelayConversationSeed> loadedSeed = _s.seed;
        if (serverSeed) loadedSeed = co_await std::move(*serverSeed);
        const std::optional<QueueDelayEntry> loadedEntry = co_await std::move(existing);
        // Nothing loaded is written to the form unless it still exists and is mounted.
        if (!self || !self->_mounted) co_return;
        // A load that found nothing does not erase an entry the form was opened with.
        const std::optional<QueueDelayEntry> entry = loadedEntry ? loadedEntry : _s.existingEntry;
        _s.existingEntry = entry;
        _s.seed = mergeSeeds(_s.seed, loadedSeed);
        if (entry) {
            applyPricingFromEntry(*entry);
            // Text the agent has typed wins over the saved one. A blank saved comment is skipped,
            // whereas the agent comment below is copied even when empty.
            if (!_s.commentEditedByUser && !entry->comment.trimmed().isEmpty()) setCommentText(entry->comment);
            if (!_s.agentCommentEditedByUser) setAgentCommentText(entry->agentComment);
            applyDueScheduleFromEntry(*entry, false);
        }
        // Must follow applyPricingFromEntry, which sets this flag too. After the bootstrap it is
        // true for a new follow-up and false for a saved one.
        _s.refreshGalbernOnSave = !entry.has_value();
        // Runs after the seeds are merged and the pricing applied, since it reads both the entry
        // and the merged seed to settle phone, country, name and product.
        applyResolvedConversationState(entry, false, _s.seed);
        _s.loading = false;
        _s.hydratingConversation = false;
        rebuild();
        if (!entry) scheduleBootstrapSnapshotLoad();
        // A saved amount, discount or offer prices the pill and cards as it was saved; the entry's
        // Galbern snapshot is the catalogue's price, not the agreed one.
        else if (_s.priceSource != QueueDelayPriceSource::galbernAuto)
            refreshManualPricePreview();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:error conv=") + conversationId + QStringLiteral(" error=") +
                            QueueDelayFormErrorSupport::errorClass(error));
        // The log line above uses locals, so it can run before this test; the state below cannot
        // be touched without it.
        if (!self || !self->_mounted) co_return;
        // Both flags must be cleared on failure as well, or the form would stay in its loading
        // state behind the error.
        _s.loading = false;
        _s.hydratingConversation = false;
        setFormErrorFrom(error, QStringLiteral("Impossible de charger les informations de cette conversation."));
    }
}

// Opens a form with no conversation behind it: the reference data comes first, then the default
// due date, country and product, and last the price.
Task<void> QueueDelayFormController::bootstrapManualEntry() {
    QPointer<QueueDelayFormController> self = this;
    _s.loading = true;
    _s.formError.reset();
    _s.formErrorDetails.reset();
    rebuild();
    co_await loadReferenceData();
    if (!self || !self->_mounted) co_return;
    // Tomorrow at nine: the local date of now plus a day's seconds.
    const QDateTime tomorrow = nowLocal().addSecs(86400);
    // Opened on 3 March at 21:40, the form proposes 4 March at 09:00: the date comes from the
    // shifted time, the hour is fixed.
    _s.dueDate = dateOnly(tomorrow);
    _s.dueTime = QTime(9, 0);
    // Chosen after loadReferenceData because countryNameFor looks in the loaded countries before
    // falling back to the built-in names.
    _s.countryIso2 = defaultCountryIso2();
    _s.countryName = countryNameFor(_s.countryIso2);
    if (_s.productName.trimmed().isEmpty()) _s.productName = defaultProductName();
    _s.loading = false;
    _s.hydratingConversation = false;
    rebuild();
    // A price snapshot needs a product, and the sales catalogue mode does not take this path. The
    // form has already been redrawn, so it does not wait for the price.
    if (!_s.productName.trimmed().isEmpty() && !usesSalesCatalog()) co_await loadSnapshot();
}

// Reads the saved follow-up of the conversation. A failure is recorded for display and answered
// with the entry already held, so the caller's other loads can still be used.
Task<std::optional<QueueDelayEntry>> QueueDelayFormController::loadExistingEntry() {
    QPointer<QueueDelayFormController> self = this;
    // These copies let the code after the wait write its log line without reading the controller,
    // which may be gone by then.
    const QString conversationId = _in.conversationId.trimmed();
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    Clock *clock = _clock;
    // A monotonic clock keeps the duration right if the system time changes; 1234567 microseconds
    // are logged as 1234 ms.
    const qint64 started = clock->monotonicMicros();
    try {
        std::optional<QueueDelayEntry> entry = co_await repository->fetchQueueDelay(conversationId);
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:existing done conv=") + conversationId + QStringLiteral(" hasEntry=") +
                            queue_delay_hydration::flag(entry.has_value()) + QStringLiteral(" duration_ms=") +
                            QString::number((clock->monotonicMicros() - started) / 1000));
        co_return entry;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:existing failed conv=") + conversationId + QStringLiteral(" duration_ms=") +
                            QString::number((clock->monotonicMicros() - started) / 1000) + QStringLiteral(" error=") +
                            QueueDelayFormErrorSupport::errorClass(error));
        // The log line above needs locals alone; from here on the members are used, so the
        // controller must still be there.
        if (!self || !self->_mounted) co_return std::nullopt;
        recordConversationInfoError(error, QStringLiteral("Impossible de charger les informations conversation"));
        // Hands back the entry from before the failed read, so an error is not taken for a
        // conversation without a follow-up.
        std::optional<QueueDelayEntry> known = _s.existingEntry;
        co_return known;
    }
}

// Asks the server for the contact's details. `reason` decides what a failure does: `reload` passes
// it on to the caller, while another value records it and answers with the seed already held.
Task<std::optional<QueueDelayConversationSeed>> QueueDelayFormController::loadServerSeed(QString reason) {
    using namespace queue_delay_hydration;
    QPointer<QueueDelayFormController> self = this;
    const QString conversationId = _in.conversationId.trimmed();
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    Clock *clock = _clock;
    // Measured before the wait and reused afterwards, so the start and end log lines agree even if
    // the seed changes meanwhile.
    const bool localIncomplete = !_s.seed || isSeedIncomplete(*_s.seed);
    if (localIncomplete) debuglog::writeLine(QStringLiteral("[QueueDelaySeed] local incomplete, fetching server seed conv=") + conversationId);
    const qint64 started = clock->monotonicMicros();
    try {
        std::optional<QueueDelayConversationSeed> answer = co_await repository->fetchConversationSeed(conversationId);
        // Presence flags only: the customer's name, phone and country stay out of the log.
        if (answer && localIncomplete)
            debuglog::writeLine(QStringLiteral("[QueueDelaySeed] server seed success source=") + _in.source + QStringLiteral(" conv=") +
                                conversationId + QStringLiteral(" duration_ms=") +
                                QString::number((clock->monotonicMicros() - started) / 1000) + QStringLiteral(" has_name=") +
                                flag(!answer->displayName.trimmed().isEmpty()) + QStringLiteral(" has_phone=") +
                                flag(!answer->phone.trimmed().isEmpty()) + QStringLiteral(" has_country=") +
                                flag(!answer->countryIso2.trimmed().isEmpty()));
        co_return answer;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (localIncomplete)
            debuglog::writeLine(QStringLiteral("[QueueDelaySeed] server seed failed source=") + _in.source + QStringLiteral(" conv=") +
                                conversationId + QStringLiteral(" duration_ms=") +
                                QString::number((clock->monotonicMicros() - started) / 1000) + QStringLiteral(" error=") +
                                QueueDelayFormErrorSupport::errorClass(error));
        // The agent asked for this reload, so its failure must reach the catch of
        // reloadConversationInfo rather than be replaced by old data.
        if (reason == QStringLiteral("reload")) std::rethrow_exception(error);
        if (!self || !self->_mounted) co_return std::nullopt;
        recordConversationInfoError(error, QStringLiteral("Impossible de charger les informations conversation"));
        // Merging this with the form's seed leaves the bootstrap with the local details when the
        // server could not answer.
        std::optional<QueueDelayConversationSeed> current = _s.seed;
        co_return current;
    }
}

// Keeps the failure of a partial load apart from formError, so the form stays usable with what it
// has. A second failure replaces the text of the first.
void QueueDelayFormController::recordConversationInfoError(const std::exception_ptr &error, const QString &message) {
    if (!_mounted) return;
    _s.conversationInfoError = QueueDelayFormErrorSupport::friendlyErrorMessage(error, message, _in.manualEntry);
    _s.conversationInfoErrorDetails = QueueDelayFormErrorSupport::technicalErrorDetails(error);
    rebuild();
}

// Merges field by field, the server's value first and the local one where the server's is blank.
// With one side absent the other is returned as it is, without the name cleaning or the
// upper-casing done below.
std::optional<QueueDelayConversationSeed> QueueDelayFormController::mergeSeeds(const std::optional<QueueDelayConversationSeed> &local,
                                                                               const std::optional<QueueDelayConversationSeed> &server) {
    using namespace queue_delay_hydration;
    if (!local) return server;
    if (!server) return local;
    QueueDelayConversationSeed merged;
    merged.conversationId = server->conversationId.trimmed().isEmpty() ? local->conversationId : server->conversationId;
    merged.externalContactId = relanceFirstNonEmpty({server->externalContactId, local->externalContactId});
    merged.phone = firstOr({opt(server->phone), opt(local->phone)}, QString());
    merged.phoneNorm = firstOr({opt(server->phoneNorm), opt(local->phoneNorm)}, QString());
    // The defaults apply when both seeds are blank: the channel becomes `whatsapp`, the country
    // name `Cameroun`.
    merged.channel = firstOr({opt(server->channel), opt(local->channel)}, QStringLiteral("whatsapp"));
    merged.assignedToMemberId = relanceFirstNonEmpty({server->assignedToMemberId, local->assignedToMemberId});
    merged.countryName = firstOr({opt(server->countryName), opt(local->countryName)}, QStringLiteral("Cameroun"));
    merged.displayName = relanceCleanPersonName(relanceFirstNonEmpty({opt(server->displayName), opt(local->displayName)}));
    // The server's full name ranks above the local first name: with a blank server first name, the
    // server's display name is used even if the local seed has a first name.
    merged.firstName = relanceCleanPersonName(
        relanceFirstNonEmpty({opt(server->firstName), opt(server->displayName), opt(local->firstName), opt(local->displayName)}));
    // A blank server code and a local `cm` give `CM`; later comparisons rely on the upper case.
    merged.countryIso2 = firstOr({opt(server->countryIso2), opt(local->countryIso2)}, kRelanceDefaultCountry).toUpper();
    return merged;
}

bool QueueDelayFormController::isSeedIncomplete(const QueueDelayConversationSeed &seed) {
    // A missing phoneNorm or channel does not count: neither makes the bootstrap ask the server.
    return seed.displayName.trimmed().isEmpty() || seed.phone.trimmed().isEmpty() || seed.countryIso2.trimmed().isEmpty();
}

// Settles the contact's fields from the sources in order of trust: the saved entry, the seed, what
// the form already shows, then the defaults. `overwriteName` says whether a name already in the
// field may be replaced.
void QueueDelayFormController::applyResolvedConversationState(const std::optional<QueueDelayEntry> &entry, bool overwriteName,
                                                              const std::optional<QueueDelayConversationSeed> &seed) {
    using namespace queue_delay_hydration;
    // Gives the named field, or nothing when there is no entry, so the priority lists below read
    // the same with or without one. The seed's twin works alike.
    const auto fromEntry = [&](QString QueueDelayEntry::*field) -> std::optional<QString> {
        if (!entry) return std::nullopt;
        return (*entry).*field;
    };
    const auto fromSeed = [&](QString QueueDelayConversationSeed::*field) -> std::optional<QString> {
        if (!seed) return std::nullopt;
        return (*seed).*field;
    };
    // Computed first because the name falls back to it and the digits may be drawn from it.
    const QString phone = firstOr({fromEntry(&QueueDelayEntry::phoneE164), fromSeed(&QueueDelayConversationSeed::phone), opt(_s.phone)}, QString());
    const QString code = firstOr({fromEntry(&QueueDelayEntry::countryIso2), fromSeed(&QueueDelayConversationSeed::countryIso2),
                                  opt(_s.countryIso2), opt(defaultCountryIso2())},
                                 kRelanceDefaultCountry)
                             .toUpper();
    // The display names of entry and seed both rank above either first name. The phone comes last,
    // so a contact without a name is shown by number.
    const QString name = relanceCleanPersonName(relanceFirstNonEmpty(
        {fromEntry(&QueueDelayEntry::displayName), fromSeed(&QueueDelayConversationSeed::displayName), fromEntry(&QueueDelayEntry::firstName),
         fromSeed(&QueueDelayConversationSeed::firstName), opt(_name.text()), opt(phone)}));
    _s.phone = phone;
    // The stored normalised number is preferred; digits are extracted from the phone text when no
    // source has one.
    _s.phoneDigits = firstOr({fromEntry(&QueueDelayEntry::phoneNorm), fromSeed(&QueueDelayConversationSeed::phoneNorm), opt(_s.phoneDigits),
                              opt(digitsOf(phone))},
                             QString());
    _phone.setText(_s.phone);
    _s.countryIso2 = code;
    // Needs the final `code`: a blank name, or one that merely repeats the code, is looked up from
    // it.
    _s.countryName = resolveCountryName(
        firstOr({fromEntry(&QueueDelayEntry::countryName), fromSeed(&QueueDelayConversationSeed::countryName), opt(_s.countryName)}, QString()),
        code);
    // The product priced in the saved entry replaces the form's choice; without one, a product
    // already chosen is kept and the default fills a blank.
    if (entry && !entry->priceSnapshot.productName.isEmpty())
        _s.productName = entry->priceSnapshot.productName;
    else if (_s.productName.trimmed().isEmpty())
        _s.productName = defaultProductName();
    // With `overwriteName` false a non-blank name stays, whether typed by the agent or filled
    // earlier from the seed.
    if (overwriteName || _name.text().trimmed().isEmpty()) _name.setText(name);
}

// A name equal to its own code is no name: `cm` with the code `CM` is looked up, while `Cameroun`
// is returned trimmed.
QString QueueDelayFormController::resolveCountryName(const QString &name, const QString &iso) const {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty() && trimmed.toUpper() != iso.trimmed().toUpper()) return trimmed;
    return countryNameFor(iso);
}

// The loaded countries come first, matched without regard to case or outer spaces. A code not
// among them goes to the built-in names, and a blank one stands for the default country.
QString QueueDelayFormController::countryNameFor(const QString &iso) const {
    const QString code = iso.trimmed().toUpper();
    for (const RelanceCountryOption &country : _s.countries)
        if (country.iso2.trimmed().toUpper() == code) return relanceResolvedCountryName(country.name, code);
    return relanceCountryNameForIso2(code.isEmpty() ? kRelanceDefaultCountry : code);
}

// Reads the entry and the seed again at the agent's request, keeping texts typed by hand. It does
// nothing while another reload runs or when there is no conversation.
Task<void> QueueDelayFormController::reloadConversationInfo() {
    QPointer<QueueDelayFormController> self = this;
    if (_s.reloadingConversationInfo || !hasConversationId()) co_return;
    _s.reloadingConversationInfo = true;
    _s.formError.reset();
    _s.formErrorDetails.reset();
    _s.conversationInfoError.reset();
    _s.conversationInfoErrorDetails.reset();
    // Remembered before the merge so that a change of country can be noticed afterwards.
    const QString countryBefore = _s.countryIso2;
    rebuild();
    try {
        // Both requests are created before the first wait. The entry's failure is absorbed by
        // loadExistingEntry, but the seed's is thrown, and then neither answer is applied.
        Task<std::optional<QueueDelayEntry>> existing = loadExistingEntry();
        Task<std::optional<QueueDelayConversationSeed>> serverSeed = loadServerSeed(QStringLiteral("reload"));
        const std::optional<QueueDelayEntry> loadedEntry = co_await std::move(existing);
        const std::optional<QueueDelayConversationSeed> loadedSeed = co_await std::move(serverSeed);
        if (!self || !self->_mounted) co_return;
        const std::optional<QueueDelayEntry> entry = loadedEntry ? loadedEntry : _s.existingEntry;
        _s.existingEntry = entry;
        _s.seed = mergeSeeds(_s.seed, loadedSeed);
        if (entry) {
            // refreshGalbernOnSave is the form's own here: the entry's pricing must not reset it.
            const bool refresh = _s.refreshGalbernOnSave;
            applyPricingFromEntry(*entry);
            _s.refreshGalbernOnSave = refresh;
            if (!_s.commentEditedByUser && !entry->comment.trimmed().isEmpty()) setCommentText(entry->comment);
            if (!_s.agentCommentEditedByUser) setAgentCommentText(entry->agentComment);
            applyDueScheduleFromEntry(*entry, false);
        }
        applyResolvedConversationState(entry, false, _s.seed);
        _s.reloadingConversationInfo = false;
        // Without a saved entry the automatic price belongs to the old country: going from `CM` to
        // another code drops it, and the missing snapshot triggers a new load below.
        if (!entry && _s.countryIso2 != countryBefore && _s.priceSource == QueueDelayPriceSource::galbernAuto) _s.snapshot.reset();
        rebuild();
        if (_s.priceSource == QueueDelayPriceSource::galbernAuto) {
            // A snapshot that is present or already on its way is not requested twice.
            if (!hasSnapshot() && !_s.snapshotLoading) co_await loadSnapshot();
        } else {
            // A price set by amount, discount or offer has no automatic snapshot to load; its
            // preview is computed again from the refreshed state.
            refreshManualPricePreview();
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !self->_mounted) co_return;
        _s.reloadingConversationInfo = false;
        // Removes what loadExistingEntry may have recorded. setFormErrorFrom then builds the text,
        // which is copied so that the form error and the conversation notice say the same.
        _s.conversationInfoError.reset();
        setFormErrorFrom(error, QStringLiteral("Impossible de recharger les informations de la conversation."));
        _s.conversationInfoError = _s.formError;
        _s.conversationInfoErrorDetails = _s.formErrorDetails;
        rebuild();
    }
}

// Loads the countries and products behind the selectors and returns at once when both lists are
// filled. Its failures are logged and absorbed, so the callers go on with what is there.
Task<void> QueueDelayFormController::loadReferenceData() {
    QPointer<QueueDelayFormController> self = this;
    if (!_s.countries.isEmpty() && !_s.productNames.isEmpty()) co_return;
    const QString conversationId = _in.conversationId.trimmed();
    const std::shared_ptr<RelancesRepository> repository = _in.repository;
    debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:reference:start conv=") + conversationId);
    try {
        // The sales catalogue replaces the workspace's product list, so this branch fetches the
        // countries, shows them, and leaves the products to loadSalesCatalog.
        if (usesSalesCatalog()) {
            QList<RelanceCountryOption> countries = _s.countries;
            if (countries.isEmpty()) countries = co_await repository->fetchCountries();
            if (!self || !self->_mounted) co_return;
            _s.countries = countries;
            // Redrawn before the catalogue is awaited, so the countries can be chosen while it
            // loads.
            rebuild();
            co_await loadSalesCatalog();
            co_return;
        }
        std::optional<Task<QList<RelanceCountryOption>>> countriesLoad;
        // Lists already filled are not fetched again. The requests that are needed are both
        // created before either is awaited.
        if (_s.countries.isEmpty()) countriesLoad.emplace(repository->fetchCountries());
        std::optional<Task<QueueDelayProductCatalog>> productsLoad;
        if (_s.productOptions.isEmpty()) productsLoad.emplace(repository->loadProductCatalog(_in.manualEntry ? QString() : conversationId, _in.manualEntry));
        QList<RelanceCountryOption> countries = _s.countries;
        // Starts from the options already held, so skipping the product request leaves them
        // unchanged.
        QueueDelayProductCatalog catalog{_s.productOptions, false};
        if (countriesLoad) countries = co_await std::move(*countriesLoad);
        if (productsLoad) catalog = co_await std::move(*productsLoad);
        if (!self || !self->_mounted) co_return;
        _s.countries = countries;
        _s.productOptions = catalog.options;
        _s.productCatalogUnavailable = catalog.unavailable;
        // Rebuilt from the options so that the two lists keep the same order and length.
        _s.productNames.clear();
        for (const QueueDelayProductOption &option : catalog.options) _s.productNames << option.name;
        if (_s.productName.trimmed().isEmpty()) _s.productName = defaultProductName();
        // A catalogue that could not be read is not an empty one: say so, with a retry.
        if (catalog.unavailable && _s.productName.trimmed().isEmpty()) {
            _s.priceError = kCatalogUnavailable;
            _s.priceErrorDetails.reset();
        } else if (_s.priceError == kCatalogUnavailable) {
            // Clears its own notice alone; a price error from another cause stays visible.
            _s.priceError.reset();
        }
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:reference:done conv=") + conversationId + QStringLiteral(" countries=") +
                            QString::number(countries.size()) + QStringLiteral(" products=") + QString::number(catalog.options.size()));
        rebuild();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] bootstrap:reference failed conv=") + conversationId + QStringLiteral(" error=") +
                            QueueDelayFormErrorSupport::errorClass(error));
        if (!self || !self->_mounted) co_return;
        // The built-in list keeps the country selector usable when the server's could not be read;
        // countries already loaded are left as they are.
        if (_s.countries.isEmpty()) _s.countries = relanceBuiltInCountries();
        rebuild();
    }
}

// Puts off the first price request to a later turn of the event loop, so that the bootstrap
// finishes first.
void QueueDelayFormController::scheduleBootstrapSnapshotLoad() {
    QPointer<QueueDelayFormController> self = this;
    _bootstrapSnapshot = _clock->singleShot(0, [self]() {
        if (!self || !self->_mounted) return;
        using queue_delay_hydration::flag;
        const QString conversationId = self->_in.conversationId.trimmed();
        // Checked again when the timer fires, since an entry, a snapshot or another load may have
        // arrived after it was set.
        if (!self->_s.existingEntry && !self->hasSnapshot() && !self->_s.snapshotLoading) {
            debuglog::writeLine(QStringLiteral("[QueueDelayForm] snapshot:bootstrap dispatch conv=") + conversationId);
            // Started without waiting: the timer's callback is a plain function and cannot
            // suspend.
            self->loadSnapshot();
            return;
        }
        debuglog::writeLine(QStringLiteral("[QueueDelayForm] snapshot:bootstrap skipped conv=") + conversationId + QStringLiteral(" hasExisting=") +
                            flag(self->_s.existingEntry.has_value()) + QStringLiteral(" hasSnapshot=") + flag(self->hasSnapshot()) +
                            QStringLiteral(" loading=") + flag(self->_s.snapshotLoading));
    });
}

// The new country is shown by rebuild before the price is requested, and the old price is marked
// stale first so that this redraw already knows it.
void QueueDelayFormController::selectCountry(const QString &iso2) {
    // Put in the same form as the codes set elsewhere, so `cm` and `CM` count as one country.
    _s.countryIso2 = iso2.trimmed().toUpper();
    _s.countryName = countryNameFor(_s.countryIso2);
    markSnapshotStale();
    rebuild();
    loadSnapshot();
}

// Drops both snapshots before redrawing, so the previous product's price is not shown under the
// new name while the next one loads.
void QueueDelayFormController::selectProduct(const QString &name) {
    _s.productName = name;
    _s.snapshot.reset();
    _s.workspaceCatalogSnapshot.reset();
    rebuild();
    loadSnapshot();
}

} // namespace kavelin::relance
