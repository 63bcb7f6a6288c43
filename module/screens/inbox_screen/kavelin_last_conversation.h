#pragma once

#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::mature_workspace {

// The trimmed text; none when it is blank.
std::optional<QString> kavelinConversationId(const std::optional<QString> &text);

// The last opened conversation per user and workspace, one text under
// "kavelin.last_conversation.<user>.<workspace>" (both percent-encoded).
class KavelinSharedPreferencesLastConversationStore final {
public:
    explicit KavelinSharedPreferencesLastConversationStore(std::shared_ptr<PreferencesStore> store);
    static QString keyOf(const QString &userId, const QString &workspaceId);
    std::optional<QString> read(const QString &userId, const QString &workspaceId) const;
    void write(const QString &userId, const QString &workspaceId, const QString &conversationId) const;
    void remove(const QString &userId, const QString &workspaceId) const;

private:
    std::shared_ptr<PreferencesStore> _store;
};

// The store under the signed-in user: nothing is read or written while nobody is signed in, so
// two users of one machine never see each other's last conversation.
class KavelinLastConversationCoordinator final {
public:
    using Identity = std::function<std::optional<QString>()>;
    KavelinLastConversationCoordinator(KavelinSharedPreferencesLastConversationStore store, Identity identity);
    // The identity of `client`'s current session (none: the process-wide client).
    static Identity sessionIdentity(supabase::SupabaseClient *client = nullptr);

    void save(const QString &workspaceId, const QString &conversationId) const;
    void discard(const QString &workspaceId) const;
    std::optional<QString> restore(const QString &workspaceId) const;

    // The controller's view of it.
    KavelinMatureLastConversationStore asStore() const;

private:
    std::optional<QString> user() const;
    KavelinSharedPreferencesLastConversationStore _store;
    Identity _identity;
};

} // namespace kavelin::mature_workspace
