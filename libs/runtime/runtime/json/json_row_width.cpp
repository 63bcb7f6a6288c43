/*
 * Finds how many members the widest row of a JSON text has, in one pass that builds no values.
 * run() picks the rows by the root's shape, row() counts one object's members, and the inherited
 * skipValue() steps over their contents. All of them move the one cursor forward, and the maximum
 * survives from row to row.
 */
#include "runtime/json/json_row_width.h"

#include "runtime/json/json_text_cursor.h"

#include <algorithm>

namespace json {

namespace {

class RowWidthScanner final : private text_scan::TextCursor {
public:
    RowWidthScanner(const QByteArray &text, std::size_t limit, int maxDepth)
        : TextCursor(text.constData(), text.size(), maxDepth), _limit(limit) {}

    std::size_t run() {
        spaces();
        if (!more()) return 0;
        if (_text[_at] == '{') {
            row(0);
            return _widest;
        }
        if (_text[_at] != '[' || _maxDepth < 1) return 0;
        ++_at;
        while (_widest <= _limit) {
            spaces();
            if (!more()) break;
            const char c = _text[_at];
            const bool read = c == '{' ? row(1) : skipValue(1);
            // A failed row ends the scan, but the members it had already counted stay in the
            // answer.
            if (!read) break;
            spaces();
            if (!more() || _text[_at] != ',') break;
            ++_at;
        }
        return _widest;
    }

private:
    // The object at the cursor, `depth` levels down: its members counted, their values skipped.
    bool row(int depth) {
        if (depth + 1 > _maxDepth) return false;
        ++_at;
        spaces();
        if (more() && _text[_at] == '}') {
            ++_at;
            return true;
        }
        std::size_t members = 0;
        while (true) {
            spaces();
            if (!more() || _text[_at] != '"' || !skipString()) return false;
            spaces();
            if (!more() || _text[_at] != ':') return false;
            ++_at;
            spaces();
            if (!skipValue(depth + 1)) return false;
            // Counted only once the value is skipped whole. With limit 3, the fourth member makes
            // this 4, and the next line stops the scan there.
            _widest = std::max(_widest, ++members);
            if (_widest > _limit) return false;
            spaces();
            if (!more()) return false;
            if (_text[_at] == ',') {
                ++_at;
                continue;
            }
            if (_text[_at] != '}') return false;
            ++_at;
            return true;
        }
    }

    std::size_t _limit;
    std::size_t _widest = 0;
};

} // namespace

std::size_t widestRow(const QByteArray &utf8, std::size_t limit, int maxDepth) {
    RowWidthScanner scanner(utf8, limit, maxDepth);
    return scanner.run();
}

} // namespace json
