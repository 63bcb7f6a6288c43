/*
 * Paints a paragraph whose layout comes from the real text in both modes, with asterisks over the
 * masked characters. Setters that affect geometry go through relayout(), which rebuilds the lines,
 * the laid-out size and the overflow flag and drops the cached first-line mask. safeText() picks
 * the mask, and paintEvent() compares it with the real text at equal offsets to decide what is
 * drawn clear. The accessible name is updated along the way, so it follows the text and the mode.
 */
#include "privacy/kavelin_tutorial_text.h"

#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLine>

namespace kavelin::privacy {

using namespace kavelin::theme;

// The first-visible-line rule's view of this paragraph's layout.
class TutorialLayoutView final : public MaskParagraphLayout {
public:
    explicit TutorialLayoutView(const KavelinTutorialRichText &text) : _text(text) {}
    QSizeF size() const override { return _text._laidOutSize; }
    QList<QRectF> boxesForRange(int start, int end) const override { return _text.boxes(start, end); }
    bool isEllipsisedSingleLine() const override { return _text._maxLines == 1 && _text._elided; }
    bool isRightToLeft() const override { return _text._text.isRightToLeft(); }

private:
    const KavelinTutorialRichText &_text;
};

namespace {

struct Cluster {
    int start;
    int end;
};

// Splits the text into what a reader sees as single characters: "e" followed by a combining accent
// is one cluster of two UTF-16 units and gets one asterisk, not two.
QList<Cluster> clusters(const QString &text) {
    QList<Cluster> list;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (finder.toNextBoundary() != -1) {
        const int end = int(finder.position());
        if (end > start) list.append({start, end});
        start = end;
    }
    return list;
}

bool isWhitespace(QStringView text) {
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace

KavelinTutorialRichText::KavelinTutorialRichText(const QString &text, QWidget *parent) : QWidget(parent), _text(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    relayout();
}

void KavelinTutorialRichText::setText(const QString &text) {
    if (text == _text) return;
    // A mask given to setMaskedText() stays in force, so one made for the old text has to be
    // replaced along with it.
    _text = text;
    relayout();
}

void KavelinTutorialRichText::setFormats(const QList<QTextLayout::FormatRange> &formats) {
    _formats = formats;
    relayout();
}

void KavelinTutorialRichText::setMaskedText(std::optional<QString> masked) {
    // Has no effect on safeText() in first-line mode, which is checked before it. No relayout is
    // needed, as the lines depend on the real text alone.
    _maskOverride = std::move(masked);
    updateAccessibleText();
    update();
}

void KavelinTutorialRichText::setFirstVisualLineOnly(bool on) {
    _firstLineOnly = on;
    _visualMask.reset();
    updateAccessibleText();
    update();
}

void KavelinTutorialRichText::setMaxLines(int lines) {
    _maxLines = std::max(0, lines);
    relayout();
}

void KavelinTutorialRichText::setWordWrap(bool wrap) {
    _wrap = wrap;
    relayout();
}

void KavelinTutorialRichText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    relayout();
}

void KavelinTutorialRichText::setTextColor(std::optional<QColor> color) {
    _color = color;
    update();
}

void KavelinTutorialRichText::setMasked(bool masked) {
    if (masked == _masked) return;
    _masked = masked;
    updateAccessibleText();
    update(); // the layout is the real text's in both modes: nothing moves
}

// Used for the live layout and for the measuring probes alike, so size hints and painting break
// lines by the same rules. Returns the height of the lines within the limit.
int KavelinTutorialRichText::layoutText(QTextLayout &layout, int width) const {
    layout.setText(_text);
    layout.setFont(font());
    layout.setFormats(_formats);
    QTextOption option(_alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // With a limit of 2 and four lines of height 20, lines one and two sit at y 0 and 20,
        // three and four are parked at 1e6, and the height returned is 40. The loop goes on so
        // that the whole text still belongs to some line.
        if (_maxLines > 0 && lines == _maxLines) {
            // Beyond the limit: the rest is clipped away (no box inside the paragraph).
            line.setLineWidth(width > 0 ? width : 1e6);
            line.setPosition(QPointF(0, 1e6));
            continue;
        }
        line.setLineWidth(_wrap && width > 0 ? width : 1e6);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return int(std::ceil(y));
}

void KavelinTutorialRichText::relayout() {
    const int height = layoutText(_layout, width());
    // Without a width the size stays empty, which safeText() takes as "not laid out yet".
    _laidOutSize = width() > 0 ? QSizeF(width(), height) : QSizeF();
    _elided = false;
    if (_layout.lineCount() > 0) {
        const QTextLine last = _layout.lineAt(_layout.lineCount() - 1);
        // A last line beyond 1e5 is one parked by layoutText(), so there were more lines than
        // allowed; otherwise the text overflows if that line is wider than the widget.
        _elided = last.position().y() >= 1e5 || last.naturalTextWidth() > width();
    }
    // The first-line mask depends on where the lines break, so it is worked out again after each
    // layout.
    _visualMask.reset();
    updateAccessibleText();
    updateGeometry();
    update();
}

// Gives at most one box per line: for the range 3 to 12 over lines [0, 8) and [8, 20) the parts
// are [3, 8) and [8, 12).
QList<QRectF> KavelinTutorialRichText::boxes(int start, int end) const {
    QList<QRectF> result;
    const QRectF bounds(QPointF(0, 0), _laidOutSize);
    for (int i = 0; i < _layout.lineCount(); ++i) {
        const QTextLine line = _layout.lineAt(i);
        const int ls = line.textStart();
        const int le = ls + line.textLength();
        const int a = std::max(start, ls);
        const int b = std::min(end, le);
        if (a >= b) continue;
        const qreal x1 = line.cursorToX(a);
        const qreal x2 = line.cursorToX(b);
        // In right-to-left text the end lies left of the start, hence min and abs.
        QRectF box(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
        // Drops the parked lines and cuts what sticks out of the paragraph.
        box = box.intersected(bounds);
        if (box.left() < box.right() && box.top() < box.bottom()) result.append(box);
    }
    return result;
}

QString KavelinTutorialRichText::safeText() const {
    if (_firstLineOnly) {
        if (!_visualMask) {
            // Before the first real layout the visible line is unknown, so everything is masked,
            // at the same length. This is not cached, so the proper mask is computed once there is
            // a size.
            if (_laidOutSize.isEmpty()) return QString(_text.size(), QLatin1Char('*'));
            _visualMask = tutorialMaskFirstVisibleLine(TutorialLayoutView(*this), _text);
        }
        return _visualMask->masked;
    }
    if (_maskOverride) return *_maskOverride;
    return tutorialMaskWords(_text);
}

void KavelinTutorialRichText::updateAccessibleText() {
    QString label;
    if (!_masked) label = _text;
    else if (_firstLineOnly) {
        // Called for its side effect of filling _visualMask; before the first layout that stays
        // empty, and so does the label.
        safeText();
        label = _visualMask ? _visualMask->visible : QString();
    } else {
        label = safeText();
    }
    // U+FFFC stands for an inline object and has nothing to read out. Removing it shifts offsets,
    // which matters only for painting, not for the label.
    label.remove(QChar(0xFFFC));
    setAccessibleName(label);
}

QSize KavelinTutorialRichText::sizeHint() const {
    QTextLayout probe;
    const int h = layoutText(probe, _wrap ? 10000 : 0);
    qreal w = 0;
    for (int i = 0; i < probe.lineCount(); ++i) w = std::max(w, probe.lineAt(i).naturalTextWidth());
    // The extra pixel leaves room for rounding, so text given its hinted width does not wrap.
    return QSize(int(std::ceil(w)) + 1, std::max(h, fontMetrics().height()));
}

QSize KavelinTutorialRichText::minimumSizeHint() const {
    return QSize(0, fontMetrics().height());
}

int KavelinTutorialRichText::heightForWidth(int width) const {
    QTextLayout probe;
    return layoutText(probe, width);
}

void KavelinTutorialRichText::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void KavelinTutorialRichText::changeEvent(QEvent *event) {
    // The layout holds its own copy of the font, so its lines must be rebuilt.
    if (event->type() == QEvent::FontChange) relayout();
    QWidget::changeEvent(event);
}

void KavelinTutorialRichText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(_color.value_or(palette().color(QPalette::WindowText)));
    const qreal top = (_alignment & Qt::AlignVCenter) ? (height() - _laidOutSize.height()) / 2 : 0;
    p.translate(0, top);
    if (!_masked) {
        _layout.draw(&p, QPointF(0, 0));
        return;
    }
    const QString safe = safeText();
    updateAccessibleText();
    QPainterPath clear;
    QList<QRectF> masked;
    for (const Cluster &c : clusters(_text)) {
        const auto clusterBoxes = boxes(c.start, c.end);
        // For "Lea 42" with the mask "L** 42", "L", the space and "42" are drawn clear while "e"
        // and "a" get an asterisk. A mask shorter than the text counts as changed past its end.
        const bool unchanged = safe.size() >= c.end && QStringView(safe).mid(c.start, c.end - c.start) ==
                                                           QStringView(_text).mid(c.start, c.end - c.start);
        if (unchanged) {
            for (const auto &box : clusterBoxes) clear.addRect(box);
        } else if (!isWhitespace(QStringView(_text).mid(c.start, c.end - c.start))) {
            masked.append(clusterBoxes);
        }
    }
    p.save();
    p.setClipPath(clear);
    // The whole layout is drawn once through the clip, so the clear characters keep their formats
    // and exact positions.
    _layout.draw(&p, QPointF(0, 0));
    p.restore();
    const QFontMetricsF metrics(font());
    const QRectF star = metrics.tightBoundingRect(QStringLiteral("*"));
    const qreal starWidth = metrics.horizontalAdvance(QLatin1Char('*'));
    for (const QRectF &box : masked) {
        p.save();
        p.setClipRect(box);
        // Centred in the character's box, vertically by the glyph's own ink.
        const qreal x = box.left() + (box.width() - starWidth) / 2;
        // star.top() is negative, measured up from the baseline: with a box 20 high and ink 6 high
        // starting at -12, the baseline falls at 7 + 12 = 19 and the ink fills 7 to 13, the middle
        // of the box.
        const qreal y = box.top() + (box.height() - star.height()) / 2 - star.top();
        p.drawText(QPointF(x, y), QStringLiteral("*"));
        p.restore();
    }
}

KavelinTutorialText::KavelinTutorialText(const QString &text, QWidget *parent, KavelinPrivacyMaskingController *controller)
    : KavelinTutorialRichText(text, parent) {
    // The base class starts out masked, so the text is not shown clear before the watcher reports
    // that the mode is off.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) { setMasked(masked); }, controller);
}

} // namespace kavelin::privacy
