#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

// A text from outside read once into a compact, read-only document, and views of its values
// read in place: no tree of values is built, no member is copied, a string becomes a QString
// only when a reader asks for it. Under the same bounds and refusals as json::read, whose value
// a view gives back through toJson().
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

} // namespace document_detail

class Document;
struct DocumentResult;

// One value of a Document, or of nothing (a member that is absent): cheap to copy, valid while
// its document lives. Readers never fail: a value of another kind gives the asked-for fallback.
class View {
public:
    enum class Kind : std::uint8_t { absent, null, boolean, integer, real, string, array, object };

    View() = default;

    Kind kind() const;
    // False only for a member or item that is not there.
    bool exists() const { return _tape != nullptr; }
    // Null or absent.
    bool isNull() const { return !_tape || kindHere() == 'n'; }
    bool isBool() const { return _tape && (kindHere() == 't' || kindHere() == 'f'); }
    bool isString() const { return _tape && kindHere() == '"'; }
    bool isArray() const { return _tape && kindHere() == '['; }
    bool isObject() const { return _tape && kindHere() == '{'; }
    // Integers (written without fraction or exponent, within 64 bits) and reals.
    bool isNumber() const { return isInteger() || (_tape && kindHere() == 'd'); }
    bool isInteger() const { return _tape && (kindHere() == 'l' || kindHere() == 'u'); }
    bool isReal() const { return _tape && kindHere() == 'd'; }

    bool boolean(bool fallback = false) const { return isBool() ? kindHere() == 't' : fallback; }
    // An integer that fits in 64 signed bits; nothing for reals, larger integers and other kinds.
    std::optional<std::int64_t> integer() const;
    // Any number as a double; `fallback` for other kinds.
    double number(double fallback = 0) const;
    // The bytes of a string (valid UTF-8), empty for other kinds.
    std::string_view text() const { return isString() ? document_detail::stringAt(_tape, _at) : std::string_view(); }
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
    };
    struct Members {
        MemberIterator begin() const;
        MemberIterator end() const;
        const document_detail::Tape *tape = nullptr;
        std::uint32_t first = 0, last = 0;
    };
    // An array's items; nothing for other kinds.
    Items items() const;
    // An object's members; nothing for other kinds.
    Members members() const;

    // The ordered value json::read makes of the same text. Without recursion.
    Json toJson() const;

    // The same value of the same document.
    bool operator==(const View &other) const { return _tape == other._tape && _at == other._at; }

private:
    friend class Document;
    View(const document_detail::Tape *tape, std::uint32_t at) : _tape(tape), _at(at) {}
    char kindHere() const { return document_detail::kindOf(_tape, _at); }

    const document_detail::Tape *_tape = nullptr;
    std::uint32_t _at = 0;
};

struct View::Member {
    std::string_view key;
    View value;
};

class View::ItemIterator {
public:
    View operator*() const { return View(_tape, _at); }
    ItemIterator &operator++() {
        _at = document_detail::after(_tape, _at);
        return *this;
    }
    bool operator==(const ItemIterator &other) const { return _at == other._at; }

private:
    friend struct View::Items;
    ItemIterator(const document_detail::Tape *tape, std::uint32_t at) : _tape(tape), _at(at) {}
    const document_detail::Tape *_tape;
    std::uint32_t _at;
};

class View::MemberIterator {
public:
    Member operator*() const { return {document_detail::stringAt(_tape, _at), View(_tape, _at + 1)}; }
    MemberIterator &operator++() {
        _at = document_detail::after(_tape, _at + 1);
        return *this;
    }
    bool operator==(const MemberIterator &other) const { return _at == other._at; }

private:
    friend struct View::Members;
    MemberIterator(const document_detail::Tape *tape, std::uint32_t at) : _tape(tape), _at(at) {}
    const document_detail::Tape *_tape;
    std::uint32_t _at;
};

inline View::ItemIterator View::Items::begin() const { return {tape, first}; }
inline View::ItemIterator View::Items::end() const { return {tape, last}; }
inline View::MemberIterator View::Members::begin() const { return {tape, first}; }
inline View::MemberIterator View::Members::end() const { return {tape, last}; }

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
};
// The reader of outside bytes for records: as linear as simdjson's own parse, in the bytes and
// in the members of every object. Never throws.
DocumentResult readDocument(const QByteArray &utf8, ParseLimits limits = {});

} // namespace json
