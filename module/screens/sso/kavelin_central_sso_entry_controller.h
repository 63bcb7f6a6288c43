#pragma once

#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QString>

namespace kavelin::sso {

// The state of the "Continuer avec Norvane" block: one browser opening at a time, watched for
// `navigationTimeout`; a late or superseded result changes nothing.
class KavelinCentralSsoEntryController final : public QObject {
    Q_OBJECT
public:
    KavelinCentralSsoEntryController(bool enabled, QString returnRoute, qint64 navigationTimeoutMicros = seconds(15),
                                     Clock *clock = nullptr, QObject *parent = nullptr);
    ~KavelinCentralSsoEntryController() override;

    void openCentralLogin();
    void setEnabled(bool enabled);

    bool enabled() const { return _enabled; }
    bool opening() const { return _opening; }
    bool failed() const { return _failed; }
    quint64 generation() const { return _generation.current(); }

    static QString failureText() { return QStringLiteral("La page de connexion n’a pas pu s’ouvrir. Réessayez."); }

signals:
    void changed();

private:
    Task<void> open(quint64 generation);
    void navigationFailed(quint64 generation);

    bool _enabled;
    QString _returnRoute;
    qint64 _timeoutMicros;
    Clock *_clock;
    bool _opening = false;
    bool _failed = false;
    Generation _generation;
    Timer _watchdog;
};

} // namespace kavelin::sso
