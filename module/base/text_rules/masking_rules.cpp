/*
 * Hides personal text by putting stars over part of it, one per UTF-16 unit, so masked text keeps
 * its length and offsets. Phone numbers keep their calling prefix and half of the digits after it;
 * other text keeps its first half, and free text shaped like an international number is handed to
 * the phone rule. The wrappers with a mode flag choose between masking and plain text for single
 * fields. For text already laid out, the position of each cluster on screen decides what stays
 * readable.
 */
#include "text_rules/masking_rules.h"

#include "runtime/text/text.h"

#include <QSet>

namespace kavelin::utils {

namespace {

const QSet<QString> &twoDigitCountryCodes() {
    static const QSet<QString> codes = {
        QStringLiteral("20"), QStringLiteral("27"), QStringLiteral("30"), QStringLiteral("31"), QStringLiteral("32"),
        QStringLiteral("33"), QStringLiteral("34"), QStringLiteral("36"), QStringLiteral("39"), QStringLiteral("40"),
        QStringLiteral("41"), QStringLiteral("43"), QStringLiteral("44"), QStringLiteral("45"), QStringLiteral("46"),
        QStringLiteral("47"), QStringLiteral("48"), QStringLiteral("49"), QStringLiteral("51"), QStringLiteral("52"),
        QStringLiteral("53"), QStringLiteral("54"), QStringLiteral("55"), QStringLiteral("56"), QStringLiteral("57"),
        QStringLiteral("58"), QStringLiteral("60"), QStringLiteral("61"), QStringLiteral("62"), QStringLiteral("63"),
        QStringLiteral("64"), QStringLiteral("65"), QStringLiteral("66"), QStringLiteral("81"), QStringLiteral("82"),
        QStringLiteral("84"), QStringLiteral("86"), QStringLiteral("90"), QStringLiteral("91"), QStringLiteral("92"),
        QStringLiteral("93"), QStringLiteral("94"), QStringLiteral("95"), QStringLiteral("98")};
    return codes;
}

// A star counts as a digit, so masking an already masked number changes nothing more.
bool isPhoneDigit(QChar c) { return (c >= u'0' && c <= u'9') || c == u'*'; }

bool isWhitespaceOnly(const QString &cluster) {
    for (QChar c : cluster)
        if (!c.isSpace()) return false;
    return !cluster.isEmpty();
}

// A flag is a pair of regional indicator symbols; each takes two QChars, hence the comparison by
// code point.
bool isFlag(const QString &cluster) {
    const auto codePoints = cluster.toUcs4();
    if (codePoints.size() != 2) return false;
    for (char32_t cp : codePoints)
        if (cp < 0x1F1E6 || cp > 0x1F1FF) return false;
    return true;
}

QString stars(qsizetype units) { return QString(units, u'*'); }

} // namespace

// "+33 6 12 34 56 78" has 11 digits: the prefix keeps 2, half of the other 9 adds 4, and the
// result is "+33 6 12 3* ** **". Without a prefix, "0612345678" gives "06123*****".
QString tutorialMaskPhone(const QString &text) {
    QString digits;
    for (QChar c : text)
        if (isPhoneDigit(c)) digits.append(c);
    qsizetype leading = 0;
    while (leading < text.size() && text.at(leading).isSpace()) ++leading;
    const bool doubleZero = digits.startsWith(QStringLiteral("00"));
    const bool international = (leading < text.size() && text.at(leading) == u'+') || doubleZero;
    const QString national = doubleZero ? digits.mid(2) : digits;

    // The prefix length is 1 for codes starting with 1 or 7, 2 for those in the table, and 3 for
    // the rest.
    qsizetype cc = 0;
    if (international) {
        if (national.startsWith(u'1') || national.startsWith(u'7')) cc = 1;
        else if (national.size() >= 2 && twoDigitCountryCodes().contains(national.left(2))) cc = 2;
        else cc = 3;
    }
    // The leading "00" is kept on top of the country code. The clamp matters for short input: "+2"
    // asks for three digits but has one.
    const qsizetype keep = std::clamp<qsizetype>(cc + (doubleZero ? 2 : 0), 0, digits.size());
    const qsizetype shown = keep + (digits.size() - keep) / 2;

    QString result = text;
    qsizetype counted = 0;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (!isPhoneDigit(result.at(i))) continue;
        if (counted >= shown) result[i] = u'*';
        ++counted;
    }
    return result;
}

// Only a leading "+" or "00" makes a text phone-shaped; a local number is halved like a word. "Awa
// Diallo" has 10 clusters and becomes "Awa D*****"; with an odd count the smaller half stays.
QString tutorialMaskWords(const QString &text) {
    static const QRegularExpression phoneShaped = text::asciiRegex(QStringLiteral("^(?:\\+|00)[\\d\\s().*\\-]+$"));
    if (phoneShaped.match(text.trimmed()).hasMatch()) return tutorialMaskPhone(text);

    const QStringList clusters = text::graphemeClusters(text);
    const qsizetype keep = clusters.size() / 2;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const QString &cluster = clusters.at(i);
        // U+FFFC is Unicode's placeholder for an embedded object; a star there would lose the
        // object's position.
        const bool stays = i < keep || isWhitespaceOnly(cluster) || cluster == QStringLiteral("\uFFFC")
                           || isFlag(cluster);
        result.append(stays ? cluster : stars(cluster.size()));
    }
    return result;
}

// A blank value gives the fallback unmasked, even with the mode on.
QString maskSensitiveNumber(const QString &value, bool mode, const QString &fallback) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return fallback;
    return mode ? tutorialMaskPhone(trimmed) : trimmed;
}

QString maskSensitiveFreeText(const QString &value, bool mode) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("");
    return mode ? tutorialMaskWords(trimmed) : trimmed;
}

// With the mode off, or for null, the value comes back untrimmed, unlike in the other wrappers.
QString maskSensitiveSenderCode(const QString &value, bool mode) {
    if (!mode || value.isNull()) return value;
    static const QRegularExpression ownCode = text::asciiRegex(QStringLiteral("^WA\\d*$"), true);
    const QString trimmed = value.trimmed();
    // "WA" alone or followed by digits stays readable in full.
    if (ownCode.match(trimmed).hasMatch()) return trimmed;
    return tutorialMaskWords(trimmed);
}

QString maskSensitiveAgentName(const QString &value, bool mode) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Agent assigné");
    return mode ? tutorialMaskWords(trimmed) : trimmed;
}

namespace {

// Clips each box to the paragraph's area. One that merely touches an edge has no width or height
// left and is dropped, so text cut out of view has no boxes.
QList<QRectF> visibleBoxes(const MaskParagraphLayout &paragraph, const QRectF &bounds, int start, int end) {
    QList<QRectF> boxes;
    for (const QRectF &box : paragraph.boxesForRange(start, end)) {
        const QRectF clipped = box.intersected(bounds);
        if (clipped.left() < clipped.right() && clipped.top() < clipped.bottom()) boxes.append(clipped);
    }
    return boxes;
}

KavelinTutorialVisualMask allMasked(const QString &text) { return {stars(text.size()), QStringLiteral("")}; }

} // namespace

// A cluster stays readable only if all its visible boxes are on the top line and wholly within the
// half where reading starts. With a line from 0 to 200, a left-to-right cluster at 80–100 stays
// and one at 90–105 is starred.
KavelinTutorialVisualMask tutorialMaskFirstVisibleLine(const MaskParagraphLayout &paragraph, const QString &text) {
    const QSizeF size = paragraph.size();
    if (size.isEmpty()) return allMasked(text);
    const QRectF bounds(QPointF(0, 0), size);
    const QList<QRectF> boxes = visibleBoxes(paragraph, bounds, 0, int(text.size()));
    if (boxes.isEmpty()) return allMasked(text);

    qreal firstTop = boxes.first().top();
    for (const QRectF &box : boxes) firstTop = std::min(firstTop, box.top());
    QRectF firstLine;
    // Tops less than half a unit apart count as one line, which absorbs rounding in the layout.
    for (const QRectF &box : boxes)
        if (std::abs(box.top() - firstTop) < 0.5) firstLine = firstLine.isNull() ? box : firstLine.united(box);
    // An ellipsised line is taken across the full width, so its centre does not depend on the
    // boxes reported for the text.
    if (paragraph.isEllipsisedSingleLine()) firstLine = QRectF(QPointF(0, firstLine.top()), QPointF(bounds.right(), firstLine.bottom()));
    const qreal centre = firstLine.center().x();
    const bool rtl = paragraph.isRightToLeft();

    QString masked;
    masked.reserve(text.size());
    qsizetype visibleEnd = 0;
    int offset = 0;
    for (const QString &cluster : text::graphemeClusters(text)) {
        const int end = offset + int(cluster.size());
        const QList<QRectF> clusterBoxes = visibleBoxes(paragraph, bounds, offset, end);
        // A cluster without visible boxes starts as unreadable, so clipped text is starred too.
        bool readable = !clusterBoxes.isEmpty();
        for (const QRectF &box : clusterBoxes) {
            const bool onFirstLine = std::abs(box.top() - firstTop) < 0.5;
            const bool inReadingHalf = rtl ? box.left() >= centre : box.right() <= centre;
            if (!onFirstLine || !inReadingHalf) readable = false;
        }
        masked.append(readable || isWhitespaceOnly(cluster) ? cluster : stars(cluster.size()));
        // Marks the end of the last cluster seen. The offset also fits `masked`, because stars
        // replace units one for one; the cut below drops what lies beyond it.
        if (!clusterBoxes.isEmpty()) visibleEnd = end;
        offset = end;
    }
    return {masked, masked.left(visibleEnd)};
}

} // namespace kavelin::utils
