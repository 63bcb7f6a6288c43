#pragma once

#include "offer_widgets/ombrevo_clipboard.h"
#include "offer_widgets/ombrevo_snapshot_history.h"
#include "plugin_api/subscription.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

class Clock;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace supabase {
class SupabaseClient;
}
namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::ombrevo {

class OmbrevoComposerSheet;
class OmbrevoController;
class OmbrevoOwnerPanels;
class OmbrevoRepository;

// The owner page of the offer composer ("/ombrevo"): a live composer beside the owner's ladder,
// text variants and relance settings. The page holds no role test: the backend's owner-only
// settings read decides, at the start and again on every token refresh of the same user.
class KavelinOmbrevoPage final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // none: the application's
        Clock *clock = nullptr;                     // none: the shared clock
        const ui::ForegroundState *foreground = nullptr;
        OmbrevoClipboardWrite clipboard; // none: the host's clipboard
    };
    enum class View { starting, open, closed };

    static inline const QString kOwnersOnly = QStringLiteral(
        "Paramètres réservés aux propriétaires actifs de Norvane. L’équipe utilise le bouton Ombrevo de sa conversation de support "
        "autorisée.");
    static inline const QString kLoadFailed = QStringLiteral("Impossible de charger Ombrevo. Actualisez pour réessayer.");

    // The route's page: the application's client, clock and clipboard.
    explicit KavelinOmbrevoPage(QWidget *parent = nullptr);
    explicit KavelinOmbrevoPage(Dependencies dependencies, QWidget *parent = nullptr);
    ~KavelinOmbrevoPage() override;

    View view() const { return _view; }
    OmbrevoController *controller() const { return _controller.get(); }
    OmbrevoComposerSheet *sheet() const;
    OmbrevoOwnerPanels *panels() const;
    OmbrevoSnapshotHistory *history() const { return _history; }
    const std::shared_ptr<OmbrevoRepository> &repository() const { return _repository; }
    // The refresh button: a new start with a new controller.
    void reload();
    // The composer's card: 0.78 of the screen's height, within 460 … 880.
    static int cardHeightFor(int screenHeight);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Task<void> start();
    Task<void> recheck();
    void sessionChanged(const std::optional<QString> &userId);
    void dropController();
    void showView(View view);
    void refreshOpen();
    void fitCard();

    Dependencies _dependencies;
    Clock &_clock;
    std::shared_ptr<OmbrevoRepository> _repository;
    std::optional<QString> _userId;
    Subscription _auth;
    std::unique_ptr<OmbrevoController> _controller;
    std::exception_ptr _accessError;
    int _generation = 0;
    View _view = View::starting;
    QVBoxLayout *_slot = nullptr;
    QWidget *_current = nullptr;
    QLabel *_errorLine = nullptr;
    QLabel *_noticeLine = nullptr;
    QWidget *_card = nullptr;
    QPointer<OmbrevoComposerSheet> _sheet;
    QPointer<OmbrevoOwnerPanels> _panels;
    QPointer<OmbrevoSnapshotHistory> _history;
};

} // namespace kavelin::ombrevo
