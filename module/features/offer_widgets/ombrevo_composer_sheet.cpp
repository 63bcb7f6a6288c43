/*
 * Runs the offer composer sheet around one controller, configured from outside or owned by the
 * sheet. build() creates the widgets once, arrange() moves the same editing widgets between a wide
 * and a compact form, and refresh() copies the controller's state into them whenever it signals a
 * change. Input goes the other way, through callbacks that call the controller. Copying, inserting
 * and sending first wait for the live preview to validate, and weak pointers are tested after the
 * wait because the sheet or the controller may be gone by then. build() has to run before the
 * first arrange() or refresh(), which use its widgets without testing them.
 */
#include "offer_widgets/ombrevo_composer_sheet.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_offer_send.h"
#include "offers/ombrevo_live_preview.h"
#include "offer_widgets/ombrevo_composer_actions.h"
#include "offer_widgets/ombrevo_composer_layout.h"
#include "offer_widgets/ombrevo_country_selector.h"
#include "offer_widgets/ombrevo_discount_box.h"
#include "offer_widgets/ombrevo_excel_controls.h"
#include "offer_widgets/ombrevo_offer_viewport.h"
#include "offer_widgets/ombrevo_plan_copy_buttons.h"
#include "offer_widgets/ombrevo_price_list.h"
#include "offer_widgets/ombrevo_pricing_options.h"
#include "offer_widgets/ombrevo_quick_options.h"
#include "offer_widgets/ombrevo_settlement_panel.h"
#include "offer_widgets/ombrevo_schedule_panel.h"
#include "offer_widgets/ombrevo_surface.h"
#include "offer_widgets/ombrevo_target_picker.h"
#include "ui/wrap_layout.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::ombrevo {

namespace composer_sheet_detail {

// The key becomes the object name, and arrange() finds the wide editor's scroll area again by that
// name, so the two strings must stay equal. The content follows the viewport's width, which is why
// the horizontal bar can stay off.
QScrollArea *scrollOf(const QString &key) {
    auto *area = new QScrollArea;
    area->setObjectName(key);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

// Keeps the scale between 1.0 and 1.5 for the width limit in arrange(): a factor of 0.8 counts as
// 1.0 and a factor of 2.0 as 1.5, so the limit moves between 1100 and 1650 px.
double textScale() { return std::clamp(ui::TextScale::instance().factor(), 1.0, 1.5); }

// The offer text once a fresh preview confirmed it, with the serial it was read at; none when it
// cannot be used. Holds nothing of the sheet.
Task<std::optional<std::pair<QString, int>>> freshOfferText(QPointer<OmbrevoController> controller, Task<bool> validating) {
    // The controller is tested only after the wait, since it can be destroyed or disposed
    // meanwhile. Text and serial are then read with no further wait between them, so they belong
    // together. Text made only of spaces counts as none.
    const bool fresh = co_await std::move(validating);
    if (!controller || controller->disposed || !fresh) co_return std::nullopt;
    const QString text = controller->preview.copyText.trimmed();
    if (text.isEmpty()) co_return std::nullopt;
    co_return std::make_pair(text, controller->previewRequestSerial);
}

} // namespace composer_sheet_detail

// The order of the numbered steps matters: the controller is chosen and its context set before
// build() hands it to the child widgets, and the widgets exist before the changed signal is
// connected to refresh().
OmbrevoComposerSheet::OmbrevoComposerSheet(Config config, QWidget *parent) : QWidget(parent), _config(std::move(config)) {
    setObjectName(QStringLiteral("ombrevo-composer-sheet"));
    Clock &clock = _config.clock ? *_config.clock : Clock::shared();
    // Has to be settled before build(), which passes this function on to the child widgets.
    if (!_config.clipboard) _config.clipboard = writeOmbrevoClipboard;
    // 1. The configured controller, else one of the sheet's own.
    const bool created = _config.controller == nullptr;
    // The sheet deletes and disposes only a controller it created here; a configured one stays
    // with its owner, and the destructor merely disconnects from it.
    if (created) {
        auto repository = std::make_shared<OmbrevoRepository>(_config.client, clock);
        _ownedController = std::make_unique<OmbrevoController>(_config.ownerMode, std::move(repository), clock);
        _controller = _ownedController.get();
    } else {
        _controller = _config.controller;
    }
    // 2. A first-payment offset never carries over into a new opening.
    bool contextChanged = false;
    if (_controller->firstPaymentOffsetDays != 0) {
        _controller->firstPaymentOffsetDays = 0;
        // The current preview was asked for with the old offset, so it is dropped together with
        // it. With the offset already at 0 nothing is invalidated and a configured controller
        // keeps its preview.
        _controller->invalidatePreview();
        contextChanged = true;
    }
    // 3. The conversation's country hints.
    const bool hasContext = _config.conversationId || _config.conversationCountry;
    // A configured controller without any hint is left alone and keeps the country context it
    // already has. One created here gets the call in every case, with an empty country when none
    // is configured.
    if (created || hasContext) {
        if (_controller->setConversationCountryContext(_config.conversationCountry.value_or(OmbrevoConversationCountry{}),
                                                       _config.conversationId, true))
            contextChanged = true;
    }
    // refresh() and arrange() test few of the widget pointers, so the widgets must exist before
    // the signal is connected further down and before the first refresh.
    build();
    // 4. A configured controller re-reads the country after the first frame.
    if (!created && contextChanged) {
        // The generation is noted now and compared when the queued call runs. If another country
        // context was set in between, the numbers differ and this older request does nothing.
        const int generation = _controller->countryContextGeneration;
        QPointer<OmbrevoComposerSheet> self = this;
        QMetaObject::invokeMethod(
            this,
            [self, generation]() {
                if (self && self->_controller->countryContextGeneration == generation)
                    self->_controller->refreshConversationCountryContext(generation);
            },
            Qt::QueuedConnection);
    }
    // 5. A controller of the sheet's own starts loading.
    if (created) _controller->bootstrap(_config.ownerMode, _config.conversationId);
    // 6. Follow the controller.
    connect(_controller, &OmbrevoControllerState::changed, this, &OmbrevoComposerSheet::refresh);
    // 7. The live re-check, for a controller of the sheet's own, while the sheet is there and its
    // popup (when it has one) is shown.
    QPointer<OmbrevoComposerSheet> self = this;
    // A sheet outside a popup counts as present even while hidden; inside a popup it must also be
    // visible. The predicate holds a weak pointer, so it answers false once the sheet is gone.
    _livePreview = std::make_unique<OmbrevoLivePreview>(
        _controller, created, [self]() { return self && (!message::kavelinPopupOf(self) || self->isVisible()); }, _config.foreground);
    // The controller was bootstrapped before its signal was connected, so this call brings the
    // widgets up to whatever state it has reached.
    refresh();
}

// The order keeps late calls out: the live preview stops first, then the controller's signals to
// the sheet are cut, and only then is an owned controller disposed, so nothing it emits while
// shutting down reaches refresh() on a half-destroyed sheet.
OmbrevoComposerSheet::~OmbrevoComposerSheet() {
    if (_livePreview) _livePreview->dispose();
    if (_controller) disconnect(_controller, nullptr, this, nullptr);
    if (_ownedController) _ownedController->dispose();
}

// Creates the widgets in their wide form, with the editing sides inside the workbenches. The first
// compact arrange() moves them from there, and texts that depend on the controller stay empty
// until refresh().
void OmbrevoComposerSheet::build() {
    namespace d = composer_sheet_detail;
    Clock &clock = _config.clock ? *_config.clock : Clock::shared();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new OmbrevoSurface(this);
    outer->addWidget(surface);
    auto *surfaceColumn = new QVBoxLayout(surface);
    surfaceColumn->setContentsMargins(16, 12, 16, 12);
    // The order of adding fixes the page numbers refresh() uses: 0 for the loading page, 1 for the
    // content.
    _pages = new QStackedWidget;
    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    // An empty range from 0 to 0 makes Qt show a busy bar without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    _pages->addWidget(loading);
    _content = new QWidget;
    _pages->addWidget(_content);
    surfaceColumn->addWidget(new OmbrevoResizedViewport(_pages, surface));

    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Header: the title, the close button, the target picker; placed by arrangeHeader().
    _headerBox = new QWidget(_content);
    _headerBox->setObjectName(QStringLiteral("ombrevo-header"));
    _headerGrid = new QGridLayout(_headerBox);
    _headerGrid->setContentsMargins(0, 0, 0, 0);
    _headerGrid->setVerticalSpacing(4);
    // Column 1 holds the picker when the header is one row and takes the spare width, which pushes
    // the close button in column 2 to the right edge.
    _headerGrid->setColumnStretch(1, 1);
    _titleGroup = new QWidget(_headerBox);
    auto *titleRow = new QHBoxLayout(_titleGroup);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto *tile = new QLabel(QStringLiteral("🧮"), _titleGroup);
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setObjectName(QStringLiteral("ombrevo-title-tile"));
    tile->setStyleSheet(QStringLiteral("#ombrevo-title-tile { border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                       "stop:0 rgba(120,140,255,120), stop:1 rgba(120,220,200,120)); }"));
    auto *title = new QLabel(QStringLiteral("Ombrevo"), _titleGroup);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::ExtraBold);
    title->setFont(titleFont);
    titleRow->addWidget(tile);
    titleRow->addWidget(title);
    // An embedded sheet gets no close button, so code that uses _close has to test it first, as
    // arrangeHeader() does.
    if (!_config.embedded) {
        _close = new QToolButton(_headerBox);
        _close->setObjectName(QStringLiteral("ombrevo-close"));
        _close->setText(QStringLiteral("✕"));
        _close->setToolTip(QStringLiteral("Fermer Ombrevo"));
        _close->setAccessibleName(_close->toolTip());
        connect(_close, &QToolButton::clicked, this, &OmbrevoComposerSheet::closeSheet);
    }
    _picker = new OmbrevoTargetPicker(_headerBox);
    column->addWidget(_headerBox);

    // Status line: under the header, or in the tab header with prices from the pricing product.
    _statusBox = new QWidget(_content);
    _statusBox->setObjectName(QStringLiteral("ombrevo-status-line"));
    auto *statusRow = new QHBoxLayout(_statusBox);
    statusRow->setContentsMargins(0, 0, 0, 0);
    _status = new QLabel(_statusBox);
    _status->setObjectName(QStringLiteral("ombrevo-status"));
    statusRow->addWidget(_status);
    _saveSnapshot = new QToolButton(_statusBox);
    _saveSnapshot->setText(QStringLiteral("🔖"));
    _saveSnapshot->setToolTip(QStringLiteral("Sauvegarder la proposition dans cette conversation"));
    _saveSnapshot->setAccessibleName(_saveSnapshot->toolTip());
    const QPointer<OmbrevoController> guard = _controller;
    connect(_saveSnapshot, &QToolButton::clicked, this, [guard]() {
        if (guard && !guard->disposed) guard->saveSnapshot();
    });
    statusRow->addWidget(_saveSnapshot);
    auto *year = new QLabel(QStringLiteral("↻"), _statusBox);
    year->setToolTip(QStringLiteral("Les éditions suivent automatiquement l’année courante."));
    statusRow->addWidget(year);
    statusRow->addStretch(1);
    column->addWidget(_statusBox);
    // Created before the quick options, which receive it in their constructor; it is therefore not
    // added to the column here.
    _previewToggle = new QPushButton(_content);
    _previewToggle->setObjectName(QStringLiteral("ombrevo-toggle-preview"));
    _previewToggle->setFlat(true);
    connect(_previewToggle, &QPushButton::clicked, this, [this]() {
        // Takes the focus from a field still being edited, so it gets its focus-out event before
        // the form around it changes.
        if (QWidget *focused = focusWidget()) focused->clearFocus();
        // In the compact form the button opens the preview page, and the way back is the callback
        // given to the compact viewport. In the wide form it folds the preview beside the editor
        // in or out.
        if (!_wide) {
            showCompactPreview(true);
            return;
        }
        _previewVisible = !_previewVisible;
        arrange();
        refresh();
    });

    // The tab header: the tab buttons, and with prices from the pricing product the country
    // search button and chips; arrangeHeader() places them by width.
    _tabHeader = new QWidget(_content);
    _tabHeader->setObjectName(QStringLiteral("ombrevo-tab-header"));
    _tabHeaderBox = new QBoxLayout(QBoxLayout::TopToBottom, _tabHeader);
    _tabHeaderBox->setContentsMargins(0, 0, 0, 0);
    _headerWrap = new QWidget(_tabHeader);
    // No member keeps this layout: built on the widget, it becomes that widget's layout, and
    // arrangeHeader() gets it back through layout().
    new ::ui::WrapLayout(6, 4, _headerWrap);
    _headerColumn = new QWidget(_tabHeader);
    _headerColumn->setObjectName(QStringLiteral("ombrevo-tab-header-column"));
    _headerColumn->setFixedWidth(kHeaderColumnWidth);
    auto *headerColumn = new QVBoxLayout(_headerColumn);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    _tabButtonsBox = new QWidget(_tabHeader);
    auto *tabRow = new ::ui::WrapLayout(6, 4, _tabButtonsBox);
    const QString tabLabels[2] = {QStringLiteral("Ombrevo"), QStringLiteral("Ferlund")};
    const QString tabGlyphs[2] = {QStringLiteral("🏷"), QStringLiteral("👛")};
    for (int i = 0; i < 2; ++i) {
        auto *button = new QPushButton(tabGlyphs[i] + QLatin1Char(' ') + tabLabels[i], _tabButtonsBox);
        button->setObjectName(QStringLiteral("ombrevo-tab-") + QString::number(i));
        button->setAccessibleName(tabLabels[i]);
        // There is no exclusive group, so clicking the active tab would uncheck it. The click also
        // runs selectTab(), whose refresh() sets both buttons from _tab again and so restores the
        // mark.
        button->setCheckable(true);
        button->setMinimumHeight(36);
        connect(button, &QPushButton::clicked, this, [this, i]() { selectTab(i); });
        tabRow->addWidget(button);
        _tabButtons[i] = button;
    }
    _countryButton = new OmbrevoCountrySelector(_controller, true, true, _config.clipboard, _tabHeader);
    _countryButton->setMaximumWidth(kHeaderColumnWidth);
    _countryChips = new OmbrevoCountrySelector(_controller, false, false, _config.clipboard, _tabHeader);
    column->addWidget(_tabHeader);
    _options = new OmbrevoQuickOptions(_controller, _previewToggle, _content);
    column->addWidget(_options);

    // arrangeHeader() measures the content's width, which also changes when the sheet's margins
    // do, so it is watched here and not only through the sheet's own resize.
    _content->installEventFilter(this);
    QPointer<OmbrevoComposerSheet> self = this;

    // The editing side: the grid, the plan copy buttons and the delay limits.
    _editor = new QWidget;
    _editor->setObjectName(QStringLiteral("ombrevo-payment-editor"));
    auto *editorColumn = new QVBoxLayout(_editor);
    editorColumn->setContentsMargins(0, 0, 6, 0);
    _grid = new OmbrevoExcelControls(_controller, clock, _editor);
    editorColumn->addWidget(_grid);
    // The quick discounts beside (or above) the plan buttons and the delay limits.
    _discountRow = new QBoxLayout(QBoxLayout::TopToBottom);
    _discountRow->setSpacing(10);
    _discounts = new OmbrevoDiscountBox(_controller, [self]() {
        if (self) self->openPersonaDialog();
    }, _editor);
    _discountRow->addWidget(_discounts, 0, Qt::AlignTop | Qt::AlignLeft);
    auto *side = new QVBoxLayout;
    _planCopy = new OmbrevoPlanCopyButtons(_controller, _config.clipboard, _editor);
    side->addWidget(_planCopy);
    _allPlans = new OmbrevoAllPlansOption(_controller, _editor);
    side->addWidget(_allPlans);
    _delayLimits = new QLabel(_editor);
    _delayLimits->setWordWrap(true);
    _delayLimits->setObjectName(QStringLiteral("ombrevo-delay-limits"));
    side->addWidget(_delayLimits);
    // The shared price list the price arrows step through.
    auto *priceList = new QPushButton(_editor);
    priceList->setObjectName(QStringLiteral("ombrevo-price-list"));
    connect(priceList, &QPushButton::clicked, this, [self]() {
        if (self && self->_controller) showOmbrevoPriceList(self, self->_controller);
    });
    _priceList = priceList;
    _otherDiscount = new QPushButton(QStringLiteral("🎚 Autre rabais"), _editor);
    _otherDiscount->setObjectName(QStringLiteral("ombrevo-other-discount"));
    _otherDiscount->setFlat(true);
    connect(_otherDiscount, &QPushButton::clicked, this, [self]() {
        if (self) self->openCustomDiscountPicker();
    });
    auto *priceListRow = new QHBoxLayout;
    priceListRow->addWidget(priceList);
    priceListRow->addWidget(_otherDiscount);
    priceListRow->addStretch(1);
    side->addLayout(priceListRow);
    auto *priceListNote = new QLabel(QStringLiteral("Les flèches du prix suivent cette liste. Vide : ajoutez des tarifs depuis Price List."), _editor);
    priceListNote->setWordWrap(true);
    QFont small = priceListNote->font();
    // Shrinks the note in proportion to the inherited font instead of fixing a size: 10.5 pt
    // becomes 9 pt.
    small.setPointSizeF(small.pointSizeF() * 12.0 / 14.0);
    priceListNote->setFont(small);
    side->addWidget(priceListNote);
    side->addStretch(1);
    _discountRow->addLayout(side, 1);
    _editor->installEventFilter(this);
    editorColumn->addLayout(_discountRow);
    _pricing = new OmbrevoPricingOptions(_controller, clock, _editor);
    editorColumn->addWidget(_pricing);
    editorColumn->addStretch(1);

    // One callback serves the three offer viewports. It holds a weak pointer, so a viewport that
    // still calls it after the sheet is gone does nothing.
    const auto copy = [self]() {
        if (self) self->copyPreviewText();
    };
    auto *wideEditor = d::scrollOf(QStringLiteral("ombrevo-compact-editor"));
    wideEditor->setWidget(_editor);
    // A scroll area makes its widget a child of its viewport, so in the wide form the viewport is
    // the editor's parent, the object eventFilter() compares with. A filter on the scroll area
    // itself would not match.
    wideEditor->viewport()->installEventFilter(this);
    _viewport = new OmbrevoOfferViewport(_controller, copy, {});
    // Page 0 is the offer workbench and page 1 the settlement workbench, the same numbers as _tab,
    // so arrange() can use _tab directly as the page.
    _tabStack = new QStackedWidget(_content);
    _tabStack->setObjectName(QStringLiteral("ombrevo-tab-stack"));
    _workbench = new OmbrevoComposerLayout(wideEditor, _viewport);
    _tabStack->addWidget(_workbench);
    // The Ferlund tab: the settlement panel beside the settlement message.
    _settlementPanel = new OmbrevoSettlementPanel(_controller);
    _settlementScroll = d::scrollOf(QStringLiteral("ombrevo-settlement-scroll"));
    _settlementScroll->setWidget(_settlementPanel);
    _settlementViewport = new OmbrevoOfferViewport(_controller, copy, {});
    // This viewport stays in settlement mode for good. The compact form has a single viewport for
    // both tabs, and selectTab() switches its mode instead.
    _settlementViewport->setSettlement(true, _config.clipboard);
    _settlementWorkbench = new OmbrevoComposerLayout(_settlementScroll, _settlementViewport);
    _tabStack->addWidget(_settlementWorkbench);
    column->addWidget(_tabStack, 1);

    _compactViews = new QStackedWidget(_content);
    _compactViews->setObjectName(QStringLiteral("ombrevo-compact-views"));
    _compactConfiguration = d::scrollOf(QStringLiteral("ombrevo-configuration-scroll"));
    qobject_cast<QScrollArea *>(_compactConfiguration)->viewport()->installEventFilter(this);
    // The compact configuration holds both tabs' editing sides; the one of the other tab hides.
    _compactColumn = new QWidget;
    auto *compactColumn = new QVBoxLayout(_compactColumn);
    compactColumn->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: arrange() inserts the moved widgets at positions 0 to 3, in front of
    // it, so they gather at the top.
    compactColumn->addStretch(1);
    _compactColumn->installEventFilter(this);
    qobject_cast<QScrollArea *>(_compactConfiguration)->setWidget(_compactColumn);
    // Page 0 is the configuration and page 1 the preview; arrange() picks one from
    // _compactPreview.
    _compactViews->addWidget(_compactConfiguration);
    _compactViewport = new OmbrevoOfferViewport(_controller, copy, [self]() {
        if (self) self->showCompactPreview(false);
    });
    _compactViews->addWidget(_compactViewport);
    column->addWidget(_compactViews, 1);

    // Stands below both stacks, so the same action row serves the wide and the compact form.
    _actions = new OmbrevoComposerActions(_controller, _content);
    column->addWidget(_actions);
}

void OmbrevoComposerSheet::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool OmbrevoComposerSheet::eventFilter(QObject *watched, QEvent *event) {
    // The compact column is watched as well, because in that form the tab header takes its width
    // from the column and not from the content.
    if (event->type() == QEvent::Resize && (watched == _content || watched == _compactColumn)) arrangeHeader();
    // The quick discounts stand beside the side column from 650 px of visible editor width: the
    // width of the scroll view holding the editor, never the editor's own (which its minimum
    // keeps wide once the row is side by side).
    if (event->type() == QEvent::Resize && _editor && (watched == _editor || watched == _editor->parentWidget())) {
        // The limit is inclusive: at 650 px the discounts stand beside the side column, at 649 px
        // above it. The event is only observed here and still reaches the widget.
        const int visible = _editor->parentWidget() ? _editor->parentWidget()->width() : _editor->width();
        _discountRow->setDirection(visible >= 650 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    return QWidget::eventFilter(watched, event);
}

void OmbrevoComposerSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    takeOmbrevoPopupLook(this);
}

// Chooses the form from the sheet's size, moves the shared widgets when the form changes, then
// shows the stack, page and button text that go with it. It may be called at any time after
// build(); without a change of form it only sets these again.
void OmbrevoComposerSheet::arrange() {
    const double s = composer_sheet_detail::textScale();
    const QSize box = size();
    applyMargins();
    // Only the width limit grows with the text: at a scale of 1.25 it is 1375 px, while the height
    // limit stays at 520 px. Both must be met.
    const bool wide = box.width() >= 1100 * s && box.height() >= 520;
    // The second test lets the block run while neither stack is visible, as before the first show,
    // when _wide may already equal the new value although nothing has been moved. The two inner
    // tests look at where the editor really is, so a repeated run moves nothing.
    if (wide != _wide || (!_compactViews->isVisible() && !_tabStack->isVisible())) {
        _wide = wide;
        // The editing sides move between the two forms; they are never rebuilt, so their state
        // stays.
        // The tab header and the options row go with them: above the tabs in the wide form, at
        // the top of the configuration's scrolling column in the compact one.
        auto *wideEditor = _workbench->findChild<QScrollArea *>(QStringLiteral("ombrevo-compact-editor"));
        auto *compact = qobject_cast<QBoxLayout *>(_compactColumn->layout());
        auto *column = qobject_cast<QBoxLayout *>(_content->layout());
        if (_wide && wideEditor && wideEditor->widget() != _editor) {
            for (QWidget *w : {_tabHeader, static_cast<QWidget *>(_options), _editor, static_cast<QWidget *>(_settlementPanel)})
                compact->removeWidget(w);
            // The position is looked up afresh for each insertion, so the tab header lands above
            // the options row and both directly above the tabs.
            column->insertWidget(column->indexOf(_tabStack), _tabHeader);
            column->insertWidget(column->indexOf(_tabStack), _options);
            wideEditor->setWidget(_editor);
            _settlementScroll->setWidget(_settlementPanel);
            // In the compact form the other tab's editing side was hidden, and Qt also hides a
            // widget when its parent changes, so the four are shown again explicitly.
            for (QWidget *w : {_tabHeader, static_cast<QWidget *>(_options), _editor, static_cast<QWidget *>(_settlementPanel)}) w->show();
        }
        if (!_wide && wideEditor && wideEditor->widget() == _editor) {
            // takeWidget() hands the editor back without deleting it and leaves the scroll area
            // empty. That emptiness is what the test for the way back to the wide form relies on.
            // The inserts below give both editing sides their new parent.
            wideEditor->takeWidget();
            _settlementScroll->takeWidget();
            column->removeWidget(_tabHeader);
            column->removeWidget(_options);
            compact->insertWidget(0, _tabHeader);
            compact->insertWidget(1, _options);
            compact->insertWidget(2, _editor);
            compact->insertWidget(3, _settlementPanel);
            _tabHeader->show();
            _options->show();
        }
    }
    // In the compact form both editing sides share one scrolling column, so only the active tab's
    // side may show. In the wide form they stand on separate pages and need no hiding.
    if (!_wide) {
        _editor->setVisible(_tab == 0);
        _settlementPanel->setVisible(_tab == 1);
    }
    _tabStack->setVisible(_wide);
    // Set even while the stack is hidden, so a later change to the wide form opens on the right
    // tab.
    _tabStack->setCurrentIndex(_tab);
    _compactViews->setVisible(!_wide);
    _compactViews->setCurrentIndex(_compactPreview ? 1 : 0);
    if (_wide) _previewToggle->setText(_previewVisible ? QStringLiteral("🙈 Refermer l’aperçu") : QStringLiteral("👁 Déplier l’aperçu de l’offre"));
    else _previewToggle->setText(QStringLiteral("👁 Aperçu"));
    arrangeHeader();
}

void OmbrevoComposerSheet::applyMargins() {
    // Margins of a sheet in a popup, which follow the pricing product; an embedded one takes its
    // whole box.
    if (_config.embedded || !layout()) return;
    const QSize box = size();
    const bool galbern = _controller && _controller->galbernEnabled;
    // Below 1100 px the side margin is a fixed 8 px. From there on it is a share of the width: at
    // 1200 px it is 30 px with galbernEnabled and 120 px without.
    const int side = box.width() < 1100 ? 8 : int(box.width() * (galbern ? 0.025 : 0.1));
    const int top = galbern ? 0 : 8;
    const int bottom = galbern ? 0 : (box.height() >= 600 ? 20 : 8);
    const QMargins margins(side, top, side, bottom);
    if (layout()->contentsMargins() != margins) layout()->setContentsMargins(margins);
}

// Places the header parts for the current widths. Each pass takes the movable widgets out of their
// possible layouts and adds them to the right ones, so it does not need to know where the last
// pass left them.
void OmbrevoComposerSheet::arrangeHeader() {
    if (!_controller) return;
    // The width the header and the tab header have: the content's in the wide form, the
    // scrolling column's in the compact one.
    const int width = _content->width();
    const int tabsWidth = _tabHeader->parentWidget() ? _tabHeader->parentWidget()->width() : width;
    // The text limit is 18 px on a base of 14: a factor of 1.25 gives 17.5 and keeps one row, 1.3
    // gives 18.2 and makes two. The tiny addend keeps a rounding error at exactly 18 from
    // deciding. The factor is taken here without the clamp of textScale().
    const bool oneRow = width >= 1000 && ui::TextScale::instance().factor() * 14.0 <= 18.0 + 1e-9;
    const bool galbern = _controller->galbernEnabled;
    const bool split = galbern && tabsWidth >= 1200;
    // Packs the three choices into one number to compare with the last pass: one row with
    // galbernEnabled and a split header gives 1 + 2 + 4 = 7, a narrow header without it gives 0.
    const int form = (oneRow ? 1 : 0) | (galbern ? 2 : 0) | (split ? 4 : 0);
    // Moving the parts causes resizes that lead back here through eventFilter(); an unchanged form
    // ends that circle. _headerForm must start outside 0 to 7, or the first placing could be
    // skipped.
    if (form == _headerForm) return;
    _headerForm = form;

    // Title, picker, close: one row, or the picker under the title and the close button.
    for (QWidget *w : {_titleGroup, static_cast<QWidget *>(_picker), static_cast<QWidget *>(_close)})
        if (w) _headerGrid->removeWidget(w);
    _headerGrid->addWidget(_titleGroup, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (_close) _headerGrid->addWidget(_close, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    // Between the title and the close button in one row, otherwise on a second row across the
    // three columns.
    if (oneRow) _headerGrid->addWidget(_picker, 0, 1);
    else _headerGrid->addWidget(_picker, 1, 0, 1, 3);

    // The status line, the tab buttons and the search button: a 260 px column beside the chips,
    // a wrapping row above them, or (without the pricing product) the tab buttons alone under the
    // status line.
    auto *column = qobject_cast<QBoxLayout *>(_content->layout());
    auto *wrap = _headerWrap->layout();
    auto *side = qobject_cast<QBoxLayout *>(_headerColumn->layout());
    // removeWidget() does nothing on a layout that does not hold the widget, so the three are
    // tried in turn. What remains in the side column afterwards is the stretch of an earlier split
    // pass; the loop below deletes it, since stretches would otherwise pile up with each change.
    for (QWidget *w : {_statusBox, _tabButtonsBox, static_cast<QWidget *>(_countryButton)}) {
        column->removeWidget(w);
        wrap->removeWidget(w);
        side->removeWidget(w);
    }
    while (side->count() > 0) delete side->takeAt(0);
    for (QWidget *w : {_headerWrap, _headerColumn, static_cast<QWidget *>(_countryChips)}) _tabHeaderBox->removeWidget(w);
    if (!galbern) {
        // Lifts the width limit that a form with galbernEnabled may have set on the status line.
        _statusBox->setMaximumWidth(QWIDGETSIZE_MAX);
        column->insertWidget(column->indexOf(_headerBox) + 1, _statusBox);
    }
    // split implies galbernEnabled, so the status line is placed once in each case: in the main
    // column above, in this side column, or in the wrapping row.
    if (split) {
        _statusBox->setMaximumWidth(kHeaderColumnWidth);
        side->addWidget(_statusBox);
        side->addWidget(_tabButtonsBox);
        side->addWidget(_countryButton, 0, Qt::AlignLeft);
        side->addStretch(1);
        _tabHeaderBox->setDirection(QBoxLayout::LeftToRight);
        _tabHeaderBox->addWidget(_headerColumn, 0, Qt::AlignTop);
        _tabHeaderBox->addWidget(_countryChips, 1, Qt::AlignTop);
    } else {
        if (galbern) {
            _statusBox->setMaximumWidth(kStatusInRowWidth);
            wrap->addWidget(_statusBox);
        }
        wrap->addWidget(_tabButtonsBox);
        wrap->addWidget(_countryButton);
        _tabHeaderBox->setDirection(QBoxLayout::TopToBottom);
        _tabHeaderBox->addWidget(_headerWrap);
        _tabHeaderBox->addWidget(_countryChips);
    }
    _headerWrap->setVisible(!split);
    _headerColumn->setVisible(split);
    // Adding a widget to another parent's layout changes its parent, which hides it in Qt, so the
    // moved ones are shown again.
    _statusBox->show();
    _tabButtonsBox->show();
    _picker->show();
    // The selectors decide whether they show.
    _countryButton->refresh();
    _countryChips->refresh();
}

// Pushes the controller's whole state into the widgets. It runs on every changed signal and after
// changes of tab or view, so it must stay repeatable and must not rebuild widgets, or typed input
// would be lost.
void OmbrevoComposerSheet::refresh() {
    if (!_controller || _controller->disposed) return;
    OmbrevoController &c = *_controller;
    // The loading page shows only while there is no catalogue at all; a reload with formations
    // already present leaves the content in view.
    _pages->setCurrentIndex(c.loading && c.catalog.formations.isEmpty() ? 0 : 1);
    const QPointer<OmbrevoController> guard = _controller;
    OmbrevoTargetPicker::Config picker;
    picker.catalog = c.catalog;
    picker.targetKind = c.targetKind;
    picker.formationId = c.formationId;
    picker.moduleId = c.moduleId;
    picker.submoduleId = c.submoduleId;
    // Input still pending locks the picker, so the target cannot change underneath it. The
    // callbacks below hold the controller weakly, because the picker keeps them beyond this call.
    picker.enabled = c.pendingInputs.isEmpty();
    picker.onTargetKindChanged = [guard](OmbrevoTargetKind kind) { if (guard) guard->setTargetKind(kind); };
    picker.onFormationChanged = [guard](QString id) { if (guard) guard->setFormationId(id); };
    picker.onModuleChanged = [guard](QString id) { if (guard) guard->setModuleId(id); };
    picker.onSubmoduleChanged = [guard](QString id) { if (guard) guard->setSubmoduleId(id); };
    _picker->setConfig(std::move(picker));

    const bool ready = c.canUsePreview();
    // A running calculation takes precedence in the text, while the mark in front depends on
    // readiness alone: with one operation running and no usable preview the line reads "✎ Calcul
    // en cours…".
    const QString state = c.previewLoading || c.operationCount > 0 ? QStringLiteral("Calcul en cours…")
                          : ready                                 ? QStringLiteral("Proposition à jour")
                                                                  : QStringLiteral("Vérifier les paramètres");
    _status->setText((ready ? QStringLiteral("✔ ") : QStringLiteral("✎ ")) + state);
    // Saving needs a conversation, so the button is hidden for a missing or blank id; with one it
    // shows, but can be pressed only while the preview is usable.
    _saveSnapshot->setVisible(c.conversationId && !c.conversationId->trimmed().isEmpty());
    _saveSnapshot->setEnabled(ready);
    if (_wide) _previewToggle->setText(_previewVisible ? QStringLiteral("🙈 Refermer l’aperçu") : QStringLiteral("👁 Déplier l’aperçu de l’offre"));
    else _previewToggle->setText(QStringLiteral("👁 Aperçu"));

    _grid->refresh();
    _planCopy->refresh();
    _options->refresh();
    _pricing->refresh();
    _allPlans->setVisible(c.trancheMode == OmbrevoTrancheMode::all);
    _allPlans->refresh();
    _settlementPanel->refresh();
    for (int i = 0; i < 2; ++i) _tabButtons[i]->setChecked(_tab == i);
    _discounts->refresh();
    // The controller asks for the audience of a large discount: the dialog opens once.
    if (c.personaPrompt && !_personaDialogOpen) openPersonaDialog();
    _priceList->setText(QStringLiteral("▦ Price List · ") + QString::number(c.activeLadderPrices().size()) + QStringLiteral(" tarifs"));
    _priceList->setEnabled(!c.hasPendingInputs());
    _otherDiscount->setEnabled(!c.hasPendingInputs());
    applyMargins();
    arrangeHeader();
    // Called here as well because arrangeHeader() returns early when the form is unchanged and
    // then leaves the selectors as they were.
    _countryButton->refresh();
    _countryChips->refresh();
    _delayLimits->setText(ombrevoDelayLimitTexts(c.preview.raw, c.hasCurrentPreview()).join(QStringLiteral("   ·   ")));
    _viewport->refresh();
    _settlementViewport->refresh();
    _compactViewport->refresh();
    QPointer<OmbrevoController> ratioGuard = _controller;
    const auto onRatio = [ratioGuard](double ratio) {
        if (ratioGuard && !ratioGuard->disposed) ratioGuard->setPreviewSplitRatio(ratio);
    };
    // Both workbenches read the one ratio kept in the controller and report a move back to it, so
    // a divider moved on one tab has the same place on the other after a refresh.
    _workbench->configure(_previewVisible, c.previewSplitRatio, onRatio);
    _settlementWorkbench->configure(_previewVisible, c.previewSplitRatio, onRatio);

    QPointer<OmbrevoComposerSheet> self = this;
    OmbrevoComposerActions::Config actions;
    actions.onCopy = [self]() { if (self) self->copyPreviewText(); };
    actions.onInsert = [self]() { if (self) self->insertPreviewText(); };
    // Stays empty when no send callback is configured; sendPreviewText() tests for the same
    // callback again.
    if (_config.onSendText) actions.onSend = [self]() { if (self) self->sendPreviewText(); };
    actions.canInsert = bool(_config.onInsertText);
    actions.allowSend = _config.allowSend;
    actions.sending = _sending;
    actions.settlementTab = _tab == 1;
    actions.onInsertText = _config.onInsertText;
    actions.insertGuard = _config.insertGuard;
    actions.onSendText = _config.onSendText;
    actions.feedback = _config.feedback;
    actions.clipboard = _config.clipboard;
    _actions->setConfig(std::move(actions));
}

// An index out of range is pulled to the nearest tab: -1 gives 0, 5 gives 1. The compact viewport
// changes mode before refresh(), so it is filled for the new tab straight away.
void OmbrevoComposerSheet::selectTab(int index) {
    _tab = std::clamp(index, 0, 1);
    _compactViewport->setSettlement(_tab == 1, _config.clipboard);
    arrange();
    refresh();
}

// The choice is kept while the sheet is wide, so returning to the compact form shows the same page
// as before.
void OmbrevoComposerSheet::showCompactPreview(bool shown) {
    _compactPreview = shown;
    arrange();
    refresh();
}

Task<void> OmbrevoComposerSheet::openPersonaDialog() {
    if (_personaDialogOpen || !_controller) co_return;
    // Raised before the wait, because refresh() runs while the dialog is open and would open a
    // second one for as long as the controller's prompt is set.
    _personaDialogOpen = true;
    QPointer<OmbrevoComposerSheet> self = this;
    const QPointer<OmbrevoController> controller = _controller;
    Task<std::optional<OmbrevoPersona>> asking =
        showOmbrevoPersonaDialog(this, controller->persona.value_or(OmbrevoPersona::beginner));
    const std::optional<OmbrevoPersona> chosen = co_await std::move(asking);
    // With the sheet gone there is no flag left to lower. The controller is tested separately
    // below, since a configured one can be disposed while the sheet lives on.
    if (!self) co_return;
    self->_personaDialogOpen = false;
    if (!controller || controller->disposed) co_return;
    // A dismissed dialog still has to clear the prompt; otherwise the next refresh() would find
    // the prompt set and the flag lowered, and ask again.
    if (chosen) controller->setPersona(chosen);
    else controller->clearPersonaPrompt();
}

Task<void> OmbrevoComposerSheet::openCustomDiscountPicker() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller) co_return;
    Task<std::optional<int>> asking = showOmbrevoCustomDiscountDialog(this, controller->discountPercent);
    const std::optional<int> chosen = co_await std::move(asking);
    // Uses only the local weak pointer after the wait and no member of the sheet, which may be
    // gone. A dismissed dialog leaves the discount as it was.
    if (chosen && controller && !controller->disposed) controller->setDiscountPercent(*chosen);
}

// Does nothing for an embedded sheet, so after an insertion or an accepted send it stays in place.
// Otherwise the configured close function goes first, and the popup is closed directly only
// without one.
void OmbrevoComposerSheet::closeSheet() {
    if (_config.embedded) return;
    if (_config.close) _config.close();
    else message::closeKavelinPopup(this);
}

// Validates the preview, then reads its text and serial. The result is also empty when the sheet
// was destroyed during the wait, which is why the callers test only the result before they use
// members again.
Task<std::optional<std::pair<QString, int>>> OmbrevoComposerSheet::freshPreviewText() {
    QPointer<OmbrevoComposerSheet> self = this;
    Task<bool> validating = _livePreview->validate();
    Task<std::optional<std::pair<QString, int>>> reading = composer_sheet_detail::freshOfferText(_controller, std::move(validating));
    std::optional<std::pair<QString, int>> fresh = co_await std::move(reading);
    if (!self) co_return std::nullopt;
    co_return fresh;
}

Task<void> OmbrevoComposerSheet::copyPreviewText() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller || !controller->canUsePreview() || !_livePreview) co_return;
    Task<std::optional<std::pair<QString, int>>> reading = freshPreviewText();
    const std::optional<std::pair<QString, int>> fresh = co_await std::move(reading);
    if (!fresh) co_return;
    // The text goes to the clipboard only after validation, and the first-payment offset is used
    // up only when the writer reports success, with the serial that was read together with the
    // text.
    if (!_config.clipboard(fresh->first)) {
        // Never reported as done: the offset stays for the next copy.
        controller->previewError = kCopyFailed;
        // Announces the error through the controller's listeners, so that it can be shown like its
        // other state.
        controller->notifyListeners();
        co_return;
    }
    controller->consumeFirstPaymentOffset(fresh->second);
}

// Takes the common insertion steps and replaces those that depend on this sheet: readiness, the
// text, the validation and what follows a success. The shared action then runs them.
Task<void> OmbrevoComposerSheet::insertPreviewText() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller) co_return;
    QPointer<OmbrevoComposerSheet> self = this;
    OmbrevoInsertAction::Steps steps =
        ombrevoInsertSteps(this, controller, _config.insertGuard, _config.onInsertText, _config.feedback);
    // Insertion through this path belongs to the offer tab only; on the settlement tab it is never
    // ready.
    steps.isReady = [self, controller]() { return self && self->_tab == 0 && controller && controller->canUsePreview(); };
    steps.readText = [controller]() { return controller ? controller->preview.copyText : QString(); };
    // A bare pointer to an object the sheet owns, so the step below tests the sheet before using
    // it.
    OmbrevoLivePreview *live = _livePreview.get();
    steps.validate = [self, live]() -> Task<bool> {
        if (!self) co_return false;
        Task<bool> validating = live->validate();
        co_return co_await std::move(validating);
    };
    steps.onInserted = [self, controller]() {
        if (!controller || !self) return;
        // The offset is used up before closing, because closing can end the sheet this callback
        // belongs to.
        controller->consumeFirstPaymentOffset(controller->previewRequestSerial);
        self->closeSheet();
    };
    Task<void> running = OmbrevoInsertAction::runLogged(_insertAction, std::move(steps), QStringLiteral("[Ombrevo] insertion failed: "));
    co_await std::move(running);
}

Task<void> OmbrevoComposerSheet::sendPreviewText() {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller || _sending || !controller->canUsePreview() || !_config.onSendText || !_livePreview) co_return;
    QPointer<OmbrevoComposerSheet> self = this;
    Task<std::optional<std::pair<QString, int>>> reading = freshPreviewText();
    const std::optional<std::pair<QString, int>> fresh = co_await std::move(reading);
    if (!fresh) co_return;
    const QString text = fresh->first;
    const int serial = fresh->second;
    _sending = true;
    // What the sheet needs after the send, by value: the sheet may be gone by then.
    OmbrevoOfferSend request{.host = this,
                             .controller = controller,
                             .send = _config.onSendText,
                             .text = text,
                             .feedback = _config.feedback,
                             .refused = kSendRefused,
                             .failed = kSendFailed,
                             .failureLog = QStringLiteral("[Ombrevo] send failed: "),
                             .onAccepted = [controller, serial]() { controller->consumeFirstPaymentOffset(serial); }};
    // The request carries copies of the text and callbacks, and its acceptance step holds only the
    // controller and the serial, so the offset is used up after an accepted send even when the
    // sheet has been closed meanwhile.
    Task<bool> sending = sendOmbrevoOfferText(std::move(request));
    const bool accepted = co_await std::move(sending);
    if (self) {
        // Lowered and shown before closing, because closeSheet() leaves an embedded sheet open and
        // its send action has to become available again. A refused or failed send takes the same
        // way but keeps the sheet open.
        self->_sending = false;
        self->refresh();
        if (accepted) self->closeSheet();
    }
}

} // namespace kavelin::ombrevo
