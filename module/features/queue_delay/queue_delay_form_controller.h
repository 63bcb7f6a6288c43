#pragma once

#ifndef Q_MOC_RUN
#include "queue_delay/relances_repository.h"
#endif
#include "queue_delay/queue_delay_price_math.h"
#include "queue_delay/queue_delay_text_field.h"
#include "queue_delay/relance_records.h"
#include "runtime/clock/clock.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>


namespace kavelin::relance {

// The state fields of the Queue Delay form (text fields apart), with their initial values.
struct QueueDelayFormStateFields {
    std::optional<QueueDelayConversationSeed> seed;
    std::optional<QueueDelayEntry> existingEntry;
    std::optional<QueueDelayPriceSnapshot> snapshot;
    std::optional<QueueDelayPriceSnapshot> workspaceCatalogSnapshot;
    QString requestId; // one per form: a retried catalog order is the same request
    std::optional<QueueDelaySalesCatalogData> salesCatalogData;
    std::optional<QueueDelaySalesProduct> selectedSalesProduct;
    std::optional<QString> selectedStoreId;
    std::optional<QString> selectedStoreSource;
    bool salesCatalogLoading = false;
    std::optional<QString> salesCatalogError;
    QList<RelanceCountryOption> countries;
    QStringList productNames;
    QList<QueueDelayProductOption> productOptions;
    bool productCatalogUnavailable = false; // the last product load failed (not an empty catalogue)
    QueueDelayLeadSource leadSource = QueueDelayLeadSource::kavelin;
    bool loading = false;
    bool saving = false;
    bool snapshotLoading = false;
    bool appendingRecentMessages = false;
    bool reloadingConversationInfo = false;
    bool hydratingConversation = false;
    bool missingSnapshotBypassConfirmed = false;
    bool refreshGalbernOnSave = true;
    bool commentEditedByUser = false;
    bool agentCommentEditedByUser = false;
    bool commentExpanded = false;
    bool agentCommentExpanded = false;
    bool conversationOffersLoading = false;
    bool settingCommentText = false;
    bool settingAgentCommentText = false;
    bool applyingEntryPricing = false;
    std::optional<QString> formError;
    std::optional<QString> formErrorDetails;
    std::optional<QString> conversationInfoError;
    std::optional<QString> conversationInfoErrorDetails;
    std::optional<QString> priceError;
    std::optional<QString> priceErrorDetails;
    std::optional<QString> conversationOffersError;
    // None only when an entry's due date could not be read: the agent must choose a day.
    std::optional<QDateTime> dueDate;
    std::optional<QTime> dueTime;
    bool dueScheduleTouched = false;
    QString phone;
    QString phoneDigits;
    QString countryIso2 = kRelanceDefaultCountry;
    QString countryName = QStringLiteral("Cameroun");
    QString productName;
    QueueDelayPriceSource priceSource = QueueDelayPriceSource::galbernAuto;
    std::optional<QueueDelayConversationOfferCandidate> selectedConversationOffer;
    QList<QueueDelayConversationOfferCandidate> conversationOffers;
    double manualBasePriceFcfa = 990000;
    int salesCatalogGeneration = 0;
    int snapshotGeneration = 0;
};

// The inference record of a manual amount, as the snapshot's raw map carries it.
Json queueDelayInferenceRecord(const QueueDelayDiscountInference &inference, double inputPrice, double base);

// "09h05".
QString formatQueueDelayTime(const QTime &time);

// The whole state of the Queue Delay dialog, without any widget: it fills itself (the seed, the
// conversation's entry and server seed, the reference data, a price snapshot), computes the
// price of the chosen source and the due schedule, validates and saves. The view draws it and
// forwards what the agent does; `changed` asks it to draw again. Every load checks, after each
// wait, that the form is still open; overlapping snapshot and catalog loads carry generations.
class QueueDelayFormController final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<RelancesRepository> repository;
        QString conversationId;  // empty: a prospect typed in by hand
        std::optional<QueueDelayConversationSeed> seed;
        QString source;          // where the form was opened; "kavelin_…" reserves a tab for the hand-off
        bool manualEntry = false;
        QueueDelayLeadSource leadSource = QueueDelayLeadSource::kavelin;
        // Runs with the saved entry before the form closes; a failure there is only logged.
        std::function<Task<void>(QueueDelayEntry)> onSaved;
        Clock *clock = nullptr; // none: the shared clock
        // Whether the signed-in actor is the workspace's owner; none or a throw: not the owner.
        std::function<bool()> isOwner;
        // Reserves the hand-off's tab at the press of "Enregistrer et ouvrir Tovardine".
        std::function<QueueDelayReservedTab()> reserveTab;
        // "Confirmer la sauvegarde sans prix": answers yes or no.
        std::function<Task<bool>()> confirmMissingSnapshot;
        // A short notice (4 s, with a close button) through the application's feedback layer.
        std::function<void(QString text)> showNotice;
        // The date picker (initial, first, last selectable day) and the time picker; none: cancelled.
        std::function<Task<std::optional<QDate>>(QDate initial, QDate first, QDate last)> pickDate;
        std::function<Task<std::optional<QTime>>(QTime initial)> pickTime;
        // Closes the dialog: the result after a save, none otherwise.
        std::function<void(std::optional<QueueDelayFormResult>)> close;
    };

    static inline const QString kCatalogUnavailable = QStringLiteral("Catalogue produits indisponible. Réessayez.");
    static inline const QString kDueDayMissing = QStringLiteral("Choisissez la date de relance avant d’enregistrer.");
    static inline const QString kDueDayPast = QStringLiteral("La date de relance est déjà passée : choisissez aujourd’hui ou une date à venir.");

    // Primes the fields from the seed at once and starts the bootstrap (`initState`).
    explicit QueueDelayFormController(Inputs inputs, QObject *parent = nullptr);
    ~QueueDelayFormController() override;

    // The end: drops the reserved tab, detaches the text fields; loads still running change nothing.
    void dispose();
    bool isMounted() const { return _mounted; }

    const QueueDelayFormStateFields &fields() const { return _s; }
    const Inputs &inputs() const { return _in; }
    QueueDelayTextField &nameController() { return _name; }
    QueueDelayTextField &phoneController() { return _phone; }
    QueueDelayTextField &commentController() { return _comment; }
    QueueDelayTextField &agentCommentController() { return _agentComment; }
    QueueDelayTextField &manualDiscountController() { return _manualDiscount; }
    QueueDelayTextField &manualAmountController() { return _manualAmount; }

    // Derived getters.
    bool isManualEntry() const { return _in.manualEntry; }
    bool hasConversationId() const { return !_in.conversationId.trimmed().isEmpty(); }
    bool usesSalesCatalog() const;
    bool usesConfiguredGalbern() const;
    bool hasSnapshot() const;
    bool hasPhone() const;
    QString defaultProductName() const;
    QString defaultCountryIso2() const;
    bool canBypassMissingSnapshot() const;
    bool canSaveCurrentForm() const;
    QueueDelayReservedTab takeRelanceTab();

    void setCommentText(const QString &text);
    void setAgentCommentText(const QString &text);
    void setCommentExpanded(bool expanded);
    void setAgentCommentExpanded(bool expanded);
    void setLeadSource(QueueDelayLeadSource source);

    // Hydration.
    void primeInitialStateFromSeed();
    Task<void> bootstrap();
    Task<void> bootstrapManualEntry();
    Task<std::optional<QueueDelayEntry>> loadExistingEntry();
    Task<std::optional<QueueDelayConversationSeed>> loadServerSeed(QString reason);
    void recordConversationInfoError(const std::exception_ptr &error, const QString &message);
    static std::optional<QueueDelayConversationSeed> mergeSeeds(const std::optional<QueueDelayConversationSeed> &local,
                                                                const std::optional<QueueDelayConversationSeed> &server);
    static bool isSeedIncomplete(const QueueDelayConversationSeed &seed);
    void applyResolvedConversationState(const std::optional<QueueDelayEntry> &entry, bool overwriteName,
                                        const std::optional<QueueDelayConversationSeed> &seed);
    QString resolveCountryName(const QString &name, const QString &iso) const;
    QString countryNameFor(const QString &iso) const;
    Task<void> reloadConversationInfo();
    Task<void> loadReferenceData();
    void scheduleBootstrapSnapshotLoad();

    // The identity controls: a country or a product chosen reloads the price.
    void selectCountry(const QString &iso2);
    void selectProduct(const QString &name);

    // Loads of the price snapshot, the conversation's offers and the sales catalog.
    Task<void> loadSnapshot();
    Task<void> loadConversationOffers();
    Task<void> loadSalesCatalog(std::optional<QString> storeId = std::nullopt, std::optional<QString> source = std::nullopt);
    void selectSalesProduct(const QueueDelaySalesProduct &product);

    // The price sources.
    void refreshManualPricePreview();
    void selectPriceSource(QueueDelayPriceSource source);
    void selectConversationOffer(const QString &messageId);
    void markSnapshotStale();
    void applyPricingFromEntry(const QueueDelayEntry &entry);
    Task<void> confirmMissingSnapshotBypass();
    QueueDelayPriceSnapshot buildSelectedPriceSnapshot(std::optional<double> discountPercent, QueueDelayPriceSource source, double base,
                                                       double price,
                                                       const std::optional<QueueDelayConversationOfferCandidate> &conversationOffer = std::nullopt,
                                                       std::optional<double> threeXEachFcfa = std::nullopt,
                                                       std::optional<double> threeXTotalFcfa = std::nullopt,
                                                       std::optional<double> fiveXEachFcfa = std::nullopt,
                                                       std::optional<double> fiveXTotalFcfa = std::nullopt,
                                                       std::optional<Json> inference = std::nullopt) const;

    // The due schedule (days in calendar days, hours crossing midnight move the day).
    QDateTime dateOnly(const QDateTime &value) const;
    QDateTime dateTimeWithTime(const QDateTime &date, const QTime &time) const;
    std::optional<QDateTime> selectedDueAt() const;
    static QString dateParam(const QDateTime &value);
    QString formatDueSchedule() const;
    QTime currentHourTime() const;
    void applyDueScheduleFromEntry(const QueueDelayEntry &entry, bool force);
    void shiftDueDateByDays(int days);
    void resetDueDateToToday();
    void shiftDueTimeByHours(int hours);
    Task<void> pickDate();
    Task<void> pickTime();

    // The actions.
    Task<void> saveFromButton(bool openTovardine);
    Task<void> handleSave(bool openTovardine);
    Task<void> handleManualSave(bool openTovardine);
    Task<void> appendRecentIncomingMessages(int count);
    void cancel(); // "Annuler": closes without a result, unless a save runs

signals:
    void changed();

private:
    // The local time of the form's clock.
    QDateTime nowLocal() const;
    void rebuild();
    void handleNameChanged();
    void handlePhoneChanged();
    void handleCommentChanged();
    void handleAgentCommentChanged();
    void handleManualPriceInputChanged();
    void applySalesProduct(const QueueDelaySalesProduct &product);
    void setPriceErrorFrom(const std::exception_ptr &error, const QString &fallback);
    void setFormErrorFrom(const std::exception_ptr &error, const QString &fallback);
    void closeWithResult(const QueueDelayEntry &entry, bool openTovardine);
    std::optional<QueueDelaySalesCatalogCalls> salesCatalog() const;

    Inputs _in;
    Clock *_clock = nullptr;
    QueueDelayFormStateFields _s;
    QueueDelayReservedTab _reservedTab;
    QueueDelayTextField _name, _phone, _comment, _agentComment, _manualDiscount, _manualAmount;
    QList<std::pair<QueueDelayTextField *, int>> _listeners;
    bool _mounted = true;
    bool _firstFrameShown = false; // before it, a recomputed price is stored without a rebuild
    Timer _firstFrame;
    Timer _bootstrapSnapshot; // the snapshot asked for after the first frame
};

} // namespace kavelin::relance
