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

using kavelin::message::normalizePhone;
using support_profile_identity::profileIdentityRank;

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

// clean(value).has_value(), read on the bytes when they are ASCII at the ends (no text made).
bool hasClean(json::View value) {
    if (value.isNull()) return false;
    if (!value.isString()) return true; // a number, flag or JSON text is never blank nor "null"
    const std::string_view bytes = value.text();
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = bytes.size();
    while (begin < end && blank(bytes[begin])) ++begin;
    while (end > begin && blank(bytes[end - 1])) --end;
    if (begin == end) return false;
    for (std::size_t i = begin; i < end; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return clean(value).has_value();
    if (end - begin != 4) return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return !(lower(bytes[begin]) == 'n' && lower(bytes[begin + 1]) == 'u' && lower(bytes[begin + 2]) == 'l' &&
             lower(bytes[begin + 3]) == 'l');
}

// The first value with a clean text.
std::optional<QString> firstClean(std::initializer_list<json::View> values) {
    for (const json::View value : values)
        if (auto text = clean(value)) return text;
    return std::nullopt;
}

bool readFlag(json::View value) {
    return support_inbox_values::parseBool(value);
}

QString withoutFirstPlus(QString phone) {
    if (phone.startsWith(QLatin1Char('+'))) phone.remove(0, 1);
    return phone;
}

std::optional<QString> externalIdOf(json::View profile) {
    return cleanOf(profile, "external_contact_id");
}

std::optional<QString> profilePhoneKey(json::View profile) {
    const auto phone = firstClean({profile.member("phone_norm"), profile.member("phone_e164")});
    if (!phone) return std::nullopt;
    const QString key = withoutFirstPlus(normalizePhone(*phone));
    if (key.isEmpty()) return std::nullopt;
    return key;
}

} // namespace profile_identity_detail

bool support_profile_identity::isProfileIdentityChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    return value == QLatin1String("whatsapp") || value == QLatin1String("webvisitor") || value == QLatin1String("visitors") ||
           value == QLatin1String("members") || value == QLatin1String("member") || value == QLatin1String("support");
}

std::optional<QString> support_profile_identity::lookupPhoneNorm(const Json &row) {
    return support_inbox_page::lookupPhoneNorm(SupportInboxRowRead(json::View(row)));
}

int support_profile_identity::profileIdentityRank(json::View profile) {
    namespace d = profile_identity_detail;
    int rank = 0;
    if (d::readFlag(profile.member("is_member_resolved"))) rank += 100;
    if (json_values::isWordIgnoringCase(profile.member("profile_kind"), "member")) rank += 80;
    if (d::hasClean(profile.member("linked_member_id"))) rank += 40;
    if (hasCredibleSupportMemberDisplayName(d::cleanOf(profile, "member_display_name"))) rank += 20;
    if (d::hasClean(profile.member("computed_display_name"))) rank += 8;
    if (d::hasClean(profile.member("unknown_contact_display_name"))) rank += 4;
    return rank;
}

bool support_profile_identity::needsProfileIdentityHydration(const Json &row) {
    return support_inbox_page::needsProfileIdentity(SupportInboxRowRead(json::View(row)));
}

QList<QStringList> support_profile_identity::chunks(const QStringList &items, int size) {
    QList<QStringList> result;
    for (qsizetype offset = 0; offset < items.size(); offset += size) result.append(items.mid(offset, size));
    return result;
}

Task<QHash<QString, QString>> support_profile_identity::fetchMemberAvatarUrls(supabase::SupabaseClient *client,
                                                                             QStringList memberIds, HydrationStats *stats) {
    namespace d = profile_identity_detail;
    QHash<QString, QString> avatars;
    QStringList ids;
    QSet<QString> seen;
    for (const QString &raw : memberIds) {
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
            if (stats) ++stats->avatarCalls;
            const supabase::QueryAnswer result =
                co_await client->from(QStringLiteral("members")).select(QStringLiteral("id, avatar_url")).in(QStringLiteral("id"), values).timeout(seconds(4)).executeAnswer();
            if (!result.rows.value.isArray()) continue;
            for (const json::View row : result.rows.value.items()) {
                const auto id = d::cleanOf(row, "id");
                const auto url = d::cleanOf(row, "avatar_url");
                if (id && url) avatars.insert(*id, *url);
            }
        }
    } catch (...) {
        co_return QHash<QString, QString>();
    }
    co_return avatars;
}

support_profile_identity::ProfileCandidates support_profile_identity::collectProfileCandidates(const std::vector<Json> &rows,
                                                                                                bool force) {
    return support_inbox_page::collectProfileCandidates(support_inbox_page::readsOver(rows), force);
}

void support_profile_identity::ProfileCandidates::add(std::size_t index, const std::optional<QString> &id,
                                                      const std::optional<QString> &phone) {
    rows.push_back(index);
    rowIds.push_back(id);
    rowPhones.push_back(phone);
    if (id && !_seenIds.contains(*id)) {
        _seenIds.insert(*id);
        externalContactIds.append(*id);
    }
    if (phone && !_seenPhones.contains(*phone)) {
        _seenPhones.insert(*phone);
        phoneNorms.append(*phone);
    }
}

support_profile_identity::ProfileMatches::ProfileMatches(const std::vector<json::View> &profiles) {
    namespace d = profile_identity_detail;
    _byId.reserve(qsizetype(profiles.size()));
    _byPhone.reserve(qsizetype(profiles.size()));
    const auto keepBest = [](QHash<QString, Ranked> &index, const QString &key, const Ranked &profile) {
        const auto found = index.constFind(key);
        if (found == index.constEnd() || profile.rank > found->rank) index.insert(key, profile);
    };
    for (const json::View profile : profiles) {
        const Ranked ranked{profile, profileIdentityRank(profile)};
        if (const auto id = d::externalIdOf(profile)) keepBest(_byId, *id, ranked);
        if (const auto phone = d::profilePhoneKey(profile)) keepBest(_byPhone, *phone, ranked);
    }
}

std::optional<json::View> support_profile_identity::ProfileMatches::of(const std::optional<QString> &id,
                                                                       const std::optional<QString> &phone) const {
    const Ranked *idMatch = nullptr, *phoneMatch = nullptr;
    if (id)
        if (auto found = _byId.constFind(*id); found != _byId.constEnd()) idMatch = &*found;
    if (phone)
        if (auto found = _byPhone.constFind(*phone); found != _byPhone.constEnd()) phoneMatch = &*found;
    const Ranked *profile = idMatch ? idMatch : phoneMatch;
    if (idMatch && phoneMatch && phoneMatch->rank > idMatch->rank) profile = phoneMatch;
    if (!profile) return std::nullopt;
    return profile->profile;
}

QStringList support_profile_identity::linkedMemberIds(const std::vector<json::View> &profiles) {
    QStringList linked;
    for (const json::View profile : profiles)
        if (const auto member = profile_identity_detail::cleanOf(profile, "linked_member_id")) linked.append(*member);
    return linked;
}

void support_profile_identity::applyProfileIdentities(std::vector<Json> &rows, const ProfileCandidates &candidates,
                                                      const std::vector<json::View> &profiles,
                                                      const QHash<QString, QString> &avatars) {
    support_inbox_page::Rows reads = support_inbox_page::readsOver(rows);
    support_inbox_page::applyProfileIdentities(reads, candidates, profiles, avatars);
    // Each read views its own row only: written into it in place.
    for (std::size_t i = 0; i < rows.size(); ++i) reads[i].writeInto(rows[i]);
}

Task<std::vector<json::Document>> support_profile_identity::lookupProfiles(supabase::SupabaseClient *client,
                                                                         ProfileCandidates candidates, HydrationStats *stats) {
    namespace d = profile_identity_detail;
    std::vector<json::Document> answers;
    const qsizetype total = std::max(candidates.externalContactIds.size(), candidates.phoneNorms.size());
    for (qsizetype offset = 0; offset < total; offset += d::kLookupChunk) {
        Json idSlice = Json::array(), phoneSlice = Json::array();
        for (const QString &id : candidates.externalContactIds.mid(offset, d::kLookupChunk)) idSlice.push_back(id);
        for (const QString &phone : candidates.phoneNorms.mid(offset, d::kLookupChunk)) phoneSlice.push_back(phone);
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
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
    profile_identity_detail::FailureLog &log = compositionScoped<profile_identity_detail::FailureLog>();
    if (log.written) return;
    log.written = true;
    debuglog::writeLine(QStringLiteral("[SupportInboxRemote] profile identity hydration failed: ") +
                        SafeSupabaseFailure::from(error).shortText());
}

} // namespace kavelin::message
