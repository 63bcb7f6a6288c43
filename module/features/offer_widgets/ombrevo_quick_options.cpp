/*
 * Shows the controller's offer settings as chips, toggles and a switch, and turns taps into calls
 * on its setters. The controller holds the state: refresh() copies it into the widgets, and the
 * chip and switch handlers call refresh() after their setter so that the display follows what was
 * stored. The controller is reached through a QPointer and also tested for disposed, since it can
 * be deleted or ended while the widgets remain. In that case refresh() leaves the widgets as they
 * are.
 */
#include "offer_widgets/ombrevo_quick_options.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_adaptive_action.h"
#include "ui/wrap_layout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

namespace quick_options_detail {

// The accessible name leaves out the glyph, so assistive tools get the label alone. The key
// becomes the object name.
QPushButton *filterChip(const QString &glyph, const QString &label, const QString &key, QWidget *parent) {
    auto *chip = new QPushButton(glyph + QLatin1Char(' ') + label, parent);
    chip->setObjectName(key);
    chip->setAccessibleName(label);
    chip->setCheckable(true);
    chip->setMinimumHeight(36);
    return chip;
}

} // namespace quick_options_detail

OmbrevoQuickOptions::OmbrevoQuickOptions(OmbrevoController *controller, QWidget *previewToggle, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    namespace d = quick_options_detail;
    setObjectName(QStringLiteral("ombrevo-quick-options"));
    auto *row = new ::ui::WrapLayout(6, 4, this);
    const QPointer<OmbrevoController> guard = controller;
    _galbern = d::filterChip(QStringLiteral("🌐"), QStringLiteral("Galbern"), QStringLiteral("ombrevo-quick-galbern"), this);
    // clicked is not emitted by setChecked(), unlike toggled, so refresh() can write the chip's
    // state without calling the setter again. The button has already flipped itself here;
    // refresh() puts it back if the controller kept its old value.
    connect(_galbern, &QPushButton::clicked, this, [this, guard](bool on) {
        if (guard && !guard->disposed) guard->setGalbernEnabled(on);
        refresh();
    });
    _payment = d::filterChip(QStringLiteral("💳"), QStringLiteral("Moyens de paiement"), QStringLiteral("ombrevo-quick-payment"), this);
    connect(_payment, &QPushButton::clicked, this, [this, guard](bool on) {
        if (guard && !guard->disposed) guard->setIncludePayment(on);
        refresh();
    });
    // The action starts with an empty config, and the refresh() that ends the constructor gives it
    // a caption and callback. Its object name is the key that toggle() searches by.
    const auto toggle = [this](const QString &option) {
        auto *action = new OmbrevoAdaptiveAction({}, this);
        action->setObjectName(QStringLiteral("ombrevo-quick-") + option);
        return action;
    };
    _detail = toggle(QStringLiteral("detail"));
    _style = toggle(QStringLiteral("style"));
    _gender = toggle(QStringLiteral("gender"));
    row->addWidget(_galbern);
    row->addWidget(_payment);
    row->addWidget(_detail);
    row->addWidget(_style);
    row->addWidget(_gender);
    if (previewToggle) row->addWidget(previewToggle);
    refresh();
}

// An option of "detail" finds "ombrevo-quick-detail"; an unknown option gives null. The two chips
// share the prefix but are plain buttons, so the type in the search keeps them out.
OmbrevoAdaptiveAction *OmbrevoQuickOptions::toggle(const QString &option) const {
    return findChild<OmbrevoAdaptiveAction *>(QStringLiteral("ombrevo-quick-") + option);
}

void OmbrevoQuickOptions::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    // Used for the two chips alone; the three toggles below get their callback whether or not work
    // is pending.
    const bool idle = !c.loading && c.operationCount == 0 && c.pendingInputs.isEmpty();
    _galbern->setChecked(c.galbernEnabled);
    _galbern->setEnabled(idle);
    // Payment depends on Galbern: with galbernEnabled false and includePayment true, the chip
    // shows unchecked and locked, while the stored includePayment is not touched here.
    _payment->setChecked(c.galbernEnabled && c.includePayment);
    _payment->setEnabled(c.galbernEnabled && idle);
    const QPointer<OmbrevoController> guard = _controller;
    const bool detailed = c.detailMode == OmbrevoDetailMode::detailed;
    // Caption and callback come from the same reading of the mode, so a tap asks for the opposite
    // of what is on show: "Détaillé" leads to simple. After a change, refresh() has to run again
    // to renew both.
    _detail->setConfig({QStringLiteral("🗒"), detailed ? QStringLiteral("Détaillé") : QStringLiteral("Simple"),
                        QStringLiteral("Basculer entre un message simple et détaillé"),
                        [guard, detailed] {
                            if (guard && !guard->disposed) guard->setDetailMode(detailed ? OmbrevoDetailMode::simple : OmbrevoDetailMode::detailed);
                        },
                        OmbrevoActionStyle::outlined, {}});
    // Every value other than offer_polite, an empty one included, shows as Direct, and the next
    // tap then stores offer_polite.
    const bool polite = c.styleMode == QLatin1String("offer_polite");
    _style->setConfig({QStringLiteral("💬"), polite ? QStringLiteral("Ton · Courtois") : QStringLiteral("Ton · Direct"),
                       QStringLiteral("Changer le ton du message"),
                       [guard, polite] {
                           if (guard && !guard->disposed) guard->setStyleMode(polite ? QStringLiteral("offer_plain") : QStringLiteral("offer_polite"));
                       },
                       OmbrevoActionStyle::outlined, {}});
    // Same fallback as for the tone: whatever is not "female" shows as Monsieur and switches to
    // female.
    const bool female = c.genderMode == QLatin1String("female");
    _gender->setConfig({QStringLiteral("👤"), female ? QStringLiteral("Madame") : QStringLiteral("Monsieur"),
                        QStringLiteral("Basculer entre Monsieur et Madame"),
                        [guard, female] {
                            if (guard && !guard->disposed) guard->setGenderMode(female ? QStringLiteral("male") : QStringLiteral("female"));
                        },
                        OmbrevoActionStyle::outlined, {}});
}

OmbrevoAllPlansOption::OmbrevoAllPlansOption(OmbrevoController *controller, QWidget *parent) : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("ombrevo-all-plans-option"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel(QStringLiteral("☰"), this);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _title = new QLabel(this);
    texts->addWidget(_title);
    auto *subtitle = new QLabel(QStringLiteral("Activer pour inclure les plans 2T et 4T."), this);
    subtitle->setWordWrap(true);
    QFont small = subtitle->font();
    // Scaled from the label's own font, so 14 points become 12 and 10.5 become 9.
    small.setPointSizeF(small.pointSizeF() * 12.0 / 14.0);
    subtitle->setFont(small);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    _switch = new QCheckBox(this);
    _switch->setAccessibleName(QStringLiteral("ALL · tous les plans"));
    const QPointer<OmbrevoController> guard = controller;
    // The box has flipped itself before this runs; refresh() then sets it from showTwoAndFour and
    // renews the title with it.
    connect(_switch, &QCheckBox::clicked, this, [this, guard](bool on) {
        if (guard && !guard->disposed) guard->setShowTwoAndFour(on);
        refresh();
    });
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    refresh();
}

void OmbrevoAllPlansOption::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    _switch->setChecked(c.showTwoAndFour);
    // Pending inputs do not lock this switch, while they do lock the chips of OmbrevoQuickOptions.
    _switch->setEnabled(!c.loading && c.operationCount == 0);
    _title->setText(c.showTwoAndFour ? QStringLiteral("ALL · tous les plans, de 1T à 5T") : QStringLiteral("ALL · plans 1T, 3T et 5T"));
}

} // namespace kavelin::ombrevo
