#pragma once

#include "offers/ombrevo_conversation_country.h"
#include "offers/ombrevo_insert_action.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clock;
class QLabel;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace supabase {
class SupabaseClient;
}
namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::ombrevo {

class OmbrevoComposerActions;
class OmbrevoComposerLayout;
class OmbrevoController;
class OmbrevoCountrySelector;
class OmbrevoDiscountBox;
class OmbrevoExcelControls;
class OmbrevoLivePreview;
class OmbrevoOfferViewport;
class OmbrevoAllPlansOption;
class OmbrevoPlanCopyButtons;
class OmbrevoPricingOptions;
class OmbrevoQuickOptions;
class OmbrevoSettlementPanel;
class OmbrevoTargetPicker;

// The sheet on which an agent builds an instalment offer for the open conversation and copies,
// inserts or sends it. Every value lives in the controller; the sheet lays it out and owns the
// three ways of using the offer. Rebuilt in place on every notification, so typed text, focus
// and scroll positions survive, also across a switch between its wide and compact forms.
class OmbrevoComposerSheet final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::optional<QString> conversationId;
        std::optional<OmbrevoConversationCountry> conversationCountry;
        OmbrevoController *controller = nullptr; // none: the sheet makes and owns its own
        std::function<void(QString text)> onInsertText;
        std::optional<OmbrevoInsertGuard> insertGuard;
        std::function<Task<bool>(QString text)> onSendText;
        std::optional<OmbrevoFeedbackScope> feedback; // the composer's notice routes
        bool ownerMode = false;
        bool embedded = false;
        bool allowSend = true;
        supabase::SupabaseClient *client = nullptr; // for a controller the sheet makes
        Clock *clock = nullptr;                     // none: the shared clock
        const ui::ForegroundState *foreground = nullptr;
        OmbrevoClipboardWrite clipboard;            // none: the host's clipboard
        std::function<void()> close;                // none: the popup holding the sheet closes
    };
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Réessayez.");
    static inline const QString kSendRefused = QStringLiteral("Envoi non effectué. Le brouillon est conservé.");
    static inline const QString kSendFailed = QStringLiteral("Envoi impossible. Le brouillon est conservé.");

    explicit OmbrevoComposerSheet(Config config, QWidget *parent = nullptr);
    ~OmbrevoComposerSheet() override;

    OmbrevoController *controller() const { return _controller; }
    bool sending() const { return _sending; }
    bool wide() const { return _wide; }
    OmbrevoOfferViewport *offerViewport() const { return _viewport; }
    OmbrevoOfferViewport *settlementViewport() const { return _settlementViewport; }
    OmbrevoOfferViewport *compactViewport() const { return _compactViewport; }
    OmbrevoSettlementPanel *settlementPanel() const { return _settlementPanel; }
    OmbrevoQuickOptions *quickOptions() const { return _options; }
    OmbrevoPricingOptions *pricingOptions() const { return _pricing; }
    // 0 the offer ("Ombrevo"), 1 the immediate settlement ("Ferlund").
    int tab() const { return _tab; }
    void selectTab(int index);
    void showCompactPreview(bool shown);
    OmbrevoComposerActions *actions() const { return _actions; }
    OmbrevoExcelControls *grid() const { return _grid; }
    OmbrevoTargetPicker *targetPicker() const { return _picker; }
    OmbrevoComposerLayout *workbench() const { return _workbench; }
    QLabel *statusLine() const { return _status; }
    QWidget *header() const { return _headerBox; }
    QWidget *tabHeader() const { return _tabHeader; }

    Task<void> copyPreviewText();
    Task<void> insertPreviewText();
    Task<void> sendPreviewText();
    Task<void> openPersonaDialog();
    Task<void> openCustomDiscountPicker();
    OmbrevoCountrySelector *countryButton() const { return _countryButton; }
    OmbrevoCountrySelector *countryChips() const { return _countryChips; }
    bool personaDialogOpen() const { return _personaDialogOpen; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The offer text once a fresh preview confirmed it, with its serial; none when it cannot be
    // used or the sheet went meanwhile.
    Task<std::optional<std::pair<QString, int>>> freshPreviewText();
    void build();
    void refresh();
    void arrange();
    void arrangeHeader();
    void applyMargins();
    void closeSheet();

    Config _config;
    OmbrevoController *_controller = nullptr;
    std::unique_ptr<OmbrevoController> _ownedController;
    std::unique_ptr<OmbrevoLivePreview> _livePreview;
    // Shared with a running insertion, which may outlive the sheet.
    std::shared_ptr<OmbrevoInsertAction> _insertAction = std::make_shared<OmbrevoInsertAction>();
    bool _sending = false;
    bool _personaDialogOpen = false;
    bool _previewVisible = true;
    bool _compactPreview = false;
    bool _wide = true;
    int _tab = 0;
    static constexpr int kHeaderColumnWidth = 260;
    static constexpr int kStatusInRowWidth = 220;
    QStackedWidget *_pages = nullptr;
    QWidget *_headerBox = nullptr, *_titleGroup = nullptr;
    class QGridLayout *_headerGrid = nullptr;
    QToolButton *_close = nullptr;
    QWidget *_statusBox = nullptr;
    QWidget *_tabHeader = nullptr, *_headerWrap = nullptr, *_headerColumn = nullptr, *_tabButtonsBox = nullptr;
    class QBoxLayout *_tabHeaderBox = nullptr;
    int _headerForm = -1; // which arrangement the header has: see arrangeHeader()
    QPushButton *_tabButtons[2] = {nullptr, nullptr};
    OmbrevoQuickOptions *_options = nullptr;
    OmbrevoAllPlansOption *_allPlans = nullptr;
    OmbrevoPricingOptions *_pricing = nullptr;
    OmbrevoCountrySelector *_countryButton = nullptr;
    OmbrevoCountrySelector *_countryChips = nullptr;
    QPushButton *_otherDiscount = nullptr;
    QStackedWidget *_tabStack = nullptr;
    OmbrevoSettlementPanel *_settlementPanel = nullptr;
    class QScrollArea *_settlementScroll = nullptr;
    OmbrevoOfferViewport *_settlementViewport = nullptr;
    OmbrevoComposerLayout *_settlementWorkbench = nullptr;
    QWidget *_compactColumn = nullptr;
    QWidget *_content = nullptr;
    OmbrevoTargetPicker *_picker = nullptr;
    QLabel *_status = nullptr;
    QToolButton *_saveSnapshot = nullptr;
    QPushButton *_previewToggle = nullptr;
    QWidget *_editor = nullptr;
    OmbrevoExcelControls *_grid = nullptr;
    OmbrevoPlanCopyButtons *_planCopy = nullptr;
    OmbrevoDiscountBox *_discounts = nullptr;
    class QBoxLayout *_discountRow = nullptr;
    QLabel *_delayLimits = nullptr;
    QPushButton *_priceList = nullptr;
    OmbrevoOfferViewport *_viewport = nullptr;
    OmbrevoComposerLayout *_workbench = nullptr;
    QStackedWidget *_compactViews = nullptr;
    QWidget *_compactConfiguration = nullptr;
    OmbrevoOfferViewport *_compactViewport = nullptr;
    OmbrevoComposerActions *_actions = nullptr;
};

} // namespace kavelin::ombrevo
