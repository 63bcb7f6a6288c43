/*
 * Turns a text with WhatsApp-style markup into an ordered list of styled runs. The text is cut
 * into ``` blocks and the stretches between them, those into lines, and a line into an optional
 * prefix and inline content, which inlineStep parses recursively. Positions are indices into the
 * one whole text, with a begin and end window narrowing at each level. Runs are appended in
 * reading order to a shared list, and plain text passes through a last step that splits out flag
 * emoji.
 */
#include "bubbles/whatsapp_text_formatter.h"

#include <QStringView>
#include <QTextBoundaryFinder>
#include <array>
#include <vector>

namespace kavelin::message {

namespace {

constexpr int whatsappMaxDepth = 13;
// Double markers come before single ones because the first match wins; otherwise "**" would be
// read as two "*". The position here is also the index into _next.
const std::array<QStringView, 6> whatsappMarkers = {u"**", u"__", u"~~", u"*", u"_", u"~"};

bool isWhatsAppBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// ASCII only, so an accented letter does not count as a word character: the "_" in "é_a_" may
// open, the first one in "e_a_" may not.
bool isWhatsAppWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

WhatsAppTextStyle withMarker(WhatsAppTextStyle style, QStringView marker) {
    if (marker.startsWith(u'*')) style.bold = true;
    else if (marker.startsWith(u'_')) style.italic = true;
    else style.strike = true;
    return style;
}

// The formatter over one text. Each marker's valid closing positions (as the whole text sees
// them) are found once, so a closing search is a look-up instead of a scan: hostile texts full
// of unclosed markers stay linear.
class WhatsAppFormatter {
public:
    WhatsAppFormatter(const QString &text, QList<WhatsAppTextRun> &runs) : _t(text), _runs(runs) {}

    // In "a ```x``` b" the fences are at 2 and 6: "a " goes to lines, "x" becomes a block run
    // verbatim, and the scan resumes at 9. Text after a closing fence starts a new line for the
    // parser, so a "- " there is a bullet.
    void sections(const WhatsAppTextStyle &base) {
        const int n = int(_t.size());
        int p = 0;
        while (p < n) {
            const int open = int(_t.indexOf(QStringLiteral("```"), p));
            if (open < 0) {
                lines(p, n, base);
                return;
            }
            if (open > p) lines(p, open, base);
            const int close = int(_t.indexOf(QStringLiteral("```"), open + 3));
            if (close < 0) {
                // An unclosed fence leaves the rest of the text, backticks included, without
                // markup.
                appendPlainWithWhatsAppFlags(_runs, _t.mid(open), base);
                return;
            }
            WhatsAppTextStyle block = base;
            block.code = WhatsAppTextStyle::Code::block;
            _runs.append({WhatsAppTextRun::Kind::text, _t.mid(open + 3, close - open - 3), block});
            p = close + 3;
        }
    }

private:
    // Line breaks become runs of their own in the base style, and inline parsing gets one line at
    // a time, so emphasis cannot cross a break.
    void lines(int begin, int end, const WhatsAppTextStyle &base) {
        int start = begin;
        while (true) {
            int stop = int(_t.indexOf(u'\n', start));
            if (stop < 0 || stop >= end) stop = end;
            line(start, stop, base);
            if (stop >= end) break;
            _runs.append({WhatsAppTextRun::Kind::text, QStringLiteral("\n"), base});
            start = stop + 1;
        }
    }

    // Prefixes are tested before inline markup, so the star of "* a" makes a bullet, shown as "-
    // ", and not a bold marker. Quoted content goes straight to inlineStep: a list prefix inside a
    // quote stays plain text.
    void line(int begin, int end, const WhatsAppTextStyle &base) {
        const QStringView view = QStringView(_t).mid(begin, end - begin);
        if (view.startsWith(u"> ")) {
            WhatsAppTextStyle quote = base;
            quote.italic = true;
            quote.quote = true;
            _runs.append({WhatsAppTextRun::Kind::text, QStringLiteral("> "), quote});
            inlineStep(begin + 2, end, quote, 0);
            return;
        }
        WhatsAppTextStyle bold = base;
        bold.bold = true;
        if (view.startsWith(u"- ") || view.startsWith(u"* ")) {
            _runs.append({WhatsAppTextRun::Kind::text, QStringLiteral("- "), bold});
            inlineStep(begin + 2, end, base, 0);
            return;
        }
        // ^(\d+[.)])\s+
        int i = 0;
        while (i < view.size() && view[i] >= u'0' && view[i] <= u'9') ++i;
        if (i > 0 && i < view.size() && (view[i] == u'.' || view[i] == u')')) {
            int j = i + 1;
            while (j < view.size() && view[j].isSpace()) ++j;
            // At least one space is required: "12. x" gives the bold prefix "12. ", while "1.5"
            // falls through to plain inline text.
            if (j > i + 1) {
                _runs.append({WhatsAppTextRun::Kind::text, view.left(j).toString(), bold});
                inlineStep(begin + j, end, base, 0);
                return;
            }
        }
        inlineStep(begin, end, base, 0);
    }

    // The first valid closing position of marker `m` at or after `from`, as the whole text sees
    // it; -1 when none.
    int nextClose(int m, int from) {
        auto &table = _next[m];
        if (table.empty()) buildTable(m);
        return from <= int(_t.size()) ? table[from] : -1;
    }

    // Walks backwards so that table[q] holds the nearest valid close at or after q. A close needs
    // a non-blank before it, and for underscores no word character after it. In "*a *b*" the star
    // at 3 follows a space, so entries 0 to 5 of the "*" table are 5. The extra entry at n lets a
    // search start at the text's end.
    void buildTable(int m) {
        const QStringView marker = whatsappMarkers[m];
        const int n = int(_t.size());
        const int len = int(marker.size());
        const bool underscore = marker.contains(u'_');
        auto &table = _next[m];
        table.assign(n + 1, -1);
        int next = -1;
        for (int q = n; q >= 0; --q) {
            if (q + len <= n && QStringView(_t).mid(q, len) == marker && q > 0 && !isWhatsAppBlank(_t[q - 1]) &&
                (!underscore || q + len == n || !isWhatsAppWordChar(_t[q + len])))
                next = q;
            table[q] = next;
        }
    }

    bool matches(int q, QStringView marker) const {
        return q >= 0 && q + marker.size() <= _t.size() && QStringView(_t).mid(q, marker.size()) == marker;
    }

    // The first position in [from, end - len] where the marker closes inside [begin, end).
    int closing(int m, int from, int end) {
        const QStringView marker = whatsappMarkers[m];
        const int len = int(marker.size());
        const int last = end - len;
        if (from > last) return -1;
        const int global = nextClose(m, from);
        if (global >= 0 && global < last) return global;
        // At the window's end nothing follows the marker, so the after-test cannot fail there.
        if (matches(last, marker) && last > 0 && !isWhatsAppBlank(_t[last - 1])) return last;
        return -1;
    }

    // Only underscores mind the character before them: "snake_case" stays as it is, while "2*3*4"
    // makes the 3 bold. At the window's start that character is outside and ignored.
    bool canOpen(int p, int begin, int end, QStringView marker) const {
        const int after = p + int(marker.size());
        if (after >= end || isWhatsAppBlank(_t[after])) return false;
        if (marker.contains(u'_') && p > begin && isWhatsAppWordChar(_t[p - 1])) return false;
        return true;
    }

    void flush(QString &buffer, const WhatsAppTextStyle &style) {
        if (buffer.isEmpty()) return;
        appendPlainWithWhatsAppFlags(_runs, buffer, style);
        buffer.clear();
    }

    // For "*a _b_* c" the outer call finds the star at 6 and recurses over "a _b_" in bold; that
    // call emits "a ", then recurses for "b" in bold italic. The outer call resumes at 7 with "
    // c".
    void inlineStep(int begin, int end, const WhatsAppTextStyle &style, int depth) {
        if (begin >= end) return;
        if (depth >= whatsappMaxDepth) {
            appendPlainWithWhatsAppFlags(_runs, _t.mid(begin, end - begin), style);
            return;
        }
        QString buffer;
        int p = begin;
        while (p < end) {
            if (_t[p] == u'`') {
                const int close = int(_t.indexOf(u'`', p + 1));
                // Needs at least one character between the backticks: in "``a`" the first stays
                // literal and the second opens the code. Code is tried before the markers, so
                // stars inside it are kept.
                if (close >= 0 && close < end && close >= p + 2) {
                    flush(buffer, style);
                    WhatsAppTextStyle code = style;
                    code.code = WhatsAppTextStyle::Code::inlineCode;
                    _runs.append({WhatsAppTextRun::Kind::text, _t.mid(p + 1, close - p - 1), code});
                    p = close + 1;
                    continue;
                }
            }
            int m = -1;
            for (int i = 0; i < int(whatsappMarkers.size()); ++i) {
                // The first test looks at the whole text, the second keeps a marker from reaching
                // past the window.
                if (matches(p, whatsappMarkers[i]) && p + whatsappMarkers[i].size() <= end) {
                    m = i;
                    break;
                }
            }
            if (m < 0 || !canOpen(p, begin, end, whatsappMarkers[m])) {
                buffer.append(_t[p]);
                ++p;
                continue;
            }
            const QStringView marker = whatsappMarkers[m];
            const int len = int(marker.size());
            const int close = closing(m, p + len, end);
            // No close, or nothing between the markers, leaves the whole marker as text, so "****"
            // is shown unchanged.
            if (close < 0 || close == p + len) {
                buffer.append(marker);
                p += len;
                continue;
            }
            const WhatsAppTextStyle inner = withMarker(style, marker);
            // A marker that adds no style stays literal: "_a_" in an already italic quote keeps
            // its underscores. Each recursion therefore sets a further flag of bold, italic and
            // strike.
            if (inner == style) {
                buffer.append(marker);
                p += len;
                continue;
            }
            // Pending text must go out before the nested runs, or it would land after them.
            flush(buffer, style);
            inlineStep(p + len, close, inner, depth + 1);
            p = close + len;
        }
        flush(buffer, style);
    }

    // Both are references: the caller's text and list must outlive the formatter.
    const QString &_t;
    QList<WhatsAppTextRun> &_runs;
    // One table per entry of whatsappMarkers, built on first use; the two sizes must stay equal.
    std::array<std::vector<int>, 6> _next;
};

bool isRegionalIndicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

} // namespace

void appendPlainWithWhatsAppFlags(QList<WhatsAppTextRun> &runs, const QString &text, const WhatsAppTextStyle &style) {
    if (text.isEmpty()) return;
    // Regional indicators are astral: a text without their high surrogate holds no flag.
    if (!text.contains(QChar(0xD83C))) {
        runs.append({WhatsAppTextRun::Kind::text, text, style});
        return;
    }
    QString pending;
    // Cutting by grapheme keeps joined emoji and combining marks whole; only a cluster of exactly
    // two regional indicators becomes a flag, and a lone one stays text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype stop = finder.position();
        const QStringView cluster = QStringView(text).mid(start, stop - start);
        start = stop;
        const auto points = cluster.toUcs4();
        if (points.size() == 2 && isRegionalIndicator(points[0]) && isRegionalIndicator(points[1])) {
            if (!pending.isEmpty()) runs.append({WhatsAppTextRun::Kind::text, pending, style});
            pending.clear();
            // The offset maps 0x1F1E6 to 0x41, the letter A, so 0x1F1EB and 0x1F1F7 give "FR". The
            // pair is not checked against existing countries.
            const QString code = QString(QChar(char16_t(points[0] - 0x1F1A5))) + QChar(char16_t(points[1] - 0x1F1A5));
            runs.append({WhatsAppTextRun::Kind::flag, code, style});
            continue;
        }
        pending.append(cluster);
    }
    if (!pending.isEmpty()) runs.append({WhatsAppTextRun::Kind::text, pending, style});
}

QList<WhatsAppTextRun> buildWhatsAppStyledTextSpans(const QString &text, const WhatsAppTextStyle &style) {
    QList<WhatsAppTextRun> runs;
    // An empty text still yields one empty run, so callers get a list with at least one entry
    // carrying the style.
    if (text.isEmpty()) {
        runs.append({WhatsAppTextRun::Kind::text, QString(), style});
        return runs;
    }
    WhatsAppFormatter(text, runs).sections(style);
    if (runs.isEmpty()) runs.append({WhatsAppTextRun::Kind::text, text, style});
    return runs;
}

} // namespace kavelin::message
