/*
 * Draws the media icons and lays out a tinted card with an icon, a title, a subtitle and one
 * button. layoutParts works out the geometry for a width: the size queries use it only to measure,
 * while resizeEvent also lets it move the button and record in _beside where it went. paintEvent
 * then derives the text width again from _beside, so the paddings and gaps must stay equal in
 * both. Fonts and line breaking come from shared helpers, which keeps the measured height and the
 * painted lines in step.
 */
#include "bubbles/bubble_media_fallback_card.h"

#include "theme/kavelin_theme.h"
#include "ui/text_scale.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

constexpr int fallbackPad = 12;
constexpr int fallbackIcon = 22;

// Paints itself whole, since QAbstractButton has no look of its own. It is created without a
// parent, so whoever makes it has to give it one or delete it.
class BubbleMediaTextButton final : public QAbstractButton {
public:
    BubbleMediaTextButton(const QString &label, bool refresh, QColor color) : _refresh(refresh), _color(color) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }
    // 8 px margin, 16 px icon, 6 px gap, the label, 8 px margin: 38 px plus the label. paintEvent
    // places the icon and the label by the same numbers, so change both together.
    QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text()) + 16 + 6 + 16, 32}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = isEnabled() ? _color : colors::withOpacity(_color, 0.38);
        if (underMouse() && isEnabled()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 16, 16);
            p.fillPath(path, colors::withOpacity(_color, 0.08));
        }
        QPen pen(ink, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const QRectF icon(8, (height() - 16) / 2.0, 16, 16);
        if (_refresh) {
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock: from 40° over 290° to 330°, which leaves a 70° gap on the right for the
            // arrowhead.
            p.drawArc(icon.adjusted(2, 2, -2, -2), 40 * 16, 290 * 16);
            p.drawLine(QPointF(icon.right() - 2, icon.top() + 1), QPointF(icon.right() - 2, icon.top() + 6));
            p.drawLine(QPointF(icon.right() - 2, icon.top() + 6), QPointF(icon.right() - 7, icon.top() + 6));
        } else {
            p.drawPolyline(QPolygonF({QPointF(icon.left() + 7, icon.top() + 2), QPointF(icon.left() + 2, icon.top() + 2),
                                      QPointF(icon.left() + 2, icon.bottom() - 2), QPointF(icon.right() - 2, icon.bottom() - 2),
                                      QPointF(icon.right() - 2, icon.top() + 9)}));
            p.drawLine(QPointF(icon.left() + 8, icon.top() + 8), QPointF(icon.right() - 1, icon.top() + 1));
            p.drawPolyline(QPolygonF({QPointF(icon.right() - 6, icon.top() + 1), QPointF(icon.right() - 1, icon.top() + 1),
                                      QPointF(icon.right() - 1, icon.top() + 6)}));
        }
        p.setPen(ink);
        p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }

private:
    bool _refresh;
    QColor _color;
};

QFont fallbackTitleFont(const QWidget *w) {
    QFont f = w->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    return f;
}

QFont fallbackSubtitleFont(const QWidget *w) {
    QFont f = w->font();
    f.setPixelSize(12);
    return f;
}

// The subtitle laid out on at most two lines, the second elided.
QStringList twoLines(const QString &text, const QFont &font, int width) {
    QStringList lines;
    // No lines at all for an empty text, so layoutParts also drops the 4 px gap above the
    // subtitle.
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (first.isValid()) first.setLineWidth(width);
    layout.endLayout();
    if (!first.isValid()) return lines;
    lines.append(text.mid(first.textStart(), first.textLength()).trimmed());
    // Only the first break comes from the layout. All that follows it is treated as one line and
    // cut with an ellipsis, so a text needing five lines still gives two.
    const QString rest = text.mid(first.textStart() + first.textLength()).trimmed();
    if (!rest.isEmpty()) lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    return lines;
}

} // namespace

// Part of each drawing scales with `box` and part is in fixed pixels, such as the corner radius
// and the play triangle, so a much larger or smaller box changes the proportions. The painter's
// state is restored at the end, which keeps the pen, brush and font set here from reaching the
// caller.
void paintBubbleMediaIcon(QPainter &p, const QRectF &box, BubbleMediaIcon icon, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF b = box.adjusted(2, 2, -2, -2);
    switch (icon) {
    case BubbleMediaIcon::image:
    case BubbleMediaIcon::brokenImage:
    case BubbleMediaIcon::gallery:
        p.drawRoundedRect(b, 3, 3);
        p.drawPolyline(QPolygonF({QPointF(b.left() + 2, b.bottom() - 3), QPointF(b.left() + b.width() * 0.4, b.center().y()),
                                  QPointF(b.left() + b.width() * 0.62, b.bottom() - b.height() * 0.3),
                                  QPointF(b.right() - 2, b.top() + b.height() * 0.45)}));
        p.drawEllipse(QPointF(b.left() + b.width() * 0.68, b.top() + b.height() * 0.3), 1.8, 1.8);
        if (icon == BubbleMediaIcon::brokenImage) p.drawLine(b.topLeft() + QPointF(-1, -1), b.bottomRight() + QPointF(1, 1));
        // The second frame is shifted 3 px up and right, while `b` is inset by 2, so it passes the
        // box by 1 px there; the caller needs that room around the box.
        if (icon == BubbleMediaIcon::gallery) p.drawRoundedRect(b.translated(3, -3).adjusted(2, 0, 0, -2), 3, 3);
        break;
    case BubbleMediaIcon::video:
        p.drawRoundedRect(b, 3, 3);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(b.center().x() - 3, b.center().y() - 4), QPointF(b.center().x() + 4, b.center().y()),
                                 QPointF(b.center().x() - 3, b.center().y() + 4)}));
        break;
    case BubbleMediaIcon::document:
    case BubbleMediaIcon::pdf: {
        const QRectF page(b.left() + b.width() * 0.15, b.top(), b.width() * 0.7, b.height());
        QPainterPath path;
        path.moveTo(page.topLeft());
        path.lineTo(page.right() - 5, page.top());
        path.lineTo(page.right(), page.top() + 5);
        path.lineTo(page.bottomRight());
        path.lineTo(page.bottomLeft());
        path.closeSubpath();
        p.drawPath(path);
        if (icon == BubbleMediaIcon::pdf) {
            QFont f = p.font();
            f.setPixelSize(std::max(6, int(box.height() * 0.28)));
            f.setWeight(QFont::Black);
            p.setFont(f);
            p.drawText(page.adjusted(0, page.height() * 0.35, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("PDF"));
        } else {
            for (int i = 0; i < 3; ++i) {
                const double y = page.top() + page.height() * (0.4 + 0.18 * i);
                p.drawLine(QPointF(page.left() + 3, y), QPointF(page.right() - 3, y));
            }
        }
        break;
    }
    }
    p.restore();
}

QAbstractButton *bubbleMediaTextButton(const QString &label, bool refreshIcon, QColor color) {
    return new BubbleMediaTextButton(label, refreshIcon, color);
}

BubbleMediaFallbackCard::BubbleMediaFallbackCard(const QString &title, const QString &subtitle, BubbleMediaIcon icon,
                                                 QColor color, std::function<void()> action, const QString &actionLabel,
                                                 QWidget *parent)
    : QWidget(parent), _title(title), _subtitle(subtitle), _icon(icon), _color(color) {
    setObjectName(QStringLiteral("kavelin.media.fallback_card"));
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    _button = bubbleMediaTextButton(actionLabel, false, color);
    _button->setParent(this);
    _button->setObjectName(QStringLiteral("kavelin.media.fallback_action"));
    // Without an action the button stays visible but disabled and unconnected; calling an empty
    // std::function would throw.
    _button->setEnabled(bool(action));
    if (action) connect(_button, &QAbstractButton::clicked, this, [action]() { action(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize BubbleMediaFallbackCard::sizeHint() const {
    // The const_cast holds because layoutParts writes no member while `apply` is false.
    return {280, const_cast<BubbleMediaFallbackCard *>(this)->layoutParts(280, false)};
}

int BubbleMediaFallbackCard::heightForWidth(int width) const {
    return const_cast<BubbleMediaFallbackCard *>(this)->layoutParts(width, false);
}

// Returns the card's height for `width` and, with `apply`, places the button for it. Example:
// width 300 with a button 100 wide beside the texts leaves them 300 - 44 (12 + 22 + 10) - 12 - 108
// = 136 px. With texts 36 high the card is 12 + 36 + 12 = 60 high; stacked it gains 32 + 4, giving
// 96, with the button at y 56, 8 px below the texts and 8 px above the bottom edge.
int BubbleMediaFallbackCard::layoutParts(int width, bool apply) {
    const bool beside = width >= TextScale::instance().scaled(280);
    const QSize button = _button->sizeHint();
    const int textLeft = fallbackPad + fallbackIcon + 10;
    const int textWidth = std::max(40, width - textLeft - fallbackPad - (beside ? button.width() + 8 : 0));
    const int titleHeight = QFontMetrics(fallbackTitleFont(this)).height();
    const QStringList sub = twoLines(_subtitle, fallbackSubtitleFont(this), textWidth);
    const int subHeight = int(sub.size()) * QFontMetrics(fallbackSubtitleFont(this)).height();
    const int texts = titleHeight + (sub.isEmpty() ? 0 : 4 + subHeight);
    int height = fallbackPad + std::max(texts, fallbackIcon) + fallbackPad;
    if (!beside) height += button.height() + 4;
    if (apply) {
        // Kept only when applied: layouts may ask for the height at other widths, and that must
        // not change what paintEvent draws.
        _beside = beside;
        if (beside) _button->setGeometry(width - fallbackPad - button.width(), (height - button.height()) / 2, button.width(), button.height());
        else _button->setGeometry(width - fallbackPad - button.width(), height - fallbackPad - button.height() + 4, button.width(), button.height());
    }
    return height;
}

void BubbleMediaFallbackCard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutParts(width(), true);
}

void BubbleMediaFallbackCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inwards puts the 1 px border on whole pixels instead of blurring it over two,
    // and keeps it inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, colors::withOpacity(_color, 0.08));
    p.setPen(QPen(colors::withOpacity(_color, 0.18), 1));
    p.drawPath(path);
    paintBubbleMediaIcon(p, QRectF(fallbackPad, fallbackPad, fallbackIcon, fallbackIcon), _icon, _color);
    const QSize button = _button->sizeHint();
    const int textLeft = fallbackPad + fallbackIcon + 10;
    // Same sum as in layoutParts, but with the stored _beside rather than a new decision, so the
    // texts keep clear of the button where it stands.
    const int textWidth = std::max(40, width() - textLeft - fallbackPad - (_beside ? button.width() + 8 : 0));
    const QFont title = fallbackTitleFont(this);
    p.setFont(title);
    p.setPen(_color);
    const int titleHeight = QFontMetrics(title).height();
    p.drawText(QRect(textLeft, fallbackPad, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title).elidedText(_title, Qt::ElideRight, textWidth));
    const QFont sub = fallbackSubtitleFont(this);
    p.setFont(sub);
    p.setPen(colors::withOpacity(_color, 0.78));
    int y = fallbackPad + titleHeight + 4;
    // Broken again with the font and width used for measuring, so as many lines appear as the
    // height was reserved for.
    for (const QString &line : twoLines(_subtitle, sub, textWidth)) {
        p.drawText(QRect(textLeft, y, textWidth, QFontMetrics(sub).height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += QFontMetrics(sub).height();
    }
}

} // namespace kavelin::message
