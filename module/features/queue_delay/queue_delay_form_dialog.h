#pragma once

#ifndef Q_MOC_RUN
#include "queue_delay/queue_delay_form_controller.h"
#endif
#include "plugin_api/subscription.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace kavelin::relance {

class QueueDelayCommentField;
class QueueDelayCountrySelector;
class QueueDelayGlassDropdown;
class QueueDelayGlassFrame;
class QueueDelayPriceChip;
class QueueDelayPricingCard;
class QueueDelaySourceSelector;
class QueueDelayWarningPanel;

// What a Queue Delay dialog is opened with.
struct QueueDelayFormDialogArgs {
    QString conversationId; // empty: a prospect typed in by hand
    QueueDelayLeadSource leadSource = QueueDelayLeadSource::kavelin;
    std::shared_ptr<RelancesRepository> repository;
    QString source;
    bool manualEntry = false;
    std::function<Task<void>(QueueDelayEntry)> onSaved;
    std::optional<QueueDelayConversationSeed> seed;
    Clock *clock = nullptr;
    std::function<bool()> isOwner;
    std::function<QueueDelayReservedTab()> reserveTab;
};

// The Queue Delay dialog: a frosted frame over the form state, showing the loading box, the
// fatal view or the form (header and chips, badges, warnings, identity grid, due schedule,
// comments, price section, actions). Its widgets are made once and brought up to date on every
// change of the state, so a field being typed in keeps its focus and caret.
class QueueDelayFormDialog final : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, fatal, form };

    // Callbacks left empty in `inputs` are the dialog's own: the pickers, the confirmation and
    // the notices open over this dialog; `close` closes the popup that holds it.
    explicit QueueDelayFormDialog(QueueDelayFormController::Inputs inputs, QWidget *parent = nullptr);
    ~QueueDelayFormDialog() override;

    QueueDelayFormController &controller() { return *_controller; }
    QueueDelayGlassFrame *frame() const { return _frame; }
    View view() const;
    // The texts of the header's chips, in order (empty while they are hidden).
    QStringList chipLabels() const;
    // The identity grid's columns at the current width.
    int columns() const { return _columns; }
    // Copies the conversation's phone (nothing while masked or blank), then says so.
    void copyPhone();

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildLoading();
    void buildFatal();
    void buildForm();
    QWidget *buildHeader();
    QWidget *buildIdentity();
    QWidget *buildSchedule();
    QWidget *buildComments();
    QWidget *buildPrice();
    QWidget *buildActions();
    void refresh();
    void refreshHeader();
    void refreshIdentity();
    void refreshSchedule();
    void refreshComments();
    void refreshPrice();
    void refreshActions();
    void placeIdentityFields();
    void applyLook();
    void bindLine(QLineEdit *edit, QueueDelayTextField &field);
    Task<void> chooseProduct();
    Task<void> chooseSalesProduct();
    void closeWithoutResult();

    std::unique_ptr<QueueDelayFormController> _controller;
    QueueDelayGlassFrame *_frame = nullptr;
    QStackedLayout *_stack = nullptr;
    QWidget *_loadingView = nullptr, *_fatalView = nullptr, *_formView = nullptr;
    QueueDelayWarningPanel *_fatalPanel = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr; // the form's column, inside `_scroll` once the form first shows

    // Header.
    QLabel *_subtitle = nullptr;
    QWidget *_chips = nullptr;
    QStringList _chipTexts;
    QToolButton *_close = nullptr;
    QWidget *_entryBadge = nullptr, *_hydratingBadge = nullptr;
    QWidget *_badges = nullptr;
    QueueDelayWarningPanel *_infoWarning = nullptr, *_phoneWarning = nullptr, *_errorPanel = nullptr;

    // Identity.
    QWidget *_identity = nullptr;
    QGridLayout *_identityGrid = nullptr;
    QList<QWidget *> _identityFields;
    QWidget *_nameField = nullptr, *_phoneField = nullptr, *_leadField = nullptr, *_countryField = nullptr,
            *_productField = nullptr, *_storeField = nullptr, *_salesProductField = nullptr;
    QLineEdit *_name = nullptr, *_phone = nullptr;
    QLabel *_phoneValue = nullptr;
    QToolButton *_copyPhone = nullptr;
    QueueDelaySourceSelector *_lead = nullptr;
    QueueDelayCountrySelector *_country = nullptr;
    QueueDelayGlassDropdown *_store = nullptr;
    QAbstractButton *_salesProduct = nullptr;
    QAbstractButton *_product = nullptr;
    QLabel *_salesStatus = nullptr, *_description = nullptr;
    QProgressBar *_salesProgress = nullptr; // a thin bar under the shop fields while the catalog loads
    QAbstractButton *_salesRetry = nullptr;
    int _columns = 0;

    // Schedule.
    QWidget *_schedule = nullptr;
    QLabel *_dueDay = nullptr, *_dueTime = nullptr;

    // Comments.
    QueueDelayCommentField *_comment = nullptr, *_agentComment = nullptr;

    // Price.
    QWidget *_catalogPrice = nullptr, *_appliedPrice = nullptr;
    QWidget *_catalogCardSlot = nullptr;
    QueueDelayPricingCard *_catalogCard = nullptr;
    QLabel *_catalogDescription = nullptr;
    QWidget *_sourceChips = nullptr;
    QList<QAbstractButton *> _sourceButtons;
    QLabel *_galbernNote = nullptr, *_catalogGalbernNote = nullptr;
    QWidget *_offerControls = nullptr, *_discountControls = nullptr, *_amountControls = nullptr;
    QAbstractButton *_findOffers = nullptr;
    QComboBox *_offers = nullptr;
    QLabel *_offersStatus = nullptr, *_offerExcerpt = nullptr;
    QLineEdit *_discount = nullptr, *_amount = nullptr;
    QLabel *_discountBase = nullptr, *_amountEstimate = nullptr;
    QWidget *_chipSlot = nullptr;
    QueueDelayPriceChip *_priceChip = nullptr;
    QString _priceChipKey;
    QToolButton *_addMessages = nullptr;
    QAbstractButton *_refreshPrice = nullptr;
    QueueDelayWarningPanel *_galbernWarning = nullptr;
    QWidget *_previewSlot = nullptr, *_preview = nullptr;
    QString _previewKey;
    QWidget *_bypassBadge = nullptr;

    // Actions.
    QAbstractButton *_cancel = nullptr, *_save = nullptr, *_saveOpen = nullptr;

    Subscription _privacy; // masked texts follow the privacy mode
    bool _refreshing = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Shows the dialog over `context` (a barrier that does not close it); the result after a save,
// none when it was closed without one.
Task<std::optional<QueueDelayFormResult>> showQueueDelayFormDialog(QWidget *context, QueueDelayFormDialogArgs args);

// The time picker of the due schedule: the hour and the minute typed in two fields, 24-hour,
// "Valider"/"Annuler", on the look's surface at 75 % over a light blur.
Task<std::optional<QTime>> showQueueDelayTimePicker(QWidget *context, QTime initialTime);

} // namespace kavelin::relance
