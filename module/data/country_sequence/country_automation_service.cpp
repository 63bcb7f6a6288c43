/*
 * Builds what the composer needs for one conversation's country tools: the countries on offer, a
 * sequence plan with media addresses, and the payment text. Apart from the status read, calls go
 * through the commerce client, which checks the account and workspace around each request. A
 * service from create() has already loaded once, so its workspace is pinned before a plan is asked
 * for. Replies of the wrong shape raise CountryTypeError, while content that is missing or not
 * configured raises CountryStateError with a French message.
 */
#include "country_sequence/country_automation_service.h"

#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::message {

namespace country_service_detail {

// The `product_name` every payload carries as a text.
void requireProductName(json::View payload) {
    // Only the type is checked: a missing or null name fails, an empty text passes. The value
    // itself goes into neither the plan nor the payment block.
    if (!payload.member("product_name").isString())
        throw CountryTypeError(QStringLiteral("product_name is not a text"));
}

// The result is a view into the payload, so the answer it came from has to stay alive while it is
// used.
json::View requiredObject(json::View payload, const char *key) {
    const json::View value = payload.member(key);
    if (!value.isObject()) throw CountryTypeError(QStringLiteral("%1 is not an object").arg(QLatin1String(key)));
    return value;
}

} // namespace country_service_detail

Task<std::optional<CountryYesConversationStatus>>
CountryAutomationService::readConversationStatus(supabase::SupabaseClient *client, QString conversationId, qint64 timeoutMicros) {
    // This read is static and goes straight to the backend client, without the account and
    // workspace checks of the commerce client.
    if (!client) throw std::runtime_error("backend client unavailable");
    Json params = Json::object();
    params["p_conversation_id"] = conversationId.toStdString();
    supabase::RpcOptions options;
    options.timeoutMicros = timeoutMicros;
    const supabase::Answer reply = co_await client->rpcAnswer(QStringLiteral("country_yes_conversation_status_v1"), params, options);
    if (!reply.value.isObject()) co_return std::nullopt;
    co_return CountryYesConversationStatus::fromMap(reply.value);
}

Task<std::shared_ptr<CountryAutomationService>> CountryAutomationService::create(QString conversationId,
                                                                                 supabase::SupabaseClient *client) {
    if (conversationId.trimmed().isEmpty())
        throw CountryStateError(QStringLiteral("Une conversation avec workspace est nécessaire."));
    // If there is no shared client either, the load below fails with the account-changed message,
    // because a commerce client without a backend has no signed-in user.
    supabase::SupabaseClient *backend = client ? client : supabase::SupabaseClient::shared();
    auto service = std::make_shared<CountryAutomationService>(std::make_unique<KavelinCommerceClient>(backend, conversationId), backend);
    // The context itself is dropped. The load is awaited for its effect: it throws if access
    // fails, and otherwise pins the workspace that later loads must match.
    co_await service->_commerce->load();
    co_return service;
}

Task<CountryAutomationSuggestions> CountryAutomationService::loadCountries() {
    const KavelinCommerceContext context = co_await _commerce->load();
    // Either tool is enough to list the countries. The particular action is checked later, when
    // its payload is requested.
    if (!context.actions.contains(QStringLiteral("country_sequence")) && !context.actions.contains(QStringLiteral("payment_options")))
        throw CountryStateError(QStringLiteral("Les outils pays doivent être configurés pour cette workspace."));
    CountryAutomationSuggestions suggestions;
    suggestions.countries = context.countries;
    suggestions.detectedIso2 = context.detectedIso2;
    co_return suggestions;
}

Task<CountryAutomationPlan> CountryAutomationService::buildPlan(galbern::GalbernCountry country) {
    namespace d = country_service_detail;
    // Kept in a local for the whole function, since payload and the objects taken from it are
    // views on it.
    const supabase::Answer answer = co_await _commerce->payload(QStringLiteral("country_sequence"), country.iso2);
    const json::View payload = answer.value;
    const CountryAutomationManifest manifest = CountryAutomationManifest::fromMap(d::requiredObject(payload, "manifest"));
    const galbern::GalbernPromoData promo(d::requiredObject(payload, "promo"));
    // Version, text, intro video and voice note are all required. Proofs are not: a sequence
    // without any still gives a plan.
    if (manifest.version.trimmed().isEmpty() || promo.fullText().trimmed().isEmpty() ||
        manifest.introVideo.storagePath.trimmed().isEmpty() || manifest.voiceNote.storagePath.trimmed().isEmpty())
        throw CountryStateError(QStringLiteral("La séquence de cette workspace est incomplète."));
    d::requireProductName(payload);
    // Completes an asset for sending. A missing path raises an error, so one proof without a path
    // fails the whole plan rather than being skipped.
    const auto resolve = [&](const AutomationAsset &asset) {
        const QString bucket = asset.bucket.value_or(manifest.bucket);
        if (asset.storagePath.isEmpty()) throw CountryStateError(QStringLiteral("Ressource manquante."));
        // The public address is composed here; no request is made for it.
        const QString url = _client ? _client->storage().from(bucket).getPublicUrl(asset.storagePath) : QString();
        // Each asset gets the manifest's version, even if it named its own. Since copyWith clears
        // what it isn't given, bucket and address are passed explicitly, with empty ones turned
        // into absent.
        return asset.copyWith(manifest.version, bucket.isEmpty() ? std::nullopt : std::optional<QString>(bucket),
                              url.isEmpty() ? std::nullopt : std::optional<QString>(url));
    };
    CountryAutomationPlan plan;
    plan.manifestVersion = manifest.version;
    plan.introVideo = resolve(manifest.introVideo);
    plan.voiceNote = resolve(manifest.voiceNote);
    for (const AutomationAsset &proof : manifest.proofs) plan.proofs.append(resolve(proof));
    // A differing count only warns and the plan is still returned: 5 expected with 4 configured
    // gives four proofs and one warning.
    if (manifest.expectedProofCount != manifest.proofs.size())
        plan.warnings.append(QStringLiteral("Le nombre de preuves configurées diffère du nombre attendu."));
    plan.text = promo.fullText().trimmed();
    co_return plan;
}

Task<CountryPaymentBlockResult> CountryAutomationService::buildPaymentBlock(galbern::GalbernCountry country) {
    const supabase::Answer answer = co_await _commerce->payload(QStringLiteral("payment_options"), country.iso2);
    const json::View payload = answer.value;
    const galbern::GalbernPromoData promo(country_service_detail::requiredObject(payload, "promo"));
    const QString text = galbern::buildPaymentSection(promo).trimmed();
    // Checked before the product name, so a country without payment means gets this message even
    // when the name is missing too.
    if (text.isEmpty()) throw CountryStateError(QStringLiteral("Moyens de paiement non configurés pour ce pays."));
    country_service_detail::requireProductName(payload);
    CountryPaymentBlockResult result;
    result.text = text;
    co_return result;
}

} // namespace kavelin::message
