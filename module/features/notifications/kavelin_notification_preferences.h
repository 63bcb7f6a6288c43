#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::notifications {

namespace KavelinNotificationSound {
inline constexpr const char *systemDefault = "system_default";
inline constexpr const char *discreet = "kavelin_discreet";
inline constexpr const char *dynamic = "kavelin_dynamic";
// One of the three sound ids; anything else is the system's default.
QString normalize(const std::optional<QString> &text);
} // namespace KavelinNotificationSound

// How one user wants new messages of one workspace announced.
struct KavelinNotificationPreferences {
    bool enabled = true;
    bool incomingMessages = true;
    bool systemNotifications = true;
    bool inAppNotifications = true;
    bool soundEnabled = true;
    QString soundId = QString::fromLatin1(KavelinNotificationSound::systemDefault);
    bool vibrationEnabled = true;
    bool showMessagePreview = false;

    static const KavelinNotificationPreferences &defaults();
    // Never fails: anything but an object gives the defaults, unreadable values their default.
    static KavelinNotificationPreferences fromMap(json::View value);
    Json toMap() const;

    struct Edit {
        std::optional<bool> showMessagePreview;
        std::optional<bool> soundEnabled;
        std::optional<QString> soundId;
        std::optional<bool> vibrationEnabled;
    };
    KavelinNotificationPreferences copyWith(const Edit &edit) const;

    bool operator==(const KavelinNotificationPreferences &) const = default;
};

enum class KavelinNotificationSyncStatus { synced, localOnly };

// Where the repository finds the backend client, the signed-in user and the preferences store.
struct KavelinNotificationBackend {
    std::function<supabase::SupabaseClient *()> client;       // none: the ready backend client
    std::function<std::optional<QString>()> currentUserId;   // none: that client's session user
    std::function<std::shared_ptr<PreferencesStore>()> store; // none: the host's preferences store

    supabase::SupabaseClient *clientOrNull() const;
    std::optional<QString> userId() const;
    std::shared_ptr<PreferencesStore> preferences() const;
};

// The preferences of one user per workspace: a local copy in the preferences store, a pending
// copy of every save the backend has not acknowledged (sent again by the next load), and the
// backend's copy. Loads and saves of one user and workspace run one after another, across every
// repository of the root; a change of the signed-in user makes a backend answer count as absent.
class KavelinNotificationPreferencesRepository final {
public:
    // Bound to the user signed in now (or to none).
    explicit KavelinNotificationPreferencesRepository(KavelinNotificationBackend backend);
    KavelinNotificationPreferencesRepository(KavelinNotificationBackend backend, std::optional<QString> recipientUserId);

    const std::optional<QString> &recipientUserId() const { return _recipient; }

    // Never fails for backend trouble; a failing preferences store fails it.
    Task<KavelinNotificationPreferences> load(QString workspaceId);
    Task<KavelinNotificationSyncStatus> save(QString workspaceId, KavelinNotificationPreferences preferences);
    // The local copy of `recipientUserId`, without the checks and the ordering of `load`.
    Task<KavelinNotificationPreferences> loadLocalForRecipient(QString workspaceId, QString recipientUserId);

    static QString localKey(const QString &userId, const QString &workspaceId);
    static QString pendingKey(const QString &userId, const QString &workspaceId);

private:
    bool current() const;
    Task<KavelinNotificationPreferences> runLoad(QString workspaceId);
    Task<KavelinNotificationSyncStatus> runSave(QString workspaceId, KavelinNotificationPreferences preferences);
    Task<std::optional<KavelinNotificationPreferences>> loadRemote(QString workspaceId);
    Task<bool> saveRemote(QString workspaceId, KavelinNotificationPreferences preferences);

    KavelinNotificationBackend _backend;
    std::optional<QString> _recipient;
};

// The preferences of every id (trimmed, blank and repeated ids dropped), at most three loads in
// flight; an empty map once `isCurrent` answers false. A failing load fails the whole call.
Task<QHash<QString, KavelinNotificationPreferences>> loadKavelinWorkspacePreferences(
    std::function<bool()> isCurrent, std::function<Task<KavelinNotificationPreferences>(QString)> load,
    QStringList workspaceIds);

} // namespace kavelin::notifications
