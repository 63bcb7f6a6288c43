#pragma once

// Use: one json::TextStore per page read (`json::TextStore texts;`), and `texts.string(row["name"])`
// in place of `row["name"].string()`: the text is decoded once into the page's buffer, with no allocation of its own.

#include "runtime/json/json_document.h"

#include <QString>
#include <QStringDecoder>
#include <string_view>

namespace json {

// A page's texts decoded from UTF-8 once, one after another, into shared UTF-16 blocks; each text
// given out is a QString that points into its block (each text is followed by a NUL, so utf16()
// stays terminated) and holds a reference to it. A text costs no allocation of its own, and its
// QString behaves as any other: a write to it while others share its block makes it its own copy.
// A block lives while the store or any of its texts does, so a text kept after its page is gone
// keeps its whole block (at most kBlockUnits units) alive. Short texts a page repeats (ids, kinds,
// statuses) are better read with View::string, which shares one QString per thread.
// For one thread at a time; the texts themselves are ordinary QStrings.
class TextStore {
public:
    // UTF-16 units per block. A text longer than kOwnBlockFrom units is made on its own, so that
    // a block wastes at most that much at its end.
    static constexpr qsizetype kBlockUnits = 8 * 1024;
    static constexpr qsizetype kOwnBlockFrom = 1024;

    TextStore();
    ~TextStore();
    TextStore(const TextStore &) = delete;
    TextStore &operator=(const TextStore &) = delete;

    // The text of `utf8`, as QString::fromUtf8 makes it (malformed sequences become U+FFFD, a
    // byte-order mark that begins it is dropped).
    // An empty text is the empty QString QString::fromUtf8 makes.
    QString text(std::string_view utf8);
    // The text of a string value; `fallback` for other kinds.
    QString string(View value, const QString &fallback = {}) {
        return value.isString() ? text(value.text()) : fallback;
    }

    // Blocks taken so far (for tests and benches).
    int blocksTaken() const { return _blocksTaken; }

private:
    void takeBlock();

    QString _block;            // the store's reference to its current block (it reads as empty)
    char16_t *_free = nullptr; // the first unused unit of the current block
    qsizetype _left = 0;       // units left in the current block
    int _blocksTaken = 0;
    // Each call a text of its own, and a byte-order mark kept as the character it is, as
    // QString::fromUtf8 keeps one inside a text (the decoder would drop one where a call begins).
    QStringDecoder _decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
};

} // namespace json
