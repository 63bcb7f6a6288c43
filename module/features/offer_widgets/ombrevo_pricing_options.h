#pragma once

#include "runtime/clock/clock.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoOptionalAmountInput;

// The "Prix manuel" tile: a base price for this proposal only (empty: the catalogue's), with the
// ladder's prices as chips and the way to the price list. Open from the start when the backend
// said that no positive price is defined for the selection. Rebuilt in place.
class OmbrevoPricingOptions final : public QWidget {
    Q_OBJECT
public:
    OmbrevoPricingOptions(OmbrevoController *controller, Clock &clock, QWidget *parent = nullptr);
    void refresh();
    bool expanded() const;
    void setExpanded(bool expanded);
    OmbrevoOptionalAmountInput *amount() const { return _amount; }
    QPushButton *priceListButton() const { return _priceList; }

private:
    QPointer<OmbrevoController> _controller;
    QToolButton *_header = nullptr;
    QWidget *_content = nullptr;
    OmbrevoOptionalAmountInput *_amount = nullptr;
    QPushButton *_priceList = nullptr;
    bool _toggled = false; // the agent opened or closed it: no longer follows the error
};

} // namespace kavelin::ombrevo
