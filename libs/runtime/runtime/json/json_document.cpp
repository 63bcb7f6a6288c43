#include "runtime/json/json_document.h"

#include "runtime/json/json_reference_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <simdjson.h>
#include <unordered_map>
#include <vector>

namespace json {

namespace document_detail {

// The document simdjson fills, and the member indexes of its large objects, built on demand.
struct DocumentData : Tape {
    simdjson::dom::document dom;
    // Per object (its start position): slots of (key hash << 32 | key position), 0 when empty.
    mutable std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> indexes;

    void pointAtDom() {
        words = dom.tape.get();
        strings = dom.string_buf.get();
    }
};

} // namespace document_detail

namespace {

using document_detail::after;
using document_detail::DocumentData;
using document_detail::kindOf;
using document_detail::stringAt;
using document_detail::Tape;

// Below this many members a scan of the keys is as fast as hashing, as in ObjectMap.
constexpr std::uint32_t kIndexedFrom = 32;
// simdjson counts the members of a container up to this; past it the count is walked.
constexpr std::uint32_t kSaturatedCount = 0xFFFFFF;
// As json::read: a thread keeps its parser's buffers between texts up to this size.
constexpr qsizetype kKeptDocumentParserBytes = 16 * 1024 * 1024;

template<typename T>
T payloadAfter(const Tape *tape, std::uint32_t at) {
    T value;
    std::memcpy(&value, &tape->words[at + 1], sizeof value);
    return value;
}

std::uint32_t endOf(const Tape *tape, std::uint32_t at) { return std::uint32_t(tape->words[at]) - 1; }

std::uint32_t countOf(const Tape *tape, std::uint32_t at) {
    const std::uint32_t count = std::uint32_t(tape->words[at] >> 32) & kSaturatedCount;
    if (count < kSaturatedCount) return count;
    const bool object = kindOf(tape, at) == '{';
    const std::uint32_t end = endOf(tape, at);
    std::uint32_t walked = 0;
    for (std::uint32_t i = at + 1; i < end; i = after(tape, object ? i + 1 : i)) ++walked;
    return walked;
}

std::uint64_t slotOf(std::uint32_t hash, std::uint32_t keyAt) { return (std::uint64_t(hash) << 32) | keyAt; }

const std::vector<std::uint64_t> &indexOf(const DocumentData *data, std::uint32_t object) {
    auto found = data->indexes.find(object);
    if (found != data->indexes.end()) return found->second;
    const std::uint32_t count = countOf(data, object);
    std::size_t room = 64;
    while (room < std::size_t(count) * 2) room *= 2;
    std::vector<std::uint64_t> table(room, 0);
    const std::size_t mask = room - 1;
    const std::uint32_t end = endOf(data, object);
    for (std::uint32_t key = object + 1; key < end; key = after(data, key + 1)) {
        const std::string_view text = stringAt(data, key);
        const std::uint32_t hash = object_map_detail::keyHash(text);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = table[i];
            if (slot == 0) {
                table[i] = slotOf(hash, key);
                break;
            }
            // A repeated key: its last value is the one looked up.
            if (std::uint32_t(slot >> 32) == hash && stringAt(data, std::uint32_t(slot)) == text) {
                table[i] = slotOf(hash, key);
                break;
            }
        }
    }
    return data->indexes.emplace(object, std::move(table)).first->second;
}

Json scalarAt(const Tape *tape, std::uint32_t at) {
    switch (kindOf(tape, at)) {
    case '"': return Json(std::string(stringAt(tape, at)));
    case 'l': {
        // Non-negative integers are unsigned, as json::read makes them.
        const auto number = payloadAfter<std::int64_t>(tape, at);
        return number < 0 ? Json(number) : Json(std::uint64_t(number));
    }
    case 'u': return Json(payloadAfter<std::uint64_t>(tape, at));
    case 'd': return Json(payloadAfter<double>(tape, at));
    case 't': return Json(true);
    case 'f': return Json(false);
    default: return Json();
    }
}

struct OpenOnTape {
    Json value;
    std::uint32_t next = 0; // the next member's key, or the next item
    std::uint32_t end = 0;  // the end word
    std::string_view key;   // where the value goes in its parent object
    bool object = false;
};

OpenOnTape openAt(const Tape *tape, std::uint32_t at, std::string_view key) {
    OpenOnTape open;
    open.object = kindOf(tape, at) == '{';
    open.value = Json(open.object ? Json::value_t::object : Json::value_t::array);
    const std::uint32_t count = countOf(tape, at);
    if (open.object) open.value.get_ref<Json::object_t &>().reserve(count);
    else open.value.get_ref<Json::array_t &>().reserve(count);
    open.next = at + 1;
    open.end = endOf(tape, at);
    open.key = key;
    return open;
}

void placeOnTape(OpenOnTape &parent, std::string_view key, Json &&value) {
    if (parent.object) parent.value.get_ref<Json::object_t &>().insert_or_assign(key, std::move(value));
    else parent.value.get_ref<Json::array_t &>().push_back(std::move(value));
}

bool isTapeContainerAt(const Tape *tape, std::uint32_t at) {
    const char kind = kindOf(tape, at);
    return kind == '{' || kind == '[';
}

// The thread's parser set to `depth`; null when its buffers cannot be had.
simdjson::dom::parser *threadDocumentParser(std::size_t depth) {
    thread_local simdjson::dom::parser parser;
    thread_local std::size_t parserDepth = 0;
    if (parserDepth != depth) {
        parserDepth = 0;
        if (parser.allocate(std::max<std::size_t>(parser.capacity(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY), depth)
            != simdjson::SUCCESS)
            return nullptr;
        parserDepth = depth;
    }
    return &parser;
}

DocumentResult refusedDocument(ParseFailure failure) {
    DocumentResult result;
    result.failure = failure;
    return result;
}

} // namespace

View::Kind View::kind() const {
    if (!exists()) return Kind::absent;
    switch (kindHere()) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case 'l':
    case 'u': return Kind::integer;
    case 'd': return Kind::real;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default: return Kind::absent;
    }
}

std::optional<std::uint64_t> View::unsignedInteger() const {
    if (!exists()) return std::nullopt;
    switch (kindHere()) {
    case 'l': {
        const auto number = _json ? _json->get<std::int64_t>() : payloadAfter<std::int64_t>(_tape, _at);
        if (number < 0) return std::nullopt;
        return std::uint64_t(number);
    }
    case 'u': return _json ? _json->get<std::uint64_t>() : payloadAfter<std::uint64_t>(_tape, _at);
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> View::integer() const {
    if (!exists()) return std::nullopt;
    switch (kindHere()) {
    case 'l': return _json ? _json->get<std::int64_t>() : payloadAfter<std::int64_t>(_tape, _at);
    case 'u': {
        const auto number = _json ? _json->get<std::uint64_t>() : payloadAfter<std::uint64_t>(_tape, _at);
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(number);
    }
    default: return std::nullopt;
    }
}

double View::number(double fallback) const {
    if (!exists()) return fallback;
    if (_json) return _json->is_number() ? _json->get<double>() : fallback;
    switch (kindHere()) {
    case 'l': return double(payloadAfter<std::int64_t>(_tape, _at));
    case 'u': return double(payloadAfter<std::uint64_t>(_tape, _at));
    case 'd': return payloadAfter<double>(_tape, _at);
    default: return fallback;
    }
}

namespace {

// Short texts repeat from row to row of an answer (statuses, channels, kinds, names): a thread
// keeps the text it last made of each of a few hundred of them, so that a repeat costs a
// reference, not an allocation, a conversion and later a free. Longer texts (ids, messages)
// rarely repeat and are made each time.
constexpr std::size_t kSharedTextBytes = 16;
constexpr std::size_t kSharedTextSlots = 256;

struct SharedText {
    std::uint64_t words[2] = {0, 0}; // the bytes, zero-padded
    std::size_t size = 0;            // 0: the slot holds nothing
    QString text;
};

QString madeOrShared(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kSharedTextBytes) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    thread_local std::array<SharedText, kSharedTextSlots> made;
    std::uint64_t words[2] = {0, 0};
    std::memcpy(words, bytes.data(), bytes.size());
    const std::uint64_t hash = (words[0] * 0x9E3779B97F4A7C15ULL) ^ ((words[1] + bytes.size()) * 0xC2B2AE3D27D4EB4FULL);
    SharedText &slot = made[std::size_t(hash >> 56) % kSharedTextSlots];
    if (slot.size == bytes.size() && slot.words[0] == words[0] && slot.words[1] == words[1]) return slot.text;
    slot.text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    slot.words[0] = words[0];
    slot.words[1] = words[1];
    slot.size = bytes.size();
    return slot.text;
}

} // namespace

QString View::string(const QString &fallback) const {
    if (!isString()) return fallback;
    return madeOrShared(text());
}

View View::member(std::string_view key) const {
    if (!isObject()) return {};
    if (_json) {
        const auto &members = _json->get_ref<const Json::object_t &>();
        const auto found = members.find(key);
        return found == members.end() ? View() : View(found->second);
    }
    const std::uint32_t end = endOf(_tape, _at);
    const std::uint32_t count = std::uint32_t(_tape->words[_at] >> 32) & kSaturatedCount;
    if (count < kIndexedFrom) {
        // Every key is looked at: a repeated key answers its last value. A key's bytes follow its
        // 32-bit length in the string buffer (padded past its end): the length and the first
        // four bytes are compared as one word, the rest only when they match.
        static_assert(std::endian::native == std::endian::little);
        const std::size_t size = key.size();
        const std::size_t head = std::min<std::size_t>(size, 4);
        std::uint64_t headBytes = 0;
        if (head) std::memcpy(&headBytes, key.data(), head);
        const std::uint64_t pattern = std::uint64_t(std::uint32_t(size)) | (headBytes << 32);
        const std::uint64_t mask = head == 4 ? ~std::uint64_t(0) : (std::uint64_t(1) << (32 + 8 * head)) - 1;
        std::uint32_t found = 0;
        for (std::uint32_t at = _at + 1; at < end; at = after(_tape, at + 1)) {
            const std::uint8_t *start = _tape->strings + (_tape->words[at] & 0x00FFFFFFFFFFFFFFULL);
            std::uint64_t word;
            std::memcpy(&word, start, sizeof word);
            if ((word & mask) == pattern && (size <= 4 || std::memcmp(start + 8, key.data() + 4, size - 4) == 0)) found = at;
        }
        return found ? View(_tape, found + 1) : View();
    }
    const auto &table = indexOf(static_cast<const DocumentData *>(_tape), _at);
    const std::uint32_t hash = object_map_detail::keyHash(key);
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = table[i];
        if (slot == 0) return {};
        if (std::uint32_t(slot >> 32) == hash && stringAt(_tape, std::uint32_t(slot)) == key)
            return View(_tape, std::uint32_t(slot) + 1);
    }
}

std::size_t View::size() const {
    if (!isArray() && !isObject()) return 0;
    if (_json) return _json->size();
    return countOf(_tape, _at);
}

View::Items View::items() const {
    if (!isArray()) return {};
    if (_json) {
        const auto &items = _json->get_ref<const Json::array_t &>();
        return {nullptr, 0, 0, items.data(), items.data() + items.size()};
    }
    return {_tape, _at + 1, endOf(_tape, _at)};
}

View::Members View::members() const {
    if (!isObject()) return {};
    if (_json) {
        const auto &members = _json->get_ref<const Json::object_t &>();
        if (members.empty()) return {};
        const Json::object_t::value_type *first = &*members.begin();
        return {nullptr, 0, 0, first, first + members.size()};
    }
    return {_tape, _at + 1, endOf(_tape, _at)};
}

std::vector<View> View::values() const {
    std::vector<View> values;
    if (isArray()) {
        values.reserve(size());
        for (const View item : items()) values.push_back(item);
    } else if (isObject()) {
        values.reserve(size());
        for (const Member &member : members()) values.push_back(member.value);
    }
    return values;
}

Json View::toJson() const {
    if (_json) return *_json;
    if (!_tape) return Json();
    if (!isTapeContainerAt(_tape, _at)) return scalarAt(_tape, _at);
    std::vector<OpenOnTape> open;
    open.reserve(16);
    open.push_back(openAt(_tape, _at, {}));
    while (true) {
        OpenOnTape &top = open.back();
        if (top.next < top.end) {
            std::string_view key;
            std::uint32_t child = top.next;
            if (top.object) {
                key = stringAt(_tape, child);
                ++child;
            }
            top.next = after(_tape, child);
            if (isTapeContainerAt(_tape, child)) open.push_back(openAt(_tape, child, key));
            else placeOnTape(top, key, scalarAt(_tape, child));
            continue;
        }
        OpenOnTape done = std::move(open.back());
        open.pop_back();
        if (open.empty()) return std::move(done.value);
        placeOnTape(open.back(), done.key, std::move(done.value));
    }
}

namespace {

// A string as nlohmann's writer escapes it (the document's texts are valid UTF-8, kept as
// they are): the quote, the backslash and the control characters.
void writeEscaped(QByteArray &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, qsizetype(i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char code[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(code, 6);
        }
        }
    }
    out.append(text.data() + plain, qsizetype(text.size() - plain));
    out.append('"');
}

void writeView(QByteArray &out, View value);

struct KeyHasher {
    std::size_t operator()(std::string_view key) const { return object_map_detail::keyHash(key); }
};

void writeObject(QByteArray &out, View value) {
    // A repeated key is written once, at its first place, with its last value (as the ordered
    // value keeps it). Few members are compared with those before; many go through a hash keyed
    // per process, so that no choice of names makes the writing quadratic.
    std::vector<View::Member> members;
    for (const View::Member &member : value.members()) members.push_back(member);
    constexpr std::size_t kScanned = 16;
    std::unordered_map<std::string_view, std::size_t, KeyHasher> lastAt;
    if (members.size() > kScanned) {
        lastAt.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) lastAt[members[i].key] = i;
    }
    out.append('{');
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        View last = members[i].value;
        if (members.size() > kScanned) {
            const auto found = lastAt.find(members[i].key);
            if (found == lastAt.end()) continue; // written at its first place already
            last = members[found->second].value;
            lastAt.erase(found);
        } else {
            bool seen = false;
            for (std::size_t j = 0; j < i && !seen; ++j) seen = members[j].key == members[i].key;
            if (seen) continue;
            for (std::size_t j = i + 1; j < members.size(); ++j)
                if (members[j].key == members[i].key) last = members[j].value;
        }
        if (!first) out.append(',');
        first = false;
        writeEscaped(out, members[i].key);
        out.append(':');
        writeView(out, last);
    }
    out.append('}');
}

void writeView(QByteArray &out, View value) {
    if (const Json *ordered = value.ordered()) {
        out.append(dump(*ordered));
        return;
    }
    switch (value.kind()) {
    case View::Kind::absent:
    case View::Kind::null: out.append("null", 4); return;
    case View::Kind::boolean: value.boolean() ? out.append("true", 4) : out.append("false", 5); return;
    case View::Kind::integer:
        if (const auto number = value.integer()) out.append(QByteArray::number(qint64(*number)));
        else out.append(QByteArray::number(quint64(value.unsignedInteger().value_or(0))));
        return;
    case View::Kind::real: out.append(dump(Json(value.number()))); return; // nlohmann's own digits
    case View::Kind::string: writeEscaped(out, value.text()); return;
    case View::Kind::array: {
        out.append('[');
        bool first = true;
        for (const View item : value.items()) {
            if (!first) out.append(',');
            first = false;
            writeView(out, item);
        }
        out.append(']');
        return;
    }
    case View::Kind::object: writeObject(out, value); return;
    }
}

} // namespace

QByteArray dump(View value) {
    QByteArray out;
    writeView(out, value);
    return out;
}

namespace {

// The buffers of one document a thread has dropped, for its next one: fresh pages cost more to
// touch than simdjson takes to fill them (on this kind of machine, a page fault costs more than
// simdjson's parse of the page's bytes). Small documents are kept by the thread that dropped
// them, freed with it.
constexpr std::size_t kKeptDocumentCapacity = 1024 * 1024;
// Larger documents are answers read on pool threads and dropped on the thread that awaited
// them: the process keeps one of them, up to this size, for the next large read on any thread;
// larger ones are freed. A document's buffers are some ten times its text (a tape word per byte
// and the strings), held for as long as the process runs: 4 MiB of text keeps at most ~40 MiB,
// where a 10,000-row list window (~9 MiB) kept ~85 MiB beside the records made from it.
constexpr std::size_t kSharedDocumentCapacity = 4 * 1024 * 1024;

// The allocator keeps what a freed document held for its arena's later use; handing the free
// pages back keeps the resident size to what is in use. Only after a document the process does
// not keep: the walk over the heap costs more than the large read did on a large heap.
void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

struct SpareDocument {
    simdjson::dom::document *document = nullptr;
    bool open = true; // false once the thread's storage is being torn down
    ~SpareDocument() {
        delete document;
        document = nullptr;
        open = false;
    }
};
thread_local SpareDocument spare;

// The process's one spare large document.
struct SharedSpareDocument {
    std::mutex lock;
    std::unique_ptr<simdjson::dom::document> document;
};
SharedSpareDocument &sharedSpare() {
    // Never destroyed: documents dropped while the process ends still find it.
    static SharedSpareDocument *const shared = new SharedSpareDocument;
    return *shared;
}

std::unique_ptr<simdjson::dom::document> takeSharedSpare(std::size_t atLeast) {
    SharedSpareDocument &shared = sharedSpare();
    const std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.document || shared.document->capacity() < atLeast) return nullptr;
    return std::move(shared.document);
}

// True when the process keeps the buffers.
bool keepSharedSpare(simdjson::dom::document &&document) {
    SharedSpareDocument &shared = sharedSpare();
    std::unique_ptr<simdjson::dom::document> dropped;
    {
        const std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.document && shared.document->capacity() >= document.capacity()) return false;
        dropped = std::move(shared.document);
        shared.document = std::make_unique<simdjson::dom::document>(std::move(document));
    }
    return true;
}

} // namespace

Document::Document() : _data(std::make_unique<DocumentData>()) {
    if (spare.open && spare.document) {
        _data->dom = std::move(*spare.document);
        delete spare.document;
        spare.document = nullptr;
    }
}
Document::Document(Document &&) noexcept = default;
Document &Document::operator=(Document &&other) noexcept {
    _data = std::move(other._data);
    return *this;
}
Document::~Document() {
    if (!_data) return;
    const std::size_t capacity = _data->dom.capacity();
    if (capacity > kKeptDocumentCapacity) {
        const bool kept = capacity <= kSharedDocumentCapacity && keepSharedSpare(std::move(_data->dom));
        _data.reset();
        // A larger document's tape (most of its buffers, eight bytes a byte of text) is past the
        // allocator's largest mapping threshold (32 MiB), its own mapping, handed back as it was
        // freed: the heap is walked only after smaller ones.
        if (!kept && capacity <= kSharedDocumentCapacity) releaseFreedMemory();
        return;
    }
    if (!spare.open || spare.document || capacity == 0) return;
    spare.document = new (std::nothrow) simdjson::dom::document(std::move(_data->dom));
}

View Document::root() const {
    if (!_data || !_data->words) return {};
    return View(_data.get(), 1); // after the root word
}

DocumentResult readDocument(const QByteArray &utf8, ParseLimits limits) {
    if (utf8.size() > limits.maxBytes) return refusedDocument(ParseFailure::tooLarge);
    // simdjson's depth bound, which refuses a little more than ours (a container at depth N
    // holding values), is tried first; the reference decides what it refuses. Depth 0 takes
    // scalars only.
    const std::size_t depth = std::size_t(std::max(1, limits.maxDepth));
    std::optional<simdjson::dom::parser> ownParser;
    simdjson::dom::parser *parser = nullptr;
    if (utf8.size() > kKeptDocumentParserBytes || limits.maxDepth > ParseLimits::kDefaultMaxDepth * 4) {
        parser = &ownParser.emplace();
        if (parser->allocate(std::size_t(std::max<qsizetype>(utf8.size(), 1)), depth) != simdjson::SUCCESS)
            return refusedDocument(ParseFailure::tooLarge);
    } else {
        parser = threadDocumentParser(depth);
        if (!parser) return refusedDocument(ParseFailure::tooLarge);
    }
    Document document;
    DocumentData &data = *document._data;
    if (std::size_t(utf8.size()) > kKeptDocumentCapacity && data.dom.capacity() < std::size_t(utf8.size()))
        if (auto kept = takeSharedSpare(std::size_t(utf8.size()))) {
            // The thread's small spare stays the thread's.
            if (spare.open && !spare.document && data.dom.capacity() > 0)
                spare.document = new (std::nothrow) simdjson::dom::document(std::move(data.dom));
            data.dom = std::move(*kept);
        }
    // simdjson reads up to SIMDJSON_PADDING bytes past the end: the text's own spare room when it
    // has that much, else the parser's copy.
    const bool padded = const_cast<QByteArray &>(utf8).data_ptr().freeSpaceAtEnd() >= qsizetype(simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (parser->parse_into_document(data.dom, utf8.constData(), std::size_t(utf8.size()), !padded).get(root)
        != simdjson::SUCCESS) {
        // A refusal, or a rare spelling simdjson does not take (an integer past 64 bits, a leading
        // byte-order mark): the reference reader decides, and what it accepts is read again from
        // its own writing of the value, which simdjson takes.
        ParseResult reference = readByReference(utf8, limits);
        if (!reference) return refusedDocument(reference.failure);
        // simdjson counts the values inside the deepest container as one more level: the
        // reference has checked the depth, so its writing is read with a level to spare.
        const QByteArray again = dump(*reference.value);
        simdjson::dom::parser spacious;
        if (spacious.allocate(std::size_t(std::max<qsizetype>(again.size(), 1)), depth + 1) != simdjson::SUCCESS
            || spacious.parse_into_document(data.dom, again.constData(), std::size_t(again.size()), true).get(root)
                   != simdjson::SUCCESS)
            return refusedDocument(ParseFailure::invalid);
    }
    data.pointAtDom();
    if (limits.maxDepth < 1 && isTapeContainerAt(&data, 1)) return refusedDocument(ParseFailure::tooDeep);
    DocumentResult result;
    result.document = std::move(document);
    return result;
}

Document readDocumentOrThrow(const QByteArray &utf8, ParseLimits limits) {
    DocumentResult result = readDocument(utf8, limits);
    if (!result) throw ParseError(result.failure);
    return std::move(*result.document);
}

} // namespace json
