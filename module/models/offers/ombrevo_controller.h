#pragma once

#include "offers/ombrevo_conversation_country.h"
#include "offers/ombrevo_controller_state.h"
#include "offers/ombrevo_repository.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace kavelin::ombrevo {

class OmbrevoController;

// The composer's options saved 180 ms after the last change, once a bootstrap loaded server
// settings; the options the bootstrap applied are never written back, a failed write is kept
// for the next flush, and dispose flushes at once.
class OmbrevoAutomaticPreferences final {
public:
    static constexpr qint64 kDebounceMicros = 180'000;

    OmbrevoAutomaticPreferences(OmbrevoController &controller, Clock &clock);
    void changed();
    Task<void> flush();
    void dispose();

private:
    OmbrevoController &_controller;
    Clock &_clock;
    Timer _timer;
    std::optional<Json> _pendingOptions;
    std::optional<Json> _lastValidOptions;
    std::optional<QString> _lastSignature;
    int _writeGeneration = 0;
    bool _disposed = false;
};

// The controller of one offer composer: the state with its actions (bootstrap, inputs, the
// preview computed on the server, countries, snapshots, the owner saves). Every await is
// followed by the test that applies (disposed, the bootstrap or country generation, the preview
// serial with the input signature); a failing answer changes nothing.
class OmbrevoController final : public OmbrevoControllerState {
    Q_OBJECT
public:
    OmbrevoController(bool ownerMode, std::shared_ptr<OmbrevoRepository> repository, Clock &clock, QObject *parent = nullptr);
    ~OmbrevoController() override;

    Clock &clock() const { return _clock; }
    int bootstrapGeneration = 0;
    bool autoSaving = false;
    std::optional<QString> autoSaveStatus;
    bool autoSaveEnabled = false;
    std::optional<OmbrevoConversationCountry> conversationCountry;
    std::optional<QString> manualCountryIso2;
    int countryContextGeneration = 0;

    void dispose() override;
    Task<void> flushAutomaticPreferences();

    // Loading.
    Task<void> bootstrap(bool includeOwnerPanels, std::optional<QString> conversationId = std::nullopt);
    void ensureDefaultSelections();

    // Inputs.
    void setTargetKind(OmbrevoTargetKind kind);
    void setFormationId(const QString &id);
    void setModuleId(const QString &id);
    void setSubmoduleId(const QString &id);
    void setDiscountPercent(double percent);
    void setPersona(std::optional<OmbrevoPersona> chosen);
    Task<void> setTrancheMode(OmbrevoTrancheMode mode);
    void setAdvanceFcfa(double amount);
    void setDelayDays(int days);
    void setGenderMode(const QString &code);
    void setStyleMode(const QString &code);
    void setDetailMode(OmbrevoDetailMode mode);
    void setFirstPaymentOffsetDays(int days);
    void setSitePriceOverride(std::optional<double> amount);
    void setShowTwoAndFour(bool flag);
    void setIncludePayment(bool flag);
    void clearPersonaPrompt();
    void setPreviewSplitRatio(double value);

    // Preview and snapshots.
    Task<void> refreshPreview(bool notify = true);
    void consumeFirstPaymentOffset(int serial);
    Task<void> saveSnapshot();
    Task<void> loadSnapshots(QString id, bool notify = true);
    Task<void> restoreSnapshot(OmbrevoSnapshot snapshot);

    // Countries.
    Task<void> loadGalbernCountries();
    void setCountryIso2(const QString &code);
    void setGalbernEnabled(bool flag);
    bool setConversationCountryContext(const OmbrevoConversationCountry &country, const std::optional<QString> &conversationId,
                                       bool newOpening);
    Task<void> refreshConversationCountryContext(int generation);

    // Owner operations.
    Task<void> loadOwnerPanels();
    Task<void> saveRelanceSettings(Json payload);
    Task<void> saveLadder(QList<double> prices);
    Task<void> saveTextVariant(OmbrevoRepository::TextVariant variant);

    // The composer's error text for a preview failure.
    static QString ombrevoPreviewError(const std::exception_ptr &failure, double advance, double discount, std::optional<double> basePrice);

private:
    Task<void> refreshPreviewStep(bool notify, bool followUp);
    Task<void> loadOwnerPanelsOrThrow();
    void refreshAfterInput();
    Task<void> loadCountries();
    Task<void> refreshCountryContext(int generation);
    Task<bool> prepareOfferAction(QString id);
    void runDetached(Task<void> task);

    Clock &_clock;
    std::optional<SharedCompletion<void>> _countriesFuture;
    std::unique_ptr<OmbrevoAutomaticPreferences> _automaticPreferences;
};

// The default formation: the first whose title names START of the current year (UTC plus one
// hour), else the first; none without formations.
std::optional<QString> ombrevoDefaultFormationId(const OmbrevoCatalog &catalog, const QDateTime &now);

} // namespace kavelin::ombrevo
