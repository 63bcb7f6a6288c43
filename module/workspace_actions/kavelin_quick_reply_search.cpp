#include "workspace_actions/kavelin_quick_reply_search.h"

#include <QStringList>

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
    for (const KavelinQuickReply &reply : replies) {
        const QString haystack = normalize(reply.shortcut + QLatin1Char(' ') + reply.title + QLatin1Char(' ') + reply.body);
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
