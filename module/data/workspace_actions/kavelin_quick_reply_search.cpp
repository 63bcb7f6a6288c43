#include "workspace_actions/kavelin_quick_reply_search.h"

#include <QStringList>
#include <QStringView>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavelin::workspace_actions {

namespace quick_reply_search {

inline char16_t folded(char16_t c) {
    switch (c) {
    case u'à': case u'â': case u'ä': return u'a';
    case u'ç': return u'c';
    case u'é': case u'è': case u'ê': case u'ë': return u'e';
    case u'î': case u'ï': return u'i';
    case u'ô': case u'ö': return u'o';
    case u'ù': case u'û': case u'ü': return u'u';
    default: return c;
    }
}

inline bool isBlank(char16_t c) { return c < 0x80 ? (c == u' ' || (c >= u'\t' && c <= u'\r')) : QChar(c).isSpace(); }

// Trims, collapses blanks, folds and drops the leading slashes in one pass over the code units;
// `lower` lower-cases each unit on the way (one-to-one), for texts without surrogate pairs
// (those come lower-cased by Qt's full rule).
QString collapse(const QString &text, bool lower) {
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = in + text.size();
    while (in != end && isBlank(*in)) ++in;
    while (end != in && isBlank(end[-1])) --end;
    QString out(end - in, Qt::Uninitialized);
    char16_t *write = reinterpret_cast<char16_t *>(out.data());
    char16_t *const first = write;
    bool inBlank = false;
    for (; in != end; ++in) {
        char16_t c = *in;
        if (isBlank(c)) {
            inBlank = true;
            continue;
        }
        if (lower) c = c < 0x80 ? ((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c) : char16_t(QChar::toLower(c));
        if (inBlank) *write++ = u' ';
        inBlank = false;
        // Slashes at the very start go (nothing but them is before).
        if (c == u'/' && write == first) continue;
        *write++ = c < 0xE0 ? c : folded(c);
    }
    out.truncate(write - first);
    return out;
}

// Every code unit as the normal form writes it: lower-cased and folded, 0 for a blank (no
// query word holds one). One table for the process, built on first use.
const std::array<char16_t, 65536> &unitTable() {
    static const std::array<char16_t, 65536> table = [] {
        std::array<char16_t, 65536> t{};
        for (int u = 0; u < 65536; ++u) {
            const char16_t c = char16_t(u);
            if (isBlank(c)) continue;
            char16_t lower = c < 0x80 ? ((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c)
                                      : (QChar::isSurrogate(c) ? c : char16_t(QChar::toLower(c)));
            t[u] = lower < 0xE0 ? lower : folded(lower);
        }
        return t;
    }();
    return table;
}

bool hasSurrogate(QStringView text) {
    const char16_t *in = text.utf16();
    const char16_t *const end = in + text.size();
#if defined(__SSE2__)
    // Eight units at a time, the blocks' matches gathered and tested once per 32 units: the
    // loop the compiler made of the plain one tested each unit on its own.
    const __m128i mask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const auto block = [&](const char16_t *at) {
        return _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), mask), surrogate);
    };
    for (; end - in >= 32; in += 32) {
        const __m128i any = _mm_or_si128(_mm_or_si128(block(in), block(in + 8)), _mm_or_si128(block(in + 16), block(in + 24)));
        if (_mm_movemask_epi8(any)) return true;
    }
    for (; end - in >= 8; in += 8)
        if (_mm_movemask_epi8(block(in))) return true;
#endif
    for (; in != end; ++in)
        if ((*in & 0xF800) == 0xD800) return true;
    return false;
}

// Whether the normal form of `text` from `from` on holds `word`. A word holds no blank, so it
// cannot span a run of blanks, and each other unit maps to one unit: the raw text is searched
// through the table, and the search stops at the first hit.
bool holds(QStringView text, qsizetype from, QStringView word, const std::array<char16_t, 65536> &map) {
    const char16_t *const begin = text.utf16();
    const char16_t *const w = word.utf16();
    const qsizetype n = word.size();
    const char16_t first = w[0];
    const qsizetype last = text.size() - n;
    const auto matchesAt = [&](qsizetype i) {
        if (map[begin[i]] != first) return false;
        qsizetype j = 1;
        while (j < n && map[begin[i + j]] == w[j]) ++j;
        return j == n;
    };
    qsizetype i = from;
#if defined(__SSE2__)
    // Eight places at a time, only those that may start the word are looked up: an ASCII unit
    // maps to an ASCII unit of the word only when both are equal once 0x20 is set, and any other
    // unit is looked up in the table. With a second ASCII unit, both places must pass.
    const auto mayBe = [](__m128i units, char16_t unit) {
        const __m128i same = _mm_cmpeq_epi16(_mm_or_si128(units, _mm_set1_epi16(0x20)), _mm_set1_epi16(short(unit | 0x20)));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
        return _mm_or_si128(same, _mm_andnot_si128(ascii, _mm_set1_epi16(-1)));
    };
    if (first < 0x80) {
        const bool pair = n > 1 && w[1] < 0x80;
        // The second unit's load reaches one unit further: it stays within the text while a
        // place of the block may still start the word.
        for (; i + 8 <= last + 1; i += 8) {
            __m128i places = mayBe(_mm_loadu_si128(reinterpret_cast<const __m128i *>(begin + i)), first);
            if (pair) places = _mm_and_si128(places, mayBe(_mm_loadu_si128(reinterpret_cast<const __m128i *>(begin + i + 1)), w[1]));
            unsigned mask = unsigned(_mm_movemask_epi8(places));
            while (mask) {
                const int bit = __builtin_ctz(mask);
                if (matchesAt(i + bit / 2)) return true;
                mask &= ~(3u << bit);
            }
        }
    }
#endif
    for (; i <= last; ++i)
        if (matchesAt(i)) return true;
    return false;
}

} // namespace quick_reply_search

// The page normalises every reply again at each keystroke: one pass, no regular expression.
QString KavelinQuickReplySearch::normalize(const QString &text) {
    for (const QChar c : text)
        if (c.isSurrogate()) return quick_reply_search::collapse(text.toLower(), false);
    return quick_reply_search::collapse(text, true);
}

QList<KavelinQuickReply> KavelinQuickReplySearch::filter(const QList<KavelinQuickReply> &replies, const QString &query) {
    using namespace quick_reply_search;
    const QString q = normalize(query);
    if (q.isEmpty()) return replies;
    const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const std::array<char16_t, 65536> &map = unitTable();
    QList<KavelinQuickReply> kept;
    kept.reserve(replies.size());
    for (const KavelinQuickReply &reply : replies) {
        const std::array<QStringView, 3> parts{reply.shortcut, reply.title, reply.body};
        bool all = true;
        if (hasSurrogate(parts[0]) || hasSurrogate(parts[1]) || hasSurrogate(parts[2])) {
            // Qt's full lower-case rule may change lengths: the normal form itself is searched.
            const QString haystack = normalize(reply.shortcut + QLatin1Char(' ') + reply.title + QLatin1Char(' ') + reply.body);
            for (const QString &word : words) all = all && haystack.contains(word);
        } else {
            // The normal form drops the blanks and slashes that open the joined text.
            std::array<qsizetype, 3> from{0, 0, 0};
            for (int p = 0; p < 3; ++p) {
                qsizetype at = 0;
                while (at < parts[p].size() && (map[parts[p][at].unicode()] == 0 || parts[p][at] == u'/')) ++at;
                from[p] = at;
                if (at < parts[p].size()) break;
            }
            for (const QString &word : words) {
                bool found = false;
                for (int p = 0; p < 3 && !found; ++p) found = holds(parts[p], from[p], word, map);
                if (!found) {
                    all = false;
                    break;
                }
            }
        }
        if (all) kept.append(reply);
    }
    return kept;
}

} // namespace kavelin::workspace_actions
