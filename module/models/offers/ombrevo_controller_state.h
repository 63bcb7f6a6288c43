#pragma once

#include "pricing/galbern_country.h"
#include "offers/ombrevo_records.h"
#include "runtime/json/json.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace kavelin::ombrevo {

class OmbrevoRepository;

// The splitter's share of the sheet given to the settings side.
struct OmbrevoPreviewLayout {
    static constexpr double kDefaultRatio = 0.45;
    // A finite number clamped to 0.25..0.75; anything else the default.
    static double normalize(const Json &value);
};

// The state half of one offer composer's controller: every input with its default, the preview
// accepted for those inputs, the busy flags and counters, the errors, and what derives from
// them. Screens read the fields and rebuild on `changed`; only the operations below and the
// controller's actions change them.
class OmbrevoControllerState : public QObject {
    Q_OBJECT
public:
    OmbrevoControllerState(std::shared_ptr<OmbrevoRepository> repository, bool ownerMode, QObject *parent = nullptr);

    // Input keys of the typed fields, for the pending set and the error map.
    static inline const QString kAdvanceKey = QStringLiteral("advance");
    static inline const QString kDelayKey = QStringLiteral("delay");
    static inline const QString kManualPriceKey = QStringLiteral("manualPrice");
    static inline const QString kDiscountKey = QStringLiteral("discount");
    static inline const QString kManualPriceOptionsKey = QStringLiteral("manualPriceOptions");

    std::shared_ptr<OmbrevoRepository> repository;
    const bool ownerMode;
    bool disposed = false;
    int previewRequestSerial = 0;
    int operationCount = 0;
    bool previewLoading = false;
    std::optional<Json> acceptedPreviewInputs;
    QSet<QString> pendingInputs;
    bool loading = false;
    std::optional<QString> previewError;
    std::optional<QString> notice;
    std::optional<QString> conversationId;
    // Points at the shared defaults until a bootstrap loads server settings.
    std::shared_ptr<const OmbrevoComposerSettings> composerSettings;
    OmbrevoCatalog catalog;
    OmbrevoPreview preview;
    OmbrevoTargetKind targetKind = OmbrevoTargetKind::formation;
    std::optional<QString> formationId, moduleId, submoduleId;
    double discountPercent = 10;
    std::optional<double> sitePriceOverrideFcfa;
    bool showTargetLabel = true;
    bool showTwoAndFour = false;
    double previewSplitRatio = OmbrevoPreviewLayout::kDefaultRatio;
    OmbrevoTrancheMode trancheMode = OmbrevoTrancheMode::t1;
    int trancheCount = 1;
    double advanceFcfa = 0;
    int firstPaymentOffsetDays = 0;
    QList<std::pair<QString, QString>> inputErrors; // in insertion order
    int delayDays = 14;
    QString currencyCode = QStringLiteral("FCFA");
    bool galbernEnabled = false;
    bool includePayment = false;
    QString countryIso2 = QStringLiteral("CM");
    QList<galbern::GalbernCountry> galbernCountries;
    bool countriesLoading = false;
    std::optional<QString> countriesError;
    OmbrevoDetailMode detailMode = OmbrevoDetailMode::simple;
    std::optional<OmbrevoPersona> persona;
    QString styleMode = QStringLiteral("offer_plain");
    QString genderMode = QStringLiteral("male");
    bool personaPrompt = false;
    Json ownerSettings = Json::object();
    Json relanceSettings = Json::object();
    QList<OmbrevoSnapshot> snapshots;

    // State operations.
    void notifyListeners();
    void invalidatePreview();
    int beginPreviewRequest();
    bool matchesPreviewRequest(int serial, const Json &inputs) const;
    void finishPreviewRequest(int serial);
    void acceptPreview(OmbrevoPreview accepted, const Json &inputs);
    int beginOperation();
    void endOperation();
    void setInputPending(const QString &key, bool pending);
    void setInputError(const QString &key, const std::optional<QString> &message);
    bool hasPendingInputsExcept(const QString &key) const;
    virtual void dispose();

    // Derived values.
    const OmbrevoComposerSettings &settings() const { return *composerSettings; }
    bool settingsLoaded() const;
    qint64 planMinimumDelay() const;
    bool hasPendingInputs() const { return !pendingInputs.isEmpty(); }
    bool hasValidDelaySettings() const;
    std::optional<QString> delayValidationError() const;
    bool hasCurrentPreview() const;
    bool canUsePreview() const;
    std::optional<QString> offerValidationError() const;
    QList<double> activeLadderPrices() const;
    QString displayCurrencyCode() const;
    // The 28 values the shown preview must have been computed for.
    Json previewInputs() const;

    static int normalizeDiscountPercent(double value);
    static bool requiresPersonaForDiscount(double value) { return value > 45; }
    static QList<int> renderedTranchesForMode(bool showTwoAndFour);

signals:
    void changed();
};

// The inputs as saved options (25 entries; the offset 0 `forPreferences`).
Json ombrevoSavedOptions(const OmbrevoControllerState &state, bool forPreferences = false);
// Reads saved options back; throws OmbrevoFormatError for an id or code that is no text, or for
// delay settings without a valid range.
void applyOmbrevoSavedOptions(OmbrevoControllerState &state, const Json &options);

} // namespace kavelin::ombrevo
