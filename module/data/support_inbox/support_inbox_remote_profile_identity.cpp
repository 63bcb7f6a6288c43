/*
 * Finds contact profiles for inbox rows and picks the best match for each. Rows are first reduced
 * to candidates, meaning row positions plus the distinct ids and phone keys. lookupProfiles sends
 * those keys in slices, profilesOf takes views into the answers, ProfileMatches ranks and indexes
 * the views, and applyProfileIdentities writes the merged result back. The functions taking
 * ordered rows hand the reading and merging to support_inbox_page, so both row forms follow the
 * same rules. Profiles stay views throughout, so the answer documents must outlive every step that
 * uses them.
 */
#include "support_inbox/support_inbox_remote_profile_identity.h"

#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_remote_settings.h"
#include "chat_rules/support_visible_identity_snapshot.h"
#include "chat_values/json_values.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/supabase_client.h"

#include <QSet>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::services;

namespace support_profile_identity {
int profileIdentityRank(json::View profile);
} // namespace support_profile_identity

namespace profile_identity_detail {

using support_profile_identity::profileIdentityRank;

// Applies to ids and to phones separately: one call carries up to 40 of each.
constexpr int kLookupChunk = 40;
constexpr int kAvatarChunk = 80;

// Whether this composition root already logged a hydration failure (the first one is enough).
struct FailureLog {
    bool written = false;
};

std::optional<QString> clean(json::View value) {
    return support_inbox_values::cleanText(value);
}

std::optional<QString> cleanOf(json::View map, const char *key) {
    return clean(map.member(key));
}

bool readFlag(json::View value) {
    return support_inbox_values::parseBool(value);
}

} // namespace profile_identity_detail

// Trimmed and lowercased before the comparison, so " WhatsApp " passes; an empty channel does not.
bool support_profile_identity::isProfileIdentityChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    return value == QLatin1String("whatsapp") || value == QLatin1String("webvisitor") || value == QLatin1String("visitors") ||
           value == QLatin1String("members") || value == QLatin1String("member") || value == QLatin1String("support");
}

std::optional<QString> support_profile_identity::lookupPhoneNorm(const Json &row) {
    return support_inbox_page::lookupPhoneNorm(SupportInboxRowRead(json::View(row)));
}

// Reads the whole profile for its rank alone, which keeps the weights in one place,
// ProfileMatches::read.
int support_profile_identity::profileIdentityRank(json::View profile) {
    return ProfileMatches::read(profile).rank;
}

bool support_profile_identity::needsProfileIdentityHydration(const Json &row) {
    return support_inbox_page::needsProfileIdentity(SupportInboxRowRead(json::View(row)));
}

// `size` must be above zero, or the offset would never reach the end. 95 items by 40 give slices
// of 40, 40 and 15; an empty list gives no slices, so callers make no calls.
QList<QStringList> support_profile_identity::chunks(const QStringList &items, int size) {
    QList<QStringList> result;
    for (qsizetype offset = 0; offset < items.size(); offset += size) result.append(items.mid(offset, size));
    return result;
}

// Resolves member ids to avatar URLs, one slice at a time. The id list is taken by value because
// the coroutine reads it across suspensions; `client` and `stats` are plain pointers and must
// outlive the task.
Task<QHash<QString, QString>> support_profile_identity::fetchMemberAvatarUrls(supabase::SupabaseClient *client,
                                                                             QStringList memberIds, HydrationStats *stats) {
    namespace d = profile_identity_detail;
    QHash<QString, QString> avatars;
    QStringList ids;
    QSet<QString> seen;
    for (const QString &raw : memberIds) {
        // Trimmed before the checks, so the same id with and without padding is asked for once.
        const QString id = raw.trimmed();
        // The in-list carries only well-formed member ids.
        if (id.isEmpty() || !uuid::isUuid(id) || seen.contains(id)) continue;
        seen.insert(id);
        ids.append(id);
    }
    if (!client || ids.isEmpty()) co_return avatars;
    try {
        for (const QStringList &slice : chunks(ids, d::kAvatarChunk)) {
            QList<Json> values;
            for (const QString &id : slice) values.append(Json(id.toStdString()));
            // Counted before the await, so a call that fails is counted too.
            if (stats) ++stats->avatarCalls;
            const supabase::QueryAnswer result =
                co_await client->from(QStringLiteral("members")).select(QStringLiteral("id, avatar_url")).in(QStringLiteral("id"), values).timeout(seconds(4)).executeAnswer();
            // An answer that is not a list costs only its own slice; the remaining slices are
            // still read.
            if (!result.rows.value.isArray()) continue;
            for (const json::View row : result.rows.value.items()) {
                const auto id = d::cleanOf(row, "id");
                const auto url = d::cleanOf(row, "avatar_url");
                // A member without a usable URL is left out of the map, so a caller sees a missing
                // key, not an empty text.
                if (id && url) avatars.insert(*id, *url);
            }
        }
    } catch (...) {
        // A failure in any slice drops the avatars of earlier slices as well and is not passed on:
        // the caller gets an empty map and can go on without avatars.
        co_return QHash<QString, QString>();
    }
    co_return avatars;
}

// The reads live only for this call; the result keeps row positions and its own strings. Those
// positions hold only while the rows keep their order.
support_profile_identity::ProfileCandidates support_profile_identity::collectProfileCandidates(const std::vector<Json> &rows,
                                                                                                bool force) {
    return support_inbox_page::collectProfileCandidates(support_inbox_page::readsOver(rows), force);
}

// The three row lists run in parallel, so a missing id or phone is pushed as an empty optional to
// keep them aligned. The distinct lists keep first-seen order: ids A, B, A give three row entries
// but only A, B to look up.
void support_profile_identity::ProfileCandidates::add(std::size_t index, const std::optional<QString> &id,
                                                      const std::optional<QString> &phone) {
    rows.push_back(index);
    rowIds.push_back(id);
    rowPhones.push_back(phone);
    // One hash of each key: a key seen before leaves its set as large as it was.
    if (id) {
        const qsizetype seen = _seenIds.size();
        _seenIds.insert(*id);
        if (_seenIds.size() != seen) externalContactIds.append(*id);
    }
    if (phone) {
        const qsizetype seen = _seenPhones.size();
        _seenPhones.insert(*phone);
        if (_seenPhones.size() != seen) phoneNorms.append(*phone);
    }
}

void support_profile_identity::ProfileCandidates::reserve(std::size_t count) {
    rows.reserve(count);
    rowIds.reserve(count);
    rowPhones.reserve(count);
    _seenIds.reserve(qsizetype(count));
    _seenPhones.reserve(qsizetype(count));
}

// Pulls out the fields used for matching and sums the rank; `value` remains a view into the
// answer. From 80 down, each weight exceeds the sum of all smaller ones (80 against 40+20+8+4 =
// 72). The resolved flag does not: alone it gives 100, less than a member kind with a linked
// member, 80+40 = 120.
support_profile_identity::ProfileMatches::Profile support_profile_identity::ProfileMatches::read(json::View value) {
    namespace d = profile_identity_detail;
    using K = SupportRowKey;
    const SupportRowMap map(value);
    Profile p;
    p.value = value;
    p.computedDisplayName = map.text(K::computedDisplayName);
    p.memberDisplayName = map.text(K::memberDisplayName);
    p.unknownContactDisplayName = map.text(K::unknownContactDisplayName);
    p.contactAgeLabel = map.text(K::contactAgeLabel);
    p.profileKind = map.text(K::profileKind);
    p.phoneE164 = map.text(K::phoneE164);
    p.phoneNorm = map.text(K::phoneNorm);
    p.countryIso = map.text(K::countryIso);
    p.linkedMemberId = map.text(K::linkedMemberId);
    p.externalContactId = map.text(K::externalContactId);
    p.isMemberResolved = map.member(K::isMemberResolved);
    if (d::readFlag(p.isMemberResolved)) p.rank += 100;
    if (json_values::isWordIgnoringCase(map.member(K::profileKind), "member")) p.rank += 80;
    if (p.linkedMemberId) p.rank += 40;
    // A member name counts only when it passes the credibility rule, whereas the two names below
    // count whenever they are present.
    if (hasCredibleSupportMemberDisplayName(p.memberDisplayName)) p.rank += 20;
    if (p.computedDisplayName) p.rank += 8;
    if (p.unknownContactDisplayName) p.rank += 4;
    return p;
}

// Indexes each profile under its id and its phone key, whichever it has. The indexes store
// positions in `_profiles`, not pointers.
support_profile_identity::ProfileMatches::ProfileMatches(const std::vector<json::View> &profiles) {
    _profiles.reserve(profiles.size());
    _byId.reserve(qsizetype(profiles.size()));
    _byPhone.reserve(qsizetype(profiles.size()));
    const auto keepBest = [this](QHash<QString, std::size_t> &index, const QString &key, std::size_t at) {
        const auto found = index.constFind(key);
        // Strictly greater, so the earliest profile wins a tie: ranks 48, 148, 148 under one key
        // keep the second.
        if (found == index.constEnd() || _profiles[at].rank > _profiles[*found].rank) index.insert(key, at);
    };
    for (const json::View value : profiles) {
        // Stored before it is indexed, because keepBest reads the rank through `_profiles[at]`.
        const Profile &p = _profiles.emplace_back(read(value));
        const std::size_t at = _profiles.size() - 1;
        if (p.externalContactId) keepBest(_byId, *p.externalContactId, at);
        // profilePhoneKey: the first clean phone, normalised, without its "+".
        if (const auto &phone = p.phoneNorm ? p.phoneNorm : p.phoneE164) {
            const QString key = support_inbox_page::phoneLookupKey(*phone);
            // A phone that normalises to nothing is not indexed, or unrelated profiles would share
            // the empty key.
            if (!key.isEmpty()) keepBest(_byPhone, key, at);
        }
    }
}

// Returns null when neither key matches. The pointer leads into `_profiles`, so it is good only
// while this object lives. `phone` must already be in look-up key form, as the index is.
const support_profile_identity::ProfileMatches::Profile *
support_profile_identity::ProfileMatches::of(const std::optional<QString> &id, const std::optional<QString> &phone) const {
    const Profile *idMatch = nullptr, *phoneMatch = nullptr;
    if (id)
        if (auto found = _byId.constFind(*id); found != _byId.constEnd()) idMatch = &_profiles[*found];
    if (phone)
        if (auto found = _byPhone.constFind(*phone); found != _byPhone.constEnd()) phoneMatch = &_profiles[*found];
    const Profile *profile = idMatch ? idMatch : phoneMatch;
    // On equal ranks the id match stays: 48 against 48 keeps it, while a phone match of 148
    // replaces it.
    if (idMatch && phoneMatch && phoneMatch->rank > idMatch->rank) profile = phoneMatch;
    return profile;
}

// Repeats and malformed ids are kept here; fetchMemberAvatarUrls filters them out.
QStringList support_profile_identity::linkedMemberIds(const std::vector<json::View> &profiles) {
    QStringList linked;
    for (const json::View profile : profiles)
        if (const auto member = profile_identity_detail::cleanOf(profile, "linked_member_id")) linked.append(*member);
    return linked;
}

// `rows` must be the same rows, in the same order, that `candidates` was collected from, since
// candidates refer to them by position.
void support_profile_identity::applyProfileIdentities(std::vector<Json> &rows, const ProfileCandidates &candidates,
                                                      const std::vector<json::View> &profiles,
                                                      const QHash<QString, QString> &avatars) {
    // The reads view into `rows`, so the vector must not grow or be reordered until the last one
    // is written back.
    support_inbox_page::Rows reads = support_inbox_page::readsOver(rows);
    support_inbox_page::applyProfileIdentities(reads, candidates, profiles, avatars);
    // Each read views its own row only: written into it in place.
    for (std::size_t i = 0; i < rows.size(); ++i) reads[i].writeInto(rows[i]);
}

// Runs the calls one after another and catches nothing: a failure in any of them reaches the
// awaiting caller and the earlier answers are lost. `client` must not be null once there is a key
// to look up.
Task<std::vector<json::Document>> support_profile_identity::lookupProfiles(supabase::SupabaseClient *client,
                                                                         ProfileCandidates candidates, HydrationStats *stats) {
    namespace d = profile_identity_detail;
    std::vector<json::Document> answers;
    // Ids and phones advance together, so the longer list sets the number of calls. With 95 ids
    // and 10 phones the offsets are 0, 40 and 80; the second and third calls send an empty phone
    // list. An id and a phone in one call need not belong to the same row.
    const qsizetype total = std::max(candidates.externalContactIds.size(), candidates.phoneNorms.size());
    for (qsizetype offset = 0; offset < total; offset += d::kLookupChunk) {
        Json idSlice = Json::array(), phoneSlice = Json::array();
        for (const QString &id : candidates.externalContactIds.mid(offset, d::kLookupChunk)) idSlice.push_back(id);
        for (const QString &phone : candidates.phoneNorms.mid(offset, d::kLookupChunk)) phoneSlice.push_back(phone);
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        // The limit is per call, so three slices may take up to 24 seconds in all.
        options.timeoutMicros = seconds(8);
        if (stats) ++stats->lookupCalls;
        // Named first: g++ 12 cannot build a braced JSON of literals inside a co_await.
        Json params = Json::object();
        params["p_external_contact_ids"] = idSlice;
        params["p_phone_norms"] = phoneSlice;
        json::Document answer =
            co_await client->rpcDocument(QStringLiteral("support_external_contact_profile_lookup_v1"), params, options);
        answers.push_back(std::move(answer));
    }
    co_return answers;
}

// Keeps the order of the answers, which decides ties in ProfileMatches. A list gives its object
// items, a lone object counts as one profile, and any other root gives none.
std::vector<json::View> support_profile_identity::profilesOf(const std::vector<json::Document> &answers) {
    // Moving a document keeps its views valid; the views are taken once every answer is in.
    std::vector<json::View> profiles;
    for (const json::Document &answer : answers) {
        const json::View root = answer.root();
        if (root.isArray()) {
            for (const json::View profile : root.items())
                if (profile.isObject()) profiles.push_back(profile);
        } else if (root.isObject()) {
            profiles.push_back(root);
        }
    }
    return profiles;
}

void support_profile_identity::logHydrationFailure(std::exception_ptr error) {
    // Held per composition root, so each root logs its own first failure.
    profile_identity_detail::FailureLog &log = compositionScoped<profile_identity_detail::FailureLog>();
    if (log.written) return;
    // Set before the text is built, so a throw while building or writing it does not lead to
    // another attempt.
    log.written = true;
    debuglog::writeLine(QStringLiteral("[SupportInboxRemote] profile identity hydration failed: ") +
                        SafeSupabaseFailure::from(error).shortText());
}

} // namespace kavelin::message
