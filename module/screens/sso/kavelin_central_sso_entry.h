#pragma once

#include "runtime/clock/clock.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kavelin::shell {
class KavelinBusyRing;
}

namespace kavelin::sso {

using namespace kavelin::shell;

class KavelinCentralSsoEntryController;

// The block that sends the agent to the central sign-on page in the system browser: a
// sentence and "Continuer avec Norvane"; while the browser opens, a ring and a short text.
class KavelinCentralSsoEntry final : public QWidget {
    Q_OBJECT
public:
    KavelinCentralSsoEntry(bool enabled, const QString &returnRoute, const QString &message,
                           qint64 navigationTimeoutMicros = seconds(15), Clock *clock = nullptr, QWidget *parent = nullptr);
    KavelinCentralSsoEntryController *controller() const { return _controller; }
    void setEntryEnabled(bool enabled);

private:
    void sync();

    KavelinCentralSsoEntryController *_controller;
    QString _message;
    QWidget *_pending;
    QWidget *_idle;
    QLabel *_text;
    QLabel *_serviceText;
    QPushButton *_button;
};

} // namespace kavelin::sso
