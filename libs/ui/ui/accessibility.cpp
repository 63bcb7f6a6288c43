/*
 * Fills in a widget's accessible texts and raises alerts for assistive technology.
 */
#include "ui/accessibility.h"

#include <QAccessible>
#include <QWidget>

namespace kavelin::ui {

namespace accessibility {

void setControl(QWidget *widget, const QString &identifier, const QString &label, const QString &value) {
    // An empty identifier keeps the current object name, whereas the label and value are
    // overwritten even when empty.
    if (!identifier.isEmpty()) widget->setObjectName(identifier);
    widget->setAccessibleName(label);
    widget->setAccessibleDescription(value);
}

void announce(QWidget *widget, const QString &text) {
    widget->setAccessibleName(text);
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace accessibility

} // namespace kavelin::ui
