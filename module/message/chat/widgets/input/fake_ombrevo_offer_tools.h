#pragma once

#include "features/ombrevo/ombrevo_offer_tools.h"

#include <QList>
#include <QWidget>
#include <memory>

namespace kavelin::message {

// A FAKE of the offer product, which no part of this program builds yet: three fixed plans, a
// plain sheet that lists them with "Insérer" and "Envoyer", pills at the pointer for the quick
// offer, and a fixed offer text per plan that ends with the payment-methods block. It computes
// nothing and calls no backend.
class FakeOmbrevoOfferTools final : public ombrevo::OmbrevoOfferTools {
public:
    static std::shared_ptr<FakeOmbrevoOfferTools> shared();
    static QList<ombrevo::OmbrevoPlan> plans();
    static QString offerText(const ombrevo::OmbrevoPlan &plan);

    QWidget *buildComposerSheet(ombrevo::OmbrevoSheetInputs inputs) override;
    Task<std::optional<ombrevo::OmbrevoPlan>> showQuickBurst(QWidget *context, QPointF globalOrigin) override;
    Task<QString> prepareQuickOffer(QString conversationId, ombrevo::OmbrevoPlan plan,
                                    ombrevo::OmbrevoConversationCountry country) override;
};

// The fake's sheet: one row per plan with its text and the two actions.
class FakeOmbrevoSheet final : public QWidget {
    Q_OBJECT
public:
    explicit FakeOmbrevoSheet(ombrevo::OmbrevoSheetInputs inputs, QWidget *parent = nullptr);
    Task<void> insertPlan(int index);
    Task<bool> sendPlan(int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *event) override;

private:
    ombrevo::OmbrevoSheetInputs _inputs;
};

// The fake's quick burst: one pill per plan around the origin over a light backdrop.
class FakeOmbrevoQuickBurst final : public QWidget {
    Q_OBJECT
public:
    explicit FakeOmbrevoQuickBurst(QPointF origin, QWidget *parent = nullptr);
    QList<QWidget *> pills() const { return _pills; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QPointF _origin;
    QList<QWidget *> _pills;
};

} // namespace kavelin::message
