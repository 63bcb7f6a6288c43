/*
 * Turns message text into a styled paragraph, wraps it once, then answers questions about its
 * geometry and paints it. The linkifying function builds the text together with its format and
 * link ranges, and the constructor lays that out for a width. Sizes, boxes, link hits and masked
 * painting share one grid of equal line steps, so they agree on where a line lies. While masked,
 * drawnLines() limits that grid to the first line.
 */
#include "bubbles/bubble_text_paragraph.h"

#include "bubbles/bubble_links.h"
#include "theme/kavelin_emoji_face.h"
#include "theme/kavelin_theme_tokens.h"
#include "text_rules/masking_rules.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::utils;

namespace bubble_paragraph {

// The first-visible-line rule's view of a painted paragraph.
class LayoutView final : public MaskParagraphLayout {
public:
    // Keeps a reference to the paragraph, so it must not outlive it; the constructor uses it as a
    // short-lived local.
    LayoutView(const BubbleTextParagraph &paragraph, bool rtl) : _p(paragraph), _rtl(rtl) {}
    QSizeF size() const override { return _p.size(); }
    QList<QRectF> boxesForRange(int start, int end) const override { return _p.boxesForRange(start, end); }
    bool isEllipsisedSingleLine() const override { return false; }
    bool isRightToLeft() const override { return _rtl; }

private:
    const BubbleTextParagraph &_p;
    bool _rtl;
};

bool blank(QStringView text) {
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace bubble_paragraph

BubbleTextParagraph::Inputs bubbleLinkifiedParagraphInputs(const QString &source, const QFont &font, QColor onColor,
                                                           QColor linkColor) {
    BubbleTextParagraph::Inputs in;
    in.font = font;
    in.color = onColor;
    for (const auto &piece : buildLinkifiedText(source)) {
        // Ranges count positions in the text built so far, not in the source: flags and their
        // added thin spaces change the length. Ends are exclusive.
        const int start = int(in.text.size());
        QTextCharFormat format;
        if (piece.link) {
            in.text.append(piece.run.text);
            format.setForeground(linkColor);
            format.setFontWeight(600);
            format.setFontUnderline(true);
            format.setUnderlineColor(colors::withOpacity(linkColor, 0.9));
            in.links.append({start, int(in.text.size()), *piece.link});
        } else if (piece.run.kind == WhatsAppTextRun::Kind::flag) {
            // The country's flag from the colour emoji face; its code in a small box where no
            // installed face draws that flag.
            const QString flag = emoji_face::flagSequence(piece.run.text);
            if (emoji_face::drawsAsOne(flag)) {
                // Only the flag takes the emoji face: its thin spaces stay thin in the text's
                // face (the emoji face's own spaces are as wide as its pictures).
                in.text.append(QChar(0x2009));
                const int flagStart = int(in.text.size());
                in.text.append(flag);
                format.setFontFamilies(emoji_face::font(font.pixelSize()).families());
                in.formats.append({flagStart, int(flag.size()), format});
                in.text.append(QChar(0x2009));
                continue;
            } else {
                in.text.append(QChar(0x2009) + piece.run.text + QChar(0x2009));
                format.setBackground(QColor(0x9C, 0xA3, 0xAF, 120));
                format.setFontWeight(700);
                // A 16-pixel font gives 8.8 here. The floor of 6 also covers a font sized in
                // points, whose pixelSize() is -1.
                format.setFontPointSize(std::max(6.0, font.pixelSize() * 0.55));
            }
        } else {
            QString text = piece.run.text;
            // QTextLayout breaks lines at the line separator, not at a newline character. The swap
            // is one for one, so lengths stay the same.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            in.text.append(text);
            format = bubbleRunFormat(piece.run.style, onColor);
        }
        // An empty piece adds no format range.
        if (int(in.text.size()) > start) in.formats.append({start, int(in.text.size()) - start, format});
    }
    return in;
}

BubbleTextParagraph::BubbleTextParagraph(Inputs inputs, double maxWidth)
    : _in(std::move(inputs)), _layout(std::make_shared<QTextLayout>()) {
    QFont font = _in.font;
    if (_in.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, _in.letterSpacing);
    _layout->setText(_in.text);
    _layout->setFont(font);
    _layout->setFormats(_in.formats);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _layout->setTextOption(option);
    // The glyphs shaped for the layout are kept for its paint, instead of shaping the text again.
    _layout->setCacheEnabled(true);
    // A width of zero or less means unlimited: only forced line breaks then start a new line.
    const double width = maxWidth > 0 ? maxWidth : 1e6;
    const double step = lineStep();
    _layout->beginLayout();
    double y = 0;
    double widest = 0;
    while (true) {
        QTextLine line = _layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Every line takes the paragraph's line height, its glyphs centred in it.
        line.setPosition(QPointF(0, y + (step - line.height()) / 2));
        widest = std::max(widest, line.naturalTextWidth());
        y += step;
    }
    _layout->endLayout();
    if (_in.text.isEmpty()) y = 0;
    // The height counts drawn lines only. With a step of 20.8, three lines give 62.4, rounded up
    // to 63, and the same text masked gives 21.
    _size = QSizeF(std::ceil(std::min(widest, width)), std::ceil(drawnLines() * step));
    // Has to come after the layout has ended and the size is set, because the view reads both back
    // from this object.
    if (_in.masked) {
        const bubble_paragraph::LayoutView view(*this, _in.text.isRightToLeft());
        _masked = tutorialMaskFirstVisibleLine(view, _in.text).masked;
    }
}

// The height of every line, whatever its glyphs: 16 pixels at a factor of 1.3 give 20.8. A font
// sized in points has no pixel size, so its measured height stands in. The minimum of 1 keeps
// lines from collapsing onto each other.
double BubbleTextParagraph::lineStep() const {
    const double px = _in.font.pixelSize() > 0 ? _in.font.pixelSize() : QFontMetricsF(_in.font).height();
    return std::max(px * _in.lineHeight, 1.0);
}

int BubbleTextParagraph::lineCount() const { return _layout->lineCount(); }

int BubbleTextParagraph::drawnLines() const {
    const int lines = _layout->lineCount();
    return _in.masked ? std::min(lines, 1) : lines;
}

QString BubbleTextParagraph::maskedText() const { return _masked; }

// The right end of the last drawn line's text and that line's bottom edge: with two lines and a
// step of 20, y is 40. Without lines it is the origin.
QPointF BubbleTextParagraph::lastLineEnd() const {
    const int n = drawnLines();
    if (n == 0) return {};
    const QTextLine line = _layout->lineAt(n - 1);
    return QPointF(line.naturalTextWidth(), n * lineStep());
}

// The text width of the line before the last drawn one. Empty with fewer than two drawn lines,
// hence also whenever the paragraph is masked.
std::optional<double> BubbleTextParagraph::lineAboveLastEnd() const {
    const int n = drawnLines();
    if (n < 2) return std::nullopt;
    return _layout->lineAt(n - 2).naturalTextWidth();
}

// Cuts the range, whose end is exclusive, at each drawn line: 5 to 15 over lines of ten characters
// gives one box for 5 to 10 and one for 10 to 15. Boxes are a full line step high, not glyph high.
// Parts on lines that are not drawn yield nothing.
QList<QRectF> BubbleTextParagraph::boxesForRange(int start, int end) const {
    QList<QRectF> result;
    const double step = lineStep();
    for (int i = 0; i < drawnLines(); ++i) {
        const QTextLine line = _layout->lineAt(i);
        const int a = std::max(start, line.textStart());
        const int b = std::min(end, line.textStart() + line.textLength());
        if (a >= b) continue;
        const qreal x1 = line.cursorToX(a);
        const qreal x2 = line.cursorToX(b);
        // In right-to-left text the cursor's x falls as the position grows, hence the minimum and
        // the absolute width.
        const QRectF box(std::min(x1, x2), i * step, std::abs(x2 - x1), step);
        if (box.width() > 0) result.append(box);
    }
    return result;
}

// One rectangle around all the link's boxes. For a link that wraps it also covers area outside the
// link, so linkAt() tests the single boxes instead. An unknown index gives a null rectangle.
QRectF BubbleTextParagraph::linkRect(int index) const {
    if (index < 0 || index >= _in.links.size()) return {};
    QRectF united;
    for (const QRectF &box : boxesForRange(_in.links[index].start, _in.links[index].end))
        united = united.isNull() ? box : united.united(box);
    return united;
}

// The point is relative to the paragraph's own top left corner, not to the origin given to
// paint().
std::optional<QString> BubbleTextParagraph::linkAt(const QPointF &point) const {
    if (_in.masked) return std::nullopt;
    for (const Link &link : _in.links)
        for (const QRectF &box : boxesForRange(link.start, link.end))
            if (box.contains(point)) return link.link;
    return std::nullopt;
}

void BubbleTextParagraph::paint(QPainter &p, const QPointF &origin) const {
    p.save();
    p.setPen(_in.color);
    if (!_in.masked) {
        _layout->draw(&p, origin);
        p.restore();
        return;
    }
    // Masked: the first line only; characters the mask keeps are drawn, the others become an
    // asterisk centred in their box, so nothing moves when the mode changes.
    p.translate(origin);
    QPainterPath clear;
    QList<QRectF> starred;
    // Steps by grapheme, so an emoji or accented letter made of several code units is kept or
    // starred as a whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, _in.text);
    int start = 0;
    while (finder.toNextBoundary() != -1) {
        const int end = int(finder.position());
        if (end <= start) continue;
        const auto boxes = boxesForRange(start, end);
        const QStringView real = QStringView(_in.text).mid(start, end - start);
        // The masked text is compared at the same offsets, so it has to line up with the original.
        // Whatever lies beyond its end counts as hidden.
        const bool kept = _masked.size() >= end && QStringView(_masked).mid(start, end - start) == real;
        if (kept) {
            for (const auto &box : boxes) clear.addRect(box);
        } else if (!bubble_paragraph::blank(real)) {
            starred.append(boxes);
        }
        start = end;
    }
    p.save();
    // The whole layout is drawn through a clip of the kept boxes, which leaves those glyphs
    // exactly where the unmasked paint puts them. The clip is dropped before the asterisks, whose
    // boxes lie outside it.
    p.setClipPath(clear);
    _layout->draw(&p, QPointF(0, 0));
    p.restore();
    p.setFont(_in.font);
    const QFontMetricsF metrics(_in.font);
    const QRectF star = metrics.tightBoundingRect(QStringLiteral("*"));
    const qreal starWidth = metrics.horizontalAdvance(QLatin1Char('*'));
    for (const QRectF &box : starred) {
        const qreal x = box.left() + (box.width() - starWidth) / 2;
        // Text is drawn from its baseline and the star's top is negative above it, so subtracting
        // that top turns a box position into a baseline. In a box 20 high at 0, a star 6 high with
        // top -12 gets y = 7 + 12 = 19.
        const qreal y = box.top() + (box.height() - star.height()) / 2 - star.top();
        p.drawText(QPointF(x, y), QStringLiteral("*"));
    }
    p.restore();
}

} // namespace kavelin::message
