/*
 * Finds watched call-permission requests whose customer has just agreed. A check fetches the
 * signed-in user's list by RPC, takes the next few rows, starts their permission reads together
 * and hands back those that are granted, recent and not yet in the seen set. The seen ids, user,
 * cursor and busy flag sit behind one shared pointer, and copies of the repository share the
 * server clock offset in the same way. The user is noted before a wait and compared after it, so
 * an answer for a previous account is refused or dropped.
 */
#include "calls/whatsapp_permission_watch.h"

#include "calls/whatsapp_call_presentation.h"
#include "calls/whatsapp_calling_repository.h"
#include "runtime/async/abort_signal.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace permission_watch {

[[noreturn]] void invalid() { throw WhatsAppCallingError(QStringLiteral("INVALID_PERMISSION_WATCH")); }

// The whole string must be an 8-4-4-4-12 group of lower-case hex digits. An id in upper case is
// refused, not converted, so ids can be compared as plain strings later.
QString lowerUuid(json::View map, const char *key) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    const json::View value = json::member(map, key);
    if (!value.isString() || !pattern.match(json::string(value)).hasMatch()) invalid();
    return json::string(value);
}

// The QPointer turns null once the client is destroyed, so this can be asked after any wait. A
// session with an empty user id counts as signed out.
std::optional<QString> userOf(const QPointer<supabase::SupabaseClient> &client) {
    if (!client) return std::nullopt;
    const auto session = client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

Task<supabase::Answer> watchRpc(QPointer<supabase::SupabaseClient> client, AbortSignal signal) {
    if (!client) invalid();
    supabase::RpcOptions options;
    options.timeoutMicros = WhatsAppPermissionWatchRepository::kTimeoutMicros;
    // The option holds the address of this coroutine's own parameter. The call has to be awaited
    // here, because the signal goes away with this frame.
    options.abort = &signal;
    co_return co_await client->rpcAnswer(QStringLiteral("kavelin_whatsapp_call_permission_watch_v1"), Json::object(), options);
}

Task<QList<WhatsAppPermissionWatchItem>> readRequests(QPointer<supabase::SupabaseClient> client, Clock *clock) {
    const std::optional<QString> user = userOf(client);
    if (!user) co_return QList<WhatsAppPermissionWatchItem>();
    // The lambda only forwards to a coroutine that takes its arguments by value, so the client
    // pointer lives in that coroutine's frame and not in the lambda's capture.
    auto work = [client](AbortSignal signal) { return watchRpc(client, signal); };
    const supabase::Answer reply = co_await withTimeout<supabase::Answer>(*clock, WhatsAppPermissionWatchRepository::kTimeoutMicros, work,
                                                   QStringLiteral("kavelin_whatsapp_call_permission_watch_v1"));
    const json::View answer = reply.value;
    // A change of account during the wait makes the reply invalid, as does a list of 51 rows or
    // more.
    if (userOf(client) != user || !answer.isArray() || int(answer.size()) > WhatsAppPermissionWatchRepository::kMaxItems)
        invalid();
    QList<WhatsAppPermissionWatchItem> items;
    // A single malformed row throws and fails the whole list; rows are not skipped one by one.
    for (const json::View row : answer.items()) items.append(WhatsAppPermissionWatchItem::fromMap(row));
    co_return items;
}

Task<WhatsAppCallPermission> readPermission(QPointer<supabase::SupabaseClient> client, Clock *clock,
                                            WhatsAppPermissionWatchItem item,
                                            std::shared_ptr<std::optional<qint64>> offset) {
    // Built per item, because each watched request may belong to another workspace and the
    // repository is bound to one. After a successful read the difference between server and local
    // time is stored: a server 5 s ahead gives 5,000,000. A read that throws leaves the earlier
    // offset in place.
    const WhatsAppCallingRepository repository(client, item.workspaceId, clock);
    WhatsAppCallPermission permission = co_await repository.permission(item.conversationId);
    *offset = repository.serverNow().microsSince(clock->now());
    co_return permission;
}

// One batch item's read: kept when granted, freshly observed and not told yet.
Task<void> readOne(WhatsAppPermissionWatchRepository watch, WhatsAppPermissionWatchItem item, Instant now,
                   std::shared_ptr<QList<WhatsAppPermissionWatchItem>> kept, std::shared_ptr<int> left,
                   std::shared_ptr<SharedCompletion<void>> done, std::function<bool()> current) {
    try {
        const WhatsAppCallPermission permission = co_await watch.permission(item);
        // Judged against the server's time where its answers told it.
        now = watch.serverNow().value_or(now);
        // The observation must lie after now minus 60 s and no later than now plus 60 s. With now
        // at 12:01:00, 12:00:00 is too old, while 12:00:01 and 12:02:00 pass. The future side
        // leaves room for clocks that differ a little.
        if (current() && whatsappPermissionGranted(permission, now) &&
            permission.observedAt > now.plusMicros(-WhatsAppPermissionFeedback::kWindowMicros) &&
            permission.observedAt <= now.plusMicros(WhatsAppPermissionFeedback::kWindowMicros))
            kept->append(item);
    } catch (...) {
        // A failed read drops that item only.
    }
    // Stands outside the try so that failed reads are counted too; otherwise runCheck would wait
    // for ever with busy still set. The counter is a plain int, so the reads of a batch must
    // resume on one thread.
    if (--*left == 0) done->complete();
}

using FeedbackState = WhatsAppPermissionFeedback::State;

// Holds the state by shared pointer, so the feedback object may be destroyed while a check runs. A
// second check started meanwhile, or one without a user, returns an empty list at once.
Task<QList<WhatsAppPermissionWatchItem>> runCheck(std::shared_ptr<FeedbackState> s, WhatsAppPermissionWatchRepository w,
                                                  Instant at, std::function<bool()> wanted) {
    QList<WhatsAppPermissionWatchItem> none;
    const std::optional<QString> user = w.userId();
    if (s->busy || !user) co_return none;
    // Seen ids and the cursor belong to one account, so another user starts from nothing.
    if (s->userId != user) {
        s->userId = user;
        s->seen.clear();
        s->cursor = 0;
    }
    // Set before the first wait; from here on, each way out has to clear it or later checks would
    // return nothing.
    s->busy = true;
    QList<WhatsAppPermissionWatchItem> items;
    try {
        items = co_await w.requests();
    } catch (...) {
        s->busy = false;
        throw;
    }
    const auto current = [s, user, w, wanted]() { return w.userId() == user && s->userId == user && (!wanted || wanted()); };
    // An empty list must leave here: below, it would mean a remainder by zero and a batch with no
    // read to complete done.
    if (!current() || items.isEmpty()) {
        s->busy = false;
        co_return none;
    }
    if (items.size() > WhatsAppPermissionWatchRepository::kMaxItems) {
        s->busy = false;
        throw WhatsAppCallingError(QStringLiteral("WATCH_LIMIT"));
    }
    // Five at a time, from where the last check stopped, so that every request is reached.
    const int k = int(items.size());
    const int n = std::min(k, WhatsAppPermissionFeedback::kBatch);
    auto kept = std::make_shared<QList<WhatsAppPermissionWatchItem>>();
    auto left = std::make_shared<int>(n);
    auto done = std::make_shared<SharedCompletion<void>>();
    QList<WhatsAppPermissionWatchItem> batch;
    // The remainder wraps the batch round the list and also brings a cursor left by a longer list
    // back into range. With 12 items the batches start at 0, 5, 10 and 3, the third one taking 10,
    // 11, 0, 1 and 2. As n is at most k, no position comes twice in a batch.
    for (int i = 0; i < n; ++i) batch.append(items.at((s->cursor + i) % k));
    s->cursor = (s->cursor + n) % k;
    for (const WhatsAppPermissionWatchItem &item : std::as_const(batch)) {
        // The task handle is dropped, so a read reports back only through kept, left and done.
        auto read = readOne(w, item, at, kept, left, done, current);
        (void)read;
    }
    co_await *done;
    QList<WhatsAppPermissionWatchItem> fresh;
    // Filters by the seen set but adds nothing to it; an id gets in through seenRequestIds().
    for (const WhatsAppPermissionWatchItem &item : std::as_const(*kept))
        if (!s->seen.contains(item.requestId)) fresh.append(item);
    s->busy = false;
    co_return fresh;
}

} // namespace permission_watch

WhatsAppPermissionWatchItem WhatsAppPermissionWatchItem::fromMap(json::View map) {
    using namespace permission_watch;
    if (!map.isObject()) invalid();
    WhatsAppPermissionWatchItem item;
    item.requestId = lowerUuid(map, "request_id");
    item.workspaceId = lowerUuid(map, "workspace_id");
    item.conversationId = lowerUuid(map, "conversation_id");
    const json::View name = json::member(map, "name");
    if (!name.isString()) invalid();
    QString text = json::string(name);
    // Measured before trimming, in UTF-16 units; a longer name fails the item and is not cut. Each
    // control character then becomes one space, so a CR LF pair leaves two.
    if (text.size() > 80) invalid();
    static const QRegularExpression controls(QStringLiteral("[\\r\\n\\x00-\\x1f]"));
    text.replace(controls, QStringLiteral(" "));
    text = text.trimmed();
    item.name = text.isEmpty() ? QStringLiteral("Ce contact") : text;
    return item;
}

// The clock is borrowed, so one passed in must outlive this repository, its copies and their
// running reads.
WhatsAppPermissionWatchRepository::WhatsAppPermissionWatchRepository(supabase::SupabaseClient *client, Clock *clock)
    : _client(client), _clock(clock ? clock : &Clock::shared()) {}

std::optional<QString> WhatsAppPermissionWatchRepository::userId() const { return permission_watch::userOf(_client); }

Task<QList<WhatsAppPermissionWatchItem>> WhatsAppPermissionWatchRepository::requests() const {
    return permission_watch::readRequests(_client, _clock);
}

Task<WhatsAppCallPermission> WhatsAppPermissionWatchRepository::permission(WhatsAppPermissionWatchItem item) const {
    return permission_watch::readPermission(_client, _clock, std::move(item), _serverOffsetMicros);
}

std::optional<Instant> WhatsAppPermissionWatchRepository::serverNow() const {
    // The outer pointer is set from construction; the inner optional stays empty until a
    // permission read has succeeded.
    if (!*_serverOffsetMicros) return std::nullopt;
    return _clock->now().plusMicros(**_serverOffsetMicros);
}

Task<QList<WhatsAppPermissionWatchItem>> WhatsAppPermissionFeedback::check(WhatsAppPermissionWatchRepository watch,
                                                                           Instant now,
                                                                           std::function<bool()> stillWanted) {
    return permission_watch::runCheck(_state, std::move(watch), now, std::move(stillWanted));
}

} // namespace kavelin::message
