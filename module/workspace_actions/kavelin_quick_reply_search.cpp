#include "workspace_actions/kavelin_quick_reply_search.h"

#include <QStringList>
#include <QStringView>

#include <array>
#include <initializer_list>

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

// The normal form of shortcut, title and body joined by blanks, written into `out` (reused
// from reply to reply, so a keystroke allocates nothing per reply) without building the joined
// text: the same rule as collapse() over the joined text. False when a part holds a surrogate
// pair (those take Qt's full lower-case rule, through normalize()).
class Normalizer {
public:
    explicit Normalizer(QString &out) : _out(out) {}

    bool write(std::initializer_list<QStringView> parts) {
        qsizetype total = 0;
        for (const QStringView part : parts) total += part.size() + 1;
        if (_out.size() < total) _out.resize(total);
        char16_t *const first = reinterpret_cast<char16_t *>(_out.data());
        char16_t *write = first;
        bool seen = false, inBlank = false, separated = false;
        for (const QStringView part : parts) {
            // The blank between two parts.
            if (separated) inBlank = true;
            separated = true;
            const char16_t *in = part.utf16();
            const char16_t *const end = in + part.size();
            for (; in != end; ++in) {
                char16_t c = *in;
                if (c < 0x80) {
                    c = kAscii[c];
                    if (c == 0) {
                        inBlank = true;
                        continue;
                    }
                } else {
                    if (QChar::isSurrogate(c)) return false;
                    if (QChar::isSpace(c)) {
                        inBlank = true;
                        continue;
                    }
                    c = char16_t(QChar::toLower(c));
                    if (c >= 0xE0) c = folded(c);
                }
                if (inBlank && seen) *write++ = u' ';
                inBlank = false;
                seen = true;
                // Slashes at the very start go (nothing but them is before).
                if (c == u'/' && write == first) continue;
                *write++ = c;
            }
        }
        _length = write - first;
        return true;
    }
    QStringView text() const { return QStringView(_out).left(_length); }

private:
    // ASCII lower-cased; 0 for the blanks (space, tab to carriage return).
    static constexpr auto kAscii = [] {
        std::array<char16_t, 128> table{};
        for (int c = 0; c < 128; ++c) table[c] = (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : char16_t(c);
        table[' '] = 0;
        for (int c = '\t'; c <= '\r'; ++c) table[c] = 0;
        return table;
    }();

    QString &_out;
    qsizetype _length = 0;
};

} // namespace quick_reply_search

// The page normalises every reply again at each keystroke: one pass, no regular expression.
QString KavelinQuickReplySearch::normalize(const QString &text) {
    for (const QChar c : text)
        if (c.isSurrogate()) return quick_reply_search::collapse(text.toLower(), false);
    return quick_reply_search::collapse(text, true);
}

QList<KavelinQuickReply> KavelinQuickReplySearch::filter(const QList<KavelinQuickReply> &replies, const QString &query) {
    const QString q = normalize(query);
    if (q.isEmpty()) return replies;
    const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<KavelinQuickReply> kept;
    kept.reserve(replies.size());
    QString buffer;
    QString slow;
    for (const KavelinQuickReply &reply : replies) {
        quick_reply_search::Normalizer normalizer(buffer);
        QStringView haystack;
        if (normalizer.write({reply.shortcut, reply.title, reply.body})) {
            haystack = normalizer.text();
        } else {
            slow = normalize(reply.shortcut + QLatin1Char(' ') + reply.title + QLatin1Char(' ') + reply.body);
            haystack = slow;
        }
        bool all = true;
        for (const QString &word : words)
            if (!haystack.contains(word)) {
                all = false;
                break;
            }
        if (all) kept.append(reply);
    }
    return kept;
}

} // namespace kavelin::workspace_actions
