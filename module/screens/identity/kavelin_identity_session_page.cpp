/*
 * Drives one page through sign-in, identity check and panel. Authentication events, the sign-in
 * page's callback and the constructor lead to the same read of the current session, which acts
 * only when the user differs from the held one. Each such change or retry raises the generation,
 * and the check that follows may change the view only while its generation is still the current
 * one. One function swaps the page's single body, so a panel lives no longer than the verified
 * view it was built for. The route function at the end chooses the title and the panel.
 */
#include "identity/kavelin_identity_session_page.h"

#include "identity/kavelin_identity_accept_panel.h"
#include "identity/kavelin_identity_employees_panel.h"
#include "identity/kavelin_identity_panel_kit.h"
#include "identity/kavelin_identity_writes.h"
#include "identity/kavelin_session_required_page.h"
#include "app_services/supabase_ready.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QUrlQuery>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

namespace {

// A missing client, a missing session and an empty user id all count as signed out, so the id the
// page holds is never an empty one.
std::optional<QString> sessionUserId() {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) return std::nullopt;
    const auto session = client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

} // namespace

// The sign-in view is put up before the first session read, because that read returns early when
// nobody is signed in: the held user is empty too, and nothing would have been shown. When the
// bootstrap is not ready or is blocked, or there is no client, the page stays on that view without
// a subscription.
KavelinIdentitySessionPage::KavelinIdentitySessionPage(KavelinBootstrapResult bootstrap, QString title, PanelBuilder panel,
                                                       const KavelinIdentityRepository &repository,
                                                       std::shared_ptr<const KavelinLocalLoginClient> loginClient,
                                                       QWidget *parent)
    : QWidget(parent), _bootstrap(std::move(bootstrap)), _title(std::move(title)), _builder(std::move(panel)),
      _repository(&repository),
      _loginClient(loginClient ? std::move(loginClient) : std::make_shared<KavelinLocalLoginClient>()) {
    setObjectName(QStringLiteral("kavelin-identity-session-page"));
    setAutoFillBackground(true);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    show(View::signIn);
    if (!_bootstrap.ready || _bootstrap.blocked) return;
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) return;
    QPointer<KavelinIdentitySessionPage> self = this;
    _subscribed = true;
    // The event's own arguments are ignored: the session is read afresh from the client, so
    // several events for one state collapse into one change. The guarded pointer makes an event
    // that arrives after the page is gone do nothing.
    _auth = client->auth().onAuthStateChange([self](supabase::AuthChangeEvent, std::optional<supabase::Session>) {
        if (self) self->readIdentity();
    });
    readIdentity();
}

KavelinIdentitySessionPage::~KavelinIdentitySessionPage() = default;

QWidget *KavelinIdentitySessionPage::framed(QWidget *body) {
    auto *bar = new KavelinTopBar(_title);
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("kavelin-identity-back"));
    // The navigator is looked up at the click, from where the page then sits. With nothing to pop,
    // as when this page is the first route, the button goes to "/" instead.
    connect(back, &QAbstractButton::clicked, this, [this]() {
        ui::Navigator *navigator = ui::Navigator::of(this);
        if (!navigator) return;
        if (navigator->canPop())
            navigator->pop();
        else
            navigator->pushNamed(QStringLiteral("/"));
    });
    bar->setLeading(back);
    return new KavelinShellPage(bar, body);
}

void KavelinIdentitySessionPage::show(View view) {
    QWidget *next = nullptr;
    // Only the verified view sets this again, so `panel()` is null in the other three.
    _panel = nullptr;
    switch (view) {
    case View::signIn: {
        QPointer<KavelinIdentitySessionPage> self = this;
        next = new KavelinRecordLoginPage(_bootstrap, [self]() {
            if (self) self->readIdentity();
        }, _loginClient);
        break;
    }
    case View::reading:
        next = framed(identityBusyView(this));
        break;
    case View::failed: {
        QPointer<KavelinIdentitySessionPage> self = this;
        next = framed(identityRetryView(QStringLiteral("Votre identité et vos accès ne peuvent pas être vérifiés."),
                                        QStringLiteral("Réessayer"), QStringLiteral("kavelin-identity-retry"), [self]() {
                                            if (self) self->retry();
                                        }));
        break;
    }
    case View::verified: {
        // Calling an empty std::function would throw, so a page without a builder gets a blank
        // panel.
        QWidget *panel = _builder ? _builder(*_repository) : new QWidget;
        next = framed(panel);
        _panel = panel;
        break;
    }
    }
    // The swap can be started by a control inside the old body, such as the retry button, which
    // must outlive its own handler; deletion therefore waits for the event loop. Hiding it first
    // keeps it from showing beside the new body.
    if (_current) {
        _current->hide();
        _current->deleteLater();
    }
    _current = next;
    _layout->addWidget(next);
    next->show();
    _view = view;
}

// Compares the session's user with the held one and restarts the sequence on a difference. If A
// signs out and B signs in, the generation rises twice, so an answer still on its way for A no
// longer matches.
void KavelinIdentitySessionPage::readIdentity() {
    const std::optional<QString> user = sessionUserId();
    // Token refreshes and repeated events of the same user change nothing.
    if (user == _userId) return;
    _userId = user;
    ++_generation;
    if (!user) {
        show(View::signIn);
        return;
    }
    verify(_generation, *user);
}

// The user is unchanged here, so `readIdentity()` would do nothing; the check is started directly.
// The raised generation discards an earlier read that is still running.
void KavelinIdentitySessionPage::retry() {
    if (!_userId) return;
    ++_generation;
    verify(_generation, *_userId);
}

Task<void> KavelinIdentitySessionPage::verify(int generation, QString userId) {
    QPointer<KavelinIdentitySessionPage> self = this;
    show(View::reading);
    bool verified = false;
    try {
        Task<supabase::Answer> reading = _repository->context(userId);
        // The answer's content is not used: returning without an exception is the proof, and any
        // exception leads to the failed view.
        co_await std::move(reading);
        verified = true;
    } catch (...) {
        verified = false;
    }
    // Only the current generation's read is shown.
    if (!self || generation != _generation) co_return;
    show(verified ? View::verified : View::failed);
}

QWidget *kavelinIdentityRoute(const QUrl &uri, const KavelinBootstrapResult &bootstrap) {
    if (uri.path() == QStringLiteral("/invitations/accept")) {
        const QUrlQuery query(uri);
        const QStringList ids = query.allQueryItemValues(QStringLiteral("invitation_id"), QUrl::FullyDecoded);
        // With "?invitation_id=a&invitation_id=b" the list has two entries and no id is passed on,
        // rather than one of them being picked.
        const std::optional<QString> invitationId = ids.size() == 1 ? std::optional<QString>(ids.first()) : std::nullopt;
        return new KavelinIdentitySessionPage(bootstrap, QStringLiteral("Accepter une invitation"),
                                              [invitationId](const KavelinIdentityRepository &repository) -> QWidget * {
                                                  return new KavelinIdentityAcceptPanel(invitationId,
                                                                                        KavelinIdentityWrites(repository));
                                              });
    }
    return new KavelinIdentitySessionPage(bootstrap, QStringLiteral("Employés et invitations"),
                                          [](const KavelinIdentityRepository &repository) -> QWidget * {
                                              return new KavelinIdentityEmployeesPanel(KavelinIdentityWrites(repository));
                                          });
}

} // namespace kavelin::identity
