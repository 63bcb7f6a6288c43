#include "support_inbox/support_inbox_remote_profile_identity.h"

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
std::optional<QString> lookupPhoneNorm(const SupportInboxRow &row);
} // namespace support_profile_identity

namespace profile_identity_detail {

using kavelin::message::normalizePhone;
using support_profile_identity::lookupPhoneNorm;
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

std::optional<QString> cleanOf(const SupportInboxRow &row, const char *key) {
    return clean(row.member(key));
}

std::optional<Json> cleanJson(json::View value) {
    return support_inbox_values::cleanJson(value);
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

// The row's metadata for reading (a map, or a JSON object text): the row's own map where it is
// one, else `decoded`, filled here.
json::View identityMetadata(const SupportInboxRow &row, Json &decoded) {
    for (const char *key : {"conversation_metadata", "metadata", "meta"}) {
        const json::View value = row.member(key);
        if (value.isNull()) continue;
        if (value.isObject()) return value;
        decoded = decodeSupportIdentityMap(value).value_or(Json::object());
        return json::View(decoded);
    }
    decoded = Json::object();
    return json::View(decoded);
}

QString withoutFirstPlus(QString phone) {
    if (phone.startsWith(QLatin1Char('+'))) phone.remove(0, 1);
    return phone;
}

QString channelOf(const SupportInboxRow &row) {
    return json::lenient::text(row.member("channel")).trimmed().toLower();
}

std::optional<QString> externalIdOf(const SupportInboxRow &row) {
    return cleanOf(row, "external_contact_id");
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

// Room for `extra` more members: the reader sizes each object to what it read, and a full one
// that grows copies every member it holds (its keys are const, so the members cannot move).
void reserveProfileMembers(Json &map, std::size_t extra) {
    if (!map.is_object()) return;
    auto &members = map.get_ref<Json::object_t &>();
    if (members.capacity() < members.size() + extra) members.reserve(members.size() + extra);
}

void put(Json &map, std::initializer_list<const char *> keys, const Json &value) {
    for (const char *key : keys) map[key] = value;
}

void put(SupportInboxRow &row, std::initializer_list<const char *> keys, const Json &value) {
    for (const char *key : keys) row.set(key, value);
}

// The profile's fields under the same key in the row, and under every alias in the metadata.
void mergeProfileFields(SupportInboxRow &row, json::View profile, Json &metadata) {
    struct Field {
        const char *key;
        const char *aliases[2];
    };
    static const Field fields[] = {
        {"provider", {"provider", nullptr}},
        {"computed_display_name", {"computed_display_name", "computedDisplayName"}},
        {"member_display_name", {"member_display_name", "memberDisplayName"}},
        {"unknown_contact_display_name", {"unknown_contact_display_name", "unknownContactDisplayName"}},
        {"contact_age_label", {"contact_age_label", "contactAgeLabel"}},
        {"profile_kind", {"profile_kind", "profileKind"}},
        {"is_member_resolved", {"is_member_resolved", "isMemberResolved"}},
        {"bill_ref", {"bill_ref", "billRef"}},
        {"first_name", {"first_name", "firstName"}},
        {"last_name", {"last_name", "lastName"}},
        {"source_updated_at", {"source_updated_at", "sourceUpdatedAt"}},
        {"computed_at", {"computed_at", "computedAt"}},
    };
    for (const Field &field : fields) {
        const json::View value = profile.member(field.key);
        if (std::string_view(field.key) == "is_member_resolved") {
            if (value.isNull()) continue;
            const bool flag = readFlag(value);
            row.set(field.key, flag);
            for (const char *alias : field.aliases)
                if (alias) metadata[alias] = flag;
            continue;
        }
        if (auto text = cleanJson(value)) {
            for (const char *alias : field.aliases)
                if (alias) metadata[alias] = *text;
            row.set(field.key, std::move(*text));
        }
    }
}

std::optional<Json> decodePayload(json::View value) {
    if (value.isObject()) return value.toJson();
    if (value.isString()) {
        const QString text = json::lenient::text(value).trimmed();
        if (text.isEmpty()) return std::nullopt;
        if (auto decoded = json::parse(text.toUtf8()); decoded && decoded->is_object()) return *decoded;
    }
    return std::nullopt;
}

// The row's metadata to write: its key among "conversation_metadata", "metadata" and "meta"
// (null: none), and the map read from it when it is no map itself (else `decoded` is unused).
struct WritableMetadata {
    const char *key = nullptr;
    json::View map; // the row's own map, or `decoded`
    bool decodedHere = false;
    Json decoded;
};

void findWritableMetadata(const SupportInboxRow &row, WritableMetadata &out) {
    for (const char *key : {"conversation_metadata", "metadata", "meta"}) {
        const json::View value = row.member(key);
        if (value.isNull()) continue;
        out.key = key;
        if (value.isObject()) {
            out.map = value;
            return;
        }
        out.decoded = decodePayload(value).value_or(Json::object());
        out.decodedHere = true;
        out.map = json::View(out.decoded);
        return;
    }
    out.decoded = Json::object();
    out.decodedHere = true;
    out.map = json::View(out.decoded);
}

// The profile merged into the row, written over it.
void mergeInto(SupportInboxRow &copy, json::View profile, const QHash<QString, QString> &avatars) {
    WritableMetadata found;
    findWritableMetadata(copy, found);
    const json::View readMetadata = found.map;
    const QString channel = channelOf(copy);
    const bool visitor = channel == QLatin1String("visitor") || channel == QLatin1String("visitors") ||
                         channel == QLatin1String("webvisitor");
    const QString fallbackLabel = visitor ? QStringLiteral("Visiteur") : QStringLiteral("Contact support");

    const auto currentPhoneText = firstClean({copy.member("phone_e164"), copy.member("phone")});
    const QString currentPhone = normalizePhone(currentPhoneText.value_or(QString()));
    const auto raw = extractSupportRawWhatsappDisplayName([&copy](std::string_view key) { return copy.member(key); },
                                                          [readMetadata](std::string_view key) { return readMetadata.member(key); });
    SupportVisibleIdentitySnapshot current;
    current.fallbackDisplayName = cleanOf(copy, "display_name");
    current.computedDisplayName = cleanOf(copy, "computed_display_name");
    current.memberDisplayName = cleanOf(copy, "member_display_name");
    current.unknownContactDisplayName = cleanOf(copy, "unknown_contact_display_name");
    current.rawWhatsappDisplayName = raw;
    if (!currentPhone.isEmpty()) current.phone = currentPhone;
    current.phoneNorm = cleanOf(copy, "phone_norm");
    current.countryIso = cleanOf(copy, "country_iso");
    current.contactAgeLabel = cleanOf(copy, "contact_age_label");
    current.profileKind = cleanOf(copy, "profile_kind");
    current.isMemberResolved = readFlag(copy.member("is_member_resolved"));
    current.channel = channel;
    current.supportConversation = true;
    current.fallbackLabel = fallbackLabel;

    const auto incomingPhoneText = firstClean({profile.member("phone_e164"), copy.member("phone_e164"), copy.member("phone")});
    const QString incomingPhone = normalizePhone(incomingPhoneText.value_or(QString()));
    const QString decisionPhone = incomingPhone.isEmpty() ? currentPhone : incomingPhone;
    SupportVisibleIdentitySnapshot incoming;
    incoming.fallbackDisplayName = firstClean({profile.member("member_display_name"), profile.member("computed_display_name"),
                                               profile.member("unknown_contact_display_name")});
    incoming.computedDisplayName = cleanOf(profile, "computed_display_name");
    incoming.memberDisplayName = cleanOf(profile, "member_display_name");
    incoming.unknownContactDisplayName = cleanOf(profile, "unknown_contact_display_name");
    incoming.rawWhatsappDisplayName = raw;
    if (!decisionPhone.isEmpty()) incoming.phone = decisionPhone;
    incoming.phoneNorm = cleanOf(profile, "phone_norm");
    if (!incoming.phoneNorm) incoming.phoneNorm = lookupPhoneNorm(copy);
    incoming.countryIso = firstClean({profile.member("country_iso"), copy.member("country_iso")});
    incoming.contactAgeLabel = cleanOf(profile, "contact_age_label");
    incoming.profileKind = cleanOf(profile, "profile_kind");
    incoming.isMemberResolved = readFlag(profile.member("is_member_resolved"));
    incoming.channel = channel;
    incoming.supportConversation = true;
    incoming.fallbackLabel = fallbackLabel;

    const bool resolvedMember = hasSupportResolvedMemberIdentity(channel, incoming.isMemberResolved, incoming.memberDisplayName,
                                                                 incoming.profileKind);
    const auto linkedMember = cleanOf(profile, "linked_member_id");
    std::optional<QString> avatar;
    if (linkedMember) {
        const QString url = avatars.value(*linkedMember).trimmed();
        if (!url.isEmpty()) avatar = url;
    }

    SupportDisplayNameCandidates candidates;
    candidates.computedDisplayName = incoming.computedDisplayName;
    candidates.memberDisplayName = incoming.memberDisplayName;
    candidates.unknownContactDisplayName = incoming.unknownContactDisplayName;
    candidates.rawWhatsappDisplayName = raw;
    candidates.fallbackDisplayName = current.fallbackDisplayName ? current.fallbackDisplayName : incoming.fallbackDisplayName;
    candidates.phoneNorm = incoming.phoneNorm;
    candidates.contactAgeLabel = incoming.contactAgeLabel;
    candidates.profileKind = incoming.profileKind;
    candidates.isMemberResolved = incoming.isMemberResolved;
    candidates.stripContactAgeLabel = true;
    const QString candidateName = resolveEffectiveSupportDisplayName(channel, fallbackLabel, true, decisionPhone, candidates);

    // Every read of the row is done: its own metadata map may now be taken out and edited.
    Json metadata;
    if (found.decodedHere) metadata = std::move(found.decoded);
    else if (std::string_view(found.key) == "conversation_metadata") metadata = copy.take(found.key).value_or(Json());
    else metadata = found.map.toJson();
    // At most 32 members more in the metadata, written below.
    reserveProfileMembers(metadata, 32);
    mergeProfileFields(copy, profile, metadata);
    if (raw) {
        put(copy, {"raw_display_name", "raw_whatsapp_display_name"}, *raw);
        put(metadata,
            {"raw_display_name", "raw_whatsapp_display_name", "rawWhatsappDisplayName", "last_whatsapp_display_name",
             "lastWhatsappDisplayName"},
            *raw);
    }
    if (!incomingPhone.isEmpty()) {
        put(copy, {"phone_e164", "phone"}, incomingPhone);
        const QString norm = cleanOf(profile, "phone_norm").value_or(withoutFirstPlus(incomingPhone));
        copy.set("phone_norm", norm);
        put(metadata, {"phone_norm", "phoneNorm"}, norm);
    }
    if (incoming.countryIso) {
        copy.set("country_iso", *incoming.countryIso);
        put(metadata, {"country_iso", "countryIso"}, *incoming.countryIso);
    }
    if (linkedMember) {
        copy.set("linked_member_id", *linkedMember);
        put(metadata, {"linked_member_id", "linkedMemberId", "member_id"}, *linkedMember);
    }
    if (resolvedMember && avatar) {
        copy.set("avatar_url", *avatar);
        put(metadata, {"avatar_url", "member_avatar_url", "memberAvatarUrl"}, *avatar);
    }
    if (resolvedMember || hasImprovedVisibleIdentity(current, incoming) ||
        isInvalidPlaceholderName(current.fallbackDisplayName, channel, true))
        copy.set("display_name", candidateName);
    copy.set("conversation_metadata", std::move(metadata));
    copy.set("profile_identity_enriched", true);
}

// Whether the row lacks some identity a profile would give; `channel` and `phoneNorm` are the
// row's own (channelOf, lookupPhoneNorm), worked out once by the caller.
bool needsHydration(const SupportInboxRow &row, const QString &channel, const std::optional<QString> &phoneNorm);

} // namespace profile_identity_detail

bool support_profile_identity::isProfileIdentityChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    return value == QLatin1String("whatsapp") || value == QLatin1String("webvisitor") || value == QLatin1String("visitors") ||
           value == QLatin1String("members") || value == QLatin1String("member") || value == QLatin1String("support");
}

std::optional<QString> support_profile_identity::lookupPhoneNorm(const Json &row) {
    return lookupPhoneNorm(SupportInboxRow(json::View(row)));
}

std::optional<QString> support_profile_identity::lookupPhoneNorm(const SupportInboxRow &row) {
    namespace d = profile_identity_detail;
    Json decoded;
    const json::View metadata = d::identityMetadata(row, decoded);
    const auto phone = d::firstClean({row.member("phone_norm"), metadata.member("phone_norm"), metadata.member("phoneNorm"),
                                      row.member("phone_e164"), row.member("phone"), metadata.member("phone_e164"),
                                      metadata.member("phone")});
    if (!phone) return std::nullopt;
    const QString norm = d::withoutFirstPlus(normalizePhone(*phone));
    if (norm.isEmpty()) return std::nullopt;
    return norm;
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
    return needsProfileIdentityHydration(SupportInboxRow(json::View(row)));
}

bool support_profile_identity::needsProfileIdentityHydration(const SupportInboxRow &row) {
    return profile_identity_detail::needsHydration(row, profile_identity_detail::channelOf(row), lookupPhoneNorm(row));
}

bool profile_identity_detail::needsHydration(const SupportInboxRow &row, const QString &channel,
                                             const std::optional<QString> &phoneNorm) {
    namespace d = profile_identity_detail;
    if (!support_profile_identity::isProfileIdentityChannel(channel) || (!d::externalIdOf(row) && !phoneNorm)) return false;
    Json decoded;
    const json::View metadata = d::identityMetadata(row, decoded);
    const auto computed = d::firstClean({row.member("computed_display_name"), metadata.member("computed_display_name"),
                                         metadata.member("computedDisplayName"), metadata.member("effective_display_name"),
                                         metadata.member("effectiveDisplayName")});
    const auto memberName = d::firstClean(
        {row.member("member_display_name"), metadata.member("member_display_name"), metadata.member("memberDisplayName")});
    const auto unknownName =
        d::firstClean({row.member("unknown_contact_display_name"), metadata.member("unknown_contact_display_name"),
                       metadata.member("unknownContactDisplayName")});
    const auto raw = extractSupportRawWhatsappDisplayName([&row](std::string_view key) { return row.member(key); },
                                                          [metadata](std::string_view key) { return metadata.member(key); });
    std::optional<QString> kind =
        d::firstClean({row.member("profile_kind"), metadata.member("profile_kind"), metadata.member("profileKind")});
    if (kind) {
        *kind = kind->toLower();
        if (*kind == QLatin1String("whatsapp_profile")) kind = QStringLiteral("unknown_whatsapp");
    }
    const auto memberId = d::firstClean({row.member("linked_member_id"), row.member("member_id"),
                                         metadata.member("linked_member_id"), metadata.member("linkedMemberId"),
                                         metadata.member("member_id")});
    std::optional<QString> flagText = d::firstClean(
        {row.member("is_member_resolved"), metadata.member("is_member_resolved"), metadata.member("isMemberResolved")});
    const bool resolvedFlag = flagText && d::readFlag(Json(flagText->toStdString()));
    const bool flagKeyPresent = row.contains("is_member_resolved") || metadata.contains("is_member_resolved") ||
                                metadata.contains("isMemberResolved");
    const auto avatar = d::firstClean({row.member("avatar_url"), metadata.member("avatar_url"),
                                       metadata.member("member_avatar_url"), metadata.member("memberAvatarUrl")});
    const bool resolved = hasSupportResolvedMemberIdentity(channel, resolvedFlag, memberName, kind, memberId);
    const bool whatsapp = channel == QLatin1String("whatsapp");
    if (!resolved || !computed || !kind || !flagKeyPresent || !phoneNorm) return true;
    if (*kind == QLatin1String("member") && !hasCredibleSupportMemberDisplayName(memberName)) return true;
    if (whatsapp && *kind == QLatin1String("unknown_whatsapp") && !unknownName) return true;
    if (whatsapp && !raw) return true;
    if (whatsapp && !d::cleanOf(row, "contact_age_label")) return true;
    if (memberId && !avatar) return true;
    return isInvalidPlaceholderName(d::cleanOf(row, "display_name"), channel, true);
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
            const supabase::QueryResult result =
                co_await client->from(QStringLiteral("members")).select(QStringLiteral("id, avatar_url")).in(QStringLiteral("id"), values).timeout(seconds(4)).execute();
            if (!result.rows.is_array()) continue;
            for (const Json &row : result.rows) {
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

support_profile_identity::ProfileCandidates support_profile_identity::collectProfileCandidates(
    const std::vector<SupportInboxRow> &rows, bool force) {
    namespace d = profile_identity_detail;
    ProfileCandidates candidates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SupportInboxRow &row = rows[i];
        const QString channel = d::channelOf(row);
        const auto phone = lookupPhoneNorm(row);
        if (!force && !d::needsHydration(row, channel, phone)) continue;
        if (!isProfileIdentityChannel(channel)) continue;
        const auto id = d::externalIdOf(row);
        if (!id && !phone) continue;
        candidates.add(i, id, phone);
    }
    return candidates;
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

void support_profile_identity::applyProfileIdentities(std::vector<SupportInboxRow> &rows, const ProfileCandidates &candidates,
                                                      const std::vector<json::View> &profiles,
                                                      const QHash<QString, QString> &avatars) {
    namespace d = profile_identity_detail;
    const ProfileMatches matches(profiles);
    const bool collectedKeys =
        candidates.rowIds.size() == candidates.rows.size() && candidates.rowPhones.size() == candidates.rows.size();
    for (std::size_t at = 0; at < candidates.rows.size(); ++at) {
        const std::size_t index = candidates.rows[at];
        const SupportInboxRow &row = rows[index];
        const auto id = collectedKeys ? candidates.rowIds[at] : d::externalIdOf(row);
        const auto phone = collectedKeys ? candidates.rowPhones[at] : lookupPhoneNorm(row);
        if (const std::optional<json::View> profile = matches.of(id, phone)) d::mergeInto(rows[index], *profile, avatars);
    }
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
