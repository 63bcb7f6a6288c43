/*
 * Shortens chosen lists in a JSON text before it is parsed. A scanner walks down only those
 * objects that can lead to a bounded list, counts that list's items and notes the byte range of
 * the surplus. leaveItemsUnread then closes these gaps in one sweep from front to back. The sweep
 * relies on the ranges being in ascending order and never overlapping, which holds because the
 * scan only moves forward and the items of a bounded list are skipped whole.
 */
#include "runtime/json/json_list_bound.h"

#include "runtime/json/json_text_cursor.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace json {

namespace {

// One pass over the text: the lists of the bounds are walked item by item, every other value is
// skipped by its brackets and quotes alone (the document reader validates what is kept).
class ListBoundScanner final : private text_scan::TextCursor {
public:
    ListBoundScanner(const QByteArray &text, std::vector<ListBound> &bounds, int maxDepth)
        : TextCursor(text.constData(), text.size(), maxDepth), _bounds(bounds) {}

    // The ranges to blank, each [from, to).
    std::vector<std::pair<qsizetype, qsizetype>> cuts;

    void run() {
        std::vector<std::string_view> path;
        // The result is not needed: when the scan stops at malformed text, the cuts of lists
        // already completed still apply.
        scanValue(path, 0);
    }

private:
    bool scanValue(std::vector<std::string_view> &path, int depth) {
        spaces();
        if (!more()) return false;
        int target = -1;
        bool deeper = false;
        // Compares the current path with each bound. An equal path makes this value a target, the
        // first such bound winning; a longer path that starts with this one means a list may lie
        // further down. Both can hold at once, and the opening bracket then decides.
        for (std::size_t i = 0; i < _bounds.size(); ++i) {
            const std::vector<std::string> &wanted = _bounds[i].path;
            if (wanted.size() < path.size()) continue;
            bool prefix = true;
            for (std::size_t k = 0; prefix && k < path.size(); ++k) prefix = wanted[k] == path[k];
            if (!prefix) continue;
            if (wanted.size() == path.size()) {
                if (target < 0) target = int(i);
            } else {
                deeper = true;
            }
        }
        const char c = _text[_at];
        if (target >= 0 && c == '[') return scanList(std::size_t(target), depth);
        if (deeper && c == '{') return scanObject(path, depth);
        return skipValue(depth);
    }

    bool scanObject(std::vector<std::string_view> &path, int depth) {
        if (depth + 1 > _maxDepth) return false;
        ++_at;
        spaces();
        if (more() && _text[_at] == '}') {
            ++_at;
            return true;
        }
        while (true) {
            spaces();
            if (!more() || _text[_at] != '"') return false;
            const qsizetype keyStart = _at + 1;
            if (!skipString()) return false;
            // The key is the raw text between the quotes, so a name spelled with escapes does not
            // match its plain form in a bound.
            const std::string_view key(_text + keyStart, std::size_t(_at - 1 - keyStart));
            spaces();
            if (!more() || _text[_at] != ':') return false;
            ++_at;
            path.push_back(key);
            const bool read = scanValue(path, depth + 1);
            path.pop_back();
            if (!read) return false;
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

    bool scanList(std::size_t bound, int depth) {
        if (depth + 1 > _maxDepth) return false;
        const std::size_t max = _bounds[bound].maxItems;
        ++_at;
        spaces();
        if (more() && _text[_at] == ']') {
            ++_at;
            _bounds[bound].sent = 0;
            return true;
        }
        // With a maximum of 0 the cut starts right after the bracket, as there is no kept item
        // whose end could mark it.
        qsizetype cutFrom = max == 0 ? _at : -1;
        std::size_t items = 0;
        while (true) {
            spaces();
            if (!skipValue(depth + 1)) return false;
            ++items;
            const qsizetype end = _at;
            spaces();
            if (!more()) return false;
            if (_text[_at] == ',') {
                // The cut starts before the comma, so none is left dangling. In "[1, 2, 3]" with a
                // maximum of 2, the second item ends at offset 5 and the bracket is at 8: cutting
                // [5, 8) leaves "[1, 2]".
                if (items == max) cutFrom = end;
                ++_at;
                continue;
            }
            if (_text[_at] != ']') return false;
            // Noted only once the closing bracket is found, so an unfinished list is never cut.
            if (items > max) cuts.emplace_back(cutFrom, _at);
            _bounds[bound].sent = items;
            ++_at;
            return true;
        }
    }

    std::vector<ListBound> &_bounds;
};

} // namespace

void leaveItemsUnread(QByteArray &utf8, std::vector<ListBound> &bounds, int maxDepth) {
    // Done before the early return, so that bounds used for an earlier text do not keep its
    // counts.
    for (ListBound &bound : bounds) bound.sent = 0;
    if (bounds.empty() || utf8.isEmpty()) return;
    ListBoundScanner scanner(utf8, bounds, maxDepth);
    scanner.run();
    if (scanner.cuts.empty()) return;
    // What follows each cut moves up over it, and the text ends shorter: its room at the end is
    // then the reader's padding, so that the reader never copies the text.
    char *text = utf8.data(); // detaches a shared text only now that it changes
    // Everything before the first cut stays in place. For {"a":[1,2,3],"b":[4,5]} with a maximum
    // of 1 each, the cuts are [7, 11) and [19, 21): 8 bytes move from 11 to 7, then 2 bytes from
    // 21 to 15, and the text ends at 17.
    qsizetype written = scanner.cuts.front().first;
    for (std::size_t i = 0; i < scanner.cuts.size(); ++i) {
        const qsizetype from = scanner.cuts[i].second;
        const qsizetype to = i + 1 < scanner.cuts.size() ? scanner.cuts[i + 1].first : utf8.size();
        // Source and target can overlap when a cut is shorter than the stretch after it, which
        // memcpy would not allow.
        std::memmove(text + written, text + from, std::size_t(to - from));
        written += to - from;
    }
    utf8.truncate(written);
}

} // namespace json
