#pragma once

#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;

namespace kavelin::ombrevo {

class OmbrevoAdaptiveAction;
class OmbrevoController;

// The quick discounts: "0%" and 5 to 75 in steps of 5, the current one highlighted, and the
// audience action once the discount asks for one. Rebuilt in place from the controller.
class OmbrevoDiscountBox final : public QWidget {
    Q_OBJECT
public:
    OmbrevoDiscountBox(OmbrevoController *controller, std::function<void()> onAudience, QWidget *parent = nullptr);
    void refresh();
    QPushButton *button(int percent) const;
    OmbrevoAdaptiveAction *audience() const { return _audience; }

private:
    QPointer<OmbrevoController> _controller;
    std::function<void()> _onAudience;
    QPushButton *_zero = nullptr;
    QList<QPushButton *> _buttons; // 5, 10, …, 75
    OmbrevoAdaptiveAction *_audience = nullptr;
};

// The discounts outside the quick choices (46 is the first that asks for an audience): the
// chosen one, or none when the sheet is dismissed.
Task<std::optional<int>> showOmbrevoCustomDiscountDialog(QWidget *context, double current);
inline const QList<int> kOmbrevoCustomDiscounts{5, 10, 15, 20, 25, 30, 35, 40, 45, 46, 50, 55, 60, 65, 70, 75};

// Asks for the audience of a large discount; the choice, or none when cancelled.
Task<std::optional<OmbrevoPersona>> showOmbrevoPersonaDialog(QWidget *context, OmbrevoPersona initial);

} // namespace kavelin::ombrevo
