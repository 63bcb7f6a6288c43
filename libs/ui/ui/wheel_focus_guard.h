#pragma once

#include <QObject>

namespace kavelin::ui {

// A wheel over a value control (combo box, spin box, slider) that does not have the focus
// scrolls the area holding it instead of changing its value: a form scrolled past a "Devise"
// keeps its currency. A control with the focus takes the wheel as usual.
class WheelFocusGuard final : public QObject {
    Q_OBJECT
public:
    // The application's guard, made and installed on first use; idempotent.
    static WheelFocusGuard *install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace kavelin::ui
