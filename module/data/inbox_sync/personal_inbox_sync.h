#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "inbox_sync/personal_inbox_conversation_cache.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// One page of the agent's own conversations, sorted in list order. A failed read has no rows,
// is not ok and not exhausted.
struct PersonalPageResult {
    QList<InboxConversationLocal> rows;
    bool ok = false;
    bool exhausted = false; // fewer rows than asked for
    std::optional<Instant> nextCursorLastTime;
    std::optional<QString> nextCursorConvId;

    static PersonalPageResult failure() { return {}; }
};

// The page sizes of the progressive read (2 to 1,024) and the prefixes a cached list is painted
// with (1, 4, 8, … 1,024).
inline constexpr int kPersonalPageLadder[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
inline constexpr int kPersonalRampLadder[] = {1, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
inline constexpr int kPersonalRestoreLimit = 1024;
// A read never runs more pages than this, whatever the cursors say.
inline constexpr int kPersonalPageGuard = 240;
inline constexpr qint64 kPersonalReadTimeoutMicros = 8'000'000;

// Whether the backend lacks the keyset function: code "42883" or "404", or a message naming
// it with "not exist" / "not found".
bool isMissingPersonalInboxRpc(const QString &code, const QString &message);
bool isMissingPersonalInboxRpc(std::exception_ptr error);

// The reads of the personal inbox (schema "chat"): a keyset page through
// "personal_inbox_window_keyset_v1", else the view "my_personal_conversations_v2" when the
// function is missing, and one conversation of the view by id. Each waits 8 s at most.
class PersonalInboxRemote final {
public:
    // `client` none (or answering none): the bootstrap's client.
    PersonalInboxRemote(std::function<supabase::SupabaseClient *()> client, Clock &clock);

    // Never fails: a failure answers `PersonalPageResult::failure()` and is logged.
    Task<PersonalPageResult> pullPage(QString channel, int limit, std::optional<Instant> cursorLastTime = std::nullopt,
                                      std::optional<QString> cursorConvId = std::nullopt);
    // None when the view has no such row or the read fails.
    Task<std::optional<InboxConversationLocal>> fetchConversation(QString conversationId);

    // How many pages fell back to the view (for diagnostics and tests).
    int viewFallbackCount() const { return _viewFallbacks; }

private:
    Task<PersonalPageResult> readPage(QString channel, int limit, std::optional<Instant> cursorLastTime,
                                      std::optional<QString> cursorConvId);
    supabase::SupabaseClient *client() const;

    std::function<supabase::SupabaseClient *()> _client;
    Clock &_clock;
    int _viewFallbacks = 0;
};

// The window's rows with a page merged in: an incoming row replaces the held one only when it is
// fresher; every taken row becomes a personal "members" row. `replace` starts from nothing.
QList<InboxConversationLocal> mergePersonalRows(const QList<InboxConversationLocal> &current,
                                                const QList<InboxConversationLocal> &incoming, bool replace);
// The prefix lengths the cached list is painted with, in order (none for no rows).
QList<int> personalCacheRampPrefixes(int rowCount);
// The rows of the personal source that are web visitors or support conversations; a count above
// zero calls the actor diagnostics.
int assertPersonalSafety(const QString &source, const QList<InboxConversationLocal> &rows);

// The member conversations of a personal page within [from, to) (UTC), as support rows:
// source "teamSupport", channel "members", kind "direct", status "open" and bucket "hot" when blank.
QList<InboxConversationLocal> personalMemberRowsAsSupport(const QList<InboxConversationLocal> &personalRows, Instant from,
                                                          Instant to);
// Whether a support page gets the member conversations: the first page of its segment, neither a
// blacklist nor a closed view, scope "all" or "members", mode "active" or "history".
bool personalMemberBridgeApplies(bool hasCursor, bool blacklist, const QString &status, const QString &scopeChannel,
                                 const QString &visibilityMode);
// The support page with the member rows added (a held copy replaced when the member row is
// fresher, or has a better visible identity); the page as it came when nothing was added and
// no repeated id was folded.
QList<InboxConversationLocal> bridgeMemberRowsIntoPage(const QList<InboxConversationLocal> &page,
                                                       const QList<InboxConversationLocal> &memberRows);

// What a first-page read of the member bridge showed: when `limit` rows were asked for (and the
// page was full) or every member conversation (the page was short), at `readAt`.
struct PersonalMemberBridgeRead {
    int limit = 0;
    bool exhausted = false;
    Instant readAt;
    std::optional<Instant> oldest; // the earliest conversation time on the page
    QList<Instant> memberTimes;    // those of its "members" rows
};
PersonalMemberBridgeRead personalMemberBridgeReadOf(const PersonalPageResult &page, int limit, Instant readAt);
// Whether a new first-page read of `limit` rows for the segment [from, to) would keep no row, as
// the earlier read shows: a segment that ends before that read and before the oldest row of its
// full page (conversation times only move on), or one that holds none of an exhausted page's rows.
bool personalMemberBridgeKeepsNothing(const PersonalMemberBridgeRead &earlier, int limit, Instant from, Instant to);

// What the progressive sync needs of its engine for one window.
struct PersonalSyncHooks {
    std::function<std::optional<QList<InboxConversationLocal>>()> window; // none: no window yet
    std::function<void(QList<InboxConversationLocal>)> store;              // set, without a publication
    std::function<QList<InboxConversationLocal>(const QList<InboxConversationLocal> &)> filter;
    std::function<void(QList<InboxConversationLocal>)> publish;
    std::function<bool()> current; // the run's generation and actor still hold
    std::function<Task<void>()> yieldOnce;
};

struct PersonalSyncOutcome {
    // "exhausted", "empty_page", "cursor_stagnation", "remote_failed", "page_guard", "superseded"
    QString stopReason;
    int pages = 0;
    QList<int> limits; // the page size of each read, in order
};

// Paints the cached list (ramp), then reads pages with a growing size (one step back after a
// failure, same cursor), merging, filtering, publishing and caching each, until a stop reason.
// A run that is no longer current stops before its next merge.
Task<PersonalSyncOutcome> runPersonalProgressiveSync(PersonalSyncHooks hooks, PersonalInboxRemote &remote,
                                                     PersonalInboxConversationCache &cache);

} // namespace kavelin::message
