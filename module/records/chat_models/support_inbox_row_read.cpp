#include "chat_models/support_inbox_row_read.h"

#include "runtime/json/json_lenient.h"
#include "runtime/json/json_text_store.h"

#include <cstdint>
#include <cstring>

namespace kavelin::message {

namespace support_row_read_detail {

using namespace support_row_slots;
using K = SupportRowKey;
using Map = SupportInboxRowRead::Map;
using W = SupportRowWrites;

constexpr std::string_view kNames[] = {
#define KAVELIN_SUPPORT_ROW_NAME(id, text) text,
    KAVELIN_SUPPORT_ROW_KEYS(KAVELIN_SUPPORT_ROW_NAME)
#undef KAVELIN_SUPPORT_ROW_NAME
};
static_assert(std::size(kNames) == std::size_t(SupportRowKey::count));
static_assert(std::size_t(SupportRowKey::count) < 255);

constexpr std::size_t kLongestName = 32;

// A key's hash from its size and its first and last eight bytes, read as two words: a member's
// key is hashed once per member of every row, and a key is only taken once its bytes compare equal.
inline quint32 hashOf(std::string_view key) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t size = key.size();
    if (size >= 8) {
        std::memcpy(&head, key.data(), 8);
        std::memcpy(&tail, key.data() + size - 8, 8);
    } else if (size > 0) {
        std::memcpy(&head, key.data(), size);
    }
    const std::uint64_t mixed = (head * 0x9E3779B97F4A7C15ULL) ^ ((tail + size) * 0xC2B2AE3D27D4EB4FULL);
    return quint32(mixed >> 32) ^ quint32(mixed);
}

// The known keys in an open table four times their count: a key is found by its hash and,
// most often, one comparison.
struct KeyTable {
    static constexpr std::size_t kSlots = 1024;
    struct Slot {
        quint32 hash = 0;
        qint16 key = -1;
    };
    std::array<Slot, kSlots> entries{};
    KeyTable() {
        static_assert(kSlots >= 4 * std::size(kNames));
        for (int i = 0; i < int(std::size(kNames)); ++i) {
            const quint32 hash = hashOf(kNames[i]);
            std::size_t at = hash & (kSlots - 1);
            while (entries[at].key >= 0) at = (at + 1) & (kSlots - 1);
            entries[at] = Slot{hash, qint16(i)};
        }
    }
    int find(std::string_view key) const {
        const quint32 hash = hashOf(key);
        for (std::size_t at = hash & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
            const Slot &slot = entries[at];
            if (slot.key < 0) return -1;
            if (slot.hash == hash && kNames[slot.key] == key) return slot.key;
        }
    }
};

const KeyTable &keyTable() {
    static const KeyTable table;
    return table;
}

// Texts up to this size are shared per thread (View::string): the words that repeat from row to
// row (statuses, channels, kinds, codes). Longer ones, names and phones most often, rarely repeat
// within a page and would each miss that table: they are store slices, with no allocation.
constexpr std::size_t kSharedTextBytes = 8;

// The thread's text store: a text kept keeps its block (json::TextStore::kBlockUnits units)
// alive, the block shared with the texts read beside it.
json::TextStore &threadTexts() {
    thread_local json::TextStore texts;
    return texts;
}

// "null" in any case, the size checked before the comparison.
inline bool isNullWord(const QString &text) {
    return text.size() == 4 && text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}


Json valueJson(const W::Value &value, bool isFlag) {
    return isFlag ? Json(value.flag) : Json(value.written);
}

// Where each written value goes in an ordered row written back, in the order the merges write:
// the row's keys, then the metadata's (none: the row's own only).
struct Place {
    W::Slot slot;
    std::array<const char *, 2> row;
    std::array<const char *, 5> metadata;
};
constexpr Place kPlaces[] = {
    {W::computedDisplayName, {"computed_display_name"}, {"computed_display_name", "computedDisplayName"}},
    {W::memberDisplayName, {"member_display_name"}, {"member_display_name", "memberDisplayName"}},
    {W::unknownContactDisplayName, {"unknown_contact_display_name"},
     {"unknown_contact_display_name", "unknownContactDisplayName"}},
    {W::contactAgeLabel, {"contact_age_label"}, {"contact_age_label", "contactAgeLabel"}},
    {W::profileKind, {"profile_kind"}, {"profile_kind", "profileKind"}},
    {W::isMemberResolved, {"is_member_resolved"}, {"is_member_resolved", "isMemberResolved"}},
    {W::rawDisplayName,
     {"raw_display_name", "raw_whatsapp_display_name"},
     {"raw_display_name", "raw_whatsapp_display_name", "rawWhatsappDisplayName", "last_whatsapp_display_name",
      "lastWhatsappDisplayName"}},
    {W::phone, {"phone_e164", "phone"}, {}},
    {W::phoneNorm, {"phone_norm"}, {"phone_norm", "phoneNorm"}},
    {W::countryIso, {"country_iso"}, {"country_iso", "countryIso"}},
    {W::linkedMemberId, {"linked_member_id"}, {"linked_member_id", "linkedMemberId", "member_id"}},
    {W::avatarUrl, {"avatar_url"}, {"avatar_url", "member_avatar_url", "memberAvatarUrl"}},
    {W::displayName, {"display_name"}, {}},
    {W::profileIdentityEnriched, {"profile_identity_enriched"}, {}},
    {W::senderProfileCode, {"sender_profile_code"}, {"sender_profile_code"}},
    {W::senderDisplayNumber, {"sender_display_number"}, {"sender_display_number"}},
    {W::senderDisplayName, {"sender_display_name"}, {"sender_display_name"}},
    {W::senderPhoneNumberId, {"sender_phone_number_id"}, {"sender_phone_number_id"}},
    {W::senderWabaId, {"sender_waba_id"}, {"sender_waba_id"}},
    {W::senderIdentityEnriched, {"sender_identity_enriched"}, {"sender_identity_enriched"}},
};

// A written value, when there is one, under each of `keys` of an ordered map.
template<std::size_t N>
void put(const SupportRowWrites &writes, Json &map, const std::array<const char *, N> &keys, int slot) {
    const W::Value &value = writes.values[std::size_t(slot)];
    if (!value.set) return;
    for (const char *key : keys)
        if (key) map[key] = valueJson(value, isFlagSlot(slot));
}

} // namespace support_row_read_detail

bool supportIsPlainText(json::View value) {
    if (!value.isString()) return false;
    const std::string_view bytes = value.text();
    const auto visibleAscii = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    return !bytes.empty() && visibleAscii(bytes.front()) && visibleAscii(bytes.back());
}

std::optional<QString> supportCleanText(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString()) {
        // Most texts start and end with a visible ASCII character: nothing to trim. Short ones
        // (ids of a kind, statuses, codes) come from the thread's shared texts; the others are
        // slices of the thread's text blocks, with no allocation of their own.
        const std::string_view bytes = value.text();
        if (supportIsPlainText(value)) {
            if (bytes.size() == 4 && (bytes[0] | 0x20) == 'n' && (bytes[1] | 0x20) == 'u' && (bytes[2] | 0x20) == 'l' &&
                (bytes[3] | 0x20) == 'l')
                return std::nullopt;
            if (bytes.size() <= support_row_read_detail::kSharedTextBytes) return value.string();
            return support_row_read_detail::threadTexts().text(bytes);
        }
    }
    return supportCleanTextApart(value);
}

std::optional<QString> supportCleanTextApart(json::View value) {
    if (value.isNull()) return std::nullopt;
    QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || support_row_read_detail::isNullWord(text)) return std::nullopt;
    return text;
}

SupportRowMap::SupportRowMap(json::View value, bool decodeText) {
    if (value.isObject()) {
        _map = value;
        _isMap = true;
        index();
        return;
    }
    if (!decodeText || !value.isString()) return;
    const std::string_view bytes = value.text();
    json::DocumentResult read = json::readDocument(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (!read.document || !read.document->root().isObject()) return;
    auto document = std::make_shared<json::Document>(std::move(*read.document));
    _map = document->root();
    _decoded = std::move(document);
    _isMap = true;
    index();
}

void SupportRowMap::index() {
    const std::size_t size = _map.size();
    _values.reserve(std::min<std::size_t>(size, std::size_t(SupportRowKey::count)));
    if (size > kSearchedUpTo) _at = std::make_unique<std::array<quint8, std::size_t(SupportRowKey::count)>>();
    for (const json::View::Member member : _map.members()) {
        const int slot = SupportInboxRowRead::slotOf(member.key);
        if (slot < 0) continue;
        const SupportRowKey key = SupportRowKey(slot);
        // A repeated key answers its last value, as a member look-up does.
        if (const int at = placeOf(key); at >= 0) {
            _values[std::size_t(at)].value = member.value;
            continue;
        }
        _values.push_back(Member{member.value});
        if (_at) (*_at)[std::size_t(slot)] = quint8(_values.size());
        else _keys[_values.size() - 1] = key;
    }
}

SupportRowMap SupportRowMap::emptyMap() {
    SupportRowMap map;
    map._isMap = true;
    return map;
}

const std::optional<QString> SupportRowMap::kNone;

const std::optional<QString> &SupportRowMap::cleanOf(const Member &member) {
    member.clean = supportCleanText(member.value);
    member.cleaned = true;
    return member.clean;
}

void SupportRowWrites::setText(Slot slot, const QString &text) {
    Value &value = values[slot];
    value.set = true;
    value.written = text;
    QString clean = text.trimmed();
    if (clean.isEmpty() || support_row_read_detail::isNullWord(clean)) value.clean.reset();
    else value.clean = std::move(clean);
}

void SupportRowWrites::setCleanText(Slot slot, const QString &text) {
    Q_ASSERT(!text.isEmpty() && text.trimmed().size() == text.size() && !support_row_read_detail::isNullWord(text));
    Value &value = values[slot];
    value.set = true;
    value.written = text;
    value.clean = text;
}

void SupportRowWrites::setFlag(Slot slot, bool flag) {
    Value &value = values[slot];
    value.set = true;
    value.flag = flag;
    value.clean = flag ? QStringLiteral("true") : QStringLiteral("false");
}

int SupportInboxRowRead::slotOf(std::string_view key) {
    namespace d = support_row_read_detail;
    if (key.size() > d::kLongestName) return -1;
    return d::keyTable().find(key);
}

std::string_view SupportInboxRowRead::nameOf(Key key) {
    return support_row_read_detail::kNames[std::size_t(key)];
}

namespace support_row_read_detail {

SupportRowMap senderIdentityOf(const SupportRowMap &metadata) {
    json::View value = metadata.member(K::senderIdentity);
    if (value.isNull()) value = metadata.member(K::senderIdentityCamel);
    return SupportRowMap(value, true);
}

} // namespace support_row_read_detail

SupportInboxRowRead::SupportInboxRowRead(json::View row) : _base(row), _row(row) {
    namespace d = support_row_read_detail;
    using K = SupportRowKey;
    _channel = json::lenient::text(value(K::channel)).trimmed().toLower();
    int recordKey = -1, senderKey = -1;
    for (const K key : {K::conversationMetadata, K::metadata, K::meta})
        if (!value(key).isNull()) {
            recordKey = int(key);
            break;
        }
    for (const K key : {K::conversationMetadata, K::metadata, K::payload, K::conversationMeta})
        if (!value(key).isNull()) {
            senderKey = int(key);
            break;
        }
    if (recordKey >= 0) _meta = SupportRowMap(value(K(recordKey)), true);
    if (senderKey != recordKey) {
        _senderMetaApart = true;
        if (senderKey >= 0) _senderMeta = SupportRowMap(value(K(senderKey)), true);
        _senderMetaIdentity = d::senderIdentityOf(_senderMeta);
    }
    readMaps();
}

void SupportInboxRowRead::readMaps() {
    namespace d = support_row_read_detail;
    _senderIdentity = d::senderIdentityOf(_meta);
    _nested = SupportRowMap(_meta.member(Key::metadata), true);
}








json::View SupportInboxRowRead::member(std::string_view key) const {
    const int slot = slotOf(key);
    if (slot >= 0) return value(Key(slot));
    return _base.member(key);
}

bool SupportInboxRowRead::isMap(Map map) const {
    return map == Map::row || mapOf(map).isMap();
}

SupportRowWrites &SupportInboxRowRead::writeProfile() {
    _sender.reset();
    if (!_writes) _writes = std::make_unique<SupportRowWrites>();
    if (_writes->metadataWritten) return *_writes;
    if (!_meta.isMap()) {
        _meta = SupportRowMap::emptyMap();
        readMaps();
    }
    _writes->metadataWritten = true;
    _senderMetaApart = false;
    return *_writes;
}

SupportRowWrites &SupportInboxRowRead::writeSender() {
    _sender.reset();
    if (!_writes) _writes = std::make_unique<SupportRowWrites>();
    if (!_writes->metadataWritten) {
        // Only the row's "conversation_metadata" is taken: a metadata under another key is left
        // behind, the new map read before it.
        _meta = SupportRowMap(value(Key::conversationMetadata), true);
        if (!_meta.isMap()) _meta = SupportRowMap::emptyMap();
        readMaps();
        _writes->metadataWritten = true;
        _senderMetaApart = false;
    }
    if (!_writes->senderIdentityWritten) {
        _senderIdentity = SupportRowMap(_meta.member(Key::senderIdentity), true);
        if (!_senderIdentity.isMap()) _senderIdentity = SupportRowMap::emptyMap();
        _writes->senderIdentityWritten = true;
    }
    return *_writes;
}

Json SupportInboxRowRead::written(const Json &row) const {
    Json out = row;
    writeInto(out);
    return out;
}

void SupportInboxRowRead::writeInto(Json &out) const {
    namespace d = support_row_read_detail;
    using W = SupportRowWrites;
    if (!_writes) return;
    const SupportRowWrites &w = *_writes;
    // The metadata first: the read's views may point into `out`, which the writes change.
    std::optional<Json> metadata;
    if (w.metadataWritten) metadata = writtenMetadata();
    if (!out.is_object()) out = Json::object();
    for (const d::Place &place : d::kPlaces) {
        // The profile merge writes the metadata before its mark (a place kept, filled below).
        if (place.slot == W::profileIdentityEnriched && w.values[W::profileIdentityEnriched].set &&
            !out.contains("conversation_metadata"))
            out["conversation_metadata"] = Json();
        d::put(w, out, place.row, place.slot);
    }
    if (metadata) out["conversation_metadata"] = std::move(*metadata);
}

Json SupportInboxRowRead::writtenMetadata() const {
    namespace d = support_row_read_detail;
    const SupportRowWrites &w = *_writes;
    // The metadata's own members are copied into the row written back (the row is an ordered
    // value its holder edits and keeps).
    Json metadata = _meta.map().isObject() ? _meta.map().toJson() : Json::object();
    for (const d::Place &place : d::kPlaces) d::put(w, metadata, place.metadata, place.slot);
    if (w.senderIdentityWritten) {
        Json nested = _senderIdentity.map().isObject() ? _senderIdentity.map().toJson() : Json::object();
        for (const d::Place &place : d::kPlaces)
            if (place.slot >= SupportRowWrites::senderProfileCode && place.slot <= SupportRowWrites::senderWabaId)
                d::put(w, nested, place.row, place.slot);
        metadata["sender_identity"] = std::move(nested);
    }
    return metadata;
}

} // namespace kavelin::message
