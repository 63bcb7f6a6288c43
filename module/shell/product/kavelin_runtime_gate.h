#pragma once

#include "plugin_api/subscription.h"
#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace supabase {
class AuthClient;
}

namespace kavelin::notifications {
class KavelinPendingDetachRetry;
}

namespace kavelin::shell {

using namespace kavelin::startup;

// Remembers the signed-in user id across authentication events and counts identity changes.
class KavelinNotificationAuthIdentity final {
public:
    void seed(const std::optional<QString> &userId);
    // True on a sign-out, or when a remembered user and the event's user differ.
    bool shouldRevoke(bool signedOut, const std::optional<QString> &sessionUserId);
    int generation() const { return _generation; }
    const std::optional<QString> &userId() const { return _userId; }

private:
    std::optional<QString> _userId;
    int _generation = 0;
};

// Stands in front of every gated page: without a session it shows the sign-in page; with one,
// the access preflight and through it the page. It follows every authentication change: a
// sign-out or a change of user revokes notification delivery, hands the stored message pages to
// the new actor and forgets the access decision.
class KavelinRuntimeGate final : public QWidget {
    Q_OBJECT
public:
    enum class Shown { loading, signIn, page };

    KavelinRuntimeGate(KavelinBootstrapResult bootstrap, QString routeName, std::optional<QString> initialWorkspaceId,
                       KavelinGatedPageBuilder builder, QWidget *parent = nullptr);
    ~KavelinRuntimeGate() override;

    Shown shown() const { return _shown; }
    QWidget *current() const { return _current; }
    const KavelinNotificationAuthIdentity &identity() const { return _identity; }
    int revocations() const { return _revocations; }

    // The longest wait for the stored session's read (a keychain may be slow to answer) before
    // the sign-in page shows; a session read later still opens the page through its event. The
    // wait runs on the composition root's clock (a test's root: its fake clock).
    static constexpr qint64 storedSessionWaitMicros = 4LL * 1000 * 1000;

    void refreshSessionState();

signals:
    void shownChanged(KavelinRuntimeGate::Shown shown);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void subscribeAuthChanges();
    Task<void> refresh();
    Task<bool> loadSessionState();
    void show(Shown shown);
    supabase::AuthClient *auth() const;

    KavelinBootstrapResult _bootstrap;
    QString _routeName;
    std::optional<QString> _initialWorkspaceId;
    KavelinGatedPageBuilder _builder;
    Subscription _authSubscription;
    bool _loaded = false;
    bool _hasSession = false;
    Generation _refreshGeneration;
    KavelinNotificationAuthIdentity _identity;
    int _shownIdentityGeneration = -1;
    Shown _shown = Shown::loading;
    QPointer<QWidget> _current;
    int _revocations = 0;
    // Flushes a staged push detach at start, when the network returns and after a revocation.
    std::shared_ptr<notifications::KavelinPendingDetachRetry> _detachRetry;
};

} // namespace kavelin::shell
