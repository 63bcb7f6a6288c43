/*
 * Lays a blocking cover over a child interface according to the state of an access controller. The
 * constructor builds both layers, gives the controller a way to read the user id and fetch a
 * decision, then starts it. Auth events and a return to the foreground ask the controller for a
 * new check, and its value changes come back through changed(), which swaps the layers. The child
 * is hidden, not destroyed, so it keeps its state.
 */
#include "access/live_product_access_boundary.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"

#include <QApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::access {

LiveProductAccessBoundary::LiveProductAccessBoundary(QString productKey, QWidget *child, Dependencies dependencies,
                                                     QWidget *parent)
    : QWidget(parent), _productKey(std::move(productKey)), _child(child), _dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("team-access-live-v1"));
    _stack = new QStackedLayout(this);
    // Both layers fill the whole area; which one is seen is set by hand in changed().
    _stack->setStackingMode(QStackedLayout::StackAll);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(child);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    _coverIcon = new KavelinIconView(KavelinShellIcon::sync, 40, KavelinIconView::Tone::primary);
    column->addWidget(_coverIcon, 0, Qt::AlignHCenter);
    _coverTitle = new KavelinShellLabel(QString(), KavelinTextRole::titleLarge, 700);
    _coverTitle->setObjectName(QStringLiteral("team-access-live-title"));
    _coverTitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(_coverTitle);
    _coverText = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    _coverText->setObjectName(QStringLiteral("team-access-live-text"));
    _coverText->setAlignment(Qt::AlignHCenter);
    column->addWidget(_coverText);
    column->addStretch(1);
    _cover = new KavelinShellPage(nullptr, body);
    _cover->setObjectName(QStringLiteral("team-access-live-cover"));
    _stack->addWidget(_cover);
    _cover->hide();

    Clock &clock = _dependencies.clock ? *_dependencies.clock : Clock::shared();
    LiveProductAccessController::Fetch fetch = _dependencies.fetch;
    if (!fetch) {
        const auto clientSource = _dependencies.client;
        const QString product = _productKey;
        // The client is looked up at each fetch, so one that becomes available later is used. The
        // lambda captures copies and not the boundary, because a fetch may still run after the
        // boundary is gone.
        fetch = [clientSource, product](AbortSignal abort) {
            supabase::SupabaseClient *client = clientSource ? clientSource() : supabase::SupabaseClient::shared();
            return fetchDecision(client, product, abort);
        };
    }
    _controller = new LiveProductAccessController([this]() { return identity(); }, fetch, clock, this);
    connect(_controller, &LiveProductAccessController::valueChanged, this, &LiveProductAccessBoundary::changed);
    ForegroundState *foreground = _dependencies.foreground ? _dependencies.foreground : &ForegroundState::shared();
    connect(foreground, &ForegroundState::foregroundChanged, this, [this](bool isForeground) {
        if (isForeground) _controller->refresh(true, false);
    });
    // Started last, once the cover exists and the signals are connected, so the first change is
    // not missed.
    _controller->start();
}

// The controller is a child object, deleted only after this class's members are gone, while its
// identity callback still reads them. Ending the auth subscription and disposing the controller
// first keeps that callback from running.
LiveProductAccessBoundary::~LiveProductAccessBoundary() {
    _auth.reset();
    _controller->dispose();
}

// Verifying, revoked and unavailable all count as blocked.
bool LiveProductAccessBoundary::isBlocked() const {
    return _controller->value() != LiveProductAccessState::visible;
}

// Returns the signed-in user's id, or none without a client, a session or an id, or when reading
// them throws. The first call that finds a client also subscribes to its auth events.
std::optional<QString> LiveProductAccessBoundary::identity() {
    try {
        supabase::SupabaseClient *client = _dependencies.client ? _dependencies.client() : supabase::SupabaseClient::shared();
        if (!client) return std::nullopt;
        if (!_authSubscribed) {
            // Set before subscribing: the replay of the current state can call identity() again,
            // which would otherwise subscribe a second time.
            _authSubscribed = true;
            QPointer self = this;
            _auth = client->auth().onAuthStateChange(
                [self](supabase::AuthChangeEvent event, const std::optional<supabase::Session> &) {
                    // A real event reports a changed session, which outdates a running check. The
                    // replay asks for a check only if the user id differs from the one the
                    // controller last saw.
                    if (!self) return;
                    // The replay at subscription is no event of its own; a new identity still counts.
                    if (event != supabase::AuthChangeEvent::initialSession) self->_controller->refresh(false, true);
                    else if (self->identity() != self->_controller->lastIdentity()) self->_controller->refresh();
                });
        }
        const auto session = client->auth().currentSession();
        if (!session) return std::nullopt;
        const QString id = session->userId();
        if (id.isEmpty()) return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

void LiveProductAccessBoundary::changed(LiveProductAccessState value) {
    const bool blocked = value != LiveProductAccessState::visible;
    if (blocked) {
        // Focus is taken from a widget inside the child before the child is hidden, so typing does
        // not go on reaching it.
        if (QWidget *focused = QApplication::focusWidget(); focused && _child->isAncestorOf(focused)) focused->clearFocus();
        const bool revoked = value == LiveProductAccessState::revoked;
        // Only a revoked access gets the lock and its own text; verifying and unavailable look the
        // same to the user.
        _coverIcon->setIcon(revoked ? KavelinShellIcon::lock : KavelinShellIcon::sync);
        _coverTitle->setText(revoked ? QStringLiteral("Accès mis à jour") : QStringLiteral("Vérification des accès…"));
        _coverText->setText(revoked ? QStringLiteral("Votre équipe ne peut plus ouvrir cette application.")
                                    : QStringLiteral("Veuillez patienter. Nouvelle vérification automatique."));
    }
    // Hidden, the interface keeps its state but is neither painted nor reachable.
    _child->setVisible(!blocked);
    _cover->setVisible(blocked);
    if (blocked) _cover->raise();
}

// Throws without a client, and a failed RPC throws through it as well; the controller's check()
// turns either into "no decision".
Task<LiveProductAccessDecision> LiveProductAccessBoundary::fetchDecision(supabase::SupabaseClient *client,
                                                                         QString productKey, AbortSignal abort) {
    if (!client) throw std::runtime_error(std::string("backend client not initialised")); // g++ 12: no literal in a coroutine throw
    supabase::RpcOptions options;
    options.timeoutMicros = LiveProductAccessController::fetchTimeoutMicros;
    // The options point to this coroutine's own copy of the signal, which lives in its frame while
    // the RPC is awaited.
    options.abort = &abort;
    // g++ 12 rejects a braced JSON literal inside a coroutine.
    Json params = Json::object();
    params["p_product_key"] = productKey;
    const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("product_access_can_access_product_v3"), params, options);
    co_return LiveProductAccessDecision::fromRpc(answer.value);
}

} // namespace kavelin::access
