/*
 * Loads a conversation's message pages from the memory cache, the disk or the server. A cached or
 * stored page is returned without waiting for the server, which then confirms it in the
 * background; otherwise the server read runs down through the deadline, the page loop and the
 * retrying read. One shared state per load carries the session key, the deadline and the timed-out
 * flag, and the key is compared again after waits so that a page read under one session is not
 * handed to another. Failures are sorted by type, status and code words into refusals, waits and
 * invalidations, which decides whether a read is repeated.
 */
#include "inbox_screen/kavelin_mature_message_loading.h"

#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

namespace message_loading {

// Waits between retries double up to the cap: 40, 80, 160, 320, then 320 ms each time.
constexpr qint64 kFirstRetryDelayMicros = millis(40);
constexpr qint64 kMaxRetryDelayMicros = millis(320);
constexpr int kMaxHiddenPagesFollowed = 4; // five pages read at most

// Made once per load and held by shared pointer, because the page read can still be running after
// the coroutine that waited for it has thrown.
struct LoadState {
    QString sessionKey;
    qint64 deadline = 0; // monotonic micros
    // Set where the foreground server load times out; a background confirmation never sets it and
    // stops on the deadline alone.
    bool timedOut = false;
};

// Without a session callback the key is the same at the start and later, so the actor checks
// always pass.
QString currentSessionKey(const KavelinMatureMessageSource &source) {
    return source.sessionKey ? source.sessionKey() : QString();
}

bool actorUnchanged(const KavelinMatureMessageSource &source, const LoadState &state) {
    return currentSessionKey(source) == state.sessionKey;
}

[[noreturn]] void throwActorChanged() { throw KavelinMatureMessageStateError(message_codes::actorChanged); }

// The upper-case code-like words of a text ("KAVELIN_WORKSPACE_READ_PENDING", "SCOPE_DENIED").
QStringList codeWords(const QString &text) {
    // The text is upper-cased before the split, so lower-case codes are found too: "scope_denied:
    // inbox" gives SCOPE_DENIED and INBOX.
    static const QRegularExpression separators(QStringLiteral("[^A-Z0-9_]+"));
    return text.toUpper().split(separators, Qt::SkipEmptyParts);
}

bool wordsCarryRefusal(const QString &text) {
    for (const QString &word : codeWords(text)) {
        // CONTRACT counts as a whole word, as a prefix before an underscore or after an
        // underscore: CONTRACT_BROKEN and PAGE_CONTRACT match, CONTRACTOR does not.
        if (word.contains(QLatin1String("WORKSPACE_MISMATCH")) || word.contains(QLatin1String("SCOPE_DENIED")) ||
            word == QLatin1String("CONTRACT") || word.startsWith(QLatin1String("CONTRACT_")) ||
            word.contains(QLatin1String("_CONTRACT")))
            return true;
    }
    return false;
}

bool isRefusalStatus(int status) { return status == 401 || status == 403; }

// Class 28 is SQL's invalid authorization, 42501 its insufficient privilege, and PGRST3 the
// PostgREST group for authentication errors. An HTTP status may also arrive as the code text,
// hence 401 and 403.
bool isRefusalPostgrestCode(const QString &rawCode) {
    const QString code = rawCode.trimmed().toUpper();
    return code.startsWith(QLatin1String("28")) || code.startsWith(QLatin1String("PGRST3")) ||
           code == QLatin1String("42501") || code == QLatin1String("401") || code == QLatin1String("403");
}

// Failures that ask for another read later. They are looked for inside words, so a longer code
// that contains one matches too; only a request with retryPending waits on them.
const char *const kWaitCodes[] = {
    "KAVELIN_CONFIDENTIAL_PROJECTION_SUPERSEDED",         "KAVELIN_WORKSPACE_CACHE_INVALIDATED_DURING_REQUEST",
    "KAVELIN_WORKSPACE_DATA_INVALIDATED_DURING_REQUEST",  "KAVELIN_WORKSPACE_IDENTITY_READ_SUPERSEDED",
    "KAVELIN_WORKSPACE_PROJECTION_REFRESH_PENDING",       "KAVELIN_WORKSPACE_READ_PENDING",
    "KAVELIN_WORKSPACE_READ_SUPERSEDED",
};

// The data layer dropped the workspace's cached reads while this one was on the wire (the list's
// realtime flush does so for the same change the history reloads for): the answer is refused
// because newer data exists, so even a refresh that never waits reads again at once.
bool wordsCarryInvalidation(const QString &text) {
    for (const QString &word : codeWords(text))
        if (word.contains(QLatin1String("KAVELIN_WORKSPACE_CACHE_INVALIDATED_DURING_REQUEST")) ||
            word.contains(QLatin1String("KAVELIN_WORKSPACE_DATA_INVALIDATED_DURING_REQUEST")))
            return true;
    return false;
}
// Counted within one page read and without a pause: the first read and three more, four in all,
// before the failure is passed on.
constexpr int kMaxInvalidatedRereads = 3;

bool wordsCarryWait(const QString &text) {
    for (const QString &word : codeWords(text))
        for (const char *code : kWaitCodes)
            if (word.contains(QLatin1String(code))) return true;
    return false;
}

// The error must not be null, since rethrowing a null exception_ptr is undefined. An exception of
// an unknown type gives an empty text, which matches no code.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &failure) {
        // The spaces keep the end of one field and the start of the next from joining into one
        // word, which would hide a whole-word match such as CONTRACT.
        return failure.code + QLatin1Char(' ') + failure.message + QLatin1Char(' ') + failure.details +
               QLatin1Char(' ') + failure.hint;
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return {};
}

// Needs a caught, non-null error, as the rethrow has no check of its own.
bool isTimeout(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Both halves move together; the page loop compares the pair to see whether a page moved on at
// all.
struct PageCursor {
    std::optional<Instant> createdAt;
    std::optional<QString> id;
};

// A request without an abort signal can never be abandoned.
bool abandoned(const KavelinMatureVisibleMessageRequest &request) { return request.abort && request.abort->isAborted(); }

void throwIfAbandoned(const KavelinMatureVisibleMessageRequest &request) {
    if (abandoned(request)) throw KavelinMatureMessageLoadAbandoned();
}

// One page read of the source, given up with the panel when the source can be.
Task<KavelinWorkspaceMessagePage> sourceRead(KavelinMatureMessageSource source, KavelinMatureVisibleMessageRequest request,
                                             PageCursor cursor, AbortSignal timeout) {
    // The abortable read needs both a source that offers it and a request that can be aborted;
    // otherwise the plain read is used and the time-out's signal does not reach the source.
    if (!source.listMessagePageUntilAborted || !request.abort)
        return source.listMessagePage(request.workspaceId, request.conversationId, cursor.createdAt, cursor.id);
    return source.listMessagePageUntilAborted(request.workspaceId, request.conversationId, cursor.createdAt, cursor.id,
                                              timeout);
}

// One read of the data layer under the time left; waits and reads again while it asks to.
Task<KavelinWorkspaceMessagePage> coordinatedRead(KavelinMatureVisibleMessageRequest request, PageCursor cursor,
                                                  KavelinMatureMessageSource source, std::shared_ptr<LoadState> state,
                                                  Clock *clock) {
    qint64 delay = kFirstRetryDelayMicros;
    int rereads = 0;
    while (actorUnchanged(source, *state)) {
        throwIfAbandoned(request);
        // Each read gets only what is left of the whole load's time, so retries never extend the
        // deadline.
        const qint64 left = state->deadline - clock->monotonicMicros();
        if (state->timedOut || left <= 0) throw KavelinMatureMessageTimeoutError();
        // The failure is carried out of the catch block because co_await is not allowed inside a
        // handler, and the retry below has to sleep.
        std::exception_ptr failure;
        // The time-out's signal, also fired when the panel gives the load up.
        int abandonId = -1;
        try {
            // The listener's id is written through a reference into this coroutine's frame, which
            // stays alive while the read is awaited.
            auto read = [source, request, cursor, &abandonId](AbortSignal timeout) {
                if (request.abort) {
                    AbortSignal panel = *request.abort;
                    abandonId = panel.onAbort([timeout]() mutable { timeout.abort(); });
                }
                return sourceRead(source, request, cursor, timeout);
            };
            KavelinWorkspaceMessagePage page = co_await withTimeout<KavelinWorkspaceMessagePage>(
                *clock, left, read, QString::fromLatin1(message_codes::requestTimeout));
            // The listener is taken off after every read, here and on the failure path; otherwise
            // each retry would leave one more on the panel's signal.
            if (request.abort) request.abort->remove(abandonId);
            co_return page;
        } catch (...) {
            failure = std::current_exception();
        }
        if (request.abort) request.abort->remove(abandonId);
        // Abandonment is tested first, since giving up also fires the read's signal: the failure
        // caught may be only its echo and must not be reported as a time-out or retried.
        throwIfAbandoned(request);
        if (!actorUnchanged(source, *state)) throwActorChanged();
        // A time-out raised before the load's own deadline is not turned into the load's time-out;
        // it goes on to the sorting below like other failures.
        if (isTimeout(failure) && clock->monotonicMicros() >= state->deadline) throw KavelinMatureMessageTimeoutError();
        // Without retryPending nothing sleeps: an invalidated read is repeated at once, up to the
        // limit, and any other failure goes straight to the caller.
        if (!request.retryPending) {
            if (rereads < kMaxInvalidatedRereads && wordsCarryInvalidation(errorText(failure))) {
                ++rereads;
                continue;
            }
            std::rethrow_exception(failure);
        }
        // Refusals are tested before waits, so an error that carries both kinds of code is not
        // retried.
        if (isKavelinMatureMessageReadRefusal(failure)) std::rethrow_exception(failure);
        if (!isKavelinMatureMessageReadWait(failure)) std::rethrow_exception(failure);
        // Computed again because the failed read has used up part of the time.
        const qint64 remaining = state->deadline - clock->monotonicMicros();
        if (state->timedOut || remaining <= 0) throw KavelinMatureMessageTimeoutError();
        // The sleep never passes the deadline: with 100 ms left and a delay of 320 it sleeps 100,
        // and the next round then throws the time-out.
        const qint64 wait = std::min(delay, remaining);
        delay = std::min(delay * 2, kMaxRetryDelayMicros);
        co_await clock->sleep(wait);
        throwIfAbandoned(request);
    }
    // Reached only when the loop's own check finds another session key.
    throwActorChanged();
}

// The pages at the cursor, following pages whose rows were all hidden.
Task<KavelinMatureVisibleMessageLoad> pageLoop(KavelinMatureVisibleMessageRequest request,
                                               KavelinMatureMessageSource source, std::shared_ptr<LoadState> state,
                                               Clock *clock) {
    PageCursor cursor{request.beforeCreatedAt, request.beforeId};
    int followed = 0;
    while (actorUnchanged(source, *state)) {
        throwIfAbandoned(request);
        if (state->timedOut || clock->monotonicMicros() >= state->deadline) throw KavelinMatureMessageTimeoutError();
        KavelinWorkspaceMessagePage page = co_await coordinatedRead(request, cursor, source, state, clock);
        // A page with messages ends the search, and so does the last page even when it is empty.
        if (!page.messages.isEmpty() || !page.hasMore) co_return KavelinMatureVisibleMessageLoad{std::move(page)};
        // The count is of pages followed, not read: the first page is read at 0 and the fifth at
        // 4, where a hidden page gives the empty load.
        if (!request.drainHiddenPages || followed >= kMaxHiddenPagesFollowed) co_return KavelinMatureVisibleMessageLoad::empty();
        // A cursor that did not move would fetch the same hidden page again until the limit.
        if (page.nextBeforeCreatedAt == cursor.createdAt && page.nextBeforeId == cursor.id)
            co_return KavelinMatureVisibleMessageLoad::empty();
        ++followed;
        cursor = {page.nextBeforeCreatedAt, page.nextBeforeId};
    }
    throwActorChanged();
}

Task<KavelinMatureVisibleMessageLoad> serverLoad(KavelinMatureVisibleMessageRequest request,
                                                 KavelinMatureMessageSource source, std::shared_ptr<LoadState> state,
                                                 Clock *clock) {
    KavelinMatureVisibleMessageLoad load = co_await pageLoop(request, source, state, clock);
    throwIfAbandoned(request);
    // A successful read returns without comparing the session, so this check keeps a page fetched
    // across a session change out of the cache.
    if (!actorUnchanged(source, *state)) throwActorChanged();
    // The open conversation's refresh reads the same page every few seconds: an answer equal to
    // the page already kept is not kept again, so an unchanged page is not rewritten on disk.
    std::optional<KavelinWorkspaceMessagePage> kept;
    if (source.rememberMessagePage && source.cachedMessagePage)
        kept = source.cachedMessagePage(request.workspaceId, request.conversationId, request.beforeCreatedAt,
                                        request.beforeId, request.securityRevision);
    // Kept under the request's cursor, not that of a page followed later, so the same request
    // finds the result of the whole walk. Without a way to read the kept page, it is written every
    // time.
    if (source.rememberMessagePage && (!kept || !(*kept == load.page)))
        source.rememberMessagePage(request.workspaceId, request.conversationId, load.page, request.beforeCreatedAt,
                                   request.beforeId, request.securityRevision);
    co_return load;
}

Task<KavelinMatureVisibleMessageLoad> serverLoadUnderDeadline(KavelinMatureVisibleMessageRequest request,
                                                              KavelinMatureMessageSource source,
                                                              std::shared_ptr<LoadState> state, Clock *clock) {
    std::exception_ptr failure;
    try {
        // The work ignores the time-out's signal and may run on after this coroutine has thrown,
        // so it captures copies and the shared state, never references.
        auto work = [request, source, state, clock](AbortSignal) { return serverLoad(request, source, state, clock); };
        KavelinMatureVisibleMessageLoad load = co_await withTimeout<KavelinMatureVisibleMessageLoad>(
            *clock, kKavelinMatureMessageDeadlineMicros, work, QString::fromLatin1(message_codes::requestTimeout));
        co_return load;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only time-outs are translated to the load's own error; other failures keep their type, which
    // the callers' sorting depends on.
    if (isTimeout(failure)) {
        state->timedOut = true; // stops the retry waits of the page read
        throw KavelinMatureMessageTimeoutError();
    }
    std::rethrow_exception(failure);
}

// The server's confirmation of a cached page, in the background, under the same deadline.
Task<void> revalidate(KavelinMatureVisibleMessageRequest request, KavelinMatureMessageSource source,
                      std::shared_ptr<LoadState> state, Clock *clock) {
    std::exception_ptr failure;
    try {
        KavelinMatureVisibleMessageLoad load = co_await serverLoad(request, source, state, clock);
        // Called inside the try, so an exception from the callback is handled like a failed read.
        if (request.onRevalidated) request.onRevalidated(std::move(load));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nobody waits for this task, so failures end here: an abandoned load stays silent, a
    // transient one leaves the cached page standing, and the rest go to the callback.
    if (abandoned(request)) co_return;
    const bool transient = source.isTransientFailure && source.isTransientFailure(failure);
    if (!transient && request.onRevalidationError) request.onRevalidationError(failure);
}

} // namespace message_loading

// True for failures that reading again would not cure. Typed errors are judged by status or kind,
// and code words are searched only in PostgREST fields and in the text of otherwise unrecognised
// exceptions.
bool isKavelinMatureMessageReadRefusal(std::exception_ptr error) {
    namespace l = message_loading;
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &failure) {
        if (l::isRefusalStatus(failure.status) || l::isRefusalPostgrestCode(failure.code)) return true;
        return l::wordsCarryRefusal(failure.code + QLatin1Char(' ') + failure.message + QLatin1Char(' ') +
                                    failure.details + QLatin1Char(' ') + failure.hint);
    } catch (const supabase::AuthException &failure) {
        // An authentication failure counts as a refusal unless it was only the network.
        return failure.kind != supabase::AuthException::Kind::network;
    } catch (const supabase::FunctionException &failure) {
        return l::isRefusalStatus(failure.status);
    } catch (const supabase::StorageException &failure) {
        return l::isRefusalStatus(failure.status);
    } catch (const KavelinFormatError &) {
        return true; // an answer that breaks its contract
    } catch (const KavelinMatureMessageStateError &) {
        // Includes the changed actor, so such a load is never retried.
        return true;
    } catch (const TimeoutError &) {
        // Answered before the general handler, so a time-out's text is not searched for refusal
        // words.
        return false;
    } catch (const std::exception &failure) {
        return l::wordsCarryRefusal(QString::fromUtf8(failure.what()));
    } catch (...) {
    }
    return false;
}

// Judges by code words alone; a null error is no wait.
bool isKavelinMatureMessageReadWait(std::exception_ptr error) {
    if (!error) return false;
    return message_loading::wordsCarryWait(message_loading::errorText(error));
}

Task<KavelinMatureVisibleMessageLoad> loadKavelinMatureVisibleMessagePage(KavelinMatureVisibleMessageRequest request,
                                                                           KavelinMatureMessageSource source,
                                                                           Clock *clock) {
    namespace l = message_loading;
    auto state = std::make_shared<l::LoadState>();
    // Taken before the first suspension, as every later check compares against it.
    state->sessionKey = l::currentSessionKey(source);
    // Starts before the disk read, so time spent there comes off what the server read or the
    // background confirmation has left.
    state->deadline = clock->monotonicMicros() + kKavelinMatureMessageDeadlineMicros;

    // Skips both caches for reading only; the server load still remembers the page it gets.
    if (!request.preferCache) {
        KavelinMatureVisibleMessageLoad load = co_await l::serverLoadUnderDeadline(request, source, state, clock);
        co_return load;
    }

    std::optional<KavelinWorkspaceMessagePage> cached;
    if (source.cachedMessagePage)
        cached = source.cachedMessagePage(request.workspaceId, request.conversationId, request.beforeCreatedAt,
                                          request.beforeId, request.securityRevision);
    if (cached) {
        if (!l::actorUnchanged(source, *state)) l::throwActorChanged();
        // Not awaited, so the cached page does not wait for the server; the outcome arrives
        // through the request's revalidation callbacks.
        l::revalidate(request, source, state, clock);
        co_return KavelinMatureVisibleMessageLoad{std::move(*cached)};
    }

    std::optional<KavelinWorkspaceMessagePage> stored;
    if (source.persistentCachedMessagePage) {
        try {
            auto read = [source, request](AbortSignal) {
                return source.persistentCachedMessagePage(request.workspaceId, request.conversationId,
                                                          request.beforeCreatedAt, request.beforeId,
                                                          request.securityRevision);
            };
            stored = co_await withTimeout<std::optional<KavelinWorkspaceMessagePage>>(
                *clock, kKavelinMatureDiskPageDeadlineMicros, read, QStringLiteral("message page disk read"));
        } catch (...) {
            stored.reset(); // a slow or failing disk gives a server load instead
        }
    }
    // The session may have changed during the disk read, and a page stored for the earlier one
    // must not be shown.
    if (!l::actorUnchanged(source, *state)) l::throwActorChanged();
    if (!stored) {
        KavelinMatureVisibleMessageLoad load = co_await l::serverLoadUnderDeadline(request, source, state, clock);
        co_return load;
    }
    l::revalidate(request, source, state, clock);
    co_return KavelinMatureVisibleMessageLoad{std::move(*stored)};
}

Task<void> loadKavelinMatureOlderMessages(KavelinMatureOlderMessagesRequest request, KavelinMatureMessageSource source,
                                          Clock *clock) {
    // Leaves before the loading flag is touched when a load is already running or either half of
    // the cursor is missing.
    if (request.loadingOlder || !request.window || !request.window->hasOlder() ||
        !request.window->olderCursorCreatedAt() || !request.window->olderCursorId())
        co_return;
    // The reference stays valid across the wait because the request is this coroutine's own
    // parameter. Without a callback the load always counts as current.
    const auto current = [&request]() { return !request.isCurrent || request.isCurrent(); };
    if (request.setLoadingOlder) request.setLoadingOlder(true);
    KavelinMatureVisibleMessageRequest page;
    page.conversationId = request.conversationId;
    page.workspaceId = request.workspaceId;
    page.beforeCreatedAt = request.window->olderCursorCreatedAt();
    page.beforeId = request.window->olderCursorId();
    // Otherwise a page of hidden messages would end the walk back with nothing to show while older
    // ones remain.
    page.drainHiddenPages = true;
    page.abort = request.abort;
    std::exception_ptr failure;
    try {
        KavelinMatureVisibleMessageLoad load = co_await loadKavelinMatureVisibleMessagePage(page, source, clock);
        // A load that is no longer current changes neither the window nor the loading flag.
        if (!current()) co_return;
        QScrollBar *bar = request.scrollBar;
        // Read before the window takes the page, because the rows added in front change the bar's
        // range.
        const int previousMaximum = bar ? bar->maximum() : 0;
        const int previousOffset = bar ? bar->value() : 0;
        if (request.beforeTaking) request.beforeTaking();
        request.window->acceptOlder(std::move(load.page));
        if (request.onTaken) request.onTaken();
        // The request's bar is looked at anew, as the callbacks have run since it was first read.
        if (bar && request.scrollBar)
            preserveKavelinMatureVisibleMessage(request.scrollBar, previousMaximum, previousOffset, request.frames);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current()) co_return;
    // The failure is reported while the loading flag is still set; the flag is then cleared after
    // success and failure alike.
    if (failure && request.onFailure) request.onFailure(failure);
    if (request.setLoadingOlder) request.setLoadingOlder(false);
}

// A transient failure leaves the shown messages as they are. For others the order matters: access
// is closed, the window emptied and the outbox revoked before publishing, so that what is
// published is already the cleared state.
void applyKavelinMatureMessageFailure(const KavelinMatureMessageFailureHooks &hooks, const QString &conversationId,
                                      std::exception_ptr error, KavelinMatureMessageWindow &window) {
    if (hooks.isTransientFailure && hooks.isTransientFailure(error)) return;
    if (hooks.failClosed) hooks.failClosed();
    window.reset();
    if (hooks.revokeOutbox) hooks.revokeOutbox(conversationId);
    if (hooks.publish) hooks.publish();
}

} // namespace kavelin::mature_workspace
