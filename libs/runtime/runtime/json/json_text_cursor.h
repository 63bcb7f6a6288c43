#pragma once

#include <QtGlobal>
#include <cstring>

namespace json::text_scan {

// A place in a JSON text for the passes that only follow its structure: values are skipped by
// their brackets and quotes alone, in one linear pass without allocating (the document reader
// validates what is then read).
class TextCursor {
protected:
    TextCursor(const char *text, qsizetype size, int maxDepth) : _text(text), _size(size), _maxDepth(maxDepth) {}

    void spaces() {
        while (_at < _size) {
            const char c = _text[_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++_at;
        }
    }
    bool more() const { return _at < _size; }

    bool skipString() {
        ++_at; // the opening quote
        while (_at < _size) {
            const void *stop = std::memchr(_text + _at, '"', std::size_t(_size - _at));
            if (!stop) return false;
            const qsizetype quote = static_cast<const char *>(stop) - _text;
            // A quote ends the string unless an odd run of backslashes escapes it.
            qsizetype slashes = 0;
            while (quote - slashes - 1 >= _at && _text[quote - slashes - 1] == '\\') ++slashes;
            _at = quote + 1;
            if (slashes % 2 == 0) return true;
        }
        return false;
    }

    // The value at the cursor, `depth` levels down; false when the text ends inside it or it
    // nests past the bound.
    bool skipValue(int depth) {
        if (!more()) return false;
        const char first = _text[_at];
        if (first == '"') return skipString();
        if (first == '[' || first == '{') {
            int level = 0;
            while (_at < _size) {
                const char c = _text[_at];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '[' || c == '{') {
                    if (depth + ++level > _maxDepth) return false;
                } else if ((c == ']' || c == '}') && --level == 0) {
                    ++_at;
                    return true;
                }
                ++_at;
            }
            return false;
        }
        const qsizetype start = _at;
        while (_at < _size && !std::strchr(",]}: \t\r\n\"[{", _text[_at])) ++_at;
        return _at > start;
    }

    const char *_text;
    qsizetype _size;
    int _maxDepth;
    qsizetype _at = 0;
};

} // namespace json::text_scan
