#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "sso/kavelin_tovardine_export.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace kavelin::sso {

// The page of "/auth/tovardine/export": hands the agent's session over to the follow-up
// product, but only once asked. With a session it shows the account (masked under the privacy
// mode) and "Ouvrir Tovardine"; without one it opens the product's own sign-in at once. Every
// failure of the export ends at that sign-in, and only when even that cannot open does the
// manual view "Connexion automatique indisponible." appear.
class KavelinTovardineExportPage final : public QWidget {
    Q_OBJECT
public:
    enum class View { waiting, account, manual };
    struct Dependencies {
        Clock *clock = nullptr;                            // none: the root's
        std::function<Task<KavelinSourceHandoff>()> prepare; // none: the current session's export
    };
    explicit KavelinTovardineExportPage(QWidget *parent = nullptr);
    explicit KavelinTovardineExportPage(Dependencies dependencies, QWidget *parent = nullptr);

    View view() const { return _view; }
    bool running() const { return _running; }
    // The export, as "Ouvrir Tovardine" runs it; once at a time.
    Task<void> exportSession();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Task<void> start();
    Task<void> fallback();
    static Task<bool> navigate(QUrl uri);
    void show(View view);

    Dependencies _dependencies;
    QStackedLayout *_stack = nullptr;
    QWidget *_waiting = nullptr;
    QWidget *_accountView = nullptr;
    QWidget *_manualView = nullptr;
    QWidget *_openFailure = nullptr; // "La page n’a pas pu s’ouvrir. Réessayez." under the manual sign-in
    class QWidget *_accountText = nullptr;
    View _view = View::waiting;
    bool _running = false;
};

} // namespace kavelin::sso
