/*
 * Gives fast, cached access to the known members of an inbox row and its metadata maps, and lets
 * them be overwritten without touching the source JSON. A key name is hashed to a fixed slot, the
 * slot points to an entry, and the entry holds either a view of the source or a written text or
 * flag. SupportInboxRowRead lays several such maps over one row: it picks the metadata, derives
 * sender identity and nested metadata from it, and hands out writable maps. written() finally lays
 * the changes over a copy of the source.
 */
#include "chat_models/support_inbox_cells.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace support_cells_detail {

// Indexed by SupportCellKey in nameOf(), and find() returns the index as the key, so the order of
// names must be that of the enumerators.
constexpr std::string_view kNames[] = {
#define KAVELIN_SUPPORT_CELL_NAME(id, text) text,
    KAVELIN_SUPPORT_CELL_KEYS(KAVELIN_SUPPORT_CELL_NAME)
#undef KAVELIN_SUPPORT_CELL_NAME
};
static_assert(std::size(kNames) == std::size_t(SupportCellKey::count));
// Entry positions are kept in a quint8 counted from 1, with 0 for absent. Each key has at most one
// entry, so the count has to stay below 255.
static_assert(std::size_t(SupportCellKey::count) < 255);

// slotOf() turns longer keys away before hashing, so a known name above 32 characters would never
// be found.
constexpr std::size_t kLongestName = 32;

// FNV-1a of a key (the keys are short and chosen by this program).
inline quint32 hashOf(std::string_view key) {
    quint32 hash = 2166136261u;
    for (const char c : key) hash = (hash ^ quint8(c)) * 16777619u;
    return hash;
}

// The known keys in an open table four times their count: a key is found by its hash and,
// most often, one comparison.
struct KeyTable {
    // A power of two, so that "& (kSlots - 1)" can stand for the modulo when a probe wraps round.
    static constexpr std::size_t kSlots = 1024;
    struct Slot {
        quint32 hash = 0;
        qint16 key = -1;
    };
    std::array<Slot, kSlots> entries{};
    KeyTable() {
        // At most a quarter of the slots is filled; the free ones are what ends the loop in find()
        // for an unknown key.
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
            // Entries are never removed, so a free slot proves the key is not further along.
            if (slot.key < 0) return -1;
            // The full hash is compared first; the names are compared when it agrees, since two
            // keys can share a hash.
            if (slot.hash == hash && kNames[slot.key] == key) return slot.key;
        }
    }
};

const KeyTable &keyTable() {
    static const KeyTable table;
    return table;
}

// text() returns a reference, so an absent key needs an empty optional that outlives the call.
const std::optional<QString> kNone;

// "null" in any case, the size checked before the comparison.
inline bool isNullWord(const QString &text) {
    return text.size() == 4 && text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

} // namespace support_cells_detail

int SupportInboxCells::slotOf(std::string_view key) {
    namespace d = support_cells_detail;
    if (key.size() > d::kLongestName) return -1;
    return d::keyTable().find(key);
}

std::string_view SupportInboxCells::nameOf(Key key) {
    return support_cells_detail::kNames[std::size_t(key)];
}

// Indexes the known members of a map. With decodeText, a value that is no map may also be text
// holding a JSON object. Anything else leaves the cells empty with isMap() false, which is how
// callers tell "no map" from "empty map".
SupportInboxCells::SupportInboxCells(json::View map, bool decodeText) {
    if (!map.isObject()) {
        if (!decodeText || map.isNull()) return;
        auto decoded = json::lenient::objectOrObjectText(map);
        if (!decoded || !decoded->is_object()) return;
        // The entries are views into the decoded object, so it must be kept alive along with them.
        _decoded = std::make_shared<Json>(std::move(*decoded));
        map = json::View(*_decoded);
    }
    _base = map;
    _isMap = true;
    // Room for the members the hydrations write (some twenty-five) without moving the entries.
    _entries.reserve(map.size() + 28);
    for (const json::View::Member member : map.members()) {
        const int slot = slotOf(member.key);
        if (slot < 0) continue;
        quint8 &at = _at[std::size_t(slot)];
        // A repeated key answers its last value, as a member look-up does.
        if (at == 0) {
            _entries.push_back(Entry{member.value});
            // Taken after the push, so the position counts from 1; reads subtract it again.
            at = quint8(_entries.size());
        } else {
            _entries[at - 1].value = member.value;
        }
    }
}

SupportInboxCells SupportInboxCells::emptyMap() {
    SupportInboxCells cells;
    cells._isMap = true;
    cells._entries.reserve(24);
    return cells;
}

// Source members come back as views. A written text or flag has no JSON until it is asked for
// here; it is then built once and reused until the next write of that key.
json::View SupportInboxCells::value(Key key) const {
    const quint8 at = _at[std::size_t(key)];
    if (at == 0) return {};
    const Entry &entry = _entries[at - 1];
    switch (entry.source) {
    case Entry::Source::own: return entry.value;
    case Entry::Source::flag:
    case Entry::Source::text:
        if (!entry.owned) {
            if (entry.source == Entry::Source::flag) own(entry, Json(entry.flag));
            else own(entry, entry.clean ? Json(*entry.clean) : Json());
        }
        return json::View(*_owned[entry.owned - 1]);
    }
    return {};
}

// A new value each time (a view of an earlier one stays valid); a map holds a few of them.
void SupportInboxCells::own(const Entry &entry, Json value) const {
    // Each value has its own allocation, so growth of the vector does not move the JSON that
    // earlier views point to.
    _owned.push_back(std::make_unique<Json>(std::move(value)));
    entry.owned = quint16(_owned.size());
}

bool SupportInboxCells::isNull(Key key) const {
    const quint8 at = _at[std::size_t(key)];
    if (at == 0) return true;
    const Entry &entry = _entries[at - 1];
    // A written entry is never null, even when its text is empty.
    return entry.source == Entry::Source::own && entry.value.isNull();
}

void SupportInboxCells::cleanEntry(const Entry &entry) const {
    // Set before the early returns, so a null, blank or "null" value is remembered as having no
    // text and not worked out again.
    entry.cleaned = true;
    if (entry.source == Entry::Source::flag) {
        entry.clean = entry.flag ? QStringLiteral("true") : QStringLiteral("false");
        return;
    }
    if (entry.value.isNull()) return;
    QString text = json::lenient::text(entry.value).trimmed();
    if (text.isEmpty() || support_cells_detail::isNullWord(text)) return;
    entry.clean = std::move(text);
}

// The reference points into the entry: a later write can change it or move the entries, so copy
// the text before writing.
const std::optional<QString> &SupportInboxCells::text(Key key) const {
    const quint8 at = _at[std::size_t(key)];
    if (at == 0) return support_cells_detail::kNone;
    const Entry &entry = _entries[at - 1];
    if (!entry.cleaned) cleanEntry(entry);
    return entry.clean;
}

json::View SupportInboxCells::member(std::string_view key) const {
    const int slot = slotOf(key);
    if (slot >= 0) return value(Key(slot));
    // An unknown key has no entry and cannot be written, so the source map answers for it.
    return _base.member(key);
}

SupportInboxCells::Entry &SupportInboxCells::entryFor(Key key) {
    quint8 &at = _at[std::size_t(key)];
    if (at == 0) {
        _entries.push_back(Entry{});
        at = quint8(_entries.size());
    }
    // A write turns cells that were no map into one.
    _isMap = true;
    return _entries[at - 1];
}

void SupportInboxCells::setText(Key key, QString text) {
    Entry &entry = entryFor(key);
    entry.source = Entry::Source::text;
    entry.value = {};
    entry.owned = 0;
    entry.cleaned = true;
    QString clean = text.trimmed();
    // Such a text has no clean form, yet value() still gives it back as written.
    const bool none = clean.isEmpty() || support_cells_detail::isNullWord(clean);
    // A text written as it reads back needs no value of its own until one is asked.
    if (none || clean.size() != text.size()) own(entry, Json(text));
    if (none) entry.clean.reset();
    else entry.clean = std::move(clean);
}

// Stores the text unchecked, so the caller must pass one that is trimmed, not empty and not the
// word "null".
void SupportInboxCells::setCleanText(Key key, const QString &clean) {
    Entry &entry = entryFor(key);
    entry.source = Entry::Source::text;
    entry.value = {};
    entry.owned = 0;
    entry.cleaned = true;
    entry.clean = clean;
}

void SupportInboxCells::setFlag(Key key, bool flag) {
    Entry &entry = entryFor(key);
    entry.source = Entry::Source::flag;
    entry.value = {};
    entry.flag = flag;
    entry.owned = 0;
    // Leaves the text to cleanEntry(), which gives "true" or "false" when text() asks.
    entry.cleaned = false;
    entry.clean.reset();
}

// Answers for flags set through setFlag(); a boolean that came with the source gives nothing.
std::optional<bool> SupportInboxCells::writtenFlag(Key key) const {
    const quint8 at = _at[std::size_t(key)];
    if (at == 0) return std::nullopt;
    const Entry &entry = _entries[at - 1];
    if (entry.source != Entry::Source::flag) return std::nullopt;
    return entry.flag;
}

bool SupportInboxCells::hasWrites() const {
    for (const Entry &entry : _entries)
        if (entry.source != Entry::Source::own) return true;
    return false;
}

Json SupportInboxCells::written() const {
    // Starts from the whole source, so unknown members survive; without a source map it starts
    // empty.
    Json map = _base.isObject() ? _base.toJson() : Json::object();
    for (std::size_t slot = 0; slot < std::size_t(Key::count); ++slot) {
        const quint8 at = _at[slot];
        if (at == 0 || _entries[at - 1].source == Entry::Source::own) continue;
        const std::string_view name = nameOf(Key(slot));
        map[std::string(name)] = value(Key(slot)).toJson();
    }
    return map;
}

namespace support_cells_detail {

// The first of `keys` whose value is not null, else absent.
json::View firstPresent(const SupportInboxCells &map, std::initializer_list<SupportCellKey> keys) {
    for (const SupportCellKey key : keys)
        if (!map.isNull(key)) return map.value(key);
    return {};
}

SupportInboxCells senderIdentityOf(const SupportInboxCells &metadata) {
    using K = SupportCellKey;
    // The identity may itself arrive as JSON text, hence the decoding.
    return SupportInboxCells(firstPresent(metadata, {K::senderIdentity, K::senderIdentityCamel}), true);
}

} // namespace support_cells_detail

// Picks the record's metadata and the sender's metadata by two different key lists. A row with a
// metadata under K::metadata serves both from one map; one with just K::payload has no record
// metadata but does have sender metadata.
SupportInboxRowRead::SupportInboxRowRead(json::View row) : _row(row) {
    namespace d = support_cells_detail;
    using K = SupportCellKey;
    int recordKey = -1, senderKey = -1;
    for (const K key : {K::conversationMetadata, K::metadata, K::meta})
        if (!_row.isNull(key)) {
            recordKey = int(key);
            break;
        }
    for (const K key : {K::conversationMetadata, K::metadata, K::payload, K::conversationMeta})
        if (!_row.isNull(key)) {
            senderKey = int(key);
            break;
        }
    if (recordKey >= 0) _meta = SupportInboxCells(_row.value(K(recordKey)), true);
    // Equal also when both are -1: neither was found and nothing needs to be held apart.
    if (senderKey != recordKey) {
        _senderMetaApart = true;
        if (senderKey >= 0) _senderMeta = SupportInboxCells(_row.value(K(senderKey)), true);
        _senderMetaIdentity = d::senderIdentityOf(_senderMeta);
    }
    readMaps();
}

// Both maps are derived from _meta, so this must run again whenever _meta is replaced, or they
// would describe the old one.
void SupportInboxRowRead::readMaps() {
    namespace d = support_cells_detail;
    _senderIdentity = d::senderIdentityOf(_meta);
    _nested = SupportInboxCells(_meta.value(Key::metadata), true);
}

const QString &SupportInboxRowRead::channel() const {
    // Read once and kept; later calls do not look at the row again.
    if (!_channelRead) {
        _channel = json::lenient::text(_row.value(Key::channel)).trimmed().toLower();
        _channelRead = true;
    }
    return _channel;
}

// Keeps the metadata picked by the constructor, whichever key it came from, and starts an empty
// map when there was none.
SupportInboxCells &SupportInboxRowRead::metadataForProfile() {
    if (_metaWritten) return _meta;
    if (!_meta.isMap()) {
        _meta = SupportInboxCells::emptyMap();
        readMaps();
    }
    _metaWritten = true;
    _senderMetaApart = false;
    return _meta;
}

SupportInboxCells &SupportInboxRowRead::metadataForSender() {
    // Whichever writer comes first settles the map. Reading it again here would lose what has
    // already been written.
    if (_metaWritten) return _meta;
    // Only the row's "conversation_metadata" is taken: a metadata under another key is left
    // behind, the new map read before it.
    _meta = SupportInboxCells(_row.value(Key::conversationMetadata), true);
    if (!_meta.isMap()) _meta = SupportInboxCells::emptyMap();
    readMaps();
    _metaWritten = true;
    _senderMetaApart = false;
    return _meta;
}

// Starts from the identity in the metadata on each call. Writes to the returned map stay in
// _senderIdentity until written() puts them into the metadata.
SupportInboxCells &SupportInboxRowRead::senderIdentityForSender() {
    SupportInboxCells &metadata = metadataForSender();
    _senderIdentity = SupportInboxCells(metadata.value(Key::senderIdentity), true);
    if (!_senderIdentity.isMap()) _senderIdentity = SupportInboxCells::emptyMap();
    _senderIdentityWritten = true;
    return _senderIdentity;
}

Json SupportInboxRowRead::written(const Json &row) const {
    // `row` must be the JSON this object was made from: it is returned as it is when nothing was
    // written.
    if (!_metaWritten && !_row.hasWrites()) return row;
    Json out = _row.written();
    if (_metaWritten) {
        Json metadata = _meta.written();
        // Laid on last, so the written identity replaces the one in the metadata.
        if (_senderIdentityWritten) metadata["sender_identity"] = _senderIdentity.written();
        // Written metadata goes under this key even if it was read from another one, whose own
        // member stays in the row.
        out["conversation_metadata"] = std::move(metadata);
    }
    return out;
}

} // namespace kavelin::message
