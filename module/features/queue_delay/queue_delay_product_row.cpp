/*
 * Draws the rows of a product list and sets up the list view that shows them. The model supplies
 * texts and flags through its roles; the delegate measures a row in sizeHint and draws it in
 * paint. Both must agree on which lines exist and in which fonts, or text would be clipped or
 * leave a gap. Name, shop and description are masked while drawing, so the model keeps the real
 * texts.
 */
#include "queue_delay/queue_delay_product_row.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QPainterPath>

namespace kavelin::relance {

namespace product_row {

constexpr int kPadding = 8;
constexpr int kLineGap = 2;
constexpr int kMarkSide = 18;

QString shown(const QString &text, bool masked) { return masked ? utils::tutorialMaskWords(text) : text; }

QFont boldFont(QFont font) {
    font.setBold(true);
    return font;
}

QFont smallFont(QFont font) {
    // The small lines are one point below the row's font but not under 7 points: 10 gives 9, and
    // 7.5 gives 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    return font;
}

} // namespace product_row

QSize QueueDelayProductRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace r = product_row;
    const QFontMetrics small(r::smallFont(option.font));
    const QFontMetrics bold(r::boldFont(option.font));
    // Name and summary have their room even when empty, while shop and description add a line only
    // when filled, as in paint. With a bold height of 16 and a small one of 14, the row is 48
    // high, 64 with a shop and 80 with both. A line added in paint needs its height here.
    int height = r::kPadding * 2 + bold.height() + r::kLineGap + small.height();
    if (!index.data(kQueueDelayProductShop).toString().isEmpty()) height += r::kLineGap + small.height();
    if (!index.data(kQueueDelayProductDescription).toString().isEmpty()) height += r::kLineGap + small.height();
    return {1, height}; // the rows take the list's width, never more
}

void QueueDelayProductRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace r = product_row;
    const theme::KavelinTheme look = theme::kavelinThemeOf(option.widget);
    const bool masked = privacy::tutorialMaskingActive();
    const bool selected = index.data(kQueueDelayProductSelected).toBool();
    // The view uses the same painter for its other rows, so the pen, brush, font and render hints
    // changed here must be restored at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The inset leaves a thin gap between the highlights of neighbouring rows.
    const QRectF box = QRectF(option.rect).adjusted(2, 1, -2, -1);
    if (selected || (option.state & QStyle::State_MouseOver)) {
        painter->setPen(Qt::NoPen);
        QColor fill = look.scheme.primary;
        // Selection comes from the model's own role, not from the view's selection state, and its
        // stronger tint wins over the hover tint.
        fill.setAlphaF(selected ? 0.14 : 0.06);
        painter->setBrush(fill);
        painter->drawRoundedRect(box, 8, 8);
    }
    // Room kept on the right for the check mark, so long texts are cut before they reach it.
    const int checkWidth = selected ? 22 : 0;
    QRect text = option.rect.adjusted(r::kPadding + 4, r::kPadding, -r::kPadding - checkWidth, -r::kPadding);
    if (index.data(kQueueDelayProductMark).toBool()) {
        paintQueueDelayFormIcon(*painter, QueueDelayFormIcon::inventory, QRectF(text.left(), text.top(), r::kMarkSide, r::kMarkSide),
                                look.scheme.primary);
        // Moving the left edge shifts the lines drawn afterwards past the mark, so this has to
        // come before the first of them.
        text.setLeft(text.left() + r::kMarkSide + 10);
    }
    const QFont bold = r::boldFont(option.font);
    const QFont small = r::smallFont(option.font);
    // Draws one line cut to the remaining width and moves the top edge below it, so the order of
    // the calls is the order of the lines in the row.
    const auto line = [&](const QFont &font, const QColor &color, const QString &value) {
        painter->setFont(font);
        painter->setPen(color);
        const QFontMetrics metrics(font);
        painter->drawText(QRect(text.left(), text.top(), text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(value, Qt::ElideRight, text.width()));
        text.setTop(text.top() + metrics.height() + r::kLineGap);
    };
    line(bold, look.scheme.onSurface, r::shown(index.data(kQueueDelayProductName).toString(), masked));
    line(small, look.muted(), index.data(kQueueDelayProductSummary).toString());
    if (const QString shop = index.data(kQueueDelayProductShop).toString(); !shop.isEmpty())
        line(small, look.muted(), QStringLiteral("Boutique : ") + r::shown(shop, masked));
    if (const QString description = index.data(kQueueDelayProductDescription).toString(); !description.isEmpty())
        line(small, look.muted(), r::shown(description, masked));
    if (selected) {
        // The check mark, painted.
        const QPointF c(option.rect.right() - r::kPadding - 8, option.rect.center().y());
        QPainterPath path;
        path.moveTo(c + QPointF(-6, 0));
        path.lineTo(c + QPointF(-2, 4));
        path.lineTo(c + QPointF(6, -5));
        painter->setPen(QPen(look.scheme.primary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }
    painter->restore();
}

QListView *makeQueueDelayProductList(QStandardItemModel *model, const QString &objectName) {
    auto *list = new QListView;
    list->setObjectName(objectName);
    // The view does not take ownership of the model, so the caller must keep it alive as long as
    // the list uses it. The delegate is a child of the list and goes with it.
    list->setModel(model);
    list->setItemDelegate(new QueueDelayProductRowDelegate(list));
    list->setFrameShape(QFrame::NoFrame);
    list->setMouseTracking(true);
    // Row heights differ with the optional lines. With uniform sizes the view would apply one
    // row's height to the others.
    list->setUniformItemSizes(false);
    // Items of a QStandardItemModel are editable by default, so without this a double click could
    // open an editor over the row.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are laid out again when the list is resized, which lets them follow its width.
    list->setResizeMode(QListView::Adjust);
    list->viewport()->setAutoFillBackground(false);
    return list;
}

} // namespace kavelin::relance
