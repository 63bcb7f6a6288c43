#include "product/kavelin_runtime_gate.h"

#include "identity/kavelin_local_login_client.h"
#include "identity/kavelin_session_required_page.h"
#include "access_records/kavelin_access_context.h"
#include "chat_services/quick_reply_cache.h"
#include "notifications/kavelin_notification_coordinator.h"
#include "notifications/kavelin_pending_detach_retry.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "session_hooks/kavelin_session_hooks.h"
#include "supabase/supabase_client.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::identity;
using namespace kavelin::message;

namespace {

std::optional<QString> trimmedUserId(const std::optional<QString> &userId) {
    if (!userId) return std::nullopt;
    const QString trimmed = userId->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Revocation and the cache switch run in the background; their failures stay there.
// A detach the revocation could not send is flushed at once, while the lease records are fresh.
Task<void> revokeAfterIdentityChange(QString actorKey, std::shared_ptr<notifications::KavelinPendingDetachRetry> retry) {
    try {
        co_await session_hooks::revokeNotifications();
    } catch (const std::exception &) {
        debuglog::write(QStringLiteral("[AUTH]"), QStringLiteral("notification revoke failed"));
    }
    if (retry) co_await retry->flushBounded();
    co_await session_hooks::synchronizeMessagePages(actorKey);
}

// A granted page counts its authorised workspaces for notification delivery while it lives.
KavelinGatedPageBuilder withNotificationHost(KavelinGatedPageBuilder builder) {
    return [builder = std::move(builder)](const KavelinGatedPageInputs &inputs) -> QWidget * {
        QWidget *page = builder ? builder(inputs) : nullptr;
        if (!page) page = new QWidget;
        const QStringList ids =
            inputs.context ? notifications::kavelinNotificationWorkspaceIds(*inputs.context) : QStringList{};
        return new notifications::KavelinNotificationRuntimeHost(ids, page);
    };
}

Task<void> storedSessionRead(QPointer<supabase::AuthClient> client) {
    if (client) co_await client->initialized();
}

} // namespace

void KavelinNotificationAuthIdentity::seed(const std::optional<QString> &userId) {
    if (!_userId) _userId = trimmedUserId(userId);
}

bool KavelinNotificationAuthIdentity::shouldRevoke(bool signedOut, const std::optional<QString> &sessionUserId) {
    const std::optional<QString> next = signedOut ? std::nullopt : trimmedUserId(sessionUserId);
    const bool revoke = signedOut || (_userId && next && *_userId != *next);
    _userId = next;
    if (revoke) ++_generation;
    return revoke;
}

KavelinRuntimeGate::KavelinRuntimeGate(KavelinBootstrapResult bootstrap, QString routeName,
                                       std::optional<QString> initialWorkspaceId, KavelinGatedPageBuilder builder,
                                       QWidget *parent)
    : QWidget(parent), _bootstrap(std::move(bootstrap)), _routeName(std::move(routeName)),
      _initialWorkspaceId(std::move(initialWorkspaceId)), _builder(withNotificationHost(std::move(builder))) {
    setObjectName(QStringLiteral("kavelin_runtime_gate"));
    // The root's coordinator exists from the first gate on, its revocation in the session hooks.
    notifications::installKavelinNotificationDelivery();
    if (_bootstrap.ready) {
        _detachRetry = notifications::KavelinPendingDetachRetry::forHost();
        _detachRetry->start();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    show(Shown::loading);
    subscribeAuthChanges();
    refreshSessionState();
}

KavelinRuntimeGate::~KavelinRuntimeGate() {
    _refreshGeneration.invalidate();
    _authSubscription.reset();
    if (_detachRetry) _detachRetry->dispose();
}

supabase::AuthClient *KavelinRuntimeGate::auth() const {
    auto *client = supabase::SupabaseClient::shared();
    return client ? &client->auth() : nullptr;
}

void KavelinRuntimeGate::subscribeAuthChanges() {
    if (!_bootstrap.ready) return;
    auto *authClient = auth();
    if (!authClient) return;
    const auto session = authClient->currentSession();
    _identity.seed(session ? std::optional<QString>(session->userId()) : std::nullopt);
    QPointer<KavelinRuntimeGate> self = this;
    _authSubscription = authClient->onAuthStateChange(
        [self](supabase::AuthChangeEvent event, std::optional<supabase::Session> session) {
            if (!self) return;
            const bool signedOut = event == supabase::AuthChangeEvent::signedOut;
            const std::optional<QString> userId = session ? std::optional<QString>(session->userId()) : std::nullopt;
            const bool revoke = self->_identity.shouldRevoke(signedOut, userId);
            if (revoke) {
                ++self->_revocations;
                // The quick replies kept in memory belong to the account that left, whether or not
                // a composer is open to hear of it.
                createQuickRepliesCacheStore()->clearAll();
                revokeAfterIdentityChange(session && !signedOut ? session->userId() : QStringLiteral("signed-out"),
                                          self->_detachRetry);
            }
            if (revoke || event != supabase::AuthChangeEvent::tokenRefreshed) {
                session_hooks::clearAccessMemo();
                // On the next turn of the event loop: the page this replaces may be the one whose
                // button is still signing out.
                QMetaObject::invokeMethod(
                    self, [self]() { if (self) self->refreshSessionState(); }, Qt::QueuedConnection);
            }
        });
}

void KavelinRuntimeGate::refreshSessionState() {
    refresh();
}

Task<void> KavelinRuntimeGate::refresh() {
    QPointer<KavelinRuntimeGate> self = this;
    const quint64 generation = _refreshGeneration.next();
    _loaded = false;
    Task<bool> sessionState = loadSessionState();
    // The loading page only while the answer is awaited: an answer at hand leaves the page on
    // screen as it is (a sign-in form half filled in stays).
    if (!sessionState.isReady()) show(Shown::loading);
    const bool hasSession = co_await sessionState;
    if (!self || !self->_refreshGeneration.isCurrent(generation)) co_return;
    self->_hasSession = hasSession;
    self->_loaded = true;
    self->show(self->_bootstrap.ready && hasSession ? Shown::page : Shown::signIn);
}

// Without a session in memory the gate waits only for the stored one to be read: a session that
// comes later (a sign-in, a sign-on callback, a slow keychain) raises an authentication event,
// which refreshes the gate.
Task<bool> KavelinRuntimeGate::loadSessionState() {
    if (!_bootstrap.ready) co_return false;
    QPointer<KavelinRuntimeGate> self = this;
    QPointer<supabase::AuthClient> client = auth();
    if (!client) co_return false;
    if (client->currentSession()) co_return true;
    auto storedRead = [client](AbortSignal) { return storedSessionRead(client); };
    try {
        co_await withTimeout<void>(Clock::shared(), storedSessionWaitMicros, storedRead, QStringLiteral("auth:stored-session"));
    } catch (const TimeoutError &) {
        debuglog::write(QStringLiteral("[AUTH]"), QStringLiteral("stored session not read in time"));
    }
    if (!self || !client) co_return false;
    co_return client->currentSession().has_value();
}

void KavelinRuntimeGate::show(Shown shown) {
    // The same page stays while nothing changed; a new identity builds a fresh access gate.
    if (shown == _shown && _current &&
        (shown != Shown::page || _shownIdentityGeneration == _identity.generation()))
        return;
    if (shown == Shown::loading && _shown == Shown::loading && _current) return;
    QWidget *next = nullptr;
    switch (shown) {
    case Shown::loading:
        next = access_bridge::loadingPage();
        break;
    case Shown::signIn: {
        QPointer<KavelinRuntimeGate> self = this;
        const auto *authClient = _bootstrap.ready ? auth() : nullptr;
        next = new KavelinSessionRequiredPage(_routeName, _bootstrap, std::make_shared<KavelinLocalLoginClient>(),
                                              [self]() {
                                                  if (self) self->refreshSessionState();
                                              },
                                              nullptr, authClient && authClient->sessionEndedByService());
        break;
    }
    case Shown::page:
        next = access_bridge::gate(_builder, _initialWorkspaceId);
        _shownIdentityGeneration = _identity.generation();
        break;
    }
    if (_current) {
        _current->hide();
        _current->deleteLater();
    }
    _current = next;
    next->setParent(this);
    layout()->addWidget(next);
    next->show();
    _shown = shown;
    static const char *const names[] = {"loading", "sign-in", "page"};
    debuglog::write(QStringLiteral("[GATE]"), QStringLiteral("shows"),
                    {{QStringLiteral("screen"), QString::fromLatin1(names[int(shown)])}});
    emit shownChanged(shown);
}

void KavelinRuntimeGate::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
}

} // namespace kavelin::shell
