/*
 * Maps the controller's offer onto four numeric controls and places them by hand. refresh() builds
 * a new config for each control from the current state; typed and stepped values go back through
 * its callbacks to the controller and are read again on the next refresh(). An empty step callback
 * is how a control learns that there is nothing to step to. No QLayout is used: the geometry is
 * computed from the width and the text scale, and the minimum height follows from it.
 */
#include "offer_widgets/ombrevo_excel_controls.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_numeric_control.h"
#include "offer_widgets/ombrevo_offset_button.h"
#include "ui/text_scale.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace kavelin::ombrevo {

// Finds the nearest ladder price strictly above or below the shown one. With 1000, 2000 and 3000
// and 2000 shown, up gives 3000 and down gives 1000; with 3000 shown, up gives none. The ladder
// may be unsorted, and the shown price need not be on it.
std::optional<double> OmbrevoExcelControls::ladderStep(const QList<double> &ladder, double shown, bool up) {
    QList<double> candidates;
    for (double price : ladder)
        if (up ? price > shown : price < shown) candidates << price;
    if (candidates.isEmpty()) return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    return up ? candidates.first() : candidates.last();
}

std::optional<double> OmbrevoExcelControls::advanceStep(double advance, double step, int direction, std::optional<double> maximum) {
    double next = advance + direction * step;
    // Has to come before the floor: std::max(0.0, NaN) returns 0, which would turn a broken value
    // into a real advance of zero.
    if (!std::isfinite(next)) return std::nullopt;
    next = std::max(0.0, next);
    // A negative or non-finite maximum is ignored, as std::clamp needs its lower bound not to
    // exceed the upper one. With 5000, a step of 10000 and a maximum of 12000, up gives 12000 and
    // down gives 0. An advance already over the maximum drops to it in either direction unless the
    // step itself goes lower.
    if (maximum && std::isfinite(*maximum) && *maximum >= 0) next = std::clamp(next, 0.0, *maximum);
    return next;
}

// Four columns need both room and small text: the scale must stay under about 1.43. At 1.5 the
// product is 21, so even a wide grid falls back to two columns.
int OmbrevoExcelControls::columnsFor(int width, double textScale) {
    if (width >= 650 && 14 * textScale < 20) return 4;
    return width >= 420 ? 2 : 1;
}

// Returns four widths, one per control and not per column, whatever the column count. At 700 with
// four columns, 682 pixels are shared as 156, 170, 163 and 190; rounding down leaves a few pixels
// unused at the right. At 500 with two columns each control gets 247.
QList<int> OmbrevoExcelControls::widthsFor(int width, int columns) {
    const int shared = width - kColumnGap * (columns - 1);
    if (columns == 4) return {int(shared * 0.23), int(shared * 0.25), int(shared * 0.24), int(shared * 0.28)};
    return QList<int>(4, shared / columns);
}

OmbrevoExcelControls::OmbrevoExcelControls(OmbrevoController *controller, Clock &clock, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    // The delay control carries the first-payment offset button.
    _offset = new OmbrevoOffsetButton(controller, clock);
    for (int i = 0; i < 4; ++i) {
        OmbrevoNumericControl::Config first;
        // The button has to be handed over at construction, because setConfig() keeps the first
        // trailing widget and ignores later ones. It has no parent until the control's header
        // layout takes it in.
        if (i == 2) first.trailing = _offset;
        _controls << new OmbrevoNumericControl(std::move(first), clock, this);
    }
    refresh();
}

void OmbrevoExcelControls::refresh() {
    if (!_controller || _controller->disposed) return;
    OmbrevoController *c = _controller;
    const QPointer<OmbrevoController> guard = c;
    // Each control reports under its own key, so one control that is done typing doesn't clear the
    // pending flag of another.
    const auto pending = [guard](const QString &key) {
        return [guard, key](bool flag) {
            if (guard && !guard->disposed) guard->setInputPending(key, flag);
        };
    };
    const auto error = [guard](const QString &key) {
        return [guard, key](std::optional<QString> message) {
            if (guard && !guard->disposed) guard->setInputError(key, message);
        };
    };
    // Wraps a step so that it runs only on a live controller. Steps that add or subtract read the
    // value at click time; the ladder prices are fixed here, at refresh.
    const auto act = [guard](std::function<void(OmbrevoController &)> step) -> std::function<void()> {
        return [guard, step]() {
            if (guard && !guard->disposed) step(*guard);
        };
    };
    const OmbrevoComposerSettings &settings = c->settings();

    OmbrevoNumericControl::Config discount;
    discount.label = QStringLiteral("Rabais (%)");
    discount.name = QStringLiteral("Rabais");
    discount.value = c->discountPercent;
    discount.min = 0;
    discount.max = 75;
    discount.icon = QStringLiteral("%");
    discount.integerOnly = true;
    discount.onChanged = [guard](double v) { if (guard && !guard->disposed) guard->setDiscountPercent(std::trunc(v)); };
    discount.onPendingChanged = pending(OmbrevoControllerState::kDiscountKey);
    discount.onError = error(OmbrevoControllerState::kDiscountKey);
    // Left empty at 0, which disables the button. Going down, 46 becomes 41, and anything up to 10
    // becomes 0.
    if (c->discountPercent > 0)
        discount.onPrevious = act([](OmbrevoController &x) { x.setDiscountPercent(discountStepDown(x.discountPercent)); });
    if (c->discountPercent < 75) discount.onNext = act([](OmbrevoController &x) { x.setDiscountPercent(x.discountPercent + 5); });
    discount.onLargePrevious = act([](OmbrevoController &x) { x.setDiscountPercent(std::max(0.0, x.discountPercent - 10)); });
    discount.onLargeNext = act([](OmbrevoController &x) { x.setDiscountPercent(x.discountPercent + 10); });
    discount.onClear = act([](OmbrevoController &x) { x.setDiscountPercent(0); });

    OmbrevoNumericControl::Config price;
    price.label = QStringLiteral("Prix (FCFA)");
    price.name = QStringLiteral("Prix");
    // The manual price wins over the preview's site price; without either, 0 is shown, and the
    // next step then leads to the lowest positive ladder price.
    price.value = c->sitePriceOverrideFcfa.value_or(ombrevoAsNum(json::member(c->preview.raw, "site_price_fcfa")).value_or(0));
    price.min = 1;
    price.max = 1'000'000'000;
    price.icon = QStringLiteral("₣");
    price.onChanged = [guard](double v) { if (guard && !guard->disposed) guard->setSitePriceOverride(v); };
    price.onPendingChanged = pending(OmbrevoControllerState::kManualPriceKey);
    price.onError = error(OmbrevoControllerState::kManualPriceKey);
    const QList<double> ladder = c->activeLadderPrices();
    if (const auto below = ladderStep(ladder, price.value, false))
        price.onPrevious = act([v = *below](OmbrevoController &x) { x.setSitePriceOverride(v); });
    if (const auto above = ladderStep(ladder, price.value, true))
        price.onNext = act([v = *above](OmbrevoController &x) { x.setSitePriceOverride(v); });
    // Dropping the override lets the preview's price show again.
    price.onClear = act([](OmbrevoController &x) { x.setSitePriceOverride(std::nullopt); });

    OmbrevoNumericControl::Config delay;
    delay.label = QStringLiteral("Délai (jours)");
    delay.name = QStringLiteral("Délai");
    delay.value = c->delayDays;
    // The lower bound depends on the tranche mode, so a change of mode needs a refresh() before
    // typed delays are checked against the right one.
    delay.min = double(c->trancheMode == OmbrevoTrancheMode::t1 ? settings.minDelayOneTrancheDays : settings.minDelayMultiTrancheDays);
    delay.max = double(settings.maxDelayDays);
    delay.icon = QStringLiteral("↻");
    delay.integerOnly = true;
    delay.onChanged = [guard](double v) { if (guard && !guard->disposed) guard->setDelayDays(int(std::trunc(v))); };
    delay.onPendingChanged = pending(OmbrevoControllerState::kDelayKey);
    delay.onError = error(OmbrevoControllerState::kDelayKey);
    const int stepDays = int(settings.dayStepDays);
    if (c->delayDays > delay.min) delay.onPrevious = act([stepDays](OmbrevoController &x) { x.setDelayDays(x.delayDays - stepDays); });
    if (c->delayDays < *delay.max) delay.onNext = act([stepDays](OmbrevoController &x) { x.setDelayDays(x.delayDays + stepDays); });

    OmbrevoNumericControl::Config advance;
    advance.label = QStringLiteral("Avance (FCFA)");
    advance.name = QStringLiteral("Split");
    advance.value = c->advanceFcfa;
    advance.min = 0;
    advance.icon = QStringLiteral("▣");
    advance.onChanged = [guard](double v) { if (guard && !guard->disposed) guard->setAdvanceFcfa(v); };
    advance.onPendingChanged = pending(OmbrevoControllerState::kAdvanceKey);
    advance.onError = error(OmbrevoControllerState::kAdvanceKey);
    // The maximum is looked up at click time and applies only while the preview is current;
    // otherwise the advance is only floored at 0. The config sets no maximum, so typed amounts
    // aren't held under it here.
    const auto advanceBy = [act](double step, int direction) {
        return act([step, direction](OmbrevoController &x) {
            const std::optional<double> maximum =
                x.hasCurrentPreview() ? std::optional<double>(x.preview.maximumAdvanceFcfa()) : std::nullopt;
            if (const auto next = advanceStep(x.advanceFcfa, step, direction, maximum)) x.setAdvanceFcfa(*next);
        });
    };
    advance.onPrevious = advanceBy(double(settings.plusStepSmallFcfa), -1);
    advance.onNext = advanceBy(double(settings.plusStepSmallFcfa), 1);
    advance.onLargePrevious = advanceBy(double(settings.plusStepLargeFcfa), -1);
    advance.onLargeNext = advanceBy(double(settings.plusStepLargeFcfa), 1);
    advance.onClear = act([](OmbrevoController &x) { x.setAdvanceFcfa(0); });

    // The order is fixed: widthsFor() shares out the four-column widths by these indexes.
    _controls[0]->setConfig(std::move(discount));
    _controls[1]->setConfig(std::move(price));
    _controls[2]->setConfig(std::move(delay));
    _controls[3]->setConfig(std::move(advance));
    _offset->refresh();
    // Relaid out only when an error line under a control came, went or changed (the only change
    // of their heights): a notification that changes no size costs no layout pass of the editor.
    QString errors;
    // The separator keeps the position of each error in the text, so the same message moving from
    // one control to another still counts as a change. It also makes the first refresh() differ
    // from the empty start, which triggers the first layout.
    for (OmbrevoNumericControl *control : _controls) errors += control->errorText().value_or(QString()) + QChar(0x1f);
    if (errors != _laidErrors) {
        _laidErrors = errors;
        layoutChildren();
        updateGeometry();
    }
}

// The tallest control sets the height of every row, so controls stay aligned when one of them
// shows an error.
int OmbrevoExcelControls::rowHeight() const {
    int height = 0;
    for (OmbrevoNumericControl *control : _controls) height = std::max(height, control->sizeHint().height());
    return height;
}

int OmbrevoExcelControls::heightForWidth(int width) const {
    const int columns = columnsFor(width, ui::TextScale::instance().factor());
    // Rounds up: four columns give 1 row, two give 2 and one gives 4. With rows of 100 pixels, two
    // columns need 204.
    const int rows = (4 + columns - 1) / columns;
    return rows * rowHeight() + (rows - 1) * kRowGap;
}

void OmbrevoExcelControls::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void OmbrevoExcelControls::layoutChildren() {
    const int columns = columnsFor(width(), ui::TextScale::instance().factor());
    const QList<int> widths = widthsFor(width(), columns);
    const int rowHeight = this->rowHeight();
    int x = 0;
    for (int i = 0; i < _controls.size(); ++i) {
        const int row = i / columns;
        // Starts again at the left edge for each new row. At a width of 500, the second and fourth
        // controls begin at 253.
        if (i % columns == 0) x = 0;
        _controls[i]->setGeometry(x, row * (rowHeight + kRowGap), widths[i], rowHeight);
        x += widths[i] + kColumnGap;
    }
    // Keeps a parent from squeezing the rows, whose number changes with the width.
    setMinimumHeight(heightForWidth(width()));
}

} // namespace kavelin::ombrevo
