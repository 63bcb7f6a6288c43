/*
 * Builds the export page and runs its flow over three stacked views: waiting, account and manual
 * sign-in. The constructor ends with start(), which shows the account when a session exists and
 * otherwise goes to fallback(). The button runs exportSession(), which waits for a hand-off, opens
 * its redirect and turns to fallback() when that does not succeed. show() is the one place that
 * switches views. The coroutines can outlive the widget, so those that use its members hold a
 * QPointer to the page and test it after a wait.
 */
#include "sso/kavelin_tovardine_export_page.h"

#include "privacy/kavelin_tutorial_text.h"
#include "runtime/json/json.h"
#include "app_services/supabase_ready.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "sso/kavelin_sso_return_route.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"

#include "ui/navigator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::sso {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace {

// Empty without a client or a session, which fallback() reads as nobody signed in.
QString signedInAccount() {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) return {};
    const auto session = client->auth().currentSession();
    if (!session) return {};
    return json::string(json::member(session->user, "email"));
}

} // namespace

KavelinTovardineExportPage::KavelinTovardineExportPage(QWidget *parent)
    : KavelinTovardineExportPage(Dependencies(), parent) {}

KavelinTovardineExportPage::KavelinTovardineExportPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("kavelin-tovardine-export-page"));
    setAutoFillBackground(true);
    _stack = new QStackedLayout;
    _waiting = centred(new KavelinBusyRing(36, 3.5, kavelinThemeOf(this).scheme.primary));
    _stack->addWidget(_waiting);

    auto *account = new QWidget;
    auto *column = new QVBoxLayout(account);
    column->setSpacing(12);
    account->setFixedWidth(420);
    auto *title = new KavelinShellLabel(QStringLiteral("Ouvrir Tovardine avec ce compte"), KavelinTextRole::titleMedium, 700);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *who = new privacy::KavelinTutorialText(QString());
    who->setObjectName(QStringLiteral("kavelin-tovardine-export-account"));
    who->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _accountText = who;
    column->addWidget(who);
    auto *open = new KavelinShellButton(QStringLiteral("Ouvrir Tovardine"), KavelinShellButton::Kind::filled,
                                        KavelinShellIcon::openInNew);
    open->setObjectName(QStringLiteral("kavelin-tovardine-export-open"));
    connect(open, &QAbstractButton::clicked, this, [this]() { exportSession(); });
    column->addWidget(open, 0, Qt::AlignHCenter);
    _accountView = centred(account);
    _stack->addWidget(_accountView);

    auto *manual = new QWidget;
    auto *manualColumn = new QVBoxLayout(manual);
    manualColumn->setSpacing(8);
    manual->setFixedWidth(420);
    auto *unavailable = new KavelinShellLabel(QStringLiteral("Connexion automatique indisponible."), KavelinTextRole::bodyLarge);
    unavailable->setAlignment(Qt::AlignHCenter);
    manualColumn->addWidget(unavailable);
    auto *signIn = new KavelinShellButton(QStringLiteral("Se connecter à Tovardine"), KavelinShellButton::Kind::text);
    signIn->setObjectName(QStringLiteral("kavelin-tovardine-export-manual"));
    auto *failure = new KavelinShellLabel(QStringLiteral("La page n’a pas pu s’ouvrir. Réessayez."), KavelinTextRole::bodyMedium,
                                          -1, KavelinShellLabel::Tone::error);
    failure->setObjectName(QStringLiteral("kavelin-tovardine-export-open-failed"));
    failure->setAlignment(Qt::AlignHCenter);
    failure->setVisible(false);
    _openFailure = failure;
    // The inner lambda takes the label as a parameter and captures nothing: parameters are copied
    // into the coroutine frame, while captures would die with the lambda object at the end of this
    // click. The QPointer turns null if the page is destroyed while the browser opens.
    QPointer<QWidget> shownFailure = failure;
    connect(signIn, &QAbstractButton::clicked, this, [shownFailure]() {
        // The view stays for another try; a browser that did not open says so.
        [](QPointer<QWidget> failure) -> Task<void> {
            const bool opened = co_await navigate(KavelinTovardineSourceExport::manualLoginUri());
            if (failure) failure->setVisible(!opened);
        }(shownFailure);
    });
    manualColumn->addWidget(signIn, 0, Qt::AlignHCenter);
    manualColumn->addWidget(failure);
    _manualView = centred(manual);
    _stack->addWidget(_manualView);

    // Handed to a running window, the page lies over the inbox: it always has a way back.
    auto *bar = new KavelinTopBar(QStringLiteral("Tovardine"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("kavelin-tovardine-export-back"));
    connect(back, &QAbstractButton::clicked, this, [this]() {
        ui::Navigator *navigator = ui::Navigator::of(this);
        if (!navigator) return;
        // When this page is the first route there is nothing to pop, so it is replaced by "/".
        if (navigator->canPop())
            navigator->pop();
        else
            navigator->replaceNamed(QStringLiteral("/"));
    });
    bar->setLeading(back);
    auto *body = new QWidget;
    body->setLayout(_stack);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new KavelinShellPage(bar, body));
    setFocusPolicy(Qt::StrongFocus);
    // Last in the constructor, because the flow ends in show(), which needs the stack and all
    // three views.
    start();
}

void KavelinTovardineExportPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed only when the navigator went back; otherwise it goes on to QWidget,
        // which leaves unhandled keys to the parent.
        if (ui::Navigator *navigator = ui::Navigator::of(this); navigator && navigator->goBack()) return;
    }
    QWidget::keyPressEvent(event);
}

void KavelinTovardineExportPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The keys reach the page, not the hidden inbox under it.
    if (!focusWidget()) setFocus(Qt::OtherFocusReason);
}

void KavelinTovardineExportPage::show(View view) {
    _view = view;
    // The account is read again each time this view is shown, so a user changed since the last
    // showing appears. The cast holds because the constructor stores a KavelinTutorialText in
    // _accountText.
    if (view == View::account) static_cast<privacy::KavelinTutorialText *>(_accountText)->setText(signedInAccount());
    _stack->setCurrentWidget(view == View::waiting ? _waiting : view == View::account ? _accountView : _manualView);
}

Task<bool> KavelinTovardineExportPage::navigate(QUrl uri) {
    Task<bool> opening = browser::tryRedirectBrowserTo(std::move(uri));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

Task<void> KavelinTovardineExportPage::start() {
    QPointer<KavelinTovardineExportPage> self = this;
    Clock &clock = _dependencies.clock ? *_dependencies.clock : Clock::shared();
    Task<bool> waiting = services::SupabaseReady::waitForReady(clock);
    const bool ready = co_await std::move(waiting);
    // The page may be gone after the wait, and show() would then touch freed members.
    if (!self) co_return;
    // A backend that did not become ready is treated like a missing session.
    supabase::SupabaseClient *client = ready ? services::SupabaseReady::clientOrNull() : nullptr;
    if (client && client->auth().currentSession()) {
        show(View::account);
        co_return;
    }
    // No session to hand over: the product's own sign-in, at once.
    Task<void> falling = fallback();
    co_await std::move(falling);
}

Task<void> KavelinTovardineExportPage::exportSession() {
    // A second click during a run returns at once. The flag stays set through the fallback too, so
    // two exports cannot overlap.
    if (_running) co_return;
    QPointer<KavelinTovardineExportPage> self = this;
    _running = true;
    show(View::waiting);
    bool done = false;
    try {
        Clock &clock = _dependencies.clock ? *_dependencies.clock : Clock::shared();
        Task<KavelinSourceHandoff> preparing =
            _dependencies.prepare ? _dependencies.prepare() : KavelinTovardineSourceExport::fromCurrentSession({}, clock);
        const KavelinSourceHandoff handoff = co_await std::move(preparing);
        // The redirect opens only if the page still exists and the session behind it is still the
        // signed-in one. A hand-off without an isCurrent function, which an injected prepare could
        // return, counts as not current.
        if (self && handoff.isCurrent && handoff.isCurrent()) {
            Task<bool> redirect = navigate(handoff.uri);
            done = co_await std::move(redirect);
        }
    } catch (...) {
        // co_await is not allowed in a catch handler, so the failure leaves as a flag and the
        // fallback runs below.
        done = false;
    }
    if (!self) co_return;
    if (!done) {
        Task<void> falling = fallback();
        co_await std::move(falling);
        if (!self) co_return;
    } else {
        show(View::account);
    }
    _running = false;
}

Task<void> KavelinTovardineExportPage::fallback() {
    QPointer<KavelinTovardineExportPage> self = this;
    Task<bool> redirect = navigate(KavelinTovardineSourceExport::manualLoginUri());
    const bool opened = co_await std::move(redirect);
    if (!self) co_return;
    // Once the sign-in has opened, a signed-in user gets the account view back and anyone else
    // sees the ring; the manual view is left for a browser that did not open. A session with an
    // empty email counts as no account here.
    show(opened ? (signedInAccount().isEmpty() ? View::waiting : View::account) : View::manual);
}

} // namespace kavelin::sso
