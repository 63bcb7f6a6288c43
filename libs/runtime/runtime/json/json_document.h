#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// A text from outside read once into a compact, read-only document, and views of its values
// read in place: no tree of values is built, no member is copied, a string becomes a QString
// only when a reader asks for it. Under the same bounds and refusals as json::read, whose value
// a view gives back through toJson(). A view also reads an ordered Json value in place, so that
// one reader serves the bytes of an answer and the values of stored files alike.
namespace json {

namespace document_detail {

// The parsed text as simdjson lays it out: one 64-bit word per value (its kind in the top byte),
// numbers followed by a second word holding them, strings as an offset into `strings` (a 32-bit
// length, then the bytes), arrays and objects as a start word whose low half is the position
// after their end word, an object's members as key, value, key, value...
struct Tape {
    const std::uint64_t *words = nullptr;
    const std::uint8_t *strings = nullptr;
};
struct DocumentData;

inline char kindOf(const Tape *tape, std::uint32_t at) { return char(tape->words[at] >> 56); }
inline std::string_view stringAt(const Tape *tape, std::uint32_t at) {
    const std::uint8_t *start = tape->strings + (tape->words[at] & 0x00FFFFFFFFFFFFFFULL);
    std::uint32_t length;
    std::memcpy(&length, start, sizeof length);
    return {reinterpret_cast<const char *>(start + sizeof length), length};
}
// The position of the value after the one at `at`.
inline std::uint32_t after(const Tape *tape, std::uint32_t at) {
    switch (kindOf(tape, at)) {
    case '[':
    case '{': return std::uint32_t(tape->words[at]);
    case 'l':
    case 'u':
    case 'd': return at + 2;
    default: return at + 1;
    }
}

// The tape's kind letter of an ordered value ('t'/'f' for flags, 'l' signed, 'u' unsigned).
inline char kindOfJson(const Json &value) {
    using Type = Json::value_t;
    switch (value.type()) {
    case Type::object: return '{';
    case Type::array: return '[';
    case Type::string: return '"';
    case Type::boolean: return value.get_ref<const Json::boolean_t &>() ? 't' : 'f';
    case Type::number_integer: return 'l';
    case Type::number_unsigned: return 'u';
    case Type::number_float: return 'd';
    default: return 'n';
    }
}

} // namespace document_detail

class Document;
struct DocumentResult;

// One value of a Document, or of nothing (a member that is absent): cheap to copy, valid while
// its document lives. Readers never fail: a value of another kind gives the asked-for fallback.
class View {
public:
    enum class Kind : std::uint8_t { absent, null, boolean, integer, real, string, array, object };

    View() = default;
    // An ordered value read in place: valid while the value lives unchanged. Implicit, so that a
    // reader of views reads Json values as they are.
    View(const Json &value) : _json(&value) {} // NOLINT(google-explicit-constructor)

    Kind kind() const;
    // False only for a member or item that is not there.
    bool exists() const { return _tape || _json; }
    // Null or absent.
    bool isNull() const { return !exists() || kindHere() == 'n'; }
    bool isBool() const { return exists() && (kindHere() == 't' || kindHere() == 'f'); }
    bool isString() const { return exists() && kindHere() == '"'; }
    bool isArray() const { return exists() && kindHere() == '['; }
    bool isObject() const { return exists() && kindHere() == '{'; }
    // Arrays and objects.
    bool isStructured() const { return isArray() || isObject(); }
    // Integers (written without fraction or exponent, within 64 bits) and reals.
    bool isNumber() const { return isInteger() || isReal(); }
    bool isInteger() const { return exists() && (kindHere() == 'l' || kindHere() == 'u'); }
    bool isReal() const { return exists() && kindHere() == 'd'; }

    bool boolean(bool fallback = false) const { return isBool() ? kindHere() == 't' : fallback; }
    // An integer that fits in 64 signed bits; nothing for reals, larger integers and other kinds.
    std::optional<std::int64_t> integer() const;
    // A non-negative integer of up to 64 bits; nothing for every other value.
    std::optional<std::uint64_t> unsignedInteger() const;
    // Any number as a double; `fallback` for other kinds.
    double number(double fallback = 0) const;
    // The bytes of a string (valid UTF-8), empty for other kinds.
    std::string_view text() const {
        if (!isString()) return {};
        if (_json) return _json->get_ref<const std::string &>();
        return document_detail::stringAt(_tape, _at);
    }
    // The text of a string; `fallback` for other kinds.
    QString string(const QString &fallback = {}) const;

    // The member `key` of an object (the last one when a key is repeated, as json::read keeps
    // it), or absent. Found without a scan in objects of many members.
    View member(std::string_view key) const;
    View operator[](std::string_view key) const { return member(key); }
    bool contains(std::string_view key) const { return member(key).exists(); }

    // Items of an array, members of an object as written (a repeated key comes each time it was
    // written; member() and toJson() answer its last value); 0 for other kinds.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    class ItemIterator;
    class MemberIterator;
    struct Member;
    struct Items {
        ItemIterator begin() const;
        ItemIterator end() const;
        const document_detail::Tape *tape = nullptr;
        std::uint32_t first = 0, last = 0;
        const Json *firstItem = nullptr, *lastItem = nullptr; // of an ordered array
    };
    struct Members {
        MemberIterator begin() const;
        MemberIterator end() const;
        const document_detail::Tape *tape = nullptr;
        std::uint32_t first = 0, last = 0;
        const Json::object_t::value_type *firstMember = nullptr, *lastMember = nullptr; // of an ordered object
    };
    // An array's items; nothing for other kinds.
    Items items() const;
    // An object's members; nothing for other kinds.
    Members members() const;
    // An array's items or an object's member values, as a range-for over an ordered value
    // walks them; nothing for other kinds.
    std::vector<View> values() const;

    // The ordered value json::read makes of the same text. Without recursion.
    Json toJson() const;

    // The ordered value this view reads, when it reads one (not a document's).
    const Json *ordered() const { return _json; }

    // The same value of the same document, or the same ordered value.
    bool operator==(const View &other) const { return _tape == other._tape && _json == other._json && _at == other._at; }

private:
    friend class Document;
    View(const document_detail::Tape *tape, std::uint32_t at) : _tape(tape), _at(at) {}
    char kindHere() const { return _json ? document_detail::kindOfJson(*_json) : document_detail::kindOf(_tape, _at); }

    const document_detail::Tape *_tape = nullptr;
    const Json *_json = nullptr;
    std::uint32_t _at = 0;
};

struct View::Member {
    std::string_view key;
    View value;
};

class View::ItemIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;

    View operator*() const { return _item ? View(*_item) : View(_tape, _at); }
    ItemIterator &operator++() {
        if (_item) ++_item;
        else _at = document_detail::after(_tape, _at);
        return *this;
    }
    bool operator==(const ItemIterator &other) const { return _at == other._at && _item == other._item; }

private:
    friend struct View::Items;
    ItemIterator(const document_detail::Tape *tape, std::uint32_t at, const Json *item) : _tape(tape), _item(item), _at(at) {}
    const document_detail::Tape *_tape;
    const Json *_item;
    std::uint32_t _at;
};

class View::MemberIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    Member operator*() const {
        if (_member) return {_member->first, View(_member->second)};
        return {document_detail::stringAt(_tape, _at), View(_tape, _at + 1)};
    }
    MemberIterator &operator++() {
        if (_member) ++_member;
        else _at = document_detail::after(_tape, _at + 1);
        return *this;
    }
    bool operator==(const MemberIterator &other) const { return _at == other._at && _member == other._member; }

private:
    friend struct View::Members;
    MemberIterator(const document_detail::Tape *tape, std::uint32_t at, const Json::object_t::value_type *member)
        : _tape(tape), _member(member), _at(at) {}
    const document_detail::Tape *_tape;
    const Json::object_t::value_type *_member;
    std::uint32_t _at;
};

inline View::ItemIterator View::Items::begin() const { return {tape, first, firstItem}; }
inline View::ItemIterator View::Items::end() const { return {tape, last, lastItem}; }
inline View::MemberIterator View::Members::begin() const { return {tape, first, firstMember}; }
inline View::MemberIterator View::Members::end() const { return {tape, last, lastMember}; }

// The free readers of json.h, for views.
inline View member(View value, std::string_view key) { return value.member(key); }
inline QString string(View value, const QString &fallback = {}) { return value.string(fallback); }
// The text json::dump writes of the value toJson() gives, written from the view without making
// that value: members in the order of their first appearance, each with its last value.
QByteArray dump(View value);

// A text read whole, owning what its views point into. Moving it keeps the views valid. Read by
// one thread at a time (the member index of a large object is built by its first look-up).
class Document {
public:
    Document();
    Document(Document &&) noexcept;
    Document &operator=(Document &&) noexcept;
    ~Document();

    View root() const;

private:
    friend DocumentResult readDocument(const QByteArray &utf8, ParseLimits limits);
    std::unique_ptr<document_detail::DocumentData> _data;
};

// A document, or why there is none (the refusals of json::read, for the same texts).
struct DocumentResult {
    std::optional<Document> document;
    ParseFailure failure = ParseFailure::invalid; // meaningful without a document

    explicit operator bool() const { return document.has_value(); }
    // The document's root; absent for a refused text (whose readers then read their fallbacks).
    View root() const { return document ? document->root() : View(); }
};
// The reader of outside bytes for records: as linear as simdjson's own parse, in the bytes and
// in the members of every object. Never throws.
DocumentResult readDocument(const QByteArray &utf8, ParseLimits limits = {});
// The same, a refusal thrown as ParseError.
Document readDocumentOrThrow(const QByteArray &utf8, ParseLimits limits = {});

} // namespace json
