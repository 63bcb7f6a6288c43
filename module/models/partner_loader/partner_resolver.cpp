/*
 * Finds the partner of a conversation and completes it with billing and support facts. fetch reads
 * the conversation and its support-inbox row, picks a partner from the support sources, a member
 * row or a plain fallback, and passes the result through enrichPartner. Most reads go through
 * selectOne or callRow, which turn a failed request into none, so each step simply moves on to its
 * next source. Nothing is cached between calls; the only state is the client and the function
 * giving today's date. Values found first generally win, so the order of the reads is the order of
 * precedence.
 */
#include "partner_loader/partner_resolver.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "chat_rules/support_visible_identity_snapshot.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"
#include "text_rules/display_name_rules.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kavelin::message {

using namespace kavelin::services;
using namespace kavelin::utils;
namespace r = partner_rules;

namespace {

const QString kChat = QStringLiteral("chat");

// Trimmed text; nothing for absent, blank or "null".
std::optional<QString> cleaned(json::View value) {
    if (value.isNull()) return std::nullopt;
    return supportIdentityTextOrNull(json::lenient::text(value));
}

// The first value that cleans to a text.
std::optional<QString> firstCleaned(std::initializer_list<json::View> values) {
    for (const json::View value : values)
        if (auto text = cleaned(value)) return text;
    return std::nullopt;
}

// Keeps the text as it stands, blank included; only an absent or null column gives none. Use
// partnerRowTrimmed where a blank must count as missing.
std::optional<QString> partnerRowText(json::View row, const char *key) {
    const json::View value = row.member(key);
    if (value.isNull()) return std::nullopt;
    return json::lenient::text(value);
}

// Unlike cleaned, this applies only the blank test and does not pass through
// supportIdentityTextOrNull.
std::optional<QString> partnerRowTrimmed(json::View row, const char *key) {
    const auto text = partnerRowText(row, key);
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text->trimmed();
}

// Writes only into an empty target, so in a run of fill calls the first source with a value wins.
// A present but blank text also counts as a value.
template <typename T> void fill(std::optional<T> &target, const std::optional<T> &value) {
    if (!target && value) target = value;
}

// Tells a country column holding a code, such as "FR", from one holding a name, such as "France".
bool isTwoLetterCode(const QString &value) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2}$"));
    return pattern.match(value.trimmed()).hasMatch();
}

// The calendar day depends on the zone: 23:30 UTC is already the next day in a zone two hours
// ahead. Taking the workspace's day keeps the count of remaining days in step with the date that
// zone shows.
std::optional<QDate> workspaceDate(const std::optional<Instant> &at) {
    if (!at) return std::nullopt;
    return KavelinTimezoneContract::instance().localDateTime(*at).date();
}

// Puts a partner into the form that hasImprovedVisibleIdentity compares. The partner's own
// provider takes precedence over the conversation's channel, and both sides of a comparison should
// be given the same fallback label.
SupportVisibleIdentitySnapshot snapshotOf(const PartnerData &p, const QString &channel, const QString &fallback) {
    SupportVisibleIdentitySnapshot s;
    s.fallbackDisplayName = p.name;
    s.computedDisplayName = p.computedDisplayName;
    s.memberDisplayName = p.memberDisplayName;
    s.unknownContactDisplayName = p.unknownContactDisplayName;
    s.rawWhatsappDisplayName = p.rawWhatsappDisplayName;
    s.phone = p.phone;
    s.phoneNorm = p.phoneNorm;
    s.countryIso = p.countryIso;
    s.contactAgeLabel = p.contactAgeLabel;
    s.profileKind = p.profileKind;
    s.isMemberResolved = p.isMemberResolved;
    s.channel = p.provider.value_or(channel);
    s.supportConversation = true;
    s.fallbackLabel = fallback;
    return s;
}

} // namespace

// Without a client from the caller or the application, _client stays null and the reads give none
// instead of failing.
PartnerResolver::PartnerResolver(supabase::SupabaseClient *client, std::function<QDate()> today)
    : _client(client ? client : SupabaseReady::clientOrNull()), _today(std::move(today)) {}

// Reads one row by equality on a single column. With orderBy the rows are sorted on that column
// and the first is taken, which suits a column that several rows may match; without it the query
// itself asks for at most one row. No client, no row and a failed read all give the same none, so
// callers cannot tell them apart.
Task<std::optional<supabase::Answer>> PartnerResolver::selectOne(QString schema, QString table, QString columns, QString column,
                                                                 Json value, std::optional<QString> orderBy) {
    if (!_client) co_return std::nullopt;
    try {
        auto query = _client->from(table);
        // An empty schema leaves the query on the client's own default; the members and billing
        // reads rely on this.
        if (!schema.isEmpty()) query.schema(schema);
        query.select(columns).eq(column, value).timeout(kReadTimeoutMicros);
        if (orderBy) query.order(*orderBy, false).limit(1);
        else query.maybeSingle();
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        if (orderBy) {
            // The row is a view, so the document it was read from is returned along with it to
            // keep the view usable.
            if (const std::optional<json::View> row = r::maybeSingleRow(result.rows.value))
                co_return supabase::Answer(result.rows.document, *row);
            co_return std::nullopt;
        }
        if (result.rows.value.isObject()) co_return result.rows;
        co_return std::nullopt;
    } catch (const std::exception &e) {
        // The failure is logged with the table name and then swallowed, so one unreadable table
        // costs only its own facts and the rest of the resolution continues.
        debuglog::writeLine(QStringLiteral("[PartnerLoader] read %1 failed: %2").arg(table, QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
}

// The counterpart of selectOne for database functions. A function may answer with a list or a
// single map; maybeSingleRow reduces both to one row, and a scalar answer gives none.
Task<std::optional<supabase::Answer>> PartnerResolver::callRow(QString schema, QString function, Json params) {
    if (!_client) co_return std::nullopt;
    try {
        supabase::RpcOptions options;
        options.schema = schema;
        options.timeoutMicros = kReadTimeoutMicros;
        const supabase::Answer answer = co_await _client->rpcAnswer(function, params, options);
        if (const std::optional<json::View> row = r::maybeSingleRow(answer.value)) co_return supabase::Answer(answer.document, *row);
        co_return std::nullopt;
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[PartnerLoader] %1 failed: %2").arg(function, QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
}

// One request brings the conversation and its embedded member rows. A failed read gives an empty
// info, which is not a support conversation and has no counterpart, so fetch then depends on the
// support summary or its fallback.
Task<PartnerConversationInfo> PartnerResolver::loadConversation(QString conversationId) {
    const auto row = co_await selectOne(
        kChat, QStringLiteral("conversations"),
        QStringLiteral("id, kind, channel, external_contact_id, requester_member_id, created_by_member_id, direct_member_a, "
                       "direct_member_b, conversation_members(member_id)"),
        QStringLiteral("id"), Json(conversationId));
    if (!row) co_return PartnerConversationInfo::empty();
    PartnerConversationInfo info;
    info.kind = partnerRowText(row->value, "kind");
    info.channel = partnerRowText(row->value, "channel");
    info.externalContactId = partnerRowText(row->value, "external_contact_id");
    info.directMemberA = partnerRowText(row->value, "direct_member_a");
    info.directMemberB = partnerRowText(row->value, "direct_member_b");
    info.requesterMemberId = partnerRowText(row->value, "requester_member_id");
    info.creatorMemberId = partnerRowText(row->value, "created_by_member_id");
    const json::View members = row->value.member("conversation_members");
    // Member rows without a usable id are skipped, and the others keep the order of the answer,
    // which matters because pickCounterpart takes the first one.
    if (members.isArray())
        for (const json::View member : members.items())
            if (member.isObject())
                if (const auto id = partnerRowTrimmed(member, "member_id")) info.memberIds.append(*id);
    co_return info;
}

// A separate small read of one column; an absent row and a blank id both give none.
Task<std::optional<QString>> PartnerResolver::fetchConversationWorkspaceId(QString conversationId) {
    const auto row = co_await selectOne(kChat, QStringLiteral("conversations"), QStringLiteral("workspace_id"),
                                        QStringLiteral("id"), Json(conversationId));
    if (!row) co_return std::nullopt;
    co_return partnerRowTrimmed(row->value, "workspace_id");
}

// Builds the summary from the support-inbox row. Its presence alone makes fetch treat the
// conversation as support, so none must mean that neither read below found a row.
Task<std::optional<PartnerSupportSummary>> PartnerResolver::fetchSupportSummary(QString conversationId) {
    auto row = co_await selectOne(
        kChat, QStringLiteral("support_inbox_conversations_v1"),
        QStringLiteral("display_name, raw_display_name, raw_whatsapp_display_name, wa_display_name, whatsapp_display_name, "
                       "contact_display_name, requester_display_name, computed_display_name, member_display_name, "
                       "unknown_contact_display_name, phone, phone_e164, phone_norm, avatar_url, country_iso, country, "
                       "contact_age_label, profile_kind, is_member_resolved, requester_member_id, external_contact_id, "
                       "is_blocked, blocked_at, blocked_reason, channel"),
        QStringLiteral("conv_id"), Json(conversationId));
    // The second read asks for fewer columns, so it can still succeed when the first fails on a
    // column the view does not offer. It also runs when the first simply found no row. Columns it
    // leaves out then read as absent: optional texts stay empty and isMemberResolved is false.
    if (!row)
        row = co_await selectOne(kChat, QStringLiteral("support_inbox_conversations_v1"),
                                 QStringLiteral("display_name, phone, avatar_url, country_iso, country, requester_member_id, "
                                                "external_contact_id, is_blocked, blocked_at, blocked_reason, channel"),
                                 QStringLiteral("conv_id"), Json(conversationId));
    if (!row) co_return std::nullopt;
    PartnerSupportSummary s;
    s.channel = partnerRowText(row->value, "channel");
    // phone_e164 is preferred over phone. The shorter read brings only phone, so the second choice
    // is what serves there.
    const auto phoneText = cleaned(row->value.member("phone_e164")) ? cleaned(row->value.member("phone_e164"))
                                                                      : cleaned(row->value.member("phone"));
    s.phone = normalizePhone(phoneText);
    // Normalising can leave an empty text; it becomes none so that later tests on the optional
    // mean a usable number.
    if (s.phone->isEmpty()) s.phone = std::nullopt;
    const auto hint = cleaned(row->value.member("country_iso"));
    const auto country = cleaned(row->value.member("country"));
    // The country column may hold a code or a name. "FR" serves as the hint when country_iso is
    // missing and leaves the name empty; "France" becomes the name and gives no hint.
    const bool countryIsCode = country && isTwoLetterCode(*country);
    s.countryIso = isoFromPhone(s.phone, hint ? hint : (countryIsCode ? country : std::nullopt));
    s.countryName = countryIsCode ? std::nullopt : country;
    s.rawWhatsappDisplayName = extractSupportRawWhatsappDisplayName(row->value, json::View(), json::View());
    s.computedDisplayName = cleaned(row->value.member("computed_display_name"));
    s.memberDisplayName = cleaned(row->value.member("member_display_name"));
    s.unknownContactDisplayName = cleaned(row->value.member("unknown_contact_display_name"));
    s.phoneNorm = cleaned(row->value.member("phone_norm"));
    s.contactAgeLabel = cleaned(row->value.member("contact_age_label"));
    s.profileKind = cleaned(row->value.member("profile_kind"));
    s.isMemberResolved = r::parseBool(row->value.member("is_member_resolved"));
    const auto display = cleaned(row->value.member("display_name"));
    const QString channel = s.channel.value_or(QString());
    // The row's display name enters only as the fallback candidate, next to the more specific
    // names, and the phone is passed as empty text when there is none.
    s.displayName = resolveEffectiveSupportDisplayName(
        channel, supportVisibleFallbackName(channel, true), true, s.phone.value_or(QString()),
        SupportDisplayNameCandidates{.computedDisplayName = s.computedDisplayName,
                                     .memberDisplayName = s.memberDisplayName,
                                     .unknownContactDisplayName = s.unknownContactDisplayName,
                                     .rawWhatsappDisplayName = s.rawWhatsappDisplayName,
                                     .fallbackDisplayName = display,
                                     .phoneNorm = s.phoneNorm,
                                     .contactAgeLabel = s.contactAgeLabel,
                                     .profileKind = s.profileKind,
                                     .isMemberResolved = s.isMemberResolved});
    // Done after the name is resolved. Earlier, the plain display name would have entered the
    // resolution as a computed one and competed at that rank.
    if (!s.computedDisplayName) s.computedDisplayName = display;
    s.requesterMemberId = partnerRowTrimmed(row->value, "requester_member_id");
    s.externalContactId = partnerRowTrimmed(row->value, "external_contact_id");
    const json::View blocked = row->value.member("is_blocked");
    // is_blocked decides whenever it is present, even when false; the other column is consulted
    // only if it is null. With neither, the contact counts as not blocked.
    s.isBlocked = r::parseBool(blocked.isNull() ? row->value.member("blocked") : blocked);
    s.blockedAt = r::parseDate(row->value.member("blocked_at"));
    s.blockedReason = partnerRowText(row->value, "blocked_reason");
    s.avatarUrl = partnerRowText(row->value, "avatar_url");
    co_return s;
}

namespace {

// The partner of an external contact from its contact row and profile row (either may be an
// empty map), all but the linked member's avatar.
PartnerData externalPartnerOf(json::View contact, json::View profile, const QString &id) {
    // The profile's metadata: its map, or the map a JSON text of it holds.
    const json::View metadata = profile.member("metadata");
    // Owns the document when the metadata comes as JSON text. profileMeta is only a view into it,
    // so this must live as long as profileMeta is read, not just inside the branch below.
    std::optional<json::Document> decodedMeta;
    json::View profileMeta;
    if (metadata.isObject()) {
        profileMeta = metadata;
    } else if (metadata.isString() && cleaned(metadata)) {
        // Text that does not parse, or parses to something other than a map, leaves profileMeta
        // empty, and the lookups below go on with their other sources.
        json::DocumentResult read = json::readDocument(QByteArray(metadata.text().data(), qsizetype(metadata.text().size())));
        if (read && read.root().isObject()) {
            decodedMeta = std::move(read.document);
            profileMeta = decodedMeta->root();
        }
    }
    static const std::pair<const char *, const char *> kContactMeta[] = {
        {"metadata_country_iso", "country_iso"}, {"metadata_country_name", "country_name"},
        {"metadata_bill_ref", "bill_ref"}, {"metadata_support_bill_ref", "support_bill_ref"},
        {"metadata_support_since", "support_since"}, {"metadata_member_id", "member_id"},
        {"metadata_member_status", "member_status"}, {"metadata_profile_pic_url", "profile_pic_url"},
        {"metadata_raw_display_name", "raw_display_name"}};
    // The contact's metadata columns are gathered under their short names, so metadata_bill_ref
    // becomes bill_ref and so on. Blank values are left out, so an entry that exists always holds
    // text.
    Json contactMeta = Json::object();
    for (const auto &[column, key] : kContactMeta)
        if (const auto value = cleaned(contact.member(column))) contactMeta[key] = *value;

    // Stops at the first value that is not null, even if it is blank or false. This suits flags,
    // where false is an answer; firstCleaned, by contrast, passes over blanks.
    const auto firstPresent = [](std::initializer_list<json::View> values) -> json::View {
        for (const json::View value : values)
            if (!value.isNull()) return value;
        return json::View();
    };
    QString provider;
    if (const json::View value = firstPresent({contact.member("provider"), profileMeta.member("provider"), profile.member("provider")});
        value.exists())
        provider = json::lenient::text(value).toLower();
    const bool whatsapp = provider == QLatin1String("whatsapp");
    // The profile's number comes first; the contact's is tried only when the first normalises to
    // nothing.
    QString phone = normalizePhone(partnerRowTrimmed(profile, "phone_e164"));
    if (phone.isEmpty()) phone = normalizePhone(partnerRowTrimmed(contact, "phone_e164"));

    // Looks in the profile's own column, then in its metadata under the same name, then under the
    // camel-case spelling.
    const auto fromProfile = [&](const char *column, const char *camel) {
        return firstCleaned({profile.member(column), profileMeta.member(column), profileMeta.member(camel)});
    };
    PartnerData p;
    p.memberDisplayName = fromProfile("member_display_name", "memberDisplayName");
    p.unknownContactDisplayName = fromProfile("unknown_contact_display_name", "unknownContactDisplayName");
    p.phoneNorm = fromProfile("phone_norm", "phoneNorm");
    p.contactAgeLabel = fromProfile("contact_age_label", "contactAgeLabel");
    p.profileKind = fromProfile("profile_kind", "profileKind");
    p.computedDisplayName = firstCleaned({profile.member("computed_display_name"), profileMeta.member("computed_display_name"),
                                          profileMeta.member("computedDisplayName"), profileMeta.member("effective_display_name"),
                                          profileMeta.member("effectiveDisplayName")});
    if (const json::View value = firstPresent({profile.member("is_member_resolved"), profileMeta.member("is_member_resolved"),
                                               profileMeta.member("isMemberResolved")});
        value.exists())
        p.isMemberResolved = r::parseBool(value);
    // Set only for the whatsapp provider; for others it stays empty and so cannot compete when the
    // name is resolved.
    if (whatsapp) p.rawWhatsappDisplayName = extractSupportRawWhatsappDisplayName(contact, contactMeta, profileMeta);
    const auto isoHint = !contactMeta.empty() ? cleaned(json::member(contactMeta, "country_iso"))
                                              : cleaned(profile.member("country_iso"));
    if (!phone.isEmpty()) p.phone = phone;
    p.countryIso = isoFromPhone(phone, isoHint);
    p.countryName = cleaned(json::member(contactMeta, "country_name"));
    // Any provider other than whatsapp, including an unknown one, gets the web visitor's fallback
    // label.
    const QString fallback = supportVisibleFallbackName(whatsapp ? QStringLiteral("whatsapp") : QStringLiteral("webvisitor"), true);
    // Uses the fields filled in above, so it must stay below them; the reference taken from the
    // name further down needs its result in turn.
    p.name = resolveEffectiveSupportDisplayName(provider, fallback, true, phone,
                                                SupportDisplayNameCandidates{.computedDisplayName = p.computedDisplayName,
                                                                             .memberDisplayName = p.memberDisplayName,
                                                                             .unknownContactDisplayName = p.unknownContactDisplayName,
                                                                             .rawWhatsappDisplayName = p.rawWhatsappDisplayName,
                                                                             .fallbackDisplayName = partnerRowTrimmed(contact, "display_name"),
                                                                             .phoneNorm = p.phoneNorm,
                                                                             .contactAgeLabel = p.contactAgeLabel,
                                                                             .profileKind = p.profileKind,
                                                                             .isMemberResolved = p.isMemberResolved});
    // Explicit links on the profile and contact rows come before ids found in metadata, and the
    // contact's own metadata comes last.
    p.memberId = firstCleaned({profile.member("linked_member_id"), contact.member("linked_member_id"),
                               profileMeta.member("linked_member_id"), profileMeta.member("member_id"),
                               profileMeta.member("profile_member_id"), json::member(contactMeta, "member_id")});
    if (const json::View value = firstPresent({profile.member("bill_ref"), profileMeta.member("bill_ref"),
                                               profileMeta.member("billRef"), json::member(contactMeta, "bill_ref")});
        value.exists())
        p.billRef = r::safeBill(json::lenient::text(value));
    // With no stored reference, one may be read from the name: "(AB12) Jean Dupont" gives AB12.
    // The flag marks it as such, so that enrichPartner shows it without using it for a billing
    // read. WhatsApp names are not searched at this point.
    if (!p.billRef && !whatsapp) {
        p.billRef = r::extractBillRef(p.name);
        p.billRefFromName = p.billRef.has_value();
    }
    // The contact's own picture comes first and the one in its metadata second; a resolved
    // member's photo may still replace either in fetchExternalContact.
    p.avatarUrl = partnerRowTrimmed(contact, "avatar_url");
    if (!p.avatarUrl) p.avatarUrl = cleaned(json::member(contactMeta, "profile_pic_url"));
    p.memberStatus = cleaned(json::member(contactMeta, "member_status"));
    const json::View blocked = contact.member("is_blocked");
    p.isBlocked = r::parseBool(blocked.isNull() ? contact.member("blocked") : blocked);
    p.blockedAt = r::parseDate(contact.member("blocked_at"));
    p.blockedReason = partnerRowText(contact, "blocked_reason");
    p.externalContactId = id;
    if (!provider.isEmpty()) p.provider = provider;
    return p;
}

// Empty parts are left out before joining, so a lone first or last name gets no stray space. With
// both empty there is nothing to join, and fetchMember moves on to the email.
QString joinedName(const QString &first, const QString &last) {
    QStringList parts;
    for (const QString &part : {first, last})
        if (!part.isEmpty()) parts.append(part);
    return utils::sanitizeDisplayName(parts.join(QLatin1Char(' ')));
}

std::optional<QString> firstProduct(json::View bill) {
    for (const char *column : {"Product 1", "Product 2", "Product 3", "Product 4"})
        if (const auto product = partnerRowTrimmed(bill, column)) return product;
    return std::nullopt;
}

} // namespace

// Combines two lookups of the same contact, of which one is enough. A blank id gives none without
// any request.
Task<std::optional<PartnerData>> PartnerResolver::fetchExternalContact(std::optional<QString> externalContactId) {
    const QString id = externalContactId.value_or(QString()).trimmed();
    if (id.isEmpty()) co_return std::nullopt;
    Json ids = Json::array();
    ids.push_back(id);
    Json contactParams = Json::object();
    contactParams["p_external_contact_ids"] = ids;
    // Copied before the phone list is added, so the contact function receives only the ids while
    // the profile function also gets its phone parameter, here an empty list.
    Json profileParams = contactParams;
    profileParams["p_phone_norms"] = Json::array();
    const auto contactRow = co_await callRow(kChat, QStringLiteral("support_external_contact_lookup_v1"), contactParams);
    const auto profileRow = co_await callRow(kChat, QStringLiteral("support_external_contact_profile_lookup_v1"), profileParams);
    if (!contactRow && !profileRow) co_return std::nullopt;
    // A missing row is passed as an empty view. The rows stay alive as locals here while the views
    // into them are read.
    PartnerData p = externalPartnerOf(contactRow ? contactRow->value : json::View(), profileRow ? profileRow->value : json::View(), id);
    // A contact that is a resolved member shows the member's own photo.
    if (p.memberId && hasSupportResolvedMemberIdentity(p.provider.value_or(QString()), p.isMemberResolved,
                                                       p.memberDisplayName, p.profileKind, p.memberId)) {
        if (const auto row = co_await selectOne(QString(), QStringLiteral("members"), QStringLiteral("avatar_url"),
                                                QStringLiteral("id"), Json(*p.memberId)))
            if (const auto avatar = partnerRowTrimmed(row->value, "avatar_url")) p.avatarUrl = avatar;
    }
    co_return p;
}

// Calls the function directly instead of through callRow, because the answer is a plain text and
// callRow would discard anything but a row. A name means the member is an owner, which makes the
// callers below leave out the billing reference. Failures give none without a log line, so the
// member is then handled like any other.
Task<std::optional<QString>> PartnerResolver::fetchOwnerDisplayName(QString memberId) {
    const QString id = memberId.trimmed();
    if (id.isEmpty() || !_client) co_return std::nullopt;
    try {
        supabase::RpcOptions options;
        options.schema = kChat;
        options.timeoutMicros = kReadTimeoutMicros;
        Json params = Json::object();
        params["p_member_id"] = id;
        const supabase::Answer answer =
            co_await _client->rpcAnswer(QStringLiteral("galbern_owner_display_name_for_member_v1"), params, options);
        const QString name = utils::sanitizeDisplayName(answer.value.isNull() ? QString() : json::lenient::text(answer.value));
        if (name.trimmed().isEmpty()) co_return std::nullopt;
        co_return name;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Reads a member as a partner. Only a missing row gives none; a row without any name still gives a
// partner under a generic label.
Task<std::optional<PartnerData>> PartnerResolver::fetchMember(QString memberId) {
    const auto row = co_await selectOne(QString(), QStringLiteral("members"),
                                        QStringLiteral("id, first_name, last_name, email, phone, avatar_url, country_iso, "
                                                       "country, bill_ref, date, created_at, last_bill_at"),
                                        QStringLiteral("id"), Json(memberId));
    if (!row) co_return std::nullopt;
    const QString first = partnerRowTrimmed(row->value, "first_name").value_or(QString());
    const QString last = partnerRowTrimmed(row->value, "last_name").value_or(QString());
    const QString email = partnerRowTrimmed(row->value, "email").value_or(QString());
    const auto owner = co_await fetchOwnerDisplayName(memberId);
    const QString full = joinedName(first, last);
    PartnerData p;
    // The owner name wins, then first and last name, then the email, then the generic label. An
    // empty first name with last name "Dupont" still gives "Dupont".
    p.name = owner ? *owner : !full.isEmpty() ? full : !email.isEmpty() ? email : QStringLiteral("Membre");
    p.memberId = memberId;
    // An owner is given no billing reference, in line with fetchMemberMetaById, which returns
    // before reading one.
    if (!owner) p.billRef = partnerRowTrimmed(row->value, "bill_ref");
    p.memberSince = r::resolveMemberSince(r::parseDate(row->value.member("date")), r::parseDate(row->value.member("created_at")));
    const QString phone = normalizePhone(partnerRowTrimmed(row->value, "phone"));
    if (!phone.isEmpty()) p.phone = phone;
    p.countryIso = isoFromPhone(phone, partnerRowTrimmed(row->value, "country_iso"));
    p.countryName = partnerRowText(row->value, "country");
    p.avatarUrl = partnerRowText(row->value, "avatar_url");
    p.provider = QStringLiteral("members");
    co_return p;
}

// Looks a reference up among the members first and in the billing table only if no member has it.
// The result always carries a reference, falling back to the one asked for; a missing memberSince
// tells the caller that no usable date was found.
Task<PartnerBillingFacts> PartnerResolver::fetchMemberMetaByBill(QString billRef) {
    PartnerBillingFacts facts;
    // Several members may carry the same reference, hence the ordered read, which takes one row
    // instead of requiring a unique match.
    if (const auto member = co_await selectOne(QString(), QStringLiteral("members"), QStringLiteral("bill_ref, date, created_at"),
                                               QStringLiteral("bill_ref"), Json(billRef), QStringLiteral("created_at"))) {
        facts.billRef = r::safeBill(partnerRowTrimmed(member->value, "bill_ref").value_or(billRef));
        facts.memberSince = r::resolveMemberSince(r::parseDate(member->value.member("date")),
                                                  r::parseDate(member->value.member("created_at")));
        co_return facts;
    }
    // These column names contain spaces and capitals, so the select list puts them in double
    // quotes.
    if (const auto bill = co_await selectOne(QString(), QStringLiteral("quarnel"),
                                             QStringLiteral("\"Bill\", \"Date\", \"Product 1\", \"Product 2\", \"Product 3\", \"Product 4\""),
                                             QStringLiteral("Bill"), Json(billRef), QStringLiteral("Date"))) {
        facts.billRef = r::safeBill(partnerRowTrimmed(bill->value, "Bill").value_or(billRef));
        facts.memberSince = r::parseDate(bill->value.member("Date"));
        facts.productLabel = firstProduct(bill->value).value_or(QStringLiteral("N/A"));
        co_return facts;
    }
    // Neither table knows the reference: it is handed back trimmed, with no date or product.
    facts.billRef = r::safeBill(billRef);
    co_return facts;
}

// An unknown member gives empty facts, without even the id, so a filled memberId shows that the
// row exists.
Task<PartnerBillingFacts> PartnerResolver::fetchMemberMetaById(QString memberId) {
    PartnerBillingFacts facts;
    const auto row = co_await selectOne(QString(), QStringLiteral("members"),
                                        QStringLiteral("bill_ref, email, date, created_at, last_bill_at"),
                                        QStringLiteral("id"), Json(memberId));
    if (!row) co_return facts;
    facts.memberId = memberId;
    const std::optional<QString> owner = co_await fetchOwnerDisplayName(memberId); // awaited apart: g++ 12
    // For an owner the facts stop at the id: no reference and no start date are reported.
    if (owner) co_return facts;
    facts.billRef = r::safeBill(partnerRowText(row->value, "bill_ref"));
    facts.memberSince = r::resolveMemberSince(r::parseDate(row->value.member("date")), r::parseDate(row->value.member("created_at")));
    if (facts.billRef) facts.productLabel = (co_await fetchMemberMetaByBill(*facts.billRef)).productLabel;
    co_return facts;
}

// Reads the billing facts kept in a contact's metadata. The support reference and the support date
// are returned apart from the general reference, because enrichPartner ranks them differently.
Task<PartnerBillingFacts> PartnerResolver::fetchExternalContactMeta(QString externalContactId) {
    PartnerBillingFacts facts;
    Json ids = Json::array();
    ids.push_back(externalContactId);
    Json params = Json::object();
    params["p_external_contact_ids"] = ids;
    const auto row = co_await callRow(kChat, QStringLiteral("support_external_contact_lookup_v1"), params);
    if (!row) co_return facts;
    facts.supportBillRef = r::safeBill(cleaned(row->value.member("metadata_support_bill_ref")));
    facts.billRef = r::safeBill(cleaned(row->value.member("metadata_bill_ref")));
    // The support reference also stands in for a missing general one, but not the other way round:
    // supportBillRef stays empty if only the general one is set.
    if (!facts.billRef) facts.billRef = facts.supportBillRef;
    const auto since = cleaned(row->value.member("metadata_support_since"));
    // parseDate expects a JSON value, so the cleaned text is wrapped again before parsing.
    if (since) facts.invoiceDate = r::parseDate(Json(*since));
    facts.memberId = cleaned(row->value.member("linked_member_id"));
    if (!facts.memberId) facts.memberId = cleaned(row->value.member("metadata_member_id"));
    facts.status = cleaned(row->value.member("metadata_member_status"));
    co_return facts;
}

// Asks for the last invoice tied to a phone number. A blank number gives empty facts without a
// request, and so does a failed call.
Task<PartnerBillingFacts> PartnerResolver::fetchSupportInvoice(QString phone) {
    PartnerBillingFacts facts;
    const QString trimmed = phone.trimmed();
    if (trimmed.isEmpty()) co_return facts;
    // Bounded like every other read: a hung invoice function must not keep the header waiting.
    Json params = Json::object();
    params["p_phone"] = trimmed;
    params["p_email"] = nullptr;
    params["p_prefix"] = "6M";
    const auto row = co_await callRow(QString(), QStringLiteral("quarnel_last_invoice_with_prefix_v1"), params);
    if (!row) co_return facts;
    // The one reference and the one date fill both the general and the support fields, so a caller
    // can read either pair.
    facts.billRef = facts.supportBillRef = r::safeBill(partnerRowText(row->value, "bill_ref"));
    facts.memberSince = facts.invoiceDate = r::parseDate(row->value.member("bill_date"));
    co_return facts;
}

// Adds the member's details to the partner made from the inbox row. If the external contact is not
// a resolved member, the base comes back unchanged. Otherwise each value the contact has replaces
// the base's, while name, provider, billing reference and blocked state stay the base's own.
PartnerData PartnerResolver::mergeExternalMemberDecorators(const PartnerData &base, const PartnerData &external) {
    if (!hasSupportResolvedMemberIdentity(external.provider.value_or(QString()), external.isMemberResolved,
                                          external.memberDisplayName, external.profileKind, external.memberId))
        return base;
    PartnerData merged = base;
    if (external.avatarUrl) merged.avatarUrl = external.avatarUrl;
    if (external.memberId) merged.memberId = external.memberId;
    if (external.profileKind) merged.profileKind = external.profileKind;
    merged.isMemberResolved = external.isMemberResolved;
    if (external.memberDisplayName) merged.memberDisplayName = external.memberDisplayName;
    if (external.computedDisplayName) merged.computedDisplayName = external.computedDisplayName;
    if (external.contactAgeLabel) merged.contactAgeLabel = external.contactAgeLabel;
    if (external.phone) merged.phone = external.phone;
    if (external.phoneNorm) merged.phoneNorm = external.phoneNorm;
    if (external.countryIso) merged.countryIso = external.countryIso;
    if (external.countryName) merged.countryName = external.countryName;
    return merged;
}

// Chooses between the inbox row and the external contact. With only one of them, that one is the
// partner; with both, the external contact wins if its visible identity is an improvement, and
// otherwise only adds its member details. With neither, the requesting member is tried, and none
// sends fetch on to the conversation's counterpart.
Task<std::optional<PartnerData>> PartnerResolver::resolveSupportPartner(PartnerConversationInfo info,
                                                                        std::optional<PartnerSupportSummary> summary) {
    std::optional<PartnerData> base;
    if (summary) base = summary->toPartnerData();
    // The inbox row's contact id comes before the conversation's, which also serves when there is
    // no inbox row at all.
    const auto external = co_await fetchExternalContact(summary && summary->externalContactId ? summary->externalContactId
                                                                                             : info.externalContactId);
    if (!external) {
        if (base) co_return base;
        // The requester is taken from the inbox row first, then from the conversation. A blank one
        // ends the search here.
        const QString requester = (summary && summary->requesterMemberId ? summary->requesterMemberId : info.requesterMemberId)
                                      .value_or(QString())
                                      .trimmed();
        if (requester.isEmpty()) co_return std::nullopt;
        co_return co_await fetchMember(requester);
    }
    if (!base) co_return external;
    const QString channel = base->provider ? *base->provider
                            : external->provider ? *external->provider
                                                 : info.channel.value_or(QString());
    // Both snapshots get this same label, so a difference in the comparison comes from the
    // identities and not from the fallback wording.
    const QString fallback = supportVisibleFallbackName(channel, true);
    const QString conversationChannel = info.channel.value_or(QString());
    if (hasImprovedVisibleIdentity(snapshotOf(*base, conversationChannel, fallback),
                                   snapshotOf(*external, conversationChannel, fallback)))
        co_return external;
    co_return mergeExternalMemberDecorators(*base, *external);
}

// Gathers reference, start date and status from the partner, the member, the contact's metadata
// and the support invoice, in that order. General facts go into reference and since, support facts
// into supportReference and supportStart, and the two are joined only at the end, where the
// support ones win. A read that finds nothing leaves the earlier values in place.
Task<PartnerData> PartnerResolver::enrichPartner(PartnerData partner, PartnerConversationInfo info,
                                                 std::optional<PartnerSupportSummary> summary) {
    const QString channel = info.channel.value_or(partner.provider.value_or(QString())).toLower();
    // The channel test also covers conversations that are not marked as support but whose channel,
    // or the partner's provider when there is none, is a support one.
    const bool support = info.isSupportInbox() || channel == QLatin1String("whatsapp") || channel == QLatin1String("webvisitor")
                         || channel == QLatin1String("visitors");
    const QString phone = (partner.phone ? partner.phone : summary ? summary->phone : std::nullopt).value_or(QString());
    std::optional<QString> reference = r::safeBill(partner.billRef);
    bool referenceFromName = reference && partner.billRefFromName;
    std::optional<Instant> since = partner.memberSince;
    // A stored status comes first, then a tag such as "[actif]" closing the name. It has to be
    // read now, because decorateName removes the tag below.
    std::optional<QString> status = partner.memberStatus ? partner.memberStatus : r::extractStatus(partner.name);
    std::optional<QString> memberId = partner.memberId;
    // The member to read is the partner's own, else the requester of the inbox row, else the
    // conversation's requester, else its creator.
    fill(memberId, summary ? summary->requesterMemberId : std::nullopt);
    fill(memberId, info.requesterMemberId);
    fill(memberId, info.creatorMemberId);
    // This applies to WhatsApp contacts too, whose names externalPartnerOf did not search. The
    // flag records where the reference came from.
    if (!reference) {
        reference = r::extractBillRef(partner.name);
        referenceFromName = reference.has_value();
    }
    if (memberId && !memberId->trimmed().isEmpty()) {
        const PartnerBillingFacts facts = co_await fetchMemberMetaById(*memberId);
        // A reference found earlier is kept, even one read from the name; only an empty one is
        // filled from the member, and the flag is cleared because this value comes from a column.
        if (!reference && facts.billRef) {
            reference = facts.billRef;
            referenceFromName = false;
        }
        fill(since, facts.memberSince);
        fill(status, facts.status);
    }
    std::optional<QString> supportReference;
    std::optional<Instant> supportStart;
    const QString externalId =
        (summary && summary->externalContactId ? summary->externalContactId : info.externalContactId).value_or(QString()).trimmed();
    if (!externalId.isEmpty()) {
        const PartnerBillingFacts facts = co_await fetchExternalContactMeta(externalId);
        if (!reference && facts.billRef) {
            reference = facts.billRef;
            referenceFromName = false;
        }
        fill(status, facts.status);
        // Kept apart from the general facts, since the invoice read below may still replace them.
        supportReference = facts.supportBillRef;
        supportStart = facts.invoiceDate;
    }
    // A reference read from a name is shown, but only a billing column or contact metadata may
    // drive a billing read.
    if (reference && !referenceFromName && !since) since = (co_await fetchMemberMetaByBill(*reference)).memberSince;
    if (support && !phone.trimmed().isEmpty()) {
        const PartnerBillingFacts invoice = co_await fetchSupportInvoice(phone);
        const std::optional<Instant> invoiceDate = invoice.invoiceDate ? invoice.invoiceDate : invoice.memberSince;
        const std::optional<QString> invoiceReference =
            r::safeBill(invoice.supportBillRef ? invoice.supportBillRef : invoice.billRef);
        // The later start wins, and equal dates go to the invoice. With a metadata start of 10
        // January, an invoice of 5 March replaces both date and reference, while one of 1 December
        // before leaves the date and only fills a missing reference. An invoice without a date can
        // likewise only fill the reference.
        if (!invoiceDate || (supportStart && *invoiceDate < *supportStart)) {
            if (!supportReference) supportReference = invoiceReference;
        } else {
            supportStart = invoiceDate;
            if (invoiceReference) supportReference = invoiceReference;
        }
        if (!reference && invoice.billRef) {
            reference = invoice.billRef;
            referenceFromName = false;
        }
    }
    // Without any support date the member's start is used, so the assignment to memberSince at the
    // end does not lose it.
    if (!supportStart) supportStart = since;
    const std::optional<QString> finalReference = r::safeBill(supportReference ? supportReference : reference);
    // A start on 15 January 2024 runs to 15 July. On 1 May, 75 days remain, which gives "3M"; on
    // 25 July the count is -10, which gives "-2W".
    const std::optional<QString> label = r::remainingSupportLabel(workspaceDate(supportStart), _today ? _today() : QDate::currentDate());
    // Once a start date is known, the computed status replaces any stored or tagged one. The last
    // day gives "0D", which has no minus sign and so is still active.
    if (label) status = label->startsWith(QLatin1Char('-')) ? QStringLiteral("inactive") : QStringLiteral("active");

    const QString trimmed = partner.name.trimmed();
    QString name;
    // A support name is only trimmed, because it was already resolved, and is worked out again
    // only if blank. Other names lose their bracketed tag and title.
    if (support) {
        const QString provider = !channel.isEmpty() ? channel : partner.provider.value_or(QString());
        name = !trimmed.isEmpty()
                   ? trimmed
                   : resolveEffectiveSupportDisplayName(
                         provider, supportVisibleFallbackName(provider, true), true, phone,
                         SupportDisplayNameCandidates{.computedDisplayName = partner.computedDisplayName ? partner.computedDisplayName
                                                                                                         : std::optional<QString>(partner.name),
                                                      .memberDisplayName = partner.memberDisplayName,
                                                      .unknownContactDisplayName = partner.unknownContactDisplayName,
                                                      .rawWhatsappDisplayName = partner.rawWhatsappDisplayName,
                                                      .fallbackDisplayName = partner.name,
                                                      .phoneNorm = partner.phoneNorm,
                                                      .contactAgeLabel = partner.contactAgeLabel,
                                                      .profileKind = partner.profileKind,
                                                      .isMemberResolved = partner.isMemberResolved});
    } else {
        name = r::decorateName(partner.name);
    }
    PartnerData result = partner;
    result.name = name;
    result.billRef = finalReference ? finalReference : reference;
    // The shown reference counts as read from the name only if no support reference took its
    // place.
    result.billRefFromName = !supportReference && referenceFromName;
    result.memberSince = supportStart;
    result.memberStatus = status;
    result.accompanimentLabel = label;
    co_return result;
}

// Always ends with a partner unless an exception gets through: when no source gives one, a
// labelled placeholder is enriched in its stead.
Task<PartnerData> PartnerResolver::fetch(QString conversationId) {
    // The conversation and its support-inbox row are read together.
    Task<PartnerConversationInfo> conversation = loadConversation(conversationId);
    Task<std::optional<PartnerSupportSummary>> summaryRead = fetchSupportSummary(conversationId);
    // Both tasks are created before the first is awaited; creating the second after this line
    // would make the two reads wait for each other.
    const PartnerConversationInfo info = co_await std::move(conversation);
    const std::optional<PartnerSupportSummary> summary = co_await std::move(summaryRead);
    // An inbox row is enough to make this a support conversation, even if the conversation itself
    // could not be read.
    const bool support = info.isSupportInbox() || summary.has_value();
    std::optional<PartnerData> partner;
    if (support) partner = co_await resolveSupportPartner(info, summary);
    // Also reached when the support sources gave nothing, so a support conversation can still show
    // one of its members.
    if (!partner) {
        if (const auto counterpart = info.pickCounterpart()) partner = co_await fetchMember(*counterpart);
    }
    if (!partner) {
        const QString channel = info.channel.value_or(QString());
        // The placeholder has no member id or phone of its own, but enrichment can still find
        // facts through the ids in the conversation and the inbox row.
        PartnerData fallback;
        fallback.provider = info.channel;
        fallback.name = resolveEffectiveSupportDisplayName(channel, supportVisibleFallbackName(channel, support), support, QString());
        partner = fallback;
    }
    co_return co_await enrichPartner(*partner, info, summary);
}

} // namespace kavelin::message
