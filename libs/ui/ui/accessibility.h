#pragma once

#include <QString>

class QWidget;

namespace kavelin::ui {

// Stable identifiers for automated checks live in objectName; labels and values go to the
// accessible name and description (Qt 6.4 has no separate accessibility identifier).
namespace accessibility {

void setControl(QWidget *widget, const QString &identifier, const QString &label, const QString &value = {});
// Announces `text` as a live region does: the widget's accessible name becomes the text and
// assistive technology is alerted.
void announce(QWidget *widget, const QString &text);

} // namespace accessibility

} // namespace kavelin::ui
