#include "workspace_inbox/kavelin_contact_identity.h"

#include "chat_values/json_values.h"
#include "chat_rules/support_channel.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QSet>
#include <QVarLengthArray>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// The four places a hint is looked up, in order.
struct IdentityHintSources {
    KavelinMapView contact;
    KavelinMapView contactMetadata;
    KavelinMapView conversation;
    KavelinMapView conversationMetadata;
};

std::optional<QString> hintPayloadText(const KavelinMapView &map, const char *key) {
    const json::View value = map.member(key);
    if (value.isNull()) return std::nullopt;
    QString text = json_values::text(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

struct HintCandidate {
    int source; // 0 contact, 1 contact metadata, 2 conversation, 3 conversation metadata
    const char *key;
};

std::optional<QString> firstPayloadText(const IdentityHintSources &s, std::initializer_list<HintCandidate> candidates) {
    const KavelinMapView *maps[] = {&s.contact, &s.contactMetadata, &s.conversation, &s.conversationMetadata};
    for (const HintCandidate &candidate : candidates)
        if (auto text = hintPayloadText(*maps[candidate.source], candidate.key)) return text;
    return std::nullopt;
}

std::optional<QString> hintInAllFour(const IdentityHintSources &s, const char *key) {
    return firstPayloadText(s, {{0, key}, {1, key}, {2, key}, {3, key}});
}

// The lower-cased name's ASCII letters and digits. Made for every candidate of every title: one
// buffer, each character lower-cased alone (no character lower-cases to more than one ASCII
// letter or digit, and white space is dropped either way).
QString canonicalContactIdentity(const QString &name) {
    QString canonical(name.size(), Qt::Uninitialized);
    QChar *out = canonical.data();
    qsizetype kept = 0;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        char16_t lower = u;
        if (u >= u'A' && u <= u'Z') lower = char16_t(u - u'A' + u'a');
        else if (u >= 0x80) lower = c.toLower().unicode();
        if ((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9')) out[kept++] = QChar(lower);
    }
    canonical.truncate(kept);
    return canonical;
}

bool isGenericContactIdentity(const QString &canonical) {
    static const QSet<QString> generic{QStringLiteral("contactsupport"),      QStringLiteral("support"),
                                       QStringLiteral("contactwhatsapp"),     QStringLiteral("whatsapp"),
                                       QStringLiteral("conversationkavelin"), QStringLiteral("conversation"),
                                       QStringLiteral("contactinconnu"),      QStringLiteral("unknowncontact"),
                                       QStringLiteral("unknown")};
    return generic.contains(canonical);
}

bool identityLooksLikePhone(const QString &text) {
    int digits = 0;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return false;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ++digits;
    }
    return digits >= 6;
}

QString identityPhone(const std::optional<QString> &phone) {
    if (!phone) return {};
    QString digits(phone->size() + 1, Qt::Uninitialized);
    QChar *out = digits.data();
    qsizetype kept = 0;
    out[kept++] = QLatin1Char('+');
    for (const QChar c : *phone)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out[kept++] = c;
    if (kept == 1) return {};
    digits.truncate(kept);
    return digits;
}

bool hasCredibleMemberDisplayName(const std::optional<QString> &name) {
    return name && !identityLooksLikePhone(*name) && !isGenericContactIdentity(canonicalContactIdentity(*name));
}

// A line's code ("wa1" … "whatsapp5") in a canonical identity (only a-z and 0-9).
bool isLineCodeIdentity(const QString &canonical) {
    const qsizetype size = canonical.size();
    if (size < 3) return false;
    const QChar last = canonical.back();
    if (last < QLatin1Char('1') || last > QLatin1Char('5')) return false;
    const QStringView stem = QStringView(canonical).first(size - 1);
    return stem == QLatin1String("wa") || stem == QLatin1String("whatsapp");
}

// Whether `name`'s canonical identity is `canonical`, walked without making it: the business's
// own names are asked about for every candidate of every title.
bool hasCanonicalIdentity(const QString &name, const QString &canonical) {
    qsizetype at = 0;
    const qsizetype size = canonical.size();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        char16_t lower = u;
        if (u >= u'A' && u <= u'Z') lower = char16_t(u - u'A' + u'a');
        else if (u >= 0x80) lower = c.toLower().unicode();
        if (!((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9'))) continue;
        if (at == size || canonical[at] != QChar(lower)) return false;
        ++at;
    }
    return at == size;
}

// The business senders' names as given: at most a handful, looked through in turn.
using ExcludedIdentities = QVarLengthArray<const QString *, 6>;

bool isExcludedIdentity(const QString &canonical, const ExcludedIdentities &excluded) {
    for (const QString *name : excluded)
        if (hasCanonicalIdentity(*name, canonical)) return true;
    return false;
}

std::optional<QString> safeContactDisplayName(const std::optional<QString> &name, const ExcludedIdentities &excluded) {
    if (!name) return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || message::isInvalidKavelinDisplayPlaceholder(trimmed)) return std::nullopt;
    const QString canonical = canonicalContactIdentity(trimmed);
    if (canonical.isEmpty() || isExcludedIdentity(canonical, excluded) || isGenericContactIdentity(canonical)) return std::nullopt;
    if (isLineCodeIdentity(canonical) || identityLooksLikePhone(trimmed)) return std::nullopt;
    return trimmed;
}

} // namespace

QString kavelinContactIdentitySourceName(KavelinContactIdentitySource source) {
    switch (source) {
    case KavelinContactIdentitySource::workspaceContact: return QStringLiteral("workspaceContact");
    case KavelinContactIdentitySource::whatsappProfile: return QStringLiteral("whatsappProfile");
    case KavelinContactIdentitySource::synchronizedContact: return QStringLiteral("synchronizedContact");
    case KavelinContactIdentitySource::linkedMember: return QStringLiteral("linkedMember");
    case KavelinContactIdentitySource::phone: return QStringLiteral("phone");
    case KavelinContactIdentitySource::whatsappFallback: return QStringLiteral("whatsappFallback");
    case KavelinContactIdentitySource::conversationFallback: return QStringLiteral("conversationFallback");
    }
    return {};
}

QString kavelinContactIdentitySourceText(KavelinContactIdentitySource source) {
    return QStringLiteral("KavelinContactIdentitySource.") + kavelinContactIdentitySourceName(source);
}

const KavelinContactIdentityHints &KavelinContactIdentityHints::empty() {
    static const KavelinContactIdentityHints hints;
    return hints;
}

KavelinContactIdentityHints KavelinContactIdentityHints::fromPayloadMaps(const KavelinMapView &contactRow,
                                                                         const KavelinMapView &conversationRow) {
    const IdentityHintSources s{contactRow, contactRow.member("metadata"), conversationRow,
                                conversationRow.member("metadata")};
    KavelinContactIdentityHints hints;
    hints.preferredDisplayName = firstPayloadText(
        s, {{0, "preferred_display_name"}, {0, "workspace_display_name"}, {0, "unknown_contact_display_name"},
            {1, "preferred_display_name"}, {1, "workspace_display_name"}, {1, "unknown_contact_display_name"},
            {2, "unknown_contact_display_name"}, {3, "unknown_contact_display_name"}});
    hints.whatsappProfileName = firstPayloadText(
        s, {{0, "whatsapp_profile_name"}, {0, "raw_whatsapp_display_name"}, {1, "whatsapp_profile_name"},
            {1, "raw_whatsapp_display_name"}, {2, "whatsapp_profile_name"}, {3, "whatsapp_profile_name"}});
    hints.computedDisplayName = hintInAllFour(s, "computed_display_name");
    hints.synchronizedDisplayName = firstPayloadText(
        s, {{0, "synchronized_display_name"}, {0, "synced_contact_name"}, {0, "contact_display_name"},
            {1, "synchronized_display_name"}, {1, "synced_contact_name"}, {1, "contact_display_name"},
            {2, "synchronized_contact_name"}, {2, "contact_display_name"}, {3, "synchronized_contact_name"},
            {3, "contact_display_name"}});
    hints.memberDisplayName = hintInAllFour(s, "member_display_name");

    const KavelinMapView *maps[] = {&s.contact, &s.contactMetadata, &s.conversation, &s.conversationMetadata};
    for (const KavelinMapView *map : maps) {
        const json::View flag = map->member("is_member_resolved");
        if (flag.isNull()) continue;
        hints.memberResolved = kavelinFlag(flag);
        break;
    }
    if (!hints.memberResolved) {
        const auto profileKind = hintInAllFour(s, "profile_kind");
        hints.memberResolved = (profileKind && profileKind->toLower() == QLatin1String("member"))
                               || hintInAllFour(s, "linked_member_id").has_value()
                               || hasCredibleMemberDisplayName(hints.memberDisplayName);
    }
    return hints;
}

KavelinResolvedContactIdentity resolveKavelinContactIdentity(const KavelinContactIdentityInput &input) {
    using Source = KavelinContactIdentitySource;
    const bool messenger = isMessengerSupportChannel(input.channel);
    const QString phone = messenger ? QString() : identityPhone(input.contactPhone);
    ExcludedIdentities excluded;
    if (!messenger)
        for (const auto &name : input.businessSenderNames)
            if (name) excluded.append(&*name);
    QVarLengthArray<std::pair<const std::optional<QString> *, Source>, 7> candidates;
    if (input.memberResolved) {
        candidates.append({&input.memberDisplayName, Source::linkedMember});
        candidates.append({&input.computedDisplayName, Source::linkedMember});
    }
    candidates.append({&input.preferredDisplayName, Source::workspaceContact});
    candidates.append({&input.contactDisplayName, Source::workspaceContact});
    candidates.append({&input.whatsappProfileName, Source::whatsappProfile});
    candidates.append({&input.computedDisplayName, Source::synchronizedContact});
    candidates.append({&input.synchronizedDisplayName, Source::synchronizedContact});
    for (const auto &[name, source] : candidates) {
        // An absent or blank name is never safe: skipped before any rule looks at it.
        if (!name->has_value() || (*name)->isEmpty()) continue;
        if (auto safe = safeContactDisplayName(*name, excluded)) return {*safe, phone, source};
    }
    if (!phone.isEmpty()) return {phone, phone, Source::phone};
    if (canonicalContactIdentity(input.channel) == QLatin1String("whatsapp"))
        return {QStringLiteral("Contact WhatsApp"), QString(), Source::whatsappFallback};
    return {messenger ? QStringLiteral("Contact Messenger") : QStringLiteral("Conversation Kavelin"), QString(),
            Source::conversationFallback};
}

} // namespace kavelin::workspace_inbox
