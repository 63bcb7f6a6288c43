/*
 * Keeps each user's notification preferences per workspace in step between the local preferences
 * store and the backend. A save writes a pending and a local copy before it calls the backend, and
 * drops the pending one once the call succeeds. A load first resends a pending copy if there is
 * one, otherwise it asks the backend and falls back to the local copy. Both pass through a queue
 * held in the composition scope and keyed by the local storage key, so they cannot interleave for
 * one user and workspace. Because the signed-in user can change during any wait, the remote calls
 * check the recipient before and after they suspend. The last part loads many workspaces with a
 * few workers that share one list.
 */
#include "notifications/kavelin_notification_preferences.h"

#include "plugin_api/preferences_store.h"
#include "runtime/async/shared_completion.h"
#include "runtime/composition/composition_scope.h"
#include "app_services/host_plugins.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <algorithm>

namespace kavelin::notifications {

using namespace kavelin::services;

namespace {

// Stored copies are found by these prefixes alone. Changing the first loses sight of the local
// copies, and changing the second strands saves that still wait to be sent.
const char *const kLocalPrefix = "kavelin.notifications.preferences.v2";
const char *const kPendingPrefix = "kavelin.notifications.preferences.pending.v2";

// The text form of a JSON scalar; none for null and absent.
std::optional<QString> preferenceText(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return value.string();
    if (value.isBool()) return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers, arrays and objects become their JSON text, so the number 1 gives "1". A caller that
    // expects a known word then rejects the rest by its own fallback.
    return QString::fromUtf8(json::dump(value.toJson()));
}

// Accepts real booleans as well as their text and number forms. For example " T " is trimmed and
// lowered to "t" and gives true, the number 0 gives false, and 2 or "yes" gives the fallback.
bool preferenceBool(json::View value, bool fallback) {
    if (value.isNull()) return fallback;
    if (value.isBool()) return value.boolean();
    const QString text = preferenceText(value).value_or(QString()).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("f") || text == QLatin1String("0")) return false;
    return fallback;
}

// The operations that hold a storage key now, across every repository of the root.
struct PreferenceKeyOperations {
    struct Held {
        quint64 id = 0;
        // Completed when the operation ends, whether it succeeded or threw; the next operation on
        // the key waits for it.
        SharedCompletion<void> done;
    };
    QHash<QString, Held> byKey;
    quint64 next = 0;
};

// Runs `operation` after the one that last claimed `key`, by chaining completions. Each call
// remembers the completion it finds in the map and puts its own in its place, so a third caller
// waits for the second and not for the first.
template<typename T>
Task<T> serializedPreferenceOperation(QString key, std::function<Task<T>()> operation) {
    PreferenceKeyOperations &operations = compositionScoped<PreferenceKeyOperations>();
    std::optional<SharedCompletion<void>> previous;
    // There is no suspension point between this lookup and the insert below. If there were, two
    // callers could find the same predecessor and then run together.
    if (const auto found = operations.byKey.constFind(key); found != operations.byKey.constEnd())
        previous = found->done;
    const quint64 id = ++operations.next;
    SharedCompletion<void> mine;
    operations.byKey.insert(key, {id, mine});
    // Lives in the coroutine frame, so the key is released on a normal return as well as on an
    // exception. Without that, every later operation on the key would wait forever.
    struct Release {
        QString key;
        quint64 id;
        SharedCompletion<void> done;
        ~Release() {
            done.complete();
            // The scope is looked up again instead of using the earlier reference, because it may
            // be gone by the time a long operation ends.
            if (auto *scope = CompositionSlot<CompositionScope>::getOrNull()) {
                auto &byKey = scope->get<PreferenceKeyOperations>().byKey;
                // Only the newest holder may remove the entry. If operation 1 ends while operation
                // 2 is queued, the map already holds id 2 and must keep it, or a third caller
                // would find no predecessor and run beside operation 2.
                if (const auto found = byKey.constFind(key); found != byKey.constEnd() && found->id == id) byKey.remove(key);
            }
        }
    } release{key, id, mine};
    if (previous) {
        // Only the end of the previous operation matters here. Its failure belongs to its own
        // caller and must not stop this one.
        try {
            co_await *previous;
        } catch (...) {
        }
    }
    co_return co_await operation();
}

// Gives none both for a missing key and for text that is not JSON. Text that is valid JSON but not
// an object still counts as stored and yields the defaults through `fromMap`.
std::optional<KavelinNotificationPreferences> readStoredPreferences(PreferencesStore &store, const QString &key, bool removeUnreadable) {
    const std::optional<QString> text = store.getString(key);
    if (!text) return std::nullopt;
    const json::DocumentResult value = json::readDocument(text->toUtf8());
    if (!value) {
        // Asked for with pending copies only: an unreadable one can never be sent, so it is
        // dropped. An unreadable local copy stays until the next write replaces it.
        if (removeUnreadable) store.remove(key);
        return std::nullopt;
    }
    return KavelinNotificationPreferences::fromMap(value.root());
}

// Turns a refused write into an exception, so a save cannot report a status for preferences that
// were not stored.
void writeStoredPreferences(PreferencesStore &store, const QString &key, const KavelinNotificationPreferences &preferences) {
    if (!store.setString(key, QString::fromUtf8(json::dump(preferences.toMap()))))
        throw std::runtime_error("notification preferences not stored");
}

std::shared_ptr<PreferencesStore> preferencesStoreOf(const KavelinNotificationBackend &backend) {
    auto store = backend.preferences();
    if (!store) throw std::runtime_error("no preferences store");
    return store;
}

} // namespace

// The comparison is exact after trimming: " kavelin_dynamic " is accepted as "kavelin_dynamic",
// while "Kavelin_Dynamic" becomes "system_default".
QString KavelinNotificationSound::normalize(const std::optional<QString> &text) {
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed == QLatin1String(systemDefault) || trimmed == QLatin1String(discreet) || trimmed == QLatin1String(dynamic))
        return trimmed;
    return QString::fromLatin1(systemDefault);
}

const KavelinNotificationPreferences &KavelinNotificationPreferences::defaults() {
    static const KavelinNotificationPreferences preferences;
    return preferences;
}

// Reads each member on its own, so one bad value does not affect the others. The fallbacks repeat
// the initialisers of the struct and have to change together with them.
KavelinNotificationPreferences KavelinNotificationPreferences::fromMap(json::View value) {
    KavelinNotificationPreferences preferences;
    if (!value.isObject()) return preferences;
    preferences.enabled = preferenceBool(json::member(value, "enabled"), true);
    preferences.incomingMessages = preferenceBool(json::member(value, "incoming_messages"), true);
    preferences.systemNotifications = preferenceBool(json::member(value, "system_notifications"), true);
    preferences.inAppNotifications = preferenceBool(json::member(value, "in_app_notifications"), true);
    preferences.soundEnabled = preferenceBool(json::member(value, "sound_enabled"), true);
    preferences.soundId = KavelinNotificationSound::normalize(preferenceText(json::member(value, "sound_id")));
    preferences.vibrationEnabled = preferenceBool(json::member(value, "vibration_enabled"), true);
    preferences.showMessagePreview = preferenceBool(json::member(value, "show_message_preview"), false);
    return preferences;
}

// The same map goes into the store and to the backend, and `fromMap` reads it back, so the member
// names must match there. The sound id is normalized on the way out because `soundId` is a plain
// string that a caller can set to anything.
Json KavelinNotificationPreferences::toMap() const {
    Json map = Json::object();
    map["enabled"] = enabled;
    map["incoming_messages"] = incomingMessages;
    map["system_notifications"] = systemNotifications;
    map["in_app_notifications"] = inAppNotifications;
    map["sound_enabled"] = soundEnabled;
    map["sound_id"] = KavelinNotificationSound::normalize(soundId);
    map["vibration_enabled"] = vibrationEnabled;
    map["show_message_preview"] = showMessagePreview;
    return map;
}

// An absent field of `edit` keeps the current value. The sound id is normalized even when the edit
// does not touch it, so a copy can differ from its source if the source held an unknown id.
KavelinNotificationPreferences KavelinNotificationPreferences::copyWith(const Edit &edit) const {
    KavelinNotificationPreferences copy = *this;
    if (edit.showMessagePreview) copy.showMessagePreview = *edit.showMessagePreview;
    if (edit.soundEnabled) copy.soundEnabled = *edit.soundEnabled;
    if (edit.soundId) copy.soundId = *edit.soundId;
    if (edit.vibrationEnabled) copy.vibrationEnabled = *edit.vibrationEnabled;
    copy.soundId = KavelinNotificationSound::normalize(copy.soundId);
    return copy;
}

// A supplied `client` function decides alone: if it returns null, the shared client is not tried.
supabase::SupabaseClient *KavelinNotificationBackend::clientOrNull() const {
    if (client) return client();
    return SupabaseReady::clientOrNull();
}

std::optional<QString> KavelinNotificationBackend::userId() const {
    if (currentUserId) return currentUserId();
    auto *backend = clientOrNull();
    if (!backend) return std::nullopt;
    const auto session = backend->auth().currentSession();
    if (!session) return std::nullopt;
    // A blank id in the session counts as nobody signed in, which keeps keys with an empty user
    // part from being used for a real user.
    const QString id = session->userId().trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

std::shared_ptr<PreferencesStore> KavelinNotificationBackend::preferences() const {
    if (store) return store();
    return host_plugins::get<PreferencesStore>();
}

// The recipient is read once, here. A later sign-in does not move the repository to the new user;
// it makes `current` answer false.
KavelinNotificationPreferencesRepository::KavelinNotificationPreferencesRepository(KavelinNotificationBackend backend)
    : _backend(std::move(backend)) {
    _recipient = _backend.userId();
}

KavelinNotificationPreferencesRepository::KavelinNotificationPreferencesRepository(KavelinNotificationBackend backend,
                                                                                   std::optional<QString> recipientUserId)
    : _backend(std::move(backend)), _recipient(std::move(recipientUserId)) {}

// Only the workspace id is trimmed; the user id goes in as given. User "u1" and workspace " w1 "
// give "kavelin.notifications.preferences.v2.u1.w1".
QString KavelinNotificationPreferencesRepository::localKey(const QString &userId, const QString &workspaceId) {
    return QString::fromLatin1(kLocalPrefix) + QLatin1Char('.') + userId + QLatin1Char('.') + workspaceId.trimmed();
}

QString KavelinNotificationPreferencesRepository::pendingKey(const QString &userId, const QString &workspaceId) {
    return QString::fromLatin1(kPendingPrefix) + QLatin1Char('.') + userId + QLatin1Char('.') + workspaceId.trimmed();
}

// Without a recipient this is false even when nobody is signed in, although two empty optionals
// would compare equal.
bool KavelinNotificationPreferencesRepository::current() const {
    return _recipient && _backend.userId() == _recipient;
}

Task<KavelinNotificationPreferences> KavelinNotificationPreferencesRepository::load(QString workspaceId) {
    // `load` and `save` must use the same key to share one queue. Without a recipient the user
    // part is empty, and the operation itself then ends at its `current` check.
    const QString key = localKey(_recipient.value_or(QString()), workspaceId);
    // The operation captures `this` and may run only after a wait, so the repository has to
    // outlive the returned task.
    std::function<Task<KavelinNotificationPreferences>()> operation = [this, workspaceId]() { return runLoad(workspaceId); };
    co_return co_await serializedPreferenceOperation<KavelinNotificationPreferences>(key, std::move(operation));
}

Task<KavelinNotificationSyncStatus> KavelinNotificationPreferencesRepository::save(QString workspaceId,
                                                                                  KavelinNotificationPreferences preferences) {
    const QString key = localKey(_recipient.value_or(QString()), workspaceId);
    std::function<Task<KavelinNotificationSyncStatus>()> operation = [this, workspaceId, preferences]() {
        return runSave(workspaceId, preferences);
    };
    co_return co_await serializedPreferenceOperation<KavelinNotificationSyncStatus>(key, std::move(operation));
}

Task<KavelinNotificationPreferences> KavelinNotificationPreferencesRepository::runLoad(QString workspaceId) {
    // Checked when the operation's turn comes, not when `load` was called, so a user change during
    // the queue wait is noticed before the store is touched.
    if (!current()) co_return KavelinNotificationPreferences::defaults();
    const QString user = *_recipient;
    auto store = preferencesStoreOf(_backend);
    KavelinNotificationPreferences result;
    if (const auto pending = readStoredPreferences(*store, pendingKey(user, workspaceId), true)) {
        // A pending copy is newer than what the backend holds, so it wins whether or not the
        // resend succeeds. On failure it stays stored for another load to try.
        if (co_await saveRemote(workspaceId, *pending)) store->remove(pendingKey(user, workspaceId));
        result = *pending;
    } else {
        const KavelinNotificationPreferences local =
            readStoredPreferences(*store, localKey(user, workspaceId), false).value_or(KavelinNotificationPreferences::defaults());
        const auto remote = co_await loadRemote(workspaceId);
        // Nothing new was learned, so the local copy is returned without being rewritten.
        if (!remote) co_return local;
        result = *remote;
    }
    // Uses the user id copied before the wait, so the result lands under the recipient's key even
    // if someone else has signed in since.
    writeStoredPreferences(*store, localKey(user, workspaceId), result);
    co_return result;
}

Task<KavelinNotificationSyncStatus> KavelinNotificationPreferencesRepository::runSave(QString workspaceId,
                                                                                     KavelinNotificationPreferences preferences) {
    if (!current()) co_return KavelinNotificationSyncStatus::localOnly;
    const QString user = *_recipient;
    auto store = preferencesStoreOf(_backend);
    // Stored before the backend call, so an interruption during the call leaves a copy for the
    // next load to send. It also precedes the local copy because `runLoad` looks at the pending
    // one first.
    writeStoredPreferences(*store, pendingKey(user, workspaceId), preferences);
    writeStoredPreferences(*store, localKey(user, workspaceId), preferences);
    if (!co_await saveRemote(workspaceId, preferences)) co_return KavelinNotificationSyncStatus::localOnly;
    // Removed only after an acknowledged save. The queue ensures that no newer save of this key
    // has written its own pending copy meanwhile.
    store->remove(pendingKey(user, workspaceId));
    co_return KavelinNotificationSyncStatus::synced;
}

Task<std::optional<KavelinNotificationPreferences>> KavelinNotificationPreferencesRepository::loadRemote(QString workspaceId) {
    if (!current()) co_return std::nullopt;
    auto *backend = _backend.clientOrNull();
    if (!backend) co_return std::nullopt;
    try {
        Json params = Json::object();
        params["p_workspace_id"] = workspaceId.trimmed();
        const supabase::Answer answer = co_await backend->rpcAnswer(QStringLiteral("kavelin_notification_preferences_get_v1"), params);
        // The answer was requested for the recipient; if the user changed during the call it is
        // discarded and not stored as the recipient's.
        if (!current()) co_return std::nullopt;
        // An answer that is not an object becomes the defaults, not an absent answer, so `runLoad`
        // stores it over the local copy.
        co_return KavelinNotificationPreferences::fromMap(answer.value);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

Task<bool> KavelinNotificationPreferencesRepository::saveRemote(QString workspaceId,
                                                                KavelinNotificationPreferences preferences) {
    if (!current()) co_return false;
    auto *backend = _backend.clientOrNull();
    if (!backend) co_return false;
    try {
        Json params = Json::object();
        params["p_workspace_id"] = workspaceId.trimmed();
        params["p_preferences"] = preferences.toMap();
        co_await backend->rpcAnswer(QStringLiteral("kavelin_notification_preferences_set_v1"), params);
        // A user change during the call makes the save count as unacknowledged, which keeps the
        // pending copy for a resend.
        co_return current();
    } catch (const std::exception &) {
        co_return false;
    }
}

Task<KavelinNotificationPreferences> KavelinNotificationPreferencesRepository::loadLocalForRecipient(QString workspaceId,
                                                                                                   QString recipientUserId) {
    auto store = preferencesStoreOf(_backend);
    // The user id is trimmed here because `localKey` trims only the workspace id.
    co_return readStoredPreferences(*store, localKey(recipientUserId.trimmed(), workspaceId), false)
        .value_or(KavelinNotificationPreferences::defaults());
}

namespace {

struct PreferencesLoaderState {
    QStringList ids;
    int next = 0;
    QHash<QString, KavelinNotificationPreferences> recorded;
};

// Takes ids from the shared list until it is empty. With ids a, b, c, d and three workers, the
// first worker to finish its load takes d.
Task<void> preferencesLoadWorker(std::shared_ptr<PreferencesLoaderState> state, std::function<bool()> isCurrent,
                      std::function<Task<KavelinNotificationPreferences>(QString)> load) {
    while (isCurrent() && state->next < state->ids.size()) {
        // The index advances before the wait, so no two workers load the same id.
        const QString id = state->ids.at(state->next++);
        KavelinNotificationPreferences preferences = co_await load(id);
        if (!isCurrent()) co_return;
        state->recorded.insert(id, preferences);
    }
}

} // namespace

Task<QHash<QString, KavelinNotificationPreferences>> loadKavelinWorkspacePreferences(
    std::function<bool()> isCurrent, std::function<Task<KavelinNotificationPreferences>(QString)> load,
    QStringList workspaceIds) {
    auto state = std::make_shared<PreferencesLoaderState>();
    for (const QString &id : workspaceIds) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !state->ids.contains(trimmed)) state->ids.append(trimmed);
    }
    // No more workers than ids: two ids start two workers, and an empty list starts none and gives
    // an empty map.
    const int workers = std::min<int>(3, int(state->ids.size()));
    std::vector<Task<void>> running;
    for (int i = 0; i < workers; ++i) running.push_back(preferencesLoadWorker(state, isCurrent, load));
    std::exception_ptr failure;
    // Every worker is awaited even after one has failed, so none is still running when this call
    // ends. The first failure in worker order is the one reported, and it is rethrown even if
    // `isCurrent` has turned false.
    for (Task<void> &worker : running) {
        try {
            co_await std::move(worker);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (!isCurrent()) co_return {};
    QHash<QString, KavelinNotificationPreferences> answer;
    for (const QString &id : state->ids)
        if (state->recorded.contains(id)) answer.insert(id, state->recorded.value(id));
    co_return answer;
}

} // namespace kavelin::notifications
