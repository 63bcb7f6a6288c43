/*
 * Draws a bubble's text with its links and turns mouse events on those links into opening them or
 * showing their menu. rebuild() joins the pieces of the source text into one display string and
 * records links and formats as positions in that string. linkRect() lays the string out again with
 * the same formats to find where a link sits, and the mouse handlers reach it through linkAt(). A
 * link opens when a left press and the next release hit the same link text, with masking off both
 * times.
 */
#include "bubbles/bubble_linkified_text.h"

#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTextLine>

namespace kavelin::message {

using namespace kavelin::theme;

BubbleLinkifiedText::BubbleLinkifiedText(const QString &text, QColor onColor, bool brightLinks, bool outgoing,
                                         QWidget *parent)
    : KavelinTutorialRichText(QString(), parent), _source(text), _onColor(onColor), _bright(brightLinks),
      _outgoing(outgoing) {
    setObjectName(QStringLiteral("kavelin.message.text"));
    setMouseTracking(true);
    setTextColor(onColor);
    // The font must be set before rebuild(), which reads its pixel size to scale the flag code.
    setFont(kavelinThemeOf(this).font(KavelinTextRole::bodyLarge));
    rebuild();
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        setMasked(masked);
        // No mouse move need follow the switch to masking, so a hand cursor already showing is
        // removed here.
        if (masked) unsetCursor();
    });
}

void BubbleLinkifiedText::rebuild() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor linkColor = linkColorFor(theme, _bright, _outgoing);
    QString text;
    QList<QTextLayout::FormatRange> formats;
    _links.clear();
    for (const auto &piece : buildLinkifiedText(_source)) {
        // Ranges count characters of the displayed text, not of the source: a flag gains two thin
        // spaces, which shifts everything after it.
        const int start = int(text.size());
        QTextCharFormat format;
        if (piece.link) {
            text.append(piece.run.text);
            format.setForeground(linkColor);
            format.setFontWeight(600);
            format.setFontUnderline(true);
            format.setUnderlineColor(colors::withOpacity(linkColor, 0.9));
            _links.append({start, int(text.size()), *piece.link});
        } else if (piece.run.kind == WhatsAppTextRun::Kind::flag) {
            // The flag's code on a small grey box, with room on each side.
            text.append(QChar(0x2009) + piece.run.text + QChar(0x2009));
            format.setBackground(QColor(0x9C, 0xA3, 0xAF, 120));
            format.setFontWeight(700);
            // The code is set at 0.55 of the pixel size, in points, with a floor of 6: a 20 px
            // font gives 11, a 10 px font gives 5.5 and so 6.
            format.setFontPointSize(std::max(6.0, font().pixelSize() * 0.55));
        } else {
            // A paragraph layout breaks lines at line separators only (same length as "\n").
            QString piece2 = piece.run.text;
            piece2.replace(QLatin1Char('\n'), QChar::LineSeparator);
            text.append(piece2);
            format = bubbleRunFormat(piece.run.style, _onColor);
        }
        if (int(text.size()) > start) formats.append({start, int(text.size()) - start, format});
    }
    _formatRanges = formats;
    setText(text);
    setFormats(formats);
}

QSize BubbleLinkifiedText::sizeHint() const {
    const QSize natural = KavelinTutorialRichText::sizeHint();
    const int width = std::min(natural.width(), maximumWidth());
    // Narrowing the natural width to the maximum can wrap lines, so the height is measured again
    // at the final width.
    return QSize(width, std::max(natural.height(), heightForWidth(width)));
}

std::optional<QString> BubbleLinkifiedText::linkAt(const QPointF &point) const {
    for (int i = 0; i < _links.size(); ++i)
        if (linkRect(i).contains(point)) return _links[i].link;
    return std::nullopt;
}

QRectF BubbleLinkifiedText::linkRect(int index) const {
    if (index < 0 || index >= _links.size()) return {};
    QTextLayout layout;
    layout.setText(text());
    layout.setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The painted paragraph's formats, so that bold runs before the link measure alike.
    layout.setFormats(_formatRanges);
    layout.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A widget without a width yet gets a practically endless line, so the text wraps only at
        // its line separators.
        line.setLineWidth(width() > 0 ? width() : 1e6);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    const auto &link = _links[index];
    QRectF united;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int a = std::max(link.start, line.textStart());
        const int b = std::min(link.end, line.textStart() + line.textLength());
        if (a >= b) continue;
        const qreal x1 = line.cursorToX(a);
        const qreal x2 = line.cursorToX(b);
        // In right-to-left text the end can lie left of the start, hence the minimum and the
        // absolute width.
        const QRectF box(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
        united = united.isNull() ? box : united.united(box);
    }
    return united;
}

void BubbleLinkifiedText::mousePressEvent(QMouseEvent *event) {
    _pressedLink.reset();
    if (isMasked()) return KavelinTutorialRichText::mousePressEvent(event);
    const auto link = linkAt(event->position());
    if (!link) return KavelinTutorialRichText::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
        // The menu takes its position in window coordinates, while the event carries widget
        // coordinates.
        const QPoint at = mapTo(window(), event->position().toPoint());
        auto menu = showBubbleLinkMenu(this, *link, at);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _pressedLink = link;
        event->accept();
        return;
    }
    KavelinTutorialRichText::mousePressEvent(event);
}

void BubbleLinkifiedText::mouseReleaseEvent(QMouseEvent *event) {
    // Taken and cleared first, so a release ends the press whether or not it opens the link.
    const auto pressed = _pressedLink;
    _pressedLink.reset();
    if (pressed && event->button() == Qt::LeftButton && !isMasked() && linkAt(event->position()) == pressed) {
        launchLink(*pressed);
        event->accept();
        return;
    }
    KavelinTutorialRichText::mouseReleaseEvent(event);
}

void BubbleLinkifiedText::mouseMoveEvent(QMouseEvent *event) {
    if (!isMasked() && linkAt(event->position())) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    KavelinTutorialRichText::mouseMoveEvent(event);
}

void BubbleLinkifiedText::changeEvent(QEvent *event) {
    KavelinTutorialRichText::changeEvent(event);
    // Link and text run colours are stored in the format ranges, so a palette change needs new
    // ranges.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

} // namespace kavelin::message
