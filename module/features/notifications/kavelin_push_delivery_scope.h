#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_preferences.h"
#include "plugin_api/secure_storage.h"
#include "runtime/async/serial_queue.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace kavelin::notifications {

// The host's secure storage; without one, a storage whose every read and write fails, which the
// push bookkeeping turns into its failed and deferred outcomes.
std::shared_ptr<SecureStorage> kavelinPushSecureStorage();

// The last confirmed scope of push delivery (member, installation lease, workspaces), kept in the
// secure storage so that a message arriving in the background can be checked without any state
// of the running program. Every answer is read again and checked against the lease records.
class KavelinPushDeliveryScopeStore final {
public:
    static constexpr const char *keyPrefix = "kavelin.push.delivery_scope.v2";
    static constexpr const char *product = "kavelin_workspace";

    // Over the host's secure storage, made on first use.
    static KavelinPushDeliveryScopeStore &instance();
    explicit KavelinPushDeliveryScopeStore(std::shared_ptr<SecureStorage> storage);

    static QString keyFor(const QString &leaseId);

    // Writes the scope only while no later bind or revoke came and the lease is the member's.
    Task<void> bind(QString memberUserId, QString leaseId, QStringList workspaceIds);
    // Also makes a bind still waiting write nothing.
    Task<void> revoke(QString leaseId);
    // {"product", "actor", "lease", "workspaces"}, or none unless every check holds.
    Task<std::optional<Json>> read();
    Task<bool> allows(KavelinNotificationEvent event);

    quint64 generation() const { return _generation; }

private:
    Task<bool> leaseMatches(QString memberUserId, QString leaseId);
    Task<std::optional<QString>> readKey(QString key);
    Task<std::optional<Json>> readChecked();
    // Free of lambdas: their frames hold the arguments while they wait in the tail.
    static Task<void> writeScopeIfCurrent(KavelinPushDeliveryScopeStore *self, quint64 generation, QString memberUserId,
                                          QString leaseId, QStringList ids);
    static Task<void> removeScope(KavelinPushDeliveryScopeStore *self, QString leaseId);

    std::shared_ptr<SecureStorage> _storage;
    SerialQueue _tail;
    quint64 _generation = 0;
};

// A push message's own settings over the member's stored preferences: it may switch the sound,
// the vibration and the preview off, never on.
namespace KavelinBackgroundNotificationPreferences {
KavelinNotificationPreferences combine(const Json &data, const KavelinNotificationPreferences &stored);
// true for true, "true", "t", "1"; false for false, "false", "f", "0"; none otherwise.
std::optional<bool> flag(const Json &value);
} // namespace KavelinBackgroundNotificationPreferences

// Shows a push message received in the background when the stored scope allows it. Nothing on
// this platform receives push messages, so nothing registers it.
Task<void> kavelinBackgroundMessageHandler(Json data, std::shared_ptr<PreferencesStore> preferences = {});

} // namespace kavelin::notifications
