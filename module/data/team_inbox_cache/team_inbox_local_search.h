#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "inbox_cache_records/team_inbox_row_payload.h"
#include "team_inbox_cache/team_inbox_query_state.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kavelin::cache {
class CacheStore;
}

namespace kavelin::message {

// A query's list as the search wrote it last: the payload, its elements (only their ids are
// read again; an element made from a written payload's text leaves its "data" to the text),
// each element's JSON text (the payload is their join, so a write dumps only the entries it
// changed) and the position of each id.
struct TeamInboxLocalSearchList {
    QString payload;
    std::vector<Json> items;
    std::vector<QString> texts;
    QHash<QString, size_t> at;
    bool unique = true; // every element is an object with an id of its own
};

// The search entries of every team-inbox list query, one per conversation: a normalised text of
// what a person may type to find it, the digits of its phone and references, and the cached row.
// The entries live in the store it is given (its own, in memory); nothing else reads them.
// Each operation reads, changes and writes the query's list without a lock: the sync engine
// calls them from its serialised flows, and of two overlapping ones the last write wins.
class TeamInboxLocalSearch final {
public:
    static constexpr const char *nameSpace = "team_inbox_search";
    static constexpr int version = 6;

    explicit TeamInboxLocalSearch(cache::CacheStore &store);

    // Merges the rows' entries into the query's list: a listed id keeps its place and takes the
    // new entry, a new id goes last; nothing is written when no row has an entry. A row with a
    // payload among `payloads` (as the window cache just wrote it) takes that one as its data.
    Task<void> index(TeamInboxQueryState query, QList<InboxConversationLocal> rows, TeamInboxRowPayloads payloads = {});
    // The row's entry replaces its old one, at the end of the list.
    Task<void> upsert(TeamInboxQueryState query, InboxConversationLocal row);
    // Drops the conversation's entry (and any element that is no object); writes only when the
    // list got shorter.
    Task<void> remove(TeamInboxQueryState query, QString conversationId);

    // The entry of a row ("id", "blob", "digits", "phone_digits", "invoice_digits", "data"), or
    // none when it cannot be built.
    static std::optional<Json> toEntry(const InboxConversationLocal &row);
    // The same, over the row's payload already serialised.
    static std::optional<Json> toEntry(const InboxConversationLocal &row, Json data);
    // The query's stored list: empty for an absent entry, another version, an empty or broken
    // payload, or an "items" that is no list.
    Task<Json> readEntries(QString key);

private:
    using Written = TeamInboxLocalSearchList;
    Task<std::optional<QString>> readPayload(QString key);
    // The list for a change: the one last written, taken from memory while the store still holds
    // its payload, else decoded from the store.
    Task<Written> takeEntries(QString key);
    // `heldTexts`: how many of the list's first texts its payload already holds (none by default).
    static constexpr size_t kNoHeldTexts = size_t(-1);
    Task<void> writeEntries(QString key, Written list, size_t heldTexts = kNoHeldTexts);

    cache::CacheStore &_store;
    std::unordered_map<QString, Written> _written;
};

} // namespace kavelin::message
