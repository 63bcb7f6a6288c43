#pragma once

#include "offers/ombrevo_records.h"
#include "runtime/json/json.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoSectionCard;

// The Ferlund tab's content: the plan the immediate settlement is compared with (2T to 5T) and
// the payment assumption behind its figures. Empty while the settings turn settlement off.
// Rebuilt in place from the controller.
class OmbrevoSettlementPanel final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kUnknownAssumption =
        QStringLiteral("Hypothèse de règlement non précisée. Actualisez l’aperçu.");

    explicit OmbrevoSettlementPanel(OmbrevoController *controller, QWidget *parent = nullptr);
    void refresh();
    QPushButton *chip(OmbrevoTrancheMode mode) const;
    QString assumptionText() const;

    // The assumption line of a settlement preview.
    static QString assumptionFor(const Json &settlement);
    // The plan's colour (opaque): 2T amber, 3T green, 4T magenta, 5T blue.
    static QColor planColour(OmbrevoTrancheMode mode);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyleChips();
    QPointer<OmbrevoController> _controller;
    OmbrevoSectionCard *_card = nullptr;
    QList<QPushButton *> _chips; // 2T … 5T
    QLabel *_assumption = nullptr;
};

} // namespace kavelin::ombrevo
