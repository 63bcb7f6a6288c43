/*
 * Keeps call permissions in memory for the signed-in user and merges simultaneous reads of one
 * conversation. refresh() joins a running read or starts one; the read stores its value and
 * answers its callers through a shared completion, while peek() looks only at what is stored. The
 * state sits behind a shared pointer, so a read still under way can finish after the cache object
 * is gone. The identity is checked before entries are used, and an epoch counter keeps a read
 * begun before a clearing from storing its value.
 */
#include "calls/whatsapp_call_status_cache.h"

#include "calls/whatsapp_calling_repository.h"
#include "runtime/async/shared_completion.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace status_cache {

using State = WhatsAppCallStatusCache::State;

// Conversation "7" gives "w:A|7" in workspace "A" and "-|7" without one; the "w:" prefix keeps a
// workspace named "-" apart from none.
QString keyOf(const std::optional<QString> &workspaceId, const QString &conversationId) {
    // A workspace of none and a named one are two keys.
    return (workspaceId ? QStringLiteral("w:") + *workspaceId : QStringLiteral("-")) + QLatin1Char('|') + conversationId;
}

// The new epoch bars reads already running from storing. Their callers still get an answer, as
// they hold the completion themselves, but a later refresh starts a read of its own.
void clearState(State &state) {
    state.entries.clear();
    state.order.clear();
    state.inFlight.clear();
    ++state.epoch;
}

std::optional<QString> currentUser(const State &state) {
    if (!state.client) return std::nullopt;
    const auto session = state.client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

// Does nothing while the user stays the same, so a renewed session keeps the entries. A change, to
// nobody included, empties them before the new user is recorded.
void syncIdentity(State &state) {
    const std::optional<QString> user = currentUser(state);
    if (user == state.userId) return;
    clearState(state);
    state.userId = user;
}

// Removing before appending keeps each key in the list once, with the latest used at the end.
void touch(State &state, const QString &key) {
    state.order.removeOne(key);
    state.order.append(key);
}

// Its outcome reaches the callers through `shared` only.
Task<void> readAndStore(std::shared_ptr<State> state, std::shared_ptr<const WhatsAppCallingRepository> repository,
                        QString key, QString conversationId, std::shared_ptr<SharedCompletion<WhatsAppCallPermission>> shared) {
    const quint64 epoch = state->epoch;
    try {
        const WhatsAppCallPermission value = co_await repository->permission(conversationId);
        // The user may have changed during the wait; noticing it here raises the epoch before the
        // comparison below.
        syncIdentity(*state);
        // After a clearing the caller still receives the value as read; it is just not stored.
        WhatsAppCallPermission handed = value;
        if (state->epoch == epoch && state->userId) {
            const auto stored = state->entries.constFind(key);
            if (value.status == QLatin1StringView("unknown")) {
                // Never stored: the last known one is kept and handed back.
                if (stored != state->entries.constEnd()) handed = *stored;
            } else if (stored != state->entries.constEnd() && value.observedAt < stored->observedAt) {
                handed = *stored; // an older observation never replaces a newer one
            } else {
                // `order` lists the same keys as `entries`. A 257th key makes the loop below drop
                // the one at the front, the least recently used.
                state->entries.insert(key, value);
                touch(*state, key);
                while (state->order.size() > WhatsAppCallStatusCache::kCapacity) state->entries.remove(state->order.takeFirst());
            }
        }
        // After a clearing, a newer read may be registered under this key, so only this read's own
        // entry is removed. It goes before the completion is settled, so that a caller refreshing
        // again once answered starts a new read.
        if (state->inFlight.value(key) == shared) state->inFlight.remove(key);
        shared->complete(handed);
    } catch (...) {
        if (state->inFlight.value(key) == shared) state->inFlight.remove(key);
        shared->fail(std::current_exception());
    }
}

Task<WhatsAppCallPermission> awaitShared(std::shared_ptr<SharedCompletion<WhatsAppCallPermission>> shared) {
    co_return co_await *shared;
}

} // namespace status_cache

using namespace status_cache;

// The client is the parent and so deletes the cache; the object name is what forClient looks for.
WhatsAppCallStatusCache::WhatsAppCallStatusCache(supabase::SupabaseClient *client) : QObject(client) {
    setObjectName(QStringLiteral("whatsapp-call-status-cache"));
    _state->client = client;
    // The listener holds the state weakly, so it does not keep it alive once the cache and its
    // reads are done.
    std::weak_ptr<State> weak = _state;
    _auth = client->auth().onAuthStateChange([weak](supabase::AuthChangeEvent event, std::optional<supabase::Session>) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        // Clears on the event itself, whatever session the client still reports at that moment.
        if (event == supabase::AuthChangeEvent::signedOut) clearState(*state);
        syncIdentity(*state);
    });
}

WhatsAppCallStatusCache *WhatsAppCallStatusCache::forClient(supabase::SupabaseClient *client) {
    if (!client) return nullptr;
    if (auto *found = client->findChild<WhatsAppCallStatusCache *>(QStringLiteral("whatsapp-call-status-cache"),
                                                                   Qt::FindDirectChildrenOnly))
        return found;
    return new WhatsAppCallStatusCache(client);
}

Task<WhatsAppCallPermission> WhatsAppCallStatusCache::refresh(std::shared_ptr<const WhatsAppCallingRepository> repository,
                                                              std::optional<QString> workspaceId, QString conversationId) {
    syncIdentity(*_state);
    if (!_state->userId) return repository->permission(std::move(conversationId)); // nobody to keep it for
    const QString key = keyOf(workspaceId, conversationId);
    const auto running = _state->inFlight.constFind(key);
    // The map holds untyped pointers, but refresh only ever inserts completions of this type,
    // which is what makes the cast valid.
    if (running != _state->inFlight.constEnd())
        return awaitShared(std::static_pointer_cast<SharedCompletion<WhatsAppCallPermission>>(*running));
    auto shared = std::make_shared<SharedCompletion<WhatsAppCallPermission>>();
    // Registered before the read starts, so that even a read finishing at once finds its entry and
    // removes it.
    _state->inFlight.insert(key, shared);
    auto read = readAndStore(_state, std::move(repository), key, std::move(conversationId), shared);
    (void)read;
    return awaitShared(shared);
}

// Never starts a read. A hit counts as a use and moves the key away from eviction.
std::optional<WhatsAppCallPermission> WhatsAppCallStatusCache::peek(const std::optional<QString> &workspaceId,
                                                                    const QString &conversationId) {
    syncIdentity(*_state);
    if (!_state->userId) return std::nullopt;
    const QString key = keyOf(workspaceId, conversationId);
    const auto found = _state->entries.constFind(key);
    if (found == _state->entries.constEnd()) return std::nullopt;
    touch(*_state, key);
    return *found;
}

void WhatsAppCallStatusCache::clear() { clearState(*_state); }

} // namespace kavelin::message
