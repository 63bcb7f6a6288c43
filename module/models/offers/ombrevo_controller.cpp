/*
 * Holds the working state of an offer composer and keeps its price preview in step with the
 * inputs. A setter changes a field and starts a refresh, which checks the inputs locally, asks the
 * repository for a price and accepts the answer only while the request is still current.
 * Coroutines hold a QPointer and re-check generations, serials or input copies after a wait,
 * because the controller may be gone or changed by then. Snapshots save the current preview or put
 * old inputs back and price them again. The change signal also feeds a delayed preference writer,
 * which stays idle until the bootstrap has finished.
 */
#include "offers/ombrevo_controller.h"

#include "errors/error_sanitizer.h"
#include "offers/ombrevo_preference_writes.h"
#include "offers/ombrevo_values.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "supabase/errors.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kavelin::ombrevo {

namespace ombrevo_controller_detail {

const QString kLoadFailed = QStringLiteral("Impossible de charger Ombrevo. Actualisez pour réessayer.");
const QString kPreviewFailed = QStringLiteral("Impossible de calculer l’offre. Vérifiez les paramètres puis actualisez.");
const QString kCountriesFailed = QStringLiteral("Pays Galbern indisponibles. Réessayez.");
const QString kInvalidAdvanceAnswer = QStringLiteral("Le serveur a retourné une avance invalide.");
const QString kAdvanceMismatch = QStringLiteral("Le montant de l’avance ne correspond pas à votre saisie.");

// The texts of the RPC layer that an agent can act on; every other failure is a diagnostic.
bool isDisplayText(const QString &message) {
    // The first text must match in full; the other two match on their beginning, so their endings
    // may vary. A change of wording on the server side turns the message into a logged failure
    // with a general text.
    return message == QStringLiteral("Accès Ombrevo refusé pour ce compte.") ||
           message.startsWith(QStringLiteral("Aucun tarif positif n’est défini")) || message.startsWith(QStringLiteral("Paramètres Ombrevo invalides."));
}

QString failureText(const std::exception_ptr &failure) {
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered. A Postgrest failure
        // keeps its code in front of its message, and an exception that is not a std::exception
        // ends in the text at the bottom.
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &e) {
        return e.code + QStringLiteral(": ") + e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

void logFailure(const QString &what, const std::exception_ptr &failure) {
    debuglog::write(QStringLiteral("[Ombrevo]"), what, {{QStringLiteral("error"), core::ErrorSanitizer::sanitize(failureText(failure))}});
}

// A failure as the composer shows it: a display text as it is, anything else logged and
// replaced by `fallback`.
QString displayError(const std::exception_ptr &failure, const QString &what, const QString &fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &e) {
        // A Postgrest message that is not a display text leaves this handler and reaches the log
        // below, like the other exception types.
        if (isDisplayText(e.message)) return e.message;
    } catch (...) {
    }
    logFailure(what, failure);
    return fallback;
}

QString frenchAmount(double value) {
    QLocale french(QLocale::French, QLocale::France);
    // Whole amounts show no decimals, others show two: 75800 gives "75 800" and 1234.5 gives "1
    // 234,50". The no-break spaces that the locale uses between groups become plain spaces on the
    // next line.
    const QString text = std::trunc(value) == value ? french.toString(qint64(value)) : french.toString(value, 'f', 2);
    return QString(text).replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0xA0), QLatin1Char(' '));
}

bool contains(const QList<OmbrevoTargetOption> &targets, const std::optional<QString> &id) {
    if (!id) return false;
    for (const OmbrevoTargetOption &target : targets)
        if (target.id == *id) return true;
    return false;
}

std::optional<QString> trimmedId(const QString &id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// A snapshot's number: a number, or text that reads as one.
std::optional<double> numberOf(const Json &map, const char *key) {
    const std::optional<double> value = ombrevoAsNum(json::member(map, key));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<QString> idOf(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return std::nullopt;
    return rpcEmptyToNull(ombrevoAsString(value));
}

} // namespace ombrevo_controller_detail

// Picks the first formation whose template holds the word START, in any letter case, and whose
// title is for the current year. Without one it takes the first formation of the catalog, and an
// empty catalog gives none. "RESTART" does not count, because the pattern asks for word
// boundaries.
std::optional<QString> ombrevoDefaultFormationId(const OmbrevoCatalog &catalog, const QDateTime &now) {
    static const QRegularExpression start(QStringLiteral("\\bSTART\\b"), QRegularExpression::CaseInsensitiveOption);
    // The year is read one hour ahead of UTC: at 23:30 UTC on 31 December 2025 it is already 2026.
    const QString year = QString::number(now.toUTC().addSecs(3600).date().year());
    for (const OmbrevoTargetOption &formation : catalog.formations) {
        if (!start.match(formation.titleTemplate).hasMatch()) continue;
        OmbrevoTargetOption dated = formation;
        // The clock is set on a copy, so the catalog's own option stays as it was while the title
        // is compared with the year of the given instant.
        dated.now = [now] { return now; };
        if (formation.titleTemplate.contains(QLatin1String("{{year}}")) || dated.title().contains(year)) return formation.id;
    }
    if (!catalog.formations.isEmpty()) return catalog.formations.first().id;
    return std::nullopt;
}

OmbrevoController::OmbrevoController(bool ownerMode_, std::shared_ptr<OmbrevoRepository> repository_, Clock &clock, QObject *parent)
    : OmbrevoControllerState(std::move(repository_), ownerMode_, parent), _clock(clock) {
    _automaticPreferences = std::make_unique<OmbrevoAutomaticPreferences>(*this, clock);
    // The writer looks at the options after each change signal and decides itself whether there is
    // anything to save. It holds a reference to this controller, which owns it.
    connect(this, &OmbrevoControllerState::changed, this, [this] {
        if (_automaticPreferences) _automaticPreferences->changed();
    });
}

OmbrevoController::~OmbrevoController() {
    if (!disposed) dispose();
}

void OmbrevoController::dispose() {
    if (disposed) return;
    // The writer goes first: its dispose() starts a last flush, which reads the repository and
    // conversation from this controller before the base class is disposed.
    if (_automaticPreferences) _automaticPreferences->dispose();
    OmbrevoControllerState::dispose();
}

Task<void> OmbrevoController::flushAutomaticPreferences() {
    if (!_automaticPreferences) co_return;
    co_await _automaticPreferences->flush();
}

// The handle is dropped, so nobody waits for the result or sees a failure. A task passed here has
// to turn its errors into state itself, as the preview refresh does for a failed price request.
void OmbrevoController::runDetached(Task<void> task) { (void)task; }

// Loading.

Task<void> OmbrevoController::bootstrap(bool includeOwnerPanels, std::optional<QString> id) {
    namespace d = ombrevo_controller_detail;
    if (disposed) co_return;
    QPointer<OmbrevoController> self = this;
    const int g = ++bootstrapGeneration;
    // A second bootstrap raises the generation, so an older one stops at its next check and leaves
    // `loading` to the newer. `self` is tested first because the other members cannot be read once
    // the controller is destroyed.
    const auto alive = [self, g] { return self && !self->disposed && self->bootstrapGeneration == g; };
    invalidatePreview();
    conversationId = rpcEmptyToNull(id);
    loading = true;
    previewError.reset();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        // Read before the load as well as after it: a preference write that ends during the load
        // is no longer pending afterwards, yet the loaded reply may predate it.
        const std::optional<Json> pendingBefore = OmbrevoPreferenceWrites::pending(*repo);
        const OmbrevoBootstrap loaded = co_await repo->loadBootstrap(conversationId);
        if (!alive()) co_return;
        const std::optional<Json> pendingNow = OmbrevoPreferenceWrites::pending(*repo);
        // Unsaved local options win over the server's: those pending now, then those pending
        // before the load, then the loaded preferences.
        const Json options = pendingNow ? *pendingNow : (pendingBefore ? *pendingBefore : loaded.preferences);
        composerSettings = std::make_shared<const OmbrevoComposerSettings>(loaded.settings);
        catalog = loaded.catalog;
        showTwoAndFour = false;
        previewSplitRatio = OmbrevoPreviewLayout::kDefaultRatio;
        currencyCode = settings().currencyCode;
        // Applied after the defaults above, so that a saved value replaces a default and not the
        // other way round.
        applyOmbrevoSavedOptions(*this, options);
        // The countries come before the preview, because the refresh stops early while the country
        // list is empty.
        if (galbernEnabled) {
            co_await loadGalbernCountries();
            if (!alive()) co_return;
        }
        // Saved ids may name targets that the catalog does not hold; they are replaced before the
        // first price request.
        ensureDefaultSelections();
        co_await refreshPreview(false);
        if (!alive()) co_return;
        if (includeOwnerPanels || ownerMode) {
            co_await loadOwnerPanelsOrThrow();
            if (!alive()) co_return;
        }
    } catch (...) {
        if (!alive()) co_return;
        d::logFailure(QStringLiteral("bootstrap failed"), std::current_exception());
        previewError = d::kLoadFailed;
    }
    if (!alive()) co_return;
    loading = false;
    // Both flags are set before the signal, so the writer's first look at the options gets through
    // its guards and records them as the starting point. Without loaded settings, automatic saving
    // stays off.
    autoSaveEnabled = settingsLoaded();
    notifyListeners();
}

// Works from the top down, since the modules depend on the formation and the submodules on the
// module. A choice still in its list is kept; otherwise the first entry is taken, or the default
// formation at the top level.
void OmbrevoController::ensureDefaultSelections() {
    namespace d = ombrevo_controller_detail;
    const std::optional<QString> remembered = formationId;
    if (!d::contains(catalog.formations, formationId)) formationId = ombrevoDefaultFormationId(catalog, _clock.now().toDateTime());
    const QList<OmbrevoTargetOption> modules = catalog.modulesForFormation(formationId);
    if (!d::contains(modules, moduleId)) moduleId = modules.isEmpty() ? std::nullopt : std::optional<QString>(modules.first().id);
    const QList<OmbrevoTargetOption> submodules = catalog.submodulesForModule(moduleId);
    if (!d::contains(submodules, submoduleId))
        submoduleId = submodules.isEmpty() ? std::nullopt : std::optional<QString>(submodules.first().id);
    // The price override and the advance are dropped only when a formation that was set gets
    // replaced. A first default choice, with nothing remembered, leaves them as they are.
    if (remembered && remembered != formationId) {
        sitePriceOverrideFcfa.reset();
        advanceFcfa = 0;
    }
    // The kind steps down to the deepest level that has a choice: a submodule target without a
    // submodule becomes a module target, or a formation target when there is no module either.
    if (targetKind == OmbrevoTargetKind::submodule && !submoduleId) targetKind = moduleId ? OmbrevoTargetKind::module : OmbrevoTargetKind::formation;
    if (targetKind == OmbrevoTargetKind::module && !moduleId) targetKind = OmbrevoTargetKind::formation;
}

// Inputs.

void OmbrevoController::refreshAfterInput() { runDetached(refreshPreview(true)); }

void OmbrevoController::setTargetKind(OmbrevoTargetKind kind) {
    if (disposed) return;
    targetKind = kind;
    // The discount and the price override belong to the former target, so they do not carry over
    // to the new one. The advance is kept.
    discountPercent = 0;
    sitePriceOverrideFcfa.reset();
    refreshAfterInput();
}

void OmbrevoController::setFormationId(const QString &id) {
    if (disposed) return;
    formationId = ombrevo_controller_detail::trimmedId(id);
    discountPercent = 0;
    sitePriceOverrideFcfa.reset();
    // Both lower levels are emptied first, so that the defaults come from the new formation's own
    // lists.
    moduleId.reset();
    submoduleId.reset();
    ensureDefaultSelections();
    refreshAfterInput();
}

void OmbrevoController::setModuleId(const QString &id) {
    if (disposed) return;
    moduleId = ombrevo_controller_detail::trimmedId(id);
    discountPercent = 0;
    sitePriceOverrideFcfa.reset();
    submoduleId.reset();
    ensureDefaultSelections();
    refreshAfterInput();
}

void OmbrevoController::setSubmoduleId(const QString &id) {
    if (disposed) return;
    // No default is filled in here: a blank id leaves the submodule unset until
    // ensureDefaultSelections() runs again.
    submoduleId = ombrevo_controller_detail::trimmedId(id);
    discountPercent = 0;
    sitePriceOverrideFcfa.reset();
    refreshAfterInput();
}

void OmbrevoController::setDiscountPercent(double percent) {
    if (disposed) return;
    discountPercent = normalizeDiscountPercent(percent);
    // When the discount needs a persona and none is chosen, beginner is put in so that the preview
    // can go on, and the flag asks the reader to confirm it. With a persona already set, the flag
    // is lowered.
    if (requiresPersonaForDiscount(discountPercent) && settings().requirePersonaOver49 && !persona) {
        persona = OmbrevoPersona::beginner;
        personaPrompt = true;
    } else {
        personaPrompt = false;
    }
    refreshAfterInput();
}

void OmbrevoController::setPersona(std::optional<OmbrevoPersona> chosen) {
    if (disposed) return;
    persona = chosen;
    personaPrompt = false;
    refreshAfterInput();
}

Task<void> OmbrevoController::setTrancheMode(OmbrevoTrancheMode mode) {
    if (disposed) co_return;
    trancheMode = mode;
    // "All" keeps a count between 1 and 5, so 3 stays 3, and turns any other into 1. The other
    // modes bring their own count.
    if (mode == OmbrevoTrancheMode::all) {
        if (trancheCount < 1 || trancheCount > 5) trancheCount = 1;
    } else {
        trancheCount = OmbrevoTrancheModeX::trancheCount(mode);
    }
    // The lower bound is the plan's minimum delay, so the clamp comes after the mode and count are
    // set. A delay that suited the former plan may be too short for the new one.
    if (hasValidDelaySettings()) delayDays = int(std::clamp(qint64(delayDays), planMinimumDelay(), settings().maxDelayDays));
    if (!hasPendingInputs()) {
        co_await refreshPreview(true);
        co_return;
    }
    // The shown preview stays on screen; its serial is no longer current.
    const OmbrevoPreview shown = preview;
    invalidatePreview();
    preview = shown;
    notifyListeners();
}

void OmbrevoController::setAdvanceFcfa(double amount) {
    if (disposed) return;
    advanceFcfa = amount;
    refreshAfterInput();
}

void OmbrevoController::setDelayDays(int days) {
    if (disposed) return;
    // Without valid limits the given value is dropped and the former delay stays; the refresh
    // still runs.
    if (hasValidDelaySettings()) delayDays = int(std::clamp(qint64(days), planMinimumDelay(), settings().maxDelayDays));
    refreshAfterInput();
}

void OmbrevoController::setGenderMode(const QString &code) {
    if (disposed) return;
    const QString trimmed = code.trimmed().toLower();
    genderMode = trimmed.isEmpty() ? QStringLiteral("male") : trimmed;
    refreshAfterInput();
}

void OmbrevoController::setStyleMode(const QString &code) {
    if (disposed) return;
    const QString trimmed = code.trimmed();
    styleMode = trimmed.isEmpty() ? QStringLiteral("offer_plain") : trimmed;
    refreshAfterInput();
}

void OmbrevoController::setDetailMode(OmbrevoDetailMode mode) {
    if (disposed) return;
    detailMode = mode;
    refreshAfterInput();
}

void OmbrevoController::setFirstPaymentOffsetDays(int days) {
    if (disposed) return;
    // Stored as given: the refresh refuses what lies outside 0..90.
    firstPaymentOffsetDays = days;
    refreshAfterInput();
}

void OmbrevoController::setSitePriceOverride(std::optional<double> amount) {
    if (disposed) return;
    sitePriceOverrideFcfa = amount;
    refreshAfterInput();
}

void OmbrevoController::setShowTwoAndFour(bool flag) {
    if (disposed) return;
    showTwoAndFour = flag;
    refreshAfterInput();
}

void OmbrevoController::setIncludePayment(bool flag) {
    // Ignored while an operation runs or an input is pending, and when Galbern is off.
    if (disposed || operationCount > 0 || hasPendingInputs() || !galbernEnabled) return;
    includePayment = flag;
    refreshAfterInput();
}

void OmbrevoController::clearPersonaPrompt() {
    personaPrompt = false;
    notifyListeners();
}

void OmbrevoController::setPreviewSplitRatio(double value) {
    // The comparison uses the normalized value, so a drag that ends on the same ratio sends no
    // signal. When it does change, the signal also reaches the preference writer; no new price is
    // requested.
    const double ratio = OmbrevoPreviewLayout::normalize(Json(value));
    if (ratio == previewSplitRatio) return;
    previewSplitRatio = ratio;
    notifyListeners();
}

// Preview.

QString OmbrevoController::ombrevoPreviewError(const std::exception_ptr &failure, double advance, double discount,
                                               std::optional<double> basePrice) {
    namespace d = ombrevo_controller_detail;
    try {
        std::rethrow_exception(failure);
    } catch (const OmbrevoFormatError &e) {
        const QString message = e.message();
        // Only these known texts are shown as they are. Any other format error falls through to
        // the log and the general message.
        if (message == QStringLiteral("Décalage indisponible : actualisez Ombrevo.") || message == QStringLiteral("Remise calculée invalide.") ||
            message == d::kInvalidAdvanceAnswer || message == d::kAdvanceMismatch || message == ombrevoImpossibleAmountText())
            return message;
    } catch (const supabase::PostgrestException &e) {
        if (e.message == QLatin1String("OMBREVO_ADVANCE_EXCEEDS_TOTAL")) {
            static const QRegularExpression maximum(QStringLiteral("maximum_advance_fcfa=([0-9]+(?:\\.[0-9]+)?)"));
            // The maximum is read from the details text: "maximum_advance_fcfa=75800" gives 75800.
            const QRegularExpressionMatch match = maximum.match(e.details);
            bool ok = false;
            const double m = match.hasMatch() ? match.captured(1).toDouble(&ok) : 0;
            // `ok` is also false when nothing matched, so a missing, unreadable or negative
            // maximum gives the short message without amounts.
            if (!ok || !std::isfinite(m) || m < 0) return QStringLiteral("L’avance dépasse le total de cette offre.");
            QString text = QStringLiteral("Avance demandée : %1 FCFA. ").arg(d::frenchAmount(advance));
            if (basePrice) text += QStringLiteral("Prix de base : %1 FCFA. ").arg(d::frenchAmount(*basePrice));
            text += QStringLiteral("Rabais appliqué : %1 %. ").arg(QString::number(discount));
            // The marker %1 stands twice in this sentence and arg() fills both places with the
            // maximum.
            text += QStringLiteral("Le total admissible après rabais et arrondi est de %1 FCFA. L’avance doit être comprise entre 0 et %1 FCFA "
                                   "pour cette offre. Réduisez l’avance ou ajustez le rabais, le prix ou le plan choisi.")
                        .arg(d::frenchAmount(m));
            return text;
        }
        if (d::isDisplayText(e.message)) return e.message;
    } catch (...) {
    }
    d::logFailure(QStringLiteral("preview failed"), failure);
    return d::kPreviewFailed;
}

Task<void> OmbrevoController::refreshPreview(bool notify) { co_await refreshPreviewStep(notify, false); }

// One round of pricing: refuse bad inputs locally, open a numbered request, call the server, then
// accept the answer, ask again or drop it. `followUp` marks the second round, which never starts a
// third.
Task<void> OmbrevoController::refreshPreviewStep(bool notify, bool followUp) {
    namespace d = ombrevo_controller_detail;
    if (disposed) co_return;
    QPointer<OmbrevoController> self = this;
    const auto refuse = [this, notify](const QString &message, bool clearNotice) {
        invalidatePreview();
        previewError = message;
        if (clearNotice) notice.reset();
        if (notify) notifyListeners();
    };
    if (hasPendingInputs()) {
        if (notify) notifyListeners();
        co_return;
    }
    // Without a usable country list no price is requested. The old preview is dropped but no
    // preview error is set.
    if (galbernEnabled && (countriesLoading || countriesError || galbernCountries.isEmpty())) {
        invalidatePreview();
        if (notify) notifyListeners();
        co_return;
    }
    if (sitePriceOverrideFcfa && (!std::isfinite(*sitePriceOverrideFcfa) || *sitePriceOverrideFcfa <= 0)) {
        refuse(QStringLiteral("Saisissez un montant FCFA strictement positif."), false);
        co_return;
    }
    if (firstPaymentOffsetDays < 0 || firstPaymentOffsetDays > 90) {
        refuse(QStringLiteral("Le décalage doit être compris entre 0 et 90 jours."), false);
        co_return;
    }
    if (const std::optional<QString> delay = delayValidationError()) {
        refuse(*delay, true);
        co_return;
    }
    // NaN compares false with 0, so the test for a finite number is needed to refuse it.
    if (!std::isfinite(advanceFcfa) || advanceFcfa < 0) {
        refuse(QStringLiteral("Saisissez une avance valide, positive ou nulle."), true);
        co_return;
    }
    // The serial and the copy of the inputs together identify this request. Both are taken before
    // the signal below, because a listener may change an input or start a newer request.
    const int serial = beginPreviewRequest();
    const Json inputs = previewInputs();
    if (notify) notifyListeners();
    bool again = false;
    try {
        // Checked again before the call: if a listener did either of these during the signal, the
        // server is not asked for an outdated price.
        if (!hasPendingInputs() && matchesPreviewRequest(serial, inputs)) {
            Json body = ombrevoSavedOptions(*this);
            // The splitter position is layout, not an input of the price. The conversation id is
            // sent as an explicit null when there is none.
            body.erase("preview_split_ratio");
            body["conversation_id"] = conversationId ? Json(conversationId->toStdString()) : Json(nullptr);
            const std::shared_ptr<OmbrevoRepository> repo = repository;
            const OmbrevoPreview answer = co_await repo->previewCountryOffer(body);
            if (!self) co_return;
            if (!hasPendingInputs() && matchesPreviewRequest(serial, inputs)) {
                if (answer.raw.contains("advance_fcfa")) {
                    const std::optional<double> returned = ombrevoAsNum(answer.raw["advance_fcfa"]);
                    if (!returned || !std::isfinite(*returned) || *returned < 0) throw OmbrevoFormatError(d::kInvalidAdvanceAnswer);
                    // When the answer says that it preserves the requested advance, a different
                    // amount is refused rather than silently replacing what was typed.
                    if (answer.preservesRequestedAdvance() && *returned != advanceFcfa) throw OmbrevoFormatError(d::kAdvanceMismatch);
                    // The returned advance is stored before the inputs are read again, so the
                    // preview is tied to inputs that hold that amount. The older copy would no
                    // longer match if the server had adjusted it.
                    advanceFcfa = *returned;
                    acceptPreview(answer, previewInputs());
                    previewError.reset();
                } else {
                    // For answers without an advance, the amount is fitted here. With a minimum of
                    // 10000 and 25000 per tranche, 4000 becomes 10000, 30000 becomes 25000 and 0
                    // stays 0. The upper limit is applied last, so it wins if the two conflict.
                    double adjusted = advanceFcfa;
                    if (adjusted > 0 && adjusted < answer.minimumAdvanceFcfa()) adjusted = answer.minimumAdvanceFcfa();
                    if (answer.selectedEachFcfa() > 0 && adjusted > answer.selectedEachFcfa()) adjusted = answer.selectedEachFcfa();
                    if (adjusted == advanceFcfa || followUp) {
                        // The one follow-up's answer stands for the inputs it was asked with.
                        acceptPreview(answer, inputs);
                        previewError.reset();
                    } else {
                        // The price was computed for the old advance, so the fitted one needs a
                        // second request.
                        advanceFcfa = adjusted;
                        again = true;
                    }
                }
            }
        }
    } catch (...) {
        if (!self) co_return;
        // A failure of an outdated request is dropped, so it cannot put its error over the state
        // of a newer one.
        if (matchesPreviewRequest(serial, inputs))
            previewError = ombrevoPreviewError(std::current_exception(), advanceFcfa, discountPercent, sitePriceOverrideFcfa);
    }
    if (!self) co_return;
    // The second round opens and finishes its own request, so this one returns without the closing
    // step below.
    if (again) {
        co_await refreshPreviewStep(notify, true);
        co_return;
    }
    // Only the newest request may finish; an older one would otherwise end the waiting state of
    // its successor.
    if (!disposed && serial == previewRequestSerial) {
        finishPreviewRequest(serial);
        if (notify) notifyListeners();
    }
}

void OmbrevoController::consumeFirstPaymentOffset(int serial) {
    // The offset serves once: it goes back to 0 and a new price is requested, but only if `serial`
    // still names the current preview. If the inputs have led to a newer request since, the offset
    // stays.
    if (disposed || firstPaymentOffsetDays == 0 || hasPendingInputs() || !hasCurrentPreview() || serial != previewRequestSerial) return;
    firstPaymentOffsetDays = 0;
    invalidatePreview();
    runDetached(refreshPreview(true));
}

// Snapshots.

Task<bool> OmbrevoController::prepareOfferAction(QString id) {
    QPointer<OmbrevoController> self = this;
    // A refresh is started only when the controller is idle and has no current preview.
    if (!loading && operationCount == 0 && !hasPendingInputs() && !hasCurrentPreview()) {
        co_await refreshPreview(true);
        if (!self) co_return false;
    }
    // The conditions are read after the wait, since an input, an operation or the conversation may
    // have changed meanwhile. `id` is compared with the trimmed conversation id, so the caller
    // passes it trimmed.
    co_return !disposed && operationCount == 0 && conversationId.value_or(QString()).trimmed() == id && !hasPendingInputs() &&
        hasCurrentPreview();
}

Task<void> OmbrevoController::saveSnapshot() {
    namespace d = ombrevo_controller_detail;
    if (disposed || operationCount > 0 || hasPendingInputs()) co_return;
    QPointer<OmbrevoController> self = this;
    const QString id = conversationId.value_or(QString()).trimmed();
    if (id.isEmpty()) {
        previewError = QStringLiteral("Conversation ID is required to save a snapshot.");
        notifyListeners();
        co_return;
    }
    const bool prepared = co_await prepareOfferAction(id);
    if (!self || !prepared) co_return;
    if (!canUsePreview() || operationCount > 0 || conversationId.value_or(QString()).trimmed() != id) co_return;
    // Kept to tell, after the save, whether the reader has moved on. If the inputs have changed by
    // then, neither a notice nor an error about the old ones is shown.
    const Json signature = previewInputs();
    Json payload = preview.raw;
    // The preview's raw answer is saved together with the options behind it, without the splitter
    // position.
    payload["request"] = [&] {
        Json body = ombrevoSavedOptions(*this);
        body.erase("preview_split_ratio");
        return body;
    }();
    // Matched by endOperation() at the end. Success and failure both get there, because the
    // handler does not rethrow; only a destroyed controller leaves earlier.
    beginOperation();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        co_await repo->createOfferSnapshot(id, false, payload);
        if (!self) co_return;
        if (!disposed && previewInputs() == signature) {
            notice = QStringLiteral("Snapshot saved.");
            previewError.reset();
            co_await loadSnapshots(id, false);
            if (!self) co_return;
        }
    } catch (...) {
        if (!self) co_return;
        if (previewInputs() == signature)
            previewError = d::displayError(std::current_exception(), QStringLiteral("snapshot save failed"),
                                           QStringLiteral("Impossible d’enregistrer le brouillon. Réessayez."));
    }
    endOperation();
    notifyListeners();
}

Task<void> OmbrevoController::loadSnapshots(QString id, bool notify) {
    namespace d = ombrevo_controller_detail;
    QPointer<OmbrevoController> self = this;
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        // Asks for at most 50 entries. If the call fails, the former list stays and only the error
        // text changes.
        const QList<OmbrevoSnapshot> listed = co_await repo->listSnapshots(id, 50);
        if (!self) co_return;
        if (!disposed) snapshots = listed;
    } catch (...) {
        if (!self) co_return;
        previewError = d::displayError(std::current_exception(), QStringLiteral("snapshot list failed"),
                                       QStringLiteral("Impossible de charger les brouillons. Réessayez."));
    }
    if (notify) notifyListeners();
}

Task<void> OmbrevoController::restoreSnapshot(OmbrevoSnapshot snapshot) {
    namespace d = ombrevo_controller_detail;
    const Json inputs = ombrevoAsMap(json::member(snapshot.pricingPayload, "input_payload"));
    if (disposed || inputs.empty() || operationCount > 0 || hasPendingInputs()) co_return;
    QPointer<OmbrevoController> self = this;
    invalidatePreview();
    const std::optional<QString> formation = d::idOf(inputs, "formation_id");
    const std::optional<QString> module = d::idOf(inputs, "module_id");
    const std::optional<QString> submodule = d::idOf(inputs, "submodule_id");
    const OmbrevoTargetKind kind = OmbrevoTargetKindX::fromDb(json::lenient::nullableText(json::member(inputs, "target_kind")));
    // The saved ids are checked only as deep as the target kind needs: a formation target needs
    // its formation, a submodule target all three. This happens before any input is assigned, so a
    // refused snapshot leaves the current inputs in place.
    bool known = d::contains(catalog.formations, formation);
    if (known && kind != OmbrevoTargetKind::formation) known = d::contains(catalog.modulesForFormation(formation), module);
    if (known && kind == OmbrevoTargetKind::submodule) known = d::contains(catalog.submodulesForModule(module), submodule);
    if (!known) {
        previewError = QStringLiteral("La cible sauvegardée ne figure plus dans le catalogue accessible.");
        notifyListeners();
        co_return;
    }
    targetKind = kind;
    formationId = formation;
    moduleId = module;
    submoduleId = submodule;
    discountPercent = d::numberOf(inputs, "discount_percent").value_or(0);
    // A fraction is cut, not rounded: 3.9 gives 3. A missing or unreadable count gives 1.
    trancheCount = int(std::trunc(d::numberOf(inputs, "tranche_count").value_or(1)));
    trancheMode = OmbrevoTrancheModeX::fromDb(json::lenient::nullableText(json::member(inputs, "tranche_mode")));
    advanceFcfa = d::numberOf(inputs, "advance_fcfa").value_or(0);
    delayDays = int(std::trunc(d::numberOf(inputs, "delay_days").value_or(14)));
    // The offset is not taken from the snapshot; a restored offer starts without one.
    firstPaymentOffsetDays = 0;
    currencyCode = ombrevoAsString(json::member(inputs, "currency_code"), QStringLiteral("FCFA"));
    galbernEnabled = json::lenient::isTrueFlag(json::member(inputs, "galbern_enabled"));
    includePayment = json::lenient::isTrueFlag(json::member(inputs, "include_payment"));
    countryIso2 = ombrevoAsString(json::member(inputs, "country_iso2"), QStringLiteral("CM"));
    // The refresh further down stops without a country list, so it is loaded first. This call may
    // also set countryIso2 from the manual choice or the conversation.
    if (galbernEnabled) {
        co_await loadGalbernCountries();
        if (!self || disposed) co_return;
    }
    const std::optional<QString> personaCode = json::lenient::nullableText(json::member(inputs, "persona_code"));
    persona = personaCode ? std::optional<OmbrevoPersona>(OmbrevoPersonaX::fromDb(personaCode)) : std::nullopt;
    genderMode = ombrevoAsString(json::member(inputs, "gender_mode"), QStringLiteral("male"));
    sitePriceOverrideFcfa = d::numberOf(inputs, "site_price_override_fcfa");
    // The two flags differ when absent: the target label is shown unless it was saved as false,
    // while the two-and-four display needs a saved true.
    showTargetLabel = !json::lenient::isFalseFlag(json::member(inputs, "show_target_label"));
    showTwoAndFour = json::lenient::isTrueFlag(json::member(inputs, "show_two_and_four"));
    co_await refreshPreview(true);
    if (!self || disposed) co_return;
    // The notice appears only if the new price came through; otherwise the refresh's own error
    // stays visible.
    if (hasCurrentPreview()) {
        notice = QStringLiteral("Brouillon repris et recalculé avec les règles actuelles.");
        notifyListeners();
    }
}

// Countries.

Task<void> OmbrevoController::loadGalbernCountries() {
    if (disposed) co_return;
    QPointer<OmbrevoController> self = this;
    // Read before the load, because loadCountries() clears the error.
    const bool retry = countriesError.has_value();
    // Callers that arrive during a load share its completion. After a success it stays in place,
    // so the list is fetched once; a failure clears it, and the next call tries again.
    if (!_countriesFuture) {
        SharedCompletion<void> completion;
        // Stored before the load starts: the load sends a signal early on, and a listener that
        // asks for the countries then finds this completion instead of starting a second load.
        _countriesFuture = completion;
        settle(loadCountries(), completion);
    }
    const SharedCompletion<void> loaded = *_countriesFuture;
    co_await loaded;
    if (!self || disposed) co_return;
    if (!countriesError && !galbernCountries.isEmpty()) {
        // The reader's own choice comes first, then the country resolved from the conversation.
        // With neither, countryIso2 keeps its value.
        if (manualCountryIso2) {
            countryIso2 = *manualCountryIso2;
        } else if (galbernEnabled && conversationId) {
            countryIso2 = conversationCountry.value_or(OmbrevoConversationCountry{}).resolve(galbernCountries);
        }
    }
    // The earlier failure had blocked the preview, so a new attempt asks for it again. During a
    // bootstrap this is skipped, as the bootstrap runs its own refresh.
    if (retry && galbernEnabled && !loading && !hasCurrentPreview()) co_await refreshPreview(true);
}

Task<void> OmbrevoController::loadCountries() {
    namespace d = ombrevo_controller_detail;
    QPointer<OmbrevoController> self = this;
    countriesLoading = true;
    countriesError.reset();
    invalidatePreview();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        const QList<galbern::GalbernCountry> listed = co_await repo->loadGalbernCountries();
        if (!self) co_return;
        QList<galbern::GalbernCountry> active;
        for (const galbern::GalbernCountry &country : listed)
            if (country.isActive) active.append(country);
        // A list with no active country is handled as a failed load. This text goes to the log
        // only; the reader sees the fixed French message.
        if (active.isEmpty()) throw OmbrevoFormatError(QStringLiteral("no active Galbern country"));
        galbernCountries = active;
    } catch (...) {
        if (!self) co_return;
        d::logFailure(QStringLiteral("countries failed"), std::current_exception());
        countriesError = d::kCountriesFailed;
        _countriesFuture.reset();
    }
    countriesLoading = false;
    notifyListeners();
}

void OmbrevoController::setCountryIso2(const QString &code) {
    if (disposed || operationCount > 0 || hasPendingInputs()) return;
    const QString wanted = code.trimmed().toUpper();
    for (const galbern::GalbernCountry &country : galbernCountries)
        if (country.iso2.toUpper() == wanted) {
            // Only a code from the loaded list is accepted, whatever its letter case. Keeping it
            // here as well makes the choice outlast later calls of loadGalbernCountries(), which
            // put it before the conversation's country.
            manualCountryIso2 = wanted;
            countryIso2 = wanted;
            return;
        }
}

void OmbrevoController::setGalbernEnabled(bool flag) {
    if (disposed || operationCount > 0 || hasPendingInputs()) return;
    galbernEnabled = flag;
    // The new number makes a country refresh already under way stop at its next check.
    const int c = ++countryContextGeneration;
    invalidatePreview();
    if (flag) {
        // Switching Galbern on forgets the manual country, so the conversation's country decides
        // again.
        manualCountryIso2.reset();
        runDetached(refreshCountryContext(c));
    } else {
        runDetached(refreshPreview(true));
    }
    notifyListeners();
}

bool OmbrevoController::setConversationCountryContext(const OmbrevoConversationCountry &country, const std::optional<QString> &id,
                                                      bool newOpening) {
    if (disposed) return false;
    const std::optional<QString> trimmed = id ? rpcEmptyToNull(*id) : std::nullopt;
    const bool changedConversation = trimmed != conversationId;
    // Nothing to do when the same conversation reports the same country and this is not a new
    // opening.
    if (!newOpening && !changedConversation && conversationCountry == country) return false;
    if (newOpening || changedConversation) manualCountryIso2.reset();
    conversationId = trimmed;
    conversationCountry = country;
    // Within one conversation, the new country affects the price only if Galbern is on and no
    // manual country overrides it. Otherwise the context is stored and no refresh is needed.
    if (!changedConversation && (!galbernEnabled || manualCountryIso2)) return false;
    ++countryContextGeneration;
    invalidatePreview();
    // True tells the caller that the preview was dropped; no refresh is started here.
    // refreshConversationCountryContext() does that when given the generation just raised.
    return true;
}

Task<void> OmbrevoController::refreshConversationCountryContext(int generation) {
    if (disposed || generation != countryContextGeneration) co_return;
    if (galbernEnabled) co_await refreshCountryContext(generation);
    else co_await refreshPreview(true);
}

Task<void> OmbrevoController::refreshCountryContext(int generation) {
    QPointer<OmbrevoController> self = this;
    if (disposed || generation != countryContextGeneration || !galbernEnabled) co_return;
    co_await loadGalbernCountries();
    if (!self || disposed || generation != countryContextGeneration || !galbernEnabled) co_return;
    // Loading the countries may already have refreshed the preview after an earlier failure, so a
    // current one is not requested twice.
    if (!hasCurrentPreview()) co_await refreshPreview(true);
}

// Automatic preferences.

OmbrevoAutomaticPreferences::OmbrevoAutomaticPreferences(OmbrevoController &controller, Clock &clock)
    : _controller(controller), _clock(clock) {}

// Compares the present options with the last ones seen and schedules a write when they differ.
// Options with invalid inputs are not saved: the last valid ones stand in for them, and until
// there are some nothing happens.
void OmbrevoAutomaticPreferences::changed() {
    OmbrevoController &c = _controller;
    if (_disposed || !c.autoSaveEnabled || c.disposed || c.loading || !c.repository) return;
    Json options = ombrevoSavedOptions(c, true);
    // These tests follow the refusals of the preview refresh, so that an offset of 120 days, for
    // example, is not remembered.
    const bool valid = !c.hasPendingInputs() && !c.delayValidationError() && c.firstPaymentOffsetDays >= 0 && c.firstPaymentOffsetDays <= 90 &&
                       std::isfinite(c.advanceFcfa) && c.advanceFcfa >= 0 &&
                       (!c.sitePriceOverrideFcfa || (std::isfinite(*c.sitePriceOverrideFcfa) && *c.sitePriceOverrideFcfa > 0));
    if (valid) _lastValidOptions = options;
    if (!_lastValidOptions) return;
    if (!valid) {
        // The splitter is saved even while an input is invalid.
        Json kept = *_lastValidOptions;
        kept["preview_split_ratio"] = c.previewSplitRatio;
        options = kept;
    }
    const QString signature = QString::fromUtf8(json::dump(options));
    // flush() reports its progress through the same signal that leads here. Stopping on equal
    // options keeps those reports from scheduling write after write.
    if (_lastSignature == signature) return;
    if (!_lastSignature) {
        _lastSignature = signature; // what the bootstrap applied is never written back
        return;
    }
    _lastSignature = signature;
    _pendingOptions = options;
    ++_writeGeneration;
    // Each new change replaces the held timer, so the wait starts over. The generation raised
    // above lets a write under way see that its options are no longer the latest.
    _timer = _clock.singleShot(kDebounceMicros, [this] { (void)flush(); });
}

Task<void> OmbrevoAutomaticPreferences::flush() {
    _timer = Timer();
    const std::shared_ptr<OmbrevoRepository> repository = _controller.repository;
    if (!_pendingOptions || !repository) co_return;
    const Json options = *_pendingOptions;
    // Taken out before the wait, so a second flush does not send the same options, and a change
    // made during the write can be queued on its own.
    _pendingOptions.reset();
    const int w = _writeGeneration;
    QPointer<OmbrevoController> controller = &_controller;
    // A plain pointer is enough only because the controller owns this object. After the wait,
    // `controller` has to be tested before `self` is used.
    OmbrevoAutomaticPreferences *self = this;
    const auto status = [controller](const QString &text, bool busy) {
        controller->autoSaveStatus = text;
        controller->autoSaving = busy;
        controller->notifyListeners();
    };
    if (!_controller.disposed) status(QStringLiteral("Enregistrement automatique…"), true);
    // Copied now, because the controller may move to another conversation while the write runs.
    const std::optional<QString> conversation = _controller.conversationId;
    try {
        co_await OmbrevoPreferenceWrites::save(repository, options, conversation);
        if (controller && !controller->disposed && self->_writeGeneration == w)
            status(QStringLiteral("Réglages enregistrés automatiquement"), false);
    } catch (...) {
        if (controller && !controller->disposed && self->_writeGeneration == w) {
            // Failed options go back in the queue so that a later flush can retry them, but only
            // if no newer change has come in, which would otherwise be overwritten.
            self->_pendingOptions = options;
            status(QStringLiteral("Sauvegarde impossible. Réessayez avec l’icône de sauvegarde."), false);
        }
    }
}

void OmbrevoAutomaticPreferences::dispose() {
    if (_disposed) return;
    // Set before the flush, whose progress signal leads back to changed(); the flag stops it there
    // from scheduling a new timer. The flush then sends what was still waiting for the timer.
    _disposed = true;
    _timer = Timer();
    (void)flush();
}

} // namespace kavelin::ombrevo
