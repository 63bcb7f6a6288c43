/*
 * Keeps, per lease, a stored document naming the member and workspaces that background messages
 * may be shown for, and decides with it whether an incoming message becomes a notification. `bind`
 * and `revoke` go through one serial queue, and a generation counter lets a newer call cancel a
 * queued write. Reading trusts the document only while the stored lease, owner and active flag
 * agree with it, and a failure on the way counts as no scope. The background handler parses the
 * message, asks `allows`, merges the stored preferences with the message's settings and asks again
 * through a guard handed to the platform.
 */
#include "notifications/kavelin_push_delivery_scope.h"

#include "notifications/kavelin_notification_platform.h"
#include "notifications/kavelin_push_endpoint_lease_store.h"
#include "notifications/kavelin_push_endpoint_mutations.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "app_services/host_plugins.h"
#include "app_services/session_keychain.h"

#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace kavelin::notifications {

namespace {

const QString kScopeLeaseKey = QString::fromLatin1(KavelinPushEndpointLeaseStore::leaseKey);
const QString kScopeOwnerKey = QString::fromLatin1(KavelinPushEndpointLeaseStore::ownerKey);
const QString kScopeActiveKey = QString::fromLatin1(KavelinPushEndpointMutations::activeKey);
const QString kScopeProduct = QString::fromLatin1(KavelinPushDeliveryScopeStore::product);

// Stands in when the host offers no secure storage. Reads throw instead of reporting an absent
// entry, so a caller can tell the two apart; writes and removals report failure.
class UnavailableSecureStorage final : public SecureStorage {
public:
    Task<std::optional<QString>> read(const QString &) override {
        throw std::runtime_error("no secure storage");
        // Never reached, but it makes the function a coroutine; without it the exception would
        // leave the plain call instead of the task.
        co_return std::nullopt;
    }
    Task<bool> write(const QString &, const QString &) override { co_return false; }
    Task<bool> remove(const QString &) override { co_return false; }
};

// The message's own value at `key` (or `alternate`), applied only to switch a setting off.
bool scopeEnabled(bool stored, const Json &data, const char *key, const char *alternate = nullptr) {
    std::optional<bool> payload = KavelinBackgroundNotificationPreferences::flag(json::member(data, key));
    if (!payload && alternate) payload = KavelinBackgroundNotificationPreferences::flag(json::member(data, alternate));
    // A stored "off" wins even over a message that says true. With a stored "on", a message saying
    // false gives false, and a missing or unreadable value leaves it on.
    if (!stored) return false;
    return payload.value_or(true);
}

} // namespace

// The host is asked on each call and the fallback is not remembered as the answer, so storage
// registered later is found by later calls.
std::shared_ptr<SecureStorage> kavelinPushSecureStorage() {
    if (auto storage = services::host_plugins::get<SecureStorage>()) return services::SessionKeychain::over(std::move(storage));
    static const auto unavailable = std::make_shared<UnavailableSecureStorage>();
    return unavailable;
}

// The storage is resolved on the first call and kept for the process, so the host's secure storage
// has to be registered before that.
KavelinPushDeliveryScopeStore &KavelinPushDeliveryScopeStore::instance() {
    static KavelinPushDeliveryScopeStore store(kavelinPushSecureStorage());
    return store;
}

KavelinPushDeliveryScopeStore::KavelinPushDeliveryScopeStore(std::shared_ptr<SecureStorage> storage)
    : _storage(std::move(storage)) {}

QString KavelinPushDeliveryScopeStore::keyFor(const QString &leaseId) {
    return QString::fromLatin1(keyPrefix) + QLatin1Char(':') + leaseId;
}

// A failed read looks the same as a missing entry, which makes the checks built on it refuse.
Task<std::optional<QString>> KavelinPushDeliveryScopeStore::readKey(QString key) {
    std::optional<QString> value;
    try {
        value = co_await _storage->read(key);
    } catch (...) {
        value = std::nullopt;
    }
    co_return value;
}

// The entries are read one at a time, so the owner is read again after the lease: a change of
// owner between the reads is then noticed. A missing entry equals no id and gives false.
Task<bool> KavelinPushDeliveryScopeStore::leaseMatches(QString memberUserId, QString leaseId) {
    if (memberUserId.isEmpty() || leaseId.isEmpty()) co_return false;
    const std::optional<QString> owner = co_await readKey(kScopeOwnerKey);
    if (owner != memberUserId) co_return false;
    const std::optional<QString> lease = co_await readKey(kScopeLeaseKey);
    if (lease != leaseId) co_return false;
    const std::optional<QString> ownerAgain = co_await readKey(kScopeOwnerKey);
    co_return ownerAgain == memberUserId;
}

Task<void> KavelinPushDeliveryScopeStore::bind(QString memberUserId, QString leaseId, QStringList workspaceIds) {
    // Advanced at the call, before queueing, so that a later `bind` or `revoke` already makes this
    // write stale while it waits.
    const quint64 generation = ++_generation;
    // Without repeats and sorted, the same workspaces give the same list in whatever order they
    // came: b, a, b becomes a, b.
    QStringList ids = QSet<QString>(workspaceIds.begin(), workspaceIds.end()).values();
    std::sort(ids.begin(), ids.end());
    // Hands everything to a static coroutine by value, so its frame does not depend on this
    // lambda's captures once it has suspended. The store itself is a raw pointer and must outlive
    // the queue's jobs.
    std::function<Task<void>()> job = [this, generation, memberUserId, leaseId, ids]() -> Task<void> {
        return writeScopeIfCurrent(this, generation, memberUserId, leaseId, ids);
    };
    try {
        co_await _tail.run<void>(std::move(job));
    } catch (...) {
    }
}

Task<void> KavelinPushDeliveryScopeStore::writeScopeIfCurrent(KavelinPushDeliveryScopeStore *self, quint64 generation,
                                                             QString memberUserId, QString leaseId, QStringList ids) {
    if (generation != self->_generation) co_return;
    const bool matches = co_await self->leaseMatches(memberUserId, leaseId);
    // The ownership check suspends, so the generation is compared again just before writing. A
    // revoke that arrives during the write itself is queued behind it and removes the entry
    // afterwards.
    if (!matches || generation != self->_generation) co_return;
    Json workspaces = Json::array();
    for (const QString &id : ids) workspaces.push_back(id);
    Json scope = Json::object();
    scope["product"] = kScopeProduct;
    scope["actor"] = memberUserId;
    scope["lease"] = leaseId;
    scope["workspaces"] = workspaces;
    const QString key = keyFor(leaseId);
    const QString text = QString::fromUtf8(json::dump(scope));
    try {
        const bool written = co_await self->_storage->write(key, text);
        Q_UNUSED(written);
    } catch (...) {
    }
}

// Cancels binds still waiting, then queues the removal. The removal has no generation check: it
// must run even if a newer `bind` follows, whose write comes later in the queue.
Task<void> KavelinPushDeliveryScopeStore::revoke(QString leaseId) {
    ++_generation;
    std::function<Task<void>()> job = [this, leaseId]() -> Task<void> { return removeScope(this, leaseId); };
    try {
        co_await _tail.run<void>(std::move(job));
    } catch (...) {
    }
}

Task<void> KavelinPushDeliveryScopeStore::removeScope(KavelinPushDeliveryScopeStore *self, QString leaseId) {
    const QString key = keyFor(leaseId);
    try {
        const bool removed = co_await self->_storage->remove(key);
        Q_UNUSED(removed);
    } catch (...) {
    }
}

// Exceptions from decoding or checking end here as no scope, so `allows` refuses and does not
// throw.
Task<std::optional<Json>> KavelinPushDeliveryScopeStore::read() {
    std::optional<Json> scope;
    try {
        scope = co_await readChecked();
    } catch (...) {
        scope = std::nullopt;
    }
    co_return scope;
}

// Starts from the lease now in storage, so a document left under an earlier lease is not reached.
// The reads are separate, and lease or document may change between them; the text and the
// ownership are therefore both checked a second time before the scope is handed out.
Task<std::optional<Json>> KavelinPushDeliveryScopeStore::readChecked() {
    const std::optional<QString> storedLease = co_await readKey(kScopeLeaseKey);
    if (!storedLease || storedLease->isEmpty()) co_return std::nullopt;
    const QString key = keyFor(*storedLease);
    const std::optional<QString> text = co_await readKey(key);
    if (!text) co_return std::nullopt;
    const json::DocumentResult decoded = json::readDocument(text->toUtf8());
    const json::View stored = decoded.root();
    const json::View workspaces = stored["workspaces"];
    if (!stored["product"].isString() || stored["product"].string() != kScopeProduct || !stored["actor"].isString() ||
        !stored["lease"].isString() || stored["lease"].string() != *storedLease || !workspaces.isArray())
        co_return std::nullopt;
    const QString actorId = stored["actor"].string();
    const bool matches = co_await leaseMatches(actorId, *storedLease);
    if (!matches) co_return std::nullopt;
    const std::optional<QString> active = co_await readKey(kScopeActiveKey);
    if (active != QStringLiteral("true")) co_return std::nullopt;
    const std::optional<QString> again = co_await readKey(key);
    if (again != text) co_return std::nullopt;
    const bool stillMatches = co_await leaseMatches(actorId, *storedLease);
    if (!stillMatches) co_return std::nullopt;
    // Rebuilt from the checked values alone: entries that are not strings are dropped, so "a", 7,
    // "b" becomes "a", "b".
    Json ids = Json::array();
    for (const json::View id : workspaces.items())
        if (id.isString()) ids.push_back(std::string(id.text()));
    Json scope = Json::object();
    scope["product"] = kScopeProduct;
    scope["actor"] = actorId;
    scope["lease"] = *storedLease;
    scope["workspaces"] = ids;
    co_return scope;
}

// Product, recipient and workspace must all match. An event without a recipient is refused, and a
// scope with an empty workspace list allows nothing.
Task<bool> KavelinPushDeliveryScopeStore::allows(KavelinNotificationEvent event) {
    const std::optional<Json> scope = co_await read();
    if (!scope) co_return false;
    if (event.product != json::string((*scope)["product"])) co_return false;
    if (event.recipientUserId != json::string((*scope)["actor"])) co_return false;
    for (const Json &id : (*scope)["workspaces"])
        if (json::string(id) == event.workspaceId) co_return true;
    co_return false;
}

// Reads booleans, integers and text alike: true, 1 and " T " are true, "False" and 0 are false. A
// 2, a fraction, null or any other text is no answer, which leaves the decision to the caller.
std::optional<bool> KavelinBackgroundNotificationPreferences::flag(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    QString text;
    if (value.is_string())
        text = json::string(value);
    else if (value.is_number_integer())
        text = QString::number(value.get<qint64>());
    else
        return std::nullopt;
    text = text.trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("f") || text == QLatin1String("0")) return false;
    return std::nullopt;
}

KavelinNotificationPreferences KavelinBackgroundNotificationPreferences::combine(const Json &data,
                                                                               const KavelinNotificationPreferences &stored) {
    KavelinNotificationPreferences combined = stored;
    combined.soundEnabled = scopeEnabled(stored.soundEnabled, data, "sound_enabled");
    combined.vibrationEnabled = scopeEnabled(stored.vibrationEnabled, data, "vibration_enabled", "vibration");
    combined.showMessagePreview = scopeEnabled(stored.showMessagePreview, data, "show_preview");
    // A key that is present decides the sound even when its value is not a string; it is then
    // normalized as absent and the stored sound is not used. Only a message without the key keeps
    // the stored one.
    if (data.is_object() && data.contains("sound_key")) {
        const Json &key = data["sound_key"];
        combined.soundId = KavelinNotificationSound::normalize(key.is_string() ? std::optional<QString>(json::string(key))
                                                                             : std::nullopt);
    } else {
        combined.soundId = KavelinNotificationSound::normalize(stored.soundId);
    }
    return combined;
}

// Checks the scope before loading preferences, so a message for another member or workspace stops
// early. Messages that do not parse or name no recipient are dropped without a result.
Task<void> kavelinBackgroundMessageHandler(Json data, std::shared_ptr<PreferencesStore> preferences) {
    // No push-messaging platform to initialise here: a message can only come from a test.
    const std::optional<KavelinNotificationEvent> event = KavelinNotificationEvent::tryParse(data, Clock::shared().now());
    if (!event || !event->recipientUserId) co_return;
    KavelinPushDeliveryScopeStore &scope = KavelinPushDeliveryScopeStore::instance();
    const bool allowed = co_await scope.allows(*event);
    if (!allowed) co_return;
    KavelinNotificationBackend backend;
    if (preferences) backend.store = [preferences]() { return preferences; };
    const QString recipient = *event->recipientUserId;
    KavelinNotificationPreferencesRepository repository(backend, recipient);
    const KavelinNotificationPreferences stored = co_await repository.loadLocalForRecipient(event->workspaceId, recipient);
    const KavelinNotificationPreferences combined = KavelinBackgroundNotificationPreferences::combine(data, stored);
    // These three switches come from the stored preferences alone, since `combine` does not let
    // the message change them.
    if (!combined.enabled || !combined.incomingMessages || !combined.systemNotifications) co_return;
    const KavelinNotificationEvent shown = *event;
    // Asks the store afresh when called, because the scope may have been revoked while the
    // preferences loaded. It holds its own copy of the event, so it does not depend on this frame.
    KavelinNotificationPlatform::Guard guard = [shown]() { return KavelinPushDeliveryScopeStore::instance().allows(shown); };
    const QString outcome = co_await KavelinNotificationPlatform::showIncoming(shown, guard, combined);
    Q_UNUSED(outcome);
}

} // namespace kavelin::notifications
