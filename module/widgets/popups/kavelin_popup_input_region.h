#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kavelin::message {

class KavelinMovablePopup;

// A popup window that is not modal: only its content and its drag handle take the pointer,
// everything else of the overlay's layer lets it through to the page below. It follows the
// content as it moves, resizes, shows and hides, and lives as long as the layer.
class KavelinPopupInputRegion final : public QObject {
public:
    KavelinPopupInputRegion(QWidget *layer, KavelinMovablePopup *frame);
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _layer;
    QPointer<KavelinMovablePopup> _frame;
};

} // namespace kavelin::message
