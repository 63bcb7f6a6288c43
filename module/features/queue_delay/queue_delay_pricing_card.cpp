/*
 * Lays out and paints a small card whose texts are cut to the width it is given. The full title
 * and subtitle stay in the members, and the labels hold only the cut versions, which fitTexts
 * makes again after a resize or a font change. The size hint works the other way: it tries widths
 * until showsWhole finds that nothing would be cut. Both sides compute the room for the texts from
 * the same margins, icon size and head spacing, so a change to one must be made in the other.
 */
#include "queue_delay/queue_delay_pricing_card.h"

#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QPen>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace pricing_card {

// These two sizes build the head row and are also subtracted from the card's width when the title
// is measured.
constexpr int kIconSize = 18;
constexpr int kHeadSpacing = 6;

// Paints the card's icon in the primary colour of the look in force.
class IconView final : public QWidget {
public:
    explicit IconView(QueueDelayPricingCard::Icon icon) : _icon(std::move(icon)) {
        setObjectName(QStringLiteral("kavelin.queueDelayPricingCard.icon"));
        setFixedSize(kIconSize, kIconSize);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        // Calling an empty std::function throws, so a card built without an icon leaves the area
        // blank.
        if (!_icon) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The theme is looked up at each paint, so a repaint is enough to follow a change of look.
        _icon(p, QRectF(rect()), theme::kavelinThemeOf(this).scheme.primary);
    }

private:
    QueueDelayPricingCard::Icon _icon;
};

// At most two lines of `text` in `width`: the second cut with an ellipsis when more would follow.
QString twoLines(const QString &text, const QFont &font, int width) {
    // Without a positive width there is nothing to wrap against, so the text is kept whole until a
    // later fit.
    if (width <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    // A run with no break point, such as a long word, is split instead of running past the card's
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the whole rest of the text, not just what the layout placed
            // there. The ellipsis thus appears when a third line would have followed, and a rest
            // that fits is returned unchanged.
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

// Whether `text` takes at most two lines of `width`.
bool inTwoLines(const QString &text, const QFont &font, int width) {
    if (width <= 0) return false;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words only, unlike twoLines: a word wider than the card must show up as a
    // natural width above `width`, and splitting it would hide that.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // A line broken inside a word (a run wider than the card) cuts that word.
        if (++lines > 2 || line.naturalTextWidth() > width) {
            // Three stands for "does not fit", whether a third line was reached or a word was too
            // wide.
            lines = 3;
            break;
        }
    }
    layout.endLayout();
    return lines <= 2;
}

} // namespace pricing_card

QueueDelayPricingCard::QueueDelayPricingCard(Icon icon, QString title, QString subtitle, QWidget *parent)
    : QWidget(parent), _title(std::move(title)), _subtitle(std::move(subtitle)), _titleLabel(new QLabel), _subtitleLabel(new QLabel) {
    setObjectName(QStringLiteral("kavelin.queueDelayPricingCard"));
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    // The height is fixed to the hint while the width may vary between the two bounds.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setSpacing(pricing_card::kHeadSpacing);
    head->addWidget(new pricing_card::IconView(std::move(icon)));
    _titleLabel->setObjectName(QStringLiteral("kavelin.queueDelayPricingCard.title"));
    _titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = _titleLabel->font();
    bold.setBold(true);
    _titleLabel->setFont(bold);
    // The tooltips carry the full texts, which stay readable when the labels are cut.
    _titleLabel->setToolTip(_title);
    // The labels show cut texts: let them shrink with the card instead of widening it.
    _titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(_titleLabel, 1);
    column->addLayout(head);
    _subtitleLabel->setObjectName(QStringLiteral("kavelin.queueDelayPricingCard.subtitle"));
    _subtitleLabel->setTextFormat(Qt::PlainText);
    _subtitleLabel->setToolTip(_subtitle);
    _subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _subtitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(_subtitleLabel);
    // A first fit at the width the widget has now; resizeEvent repeats it once a layout sets the
    // real one.
    fitTexts();
}

bool QueueDelayPricingCard::showsWhole(int width) const {
    const QMargins margins = layout()->contentsMargins();
    // At 150 wide, the side margins of 10 leave 130 for the subtitle, and the icon and its spacing
    // leave 106 for the title.
    const int inner = width - margins.left() - margins.right();
    const int titleWidth = inner - pricing_card::kIconSize - pricing_card::kHeadSpacing;
    return QFontMetrics(_titleLabel->font()).horizontalAdvance(_title) <= titleWidth &&
           pricing_card::inTwoLines(_subtitle, _subtitleLabel->font(), inner);
}

QSize QueueDelayPricingCard::sizeHint() const {
    // In a row that gives each card its preferred width, a card cut while the row had room.
    int width = kMinimumWidth;
    while (width < kMaximumWidth && !showsWhole(width)) width = std::min(kMaximumWidth, width + 4);
    // The width was tried from 150 to 190 in steps of 4, so at most ten measurements are made. The
    // height comes from the layout, where fitTexts reserves the subtitle's two lines.
    return {width, QWidget::sizeHint().height()};
}

void QueueDelayPricingCard::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look.scheme.outlineVariant, 1));
    p.setBrush(look.scheme.surfaceContainerHigh);
    // The half-pixel inset centres the one-pixel outline inside the widget, where its outer half
    // would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void QueueDelayPricingCard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitTexts();
}

void QueueDelayPricingCard::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitTexts();
        // The hint depends on the text's width in the current font, so the parent layout has to
        // ask for it again.
        updateGeometry();
    }
}

void QueueDelayPricingCard::fitTexts() {
    const QMargins margins = layout()->contentsMargins();
    const int inner = width() - margins.left() - margins.right();
    const int titleWidth = inner - pricing_card::kIconSize - pricing_card::kHeadSpacing;
    // The cut starts from the stored title, not from the label's text, so a card that grows again
    // regains its letters. The floor of 0 covers a card narrower than its margins and icon.
    _titleLabel->setText(QFontMetrics(_titleLabel->font()).elidedText(_title, Qt::ElideRight, std::max(0, titleWidth)));
    _subtitleLabel->setText(pricing_card::twoLines(_subtitle, _subtitleLabel->font(), inner));
    // Two lines' room, so cards side by side keep one height.
    _subtitleLabel->setMinimumHeight(2 * QFontMetrics(_subtitleLabel->font()).lineSpacing());
}

} // namespace kavelin::relance
