#pragma once

#include <QToolButton>

#include "runtime/async/task.h"

namespace kavelin::shell {
class KavelinBusyRing;
}

namespace kavelin::identity {

using namespace kavelin::shell;

// The top bars' logout control; one logout per press, a snack bar when it could not finish.
class KavelinLogoutButton final : public QToolButton {
    Q_OBJECT
public:
    explicit KavelinLogoutButton(QWidget *parent = nullptr);
    bool busy() const { return _busy; }

    static QString failureText() { return QStringLiteral("La déconnexion n’a pas pu être terminée. Réessayez."); }

private:
    Task<void> logout();
    void setBusy(bool busy);

    bool _busy = false;
    KavelinBusyRing *_ring;
};

} // namespace kavelin::identity
