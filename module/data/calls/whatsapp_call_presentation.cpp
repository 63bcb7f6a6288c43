/*
 * Turns a call permission and its past activity into what the button and the dialog show: a stage
 * with its tooltip and colour, a short summary, or the reason why the number cannot call.
 * presentWhatsAppCallPermission derives the flags from a permission at a given time,
 * presentWhatsAppCallButton picks the stage by the first rule that matches, and color gives that
 * stage its tint. Nothing is stored and the time is passed in, so an expiry shows only when the
 * caller asks again.
 */
#include "calls/whatsapp_call_presentation.h"

#include "theme/kavelin_theme.h"

namespace kavelin::message {

namespace call_presentation {

// Shared by the button and the summary, so both agree on when a request still awaits the contact.
bool requestOpen(const WhatsAppCallActivity &activity) {
    return activity.requestState == QLatin1StringView("pending") || activity.requestState == QLatin1StringView("sent");
}

// Empty for 0 calls, so callers can append it without a test; the leading space separates it from
// the sentence before.
QString countSuffix(int calls) {
    if (calls == 0) return {};
    return QStringLiteral(" Déjà appelé %1 fois ; cela ne confirme pas une réponse.").arg(calls);
}

} // namespace call_presentation

using namespace call_presentation;

// The repeated stage takes the theme's text colour at 38 % opacity and so looks disabled, but
// nothing here blocks the press.
std::optional<QColor> WhatsAppCallButtonPresentation::color(const theme::KavelinTheme &theme) const {
    const bool dark = theme.isDark();
    switch (stage) {
    case WhatsAppCallButtonStage::unknown: return std::nullopt;
    case WhatsAppCallButtonStage::unrequested: return QColor(dark ? "#F16B8C" : "#B91C46");
    case WhatsAppCallButtonStage::pending: return QColor(dark ? "#64B5F6" : "#1565C0");
    case WhatsAppCallButtonStage::ready: return QColor(dark ? "#CE93D8" : "#7B1FA2");
    case WhatsAppCallButtonStage::once: return QColor(dark ? "#69DB8C" : "#187A38");
    case WhatsAppCallButtonStage::repeated: {
        QColor disabled = theme.scheme.onSurface;
        disabled.setAlphaF(0.38);
        return disabled;
    }
    }
    return std::nullopt;
}

// The order of the rules decides: missing knowledge first, then a valid grant, an expired one, an
// open request, and last the other request states.
WhatsAppCallButtonPresentation presentWhatsAppCallButton(const std::optional<WhatsAppCallActivity> &activity, bool expired,
                                                         std::optional<Instant> expiresAt, bool granted, bool known,
                                                         bool allowsStart) {
    using S = WhatsAppCallButtonStage;
    if (!known || !activity)
        return {S::unknown, QStringLiteral("Vérifier l’autorisation et l’historique des appels WhatsApp")};
    const int calls = activity->callCount;
    const QString suffix = countSuffix(calls);
    // A valid grant outranks the request state, and the call count alone picks the stage: 0 is
    // ready, 1 is once, 2 or more is repeated. Without allowsStart only the tooltip changes.
    if (granted) {
        const QString base = allowsStart ? QStringLiteral("Le contact a autorisé les appels WhatsApp.")
                                         : QStringLiteral("Accord du contact valide ; disponibilité ou limite Meta à vérifier.");
        if (calls == 0) return {S::ready, base};
        if (calls == 1) return {S::once, base + QStringLiteral(" Déjà appelé une fois ; cela ne confirme pas une réponse.")};
        return {S::repeated, base + suffix};
    }
    // A request made after the expiry asks for a new consent. With an expiry at 10:00, an open
    // request from 10:05 shows as pending, while one from 09:55 belongs to the old consent and the
    // button shows unrequested.
    const bool askedAfterExpiry = expiresAt && activity->lastRequestedAt && *activity->lastRequestedAt > *expiresAt &&
                                  requestOpen(*activity);
    if (expired && !askedAfterExpiry)
        return {S::unrequested, QStringLiteral("Autorisation d’appel expirée : un nouvel accord est nécessaire.") + suffix};
    if (requestOpen(*activity))
        return {S::pending,
                QStringLiteral("Demande d’appel transmise à WhatsApp : en attente de l’accord du contact.") + suffix};
    if (activity->requestState == QLatin1StringView("unknown"))
        return {S::unknown, QStringLiteral("Prise en charge de la demande indéterminée : vérifier sans renvoyer.") + suffix};
    if (activity->requestState == QLatin1StringView("never"))
        return {S::unrequested, QStringLiteral("Aucune demande d’autorisation d’appel envoyée.") + suffix};
    // Every request state not handled above ends here and is shown as a refusal.
    return {S::unrequested, QStringLiteral("WhatsApp a refusé la demande : aucun appel autorisé.") + suffix};
}

// A temporary permission without an expiry is not granted, and one expiring at 10:00 is already
// over at exactly 10:00.
bool whatsappPermissionGranted(const std::optional<WhatsAppCallPermission> &permission, Instant now) {
    if (!permission) return false;
    if (permission->status == QLatin1StringView("permanent")) return true;
    return permission->status == QLatin1StringView("temporary") && permission->expiresAt && *permission->expiresAt > now;
}

bool callPermissionIsCurrent(const std::optional<WhatsAppCallPermission> &permission, Instant now) {
    return whatsappPermissionGranted(permission, now);
}

// A temporary permission that gets past the first test has failed the validity check, so it can be
// reported as expired without comparing times again.
QString callPermissionSummary(const WhatsAppCallPermission &permission, Instant now) {
    if (callPermissionIsCurrent(permission, now))
        return permission.providerAllowsStart ? QStringLiteral("Appels autorisés.")
                                              : QStringLiteral("Accord valide · appel indisponible actuellement.");
    if (permission.status == QLatin1StringView("temporary")) return QStringLiteral("Autorisation expirée.");
    if (permission.status == QLatin1StringView("unknown")) return QStringLiteral("Autorisation à vérifier.");
    if (permission.activity && requestOpen(*permission.activity)) return QStringLiteral("Accord du contact en attente.");
    return QStringLiteral("Autorisation du contact requise.");
}

// A missing status gives no reason either, so an empty result does not prove that calls are
// possible. The transport and media are looked at only once the configuration is enabled.
std::optional<QString> callAvailabilityBlocker(const std::optional<WhatsAppCallingStatus> &status) {
    if (!status) return std::nullopt;
    if (status->configurationStatus == QLatin1StringView("disabled")) return QStringLiteral("Appels désactivés pour ce numéro.");
    if (status->configurationStatus != QLatin1StringView("enabled"))
        return QStringLiteral("Configuration des appels à vérifier.");
    if (!status->integrationReady || status->transport != QLatin1StringView("graph_webrtc") ||
        status->media != QLatin1StringView("dtls_srtp"))
        return QStringLiteral("Connexion audio indisponible.");
    return std::nullopt;
}

WhatsAppCallButtonPresentation presentWhatsAppCallPermission(const std::optional<WhatsAppCallPermission> &permission,
                                                             Instant now) {
    const bool known = permission && permission->status != QLatin1StringView("unknown");
    // The exact opposite of the granted rule for a temporary permission, so one of the two flags
    // holds and never both. Change them together.
    const bool expired = permission && permission->status == QLatin1StringView("temporary") &&
                         (!permission->expiresAt || *permission->expiresAt <= now);
    return presentWhatsAppCallButton(permission ? permission->activity : std::nullopt, expired,
                                     permission ? permission->expiresAt : std::nullopt,
                                     whatsappPermissionGranted(permission, now), known,
                                     permission && permission->providerAllowsStart);
}

// Goes through the same stage as the button, so the dialog and the button cannot differ in colour
// for the same permission and time.
std::optional<QColor> callDialogAccent(const theme::KavelinTheme &theme,
                                       const std::optional<WhatsAppCallPermission> &permission, Instant now) {
    return presentWhatsAppCallPermission(permission, now).color(theme);
}

} // namespace kavelin::message
