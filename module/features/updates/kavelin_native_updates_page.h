#pragma once

#include "updates/kavelin_native_update_controller.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace kavelin::native_updates {

// The installation's confirmation, as shown in the dialog: "Plus tard" answers false,
// "Télécharger et installer" true.
QWidget *makeKavelinInstallConfirmation();

// "Mises à jour Kavelin": the installed build, the published releases as cards, a verified
// download to a file of the user's choice and, where an installer can be started, the
// installation. One download or installation at a time.
class KavelinNativeUpdatesPage final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinNativeUpdatesPage(KavelinNativeUpdateController *controller, QWidget *parent = nullptr);

    bool busy() const { return _busy; }
    QString message() const { return _message; }
    // A card's status line for `build` against the installed one.
    static QString statusOf(qint64 build, std::optional<qint64> installed);
    static QString sizeText(qint64 bytes); // "1.5 Mo"

    Task<void> download(KavelinNativeRelease release);
    Task<void> install(KavelinNativeRelease release);

private:
    void rebuild();
    void setBusy(bool busy, const QString &message);

    QPointer<KavelinNativeUpdateController> _controller;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    bool _busy = false;
    QString _message;
};

} // namespace kavelin::native_updates
