/*
 * Chooses the name, phone and source under which an inbox conversation shows its contact. Hints
 * are first gathered from the contact and conversation maps and their metadata, each under a fixed
 * order of preference. The resolver then tries the candidate names from most to least preferred
 * and takes the first that is not a placeholder, a business name, a line code or a phone number.
 * When none passes, it falls back to the phone, then to a fixed title for the channel. Names are
 * compared through a canonical identity, but shown as they were written.
 */
#include "workspace_inbox/kavelin_contact_identity.h"

#include "chat_values/json_values.h"
#include "chat_rules/support_channel.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QVarLengthArray>
#include <algorithm>
#include <string_view>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// Every key a hint is looked up under.
enum HintKey {
    kPreferredDisplayName,
    kWorkspaceDisplayName,
    kUnknownContactDisplayName,
    kWhatsappProfileName,
    kRawWhatsappDisplayName,
    kComputedDisplayName,
    kSynchronizedDisplayName,
    kSyncedContactName,
    kContactDisplayName,
    kSynchronizedContactName,
    kMemberDisplayName,
    kIsMemberResolved,
    kProfileKind,
    kLinkedMemberId,
    kHintKeys
};
// Listed in the order of HintKey, because the enumerator is the index both here and in
// HintMembers::at; a key added or moved in one must be added or moved in the other.
constexpr std::string_view kHintKeyNames[kHintKeys] = {
    "preferred_display_name", "workspace_display_name", "unknown_contact_display_name", "whatsapp_profile_name",
    "raw_whatsapp_display_name", "computed_display_name", "synchronized_display_name", "synced_contact_name",
    "contact_display_name", "synchronized_contact_name", "member_display_name", "is_member_resolved",
    "profile_kind", "linked_member_id"};

// The hint members of one map, each found once.
struct HintMembers {
    json::View at[kHintKeys];

    explicit HintMembers(const KavelinMapView &map) {
        // The slots are worked out at compile time from the key names, so building a HintMembers
        // costs only the search through the map.
        static constexpr auto keySlots = member_index_detail::rowKeySlots(kHintKeyNames);
        kavelinFindMembers(map, kHintKeyNames, keySlots, at);
    }
};

// The four places a hint is looked up, in order, and where its text is made.
struct IdentityHintSources {
    HintMembers maps[4]; // 0 contact, 1 contact metadata, 2 conversation, 3 conversation metadata
    json::TextStore *texts = nullptr;
};

struct HintCandidate {
    int source; // an index of IdentityHintSources::maps
    HintKey key;
};

// The order of the candidates is the order of preference: the first one that yields a text ends
// the search. Texts are made through the sources' text store.
std::optional<QString> firstPayloadText(const IdentityHintSources &s, std::initializer_list<HintCandidate> candidates) {
    for (const HintCandidate &candidate : candidates)
        if (auto text = kavelinNullableText(s.maps[candidate.source].at[candidate.key], s.texts)) return text;
    return std::nullopt;
}

std::optional<QString> hintInAllFour(const IdentityHintSources &s, HintKey key) {
    return firstPayloadText(s, {{0, key}, {1, key}, {2, key}, {3, key}});
}

// The lower-cased name's ASCII letters and digits. Made for every candidate of every title: on
// the stack, each character lower-cased alone (no character lower-cases to more than one ASCII
// letter or digit, and white space is dropped either way).
using CanonicalIdentity = QVarLengthArray<QChar, 64>;

// Accented letters are dropped, not folded: "Zoé-Luc 2" becomes "zoluc2". hasCanonicalIdentity
// repeats this lower-casing and filter, so the two must change together or business names stop
// matching.
void canonicalContactIdentityInto(const QString &name, CanonicalIdentity &canonical) {
    canonical.clear();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        char16_t lower = u;
        if (u >= u'A' && u <= u'Z') lower = char16_t(u - u'A' + u'a');
        else if (u >= 0x80) lower = c.toLower().unicode();
        if ((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9')) canonical.append(QChar(lower));
    }
}

// The view borrows the array's storage: the array must outlive it and not be refilled while it is
// in use.
QStringView viewOf(const CanonicalIdentity &canonical) { return QStringView(canonical.data(), canonical.size()); }

// The whole identity must match, so "Support" is generic and "Support Paris" is not. "Contact
// WhatsApp" and "Conversation Kavelin", two of the resolver's own fallback titles, are covered
// too, so neither is taken for a real name when it comes back in a row.
bool isGenericContactIdentity(QStringView canonical) {
    static const QLatin1String generic[] = {
        QLatin1String("contactsupport"), QLatin1String("support"),      QLatin1String("contactwhatsapp"),
        QLatin1String("whatsapp"),       QLatin1String("conversationkavelin"), QLatin1String("conversation"),
        QLatin1String("contactinconnu"), QLatin1String("unknowncontact"), QLatin1String("unknown")};
    for (const QLatin1String text : generic)
        if (canonical == text) return true;
    return false;
}

// One ASCII letter is enough to make the text a name; without letters, six digits make it a phone.
// "+33 6 12 34" has seven digits and counts as a phone, "12345" does not, nor does "Shop 123456".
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
    // A phone already written as "+" and its digits (as rows carry it) is its own display.
    if (phone->size() > 1 && phone->front() == QLatin1Char('+')
        && std::all_of(phone->begin() + 1, phone->end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return *phone;
    // One place for the plus sign and one for each character of the input: the loop can't write
    // past the end, even when every character is a digit. "(06) 12-34" gives "+061234"; no country
    // code is worked out.
    QString digits(phone->size() + 1, Qt::Uninitialized);
    QChar *out = digits.data();
    qsizetype kept = 0;
    out[kept++] = QLatin1Char('+');
    for (const QChar c : *phone)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out[kept++] = c;
    // Only the plus sign was written, so there was no digit and the contact has no phone to show.
    if (kept == 1) return {};
    digits.truncate(kept);
    return digits;
}

// Used only to infer that the contact is a member. The name still has to pass
// safeContactDisplayName before it is shown.
bool hasCredibleMemberDisplayName(const std::optional<QString> &name) {
    if (!name || identityLooksLikePhone(*name)) return false;
    CanonicalIdentity canonical;
    canonicalContactIdentityInto(*name, canonical);
    return !isGenericContactIdentity(viewOf(canonical));
}

// A line's code ("wa1" … "whatsapp5") in a canonical identity (only a-z and 0-9).
bool isLineCodeIdentity(QStringView canonical) {
    const qsizetype size = canonical.size();
    // The shortest code, "wa1", has three characters. Only one final digit is cut off, so "wa12"
    // leaves the stem "wa1" and is no line code.
    if (size < 3) return false;
    const QChar last = canonical.back();
    if (last < QLatin1Char('1') || last > QLatin1Char('5')) return false;
    const QStringView stem = canonical.first(size - 1);
    return stem == QLatin1String("wa") || stem == QLatin1String("whatsapp");
}

// Whether `name`'s canonical identity is `canonical`, walked without making it: the business's
// own names are asked about for every candidate of every title.
bool hasCanonicalIdentity(const QString &name, QStringView canonical) {
    qsizetype at = 0;
    const qsizetype size = canonical.size();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        char16_t lower = u;
        if (u >= u'A' && u <= u'Z') lower = char16_t(u - u'A' + u'a');
        else if (u >= 0x80) lower = c.toLower().unicode();
        if (!((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9'))) continue;
        // Fails on the first character that differs or that goes beyond the identity's end.
        if (at == size || canonical[at] != QChar(lower)) return false;
        ++at;
    }
    // A name that ends early is no match either: "Kavelin" does not have the identity
    // "kavelinpro".
    return at == size;
}

// The business senders' names as given: at most a handful, looked through in turn.
using ExcludedIdentities = QVarLengthArray<const QString *, 6>;

bool isExcludedIdentity(QStringView canonical, const ExcludedIdentities &excluded) {
    for (const QString *name : excluded)
        if (hasCanonicalIdentity(*name, canonical)) return true;
    return false;
}

// Gives back the trimmed name with its case, accents and punctuation when it may be shown as a
// title, else nothing. The canonical identity serves only the tests.
std::optional<QString> safeContactDisplayName(const std::optional<QString> &name, const ExcludedIdentities &excluded) {
    if (!name) return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || message::isInvalidKavelinDisplayPlaceholder(trimmed)) return std::nullopt;
    CanonicalIdentity made;
    canonicalContactIdentityInto(trimmed, made);
    const QStringView canonical = viewOf(made);
    // An empty identity means the name holds no ASCII letter or digit, as with "--".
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
    // Reached only by a value that none of the cases lists.
    return {};
}

QString kavelinContactIdentitySourceText(KavelinContactIdentitySource source) {
    return QStringLiteral("KavelinContactIdentitySource.") + kavelinContactIdentitySourceName(source);
}

// One shared instance, made on first use and kept until the program ends, so callers may hold the
// reference.
const KavelinContactIdentityHints &KavelinContactIdentityHints::empty() {
    static const KavelinContactIdentityHints hints;
    return hints;
}

KavelinContactIdentityHints KavelinContactIdentityHints::fromPayloadMaps(const KavelinMapView &contactRow,
                                                                         const KavelinMapView &conversationRow,
                                                                         json::TextStore *texts) {
    const json::View contactMetadata = contactRow.at("metadata");
    const json::View conversationMetadata = conversationRow.at("metadata");
    // The conversation's maps are searched before the contact's so that their results can be
    // reused below when both sides read the same map.
    const HintMembers conversationMembers(conversationRow);
    const HintMembers conversationMetadataMembers{KavelinMapView(conversationMetadata)};
    // A flat row's contact is the row itself with its ids and phone laid over, and reads the
    // row's own metadata: with no hint laid over either, their hints are found once.
    const bool contactIsConversation = contactRow.map() == conversationRow.map() && !contactRow.laysOverAnyOf(kHintKeyNames)
                                       && !conversationRow.laysOverAnyOf(kHintKeyNames);
    // The position in this list is the source number used by the candidates below: contact,
    // contact metadata, conversation, conversation metadata.
    const IdentityHintSources s{{contactIsConversation ? conversationMembers : HintMembers(contactRow),
                                 contactMetadata == conversationMetadata ? conversationMetadataMembers
                                                                         : HintMembers(KavelinMapView(contactMetadata)),
                                 conversationMembers, conversationMetadataMembers},
                                texts};
    KavelinContactIdentityHints hints;
    // The contact's own map is exhausted before its metadata, so its unknown_contact_display_name
    // beats a preferred_display_name in the metadata. The conversation's maps are asked only for
    // the unknown-contact name.
    hints.preferredDisplayName = firstPayloadText(
        s, {{0, kPreferredDisplayName}, {0, kWorkspaceDisplayName}, {0, kUnknownContactDisplayName},
            {1, kPreferredDisplayName}, {1, kWorkspaceDisplayName}, {1, kUnknownContactDisplayName},
            {2, kUnknownContactDisplayName}, {3, kUnknownContactDisplayName}});
    // The raw WhatsApp name is taken only from the contact's side, and within each map after the
    // profile name.
    hints.whatsappProfileName = firstPayloadText(
        s, {{0, kWhatsappProfileName}, {0, kRawWhatsappDisplayName}, {1, kWhatsappProfileName},
            {1, kRawWhatsappDisplayName}, {2, kWhatsappProfileName}, {3, kWhatsappProfileName}});
    hints.computedDisplayName = hintInAllFour(s, kComputedDisplayName);
    // The conversation's maps are asked for synchronized_contact_name where the contact's are
    // asked for synchronized_display_name and synced_contact_name.
    hints.synchronizedDisplayName = firstPayloadText(
        s, {{0, kSynchronizedDisplayName}, {0, kSyncedContactName}, {0, kContactDisplayName},
            {1, kSynchronizedDisplayName}, {1, kSyncedContactName}, {1, kContactDisplayName},
            {2, kSynchronizedContactName}, {2, kContactDisplayName}, {3, kSynchronizedContactName},
            {3, kContactDisplayName}});
    hints.memberDisplayName = hintInAllFour(s, kMemberDisplayName);

    // The first map with a non-null flag decides, even when the flag reads false; the flags of
    // later maps are then not looked at.
    for (const HintMembers &map : s.maps) {
        const json::View flag = map.at[kIsMemberResolved];
        if (flag.isNull()) continue;
        hints.memberResolved = kavelinFlag(flag);
        break;
    }
    // Entered after a flag that read false as well as when there was none: a profile kind of
    // "member" in any case, a linked member id or a credible member name each make the contact a
    // member.
    if (!hints.memberResolved) {
        const auto kind = hintInAllFour(s, kProfileKind);
        hints.memberResolved = (kind && kind->toLower() == QLatin1String("member"))
                               || hintInAllFour(s, kLinkedMemberId).has_value()
                               || hasCredibleMemberDisplayName(hints.memberDisplayName);
    }
    return hints;
}

// For example, with no member, a preferred name "Support", a contact name "+33612345678" and a
// WhatsApp profile name "Blue Bakery", the first is generic and the second a phone, so the result
// is "Blue Bakery" with source whatsappProfile.
KavelinResolvedContactIdentity resolveKavelinContactIdentity(const KavelinContactIdentityInput &input) {
    using Source = KavelinContactIdentitySource;
    static const QString noChannel;
    static const std::optional<QString> absent;
    // Turns a null pointer into an absent name. The reference return type avoids copying the text,
    // and needs `absent` to outlive the call.
    const auto text = [](const std::optional<QString> *name) -> const std::optional<QString> & { return name ? *name : absent; };
    const QString &channelName = input.channel ? *input.channel : noChannel;
    const bool messenger = isMessengerSupportChannel(channelName);
    // A Messenger conversation gets no phone, neither beside the name nor as its title.
    const QString phone = messenger ? QString() : identityPhone(text(input.contactPhone));
    // Holds pointers into the input, which must stay alive during the call. It stays empty for
    // Messenger, where business names are therefore not rejected.
    ExcludedIdentities excluded;
    if (!messenger)
        for (const QString *name : input.businessSenderNames)
            if (name) excluded.append(name);
    // Room for the two member entries and the five common ones. The order is the preference, and
    // the source travels with each name so the result can say where it came from.
    QVarLengthArray<std::pair<const std::optional<QString> *, Source>, 7> candidates;
    if (input.memberResolved) {
        candidates.append({input.memberDisplayName, Source::linkedMember});
        // The computed name comes up again below as a synchronized contact's; for a member it is
        // tried here first, and so is reported as the linked member's.
        candidates.append({input.computedDisplayName, Source::linkedMember});
    }
    candidates.append({input.preferredDisplayName, Source::workspaceContact});
    candidates.append({input.contactDisplayName, Source::workspaceContact});
    candidates.append({input.whatsappProfileName, Source::whatsappProfile});
    candidates.append({input.computedDisplayName, Source::synchronizedContact});
    candidates.append({input.synchronizedDisplayName, Source::synchronizedContact});
    for (const auto &[name, source] : candidates) {
        // An absent or blank name is never safe: skipped before any rule looks at it.
        if (!name || !name->has_value() || (*name)->isEmpty()) continue;
        if (auto safe = safeContactDisplayName(*name, excluded)) return {*safe, phone, source};
    }
    // With no usable name the phone serves as both title and phone; past this line there is none,
    // so the fallbacks return an empty one.
    if (!phone.isEmpty()) return {phone, phone, Source::phone};
    CanonicalIdentity channel;
    canonicalContactIdentityInto(channelName, channel);
    // Comparing identities lets "WhatsApp" and "whats-app" match, while "whatsapp2" goes on to the
    // conversation fallback.
    if (viewOf(channel) == QLatin1String("whatsapp"))
        return {QStringLiteral("Contact WhatsApp"), QString(), Source::whatsappFallback};
    return {messenger ? QStringLiteral("Contact Messenger") : QStringLiteral("Conversation Kavelin"), QString(),
            Source::conversationFallback};
}

} // namespace kavelin::workspace_inbox
