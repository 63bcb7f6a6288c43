/*
 * Turns one support-inbox row, or a delta carrying one, into a conversation record. Two readers do
 * the work: one looks keys up by name in small hash indexes over the row and its nested maps, the
 * other asks the slots of a row read that already holds the hydrations' writes. Both list their
 * candidate keys in order of precedence and share the value helpers below, so a change of
 * precedence has to be made in both to keep them matching. Order matters inside each: channel and
 * business number come first, then phone and name candidates, then the visible name, and the
 * sender identity last.
 */
#include "chat_models/support_inbox_conversation.h"

#include "chat_models/inbox_sender_identity.h"
#include "chat_models/support_inbox_row_read.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/json_values.h"
#include "chat_values/support_inbox_last_type.h"
#include "chat_values/support_visible_identity.h"

#include <QRegularExpression>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <QTimeZone>
#include <cmath>
#include <cstring>
#include <limits>

namespace kavelin::message {

namespace support_row_detail {

// The members of one map by key, read in one pass: a row is asked some seventy keys, most of
// them absent, each a scan of its members otherwise. A map of more than kIndexedLimit members
// is left to its own keyed look-up, so that no sender can make this table's probes long.
class MemberIndex {
public:
    // The index keeps the view and raw pointers to the key bytes, so the value behind `map` must
    // outlive it. For anything but an object `_mask` stays 0 and member() answers absent without
    // touching the slots, which are not initialised then.
    explicit MemberIndex(json::View map) : _map(map) {
        if (!map.isObject()) return;
        if (!reserve(map.size())) return;
        for (const json::View::Member member : map.members()) add(member.key, member.value);
    }
    explicit MemberIndex(const SupportInboxRow &row) : MemberIndex(row.base()) {}
    // A copy would carry all the slots along, those never cleared included.
    MemberIndex(const MemberIndex &) = delete;
    MemberIndex &operator=(const MemberIndex &) = delete;

    // As View::member: absent when absent or when the map is no object.
    json::View member(std::string_view key) const {
        // Asked before `_mask`, which is 0 for an oversized map as well: in the other order a map
        // of 65 members would look empty.
        if (_ownLookUp) return _map.member(key);
        if (_mask == 0) return {};
        const quint32 hash = SupportInboxRow::hashOf(key);
        // Linear probing, wrapped by the mask. It ends because the table is at most half full, so
        // an unused slot is met sooner or later, and an unused slot proves the key absent.
        for (std::size_t at = hash & _mask;; at = (at + 1) & _mask) {
            const Slot &slot = _slots[at];
            if (!slot.used) return {};
            // The hash is compared first, so key bytes are only compared when the hashes agree.
            if (slot.hash == hash && std::string_view(slot.key, slot.length) == key) return _values[slot.value];
        }
    }

private:
    // Tied to kSlotCount: 64 members ask for 2 * 64 = 128 slots, the largest table reserve() can
    // make. Raising this limit alone would let it run past the array.
    static constexpr std::size_t kIndexedLimit = 64;
    static constexpr std::size_t kSlotCount = 128; // twice the limit: probes stay short

    // Plain bytes, cleared only as far as the table in use reaches.
    struct Slot {
        // Points into the map's own bytes and is not terminated; `length` bounds it.
        const char *key;
        quint32 length;
        quint32 hash;
        // An index instead of the view itself keeps the slot plain enough to be cleared with
        // memset.
        quint32 value; // into _values
        bool used;
    };

    // A table twice the members' count (at least 16 slots); false when the map is left to its
    // own keyed look-up.
    bool reserve(std::size_t members) {
        // Nothing is added for such a map; member() hands each question to the view kept in
        // `_map`.
        if (members > kIndexedLimit) {
            _ownLookUp = true;
            return false;
        }
        // Doubling keeps the capacity a power of two, which masking with capacity - 1 needs. For
        // 20 members the target is 40, so 16 grows to 32 and then 64.
        std::size_t capacity = 16;
        while (capacity < 2 * members) capacity *= 2;
        // Slots past the capacity stay uninitialised; no probe reaches them, since positions are
        // masked to the table in use.
        std::memset(static_cast<void *>(_slots), 0, capacity * sizeof(Slot));
        _mask = capacity - 1;
        return true;
    }

    // A key seen again answers its last value (as the reader keeps it).
    void add(std::string_view key, json::View value) {
        // Must be the same hash as in member(), or stored keys would not be found again.
        const quint32 hash = SupportInboxRow::hashOf(key);
        std::size_t at = hash & _mask;
        for (; _slots[at].used; at = (at + 1) & _mask) {
            Slot &slot = _slots[at];
            if (slot.hash == hash && std::string_view(slot.key, slot.length) == key) {
                // The value is replaced in place, so a repeated key takes no second slot and the
                // table stays at most half full.
                _values[slot.value] = value;
                return;
            }
        }
        // The size is taken before the append below, so it is the index the new value is about to
        // get.
        _slots[at] = Slot{key.data(), quint32(key.size()), hash, quint32(_values.size()), true};
        _values.append(value);
    }

    json::View _map;
    bool _ownLookUp = false;
    // Capacity - 1 of the table in use; 0 means that there is no table.
    std::size_t _mask = 0;
    Slot _slots[kSlotCount];
    // Inline room for as many values as may be indexed, so filling it needs no heap.
    QVarLengthArray<json::View, kIndexedLimit> _values;
};

// One place the reader looks: a map (possibly absent, then null) and a key.
struct Source {
    // Borrowed: the index must live as long as the source is used.
    const MemberIndex *map;
    std::string_view key;
};

// An index over something that is no object answers absent, so callers need not check whether the
// map exists.
json::View valueAt(const Source &source) { return source.map->member(source.key); }

// The first source holding a non-null value; its value even when blank (no fall-through).
json::View firstPresent(std::initializer_list<Source> sources) {
    for (const Source &source : sources) {
        const json::View value = valueAt(source);
        if (!value.isNull()) return value;
    }
    return {};
}

// Gives " Anna " as "Anna", while "   " and " Null " both give none.
std::optional<QString> cleanText(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json_values::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

// With "label_color" blank and "label_color_hex" set, this gives none, because the blank is the
// first non-null value; firstNonEmpty would go on to the hex.
std::optional<QString> cleanThen(std::initializer_list<Source> sources) { return cleanText(firstPresent(sources)); }

// The first source whose clean text is not empty (falls through blanks).
std::optional<QString> firstNonEmpty(std::initializer_list<Source> sources) {
    for (const Source &source : sources)
        if (auto text = cleanText(valueAt(source))) return text;
    return std::nullopt;
}

// Null is false, and a number is true unless zero. Text counts only when it spells "true" in any
// letter case, so the number 1 is true while the text "1" is false.
bool flag(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0.0;
    return json_values::text(value).toLower() == QLatin1String("true");
}

// Whole numbers are taken as they are; what json_values::wholeNumber does not accept goes on to
// the real and text readings below.
std::optional<qint64> wholeNumber(json::View value) {
    if (auto whole = json_values::wholeNumber(value)) return whole;
    if (value.isReal()) {
        const double number = value.number();
        // Converting a double outside the range of qint64 is undefined, so NaN, the infinities and
        // magnitudes near 2^63 (about 9.22e18) give none before the cast.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
        // Cut toward zero: 3.9 gives 3 and -3.9 gives -3.
        return qint64(std::trunc(number));
    }
    if (value.isNull() || value.isStructured() || value.isBool()) return std::nullopt;
    bool ok = false;
    // Decimal text only: " 42 " gives 42, while "4.2", letters or a number too large for 64 bits
    // clear `ok` and give none.
    const qint64 parsed = json_values::text(value).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// ISO-8601 text; a time without an offset is a wall time of the workspace's zone.
std::optional<Instant> date(json::View value) {
    // Numbers are not taken as times, so an epoch count gives none.
    if (!value.isString()) return std::nullopt;
    // ASCII bytes are read in place (the same reading, the same trimming): no text is made.
    const std::string_view bytes = value.text();
    // The Latin-1 reading treats each byte as one character, which would split a multi-byte UTF-8
    // sequence; text with such bytes goes through a QString instead.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const auto parse = [&](Instant::MissingOffset missing) {
        return ascii ? Instant::parseIso8601Latin1(bytes, missing) : Instant::parseIso8601(value.string(), missing);
    };
    // An offset in the text settles the instant, so the workspace's zone is consulted only when
    // this strict reading fails.
    if (auto withOffset = parse(Instant::MissingOffset::reject)) return withOffset;
    // Read as UTC first just to get the wall-clock figures; text that fails here too is no time at
    // all.
    const auto asUtc = parse(Instant::MissingOffset::utc);
    if (!asUtc) return std::nullopt;
    const int offset = workspaceTimeZone().offsetFromUtc(asUtc->toDateTime());
    // Moves the wall time to its real instant. In a zone two hours ahead, 10:00 is read as 10:00
    // UTC, the offset is 7200 seconds, and taking off 7,200,000,000 microseconds leaves 08:00 UTC.
    return asUtc->plusMicros(-qint64(offset) * 1000 * 1000);
}

// Only the first non-null value is tried: when it is no readable time the result is none, even if
// a later source holds a good one.
std::optional<Instant> dateThen(std::initializer_list<Source> sources) { return date(firstPresent(sources)); }

// A map read in place when the value is one; decoded from its text (and kept here) otherwise;
// absent for anything else.
class DecodedMap {
public:
    explicit DecodedMap(json::View value) {
        if (value.isObject()) _inPlace = value;
        else if (auto map = decodeSupportIdentityMap(value)) {
            // Moved into the member before the view is made, since a view of the local `map` would
            // dangle after the constructor.
            _decoded = std::move(*map);
            _inPlace = json::View(*_decoded);
        }
    }
    // A copied view would still point into the other object's `_decoded`.
    DecodedMap(const DecodedMap &) = delete;
    DecodedMap &operator=(const DecodedMap &) = delete;

    // Valid only while this object lives, and for a map read in place also while the value it came
    // from lives.
    json::View map() const { return _inPlace; }

private:
    json::View _inPlace;
    std::optional<Json> _decoded;
};

// Tells a country code such as "DE" from a country name such as "Germany" in the "country" column,
// which may hold either.
bool isTwoLetters(const QString &value) {
    return isTwoAsciiLetters(value); // the texts read here are trimmed
}

// The labels' text: the list of its objects when it holds any, else the value as it came ("[]"
// for none). Written from the row in place.
QString labelsText(json::View raw, qsizetype &objects) {
    // Set before anything below can throw, so the caller gets a count on every path.
    objects = 0;
    if (raw.isArray())
        for (const json::View element : raw.items())
            if (element.isObject()) ++objects;
    // Whatever is thrown while writing the labels is caught here, so unwritable labels cost the
    // row its labels text and not the whole record.
    try {
        if (objects > 0) {
            // Entries that are no objects are dropped: from [{"a":1}, 5, null] the text is
            // [{"a":1}] and `objects` is 1.
            QByteArray text = "[";
            for (const json::View element : raw.items()) {
                if (!element.isObject()) continue;
                // A size above 1 means that an element already follows the opening bracket, so a
                // comma is due.
                if (text.size() > 1) text.append(',');
                text.append(json::dump(element));
            }
            text.append(']');
            return QString::fromUtf8(text);
        }
        if (raw.isNull()) return QStringLiteral("[]");
        // An array without objects, or a value that is no array, keeps its own form: [1,2] stays
        // [1,2] with a count of 0.
        return QString::fromUtf8(json::dump(raw));
    } catch (...) {
        return QStringLiteral("[]");
    }
}

// The visible name of a parsed row, from the name candidates read into it; `rowDisplayName` is the
// row's own "display_name", a late fallback.
QString visibleDisplayName(const SupportInboxConversationParsedData &p, const QString &fallbackLabel, const QString &phone,
                           std::optional<QString> rowDisplayName) {
    // Reads its candidates out of `p`, so the channel, phoneNorm, the name fields, the age label,
    // the profile kind and the member flag must be filled before the call. A field filled later
    // would be missed without any error.
    return resolveEffectiveSupportDisplayName(
        p.channel, fallbackLabel, true, phone,
        SupportDisplayNameCandidates{
            .computedDisplayName = p.computedDisplayName,
            .memberDisplayName = p.memberDisplayName,
            .unknownContactDisplayName = p.unknownContactDisplayName,
            .rawWhatsappDisplayName = p.rawWhatsappDisplayName,
            .fallbackDisplayName = std::move(rowDisplayName),
            .phoneNorm = p.phoneNorm,
            .contactAgeLabel = p.contactAgeLabel,
            .profileKind = p.profileKind,
            .isMemberResolved = p.isMemberResolved,
            .stripContactAgeLabel = true,
        });
}

// The profile code depends on the channel, so `p.channel` must be set before this is called.
void takeSenderIdentity(SupportInboxConversationParsedData &p, const InboxSenderIdentity &sender) {
    p.senderProfileCode = sender.effectiveProfileCode(p.channel);
    p.senderDisplayNumber = sender.effectiveDisplayNumber();
    p.senderDisplayName = sender.effectiveDisplayName();
    p.senderPhoneNumberId = sender.effectivePhoneNumberId();
    p.senderWabaId = sender.effectiveWabaId();
}

} // namespace support_row_detail

// Goes through the slot reader. The temporary read lives until the record is filled, and `row`
// outlives them both.
SupportInboxConversationParsedData parseSupportInboxConversation(const Json &row) {
    return parseSupportInboxRowRead(SupportInboxRowRead(json::View(row)));
}

// The keyed reader. Each decoded map is declared before the index over it, because the index holds
// views into the map; the locals are then destroyed in the right order too.
SupportInboxConversationParsedData parseSupportInboxConversation(const SupportInboxRow &row) {
    namespace d = support_row_detail;
    using S = d::Source;
    const d::MemberIndex rowIndex(row);
    const d::MemberIndex *r = &rowIndex;
    // The first non-null value is settled on before it is known to be a map. A
    // "conversation_metadata" holding text that does not decode leaves the metadata absent;
    // "metadata" is not tried after it.
    const d::DecodedMap metadataMap(d::firstPresent({{r, "conversation_metadata"}, {r, "metadata"}, {r, "meta"}}));
    const json::View metadata = metadataMap.map();
    const d::MemberIndex metadataIndex(metadata);
    const d::DecodedMap senderIdentityMap(
        d::firstPresent({{&metadataIndex, "sender_identity"}, {&metadataIndex, "senderIdentity"}}));
    const d::MemberIndex senderIdentityIndex(senderIdentityMap.map());
    // The map nested inside the metadata is asked only for the display phone number, as the last
    // resort for the business's number.
    const d::DecodedMap nestedMap(metadataIndex.member("metadata"));
    const d::MemberIndex nestedIndex(nestedMap.map());
    const d::MemberIndex *m = &metadataIndex;
    const d::MemberIndex *si = &senderIdentityIndex;
    const d::MemberIndex *n = &nestedIndex;

    SupportInboxConversationParsedData p;
    const json::View id = d::firstPresent({S{r, "conv_id"}, S{r, "conversation_id"}});
    p.convId = json_values::text(id);
    const json::View channel = rowIndex.member("channel");
    // Only a missing or null channel becomes "members"; a blank one stays an empty text. "
    // WhatsApp " becomes "whatsapp", the form the later readers work with.
    p.channel = channel.isNull() ? QStringLiteral("members") : json_values::text(channel).trimmed().toLower();
    const QString fallbackLabel = supportVisibleFallbackName(p.channel, true);

    // The business's own number, so it never becomes the customer's phone.
    const auto businessNumber = d::firstNonEmpty({S{r, "sender_display_number"}, S{m, "sender_display_number"},
                                                  S{m, "senderDisplayNumber"}, S{si, "sender_display_number"},
                                                  S{si, "senderDisplayNumber"}, S{n, "display_phone_number"},
                                                  S{n, "displayPhoneNumber"}});
    QList<Json> excluded;
    if (businessNumber) excluded.append(Json(*businessNumber));
    // The candidates stand in order of preference, the row before its metadata for each spelling,
    // and the business's number is ruled out among them.
    const QString customerPhone = firstNormalizedSupportCustomerPhone(
        {d::valueAt(S{r, "phone_e164"}), d::valueAt(S{m, "phone_e164"}), d::valueAt(S{m, "phoneE164"}),
         d::valueAt(S{m, "wa_id_digits"}), d::valueAt(S{m, "waIdDigits"}), d::valueAt(S{r, "phone"}),
         d::valueAt(S{m, "phone"}), d::valueAt(S{r, "phone_norm"}), d::valueAt(S{m, "phone_norm"}),
         d::valueAt(S{m, "phoneNorm"})},
        excluded);
    p.phone = customerPhone.isEmpty() ? std::nullopt : std::optional<QString>(customerPhone);
    // The row's value decides when it is not null: a blank "phone_norm" there gives none, whatever
    // the metadata says.
    p.phoneNorm = d::cleanThen({S{r, "phone_norm"}, S{m, "phone_norm"}, S{m, "phoneNorm"}});
    // phoneNorm is a candidate for the visible name, so the business's own number must be gone
    // before that name is worked out.
    if (supportPhoneMatchesSenderDisplayNumber(p.phoneNorm, businessNumber)) p.phoneNorm.reset();

    const auto countryText = d::cleanText(rowIndex.member("country"));
    auto isoHint = d::cleanThen({S{r, "country_iso"}, S{r, "country_code"}});
    // A two-letter "country" serves as the hint only when neither code column gave one.
    if (!isoHint && countryText && d::isTwoLetters(*countryText)) isoHint = countryText;
    p.countryIso = isoFromPhone(customerPhone, isoHint);
    // With "DE" in the column p.country stays none and the text can only act as a hint; with
    // "Germany" it is kept as the country's name.
    if (countryText && !d::isTwoLetters(*countryText)) p.country = countryText;

    // Falls through blanks, so an empty column on the row does not hide a name held in the
    // metadata.
    p.computedDisplayName = d::firstNonEmpty({S{r, "computed_display_name"}, S{m, "computed_display_name"},
                                              S{m, "computedDisplayName"}, S{m, "effective_display_name"},
                                              S{m, "effectiveDisplayName"}});
    p.memberDisplayName =
        d::firstNonEmpty({S{r, "member_display_name"}, S{m, "member_display_name"}, S{m, "memberDisplayName"}});
    p.unknownContactDisplayName = d::firstNonEmpty({S{r, "unknown_contact_display_name"},
                                                    S{m, "unknown_contact_display_name"},
                                                    S{m, "unknownContactDisplayName"}});
    // Captures the index by reference and serves the raw name, the last type and the sender
    // identity, so it must not leave this function.
    const auto rowMember = [&rowIndex](std::string_view key) { return rowIndex.member(key); };
    p.rawWhatsappDisplayName = extractSupportRawWhatsappDisplayName(
        rowMember, [&metadataIndex](std::string_view key) { return metadataIndex.member(key); });
    p.contactAgeLabel = d::cleanThen({S{r, "contact_age_label"}, S{m, "contact_age_label"}, S{m, "contactAgeLabel"}});
    p.profileKind = d::cleanThen({S{r, "profile_kind"}, S{m, "profile_kind"}, S{m, "profileKind"}});
    // The first non-null value decides: an explicit false on the row wins over a true in the
    // metadata.
    p.isMemberResolved = d::flag(d::firstPresent({S{r, "is_member_resolved"}, S{m, "is_member_resolved"},
                                                  S{m, "isMemberResolved"}}));

    // Placed after every field it draws on; see visibleDisplayName.
    p.displayName = d::visibleDisplayName(p, fallbackLabel, customerPhone, d::cleanText(rowIndex.member("display_name")));

    p.avatarUrl = d::cleanText(rowIndex.member("avatar_url"));
    p.lastText = d::cleanText(rowIndex.member("last_text"));
    p.lastType = resolveSupportInboxLastType(rowMember);
    p.lastMessageAt = d::date(rowIndex.member("last_message_at"));
    p.lastCreatedAt = d::dateThen({S{r, "last_created_at"}, S{r, "last_created"}, S{r, "last_time"}});
    const auto status = d::cleanThen({S{r, "conversation_status"}, S{r, "conversation_state"}, S{r, "conversation_status_norm"}});
    // "open" stands in for a missing status and also for a blank first one, since cleanThen does
    // not look past it.
    p.status = status ? status->toLower() : QStringLiteral("open");
    p.createdAt = d::dateThen({S{r, "conversation_created_at"}, S{r, "created_at"}});
    p.updatedAt = d::dateThen({S{r, "conversation_updated_at"}, S{r, "updated_at"}});
    p.deliveredAt = d::date(rowIndex.member("delivered_at"));
    p.readAt = d::date(rowIndex.member("read_at"));
    p.duration = d::wholeNumber(rowIndex.member("duration"));

    // Anything but an array leaves the list empty. A null element is kept as the text "null", so
    // the list has as many entries as the array.
    const json::View labelIds = d::firstPresent({S{r, "label_ids"}, S{r, "labels_ids"}});
    if (labelIds.isArray())
        for (const json::View element : labelIds.items())
            p.labelIds.append(element.isNull() ? QStringLiteral("null") : json_values::text(element));
    // Also fills p.labelCount, through the reference parameter.
    p.labelsJson = d::labelsText(rowIndex.member("labels"), p.labelCount);
    p.labelName = d::cleanText(rowIndex.member("label_name"));
    p.labelColor = d::cleanThen({S{r, "label_color"}, S{r, "label_color_hex"}});
    p.assistantName = d::cleanThen({S{r, "assistant_name"}, S{r, "assigned_to_name"}});
    p.assignedToMemberId = d::cleanThen({S{r, "assigned_to_member_id"}, S{r, "assigned_to_uuid"}, S{r, "assigned_to"}});
    p.assignedBadgeText = d::cleanThen({S{r, "assigned_badge_text"}, S{r, "badge_text"}});
    p.assignedColorHex = d::cleanThen({S{r, "assigned_color_hex"}, S{r, "color_hex"}});
    p.isAssignedToMe = d::flag(rowIndex.member("is_assigned_to_me"));
    p.isUnassigned = d::flag(rowIndex.member("is_unassigned"));
    p.externalContactId = d::cleanText(rowIndex.member("external_contact_id"));
    p.isBlocked = d::flag(d::firstPresent({S{r, "is_blocked"}, S{r, "blocked"}}));
    p.blockedAt = d::date(rowIndex.member("blocked_at"));
    p.blockedReason = d::cleanText(rowIndex.member("blocked_reason"));
    // A missing or unreadable count is 0, unlike the duration, which stays none.
    p.unreadCount = d::wholeNumber(rowIndex.member("unread_count")).value_or(0);
    p.lastMessageFromCustomer = d::flag(rowIndex.member("last_message_from_customer"));
    p.isBlacklisted = d::flag(rowIndex.member("is_blacklisted"));
    p.blacklistedAt = d::date(rowIndex.member("blacklisted_at"));
    p.blacklistedReason = d::cleanText(rowIndex.member("blacklisted_reason"));
    p.storageBucket = d::cleanText(rowIndex.member("storage_bucket"));
    p.storageArchivedAt = d::date(rowIndex.member("storage_archived_at"));
    p.hasArchivedMessages = d::flag(rowIndex.member("has_archived_messages"));
    p.latestMessageUpdatedAt = d::date(rowIndex.member("latest_message_updated_at"));

    const InboxSenderIdentity sender = InboxSenderIdentity::fromMembers(rowMember, p.channel);
    d::takeSenderIdentity(p, sender);
    return p;
}

namespace support_read_detail {

using K = SupportRowKey;
using M = SupportInboxRowRead::Map;

// One place a reader looks: a map of the row read and a key.
struct Cell {
    M map;
    K key;
};

// A none with a lasting address, for code that binds a reference to a clean text.
const std::optional<QString> kNoText;

// The clean text of the first place that holds a non-null value, even when that text is none
// (no fall-through).
std::optional<QString> cleanThen(const SupportInboxRowRead &read, std::initializer_list<Cell> cells) {
    for (const Cell &cell : cells)
        if (!read.isNull(cell.key, cell.map)) return read.text(cell.key, cell.map);
    return std::nullopt;
}

// The raw value, for fields such as times and label ids that need more than clean text.
json::View firstPresent(const SupportInboxRowRead &read, std::initializer_list<Cell> cells) {
    for (const Cell &cell : cells)
        if (!read.isNull(cell.key, cell.map)) return read.value(cell.key, cell.map);
    return {};
}

// The first clean text that is not none (falls through blanks).
std::optional<QString> firstNonEmpty(const SupportInboxRowRead &read, std::initializer_list<Cell> cells) {
    for (const Cell &cell : cells)
        if (auto text = read.text(cell.key, cell.map)) return text;
    return std::nullopt;
}

bool flagAt(const SupportInboxRowRead &read, K key, M map = M::row) {
    // A flag written by a hydration wins; only a slot without one is read from its value by the
    // lenient rule.
    if (const auto written = read.writtenFlag(key, map)) return *written;
    return support_row_detail::flag(read.value(key, map));
}

// The comparison form of a phone (supportPhoneMatchesSenderDisplayNumber's): normalised, with
// one "00" international prefix dropped.
QString phoneKeyOf(QString phone) {
    // "+0049301" becomes "+49301", so a number written with the 00 prefix compares equal to the
    // same number written with a plus. The input must be normalised already, as only a leading
    // "+00" is recognised.
    if (phone.startsWith(QLatin1String("+00"))) phone = QStringLiteral("+") + phone.mid(3);
    return phone;
}

// Whether a clean phone's comparison form is `key` (a non-empty one): "+digits" and bare digits
// compared in place, any other form through normalizePhone.
bool hasPhoneKey(const QString &phone, const QString &key) {
    // The quick way has to give the same answer as phoneKeyOf(normalizePhone(phone)). With
    // "0049301" and the key "+49301", the bare digits lose their 00 and leave "49301", which
    // equals the key behind its plus.
    const QStringView trimmed = QStringView(phone).trimmed();
    const qsizetype first = !trimmed.isEmpty() && trimmed.front() == QLatin1Char('+') ? 1 : 0;
    // Empty text and a lone "+" have no digits and so take the general way.
    bool onlyDigits = trimmed.size() > first;
    // Only ASCII digits qualify; digits of other scripts, spaces and punctuation are left to
    // normalizePhone.
    for (qsizetype i = first; onlyDigits && i < trimmed.size(); ++i)
        onlyDigits = trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9');
    if (!onlyDigits) return phoneKeyOf(normalizePhone(phone)) == key;
    // normalizePhone gives "+" and the digits.
    QStringView digits = trimmed.mid(first);
    if (digits.startsWith(QLatin1String("00"))) digits = digits.mid(2);
    // The size test comes first and also guards front(): a key of matching size has at least one
    // character.
    return key.size() == digits.size() + 1 && key.front() == QLatin1Char('+') && QStringView(key).mid(1) == digits;
}

// The first candidate whose normalised phone is not empty and is not the business's number
// (`excluded`: its comparison form, empty when none).
QString customerPhone(const SupportInboxRowRead &read, std::initializer_list<Cell> cells, const QString &excluded) {
    const auto keyOf = phoneKeyOf;
    for (const Cell &cell : cells) {
        const auto clean = read.text(cell.key, cell.map);
        if (!clean) continue;
        QString phone = normalizePhone(*clean);
        if (phone.isEmpty()) continue;
        // The 00 prefix is dropped for the comparison only; the phone returned keeps the form
        // normalizePhone gave it.
        if (!excluded.isEmpty() && keyOf(phone) == excluded) continue;
        return phone;
    }
    // An empty text means that no candidate was left; the caller turns it into none.
    return {};
}

// The last-message type rule over the row's places: each of its keys found once per process.
std::optional<QString> lastTypeOf(const SupportInboxRowRead &read) {
    // Worked out on the first call and shared by the later ones; the language makes this
    // initialisation thread-safe. A key without a slot is stored as -1.
    static const auto places = [] {
        std::array<int, std::size(SupportLastTypeInputs::kKeys)> found{};
        for (std::size_t i = 0; i < found.size(); ++i) found[i] = SupportInboxRowRead::slotOf(SupportLastTypeInputs::kKeys[i]);
        return found;
    }();
    SupportLastTypeInputs inputs;
    // A key without a slot is looked up by name in the row as read.
    for (std::size_t i = 0; i < places.size(); ++i)
        inputs.values[i] = places[i] >= 0 ? read.value(K(places[i])) : read.base().member(SupportLastTypeInputs::kKeys[i]);
    // The most common row: a declared "text" and none of the other hints. The rule reads no text
    // then (the sticker and emoji texts only count beside no type, a sticker or an image type).
    constexpr std::size_t kDeclaredCount = 3, kStickerEmoji = 3, kLastStickerEmoji = 4, kHints = 9;
    // The constants above are positions in SupportLastTypeInputs::kKeys: 0 to 2 are the declared
    // types, 3 and 4 the emoji places, 9 onward the other hints, while 5 to 8 are left untested.
    // Reordering that list without changing them would make the shortcut look at the wrong values.
    const json::View *declared = nullptr;
    for (std::size_t i = 0; i < kDeclaredCount && !declared; ++i)
        if (!inputs.values[i].isNull()) declared = &inputs.values[i];
    // The match is exact: "Text" or " text" takes the full rule, as does a row where any tested
    // hint is not null.
    if (declared && declared->isString() && declared->text() == "text" && inputs.values[kStickerEmoji].isNull() &&
        inputs.values[kLastStickerEmoji].isNull() &&
        std::all_of(inputs.values.begin() + kHints, inputs.values.end(), [](json::View value) { return value.isNull(); })) {
        // One shared QString, so the common row costs no new text.
        static const QString text = QStringLiteral("text");
        return text;
    }
    return resolveSupportInboxLastType(inputs);
}

} // namespace support_read_detail

std::optional<QString> supportInboxRawWhatsappDisplayName(const SupportInboxRowRead &read, SupportInboxRowRead::Map metadata) {
    using K = SupportRowKey;
    using M = SupportInboxRowRead::Map;
    // Every key of the row is tried before any of the metadata, so even the row's last choice
    // beats the metadata's first.
    for (const K key : {K::rawWhatsappDisplayName, K::rawDisplayName, K::rawName, K::waDisplayName, K::whatsappDisplayName,
                        K::customerDisplayName, K::contactDisplayName, K::requesterDisplayName})
        if (auto text = read.text(key, M::row)) return text;
    // Broader than the row's list: here "profile_name", "name" and "full_name" count as well.
    // `metadata` picks the map that is asked.
    for (const K key : {K::rawWhatsappDisplayName, K::rawDisplayName, K::lastWhatsappDisplayName, K::waDisplayName,
                        K::whatsappDisplayName, K::rawWhatsappDisplayNameCamel, K::lastWhatsappDisplayNameCamel,
                        K::customerDisplayName, K::contactDisplayName, K::requesterDisplayName, K::profileName, K::name,
                        K::fullName})
        if (auto text = read.text(key, metadata)) return text;
    return std::nullopt;
}

InboxSenderIdentity supportInboxSenderIdentity(const SupportInboxRowRead &read, const QString &channel) {
    using K = SupportRowKey;
    using M = SupportInboxRowRead::Map;
    // The maps are the outer loop, so place counts before spelling: a "profile_code" on the row
    // beats a "sender_profile_code" in the metadata. Blank texts are passed over.
    const auto first = [&](std::initializer_list<K> keys) -> std::optional<QString> {
        for (const M map : {M::row, M::senderMetadata, M::senderIdentityOfSenderMetadata})
            for (const K key : keys)
                if (auto text = read.text(key, map)) return text;
        return std::nullopt;
    };
    // Either spelling is enough. A written false settles its own spelling without reading the
    // value under it, and the other spelling is still asked.
    const auto enriched = [&read](M map) {
        for (const K key : {K::senderIdentityEnriched, K::senderIdentityEnrichedCamel}) {
            if (const auto written = read.writtenFlag(key, map)) {
                if (*written) return true;
                continue;
            }
            if (InboxSenderIdentity::isEnrichedMark(read.value(key, map))) return true;
        }
        return false;
    };
    auto profileCode = first({K::senderProfileCode, K::senderProfileCodeCamel, K::profileCode});
    auto displayNumber = first({K::senderDisplayNumber, K::senderDisplayNumberCamel, K::displayNumber});
    // A row's own "display_name" (and its metadata's) is the contact's name.
    auto displayName = first({K::senderDisplayName, K::senderDisplayNameCamel});
    // Only inside the sender-identity map does a plain "display_name" name the sender, so it is
    // asked there and nowhere else.
    if (!displayName) displayName = read.text(K::displayName, M::senderIdentityOfSenderMetadata);
    // Never used as the sender's name; its presence alone keeps the identity from counting as
    // bare.
    const bool contactName = read.text(K::displayName, M::row) || read.text(K::displayName, M::senderMetadata);
    auto phoneNumberId = first({K::senderPhoneNumberId, K::senderPhoneNumberIdCamel, K::phoneNumberId});
    auto wabaId = first({K::senderWabaId, K::senderWabaIdCamel, K::wabaId});
    // Must be worked out before the fields are moved into fromFields below.
    const bool anyField = profileCode || displayNumber || displayName || phoneNumberId || wabaId || contactName;
    const bool isEnriched = enriched(M::row) || enriched(M::senderMetadata) || enriched(M::senderIdentityOfSenderMetadata);
    // Bare needs all three: the whatsapp channel, not one field found, and no enriched mark in any
    // of the three maps. A whatsapp row with nothing but a "display_name" is therefore not bare.
    const bool bare = channel.trimmed().toLower() == QLatin1String("whatsapp") && !anyField && !isEnriched;
    return InboxSenderIdentity::fromFields(std::move(profileCode), std::move(displayNumber), std::move(displayName),
                                           std::move(phoneNumberId), std::move(wabaId), bare);
}

namespace support_read_detail {

// The record's values read from the row read into `p` (a fresh record, filled where it stands).
void fillFromRead(const SupportInboxRowRead &read, SupportInboxConversationParsedData &p) {
    namespace d = support_row_detail;
    namespace e = support_read_detail;
    using C = e::Cell;
    using K = SupportRowKey;
    using M = SupportInboxRowRead::Map;
    // `m` is the metadata the record reads. The sender identity at the end asks M::senderMetadata,
    // which is chosen separately, so the two must not be swapped.
    constexpr M r = M::row, m = M::metadata, si = M::senderIdentity, n = M::nested;

    {
        // A text with visible ASCII ends is its own clean text, which the hydrations made already.
        const K idKey = read.isNull(K::convId) ? K::conversationId : K::convId;
        const json::View id = read.value(idKey);
        // An id that is not plain text, or whose clean text is none (one spelt "null", for
        // instance), goes through json_values::text unchanged instead of being lost.
        const auto &clean = supportIsPlainText(id) ? read.text(idKey) : e::kNoText;
        p.convId = clean ? *clean : json_values::text(id);
    }
    p.channel = read.isNull(K::channel) ? QStringLiteral("members") : read.channel();
    const QString fallbackLabel = supportVisibleFallbackName(p.channel, true);

    // The business's own number, so it never becomes the customer's phone.
    const auto businessNumber = e::firstNonEmpty(
        read, {C{r, K::senderDisplayNumber}, C{m, K::senderDisplayNumber}, C{m, K::senderDisplayNumberCamel},
               C{si, K::senderDisplayNumber}, C{si, K::senderDisplayNumberCamel}, C{n, K::displayPhoneNumber},
               C{n, K::displayPhoneNumberCamel}});
    // Empty when there is no business number or it does not normalise; then no candidate is
    // excluded and phoneNorm is left alone.
    const QString businessKey = businessNumber ? e::phoneKeyOf(normalizePhone(*businessNumber)) : QString();
    // The same order of preference as in the keyed reader; the first phone that survives is the
    // customer's.
    const QString phone = e::customerPhone(read,
                                           {C{r, K::phoneE164}, C{m, K::phoneE164}, C{m, K::phoneE164Camel}, C{m, K::waIdDigits},
                                            C{m, K::waIdDigitsCamel}, C{r, K::phone}, C{m, K::phone}, C{r, K::phoneNorm},
                                            C{m, K::phoneNorm}, C{m, K::phoneNormCamel}},
                                           businessKey);
    p.phone = phone.isEmpty() ? std::nullopt : std::optional<QString>(phone);
    // Taken apart from the phone above and not normalised here, which is why it needs its own
    // check against the business's number.
    p.phoneNorm = e::cleanThen(read, {C{r, K::phoneNorm}, C{m, K::phoneNorm}, C{m, K::phoneNormCamel}});
    // supportPhoneMatchesSenderDisplayNumber over the key worked out once.
    if (p.phoneNorm && !businessKey.isEmpty() && e::hasPhoneKey(*p.phoneNorm, businessKey)) p.phoneNorm.reset();

    const auto countryText = read.text(K::country);
    auto isoHint = e::cleanThen(read, {C{r, K::countryIso}, C{r, K::countryCode}});
    if (!isoHint && countryText && d::isTwoLetters(*countryText)) isoHint = countryText;
    p.countryIso = isoFromPhone(phone, isoHint);
    if (countryText && !d::isTwoLetters(*countryText)) p.country = countryText;

    p.computedDisplayName =
        e::firstNonEmpty(read, {C{r, K::computedDisplayName}, C{m, K::computedDisplayName}, C{m, K::computedDisplayNameCamel},
                                C{m, K::effectiveDisplayName}, C{m, K::effectiveDisplayNameCamel}});
    p.memberDisplayName =
        e::firstNonEmpty(read, {C{r, K::memberDisplayName}, C{m, K::memberDisplayName}, C{m, K::memberDisplayNameCamel}});
    p.unknownContactDisplayName = e::firstNonEmpty(read, {C{r, K::unknownContactDisplayName}, C{m, K::unknownContactDisplayName},
                                                          C{m, K::unknownContactDisplayNameCamel}});
    p.rawWhatsappDisplayName = supportInboxRawWhatsappDisplayName(read, m);
    p.contactAgeLabel = e::cleanThen(read, {C{r, K::contactAgeLabel}, C{m, K::contactAgeLabel}, C{m, K::contactAgeLabelCamel}});
    p.profileKind = e::cleanThen(read, {C{r, K::profileKind}, C{m, K::profileKind}, C{m, K::profileKindCamel}});
    // Stops at the first place that is not null, whatever its flag says, so a false on the row is
    // not overruled by the metadata.
    for (const C cell : {C{r, K::isMemberResolved}, C{m, K::isMemberResolved}, C{m, K::isMemberResolvedCamel}})
        if (!read.isNull(cell.key, cell.map)) {
            p.isMemberResolved = e::flagAt(read, cell.key, cell.map);
            break;
        }

    // Comes after the channel, phoneNorm and every name candidate, since it reads them back from
    // `p`.
    p.displayName = d::visibleDisplayName(p, fallbackLabel, phone, read.text(K::displayName));

    p.avatarUrl = read.text(K::avatarUrl);
    p.lastText = read.text(K::lastText);
    p.lastType = e::lastTypeOf(read);
    p.lastMessageAt = d::date(read.value(K::lastMessageAt));
    p.lastCreatedAt = d::date(e::firstPresent(read, {C{r, K::lastCreatedAt}, C{r, K::lastCreated}, C{r, K::lastTime}}));
    const auto status =
        e::cleanThen(read, {C{r, K::conversationStatus}, C{r, K::conversationState}, C{r, K::conversationStatusNorm}});
    p.status = status ? status->toLower() : QStringLiteral("open");
    p.createdAt = d::date(e::firstPresent(read, {C{r, K::conversationCreatedAt}, C{r, K::createdAt}}));
    p.updatedAt = d::date(e::firstPresent(read, {C{r, K::conversationUpdatedAt}, C{r, K::updatedAt}}));
    p.deliveredAt = d::date(read.value(K::deliveredAt));
    p.readAt = d::date(read.value(K::readAt));
    p.duration = d::wholeNumber(read.value(K::duration));

    const json::View labelIds = e::firstPresent(read, {C{r, K::labelIds}, C{r, K::labelsIds}});
    if (labelIds.isArray())
        for (const json::View element : labelIds.items())
            p.labelIds.append(element.isNull() ? QStringLiteral("null") : json_values::text(element));
    p.labelsJson = d::labelsText(read.value(K::labels), p.labelCount);
    p.labelName = read.text(K::labelName);
    p.labelColor = e::cleanThen(read, {C{r, K::labelColor}, C{r, K::labelColorHex}});
    p.assistantName = e::cleanThen(read, {C{r, K::assistantName}, C{r, K::assignedToName}});
    p.assignedToMemberId = e::cleanThen(read, {C{r, K::assignedToMemberId}, C{r, K::assignedToUuid}, C{r, K::assignedTo}});
    p.assignedBadgeText = e::cleanThen(read, {C{r, K::assignedBadgeText}, C{r, K::badgeText}});
    p.assignedColorHex = e::cleanThen(read, {C{r, K::assignedColorHex}, C{r, K::colorHex}});
    p.isAssignedToMe = e::flagAt(read, K::isAssignedToMe);
    p.isUnassigned = e::flagAt(read, K::isUnassigned);
    p.externalContactId = read.text(K::externalContactId);
    // "blocked" is asked only when "is_blocked" is null: an explicit false there is final.
    for (const K key : {K::isBlocked, K::blocked})
        if (!read.isNull(key)) {
            p.isBlocked = e::flagAt(read, key);
            break;
        }
    p.blockedAt = d::date(read.value(K::blockedAt));
    p.blockedReason = read.text(K::blockedReason);
    p.unreadCount = d::wholeNumber(read.value(K::unreadCount)).value_or(0);
    p.lastMessageFromCustomer = e::flagAt(read, K::lastMessageFromCustomer);
    p.isBlacklisted = e::flagAt(read, K::isBlacklisted);
    p.blacklistedAt = d::date(read.value(K::blacklistedAt));
    p.blacklistedReason = read.text(K::blacklistedReason);
    p.storageBucket = read.text(K::storageBucket);
    p.storageArchivedAt = d::date(read.value(K::storageArchivedAt));
    p.hasArchivedMessages = e::flagAt(read, K::hasArchivedMessages);
    p.latestMessageUpdatedAt = d::date(read.value(K::latestMessageUpdatedAt));

    // An identity the read already keeps is taken as it is; otherwise it is worked out here.
    // Either way p.channel, set near the top, decides the profile code.
    if (const auto &kept = read.keptSenderIdentity()) d::takeSenderIdentity(p, *kept);
    else d::takeSenderIdentity(p, supportInboxSenderIdentity(read, p.channel));
}

} // namespace support_read_detail

// Gives the record by value, for callers that need no shared conversation.
SupportInboxConversationParsedData parseSupportInboxRowRead(const SupportInboxRowRead &read) {
    SupportInboxConversationParsedData p;
    support_read_detail::fillFromRead(read, p);
    return p;
}

SupportInboxConversation SupportInboxConversation::fromRead(const SupportInboxRowRead &read) {
    // Filled in its shared block: no record made beside it and moved in.
    auto data = std::make_shared<SupportInboxConversationParsedData>();
    // Filled while `data` is still ours to write; the next line moves it into the conversation and
    // leaves the pointer empty.
    support_read_detail::fillFromRead(read, *data);
    SupportInboxConversation conversation(std::move(data));
    // The receipt's columns from the row's slots (as fromProjection reads them from the row).
    using K = SupportRowKey;
    // The receipt is kept under the conversation's identity and not in the record, so it can only
    // be set once the conversation exists.
    InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(
        conversation.identity(), InboxDeliveryReceipt::fromColumns(read.value(K::lastDeliveryMessageId), read.value(K::lastMessageId),
                                                                   read.value(K::lastDeliveryStatus)));
    return conversation;
}

SupportInboxConversation SupportInboxConversation::fromMap(const Json &row) {
    return fromRead(SupportInboxRowRead(json::View(row)));
}

// The keyed way to a conversation: the record is parsed first and then moved into its shared
// block, and the receipt is read from the same row by key.
SupportInboxConversation SupportInboxConversation::fromRow(const SupportInboxRow &row) {
    SupportInboxConversation conversation(
        std::make_shared<const SupportInboxConversationParsedData>(parseSupportInboxConversation(row)));
    InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(conversation.identity(),
                                                            InboxDeliveryReceipt::fromProjection(row.base()));
    return conversation;
}

// Reads only the delta's own columns and leaves the conversation unset, so it works without
// decoding the payload.
SupportInboxDeltaRow supportInboxDeltaFieldsOf(json::View row, Instant now) {
    namespace d = support_row_detail;
    SupportInboxDeltaRow delta;
    delta.convId = json_values::text(row.member("conv_id"));
    // A missing or unreadable time becomes the caller's `now`, so updatedAt always holds an
    // instant; lastMessageAt may stay none.
    delta.updatedAt = d::date(row.member("updated_at")).value_or(now);
    delta.lastMessageAt = d::date(row.member("last_message_at"));
    delta.matchesQuery = d::flag(row.member("matches_query"));
    return delta;
}

SupportInboxDeltaRow supportInboxDeltaFromMap(json::View row, Instant now) {
    SupportInboxDeltaRow delta = supportInboxDeltaFieldsOf(row, now);
    // The payload is an object or the text of one.
    const SupportRowMap payload(row.member("payload"), true);
    // The read holds views into `payload`, possibly into an object decoded there, so `payload`
    // must live until the conversation is built. Without a map the conversation stays unset and
    // the delta's other fields still stand.
    if (payload.isMap()) delta.conversation = SupportInboxConversation::fromRead(SupportInboxRowRead(payload.map()));
    return delta;
}

} // namespace kavelin::message
