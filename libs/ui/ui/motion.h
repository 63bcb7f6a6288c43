#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <functional>

class QObject;
class QVariantAnimation;

namespace kavelin::ui {

// Every animation of the app goes through here, so that tests can make them instant
// (setInstant) or jump the running ones to their end (finishAll) without sleeping.
namespace motion {

void setInstant(bool instant);
bool isInstant();

// Animates 0 → 1 over `ms`, calling `onValue(t)` with the eased progress and `onDone` at the end.
// Instant mode or ms <= 0 calls both at once. The animation stops when `owner` is destroyed.
// Returns the running animation, or nothing when it ran at once.
QPointer<QVariantAnimation> animate(QObject *owner, int ms, std::function<void(double)> onValue,
                                    std::function<void()> onDone = {},
                                    QEasingCurve easing = QEasingCurve::OutCubic);

// Ends every running animation at its final value.
void finishAll();
int runningCount();

} // namespace motion

} // namespace kavelin::ui
