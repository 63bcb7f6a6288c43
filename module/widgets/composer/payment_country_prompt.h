#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QWidget>

class QLabel;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

using namespace kavelin::widgets;

// Asked when the payment-options action finds no single country for the conversation: a globe,
// "Pays non détecté", the request to choose one, "Annuler" and "Choisir un pays".
class PaymentCountryPromptContent final : public QWidget {
    Q_OBJECT
public:
    explicit PaymentCountryPromptContent(QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QzGlassButton *cancelButton() const { return _cancel; }
    QzGlassButton *chooseButton() const { return _choose; }

signals:
    void answered(bool choose);

private:
    QLabel *_title = nullptr;
    QzGlassButton *_cancel = nullptr;
    QzGlassButton *_choose = nullptr;
};

// Shows the prompt over `context`'s window; true when the agent chose to pick a country (the
// barrier, Escape and "Annuler" answer false).
Task<bool> chooseMissingPaymentCountry(QWidget *context);

} // namespace kavelin::message
