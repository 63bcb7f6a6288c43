/*
 * Turns the JSON rows of a support answer into row reads and lays two look-ups over them: the
 * contact's profile, then the WhatsApp sender. Each look-up has a collect step that picks
 * candidates by row index and an apply step that merges the answers at those same indices, so rows
 * must keep their order and number in between. A read views the caller's JSON and holds its
 * changes apart as writes until they are written into a row, so that JSON must outlive the read.
 * The result is a page of reads plus `recordOf`, which tells which row's record each row takes. A
 * failed profile look-up is logged and the rows go on without it.
 */
#include "support_inbox/support_inbox_remote_page.h"

#include "support_inbox/support_remote_settings.h"
#include "chat_rules/support_visible_identity_snapshot.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "supabase/supabase_client.h"

#include <QPointer>
#include <QSet>
#include <string_view>
#include <unordered_map>

namespace kavelin::message {

namespace support_page_detail {

using K = SupportRowKey;
using M = SupportInboxRowRead::Map;
using W = SupportRowWrites;

std::optional<QString> clean(json::View value) {
    return supportCleanText(value);
}

// The sender answer's texts go into the sender cache, which outlives the page.
std::optional<QString> cleanApart(json::View value) {
    return supportCleanTextApart(value);
}

// The first place whose clean text is not none.
std::optional<QString> firstClean(const SupportInboxRowRead &read, std::initializer_list<std::pair<M, K>> cells) {
    // The order of the cells is their precedence: a later cell is read only when every earlier one
    // has no clean text.
    for (const auto &[map, key] : cells)
        if (auto text = read.text(key, map)) return text;
    return std::nullopt;
}

// As support_inbox_values::parseBool, a written flag as written.
bool readFlag(const SupportInboxRowRead &read, K key, M map = M::row) {
    // The written flag comes first so that a merge made earlier on this read wins over the JSON
    // value underneath.
    if (const auto written = read.writtenFlag(key, map)) return *written;
    return support_inbox_values::parseBool(read.value(key, map));
}

// Removes a single leading plus: "+33612" gives "33612", while "++33" would keep its second plus.
QString withoutFirstPlus(QString phone) {
    if (phone.startsWith(QLatin1Char('+'))) phone.remove(0, 1);
    return phone;
}

// Gives the digits-only key under which phones are matched: "+33612", " 33612 " and "33612" all
// give "33612". Text with other characters goes through normalizePhone first, and the key may come
// out empty.
QString phoneLookupKey(const QString &phone) {
    // normalizePhone leaves "+digits" as they are and puts a "+" before bare digits: the key of
    // either is read in place.
    const QString trimmed = phone.trimmed();
    const qsizetype first = !trimmed.isEmpty() && trimmed.front() == QLatin1Char('+') ? 1 : 0;
    // An empty text, or a "+" alone (size 1, first 1), has no digit to keep, so it takes the
    // normalizePhone path instead of being taken for a number.
    bool onlyDigits = trimmed.size() > first;
    for (qsizetype i = first; onlyDigits && i < trimmed.size(); ++i)
        onlyDigits = trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9');
    if (onlyDigits) return first ? trimmed.mid(1) : trimmed;
    return withoutFirstPlus(normalizePhone(phone));
}

// json::lenient::text(value).toLower() == word (untrimmed), for a lower-case ASCII `word` that is
// no number, flag or JSON text: ASCII bytes compared in place, others by the Unicode rules.
bool isUntrimmedWord(json::View value, std::string_view word) {
    if (!value.isString()) return false;
    const std::string_view bytes = value.text();
    // A non-ASCII byte does not settle the answer by itself: Unicode lower-casing can turn a
    // non-ASCII letter into an ASCII one, as the Kelvin sign becomes "k". Such text is therefore
    // lower-cased as a whole.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return json::lenient::text(value).toLower() == QLatin1String(word.data(), qsizetype(word.size()));
    // Sizes can be compared only now that the text is known to be ASCII, where lower-casing keeps
    // the length.
    if (bytes.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = bytes[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Already normalised values are preferred to raw phones, and the row to its metadata within each
// kind. The first clean text decides: if its key comes out empty the answer is none, and later
// cells are not tried.
std::optional<QString> lookupPhoneNorm(const SupportInboxRowRead &read) {
    const auto phone = firstClean(read, {{M::row, K::phoneNorm}, {M::metadata, K::phoneNorm}, {M::metadata, K::phoneNormCamel},
                                         {M::row, K::phoneE164}, {M::row, K::phone}, {M::metadata, K::phoneE164},
                                         {M::metadata, K::phone}});
    if (!phone) return std::nullopt;
    QString norm = phoneLookupKey(*phone);
    if (norm.isEmpty()) return std::nullopt;
    return norm;
}

// Whether the row lacks some identity a profile would give.
bool needsHydration(const SupportInboxRowRead &read, const QString &channel, const std::optional<QString> &phoneNorm,
                    const std::optional<QString> &externalId) {
    constexpr M row = M::row, metadata = M::metadata;
    // A row with neither an external id nor a phone cannot be looked up, so it is never said to
    // need a profile, however much it lacks.
    if (!support_profile_identity::isProfileIdentityChannel(channel) || (!externalId && !phoneNorm)) return false;
    // The cheap absences first: a row missing any of them needs the profile whatever the rest
    // holds (the answer is the same as when every value is worked out first).
    if (!phoneNorm) return true;
    const auto computed =
        firstClean(read, {{row, K::computedDisplayName}, {metadata, K::computedDisplayName}, {metadata, K::computedDisplayNameCamel},
                          {metadata, K::effectiveDisplayName}, {metadata, K::effectiveDisplayNameCamel}});
    if (!computed) return true;
    std::optional<QString> kind = firstClean(read, {{row, K::profileKind}, {metadata, K::profileKind}, {metadata, K::profileKindCamel}});
    if (!kind) return true;
    // Presence of the key is what counts here: a flag stored as false is an answer already given,
    // and only its absence in all three places asks for the profile.
    const bool flagKeyPresent = read.contains(K::isMemberResolved, row) || read.contains(K::isMemberResolved, metadata) ||
                                read.contains(K::isMemberResolvedCamel, metadata);
    if (!flagKeyPresent) return true;
    *kind = kind->toLower();
    // Both spellings stand for the same kind; mapping one onto the other lets the tests below
    // compare with a single word.
    if (*kind == QLatin1String("whatsapp_profile")) kind = QStringLiteral("unknown_whatsapp");
    const auto memberName =
        firstClean(read, {{row, K::memberDisplayName}, {metadata, K::memberDisplayName}, {metadata, K::memberDisplayNameCamel}});
    const auto memberId = firstClean(read, {{row, K::linkedMemberId}, {row, K::memberId}, {metadata, K::linkedMemberId},
                                            {metadata, K::linkedMemberIdCamel}, {metadata, K::memberId}});
    const auto flagText =
        firstClean(read, {{row, K::isMemberResolved}, {metadata, K::isMemberResolved}, {metadata, K::isMemberResolvedCamel}});
    // Only the word "true", in any case, resolves the member here; an absent flag or any other
    // text counts as not resolved.
    const bool resolvedFlag = flagText && flagText->toLower() == QLatin1String("true");
    if (!hasSupportResolvedMemberIdentity(channel, resolvedFlag, memberName, kind, memberId)) return true;
    const bool whatsapp = channel == QLatin1String("whatsapp");
    if (*kind == QLatin1String("member") && !hasCredibleSupportMemberDisplayName(memberName)) return true;
    // An unknown WhatsApp contact must carry its own contact name; the computed name found above
    // does not stand in for it.
    if (whatsapp && *kind == QLatin1String("unknown_whatsapp")) {
        const auto unknownName = firstClean(read, {{row, K::unknownContactDisplayName}, {metadata, K::unknownContactDisplayName},
                                                   {metadata, K::unknownContactDisplayNameCamel}});
        if (!unknownName) return true;
    }
    if (whatsapp && !supportInboxRawWhatsappDisplayName(read, metadata)) return true;
    if (whatsapp && !read.text(K::contactAgeLabel)) return true;
    // An avatar is asked for only when a member id is known, since avatars are looked up by
    // member. Without this condition a contact who is no member would be looked up again on each
    // pass.
    if (memberId) {
        const auto avatar = firstClean(read, {{row, K::avatarUrl}, {metadata, K::avatarUrl}, {metadata, K::memberAvatarUrl},
                                              {metadata, K::memberAvatarUrlCamel}});
        if (!avatar) return true;
    }
    // With every field in place, a displayed name that is a mere placeholder still calls for the
    // profile.
    return isInvalidPlaceholderName(read.text(K::displayName), channel, true);
}

// The profile merged into the row read, as the hydration of ordered rows merges it: each value
// written once, read back under the row's key and under its metadata aliases (the profile's
// fields no record reads are left out).
void mergeInto(SupportInboxRowRead &read, const support_profile_identity::ProfileMatches::Profile &texts,
               const QHash<QString, QString> &avatars) {
    // Builds two identity snapshots, the row's current one and the one the profile brings, and
    // compares them to decide whether the displayed name changes. The other profile fields are
    // written whatever that decision is.
    const QString &channel = read.channel();
    const bool visitor = channel == QLatin1String("visitor") || channel == QLatin1String("visitors") ||
                         channel == QLatin1String("webvisitor");
    const QString fallbackLabel = visitor ? QStringLiteral("Visiteur") : QStringLiteral("Contact support");

    const auto currentPhoneText = firstClean(read, {{M::row, K::phoneE164}, {M::row, K::phone}});
    const QString currentPhone = normalizePhone(currentPhoneText.value_or(QString()));
    // The same raw WhatsApp name goes into both snapshots, because it is read from the row and not
    // from the profile.
    const auto raw = supportInboxRawWhatsappDisplayName(read, M::metadata);
    SupportVisibleIdentitySnapshot current;
    current.fallbackDisplayName = read.text(K::displayName);
    current.computedDisplayName = read.text(K::computedDisplayName);
    current.memberDisplayName = read.text(K::memberDisplayName);
    current.unknownContactDisplayName = read.text(K::unknownContactDisplayName);
    current.rawWhatsappDisplayName = raw;
    // The phone stays unset rather than empty, so the snapshot tells "no phone" from a phone.
    if (!currentPhone.isEmpty()) current.phone = currentPhone;
    current.phoneNorm = read.text(K::phoneNorm);
    current.countryIso = read.text(K::countryIso);
    current.contactAgeLabel = read.text(K::contactAgeLabel);
    current.profileKind = read.text(K::profileKind);
    current.isMemberResolved = readFlag(read, K::isMemberResolved);
    current.channel = channel;
    current.supportConversation = true;
    current.fallbackLabel = fallbackLabel;

    const auto &profilePhone = texts.phoneE164;
    // The profile's phone wins; without one the row's own is carried over, so the incoming
    // snapshot is not judged poorer merely because the profile left it out.
    const auto incomingPhoneText = profilePhone ? profilePhone : currentPhoneText;
    const QString incomingPhone = normalizePhone(incomingPhoneText.value_or(QString()));
    // If the profile's phone normalises to nothing, the row's current phone still serves for
    // naming. It serves for the decision only: the phone written further down is `incomingPhone`.
    const QString decisionPhone = incomingPhone.isEmpty() ? currentPhone : incomingPhone;
    const auto &profilePhoneNorm = texts.phoneNorm;
    SupportVisibleIdentitySnapshot incoming;
    incoming.computedDisplayName = texts.computedDisplayName;
    incoming.memberDisplayName = texts.memberDisplayName;
    incoming.unknownContactDisplayName = texts.unknownContactDisplayName;
    // The member's name comes before the computed one, and the unknown contact's name is the last
    // resort.
    incoming.fallbackDisplayName = incoming.memberDisplayName       ? incoming.memberDisplayName
                                   : incoming.computedDisplayName   ? incoming.computedDisplayName
                                                                    : incoming.unknownContactDisplayName;
    incoming.rawWhatsappDisplayName = raw;
    if (!decisionPhone.isEmpty()) incoming.phone = decisionPhone;
    incoming.phoneNorm = profilePhoneNorm ? profilePhoneNorm : lookupPhoneNorm(read);
    incoming.countryIso = texts.countryIso;
    // A country missing from the profile is taken from the row, so its absence does not count
    // against the incoming identity.
    if (!incoming.countryIso) incoming.countryIso = current.countryIso;
    incoming.contactAgeLabel = texts.contactAgeLabel;
    incoming.profileKind = texts.profileKind;
    incoming.isMemberResolved = support_inbox_values::parseBool(texts.isMemberResolved);
    incoming.channel = channel;
    incoming.supportConversation = true;
    incoming.fallbackLabel = fallbackLabel;

    const bool resolvedMember = hasSupportResolvedMemberIdentity(channel, incoming.isMemberResolved, incoming.memberDisplayName,
                                                                 incoming.profileKind);
    const auto &linkedMember = texts.linkedMemberId;
    std::optional<QString> avatar;
    if (linkedMember) {
        // A member without an entry gives an empty string, and so does a blank address once
        // trimmed; both leave `avatar` unset and the row's avatar untouched.
        const QString url = avatars.value(*linkedMember).trimmed();
        if (!url.isEmpty()) avatar = url;
    }

    // The same answer in the order of cost: the comparison of both identities comes last. A
    // better name tier alone makes it an improvement (hasImprovedVisibleIdentity's first rule),
    // the tiers costing a fraction of the whole comparison.
    const bool rename = resolvedMember || isInvalidPlaceholderName(current.fallbackDisplayName, channel, true) ||
                        supportVisibleIdentityTier(incoming) > supportVisibleIdentityTier(current) ||
                        hasImprovedVisibleIdentity(current, incoming);
    // The name the row takes, worked out only when it takes one.
    QString candidateName;
    if (rename) {
        SupportDisplayNameCandidates candidates;
        candidates.computedDisplayName = incoming.computedDisplayName;
        candidates.memberDisplayName = incoming.memberDisplayName;
        candidates.unknownContactDisplayName = incoming.unknownContactDisplayName;
        candidates.rawWhatsappDisplayName = raw;
        // The name already shown stays the fallback candidate, and the profile's fallback is used
        // only when the row has none.
        candidates.fallbackDisplayName = current.fallbackDisplayName ? current.fallbackDisplayName : incoming.fallbackDisplayName;
        candidates.phoneNorm = incoming.phoneNorm;
        candidates.contactAgeLabel = incoming.contactAgeLabel;
        candidates.profileKind = incoming.profileKind;
        candidates.isMemberResolved = incoming.isMemberResolved;
        candidates.stripContactAgeLabel = true;
        candidateName = resolveEffectiveSupportDisplayName(channel, fallbackLabel, true, decisionPhone, candidates);
    }

    // Every read of the row is done: the writes follow, over the row and its metadata, which
    // becomes the row's "conversation_metadata".
    SupportRowWrites &writes = read.writeProfile();
    // The profile's, the row's and the current texts are clean texts already.
    const auto field = [&writes](W::Slot slot, const std::optional<QString> &text) {
        // An absent profile text writes nothing, so a profile that lacks a field does not erase
        // the row's value.
        if (text) writes.setCleanText(slot, *text);
    };
    field(W::computedDisplayName, texts.computedDisplayName);
    field(W::memberDisplayName, texts.memberDisplayName);
    field(W::unknownContactDisplayName, texts.unknownContactDisplayName);
    field(W::contactAgeLabel, texts.contactAgeLabel);
    field(W::profileKind, texts.profileKind);
    // A null flag means the profile says nothing and the row keeps its own; an explicit false is
    // written.
    if (!texts.isMemberResolved.isNull())
        writes.setFlag(W::isMemberResolved, support_inbox_values::parseBool(texts.isMemberResolved));
    field(W::rawDisplayName, raw);
    // This phone may be the row's own, when the profile has none, so the row then gets it back in
    // normalised form. Without a normalised phone from the profile the key is derived from it:
    // "+33612" is written with the key "33612".
    if (!incomingPhone.isEmpty()) {
        writes.setText(W::phone, incomingPhone);
        writes.setText(W::phoneNorm, profilePhoneNorm ? *profilePhoneNorm : withoutFirstPlus(incomingPhone));
    }
    field(W::countryIso, incoming.countryIso);
    field(W::linkedMemberId, linkedMember);
    // The avatar needs a resolved member as well as an address: a linked member id alone does not
    // put a member's picture on the contact.
    if (resolvedMember && avatar) writes.setText(W::avatarUrl, *avatar);
    if (rename) writes.setText(W::displayName, candidateName);
    // Set even when the name did not change: it records that a profile was merged, not that
    // something improved.
    writes.setFlag(W::profileIdentityEnriched, true);
}

// Parallel to kSenderSlots: the value read under the key at index i is written to the slot at
// index i, so both lists must keep the same order and length.
constexpr K kSenderKeys[] = {K::senderProfileCode, K::senderDisplayNumber, K::senderDisplayName, K::senderPhoneNumberId,
                             K::senderWabaId};
constexpr W::Slot kSenderSlots[] = {W::senderProfileCode, W::senderDisplayNumber, W::senderDisplayName, W::senderPhoneNumberId,
                                    W::senderWabaId};

// A WhatsApp row with the generic code "WA" needs the look-up even if it is flagged as enriched,
// which is why that test precedes the flag. Otherwise a row needs it only when it is not flagged
// and holds none of the sender values.
bool needsSender(const SupportInboxRowRead &read) {
    if (!isUntrimmedWord(read.value(K::channel), "whatsapp")) return false;
    const auto code = read.text(K::senderProfileCode);
    if (code && code->toUpper() == QLatin1String("WA")) return true;
    if (readFlag(read, K::senderIdentityEnriched)) return false;
    for (const K key : kSenderKeys)
        if (read.text(key)) return false;
    return true;
}

// "conv_id", or "conversation_id" when "conv_id" holds no value at all.
std::optional<QString> conversationIdOf(const SupportInboxRowRead &read) {
    // A conv_id that is present but has no clean text gives no id at all; conversation_id is not
    // tried in that case.
    if (!read.isNull(K::convId)) return read.text(K::convId);
    return read.text(K::conversationId);
}

// Applies the rule of the overload above to a plain JSON row. The two must agree, or an answer row
// would be filed under another id than its candidate's.
std::optional<QString> conversationIdOf(json::View row) {
    const json::View convId = row.member("conv_id");
    if (!convId.isNull()) return clean(convId);
    return clean(row.member("conversation_id"));
}

// The sender answer's rows by their conversation id (conversationIdOf), the last of an id kept.
// An id of plain ASCII bytes (no end to trim) is its own clean text: it is matched as bytes, with
// no text made; any other id through its clean text.
class AnswersById {
public:
    void add(json::View answerRow) {
        if (!answerRow.isObject()) return;
        json::View id = answerRow.member("conv_id");
        if (id.isNull()) id = answerRow.member("conversation_id");
        // One counter serves both maps, so an entry of one can be ranked against an entry of the
        // other.
        ++_added;
        if (const auto bytes = plainAscii(id)) {
            // The key is a view of the answer's own bytes, so the answer must outlive this index.
            _byBytes.insert_or_assign(*bytes, Entry{answerRow, _added});
            return;
        }
        if (const auto text = clean(id)) _byText.insert(*text, Entry{answerRow, _added});
    }
    bool isEmpty() const { return _byBytes.empty() && _byText.isEmpty(); }
    // The answer row of a candidate's (clean) id, the one added last; absent when none.
    json::View find(const QString &id) const {
        Entry found;
        char bytes[kLongestPlain];
        const qsizetype size = id.size();
        // An id longer than the buffer skips the byte map; `add` files such ids by text, so
        // nothing is lost.
        bool ascii = size <= qsizetype(kLongestPlain);
        for (qsizetype i = 0; ascii && i < size; ++i) {
            const char16_t unit = id[i].unicode();
            ascii = unit < 0x80;
            bytes[i] = char(unit);
        }
        if (ascii)
            if (const auto at = _byBytes.find(std::string_view(bytes, std::size_t(size))); at != _byBytes.end()) found = at->second;
        // Both maps can hold the same id: "c1" is filed by bytes, while " c1 " is filed by its
        // clean text "c1". If they were added first and second, their orders are 1 and 2, and the
        // second is returned.
        if (!_byText.isEmpty())
            if (const auto at = _byText.constFind(id); at != _byText.constEnd() && at->order > found.order) found = *at;
        return found.row;
    }

private:
    // Shared by the filing and the look-up: if `add` accepted longer byte keys than the buffer in
    // `find` can hold, those entries would not be found.
    static constexpr std::size_t kLongestPlain = 64;

    // The bytes of a text whose clean text they are: ASCII only, visible at both ends, not "null".
    static std::optional<std::string_view> plainAscii(json::View id) {
        if (!supportIsPlainText(id)) return std::nullopt;
        const std::string_view bytes = id.text();
        if (bytes.size() > kLongestPlain) return std::nullopt;
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        // Setting bit 0x20 lower-cases an ASCII letter, so "NULL" and "Null" are caught too. Such
        // a text is left to `clean`, since its bytes are not its clean text.
        if (bytes.size() == 4 && (bytes[0] | 0x20) == 'n' && (bytes[1] | 0x20) == 'u' && (bytes[2] | 0x20) == 'l' &&
            (bytes[3] | 0x20) == 'l')
            return std::nullopt;
        return bytes;
    }

    struct Entry {
        json::View row;
        // The default of 0 ranks below any added entry, so an empty result gives way to whatever
        // is found.
        std::size_t order = 0; // 1 for the first added
    };
    std::size_t _added = 0;
    std::unordered_map<std::string_view, Entry> _byBytes;
    QHash<QString, Entry> _byText;
};

// One answer row merged into its candidate's read, as the hydration of ordered rows merges it.
void mergeSenderAnswer(SupportInboxRowRead &read, json::View answerRow) {
    // The values are gathered before any write. A text the row already has is kept and the answer
    // fills the gaps; the profile code alone can be replaced.
    std::optional<QString> values[std::size(kSenderKeys)];
    bool anyValue = false;
    for (std::size_t i = 0; i < std::size(kSenderKeys); ++i) {
        const K key = kSenderKeys[i];
        const std::string_view name = SupportInboxRowRead::nameOf(key);
        std::optional<QString> text = read.text(key);
        if (key == K::senderProfileCode) {
            // A generic "WA" gives way to the answer's own code.
            const std::optional<QString> incoming = cleanApart(answerRow.member(name));
            // A row with "WA" takes an answer code such as "FR1", but keeps "WA" when the answer
            // has no code or "WA" again.
            if (text && text->toUpper() == QLatin1String("WA") && incoming && incoming->toUpper() != QLatin1String("WA"))
                text = incoming;
            if (!text) text = incoming;
        } else if (!text) {
            text = cleanApart(answerRow.member(name));
        }
        anyValue = anyValue || text.has_value();
        values[i] = std::move(text);
    }
    // One known value is enough to count as enriched. When the row, the answer's flag and the
    // values all say nothing, the flag is written as false and the row stays a candidate for a
    // later look-up.
    const bool enriched = readFlag(read, K::senderIdentityEnriched) ||
                          support_inbox_values::parseBool(answerRow.member("sender_identity_enriched")) || anyValue;
    SupportRowWrites &writes = read.writeSender();
    // The row's and the answer's clean texts.
    for (std::size_t i = 0; i < std::size(kSenderKeys); ++i)
        if (values[i]) writes.setCleanText(kSenderSlots[i], *values[i]);
    writes.setFlag(W::senderIdentityEnriched, enriched);
}

} // namespace support_page_detail

namespace support_inbox_page {

// The reads view the elements of `rows`, which must neither be moved nor destroyed while they are
// in use.
Rows readsOver(const std::vector<Json> &rows) {
    Rows reads;
    reads.reserve(rows.size());
    for (const Json &row : rows) reads.emplace_back(json::View(row));
    return reads;
}

bool needsSenderIdentity(const SupportInboxRowRead &read) {
    return support_page_detail::needsSender(read);
}

bool needsProfileIdentity(const SupportInboxRowRead &read) {
    namespace d = support_page_detail;
    return d::needsHydration(read, read.channel(), d::lookupPhoneNorm(read), read.text(d::K::externalContactId));
}

std::optional<QString> lookupPhoneNorm(const SupportInboxRowRead &read) {
    return support_page_detail::lookupPhoneNorm(read);
}

QString phoneLookupKey(const QString &phone) {
    return support_page_detail::phoneLookupKey(phone);
}

// Puts the page's writes back into plain JSON. With `recordOf` {2, 1, 2}, row 0 becomes a written
// copy of row 2, while rows 1 and 2 take their own writes.
std::vector<Json> writtenRows(std::vector<Json> rows, const Page &page) {
    // Rows that became another's are made first, from the rows as they came; then the others take
    // their own writes in place.
    std::vector<std::pair<std::size_t, Json>> replaced;
    for (std::size_t i = 0; i < rows.size() && i < page.recordOf.size(); ++i)
        if (const std::size_t at = page.recordOf[i]; at != i && at < rows.size()) replaced.emplace_back(i, page.rows[at].written(rows[at]));
    // `recordOf` is empty when no sender answer was applied; every row then counts as its own.
    for (std::size_t i = 0; i < rows.size() && i < page.rows.size(); ++i)
        if (i >= page.recordOf.size() || page.recordOf[i] == i) page.rows[i].writeInto(rows[i]);
    for (auto &[index, row] : replaced) rows[index] = std::move(row);
    return rows;
}

// Only objects count towards `limit`: with limit 2, an answer of object, number, object, object
// keeps the first and third elements. The log compares the full length, 4, with 2. The reads view
// the answer, so it must stay alive as long as they do.
Rows readRows(json::View answer, std::size_t limit, const QString &rpc) {
    Rows rows;
    if (answer.isArray()) {
        const std::size_t size = answer.size();
        rows.reserve(std::min(size, limit));
        for (const json::View row : answer.items()) {
            if (rows.size() >= limit) break;
            if (row.isObject()) rows.emplace_back(row);
        }
        if (size > limit)
            debuglog::write(QStringLiteral("[SupportInboxRemote]"), QStringLiteral("answer longer than asked"),
                            {{QStringLiteral("rpc"), rpc},
                             {QStringLiteral("asked"), QString::number(limit)},
                             {QStringLiteral("rows"), QString::number(size)}});
    } else if (answer.isObject() && limit > 0) {
        rows.emplace_back(answer);
    }
    return rows;
}

support_profile_identity::ProfileCandidates collectProfileCandidates(const Rows &rows, bool force) {
    namespace d = support_page_detail;
    support_profile_identity::ProfileCandidates candidates;
    candidates.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SupportInboxRowRead &row = rows[i];
        const QString &channel = row.channel();
        const auto phone = d::lookupPhoneNorm(row);
        const auto id = row.text(d::K::externalContactId);
        // `force` skips only the test of what the row lacks; the channel and the id or phone are
        // still required below, as no look-up is possible without them.
        if (!force && !d::needsHydration(row, channel, phone, id)) continue;
        if (!support_profile_identity::isProfileIdentityChannel(channel)) continue;
        if (!id && !phone) continue;
        candidates.add(i, id, phone);
    }
    return candidates;
}

void applyProfileIdentities(Rows &rows, const support_profile_identity::ProfileCandidates &candidates,
                            const std::vector<json::View> &profiles, const QHash<QString, QString> &avatars) {
    namespace d = support_page_detail;
    // The answers indexed by id and by phone once per page.
    const support_profile_identity::ProfileMatches matches(profiles);
    for (std::size_t at = 0; at < candidates.rows.size(); ++at) {
        const std::size_t index = candidates.rows[at];
        if (index >= rows.size()) continue;
        const auto &id = candidates.rowIds[at];
        const auto &phone = candidates.rowPhones[at];
        // A candidate without a matching profile is left as it was, without the enriched flag, so
        // it can be looked up again.
        if (const auto *profile = matches.of(id, phone)) d::mergeInto(rows[index], *profile, avatars);
    }
}

// When several candidate rows share an id, it is asked for once, at the place of its first row,
// but the index kept is that of the last: rows 0 and 2 with one id give a single entry in `order`
// and the index 2.
support_sender_identity::SenderCandidates collectSenderCandidates(const Rows &rows) {
    namespace d = support_page_detail;
    support_sender_identity::SenderCandidates candidates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!d::needsSender(rows[i])) continue;
        const auto id = d::conversationIdOf(rows[i]);
        if (!id) continue;
        // One hash of the id: a new one grows the table.
        const qsizetype known = candidates.rows.size();
        candidates.rows.insert(*id, i);
        if (candidates.rows.size() != known) candidates.order.append(*id);
    }
    return candidates;
}

void applySenderIdentities(Rows &rows, const support_sender_identity::SenderCandidates &candidates, json::View answer,
                           std::vector<std::size_t> &recordOf) {
    namespace d = support_page_detail;
    d::AnswersById answers;
    if (answer.isArray())
        for (const json::View answerRow : answer.items()) answers.add(answerRow);
    else answers.add(answer);
    // With no usable answer row `recordOf` stays as it was, and each row keeps its own record.
    if (answers.isEmpty()) return;
    const Instant now = Clock::shared().now(); // one read for the whole page
    SupportSenderIdentityCache &cache = SupportSenderIdentityCache::instance();
    bool merged = false;
    for (const QString &id : candidates.order) {
        const json::View found = answers.find(id);
        const std::size_t index = candidates.rows.value(id);
        if (!found.exists() || index >= rows.size()) continue;
        SupportInboxRowRead &row = rows[index];
        d::mergeSenderAnswer(row, found);
        merged = true;
        // A candidate is a WhatsApp row: its record reads the same identity, worked out once.
        InboxSenderIdentity sender = supportInboxSenderIdentity(row, QStringLiteral("whatsapp"));
        // The cache is filled before the identity is moved into the row, as the move gives up the
        // local value.
        cache.store(id, sender, QStringLiteral("support_inbox_remote"), now);
        row.keepSenderIdentity(std::move(sender));
    }
    if (!merged && candidates.rows.isEmpty()) return;
    // Every other row of a candidate's id takes that candidate's row.
    recordOf.resize(rows.size());
    // Rows that share an id thus show one identity, even those that were no candidates. If rows 0
    // and 2 share an id whose candidate is 2, `recordOf` becomes {2, 1, 2}. This holds also for an
    // id the answer did not contain.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        recordOf[i] = i;
        const auto id = d::conversationIdOf(rows[i]);
        if (!id) continue;
        const auto found = candidates.rows.constFind(*id);
        if (found != candidates.rows.constEnd() && *found != i && *found < rows.size()) recordOf[i] = *found;
    }
}

Task<Rows> hydrateProfiles(supabase::SupabaseClient *client, Rows rows, bool force,
                           support_profile_identity::HydrationStats *stats) {
    if (!client || rows.empty()) co_return rows;
    const support_profile_identity::ProfileCandidates candidates = collectProfileCandidates(rows, force);
    if (candidates.rows.empty()) co_return rows;
    try {
        const std::vector<json::Document> answers = co_await support_profile_identity::lookupProfiles(client, candidates, stats);
        // The profiles are views into `answers`, which therefore stays in scope until they have
        // been applied.
        const std::vector<json::View> profiles = support_profile_identity::profilesOf(answers);
        const QHash<QString, QString> avatars = co_await support_profile_identity::fetchMemberAvatarUrls(
            client, support_profile_identity::linkedMemberIds(profiles), stats);
        // Rows change only after both reads are done, so a failure in either one returns them
        // without a partial merge.
        applyProfileIdentities(rows, candidates, profiles, avatars);
    } catch (...) {
        support_profile_identity::logHydrationFailure(std::current_exception());
    }
    co_return rows;
}

Task<std::vector<Json>> hydrateProfileRows(supabase::SupabaseClient *client, std::vector<Json> rows, bool force,
                                           support_profile_identity::HydrationStats *stats) {
    if (!client || rows.empty()) co_return rows;
    // The reads hold views into `rows`, which stays in place until each is written into its own.
    const Rows reads = co_await hydrateProfiles(client, readsOver(rows), force, stats);
    // Each read writes into the row it views, which works because the reads keep the order of
    // `rows`.
    for (std::size_t i = 0; i < rows.size() && i < reads.size(); ++i) reads[i].writeInto(rows[i]);
    co_return rows;
}

// Profiles are merged before the sender candidates are collected, so these are chosen from the
// rows as the page will hold them.
Task<Page> hydrate(supabase::SupabaseClient *client, Rows rows, qint64 senderTimeoutMicros) {
    Page page;
    // Without a client the rows pass through unchanged and `recordOf` stays empty, which
    // writtenRows takes as each row being its own.
    if (!client || rows.empty()) {
        page.rows = std::move(rows);
        co_return page;
    }
    // The client may go while the profiles are read (its screen or session ended): no read after.
    const QPointer<supabase::SupabaseClient> alive(client);
    page.rows = co_await hydrateProfiles(client, std::move(rows), false);
    const support_sender_identity::SenderCandidates senders = collectSenderCandidates(page.rows);
    if (senders.rows.isEmpty() || !alive) co_return page;
    // The callback refers to `page` and `senders`, which live in this coroutine; awaiting the read
    // before returning keeps both alive for as long as it may be called.
    Task<void> read = support_sender_identity::readSenderIdentities(client, senders, senderTimeoutMicros, [&page, &senders](json::View answer) {
        applySenderIdentities(page.rows, senders, answer, page.recordOf);
    });
    co_await std::move(read);
    co_return page;
}

} // namespace support_inbox_page

} // namespace kavelin::message
