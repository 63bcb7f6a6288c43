/*
 * Follows one workspace's catalog revision by two paths that meet in noteRevision: row changes
 * pushed over the channel, and timed reads. start() joins the channel first and then reads a
 * starting revision; from there each timed check arms the next one. The user id taken in start()
 * is compared with the current session on pushes and checks, and a mismatch drops the push or
 * stops the object. Stopping is final: callbacks and resumed coroutines test _stopped, and start()
 * does nothing afterwards.
 */
#include "mature_workspace/kavelin_workspace_label_live_sync.h"

#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "runtime/json/json.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"

#include <atomic>

namespace kavelin::mature_workspace {

namespace label_live_sync {

// Counts from 1 across the process, so two instances on the same workspace get different channel
// names.
quint64 nextInstanceNumber() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// The revision as text, whatever its JSON type; none for a missing or null value.
std::optional<QString> revisionText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // Pushed and read revisions are compared as text, so the number 12 and the string "12" must
    // come out equal.
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return std::nullopt;
}

const QString kTable = QStringLiteral("kavelin_workspace_invalidation");

} // namespace label_live_sync

WorkspaceLabelLiveSync::WorkspaceLabelLiveSync(supabase::SupabaseClient &client, QString workspaceId,
                                               std::function<void()> onChange, std::shared_ptr<AppLifecycle> lifecycle,
                                               Clock &clock, QObject *parent)
    : QObject(parent), _client(&client), _workspaceId(workspaceId.trimmed()), _onChange(std::move(onChange)),
      _clock(clock), _foreground(std::make_unique<ForegroundState>(std::move(lifecycle))) {
    // Returning to the foreground starts a full new interval; it does not check at once.
    connect(_foreground.get(), &ForegroundState::foregroundChanged, this, [this](bool foreground) {
        if (_stopped || !_channel) return;
        if (foreground) schedule();
        else _timer.cancel();
    });
}

WorkspaceLabelLiveSync::~WorkspaceLabelLiveSync() { dispose(); }

bool WorkspaceLabelLiveSync::hasPendingCheck() const { return _timer.isActive(); }

// False after sign-out as well as after an account switch; a new session of the same user still
// passes.
bool WorkspaceLabelLiveSync::sameUser() const {
    if (!_client) return false;
    const auto session = _client->auth().currentSession();
    return session && session->userId() == _userId;
}

Task<void> WorkspaceLabelLiveSync::start() {
    if (_stopped || _channel || !_client) co_return;
    const auto session = _client->auth().currentSession();
    if (!session || session->userId().trimmed().isEmpty() || _workspaceId.isEmpty()) co_return;
    // The id is spliced into the channel's row filter: a UUID or nothing.
    if (!uuid::isUuid(_workspaceId)) co_return;
    _userId = session->userId();
    // The object may be destroyed while the coroutine waits or before a callback runs, so later
    // steps go through this guarded pointer.
    QPointer self = this;
    _authSubscription = _client->auth().onAuthStateChange([self](supabase::AuthChangeEvent, std::optional<supabase::Session>) {
        if (self && !self->_stopped && !self->sameUser()) self->stop();
    });
    _channelName = QStringLiteral("kavelin:label-catalog:%1:%2").arg(_workspaceId).arg(label_live_sync::nextInstanceNumber());
    _channel = _client->realtime().channel(_channelName);
    _channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("chat"), label_live_sync::kTable,
                                QStringLiteral("workspace_id=eq.%1").arg(_workspaceId),
                                [self](const supabase::PostgresChangePayload &change) {
                                    if (!self || self->_stopped || !self->sameUser()) return;
                                    // A deletion carries its row in the old record.
                                    const Json &row = change.type == QLatin1String("DELETE") ? change.oldRecord : change.record;
                                    const auto revision = label_live_sync::revisionText(json::member(row, "catalog_revision"));
                                    if (revision) self->noteRevision(revision, false);
                                });
    _channel->subscribe([self](supabase::ChannelStatus status, const QString &) {
        if (!self || self->_stopped || status != supabase::ChannelStatus::subscribed) return;
        // Changes made before the subscription was live were not pushed, so this calls back once
        // without knowing the revision. The read that follows calls back again only if the
        // revision moved.
        if (self->_onChange) self->_onChange();
        Task<void> recheck = self->check(false);
        Q_UNUSED(recheck);
    });
    const std::optional<QString> revision = co_await readRevision(_client, _workspaceId);
    if (!self || self->_stopped) co_return;
    // A push or the subscription's own check may have stored a revision during the read; that one
    // is kept.
    if (!self->_lastRevision) self->_lastRevision = revision;
    self->schedule();
}

void WorkspaceLabelLiveSync::schedule() {
    if (_stopped || !_foreground->isForeground()) return;
    QPointer self = this;
    // One shot, armed again only after check() has finished its read: a read that takes 15 s puts
    // the next check 45 s after this one fired.
    _timer = _clock.singleShot(kCheckIntervalMicros, [self]() {
        if (!self) return;
        self->_timer = Timer();
        Task<void> run = self->check(true);
        Q_UNUSED(run);
    });
}

Task<void> WorkspaceLabelLiveSync::check(bool always) {
    QPointer self = this;
    if (_stopped) co_return;
    if (!sameUser()) {
        stop();
        co_return;
    }
    const std::optional<QString> revision = co_await readRevision(_client, _workspaceId);
    if (!self || self->_stopped) co_return;
    // The user may have changed during the read, so the session is compared again before the
    // result is used.
    if (!self->sameUser()) {
        self->stop();
        co_return;
    }
    self->noteRevision(revision, always);
    // The callback inside noteRevision may have stopped or destroyed this object, hence the second
    // test.
    if (always && self && !self->_stopped) self->schedule();
}

void WorkspaceLabelLiveSync::noteRevision(const std::optional<QString> &revision, bool always) {
    // Any difference counts, a lower number too, and so does the first known revision. A failed
    // read gives none: the stored value stays, and only a timed check still calls back.
    const bool moved = revision && revision != _lastRevision;
    if (revision) _lastRevision = revision;
    if ((moved || always) && _onChange) _onChange();
}

// Static, with its own copies of the arguments, so the read can finish after the object is gone.
Task<std::optional<QString>> WorkspaceLabelLiveSync::readRevision(QPointer<supabase::SupabaseClient> client,
                                                                  QString workspaceId) {
    if (!client) co_return std::nullopt;
    try {
        supabase::QueryBuilder query = client->from(label_live_sync::kTable);
        query.schema(QStringLiteral("chat"))
            .select(QStringLiteral("catalog_revision"))
            .eq(QStringLiteral("workspace_id"), Json(workspaceId.toStdString()))
            .limit(1)
            .timeout(kReadTimeoutMicros);
        const supabase::QueryResult result = co_await query.execute();
        if (result.rows.is_array() && !result.rows.empty())
            co_return label_live_sync::revisionText(json::member(result.rows.front(), "catalog_revision"));
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[LabelSync] fail | catalog revision"));
    }
    co_return std::nullopt;
}

void WorkspaceLabelLiveSync::stop() {
    if (_stopped) return;
    _stopped = true;
    _timer.cancel();
    _authSubscription.reset();
    if (_channel && _client) {
        // The member is emptied before removal begins, so isStarted() is already false while the
        // channel is being removed.
        auto channel = std::move(_channel);
        auto removal = _client->realtime().removeChannel(channel); // never throws; runs to its end
        Q_UNUSED(removal);
    }
    _channel.reset();
}

void WorkspaceLabelLiveSync::dispose() { stop(); }

} // namespace kavelin::mature_workspace
