/*
 * Lays out and paints the quote card. The constructor does the measuring once: it wraps the
 * preview, masks it when asked and derives the card's size from the lines that remain. paint()
 * only draws those stored lines with the stored font, so another quote, font, width or masking
 * needs a new card. Both halves use the same spacing constants and the same rounded line height,
 * and must change together.
 */
#include "bubbles/bubble_quote_card.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;

namespace quote_card {

constexpr double kBar = 3;
constexpr double kPadH = 10;
constexpr double kPadV = 7;
constexpr double kIcon = 16;
constexpr double kGap = 8;
constexpr int kMaxLines = 2;

// The text as lines under `width`: at most two, the rest elided into the second.
QStringList wrapped(const QString &text, const QFont &font, double width) {
    // Line breaks become spaces one for one, so a preview written on several lines flows as a
    // single paragraph. The line offsets below index this string, not the argument.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < kMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last permitted line takes everything left of the text, not just its own share, so
        // the ellipsis appears exactly when that rest is wider than the card allows.
        if (lines.size() == kMaxLines - 1) {
            lines << QFontMetricsF(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // At least one entry is returned even for empty text; the masking step reads the first one
    // unconditionally.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

} // namespace quote_card

BubbleQuoteCard::BubbleQuoteCard(ChatBubbleQuote quote, const QFont &font, double maxWidth, bool masked)
    : _quote(std::move(quote)), _font(font) {
    // The width taken by everything but the text: 3 + 2 * 10 + 16 + 8 = 47. A maxWidth of 300
    // leaves 253 for the text; under 71 the floor of 24 takes over.
    const double chrome = quote_card::kBar + 2 * quote_card::kPadH + quote_card::kIcon + quote_card::kGap;
    const double textMax = std::max(24.0, maxWidth - chrome);
    const QString text = _quote.preview.trimmed().isEmpty() ? QStringLiteral("Message cité") : _quote.preview;
    _lines = quote_card::wrapped(text, font, textMax);
    if (masked) {
        // Nothing of the answered message is readable while the privacy mode is on.
        QString hidden = _lines.first();
        // Replaced one for one with spaces kept, so "Bon jour" becomes "*** ****". The card's
        // width is then measured from the asterisks, not from the real text.
        for (QChar &c : hidden)
            if (!c.isSpace()) c = QLatin1Char('*');
        _lines = QStringList{hidden};
    }
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString &line : _lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const double lineHeight = std::ceil(metrics.height());
    const double textHeight = lineHeight * _lines.size();
    // With a widest line of 100.3 the card is 101 + 47 + 1 = 149 wide. Two lines of 17 make it 34
    // + 14 = 48 high; the icon's 16 counts only when the text is lower than that.
    _size = QSizeF(std::min(maxWidth, std::ceil(widest) + chrome + 1),
                   std::max(quote_card::kIcon, textHeight) + 2 * quote_card::kPadV);
}

void BubbleQuoteCard::paint(QPainter &p, const QRectF &rect, const KavelinTheme &theme) const {
    const QColor primary = theme.scheme.primary;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(rect, 10, 10);
    p.fillPath(panel, colors::withOpacity(primary, theme.isDark() ? 0.22 : 0.12));
    // The clip gives the square-cornered bar the panel's rounded left corners.
    p.setClipPath(panel);
    p.fillRect(QRectF(rect.left(), rect.top(), quote_card::kBar, rect.height()), primary);
    p.setClipping(false);

    const QRectF icon(rect.left() + quote_card::kBar + quote_card::kPadH, rect.top() + (rect.height() - quote_card::kIcon) / 2,
                      quote_card::kIcon, quote_card::kIcon);
    QPen pen(primary, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: the
    // ring starts at the top and runs clockwise to nine o'clock.
    if (_quote.busy) {
        // A still ring, three quarters drawn: the list repaints when the flow ends.
        p.drawArc(icon.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
    } else {
        // A reply arrow: a hook to the left with its head.
        QPainterPath arrow;
        arrow.moveTo(icon.right() - 2, icon.bottom() - 3);
        arrow.cubicTo(icon.right() - 2, icon.top() + 6, icon.left() + 8, icon.top() + 6, icon.left() + 3, icon.top() + 6);
        p.drawPath(arrow);
        // Both strokes of the head start where the curve ends, so the three points must move
        // together.
        p.drawLine(QPointF(icon.left() + 3, icon.top() + 6), QPointF(icon.left() + 7, icon.top() + 2));
        p.drawLine(QPointF(icon.left() + 3, icon.top() + 6), QPointF(icon.left() + 7, icon.top() + 10));
    }

    p.setFont(_font);
    p.setPen(theme.scheme.onSurface);
    const QFontMetricsF metrics(_font);
    const double lineHeight = std::ceil(metrics.height());
    const double textLeft = icon.right() + quote_card::kGap;
    // Centres the block of lines, which matters when a single line is lower than the icon.
    double y = rect.top() + (rect.height() - lineHeight * _lines.size()) / 2;
    for (const QString &line : _lines) {
        p.drawText(QRectF(textLeft, y, rect.right() - quote_card::kPadH - textLeft + 1, lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    p.restore();
}

} // namespace kavelin::message
