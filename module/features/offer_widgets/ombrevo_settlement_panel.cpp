/*
 * Lets the user pick the plan to compare in a settlement and states which payment the comparison
 * assumes. A chip passes its plan to the controller, then refresh() reads the selected plan, the
 * settings and the settlement preview back into the widgets. The controller holds the selection
 * and the chips only mirror it. Chip colours are written into style sheets, so restyleChips() runs
 * once after the chips are built and again when the palette changes.
 */
#include "offer_widgets/ombrevo_settlement_panel.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_section_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace settlement_panel_detail {

// _chips is filled in this order, and restyleChips() uses one index for both, so chip i must stay
// the chip of kPlans[i].
constexpr OmbrevoTrancheMode kPlans[] = {OmbrevoTrancheMode::t2, OmbrevoTrancheMode::t3, OmbrevoTrancheMode::t4, OmbrevoTrancheMode::t5};

// The enum counts from zero, so the value 1 gives "2T". The result is both the chip's text and the
// key that chip() and refresh() compare with.
QString labelOf(OmbrevoTrancheMode mode) { return QString::number(int(mode) + 1) + QLatin1Char('T'); }

// The alpha goes from 0..1 to 0..255 and is cut, not rounded: 0.22 gives 56.1, written as 56.
QString rgba(QColor colour, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(int(alpha * 255));
}

} // namespace settlement_panel_detail

QColor OmbrevoSettlementPanel::planColour(OmbrevoTrancheMode mode) {
    switch (mode) {
    case OmbrevoTrancheMode::t2: return QColor(0xB7, 0x79, 0x00);
    case OmbrevoTrancheMode::t3: return QColor(0x16, 0x86, 0x53);
    case OmbrevoTrancheMode::t4: return QColor(0xC1, 0x3C, 0x78);
    case OmbrevoTrancheMode::t5: return QColor(0x28, 0x7D, 0xB2);
    // Modes without a chip here fall back to grey.
    default: return QColor(0x80, 0x80, 0x80);
    }
}

QString OmbrevoSettlementPanel::assumptionFor(const Json &settlement) {
    const std::optional<double> paid = ombrevoAsNum(json::member(settlement, "assumed_paid_fcfa"));
    // No usable amount means no figure at all: the unknown text is shown instead of a zero. A real
    // 0 passes and is printed as 0 FCFA.
    if (!paid || !std::isfinite(*paid)) return kUnknownAssumption;
    // Only the exact word "advance" names the advance; a missing or other value reads as the first
    // tranche. 25000 with "advance" gives "Hypothèse déjà réglée : 25000 FCFA (avance proposée)",
    // followed by the sentence that no payment is confirmed.
    const bool advance = ombrevoAsString(json::member(settlement, "payment_assumption")) == QLatin1String("advance");
    return QStringLiteral("Hypothèse déjà réglée : ") + QString::number(qint64(std::llround(*paid))) + QStringLiteral(" FCFA (") +
           (advance ? QStringLiteral("avance proposée") : QStringLiteral("première tranche")) +
           QStringLiteral("). Aucun paiement reçu n’est confirmé.");
}

OmbrevoSettlementPanel::OmbrevoSettlementPanel(OmbrevoController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    namespace d = settlement_panel_detail;
    setObjectName(QStringLiteral("ombrevo-settlement-panel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; the section card below takes it into its layout and so becomes its
    // owner.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *plan = new QLabel(QStringLiteral("Plan à comparer"), content);
    QFont bold = plan->font();
    bold.setBold(true);
    plan->setFont(bold);
    column->addWidget(plan);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    const QPointer<OmbrevoController> guard = controller;
    for (const OmbrevoTrancheMode mode : d::kPlans) {
        const QString label = d::labelOf(mode);
        auto *chip = new QPushButton(ombrevoGlyphIcon(QStringLiteral("🐖"), planColour(mode), 20), label, content);
        chip->setObjectName(QStringLiteral("ombrevo-settlement-") + label);
        chip->setCheckable(true);
        chip->setAccessibleName(label);
        // The selected plan again is asked for again: the controller decides what that changes.
        connect(chip, &QPushButton::clicked, this, [this, guard, mode]() {
            if (guard && !guard->disposed) guard->setTrancheMode(mode);
            // A click flips a checkable button by itself, so tapping the selected plan would leave
            // it unchecked. refresh() sets all chips from the controller again, which also clears
            // the previous choice, as the chips form no exclusive group.
            refresh();
        });
        chips->addWidget(chip);
        _chips << chip;
    }
    chips->addStretch(1);
    column->addLayout(chips);
    _assumption = new QLabel(content);
    _assumption->setObjectName(QStringLiteral("ombrevo-settlement-assumption"));
    _assumption->setWordWrap(true);
    column->addWidget(_assumption);
    auto *where = new QLabel(QStringLiteral("Le message complet apparaît dans l’aperçu Ferlund."), content);
    where->setWordWrap(true);
    column->addWidget(where);
    _card = new OmbrevoSectionCard(QStringLiteral("Ferlund"), QStringLiteral("👛"),
                                   QStringLiteral("Comparez le règlement immédiat et le reste fractionné."), content, this);
    outer->addWidget(_card);
    // Both calls come last because they use _chips, _card and _assumption, which must exist by
    // now.
    restyleChips();
    refresh();
}

void OmbrevoSettlementPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The style sheets hold fixed colour values and would keep the old theme's text colour without
    // this.
    if (event->type() == QEvent::PaletteChange) restyleChips();
}

// The chips' text follows the look they are shown in; a selected plan takes its colour.
void OmbrevoSettlementPanel::restyleChips() {
    namespace d = settlement_panel_detail;
    const QColor text = palette().color(QPalette::WindowText);
    QColor border = text;
    border.setAlphaF(0.35);
    for (int i = 0; i < _chips.size(); ++i) {
        const QColor colour = planColour(d::kPlans[i]);
        // The text colour drives label and idle border, and the plan's own colour appears only
        // when checked. The alphas 0.35, 0.22 and 0.60 become 89, 56 and 153.
        _chips[i]->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-radius: 8px; padding: 4px 12px; border: 1px solid %2; }"
                                                "QPushButton:checked { background: %3; border: 1px solid %4; }")
                                     .arg(text.name(), d::rgba(border, border.alphaF()), d::rgba(colour, 0.22), d::rgba(colour, 0.60)));
    }
}

// Searches by label, so a mode that has no chip gives null and callers must expect that.
QPushButton *OmbrevoSettlementPanel::chip(OmbrevoTrancheMode mode) const {
    for (QPushButton *c : _chips)
        if (c->text() == settlement_panel_detail::labelOf(mode)) return c;
    return nullptr;
}

QString OmbrevoSettlementPanel::assumptionText() const { return _assumption->text(); }

void OmbrevoSettlementPanel::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    _card->setVisible(c.settings().settlementQuickActionsEnabled);
    // The mode for all plans is ruled out first, since it is not one plan to compare; no chip is
    // checked then.
    for (QPushButton *chip : _chips) chip->setChecked(c.trancheMode != OmbrevoTrancheMode::all && chip->text() == settlement_panel_detail::labelOf(c.trancheMode));
    _assumption->setText(assumptionFor(c.preview.settlementPreview));
}

} // namespace kavelin::ombrevo
