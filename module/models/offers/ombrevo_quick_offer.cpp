/*
 * Computes one offer text without user input: composer settings, catalog and pricing countries are
 * awaited in turn, a preview request is filled from them, and the copy text of the server's answer
 * is returned. The caller's predicate is tested before the first load and after each await, so a
 * conversation change ends in a state error instead of a stale text. Missing data and unusable
 * bounds are refused before the preview is requested.
 */
#include "offers/ombrevo_quick_offer.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_repository.h"
#include "offers/ombrevo_values.h"
#include "runtime/clock/clock.h"

#include <algorithm>

namespace kavelin::ombrevo {

Task<QString> OmbrevoQuickOffer::prepare(QString conversationId, OmbrevoTrancheMode trancheMode, OmbrevoConversationCountry conversationCountry) {
    // These live in the coroutine's own frame, so nothing after a suspension reads them through
    // `this`.
    const std::shared_ptr<OmbrevoRepository> repository = _repository;
    const std::function<bool()> isCurrent = _isCurrent;
    Clock &clock = _clock;
    const auto check = [isCurrent] {
        // An empty predicate counts as not current.
        if (!isCurrent || !isCurrent()) throw OmbrevoStateError(QStringLiteral("Conversation changed"));
    };
    check();
    const OmbrevoComposerSettings settings = co_await repository->loadComposerSettings();
    check();
    const OmbrevoCatalog catalog = co_await repository->loadCatalogTargets();
    check();
    const QList<galbern::GalbernCountry> countries = co_await repository->loadGalbernCountries();
    check();
    const QString country = conversationCountry.resolve(countries, false);
    const std::optional<QString> formation = ombrevoDefaultFormationId(catalog, clock.now().toDateTime());
    if (country.isEmpty() || !formation) throw OmbrevoFormatError(QStringLiteral("Pays ou formation indisponible"));
    // Only `t1` takes the one-tranche minimum; `all` goes with the multi-tranche plans.
    const qint64 minimum = trancheMode == OmbrevoTrancheMode::t1 ? settings.minDelayOneTrancheDays : settings.minDelayMultiTrancheDays;
    const qint64 maximum = settings.maxDelayDays;
    if (minimum < 1 || maximum < minimum) throw OmbrevoFormatError(QStringLiteral("Délai indisponible"));
    Json body = Json::object();
    body["conversation_id"] = conversationId.toStdString();
    body["target_kind"] = "formation";
    body["formation_id"] = formation->toStdString();
    body["module_id"] = nullptr;
    body["submodule_id"] = nullptr;
    body["discount_percent"] = 0;
    body["site_price_override_fcfa"] = nullptr;
    body["total_goal_fcfa"] = nullptr;
    body["advance_fcfa"] = 0;
    // The bounds check above guarantees minimum <= maximum, which std::clamp requires. Bounds
    // 7..30 give 14, 7..10 give 10, 21..30 give 21.
    body["delay_days"] = std::clamp<qint64>(14, minimum, maximum);
    body["first_payment_offset_days"] = 0;
    body["tranche_mode"] = OmbrevoTrancheModeX::wire(trancheMode).toStdString();
    body["tranche_count"] = OmbrevoTrancheModeX::trancheCount(trancheMode);
    body["galbern_enabled"] = true;
    body["country_iso2"] = country.toStdString();
    body["include_payment"] = true;
    body["currency_code"] = settings.currencyCode.toStdString();
    body["detail_mode"] = "simple";
    body["style_mode"] = "offer_plain";
    body["gender_mode"] = "male";
    body["persona_code"] = nullptr;
    body["version_label"] = nullptr;
    body["promo_mode"] = false;
    body["show_target_label"] = true;
    body["show_two_and_four"] = false;
    const OmbrevoPreview preview = co_await repository->previewCountryOffer(body);
    check();
    // An answer that names no country is accepted; one that names another country than requested
    // is refused, as its prices are not for this conversation.
    const Json &answered = json::member(preview.raw, "country_iso2");
    if ((!answered.is_null() && ombrevoAsString(answered) != country) || preview.copyText.trimmed().isEmpty())
        throw OmbrevoFormatError(QStringLiteral("Offre indisponible"));
    co_return preview.copyText;
}

} // namespace kavelin::ombrevo
