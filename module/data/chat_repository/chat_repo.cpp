/*
 * Reads one conversation's messages from the backend and keeps them in step in a sorted memory
 * list and a row cache. Window and sync reads map the answer, merge it into the list and persist
 * it, while archive reads are persisted only. A realtime change is mapped and goes to emitRow,
 * which drops repeats, merges, persists and tells the listeners; the same row is then read again
 * from the message view and takes the same path. Reads suspend, so the repository's own state is
 * touched after a wait only once it is known to be still there.
 */
#include "chat_repository/chat_repo.h"

#include "errors/exception_text.h"
#include "local_rows/chat_vm_message_order.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "app_services/realtime_safety.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/realtime_channel.h"
#include "supabase/supabase_client.h"

#include <QPointer>
#include <algorithm>

namespace kavelin::message {

namespace {

// Backend schema shared by the RPCs, the view queries and the realtime subscriptions.
const QString kChat = QStringLiteral("chat");

// Decides whether fetchWindow takes the keyset RPC. Case and outer blanks don't count, so "
// Members " matches.
bool membersLike(const QString &channel) {
    const QString c = channel.trimmed().toLower();
    return c == QLatin1String("members") || c == QLatin1String("member") || c == QLatin1String("support");
}

// Takes its arguments by value, so the coroutine frame owns them while the call waits.
Task<supabase::Answer> callRpc(QPointer<supabase::SupabaseClient> client, QString name, Json params) {
    // The pointer turns null once the client is destroyed; the throw becomes a failed read in
    // fetch.
    if (!client) throw std::runtime_error("the backend client has ended");
    supabase::RpcOptions options;
    options.schema = kChat;
    options.timeoutMicros = ChatMessageWindowReader::kTimeoutMicros;
    co_return co_await client->rpcAnswer(name, params, options);
}

// Gives an id as text whether it arrives as a string or as a number, so 42 and "42" both yield
// "42". A null, a missing member or another kind yields an empty string, which the callers take as
// absent.
QString textOfJson(json::View value) {
    if (value.isString()) return value.string();
    if (const auto number = value.integer()) return QString::number(*number);
    if (const auto large = value.unsignedInteger()) return QString::number(qint64(*large));
    return {};
}

// The UTC text the backend reads without guessing a zone.
QString utcText(Instant at) { return at.toIsoUtcMicros(); }

} // namespace

// The mapper is built from _clock, the reader's own guard, so _clock must stay declared before
// _mapper in the class.
ChatMessageWindowReader::ChatMessageWindowReader(supabase::SupabaseClient &client, Clock &clock)
    : _client(&client), _clock(clock), _mapper(_clock) {}

// Answers ok only if the RPC succeeded and each object row could be mapped. On failure it hands
// `before` back as the next cursor with exhausted false, so the caller can ask for the same window
// again.
Task<ChatMessageWindowRead> ChatMessageWindowReader::fetch(bool archived, std::optional<Instant> before,
                                                          QString conversationId, int limit, bool members,
                                                          int windowDays, std::optional<QString> beforeMessageId) {
    const QString op = archived ? QStringLiteral("fetchArchivedWindow") : QStringLiteral("fetchWindow");
    // Declared outside the try because the views taken from it further down read its contents in
    // place.
    supabase::Answer answer;
    try {
        // Serves the archive, v2 and v1 calls alike. Only the archive limit is clamped: 500
        // becomes 100 and 0 becomes 1, while other limits go out as given.
        Json base{{"p_conversation_id", conversationId},
                  {"p_window_days", windowDays},
                  {"p_limit", archived ? std::clamp(limit, 1, kArchiveMaxLimit) : limit},
                  {"p_backtrack_max", 3650}};
        if (before) base["p_before"] = utcText(*before);
        if (archived) {
            answer = co_await callRpc(_client, QStringLiteral("fetch_messages_window_archive_v1"), base);
        } else if (members) {
            // The keyset call takes no day window or backtrack. Its position is a creation time
            // plus a message id, each left out when the caller has none.
            Json params{{"p_conversation_id", conversationId}, {"p_limit", limit}};
            if (before) params["p_before_created_at"] = utcText(*before);
            if (beforeMessageId && !beforeMessageId->isEmpty()) params["p_before_message_id"] = *beforeMessageId;
            try {
                answer = co_await callRpc(_client, QStringLiteral("fetch_messages_window_keyset_v1"), params);
            } catch (...) {
                debuglog::writeLine(QStringLiteral("[ChatRepo] fetchWindow members keyset failed conv=%1 error=%2")
                                        .arg(conversationId, core::exceptionText(std::current_exception())));
                co_return ChatMessageWindowRead::failed(before);
            }
        } else {
            // C++ forbids co_await inside a catch handler, so the handler only sets this flag and
            // the v1 call is made after it.
            bool fallback = false;
            try {
                answer = co_await callRpc(_client, QStringLiteral("fetch_messages_window_v2"), base);
            } catch (...) {
                fallback = true;
            }
            // Sends the same parameters as v2. An error here reaches the outer handler and fails
            // the read; the v2 error before it leaves no log line.
            if (fallback) answer = co_await callRpc(_client, QStringLiteral("fetch_messages_window_v1"), base);
        }
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatRepo] %1 error: %2").arg(op, core::exceptionText(std::current_exception())));
        co_return ChatMessageWindowRead::failed(before);
    }
    // Not an object: no messages and no cursor, as an empty one.
    const json::View window = answer.value.isObject() ? answer.value : json::View();
    ChatWindowResult result;
    const json::View messages = window.member("messages");
    if (messages.isArray()) {
        result.messages.reserve(qsizetype(messages.size()));
        for (const json::View row : messages.items()) {
            // Elements that aren't objects are skipped, unlike an object the mapper refuses, which
            // fails the read.
            if (!row.isObject()) continue;
            auto mapped = _mapper.map(row);
            if (!mapped) {
                // A row the mapper cannot read fails the whole read.
                debuglog::writeLine(QStringLiteral("[ChatRepo] %1 error: unreadable row").arg(op));
                co_return ChatMessageWindowRead::failed(before);
            }
            result.messages.append(std::move(*mapped));
        }
    }
    // The merge and the callers rely on this order rather than on the order of the answer; rows
    // that compare equal keep the order they came in.
    std::stable_sort(result.messages.begin(), result.messages.end(), chat_vm_order::localRowLess);
    if (!archived) {
        // The cursor may come as a string or a number. A blank one counts as none, so
        // nextBeforeMessageId stays unset.
        const QString cursor = textOfJson(window.member("next_before_message_id")).trimmed();
        if (!cursor.isEmpty()) result.nextBeforeMessageId = cursor;
    }
    result.nextBefore = parseChatMessageDate(window.member("next_before"));
    result.exhausted = window.member("exhausted").boolean(false);
    debuglog::writeLine(QStringLiteral("[ChatRepo] %1 conv=%2 -> count=%3 exhausted=%4")
                            .arg(op, conversationId)
                            .arg(result.messages.size())
                            .arg(result.exhausted ? QStringLiteral("true") : QStringLiteral("false")));
    co_return ChatMessageWindowRead{std::move(result), true};
}

// Members are initialised in declaration order, so _clock must stay ahead of _mapper, which is
// built from it.
ChatRepo::ChatRepo(supabase::SupabaseClient *client, QString conversationId, QString channel, Clock &clock)
    : _client(client), _conversationId(std::move(conversationId)), _channel(std::move(channel)), _clock(clock),
      _mapper(_clock) {}

ChatRepo::~ChatRepo() { dispose(); }

std::unique_ptr<ChatRepo> ChatRepo::openConversation(const QString &channel, const QString &conversationId,
                                                     supabase::SupabaseClient *client, Clock &clock) {
    debuglog::writeLine(QStringLiteral("[ChatRepo] openConversation conv=%1 channel=%2").arg(conversationId, channel));
    return std::make_unique<ChatRepo>(client, conversationId, channel, clock);
}

// Looked up on each call and not stored, so a repository opened without a client can use the
// application's one as soon as it is available. May return null, which the callers check.
supabase::SupabaseClient *ChatRepo::client() const { return _client ? _client : services::SupabaseReady::clientOrNull(); }

// Reads a window, then merges and persists it if the read succeeded. A failed read leaves the
// list, the cache and _lastReadTime as they were.
Task<ChatWindowResult> ChatRepo::fetchWindow(std::optional<Instant> before, Scope scope, int limit, int windowDays,
                                             std::optional<QString> beforeMessageId) {
    // Without a conversation there is nothing more to load, so the result is marked exhausted.
    if (_conversationId.isEmpty()) co_return ChatWindowResult::empty(true);
    supabase::SupabaseClient *backend = client();
    // A missing client may be temporary: exhausted stays false and the cursor is returned
    // unchanged for another try.
    if (!backend) co_return ChatWindowResult::empty(false, before);
    QPointer self(this);
    // Lives in this coroutine's frame with its own clock guard, so the wait below doesn't depend
    // on the repository.
    ChatMessageWindowReader reader(*backend, _clock);
    ChatMessageWindowRead read = co_await reader.fetch(false, before, _conversationId, limit, membersLike(_channel),
                                                       windowDays, beforeMessageId);
    // `self` must be tested first, since _disposed can't be read once the object is gone. The
    // caller still gets the rows that were read.
    if (!self || _disposed) co_return read.result;
    if (!read.ok) co_return read.result;
    mergeIntoMemory(read.result.messages);
    _lastReadTime = _clock.now();
    persist(read.result.messages, false, scope);
    co_return read.result;
}

// Archive rows go to the cache under the history scope but not into _rows, and _lastReadTime stays
// put, so this read doesn't change what getAll() returns.
Task<ChatWindowResult> ChatRepo::fetchArchivedWindow(int limit, int windowDays, std::optional<Instant> before,
                                                     bool replaceViewportCache) {
    if (_conversationId.isEmpty()) co_return ChatWindowResult::empty(true);
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return ChatWindowResult::empty(false, before);
    QPointer self(this);
    ChatMessageWindowReader reader(*backend, _clock);
    ChatMessageWindowRead read = co_await reader.fetch(true, before, _conversationId, limit, false, windowDays);
    if (self && !_disposed && read.ok) persist(read.result.messages, replaceViewportCache, Scope::history);
    co_return read.result;
}

// Takes over the channel name even if no read follows. With no conversation or client, or after an
// error, it answers with the list already held.
Task<QList<ChatMessageLocal>> ChatRepo::sync(QString channel) {
    _channel = channel;
    if (_conversationId.isEmpty()) co_return getAll();
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return getAll();
    const qint64 started = _clock.monotonicMicros();
    QPointer self(this);
    try {
        supabase::QueryBuilder query = backend->from(QStringLiteral("messages_ui_v1"));
        query.schema(kChat).select().eq(QStringLiteral("conversation_id"), _conversationId);
        // Asks for rows created or updated since the last read: with a last read at 10:00, a
        // message created at 09:00 and edited at 10:05 comes back through updated_at. Rows exactly
        // on the bound may come twice, which the merge folds by key.
        if (_lastReadTime)
            query.orFilter({supabase::Filter::gte(QStringLiteral("created_at"), utcText(*_lastReadTime)),
                            supabase::Filter::gte(QStringLiteral("updated_at"), utcText(*_lastReadTime))});
        query.order(QStringLiteral("created_at"), false).limit(kSyncLimit).timeout(ChatMessageWindowReader::kTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        if (!self || _disposed) co_return QList<ChatMessageLocal>();
        QList<ChatMessageLocal> rows;
        if (result.rows.value.isArray())
            for (const json::View row : result.rows.value.items()) {
                auto mapped = _mapper.map(row);
                // One unreadable row drops the whole answer before anything is merged.
                // _lastReadTime then keeps its value, so the next sync asks from the same point
                // again.
                if (!mapped) throw std::runtime_error("unreadable row");
                rows.append(std::move(*mapped));
            }
        std::stable_sort(rows.begin(), rows.end(), chat_vm_order::localRowLess);
        mergeIntoMemory(rows);

        _lastReadTime = _clock.now();
        persist(rows, false, Scope::recent);
        debuglog::writeLine(QStringLiteral("[sync] SUCCESS %1 message(s) fusionne(s)").arg(rows.size()));
    } catch (const TimeoutError &) {
        debuglog::writeLine(QStringLiteral("[sync] TIMEOUT sur la requete Supabase (> 6 s)"));
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[sync] ERREUR : ") + core::exceptionText(std::current_exception()));
    }
    // Both handlers above fall through to here, and the repository may have gone during the wait
    // that threw, so this test must come before _clock and getAll() are used.
    if (!self) co_return QList<ChatMessageLocal>();
    debuglog::writeLine(QStringLiteral("[sync] END   duree=%1 ms").arg((_clock.monotonicMicros() - started) / 1000));
    co_return getAll();
}

// Identifies a message across its copies. The client id wins over the row id, so two copies with
// client id "a" and different ids count as one message. The prefixes keep a client id "7" apart
// from a row id "7".
QString ChatRepo::logicalKey(const ChatMessageLocal &row) {
    const QString client = row.clientMessageId.value_or(QString()).trimmed();
    if (!client.isEmpty()) return QStringLiteral("client:") + client;
    if (!row.id.isEmpty()) return QStringLiteral("id:") + row.id;
    // Rows with neither id are told apart by creation time alone.
    return QStringLiteral("created:") + QString::number(row.createdAt.value_or(Instant()).micros());
}

// Folds rows into _rows, keeping one row per logical key, the list sorted and _rowIndex matching
// it. Known keys are replaced in place and new ones collected in `fresh`, which is then put in
// front, appended or merged, whichever is cheapest for where it falls.
void ChatRepo::mergeIntoMemory(const QList<ChatMessageLocal> &incoming) {
    if (incoming.isEmpty()) return;
    QList<ChatMessageLocal> fresh;
    QHash<QString, qsizetype> inBatch; // logical key -> position in fresh
    bool replaced = false;
    for (const ChatMessageLocal &row : incoming) {
        const QString key = logicalKey(row);
        if (const auto held = inBatch.constFind(key); held != inBatch.constEnd()) { // a second copy within this batch
            ChatMessageLocal &kept = fresh[*held];
            // The later copy wins unless it is not newer and also sorts before the one kept.
            if (row.isNewerThan(kept) || !chat_vm_order::localRowLess(row, kept)) kept = row;
            continue;
        }
        if (const auto found = _rowIndex.constFind(key); found != _rowIndex.constEnd()) {
            // The index holds positions less _rowOrigin, so the origin is added back to get the
            // real position.
            ChatMessageLocal &existing = _rows[*found + _rowOrigin];
            if (!row.isNewerThan(existing) && chat_vm_order::localRowLess(row, existing)) continue;
            existing = row;
            replaced = true;
            continue;
        }
        inBatch.insert(key, fresh.size());
        fresh.append(row);
    }
    if (fresh.isEmpty() && !replaced) return;
    std::stable_sort(fresh.begin(), fresh.end(), chat_vm_order::localRowLess);
    // Needs no replaced row, since a replacement may have changed its sort place and left _rows
    // out of order.
    if (!replaced && (_rows.isEmpty() || chat_vm_order::localRowLess(fresh.last(), _rows.first()))) {
        // Older history: in front, costing the page alone; the index keeps its entries, counted
        // from an origin moved by the page.
        for (qsizetype i = fresh.size() - 1; i >= 0; --i) _rows.prepend(std::move(fresh[i]));
        // With C and D indexed 0 and 1 and origin 0, putting A and B in front makes the origin 2
        // and indexes them -2 and -1. C is still found, at 0 + 2 = 2. The origin must move before
        // the new entries are computed.
        _rowOrigin += fresh.size();
        for (qsizetype i = 0; i < fresh.size(); ++i) _rowIndex.insert(logicalKey(_rows[i]), i - _rowOrigin);
        return;
    }
    // Newer rows only: appended without touching existing entries. The comparison is strict, so a
    // row that ties with the last one goes to the merge below.
    if (!replaced && chat_vm_order::localRowLess(_rows.last(), fresh.first())) {
        for (ChatMessageLocal &row : fresh) {
            _rowIndex.insert(logicalKey(row), _rows.size() - _rowOrigin);
            _rows.append(std::move(row));
        }
        return;
    }
    const qsizetype middle = _rows.size();
    _rows.append(std::move(fresh));
    // A replaced row may belong elsewhere now, which calls for a full sort. Otherwise both halves
    // are already sorted and a merge is enough; on ties the rows already held come first.
    if (replaced) std::stable_sort(_rows.begin(), _rows.end(), chat_vm_order::localRowLess);
    else std::inplace_merge(_rows.begin(), _rows.begin() + middle, _rows.end(), chat_vm_order::localRowLess);
    // Old and new rows are now interleaved, so no single shift describes the new positions: the
    // index is rebuilt and the origin returns to zero.
    _rowIndex.clear();
    _rowIndex.reserve(_rows.size());
    _rowOrigin = 0;
    for (qsizetype i = 0; i < _rows.size(); ++i) _rowIndex.insert(logicalKey(_rows[i]), i);
}

void ChatRepo::persist(const QList<ChatMessageLocal> &rows, bool replace, Scope scope) {
    // An empty list leaves the cache alone even when `replace` is set.
    if (rows.isEmpty()) return;
    _cache.persistMessages(_channel, _conversationId, rows, replace, scope);
}

// The returned id is what unlisten() needs. Ids count up from 1 and are not reused after a
// removal.
int ChatRepo::listen(Listener listener) {
    const int id = _nextListener++;
    _listeners.insert(id, std::move(listener));
    return id;
}

void ChatRepo::unlisten(int id) { _listeners.remove(id); }

// Drops the current channel and subscribes anew, scheduling a retry if that throws. Call it
// without a token to start a watch; only the retry passes one.
void ChatRepo::watchConversation(int attempt, std::optional<int> token) {
    if (_disposed || _conversationId.isEmpty()) return;
    // A new watch takes a new number, which makes a retry left from an earlier watch give up; a
    // retry keeps the number of its own watch.
    const int current = token ? *token : ++_watchToken;
    auto previous = std::move(_realtime);
    _realtime.reset();
    _realtimeConversationId.clear();
    supabase::SupabaseClient *backend = client();
    if (previous && backend)
        services::RealtimeSafety::safeRemoveChannel(backend->realtime(), previous, QStringLiteral("chat_repo_replace"));
    try {
        // Thrown so that a missing client takes the same retry path as a failed subscription.
        if (!backend) throw std::runtime_error("client_unavailable");
        // The id goes into the channel's row filter: a UUID or nothing.
        if (!uuid::isUuid(_conversationId.trimmed())) throw std::invalid_argument("conversation id is no UUID");
        const QString filter = QStringLiteral("conversation_id=eq.") + _conversationId.trimmed();
        auto channel = backend->realtime().channel(QStringLiteral("conv:") + _conversationId);
        QPointer self(this);
        // The channel is shared and may outlive the repository, so the handler holds only a weak
        // pointer to it.
        const auto handler = [self](const supabase::PostgresChangePayload &change) {
            if (self) self->handleRealtimePayload(change.record, change.oldRecord);
        };
        channel->onPostgresChanges(QStringLiteral("INSERT"), kChat, QStringLiteral("messages"), filter, handler);
        channel->onPostgresChanges(QStringLiteral("UPDATE"), kChat, QStringLiteral("messages"), filter, handler);
        channel->subscribe();
        // Stored only after subscribe() returned, so hasChannel() stays false after a failure.
        _realtime = std::move(channel);
        _realtimeConversationId = _conversationId;
    } catch (...) {
        // The wait doubles from 2 s: attempt 0 waits 2 s, attempt 1 waits 4 s, and attempt 5 and
        // later wait 64 s.
        const int n = std::clamp(attempt, 0, 5);
        const qint64 delaySeconds = qint64(1) << (n + 1);
        debuglog::writeLine(QStringLiteral("[realtime] subscribe failed: %1 -> retry in %2s")
                                .arg(core::exceptionText(std::current_exception()))
                                .arg(delaySeconds));
        QPointer self(this);
        const QString conversation = _conversationId;
        _retry = _clock.singleShot(seconds(delaySeconds), [self, attempt, current, conversation]() {
            // A retry is void if the repository is gone or disposed, or if another watch or a stop
            // has changed the token since.
            if (!self || self->_disposed || self->_watchToken != current || self->_conversationId != conversation) return;
            self->watchConversation(attempt + 1, current);
        });
    }
}

// Differs from hasChannel(), which is true as soon as subscribe() has returned, before the join is
// confirmed.
bool ChatRepo::realtimeJoined() const {
    return _realtime && _realtime->state() == supabase::ChannelState::joined;
}

void ChatRepo::stopRealtime() {
    auto previous = std::move(_realtime);
    _realtime.reset();
    _realtimeConversationId.clear();
    // Together with the cancel below this ends a pending retry: one that still fires finds a
    // different token and returns.
    ++_watchToken;
    _retry.cancel();
    supabase::SupabaseClient *backend = client();
    if (previous && backend)
        services::RealtimeSafety::safeRemoveChannel(backend->realtime(), previous, QStringLiteral("chat_repo_stop"));
}

// May be called repeatedly; the destructor calls it again. Afterwards watches and realtime
// payloads are ignored, and reads still waiting no longer change the list or the cache.
void ChatRepo::dispose() {
    if (_disposed) return;
    stopRealtime();
    _disposed = true;
    _listeners.clear();
}

// Publishes the changed row at once from the payload, then has it read again from the view. An
// unreadable record ends the handling without that second read.
void ChatRepo::handleRealtimePayload(json::View newRecord, json::View oldRecord) {
    if (_disposed) return;
    QString key;
    // The first non-empty value wins: id, then client_message_id, of the new record and then of
    // the old one.
    for (const json::View record : {newRecord, oldRecord}) {
        for (const char *name : {"id", "client_message_id"}) {
            key = textOfJson(record.member(name));
            if (!key.isEmpty()) break;
        }
        if (!key.isEmpty()) break;
    }
    if (key.isEmpty()) return;
    // The key found above also stands in for a missing client id: a bare row with id "42" gets
    // client id "42".
    if (newRecord.isObject() && !newRecord.empty()) {
        // Read in place: the bare row's missing conversation and client ids come as defaults.
        auto mapped = _mapper.map(newRecord, {.conversationId = _conversationId, .clientMessageId = key});
        if (!mapped) {
            debuglog::writeLine(QStringLiteral("[realtime] handle payload failed: unreadable row"));
            return;
        }
        emitRow(*mapped);
    }
    refetchKey(key);
}

// Reads the row by key, matching either id column, and publishes it through emitRow. Errors are
// only logged; there is no retry.
Task<void> ChatRepo::refetchKey(QString key) {
    supabase::SupabaseClient *backend = client();
    if (!backend || _conversationId.isEmpty()) co_return;
    QPointer self(this);
    try {
        supabase::QueryBuilder query = backend->from(QStringLiteral("messages_ui_v1"));
        // The key is quoted inside the or-tree; the conversation keeps the read to its own rows.
        query.schema(kChat)
            .select()
            .eq(QStringLiteral("conversation_id"), _conversationId)
            .orFilter({supabase::Filter::eq(QStringLiteral("id"), key),
                       supabase::Filter::eq(QStringLiteral("client_message_id"), key)})
            .maybeSingle()
            .timeout(ChatMessageWindowReader::kTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        if (!self || _disposed) co_return;
        // No matching row: nothing is published.
        if (!result.rows.value.isObject()) co_return;
        auto mapped = _mapper.map(result.rows.value, {.conversationId = _conversationId});
        if (!mapped) throw std::runtime_error("unreadable row");
        emitRow(*mapped);
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[realtime] fetch error: ") + core::exceptionText(std::current_exception()));
    }
}

// Text that changes whenever one of the listed fields does. Media enters by count alone, and a
// change in a field not listed here doesn't make a row count as changed.
QString ChatRepo::fingerprint(const ChatMessageLocal &row) {
    const auto time = [](const std::optional<Instant> &at) { return at ? at->toIsoUtcMicros() : QString(); };
    return QStringList{row.id,
                       row.clientMessageId.value_or(QString()),
                       row.externalMessageId.value_or(QString()),
                       row.convId,
                       row.type,
                       deliveryStatusText(row.status),
                       row.text.value_or(QString()),
                       row.fileUrl.value_or(QString()),
                       QString::number(row.media.size()),
                       time(row.createdAt),
                       time(row.updatedAt),
                       time(row.deliveredAt),
                       time(row.readAt),
                       time(row.editedAt),
                       time(row.deletedAt)}
        .join(QLatin1Char('|'));
}

// Tells whether a row differs from the last one published under its key, and records it. This lets
// the second read after a realtime change stay silent when it brings nothing new. A row with no id
// at all passes each time.
bool ChatRepo::passesDuplicateTest(const ChatMessageLocal &row) {
    const QString key = !row.id.isEmpty() ? row.id : row.clientMessageId.value_or(QString());
    if (key.isEmpty()) return true;
    const QString print = fingerprint(row);
    const auto found = _fingerprints.find(key);
    if (found != _fingerprints.end()) {
        if (*found == print) return false;
        *found = print;
        return true;
    }
    // A key enters the order list only here, on first sight, so the hash and the list hold the
    // same keys.
    _fingerprints.insert(key, print);
    _fingerprintOrder.append(key);
    // The 257th key pushes out the one first seen earliest, however recently it was updated. A
    // forgotten key passes the test again next time.
    if (_fingerprints.size() > kFingerprintCapacity) _fingerprints.remove(_fingerprintOrder.takeFirst());
    return true;
}

// Updates memory and cache before calling the listeners, so a listener that reads rows() finds the
// message there.
void ChatRepo::emitRow(const ChatMessageLocal &row) {
    if (!passesDuplicateTest(row)) return;
    mergeIntoMemory({row});
    persist({row}, false, Scope::recent);
    // Iterates over a copy so that a listener may call listen(), unlisten() or dispose()
    // meanwhile. One removed during the loop can still receive this row. QHash gives no fixed
    // calling order.
    const auto listeners = _listeners;
    for (const Listener &listener : listeners) listener(row);
}

} // namespace kavelin::message
