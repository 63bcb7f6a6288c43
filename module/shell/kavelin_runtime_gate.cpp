/*
 * Switches a single layout between a loading page, a sign-in page and the gated module page. The
 * constructor shows the loading page, subscribes to auth changes and starts a refresh, which waits
 * for a session and then shows the page or the sign-in, unless a newer refresh has replaced it.
 * Auth events pass through _identity, which tells whether the account changed; a change clears the
 * quick replies and starts a notification revoke before the session is read again. Code that
 * resumes after a wait checks that the gate still exists before touching it.
 */
#include "shell/kavelin_runtime_gate.h"

#include "identity/kavelin_local_login_client.h"
#include "identity/kavelin_session_required_page.h"
#include "message/chat/models/quick_reply_cache.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell/hooks/kavelin_session_hooks.h"
#include "supabase/supabase_client.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::identity;
using namespace kavelin::message;

namespace {

// Missing, empty and blank ids all become nullopt, so identity comparisons see one form of "no
// user"; " ab " becomes "ab".
std::optional<QString> trimmedUserId(const std::optional<QString> &userId) {
    if (!userId) return std::nullopt;
    const QString trimmed = userId->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Revocation and the cache switch run in the background; their failures stay there.
Task<void> revokeAfterIdentityChange(QString actorKey) {
    // A std::exception from the revoke is logged and swallowed, so the message pages are still
    // synchronised afterwards. The key is taken by value because it must outlive the caller's
    // string across the first wait.
    try {
        co_await session_hooks::revokeNotifications();
    } catch (const std::exception &) {
        debuglog::write(QStringLiteral("[AUTH]"), QStringLiteral("notification revoke failed"));
    }
    co_await session_hooks::synchronizeMessagePages(actorKey);
}

} // namespace

// Only fills an empty identity; a user id already recorded is kept.
void KavelinNotificationAuthIdentity::seed(const std::optional<QString> &userId) {
    if (!_userId) _userId = trimmedUserId(userId);
}

// Compares the event with the last recorded user, then records the new one. After a seed of "a",
// an event for "a" gives false, one for "b" gives true and raises the generation, and a sign-out
// gives true whoever was recorded. An event without a user id that is not a sign-out gives false
// but still empties the record.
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
      _initialWorkspaceId(std::move(initialWorkspaceId)), _builder(std::move(builder)) {
    setObjectName(QStringLiteral("kavelin_runtime_gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Nobody can be connected to shownChanged yet, so the signal for this first page reaches no
    // one. The refresh below asks for the loading page again and show() returns early.
    show(Shown::loading);
    subscribeAuthChanges();
    refreshSessionState();
}

KavelinRuntimeGate::~KavelinRuntimeGate() {
    // The QPointer guards turn null only after this body, in the base class destructors, so a
    // waiting refresh and the auth callback are cut off here first.
    _refreshGeneration.invalidate();
    _authSubscription.reset();
}

// Null while there is no shared client; callers must test the result each time.
supabase::AuthClient *KavelinRuntimeGate::auth() const {
    auto *client = supabase::SupabaseClient::shared();
    return client ? &client->auth() : nullptr;
}

void KavelinRuntimeGate::subscribeAuthChanges() {
    if (!_bootstrap.ready) return;
    auto *authClient = auth();
    if (!authClient) return;
    const auto session = authClient->currentSession();
    // Seeded before subscribing, so that a first event for the user already signed in does not
    // count as a change of account.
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
                // Not awaited, so the refresh below does not wait for the revoke. The key is the
                // id of the account that arrived, or "signed-out" when none did.
                revokeAfterIdentityChange(session && !signedOut ? session->userId() : QStringLiteral("signed-out"));
            }
            // A token refresh for the same user leaves the page alone. Other events drop the
            // access memo first, so that the page built by the refresh cannot start from the
            // earlier one.
            if (revoke || event != supabase::AuthChangeEvent::tokenRefreshed) {
                session_hooks::clearAccessMemo();
                self->refreshSessionState();
            }
        });
}

void KavelinRuntimeGate::refreshSessionState() {
    refresh();
}

Task<void> KavelinRuntimeGate::refresh() {
    QPointer<KavelinRuntimeGate> self = this;
    // Overlapping refreshes are settled by this number: if a second starts while the first waits,
    // the first finds its number out of date and leaves the display to the second.
    const quint64 generation = _refreshGeneration.next();
    _loaded = false;
    // This replaces a module page on display, so whatever its widgets held is lost on every
    // refresh.
    show(Shown::loading);
    const bool hasSession = co_await loadSessionState();
    // The self test must come first, because _refreshGeneration is a member of the gate that may
    // be gone.
    if (!self || !self->_refreshGeneration.isCurrent(generation)) co_return;
    self->_hasSession = hasSession;
    self->_loaded = true;
    self->show(self->_bootstrap.ready && hasSession ? Shown::page : Shown::signIn);
}

Task<bool> KavelinRuntimeGate::loadSessionState() {
    if (!_bootstrap.ready) co_return false;
    QPointer<KavelinRuntimeGate> self = this;
    auto present = [self]() {
        if (!self) return false;
        auto *authClient = self->auth();
        return authClient && authClient->currentSession().has_value();
    };
    // Looks before sleeping, so a session already there costs no delay. Otherwise it looks again
    // after each sleep, and gives up with false after sessionWaits sleeps.
    if (present()) co_return true;
    Clock &clock = Clock::shared();
    for (int i = 0; i < sessionWaits; ++i) {
        co_await clock.sleep(sessionWaitMicros);
        if (!self) co_return false;
        if (present()) co_return true;
    }
    co_return false;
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
        next = new KavelinSessionRequiredPage(_routeName, _bootstrap, std::make_shared<KavelinLocalLoginClient>(),
                                              [self]() {
                                                  if (self) self->refreshSessionState();
                                              });
        break;
    }
    case Shown::page:
        next = access_bridge::gate(_builder, _initialWorkspaceId);
        // Remembers which identity this page was built for; the test at the top compares it with
        // the current generation.
        _shownIdentityGeneration = _identity.generation();
        break;
    }
    if (_current) {
        _current->hide();
        // Deletion is deferred because this can run inside a call from the page being replaced, as
        // when the sign-in page's callback starts a refresh. Hiding it now keeps it off screen
        // until then.
        _current->deleteLater();
    }
    _current = next;
    next->setParent(this);
    layout()->addWidget(next);
    next->show();
    _shown = shown;
    // Emitted last, so a slot that reads the gate finds the new page and state in place.
    emit shownChanged(shown);
}

void KavelinRuntimeGate::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
}

} // namespace kavelin::shell
