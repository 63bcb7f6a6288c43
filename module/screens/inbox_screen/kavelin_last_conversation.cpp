/*
 * Remembers the last opened conversation in the preferences, one entry per user and workspace. The
 * coordinator asks for the signed-in user at each call and passes the id to the store, which
 * builds the key and reads, writes or removes the text. Without a user, or without a preferences
 * store, reads give none and writes do nothing. The controller gets this as a set of closures that
 * own their own copy of the coordinator.
 */
#include "inbox_screen/kavelin_last_conversation.h"

#include "plugin_api/preferences_store.h"
#include "supabase/supabase_client.h"

#include <QUrl>

namespace kavelin::mature_workspace {

namespace last_conversation {

// Percent-encoding yields plain ASCII, so the Latin-1 conversion loses nothing: "a b" becomes
// "a%20b".
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The controller's interface expects tasks, while the preferences answer at once; these two wrap a
// finished result.
Task<std::optional<QString>> answer(std::optional<QString> value) { co_return value; }
Task<void> done() { co_return; }

} // namespace last_conversation

// Also applied to user ids: "  c1 " gives "c1", and "   " gives none.
std::optional<QString> kavelinConversationId(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

KavelinSharedPreferencesLastConversationStore::KavelinSharedPreferencesLastConversationStore(
    std::shared_ptr<PreferencesStore> store)
    : _store(std::move(store)) {}

// User "u 1" in workspace "w1" gives "kavelin.last_conversation.u%201.w1". Nothing is trimmed
// here, so reading and writing must use the same spelling of the workspace id.
QString KavelinSharedPreferencesLastConversationStore::keyOf(const QString &userId, const QString &workspaceId) {
    return QStringLiteral("kavelin.last_conversation.") + last_conversation::encoded(userId) + QLatin1Char('.') +
           last_conversation::encoded(workspaceId);
}

std::optional<QString> KavelinSharedPreferencesLastConversationStore::read(const QString &userId,
                                                                           const QString &workspaceId) const {
    if (!_store) return std::nullopt;
    return kavelinConversationId(_store->getString(keyOf(userId, workspaceId)));
}

void KavelinSharedPreferencesLastConversationStore::write(const QString &userId, const QString &workspaceId,
                                                          const QString &conversationId) const {
    if (_store) _store->setString(keyOf(userId, workspaceId), conversationId.trimmed());
}

void KavelinSharedPreferencesLastConversationStore::remove(const QString &userId, const QString &workspaceId) const {
    if (_store) _store->remove(keyOf(userId, workspaceId));
}

KavelinLastConversationCoordinator::KavelinLastConversationCoordinator(KavelinSharedPreferencesLastConversationStore store,
                                                                       Identity identity)
    : _store(std::move(store)), _identity(std::move(identity)) {}

// The returned function looks up the session at each call, so it follows sign-in and sign-out. A
// given client is held as a raw pointer and must outlive it.
KavelinLastConversationCoordinator::Identity KavelinLastConversationCoordinator::sessionIdentity(
    supabase::SupabaseClient *client) {
    return [client]() -> std::optional<QString> {
        supabase::SupabaseClient *current = client ? client : supabase::SupabaseClient::shared();
        if (!current) return std::nullopt;
        const auto session = current->auth().currentSession();
        if (!session) return std::nullopt;
        return kavelinConversationId(session->userId());
    };
}

std::optional<QString> KavelinLastConversationCoordinator::user() const {
    return _identity ? kavelinConversationId(_identity()) : std::nullopt;
}

// A blank conversation id leaves the earlier entry in place; removing it is the work of discard().
void KavelinLastConversationCoordinator::save(const QString &workspaceId, const QString &conversationId) const {
    const std::optional<QString> id = user();
    if (!id || conversationId.trimmed().isEmpty()) return;
    _store.write(*id, workspaceId, conversationId);
}

void KavelinLastConversationCoordinator::discard(const QString &workspaceId) const {
    if (const std::optional<QString> id = user()) _store.remove(*id, workspaceId);
}

std::optional<QString> KavelinLastConversationCoordinator::restore(const QString &workspaceId) const {
    const std::optional<QString> id = user();
    return id ? _store.read(*id, workspaceId) : std::nullopt;
}

// The closures share one copy of the coordinator, so the returned store does not depend on this
// object's lifetime.
KavelinMatureLastConversationStore KavelinLastConversationCoordinator::asStore() const {
    const auto self = std::make_shared<KavelinLastConversationCoordinator>(*this);
    KavelinMatureLastConversationStore store;
    store.restore = [self](QString workspaceId) { return last_conversation::answer(self->restore(workspaceId)); };
    store.save = [self](QString workspaceId, QString conversationId) { self->save(workspaceId, conversationId); };
    store.forget = [self](QString workspaceId) {
        self->discard(workspaceId);
        return last_conversation::done();
    };
    return store;
}

} // namespace kavelin::mature_workspace
