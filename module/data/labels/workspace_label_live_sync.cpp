/*
 * Watches one workspace's label catalog for one signed-in user and calls back when it may have
 * changed. Starting fixes the user, resolves the workspace id, hooks up the auth, local-write and
 * realtime listeners, then reads the revision once and starts the periodic check. Realtime rows
 * and revision reads both end in acceptRevision, which compares them with the one remembered
 * revision. Each callback passes through a test that the watcher is not stopped and the user is
 * still the same. Stopping is final: a stopped watcher cannot be started again.
 */
#include "labels/workspace_label_live_sync.h"
#include "server_numbers/server_number.h"

#include "labels/label_catalog_revision.h"
#include "labels/workspace_labels_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "app_services/realtime_safety.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"

#include <atomic>

namespace kavelin::message {

namespace label_live_sync {

// Keeps channel names apart when several watchers follow the same workspace; the first number is
// 1.
quint64 nextInstanceNumber() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

const QString kTable = QStringLiteral("kavelin_workspace_invalidation");

} // namespace label_live_sync

WorkspaceLabelLiveSync::WorkspaceLabelLiveSync(supabase::SupabaseClient &client, QString workspaceId,
                                               std::function<void()> onChange, std::shared_ptr<AppLifecycle> lifecycle,
                                               Clock &clock, QObject *parent)
    : QObject(parent), _client(&client), _workspaceId(workspaceId.trimmed()), _onChange(std::move(onChange)),
      _clock(clock), _foreground(std::make_unique<ui::ForegroundState>(std::move(lifecycle))) {}

WorkspaceLabelLiveSync::~WorkspaceLabelLiveSync() { dispose(); }

bool WorkspaceLabelLiveSync::hasPendingCheck() const { return _timer.isActive(); }

// The user id stays empty until start() sets it, so before that current() is false and changed(),
// acceptRevision() and check() do nothing.
bool WorkspaceLabelLiveSync::sameUser() const {
    if (!_client || _userId.isEmpty()) return false;
    const auto session = _client->auth().currentSession();
    return session && session->userId() == _userId;
}

bool WorkspaceLabelLiveSync::current() const { return !_stopped && sameUser(); }

void WorkspaceLabelLiveSync::changed() {
    if (current() && _onChange) _onChange();
}

Task<void> WorkspaceLabelLiveSync::start() {
    if (_stopped || _channel || !_client) co_return;
    const auto session = _client->auth().currentSession();
    if (!session || session->userId().trimmed().isEmpty()) co_return;
    // Set before the first suspension, because the current() tests after it compare the session
    // with this id.
    _userId = session->userId();
    // The watcher can be destroyed during any co_await, so self is tested after each one before a
    // member is touched.
    QPointer self = this;
    QString resolved;
    try {
        WorkspaceLabelsRepository repository(_workspaceId, _client.data());
        resolved = co_await repository.resolveWorkspace();
    } catch (...) {
        resolved.clear();
    }
    if (!self || !self->current()) co_return;
    // The id is spliced into the channel's row filter: a UUID or nothing.
    if (!uuid::isUuid(resolved)) {
        self->stop();
        co_return;
    }
    self->_workspaceId = resolved;
    self->_authSubscription =
        self->_client->auth().onAuthStateChange([self](supabase::AuthChangeEvent, std::optional<supabase::Session>) {
            // An auth event that leaves the same user signed in, such as a token refresh, changes
            // nothing here.
            if (self && !self->_stopped && !self->sameUser()) self->stop();
        });
    self->_mutations = connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::mutated, self,
                               [self](const LabelCatalogMutation &mutation) {
                                   // Writes by another user or to another workspace go through the
                                   // same notifier and are dropped here.
                                   if (self && mutation.actor == self->_userId && mutation.workspace == self->_workspaceId)
                                       self->changed();
                               });
    self->_channelName = QStringLiteral("kavelin:label-catalog:%1:%2").arg(resolved).arg(label_live_sync::nextInstanceNumber());
    self->_channel = self->_client->realtime().channel(self->_channelName);
    // The row listener is added before subscribing, since Supabase Realtime takes the change
    // filters with the join request.
    self->_channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("chat"), label_live_sync::kTable,
                                      QStringLiteral("workspace_id=eq.%1").arg(resolved),
                                      [self](const supabase::PostgresChangePayload &change) {
                                          if (self) self->acceptRevision(change.record.member("catalog_revision"));
                                      });
    self->_channel->subscribe([self](supabase::ChannelStatus status, const QString &) {
        // Runs for every subscribed status, so a channel that reports it again also refreshes,
        // covering rows changed while it was not listening.
        if (!self || !self->current() || status != supabase::ChannelStatus::subscribed) return;
        self->_subscribed = true;
        self->changed();
        Task<void> recheck = self->check(false);
        Q_UNUSED(recheck);
    });
    co_await self->check(false);
    if (!self || !self->current()) co_return;
    // The timer starts only after the first read has ended, so the first tick is a full interval
    // later.
    self->_timer = self->_clock.periodic(kCheckIntervalMicros, [self]() {
        if (!self) return;
        Task<void> tick = self->check(true);
        Q_UNUSED(tick);
    });
}

void WorkspaceLabelLiveSync::acceptRevision(json::View value) {
    if (!current() || !value.isNumber()) return;
    const std::optional<qint64> read = utils::checkedInteger(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!read) return; // a revision no integer holds tells nothing
    const qint64 revision = *read;
    // Equality is tested, not order: from no revision, 7 calls back, a second 7 does not, and a
    // later 6 does.
    if (_lastRevision == revision) return;
    _lastRevision = revision;
    changed();
}

Task<void> WorkspaceLabelLiveSync::check(bool reconcile) {
    QPointer self = this;
    // A check that arrives in the background or during another read is dropped, not queued.
    if (!current() || _checking || !_foreground->isForeground()) co_return;
    _checking = true;
    const std::optional<supabase::Answer> revision = co_await readRevision(_client, _workspaceId);
    if (!self) co_return;
    // Reached after failed reads too, since readRevision turns its exceptions into nullopt;
    // otherwise the flag would block later checks.
    self->_checking = false;
    if (!revision) co_return; // a failed read waits for the next tick or change
    // Taken after the read, so a revision the channel delivered meanwhile counts as already known.
    // With reconcile, 7 to 8 calls back once through acceptRevision, and 7 to 7 calls back once
    // through the line below.
    const std::optional<qint64> before = self->_lastRevision;
    self->acceptRevision(revision->value);
    if (reconcile && self->_lastRevision == before) self->changed();
}

Task<std::optional<supabase::Answer>> WorkspaceLabelLiveSync::readRevision(QPointer<supabase::SupabaseClient> client,
                                                                           QString workspaceId) {
    if (!client) co_return std::nullopt;
    std::optional<supabase::Answer> revision;
    try {
        supabase::QueryBuilder query = client->from(label_live_sync::kTable);
        query.schema(QStringLiteral("chat"))
            .select(QStringLiteral("catalog_revision"))
            .eq(QStringLiteral("workspace_id"), Json(workspaceId.toStdString()))
            .limit(1)
            .timeout(kReadTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        // No row reads as no revision, which never counts as a change.
        const json::View rows = result.rows.value;
        // The document travels with the value, which is a view into it.
        revision = supabase::Answer(result.rows.document,
                                    rows.isArray() && !rows.empty() ? (*rows.items().begin()).member("catalog_revision") : json::View());
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[LabelSync] fail | catalog revision"));
        revision.reset();
    }
    co_return revision;
}

void WorkspaceLabelLiveSync::stop() {
    if (_stopped) return;
    // Set first, so anything the teardown below triggers finds the watcher stopped, and a second
    // call returns at once.
    _stopped = true;
    _timer.cancel();
    _authSubscription.reset();
    disconnect(_mutations);
    if (_channel && _client) {
        auto removal = services::RealtimeSafety::safeRemoveChannel(_client->realtime(), std::move(_channel),
                                                                   QStringLiteral("label_live_sync_dispose"));
        Q_UNUSED(removal);
    }
    // Also drops the channel when the client is already gone and no removal could be requested.
    _channel.reset();
}

void WorkspaceLabelLiveSync::dispose() { stop(); }

} // namespace kavelin::message
