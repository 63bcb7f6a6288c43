#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kavelin::ombrevo {

class OmbrevoAdaptiveAction;
class OmbrevoController;

// The options row under the tabs: the pricing product ("Galbern") and payment-methods chips,
// the detail, tone and address toggles, then the sheet's preview toggle. Rebuilt in place.
class OmbrevoQuickOptions final : public QWidget {
    Q_OBJECT
public:
    OmbrevoQuickOptions(OmbrevoController *controller, QWidget *previewToggle, QWidget *parent = nullptr);
    void refresh();
    QPushButton *galbernChip() const { return _galbern; }
    QPushButton *paymentChip() const { return _payment; }
    OmbrevoAdaptiveAction *toggle(const QString &option) const;

private:
    QPointer<OmbrevoController> _controller;
    QPushButton *_galbern = nullptr, *_payment = nullptr;
    OmbrevoAdaptiveAction *_detail = nullptr, *_style = nullptr, *_gender = nullptr;
};

// The switch that widens the all-plans mode from 1T, 3T and 5T to all five plans.
class OmbrevoAllPlansOption final : public QWidget {
    Q_OBJECT
public:
    explicit OmbrevoAllPlansOption(OmbrevoController *controller, QWidget *parent = nullptr);
    void refresh();
    QCheckBox *toggle() const { return _switch; }

private:
    QPointer<OmbrevoController> _controller;
    QCheckBox *_switch = nullptr;
    QLabel *_title = nullptr;
};

} // namespace kavelin::ombrevo
