/*
 * Keeps one actor's message pages on disk, each in an envelope that repeats its address and
 * carries its times. Reading and remembering first pass through synchronize, which adopts the
 * actor's own entries or deletes those left by another. All work shares one State, and each await
 * may let a purge or a change of actor in between. Work therefore captures the revocation counters
 * and the actor generation beforehand and compares them again before it returns a page or keeps a
 * write. Page writes, sweeps and age rewrites take their turn on the queue of the page's key. Disk
 * errors end as a miss or as nothing done, except in the age purge, where they reach the caller.
 */
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

#include "workspace_inbox/kavelin_workspace_cache_age.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_codec.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "runtime/composition/composition_scope.h"

#include <algorithm>
#include <vector>

namespace kavelin::workspace_inbox {

// ---- revocation guard ----

void KavelinWorkspaceMessageCacheRevocationGuard::revokeActor(const QString &actor) {
    // A key without a counter counts as 0, so the first revocation takes it from 0 to 1 and
    // outdates work that captured 0. Counters only grow, so an outdated capture does not become
    // current again.
    ++_actors[kavelinWorkspaceMessageCacheActorPrefix(actor)];
}

void KavelinWorkspaceMessageCacheRevocationGuard::revokeWorkspace(const KavelinWorkspaceMessageCacheAddress &address) {
    ++_workspaces[address.workspacePrefix()];
}

void KavelinWorkspaceMessageCacheRevocationGuard::revokeConversation(
    const KavelinWorkspaceMessageCacheAddress &address) {
    ++_conversations[address.conversationPrefix()];
}

void KavelinWorkspaceMessageCacheRevocationGuard::revokeVariant(const KavelinWorkspaceMessageCacheAddress &address) {
    ++_variants[address.storageKey()];
}

KavelinWorkspaceMessageCacheRevocationGuard::Captured
KavelinWorkspaceMessageCacheRevocationGuard::capture(const KavelinWorkspaceMessageCacheAddress &address) const {
    return {_actors.value(address.actorPrefix()), _conversations.value(address.conversationPrefix()),
            _variants.value(address.storageKey()), _workspaces.value(address.workspacePrefix())};
}

// One raised counter at any of the four levels is enough to outdate the capture. For example, work
// that captured 0 for the workspace is refused once purgeWorkspace has made it 1, though its
// actor, conversation and variant counters are unchanged.
bool KavelinWorkspaceMessageCacheRevocationGuard::isCurrent(const KavelinWorkspaceMessageCacheAddress &address,
                                                            const Captured &captured) const {
    return capture(address) == captured;
}

// ---- cache ----

namespace persistent_pages {

using Address = KavelinWorkspaceMessageCacheAddress;
using Backend = KavelinWorkspaceMessagePersistentBackend;
using Codec = KavelinWorkspaceMessagePersistentCodec;
using StillCurrent = std::function<bool()>;

// Held by shared pointer and copied into each coroutine, so a running job keeps it alive after the
// cache object itself is gone.
struct State {
    std::shared_ptr<Backend> backend;
    // Not owned. The clock must outlive the running coroutines too, since they ask it for the time
    // after their awaits.
    Clock *clock = nullptr;
    KavelinWorkspaceMessagePersistentCache::Limits limits = KavelinWorkspaceMessagePersistentCache::kDefaultLimits;
    KavelinWorkspaceMessageCacheRevocationGuard guard;
    KavelinWorkspaceMessagePersistentWriteQueue queue;
    // Set as the last step of a successful synchronize; until then it is empty or still names the
    // previous actor.
    std::optional<QString> activeActor;
    // Raised when a change of actor begins, not when it succeeds, so work begun under the earlier
    // number loses its right to write at once.
    qint64 actorGeneration = 0;
    // When each page this process wrote or adopted expires, so expired ones can be swept
    // without reading the box.
    QHash<QString, Instant> expiries;
    // The page last written under each key by this process and when: the open conversation's
    // refreshes hand the same page again and again, and writing it again would change nothing
    // but its times. Forgotten with the entry.
    struct Written {
        // The encoded page without the envelope, whose times would make each comparison fail.
        QByteArray page;
        Instant storedAt;
    };
    QHash<QString, Written> written;
};

// Half the life of an entry: an unchanged page is written again only once it is older, so an
// open conversation keeps its copy on disk without a write per refresh.
qint64 rewriteAfterMicros(const State &state) { return state.limits.ttlMicros / 2; }

const QString &activeActorKey() {
    static const QString key = QString::fromLatin1(kKavelinWorkspaceMessageActiveActorKey);
    return key;
}

const QString &pageKeyPrefix() {
    static const QString prefix = QString::fromLatin1(kKavelinWorkspaceMessagePageKeyPrefix);
    return prefix;
}

// The name alone would not do: after a change from A to B and back to A it matches again, but the
// generation has gone from, say, 3 to 5, so work started under 3 stays refused.
bool writeAllowed(const State &state, const Address &address,
                  const KavelinWorkspaceMessageCacheRevocationGuard::Captured &captured, const QString &actor,
                  qint64 generation) {
    return state.activeActor == actor && state.actorGeneration == generation
           && state.guard.isCurrent(address, captured);
}

QString envelopeText(json::View envelope, const char *member) {
    return envelope[member].string();
}

bool isText(json::View envelope, const char *member) { return envelope[member].isString(); }

// Schema 1, as an integer of any sign the writer may have used.
bool isSchemaOne(json::View envelope) {
    const auto schema = envelope["schema"].integer();
    return schema && *schema == 1;
}

bool matches(const std::optional<json::Document> &envelope, const Address &address) {
    if (!envelope) return false;
    const json::View root = envelope->root();
    if (!isSchemaOne(root)) return false;
    // Types are checked before values, so a missing or non-text member is a mismatch, whatever
    // string() would give for it.
    for (const char *member : {"actor", "workspace", "conversation", "revision", "variant"})
        if (!isText(root, member)) return false;
    return envelopeText(root, "actor") == address.actor
           && envelopeText(root, "workspace") == address.workspace
           && envelopeText(root, "conversation") == address.conversation
           && envelopeText(root, "revision") == address.revision
           && envelopeText(root, "variant") == address.variant;
}

// Message ids are trimmed and lowercased here but the address is compared as it is, so it must
// already be in that form. One protected message, one without a workspace id or one under another
// revision rejects the whole page. An empty page passes.
bool pageMatchesAddress(const KavelinWorkspaceMessagePage &page, const Address &address) {
    for (const auto &message : page.messages) {
        if (!message.workspaceId || message.workspaceId->trimmed().toLower() != address.workspace) return false;
        if (message.conversationId.trimmed().toLower() != address.conversation) return false;
        if (message.confidentialProjection.isProtected) return false;
        if (message.confidentialProjection.securityRevision() != address.revision) return false;
    }
    return true;
}

// No result means no usable time: adoptEntries and readPage then treat the entry as expired, and
// prune discards it.
std::optional<Instant> envelopeTime(json::View envelope, const char *member) {
    return kavelinDate(envelope[member]);
}

Task<void> deleteKeys(std::shared_ptr<State> state, QStringList keys) {
    if (keys.isEmpty()) co_return;
    // The two records are cleared on either side of the delete on purpose. If the delete throws,
    // the page is no longer taken for stored, so remembering it writes again, but its expiry stays
    // indexed and a later sweep can try once more.
    for (const QString &key : keys) state->written.remove(key);
    co_await state->backend->remove(keys);
    for (const QString &key : keys) state->expiries.remove(key);
}

// Deletes without waiting for the key queues. A page write in flight cleans up after itself: the
// purge raised its counter before calling this, and writeJob checks the counters again after
// writing.
Task<void> deleteByPrefix(std::shared_ptr<State> state, QString prefix) {
    try {
        const QMap<QString, QString> entries = co_await state->backend->readAll();
        QStringList keys;
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            if (it.key().startsWith(prefix)) keys.append(it.key());
        co_await deleteKeys(state, keys);
    } catch (...) {
    }
}

// Deletes one indexed page if it is still expired when its turn on the key's queue comes.
Task<void> sweepOne(std::shared_ptr<State> state, QString key) {
    const auto expiry = state->expiries.constFind(key);
    // A write that ran earlier on this queue may have indexed a later expiry, and a purge may have
    // removed the key altogether.
    if (expiry == state->expiries.constEnd() || state->clock->now() < *expiry) co_return;
    QStringList single;
    single.append(key);
    co_await deleteKeys(state, single);
}

Task<void> sweepIndexed(std::shared_ptr<State> state) {
    const Instant now = state->clock->now();
    // Keys are collected first because the deletions change the index, which would break an
    // iteration still running over it.
    QStringList expired;
    for (auto it = state->expiries.constBegin(); it != state->expiries.constEnd(); ++it)
        if (!(now < it.value())) expired.append(it.key());
    for (const QString &key : expired) {
        // Caught per key, so one failed deletion does not keep the other expired pages on disk.
        try {
            std::function<Task<void>()> job = [state, key] { return sweepOne(state, key); };
            co_await state->queue.run(key, job);
        } catch (...) {
        }
    }
}

// The owner's pages found at adoption: the live ones are indexed, the expired or unreadable go.
Task<void> adoptEntries(std::shared_ptr<State> state, QMap<QString, QString> entries) {
    const Instant now = state->clock->now();
    QStringList doomed;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!it.key().startsWith(pageKeyPrefix())) continue;
        const auto envelope = Codec::decodeEnvelope(it.value());
        const auto expires = envelope ? envelopeTime(envelope->root(), "expires_at") : std::nullopt;
        // An entry expiring exactly now is already expired, the same boundary as in sweepIndexed
        // and readPage.
        if (!expires || !(now < *expires)) doomed.append(it.key());
        else state->expiries.insert(it.key(), *expires);
    }
    co_await deleteKeys(state, doomed);
}

// Returns true once the actor owns what is on disk. A disk error gives false and leaves
// activeActor as it was, so the next call for this actor starts the change again.
Task<bool> synchronize(std::shared_ptr<State> state, QString actor) {
    if (state->activeActor == actor) {
        try {
            co_await sweepIndexed(state);
        } catch (...) {
        }
        co_return true;
    }
    // Taken before the first await so that the latest change wins: if A gets 1 and B then gets 2,
    // A finds 2 instead of 1 when it resumes and gives up.
    const qint64 generation = ++state->actorGeneration;
    bool owned = false;
    try {
        const auto moved = [&state, generation] { return state->actorGeneration != generation; };
        const std::optional<QString> stored = co_await state->backend->read(activeActorKey());
        if (moved()) co_return false;
        const QMap<QString, QString> entries = co_await state->backend->readAll();
        if (moved()) co_return false;
        // A box with no recorded owner counts as foreign too, and its page entries go whatever
        // actor their keys name.
        if (stored != actor) {
            QStringList keys;
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                if (it.key().startsWith(QStringLiteral("kvwmp:"))) keys.append(it.key());
            co_await deleteKeys(state, keys);
            state->expiries.clear();
            if (moved()) co_return false;
            // The new owner is recorded only after the old pages are deleted. If the deletion
            // fails or the process stops in between, the old name remains and the next attempt
            // deletes again; in the reverse order, leftover pages would be adopted as the new
            // actor's.
            co_await state->backend->write(activeActorKey(), actor);
        } else {
            co_await adoptEntries(state, entries);
        }
        if (moved()) co_return false;
        state->activeActor = actor;
        owned = true;
    } catch (...) {
        owned = false;
    }
    co_return owned;
}

Task<std::optional<KavelinWorkspaceMessagePage>> readPage(std::shared_ptr<State> state, Address address) {
    std::optional<KavelinWorkspaceMessagePage> result;
    try {
        if (!co_await synchronize(state, address.actor)) co_return std::nullopt;
        // Captured after synchronize, which may itself have raised the generation, and before the
        // read, so that a purge during the read is noticed.
        const auto captured = state->guard.capture(address);
        const qint64 generation = state->actorGeneration;
        const QString key = address.storageKey();
        QStringList single;
        single.append(key);
        const std::optional<QString> value = co_await state->backend->read(key);
        if (!value) co_return std::nullopt;
        // A bad entry goes, unless a newer write or a purge has taken the key over meanwhile.
        const bool ownsKey = writeAllowed(*state, address, captured, address.actor, generation);
        const auto envelope = Codec::decodeEnvelope(*value);
        // The key alone is not enough: the envelope must repeat all five parts of the address
        // before its page is decoded.
        if (!matches(envelope, address)) {
            if (ownsKey) co_await deleteKeys(state, single);
            co_return std::nullopt;
        }
        const auto expires = envelopeTime(envelope->root(), "expires_at");
        if (expires && state->clock->now() < *expires) {
            auto page = Codec::decodePage(envelope->root()["page"], address.conversation, address.workspace);
            if (!page) {
                if (ownsKey) co_await deleteKeys(state, single);
                co_return std::nullopt;
            }
            // A page that was valid on disk but was revoked or replaced during the read is
            // withheld, and its entry is left to whoever took the key over.
            if (ownsKey) result = std::move(page);
            co_return result;
        }
        // Reached when the expiry is missing, unreadable or past.
        if (ownsKey) co_await deleteKeys(state, single);
    } catch (...) {
        result.reset();
    }
    co_return result;
}

// Keeps the newest entries within the limits; the owner entry is never counted or removed.
Task<void> prune(std::shared_ptr<State> state) {
    const QMap<QString, QString> entries = co_await state->backend->readAll();
    struct Candidate {
        QString key;
        Instant accessedAt;
        qint64 bytes = 0;
    };
    std::vector<Candidate> candidates;
    QStringList doomed;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!it.key().startsWith(pageKeyPrefix())) continue;
        const auto envelope = Codec::decodeEnvelope(it.value());
        const auto accessed = envelope ? envelopeTime(envelope->root(), "accessed_at") : std::nullopt;
        if (!accessed) doomed.append(it.key());
        else candidates.push_back({it.key(), *accessed, qint64(it.value().toUtf8().size())});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return b.accessedAt < a.accessedAt; });
    int kept = 0;
    qint64 bytes = 0;
    for (const auto &candidate : candidates) {
        // An entry that does not fit is passed over, but smaller, older ones may still be kept.
        // With room for 100 bytes and sizes 60, 50 and 30 from newest to oldest, 60 is kept, 50
        // would make 110 and goes, and 30 makes 90 and stays.
        if (kept < state->limits.maxEntries && bytes + candidate.bytes <= state->limits.maxBytes) {
            ++kept;
            bytes += candidate.bytes;
        } else {
            doomed.append(candidate.key);
        }
    }
    co_await deleteKeys(state, doomed);
}

// Runs when the key's turn comes, possibly long after it was queued, so it asks again whether the
// page is wanted before writing, after writing and after pruning.
Task<void> writeJob(std::shared_ptr<State> state, Address address, QString text, Instant expiresAt,
                    KavelinWorkspaceMessageCacheRevocationGuard::Captured captured, qint64 generation,
                    StillCurrent stillCurrent, State::Written written) {
    const QString key = address.storageKey();
    QStringList single;
    single.append(key);
    const auto wanted = [&] { return stillCurrent() && writeAllowed(*state, address, captured, address.actor, generation); };
    if (!wanted()) co_return;
    state->written.remove(key); // what is on disk is unknown until the write succeeds
    co_await state->backend->write(key, text);
    state->expiries.insert(key, expiresAt);
    state->written.insert(key, std::move(written));
    // A write under way cannot be called back, so one revoked meanwhile is deleted afterwards. The
    // key is already in both records here, and deleteKeys clears them along with the entry.
    bool undo = !wanted();
    if (!undo) {
        co_await prune(state);
        undo = !wanted();
    }
    if (undo) co_await deleteKeys(state, single);
}

Task<void> rememberPage(std::shared_ptr<State> state, Address address, KavelinWorkspaceMessagePage page,
                        StillCurrent stillCurrent) {
    try {
        if (!stillCurrent()) co_return;
        if (!co_await synchronize(state, address.actor)) co_return;
        // Asked again because synchronize may have waited on the disk while the caller's right to
        // store the page ended.
        if (!stillCurrent()) co_return;
        if (!pageMatchesAddress(page, address)) co_return;
        const Instant now = state->clock->now();
        const Json encoded = Codec::encodePage(page);
        State::Written written{json::dump(encoded), now};
        // The same page written lately and still on disk: nothing to write.
        const QString key = address.storageKey();
        // With a life of 60 minutes the threshold is 30: the same page handed in again after 29
        // minutes is skipped, after 30 it is written with new times. The expiry must still be
        // indexed, since a page already deleted has to be written again.
        if (const auto last = state->written.constFind(key);
            last != state->written.constEnd() && state->expiries.contains(key) && last->page == written.page &&
            now.micros() - last->storedAt.micros() < rewriteAfterMicros(*state))
            co_return;
        const qint64 generation = state->actorGeneration;
        state->guard.revokeVariant(address); // a read of the same page still running gives nothing
        // Must follow the revocation above: if that raises the variant counter from 4 to 5, this
        // captures 5 and the job counts as current, while a capture of 4 would make it refuse its
        // own write. A later call for the same page raises the counter again and outdates this
        // job.
        const auto captured = state->guard.capture(address);
        const Instant expiresAt = now.plusMicros(state->limits.ttlMicros);
        Json envelope = Json::object();
        envelope["schema"] = 1;
        envelope["actor"] = address.actor;
        envelope["workspace"] = address.workspace;
        envelope["conversation"] = address.conversation;
        envelope["revision"] = address.revision;
        envelope["variant"] = address.variant;
        envelope["stored_at"] = now.toIsoUtc();
        envelope["accessed_at"] = now.toIsoUtc();
        envelope["expires_at"] = expiresAt.toIsoUtc();
        envelope["page"] = encoded;
        const QByteArray utf8 = json::dump(envelope);
        // An envelope larger than the whole byte limit would be removed by prune right after the
        // write, so it is not written at all.
        if (utf8.size() > state->limits.maxBytes) co_return;
        const QString text = QString::fromUtf8(utf8);
        // Everything is captured by value because the job may run after other work on the key. The
        // lambda is no coroutine itself; it hands copies to writeJob, whose parameters live as
        // long as that coroutine.
        std::function<Task<void>()> job = [state, address, text, expiresAt, captured, generation, stillCurrent, written] {
            return writeJob(state, address, text, expiresAt, captured, generation, stillCurrent, written);
        };
        co_await state->queue.run(address.storageKey(), job);
    } catch (...) {
    }
    try {
        co_await sweepIndexed(state);
    } catch (...) {
    }
}

// Reads the entry afresh, since an earlier job on the queue may have replaced or removed it after
// the listing. An unchanged page is left alone and a shortened one is rewritten. A page left empty
// is removed, as is an entry that cannot be decoded or names another actor or workspace.
Task<void> ageRewriteOne(StillCurrent stillCurrent, std::shared_ptr<Backend> backend, Instant cutoff, Address address,
                         QString key) {
    if (!stillCurrent()) co_return;
    const std::optional<QString> value = co_await backend->read(key);
    if (!value) co_return;
    if (!stillCurrent()) co_return;
    const auto envelope = Codec::decodeEnvelope(*value);
    std::optional<KavelinWorkspaceMessagePage> page;
    QString conversation;
    if (envelope) {
        const json::View root = envelope->root();
        const bool owned = isSchemaOne(root) && isText(root, "actor") && envelopeText(root, "actor") == address.actor
                           && isText(root, "workspace") && envelopeText(root, "workspace") == address.workspace
                           && isText(root, "conversation");
        if (owned) {
            conversation = envelopeText(root, "conversation");
            page = Codec::decodePage(root["page"], conversation, address.workspace);
        }
    }
    if (page) {
        const auto original = std::make_shared<const KavelinWorkspaceMessagePage>(std::move(*page));
        const auto pruned = pruneKavelinCachedMessagePage(original, cutoff);
        // This compares pointers, not contents: getting the same page object back is taken to mean
        // that no message was dropped, and the write is spared.
        if (pruned == original) co_return;
        if (!stillCurrent()) co_return;
        if (!pruned->messages.isEmpty()) {
            // The times stay: an age purge never makes an entry live longer. The old page is
            // replaced, so only the other members are copied.
            Json rewritten = Json::object();
            for (const auto &[name, value] : envelope->root().members())
                if (name != "page") rewritten[std::string(name)] = value.toJson();
            rewritten["page"] = Codec::encodePage(*pruned);
            co_await backend->write(key, QString::fromUtf8(json::dump(rewritten)));
            // If the caller's right ended during the write, control falls through and the entry
            // just rewritten is removed.
            if (stillCurrent()) co_return;
        }
    }
    QStringList single;
    single.append(key);
    co_await backend->remove(single);
}

} // namespace persistent_pages

// The entries are listed once and handled one after another. Nothing is caught here, so a disk
// error ends the purge and reaches the caller, with the entries handled before it already changed.
Task<void> pruneKavelinPersistentMessagesBefore(std::function<bool()> stillCurrent,
                                                std::shared_ptr<KavelinWorkspaceMessagePersistentBackend> backend,
                                                Instant cutoff, KavelinWorkspaceMessageCacheAddress address,
                                                KavelinWorkspaceMessagePersistentWriteQueue writeQueue) {
    const QMap<QString, QString> entries = co_await backend->readAll();
    if (!stillCurrent()) co_return;
    const QString prefix = address.workspacePrefix();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!it.key().startsWith(prefix)) continue;
        const QString key = it.key();
        std::function<Task<void>()> job = [stillCurrent, backend, cutoff, address, key] {
            return persistent_pages::ageRewriteOne(stillCurrent, backend, cutoff, address, key);
        };
        co_await writeQueue.run(key, job);
    }
}

KavelinWorkspaceMessagePersistentCache::KavelinWorkspaceMessagePersistentCache(
    std::shared_ptr<KavelinWorkspaceMessagePersistentBackend> backend, Clock &clock, Limits limits)
    : _state(std::make_shared<persistent_pages::State>()) {
    _state->backend = std::move(backend);
    _state->clock = &clock;
    _state->limits = limits;
}

Task<bool> KavelinWorkspaceMessagePersistentCache::synchronizeActor(QString actor) const {
    return persistent_pages::synchronize(_state, std::move(actor));
}

Task<std::optional<KavelinWorkspaceMessagePage>>
KavelinWorkspaceMessagePersistentCache::read(KavelinWorkspaceMessageCacheAddress address) const {
    return persistent_pages::readPage(_state, std::move(address));
}

Task<void> KavelinWorkspaceMessagePersistentCache::remember(KavelinWorkspaceMessageCacheAddress address,
                                                            KavelinWorkspaceMessagePage page,
                                                            std::function<bool()> stillCurrent) const {
    return persistent_pages::rememberPage(_state, std::move(address), std::move(page), std::move(stillCurrent));
}

// Not a coroutine: the counter goes up during the call itself, before the returned task does any
// disk work, so reads and writes in flight are outdated from that moment. The other two purges
// work the same way.
Task<void> KavelinWorkspaceMessagePersistentCache::purgeActor(QString actor) const {
    _state->guard.revokeActor(actor);
    return persistent_pages::deleteByPrefix(_state, kavelinWorkspaceMessageCacheActorPrefix(actor));
}

Task<void> KavelinWorkspaceMessagePersistentCache::purgeWorkspace(QString actor, QString workspaceId) const {
    const auto address = kavelinWorkspaceMessageCacheWorkspaceAddress(actor, workspaceId);
    _state->guard.revokeWorkspace(address);
    return persistent_pages::deleteByPrefix(_state, address.workspacePrefix());
}

Task<void> KavelinWorkspaceMessagePersistentCache::purgeConversation(KavelinWorkspaceMessageCacheAddress address) const {
    _state->guard.revokeConversation(address);
    return persistent_pages::deleteByPrefix(_state, address.conversationPrefix());
}

Task<void> KavelinWorkspaceMessagePersistentCache::pruneWorkspaceBefore(QString actor, QString workspaceId,
                                                                        Instant cutoff,
                                                                        std::function<bool()> stillCurrent) const {
    if (!stillCurrent()) {
        // Captures nothing, so the returned task does not depend on this local lambda after the
        // function returns.
        auto nothing = []() -> Task<void> { co_return; };
        return nothing();
    }
    const auto address = kavelinWorkspaceMessageCacheWorkspaceAddress(actor, workspaceId);
    // Page writes already in flight may carry messages from before the cutoff, so they are
    // outdated before the entries are listed.
    _state->guard.revokeWorkspace(address);
    // The age rewrite changes pages behind the record of what was written.
    for (auto it = _state->written.begin(); it != _state->written.end();)
        it = it.key().startsWith(address.workspacePrefix()) ? _state->written.erase(it) : std::next(it);
    return pruneKavelinPersistentMessagesBefore(std::move(stillCurrent), _state->backend, cutoff, address,
                                                _state->queue);
}

std::optional<QString> KavelinWorkspaceMessagePersistentCache::activeActor() const { return _state->activeActor; }

// The reference points into the shared state, so the cache or a copy of it must be kept while it
// is used.
const KavelinWorkspaceMessageCacheRevocationGuard &KavelinWorkspaceMessagePersistentCache::guard() const {
    return _state->guard;
}

KavelinWorkspaceMessagePersistentWriteQueue KavelinWorkspaceMessagePersistentCache::writeQueue() const {
    return _state->queue;
}

namespace persistent_pages {

// Lives in the root in charge, on that root's clock: a cache made by an earlier root would keep
// that root's clock (gone with it) and its pages.
struct SharedCache {
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> cache;
};

} // namespace persistent_pages

// Built on first use and then shared by all callers within the composition root. They need the
// same object because counters, queue and actor generation live in its state: a second cache over
// the same box would not notice purges made through the first.
std::shared_ptr<KavelinWorkspaceMessagePersistentCache> sharedKavelinWorkspaceMessagePersistentCache() {
    auto &shared = compositionScoped<persistent_pages::SharedCache>();
    if (!shared.cache)
        shared.cache = std::make_shared<KavelinWorkspaceMessagePersistentCache>(
            std::make_shared<KavelinWorkspaceBoxMessagePersistentBackend>(), Clock::shared());
    return shared.cache;
}

} // namespace kavelin::workspace_inbox
