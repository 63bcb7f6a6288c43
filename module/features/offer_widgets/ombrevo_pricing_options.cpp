/*
 * Puts a manual base price field and a button to the price list inside a tile that folds. The
 * controller owns the price and the pending state: each refresh copies them into the amount field,
 * and the field's callbacks write changes back. The tile can open itself on a matching preview
 * error, until the user has worked the header once.
 */
#include "offer_widgets/ombrevo_pricing_options.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_optional_amount_input.h"
#include "offer_widgets/ombrevo_price_list.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

namespace pricing_options_detail {

// Dereferences the controller at once, so it must be alive at the call. The callbacks can run much
// later and therefore hold a guarded pointer that they test each time.
OmbrevoOptionalAmountInput::Config amountConfig(const QPointer<OmbrevoController> &controller) {
    const OmbrevoController &c = *controller;
    OmbrevoOptionalAmountInput::Config config;
    config.label = QStringLiteral("Prix de base manuel (FCFA)");
    config.supportText = QStringLiteral("Vide : prix du catalogue. Le prix saisi vaut pour cette proposition.");
    config.value = c.sitePriceOverrideFcfa;
    config.presets = c.activeLadderPrices();
    // The field's own key is left out; otherwise typing in it would disable its own chips.
    config.presetsEnabled = !c.hasPendingInputsExcept(OmbrevoControllerState::kManualPriceOptionsKey);
    config.onChanged = [controller](std::optional<double> amount) {
        if (controller && !controller->disposed) controller->setSitePriceOverride(amount);
    };
    config.onPendingChanged = [controller](bool pending) {
        // Uses that same key, so an uncommitted amount counts as pending for the rest of the
        // composer and also disables the price list button.
        if (controller && !controller->disposed) controller->setInputPending(OmbrevoControllerState::kManualPriceOptionsKey, pending);
    };
    return config;
}

} // namespace pricing_options_detail

OmbrevoPricingOptions::OmbrevoPricingOptions(OmbrevoController *controller, Clock &clock, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("ombrevo-pricing-options"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    _header = new QToolButton(this);
    _header->setObjectName(QStringLiteral("ombrevo-pricing-options-header"));
    _header->setCheckable(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setArrowType(Qt::RightArrow);
    _header->setAutoRaise(true);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _header->setText(QStringLiteral("💱 Prix manuel — Simulation en FCFA ; le catalogue reste la référence."));
    _header->setAccessibleName(QStringLiteral("Prix manuel"));
    _header->setAccessibleDescription(QStringLiteral("Simulation en FCFA ; le catalogue reste la référence."));
    column->addWidget(_header);
    // Kept while collapsed, so a typed price survives closing the tile.
    _content = new QWidget(this);
    auto *content = new QVBoxLayout(_content);
    content->setContentsMargins(12, 0, 0, 0);
    _amount = new OmbrevoOptionalAmountInput(pricing_options_detail::amountConfig(_controller), clock, _content);
    content->addWidget(_amount);
    _priceList = new QPushButton(QStringLiteral("＋ Choisir ou ajouter un tarif"), _content);
    _priceList->setObjectName(QStringLiteral("ombrevo-manual-price-list"));
    const QPointer<OmbrevoController> guard = controller;
    connect(_priceList, &QPushButton::clicked, this, [this, guard]() {
        if (guard && !guard->disposed) showOmbrevoPriceList(this, guard);
    });
    content->addWidget(_priceList, 0, Qt::AlignLeft);
    column->addWidget(_content);
    // Listens to clicked, not toggled: setExpanded() changes the check state from code, which
    // emits toggled but not clicked, so only a user's press sets _toggled.
    connect(_header, &QToolButton::clicked, this, [this](bool on) {
        _toggled = true;
        setExpanded(on);
    });
    // Must come before refresh(), which may open the tile again for an error that is already
    // there.
    setExpanded(false);
    refresh();
}

bool OmbrevoPricingOptions::expanded() const { return _header->isChecked(); }

// Keeps the check state, the arrow and the content together; expanded() reads the check state
// alone.
void OmbrevoPricingOptions::setExpanded(bool expanded) {
    _header->setChecked(expanded);
    _header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    _content->setVisible(expanded);
}

void OmbrevoPricingOptions::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    // Recognises the error by its wording, case included, so a change to that message stops the
    // automatic opening. This only opens the tile; it does not close it when the error goes away.
    if (!_toggled && c.previewError && c.previewError->contains(QStringLiteral("prix de base manuel"))) setExpanded(true);
    _amount->setConfig(pricing_options_detail::amountConfig(_controller));
    _priceList->setEnabled(c.operationCount == 0 && !c.hasPendingInputs());
}

} // namespace kavelin::ombrevo
