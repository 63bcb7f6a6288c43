#pragma once

#include "chat_models/support_inbox_row_read.h"
#include "chat_models/support_inbox_conversation.h"
#include "support_inbox/support_inbox_remote_profile_identity.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "runtime/async/task.h"
#include "runtime/json/json_document.h"

#include <QHash>
#include <QList>
#include <vector>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// One window page made records straight from its answer: each row read once (its members sorted
// into slots), both identity hydrations worked out over those reads and carried into them as the
// values they write, one record a row. No row, metadata or profile is copied into another map.
// Rows their holder keeps as ordered values (support_profile_identity, support_sender_identity)
// are read and merged the same way, then written back.
namespace support_inbox_page {

using Rows = std::vector<SupportInboxRowRead>;

// Reads over ordered rows, which must outlive them.
Rows readsOver(const std::vector<Json> &rows);

// Whether a row lacks the sender identity (a WhatsApp row without any sender field of its own,
// or with the generic "WA" code, that is not marked enriched), or some of the profile identity.
bool needsSenderIdentity(const SupportInboxRowRead &read);
bool needsProfileIdentity(const SupportInboxRowRead &read);
// The phone a row's profile is looked up by: its first phone, normalised, without its "+".
std::optional<QString> lookupPhoneNorm(const SupportInboxRowRead &read);
// A phone's look-up key: normalizePhone's form without its first "+".
QString phoneLookupKey(const QString &phone);

// The rows of an answer read in place: a list's maps, a single map, else none; at most `limit`
// of them, what lies past it left unread (and the log says so, naming `rpc`).
Rows readRows(json::View answer, std::size_t limit, const QString &rpc);

// The rows the profile pass looks up (force: every row of a profile channel with an id or
// phone), their keys and the distinct ids and phones, as collectProfileCandidates gives them.
support_profile_identity::ProfileCandidates collectProfileCandidates(const Rows &rows, bool force);
// The best profile of each candidate (by id, or by phone when it ranks strictly higher) merged
// into its row read; the linked members' avatars come from `avatars`.
void applyProfileIdentities(Rows &rows, const support_profile_identity::ProfileCandidates &candidates,
                            const std::vector<json::View> &profiles, const QHash<QString, QString> &avatars);

// The WhatsApp rows that lack their sender, by conversation id.
support_sender_identity::SenderCandidates collectSenderCandidates(const Rows &rows);
// The backend's answer merged into each candidate and cached (one clock read for the page).
// `recordOf[i]` tells which row's read makes row i's record: every row of a candidate's id takes
// its candidate's merged row.
void applySenderIdentities(Rows &rows, const support_sender_identity::SenderCandidates &candidates, json::View answer,
                           std::vector<std::size_t> &recordOf);

// A page's row reads with, for each row, the row whose read makes its record.
struct Page {
    Rows rows;
    std::vector<std::size_t> recordOf; // empty: each row its own
};

// The read that makes row `i`'s record.
inline const SupportInboxRowRead &recordRead(const Page &page, std::size_t i) {
    return page.rows[i < page.recordOf.size() ? page.recordOf[i] : i];
}

// The ordered rows `page` was read over, each written as the read that makes its record left it
// (in place where that read is its own).
std::vector<Json> writtenRows(std::vector<Json> rows, const Page &page);

// The profile hydration alone over row reads (force: every row of a profile channel with an
// id or phone is looked up); a failure logs its sanitised text and leaves the rows as they stand.
Task<Rows> hydrateProfiles(supabase::SupabaseClient *client, Rows rows, bool force,
                           support_profile_identity::HydrationStats *stats = nullptr);

// The profile hydration of rows that stay rows (the engine's cached records): each read once,
// hydrated as a page's rows are, and written back as new rows in input order; a row no profile
// touched is returned as it came.
Task<std::vector<Json>> hydrateProfileRows(supabase::SupabaseClient *client, std::vector<Json> rows, bool force,
                                           support_profile_identity::HydrationStats *stats = nullptr);

// Both hydrations over a page's rows: profile look-ups and avatars, then the sender read; a
// failure logs its sanitised text and leaves the rows as they stand.
Task<Page> hydrate(supabase::SupabaseClient *client, Rows rows, qint64 senderTimeoutMicros);

} // namespace support_inbox_page

} // namespace kavelin::message
