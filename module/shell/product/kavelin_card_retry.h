#pragma once

#include <QString>
#include <functional>

class QObject;

namespace kavelin::shell {

class KavelinShellBox;

// A "Réessayer" text button named `name` at the end of a notice card's row (its layout a
// QHBoxLayout); a click runs `retry` while `context` lives.
void addCardRetry(KavelinShellBox *card, const QString &name, QObject *context, std::function<void()> retry);

} // namespace kavelin::shell
