#pragma once

#include "identity/kavelin_identity_repository.h"
#include "identity/kavelin_local_login_client.h"
#include "plugin_api/subscription.h"
#include "runtime/async/task.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace kavelin::identity {

using namespace kavelin::startup;

// The identity area's page: it signs the user in by itself (the record sign-in page while
// nobody is signed in), then asks for the verified identity context of the signed-in account,
// and only then shows its panel. It follows the backend client's authentication events: a
// sign-out, a sign-in or another account restarts the sequence with a new generation (the old
// panel and its state are dropped); a token refresh of the same user changes nothing.
class KavelinIdentitySessionPage final : public QWidget {
    Q_OBJECT
public:
    enum class View { signIn, reading, failed, verified };
    using PanelBuilder = std::function<QWidget *(const KavelinIdentityRepository &)>;

    KavelinIdentitySessionPage(KavelinBootstrapResult bootstrap, QString title, PanelBuilder panel,
                               const KavelinIdentityRepository &repository = KavelinIdentityRepository::shared(),
                               std::shared_ptr<const KavelinLocalLoginClient> loginClient = nullptr,
                               QWidget *parent = nullptr);
    ~KavelinIdentitySessionPage() override;

    View view() const { return _view; }
    QString title() const { return _title; }
    int generation() const { return _generation; }
    std::optional<QString> userId() const { return _userId; }
    QWidget *panel() const { return _panel; }
    bool subscribed() const { return _subscribed; }
    // "Réessayer": a new generation reads the identity of the held user again.
    void retry();

private:
    void readIdentity();
    Task<void> verify(int generation, QString userId);
    void show(View view);
    QWidget *framed(QWidget *body);

    KavelinBootstrapResult _bootstrap;
    QString _title;
    PanelBuilder _builder;
    const KavelinIdentityRepository *_repository;
    std::shared_ptr<const KavelinLocalLoginClient> _loginClient;
    Subscription _auth;
    bool _subscribed = false;
    std::optional<QString> _userId;
    int _generation = 0;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _current;
    QPointer<QWidget> _panel;
    View _view = View::signIn;
};

// The page of "/settings/employees" and "/invitations/accept": the accept panel for the
// latter (its invitation id when the address carries `invitation_id` exactly once), the
// employees panel for every other path.
QWidget *kavelinIdentityRoute(const QUrl &uri, const KavelinBootstrapResult &bootstrap);

} // namespace kavelin::identity
