/*
 * Holds the inputs of one offer composer and decides whether the preview on hand still belongs to
 * them. A request starts with beginPreviewRequest, which hands out a serial; the answer is tested
 * with matchesPreviewRequest, stored by acceptPreview and closed by finishPreviewRequest. The
 * shared key is previewInputs, an array compared by value, so a changed input makes an accepted
 * preview stale without further bookkeeping. Disposal is final: it silences notifications and
 * makes later answers fail their test. The two free functions at the end turn the inputs into a
 * saved options object and back, with ranges taken from the settings loaded at that moment.
 */
#include "offers/ombrevo_controller_state.h"
#include "server_numbers/server_number.h"

#include "offers/ombrevo_values.h"
#include "runtime/json/json_lenient.h"

#include <algorithm>
#include <cmath>

namespace kavelin::ombrevo {

namespace ombrevo_controller_state_detail {

Json nullable(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }
Json nullable(const std::optional<double> &number) { return number ? ombrevoNumberJson(*number) : Json(nullptr); }

// The type test must come first: reading a double out of a text or an object would throw.
bool finite(const Json &value) { return value.is_number() && std::isfinite(value.get<double>()); }

// An id or code of saved options: text or none, anything else refuses the whole map.
std::optional<QString> textOrNone(const Json &options, const char *key) {
    const Json &value = json::member(options, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw OmbrevoFormatError(QStringLiteral("Ombrevo saved option %1 is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

// Accepts capitals A to Z only, so callers must trim and uppercase beforehand.
bool isTwoLetters(const QString &code) {
    if (code.size() != 2) return false;
    for (const QChar c : code)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    return true;
}

} // namespace ombrevo_controller_state_detail

// For example 0.9 gives 0.75 and 0.1 gives 0.25. The finite test precedes the clamp because NaN
// would pass through std::clamp unchanged.
double OmbrevoPreviewLayout::normalize(const Json &value) {
    if (!value.is_number()) return kDefaultRatio;
    const double ratio = value.get<double>();
    if (!std::isfinite(ratio)) return kDefaultRatio;
    return std::clamp(ratio, 0.25, 0.75);
}

// The settings pointer starts on the shared defaults with a deleter that does nothing, since this
// object does not own them. settingsLoaded compares that address, not the content, so loaded
// settings equal to the defaults still count as loaded.
OmbrevoControllerState::OmbrevoControllerState(std::shared_ptr<OmbrevoRepository> repository_, bool ownerMode_, QObject *parent)
    : QObject(parent),
      repository(std::move(repository_)),
      ownerMode(ownerMode_),
      composerSettings(&OmbrevoComposerSettings::defaults(), [](const OmbrevoComposerSettings *) {}) {}

void OmbrevoControllerState::notifyListeners() {
    if (!disposed) emit changed();
}

// Raising the serial is what orphans a request still in flight: its answer carries the old number
// and no longer matches. Listeners are not told here; the caller notifies when its own change is
// complete.
void OmbrevoControllerState::invalidatePreview() {
    ++previewRequestSerial;
    previewLoading = false;
    acceptedPreviewInputs.reset();
    preview = OmbrevoPreview();
}

// The invalidation has to run first, because it clears previewLoading and raises the serial that
// is returned. The caller keeps that serial for the match and finish calls.
int OmbrevoControllerState::beginPreviewRequest() {
    invalidatePreview();
    previewLoading = true;
    previewError.reset();
    notice.reset();
    return previewRequestSerial;
}

// The serial catches a newer request or an invalidation; the input comparison catches an input
// that changed while the serial stayed the same.
bool OmbrevoControllerState::matchesPreviewRequest(int serial, const Json &inputs) const {
    return !disposed && serial == previewRequestSerial && inputs == previewInputs();
}

// An overtaken request must not clear the flag, which by then belongs to the newer one.
void OmbrevoControllerState::finishPreviewRequest(int serial) {
    if (!disposed && serial == previewRequestSerial) previewLoading = false;
}

// The inputs stored are those the request was made for, not the current ones, so that
// hasCurrentPreview can notice a difference.
void OmbrevoControllerState::acceptPreview(OmbrevoPreview accepted, const Json &inputs) {
    preview = std::move(accepted);
    acceptedPreviewInputs = inputs;
}

// Returns the count before the increment, so 0 means that no other operation was running. Each
// call needs one endOperation, or canUsePreview stays false.
int OmbrevoControllerState::beginOperation() { return operationCount++; }

void OmbrevoControllerState::endOperation() {
    if (!disposed) --operationCount;
}

void OmbrevoControllerState::setInputPending(const QString &key, bool pending) {
    if (disposed) return;
    const bool had = pendingInputs.contains(key);
    // Listeners hear only of real changes, so repeating the same state costs no rebuild.
    if (pending == had) return;
    if (pending) pendingInputs.insert(key);
    else pendingInputs.remove(key);
    notifyListeners();
}

void OmbrevoControllerState::setInputError(const QString &key, const std::optional<QString> &message) {
    const auto at = std::find_if(inputErrors.begin(), inputErrors.end(), [&key](const auto &entry) { return entry.first == key; });
    if (!message) {
        if (at != inputErrors.end()) inputErrors.erase(at);
    } else if (at != inputErrors.end()) {
        // Replacing the text in place keeps the entry's position, and with it which error
        // offerValidationError reports first.
        at->second = *message;
    } else {
        inputErrors.append({key, *message});
    }
    notifyListeners();
}

bool OmbrevoControllerState::hasPendingInputsExcept(const QString &key) const {
    for (const QString &pending : pendingInputs)
        if (pending != key) return true;
    return false;
}

// The flag is set before the invalidation and stays set; from then on no request matches and
// changed is no longer emitted.
void OmbrevoControllerState::dispose() {
    disposed = true;
    invalidatePreview();
}

bool OmbrevoControllerState::settingsLoaded() const { return composerSettings.get() != &OmbrevoComposerSettings::defaults(); }

// The minimum depends on the plan, so switching between t1 and another mode can make an unchanged
// delay invalid.
qint64 OmbrevoControllerState::planMinimumDelay() const {
    return trancheMode == OmbrevoTrancheMode::t1 ? settings().minDelayOneTrancheDays : settings().minDelayMultiTrancheDays;
}

bool OmbrevoControllerState::hasValidDelaySettings() const {
    const qint64 minimum = planMinimumDelay();
    return minimum > 0 && settings().maxDelayDays >= minimum && settings().dayStepDays > 0;
}

// Both bounds are inclusive. Broken settings are reported before the range, as a range built from
// them would mean nothing.
std::optional<QString> OmbrevoControllerState::delayValidationError() const {
    if (!hasValidDelaySettings()) return QStringLiteral("Configuration du délai invalide.");
    const qint64 minimum = planMinimumDelay(), maximum = settings().maxDelayDays;
    if (delayDays >= minimum && delayDays <= maximum) return std::nullopt;
    return QStringLiteral("Le délai doit être compris entre %1 et %2 jours.").arg(minimum).arg(maximum);
}

bool OmbrevoControllerState::hasCurrentPreview() const {
    if (disposed) return false;
    // With galbern enabled, a preview counts only once the country list has loaded without error
    // and is not empty.
    if (galbernEnabled && (countriesLoading || countriesError || galbernCountries.isEmpty())) return false;
    if (previewLoading) return false;
    // Equality is by value: an input changed and then set back makes the same preview current
    // again, provided nothing invalidated it in between.
    return !preview.raw.empty() && acceptedPreviewInputs && *acceptedPreviewInputs == previewInputs();
}

bool OmbrevoControllerState::canUsePreview() const {
    return !loading && !previewLoading && operationCount == 0 && !hasPendingInputs() && !delayValidationError() && hasCurrentPreview();
}

std::optional<QString> OmbrevoControllerState::offerValidationError() const {
    // Field errors win over the preview error, and among them the one inserted earliest.
    if (!inputErrors.isEmpty()) return inputErrors.first().second;
    return previewError;
}

QList<double> OmbrevoControllerState::activeLadderPrices() const {
    QList<double> prices;
    const Json &ladder = json::member(settings().raw, "price_ladder");
    if (!ladder.is_array()) return prices;
    const std::string kind = OmbrevoTargetKindX::wire(targetKind).toStdString();
    for (const Json &entry : ladder) {
        if (!entry.is_object() || json::member(entry, "target_kind") != Json(kind) || json::lenient::isFalseFlag(json::member(entry, "is_active")))
            continue;
        bool ok = false;
        const double price = json::lenient::text(json::member(entry, "ladder_price_fcfa")).trimmed().toDouble(&ok);
        // Parsed prices of 15000, 9000, 15000 and 0 come out as 9000 and 15000: the repeat and the
        // zero are skipped, then the rest is sorted ascending.
        if (!ok || !std::isfinite(price) || price <= 0 || prices.contains(price)) continue;
        prices.append(price);
    }
    std::sort(prices.begin(), prices.end());
    return prices;
}

QString OmbrevoControllerState::displayCurrencyCode() const {
    if (!galbernEnabled) return currencyCode;
    // The preview's own currency comes first; after an invalidation it is empty and the selected
    // country's currency takes over, then FCFA.
    const QString fromPreview = ombrevoAsString(json::member(preview.raw, "currency_code"));
    if (!fromPreview.isEmpty()) return fromPreview;
    for (const galbern::GalbernCountry &country : galbernCountries)
        if (country.iso2 == countryIso2) return country.currency;
    return QStringLiteral("FCFA");
}

Json OmbrevoControllerState::previewInputs() const {
    namespace d = ombrevo_controller_state_detail;
    // Positions matter, as two arrays are compared element by element. The delay limits and day
    // step are included so that newly loaded settings also make an older preview stale. A new
    // input that affects the preview must be added here, or its change would go unnoticed.
    return Json::array({d::nullable(conversationId), OmbrevoTargetKindX::wire(targetKind).toStdString(), d::nullable(formationId),
                        d::nullable(moduleId), d::nullable(submoduleId), ombrevoNumberJson(discountPercent),
                        OmbrevoTrancheModeX::wire(trancheMode).toStdString(), trancheCount, ombrevoNumberJson(advanceFcfa), delayDays,
                        firstPaymentOffsetDays, currencyCode.toStdString(), galbernEnabled, countryIso2.toStdString(), includePayment,
                        ombrevoDetailModeWire(detailMode).toStdString(),
                        persona ? Json(OmbrevoPersonaX::wire(*persona).toStdString()) : Json(nullptr), styleMode.toStdString(),
                        genderMode.toStdString(), nullptr, false, d::nullable(sitePriceOverrideFcfa), nullptr, showTargetLabel,
                        showTwoAndFour, planMinimumDelay(), settings().maxDelayDays, settings().dayStepDays});
}

// The fraction is cut, not rounded: 45.9 gives 45, 80 gives 75 and -3 gives 0. NaN and infinities
// give 0.
int OmbrevoControllerState::normalizeDiscountPercent(double value) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(int(std::trunc(value)), 0, 75);
}

QList<int> OmbrevoControllerState::renderedTranchesForMode(bool showTwoAndFour) {
    return showTwoAndFour ? QList<int>{1, 2, 3, 4, 5} : QList<int>{1, 3, 5};
}

// The conversation id is left out, so the options are not tied to one conversation. For
// preferences the payment offset is written as 0, so a change to it alone yields identical
// options.
Json ombrevoSavedOptions(const OmbrevoControllerState &s, bool forPreferences) {
    namespace d = ombrevo_controller_state_detail;
    Json options = Json::object();
    options["target_kind"] = OmbrevoTargetKindX::wire(s.targetKind).toStdString();
    options["formation_id"] = d::nullable(s.formationId);
    options["module_id"] = d::nullable(s.moduleId);
    options["submodule_id"] = d::nullable(s.submoduleId);
    options["discount_percent"] = ombrevoNumberJson(s.discountPercent);
    options["tranche_mode"] = OmbrevoTrancheModeX::wire(s.trancheMode).toStdString();
    options["tranche_count"] = s.trancheCount;
    options["advance_fcfa"] = ombrevoNumberJson(s.advanceFcfa);
    options["delay_days"] = s.delayDays;
    options["first_payment_offset_days"] = forPreferences ? 0 : s.firstPaymentOffsetDays;
    options["currency_code"] = s.currencyCode.toStdString();
    options["galbern_enabled"] = s.galbernEnabled;
    options["country_iso2"] = s.countryIso2.toStdString();
    options["include_payment"] = s.includePayment;
    options["detail_mode"] = ombrevoDetailModeWire(s.detailMode).toStdString();
    options["persona_code"] = s.persona ? Json(OmbrevoPersonaX::wire(*s.persona).toStdString()) : Json(nullptr);
    options["style_mode"] = s.styleMode.toStdString();
    options["gender_mode"] = s.genderMode.toStdString();
    options["version_label"] = nullptr;
    options["promo_mode"] = false;
    options["site_price_override_fcfa"] = d::nullable(s.sitePriceOverrideFcfa);
    options["total_goal_fcfa"] = nullptr;
    options["show_target_label"] = s.showTargetLabel;
    options["show_two_and_four"] = s.showTwoAndFour;
    options["preview_split_ratio"] = s.previewSplitRatio;
    return options;
}

void applyOmbrevoSavedOptions(OmbrevoControllerState &s, const Json &options) {
    namespace d = ombrevo_controller_state_detail;
    // Reset ahead of the early return and the refusals, so the offset is 0 whatever the map holds;
    // a saved offset is not read back.
    s.firstPaymentOffsetDays = 0;
    if (!options.is_object() || options.empty()) return;
    // Every refusal is found before anything changes.
    const std::optional<QString> kind = d::textOrNone(options, "target_kind");
    const std::optional<QString> formation = d::textOrNone(options, "formation_id");
    const std::optional<QString> module = d::textOrNone(options, "module_id");
    const std::optional<QString> submodule = d::textOrNone(options, "submodule_id");
    const std::optional<QString> mode = d::textOrNone(options, "tranche_mode");
    const std::optional<QString> personaCode = d::textOrNone(options, "persona_code");
    const OmbrevoTrancheMode plan = OmbrevoTrancheModeX::fromDb(mode);
    // The range comes from the settings in place now, so they must be set before options are
    // applied.
    const qint64 minimum = plan == OmbrevoTrancheMode::t1 ? s.settings().minDelayOneTrancheDays : s.settings().minDelayMultiTrancheDays;
    const qint64 maximum = s.settings().maxDelayDays;
    // std::clamp below is undefined when its lower bound exceeds the upper one, hence the refusal
    // here.
    if (minimum > maximum) throw OmbrevoFormatError(QStringLiteral("Ombrevo delay settings have no valid range"));

    s.targetKind = OmbrevoTargetKindX::fromDb(kind);
    s.formationId = formation;
    s.moduleId = module;
    s.submoduleId = submodule;
    const Json &discount = json::member(options, "discount_percent");
    s.discountPercent = std::clamp(d::finite(discount) ? discount.get<double>() : 10.0, 0.0, 75.0);
    s.trancheMode = plan;
    // Only this mode reads the saved count, where 7 becomes 5 and a missing count becomes 1; the
    // other modes fix the count themselves.
    if (plan == OmbrevoTrancheMode::all) {
        const Json &count = json::member(options, "tranche_count");
        // Clamped while a real, so that no number past an int is ever converted.
        s.trancheCount = int(utils::checkedIntegerOfReal(std::clamp(d::finite(count) ? count.get<double>() : 1.0, 1.0, 5.0), 1, 5).value_or(1));
    } else {
        s.trancheCount = OmbrevoTrancheModeX::trancheCount(plan);
    }
    const Json &advance = json::member(options, "advance_fcfa");
    s.advanceFcfa = std::max(0.0, d::finite(advance) ? advance.get<double>() : 0.0);
    const Json &delay = json::member(options, "delay_days");
    // A missing delay starts at 14 and is then clamped: with a range of 20 to 60 it becomes 20.
    const double days = std::clamp(d::finite(delay) ? delay.get<double>() : 14.0, double(minimum), double(maximum));
    s.delayDays = int(utils::checkedIntegerOfReal(days, minimum, maximum).value_or(minimum));
    const QString currency = json::string(json::member(options, "currency_code"));
    // An unknown currency leaves the current one in place, as an unknown gender does below; an
    // unusable country code falls back to CM instead.
    if (currency == QLatin1String("FCFA") || currency == QLatin1String("USD") || currency == QLatin1String("EUR")) s.currencyCode = currency;
    s.galbernEnabled = json::lenient::isTrueFlag(json::member(options, "galbern_enabled"));
    s.includePayment = json::lenient::isTrueFlag(json::member(options, "include_payment"));
    const Json &country = json::member(options, "country_iso2");
    const QString code = country.is_null() ? QString() : json::lenient::text(country).trimmed().toUpper();
    s.countryIso2 = d::isTwoLetters(code) ? code : QStringLiteral("CM");
    s.persona = personaCode ? std::optional<OmbrevoPersona>(OmbrevoPersonaX::fromDb(personaCode)) : std::nullopt;
    const QString gender = json::string(json::member(options, "gender_mode"));
    if (gender == QLatin1String("male") || gender == QLatin1String("female")) s.genderMode = gender;
    // The two flags are tested in opposite ways: the label is hidden only by a false flag, while
    // the two and four plans appear only on a true one.
    s.showTargetLabel = !json::lenient::isFalseFlag(json::member(options, "show_target_label"));
    s.showTwoAndFour = json::lenient::isTrueFlag(json::member(options, "show_two_and_four"));
    s.previewSplitRatio = OmbrevoPreviewLayout::normalize(json::member(options, "preview_split_ratio"));
    const Json &price = json::member(options, "site_price_override_fcfa");
    // Zero, negative or non-numeric prices clear the override, so a previous one does not survive.
    s.sitePriceOverrideFcfa = d::finite(price) && price.get<double>() > 0 ? std::optional<double>(price.get<double>()) : std::nullopt;
}

} // namespace kavelin::ombrevo
