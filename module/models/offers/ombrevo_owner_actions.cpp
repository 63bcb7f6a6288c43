/*
 * Reads and saves the owner's settings on behalf of the offer controller. Each save refuses to
 * start beside another operation, marks the controller busy, writes through the repository,
 * reloads what the write affects and then closes the operation. Failures become one displayable
 * error text. The controller can be destroyed or disposed during any wait, so a guarded pointer is
 * tested before members are touched again, and the repository is held by a local shared_ptr.
 */
#include "offers/ombrevo_controller.h"

#include "errors/error_sanitizer.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

// The owner operations of the offer controller: reading the owner panels and saving the relance
// settings, a target kind's price ladder and a text variant, one save at a time.
namespace kavelin::ombrevo {

namespace ombrevo_owner_actions_detail {

const QString kSaveFailed = QStringLiteral("Impossible d’enregistrer les réglages Ombrevo. Réessayez.");

// The RPC layer's French texts as they are; any other failure logged and replaced.
QString ownerError(const std::exception_ptr &failure) {
    // This text stays in the log when the failure is not derived from std::exception.
    QString logged = QStringLiteral("unknown failure");
    try {
        // Rethrowing lets the catch clauses sort the stored failure by type, with the RPC type
        // first because it carries a code.
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &e) {
        // These messages return before the log call; the first must match exactly, the other two
        // by their beginning, so details after it are kept.
        if (e.message == QStringLiteral("Accès Ombrevo refusé pour ce compte.") || e.message.startsWith(QStringLiteral("Paramètres Ombrevo invalides.")) ||
            e.message.startsWith(QLatin1String("Aucun tarif positif")))
            return e.message;
        logged = e.code + QStringLiteral(": ") + e.message;
    } catch (const std::exception &e) {
        logged = QString::fromUtf8(e.what());
    } catch (...) {
    }
    debuglog::write(QStringLiteral("[Ombrevo]"), QStringLiteral("owner operation failed"), {{QStringLiteral("error"), core::ErrorSanitizer::sanitize(logged)}});
    return kSaveFailed;
}

} // namespace ombrevo_owner_actions_detail

Task<void> OmbrevoController::loadOwnerPanelsOrThrow() {
    QPointer<OmbrevoController> self = this;
    const std::shared_ptr<OmbrevoRepository> repo = repository;
    // The three reads start at once; the first failure is the failure of the whole.
    Task<Json> settingsRead = repo->loadOwnerSettings();
    Task<Json> relanceRead = repo->loadRelanceSettings();
    Task<QList<double>> ladderRead = repo->loadPriceLadder(OmbrevoTargetKind::formation);
    const Json settingsValue = co_await std::move(settingsRead);
    const Json relanceValue = co_await std::move(relanceRead);
    (void)co_await std::move(ladderRead);
    // The order of the tests matters: disposed is a member and may be read only once self shows
    // that the controller still exists.
    if (!self || disposed) co_return;
    // Both panels are assigned after all three reads have succeeded, so a failed read leaves the
    // earlier pair untouched.
    ownerSettings = settingsValue;
    relanceSettings = relanceValue;
}

// Unlike the saves, this opens no operation and does not notify listeners; a failure ends up in
// previewError instead of reaching the caller.
Task<void> OmbrevoController::loadOwnerPanels() {
    if (disposed) co_return;
    QPointer<OmbrevoController> self = this;
    try {
        co_await loadOwnerPanelsOrThrow();
    } catch (...) {
        if (self && !disposed) previewError = ombrevo_owner_actions_detail::ownerError(std::current_exception());
    }
}

Task<void> OmbrevoController::saveRelanceSettings(Json payload) {
    // A save asked for during another operation, such as an offer send, returns without writing or
    // reporting anything.
    if (disposed || operationCount > 0) co_return;
    QPointer<OmbrevoController> self = this;
    beginOperation();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        const Json saved = co_await repo->saveRelanceSettings(payload);
        // Nothing is left to close here: the operation count went away with the controller.
        if (!self) co_return;
        if (!disposed) {
            relanceSettings = saved;
            notice = QStringLiteral("Relance settings saved.");
            previewError.reset();
        }
    } catch (...) {
        if (!self) co_return;
        if (!disposed) previewError = ombrevo_owner_actions_detail::ownerError(std::current_exception());
    }
    // Success, failure and disposal all arrive here while the controller exists, which keeps
    // beginOperation and endOperation paired.
    endOperation();
    notifyListeners();
}

Task<void> OmbrevoController::saveLadder(QList<double> prices) {
    if (disposed || operationCount > 0) co_return;
    QPointer<OmbrevoController> self = this;
    // Copied because targetKind may change during the waits; the write and the read after it must
    // concern the same kind.
    const OmbrevoTargetKind kind = targetKind;
    beginOperation();
    // A preview made with the old prices must not be used while the new ones are being saved.
    invalidatePreview();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        co_await repo->savePriceLadder(prices, kind);
        if (!self) co_return;
        if (!disposed) {
            co_await repo->loadPriceLadder(kind);
            if (!self) co_return;
        }
        if (!disposed) {
            const OmbrevoComposerSettings fresh = co_await repo->loadComposerSettings();
            if (!self) co_return;
            // The settings object is replaced as a whole, so anyone still holding the old pointer
            // keeps an unchanged snapshot.
            if (!disposed) composerSettings = std::make_shared<const OmbrevoComposerSettings>(fresh);
        }
        if (!disposed) {
            // The preview comes last, after the ladder and the composer settings have been read
            // again.
            co_await refreshPreview(false);
            if (!self) co_return;
            notice = QStringLiteral("Price ladder saved.");
        }
    } catch (...) {
        if (!self) co_return;
        if (!disposed) previewError = ombrevo_owner_actions_detail::ownerError(std::current_exception());
    }
    endOperation();
    notifyListeners();
}

Task<void> OmbrevoController::saveTextVariant(OmbrevoRepository::TextVariant variant) {
    if (disposed || operationCount > 0) co_return;
    QPointer<OmbrevoController> self = this;
    beginOperation();
    invalidatePreview();
    notifyListeners();
    try {
        const std::shared_ptr<OmbrevoRepository> repo = repository;
        co_await repo->saveTextVariant(variant);
        if (!self) co_return;
        if (!disposed) {
            // Invalidated a second time because a preview requested during the save could still
            // rest on the old variant.
            invalidatePreview();
            // The throwing form is needed: loadOwnerPanels would swallow a failure, and the
            // success notice below would still be set.
            co_await loadOwnerPanelsOrThrow();
            if (!self) co_return;
        }
        if (!disposed) {
            co_await refreshPreview(false);
            if (!self) co_return;
        }
        if (!disposed) notice = QStringLiteral("Variante enregistrée ; aperçu actualisé.");
    } catch (...) {
        if (!self) co_return;
        if (!disposed) previewError = ombrevo_owner_actions_detail::ownerError(std::current_exception());
    }
    endOperation();
    notifyListeners();
}

} // namespace kavelin::ombrevo
