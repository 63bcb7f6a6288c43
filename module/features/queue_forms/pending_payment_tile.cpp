/*
 * Draws the pending forms as fixed-height cards in a list view and turns clicks on them into
 * signals. The model holds the rows and the masked flag; the delegate reads both directly from it,
 * so it works only on a PendingPaymentListModel. Painting, clicks and tooltips share partRect()
 * for positions, and painting and clicks share enabled() for what can be used, so they must keep
 * using the same card rectangle. The view is set up once, then layOutPendingPaymentMosaic() sets
 * the card width whenever the cards are to be fitted to the view.
 */
#include "queue_forms/pending_payment_tile.h"

#include "queue_forms/pending_payment_layout.h"
#include "app_widgets/app_flag.h"
#include "inbox_kit/conversation_label_chips.h"
#include "inbox_rules/kavelin_compact_public_name.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "text_rules/masking_rules.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace kavelin::queue_forms {

namespace pending_tile_detail {

constexpr int kPad = 12;
// Stands in for the customer's name and the author's name while masked, both on the card and in
// the model's title and accessible text.
const QString kMasked = QStringLiteral("Validation technique");

QString trimmedOr(const std::optional<QString> &text) { return text ? text->trimmed() : QString(); }

QColor mixed(const QColor &color, const QColor &toward, double amount) { return theme::colors::lerp(color, toward, amount); }

// An invalid colour skips its step: label chips pass no outline, and a disabled open button passes
// neither colour. A valid outline leaves its pen set on the painter, so callers choose their own
// pen before drawing text.
void roundedFill(QPainter &painter, const QRectF &rect, double radius, const QColor &fill, const QColor &outline) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    if (fill.isValid()) painter.fillPath(path, fill);
    if (outline.isValid()) {
        painter.setPen(QPen(outline, 1));
        painter.drawPath(path);
    }
}

QFont sized(const QFont &base, double points, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace pending_tile_detail

PendingPaymentAuthor pendingPaymentAuthor(const PendingPayment &row, bool masked, bool dark, const QColor &secondary,
                                          const QColor &outline) {
    namespace d = pending_tile_detail;
    // The badge text is tried first and the display name only when it yields no short name.
    std::optional<QString> shortName = message::kavelinCompactPublicName(d::trimmedOr(row.authorBadgeText));
    if (!shortName) shortName = message::kavelinCompactPublicName(d::trimmedOr(row.authorDisplayName));
    PendingPaymentAuthor author;
    // `authorAssigned` has three states: false reads "Non attribuée", while an unknown state, or
    // true without a usable name, reads "Auteur non renseigné". This comes before the masking
    // test, so these neutral texts also appear on masked cards.
    if (row.authorAssigned != true || !shortName) {
        author.text = row.authorAssigned == false ? QStringLiteral("Non attribuée") : QStringLiteral("Auteur non renseigné");
        author.accessibleName = author.text;
        return author;
    }
    author.pill = true;
    // A blank display name falls back to the short one, which keeps the detail below from
    // repeating the same name on both sides of the dash.
    const QString full = d::trimmedOr(row.authorDisplayName).isEmpty() ? *shortName : d::trimmedOr(row.authorDisplayName);
    if (masked) {
        author.text = d::kMasked;
        author.detail = QStringLiteral("Auteur masqué");
        author.accessibleName = QStringLiteral("Auteur masqué");
        // The masked pill takes the outline colour, since the author's own colour could still tell
        // who it is.
        author.color = outline;
        return author;
    }
    author.text = *shortName;
    author.detail = full.compare(*shortName, Qt::CaseInsensitive) == 0 ? *shortName : *shortName + QStringLiteral(" — ") + full;
    author.accessibleName = QStringLiteral("Auteur : ") + full;
    const std::optional<QColor> own = row.authorColorHex ? message::colorFromHex(*row.authorColorHex) : std::nullopt;
    const QColor base = own.value_or(secondary);
    // The colour is shifted toward white on a dark theme and toward black on a light one, because
    // it serves as text and outline over a faint tint of itself.
    author.color = dark ? d::mixed(base, Qt::white, 0.24) : d::mixed(base, Qt::black, 0.12);
    return author;
}

QColor pendingPaymentLabelColor(const PendingPayment &row, const QString &label, const Instant &now, const QColor &text,
                                const QColor &primary) {
    const qint64 day = 24LL * 3600 * 1'000'000;
    // A missing or future time counts as not recent. The limit itself is excluded: a message 23 h
    // 59 min old keeps the label's colour, one exactly 24 h old is grey. The null test must stay
    // first, as the others read the value.
    if (!row.lastInboundAt || *row.lastInboundAt > now || now.micros() - row.lastInboundAt->micros() >= day)
        return theme::colors::withOpacity(text, 0.55);
    // The label is trimmed for the lookup just as paint() trims it for display.
    const std::optional<QColor> own = message::colorFromHex(row.labelColors.value(label.trimmed()));
    return own.value_or(primary);
}

QString pendingPaymentStatusLine(const PendingPayment &row) {
    return (row.identityRecognized ? QStringLiteral("Identité vérifiée") : QStringLiteral("Identité à vérifier")) +
           QStringLiteral(" · ") + (row.missingPdf ? QStringLiteral("PDF non retrouvé") : QStringLiteral("PDF retrouvé"));
}

// Replacing the list ends the life of the rows that rowAt() pointed to, so such pointers must not
// be kept across this call.
void PendingPaymentListModel::setRows(QList<PendingPayment> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

void PendingPaymentListModel::setMasked(bool masked) {
    if (_masked == masked) return;
    _masked = masked;
    // Sent without a list of roles, which tells views that every role may have changed. With no
    // rows there is no valid last index to report.
    if (!_rows.isEmpty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

// Serves the custom roles and accessibility; the delegate paints from rowAt() instead, so
// Qt::DisplayRole has no value here.
QVariant PendingPaymentListModel::data(const QModelIndex &index, int role) const {
    const PendingPayment *row = rowAt(index.row());
    if (!row) return {};
    switch (role) {
    case ConversationIdRole: return row->conversationId;
    case TitleRole: return _masked ? pending_tile_detail::kMasked : row->displayName;
    case PhoneRole: return utils::maskSensitiveNumber(row->phone, _masked, QStringLiteral("—"));
    case MaskedRole: return _masked;
    case Qt::AccessibleTextRole: return _masked ? pending_tile_detail::kMasked : row->displayName;
    default: return {};
    }
}

// Offsets are fixed from the card's top and its left or right edge. For a card at 0 that is 279
// wide, right() is 278, so open starts at 278 - 12 - 80 = 186 and copy at 156, with 4 between
// them. Moving a part here moves its drawing, click area and tooltip together.
QRect PendingPaymentTileDelegate::partRect(const QRect &card, Part part) {
    constexpr int p = pending_tile_detail::kPad;
    switch (part) {
    case Part::open: return {card.right() - p - 80, card.top() + 74, 80, 28};
    case Part::copy: return {card.right() - p - 80 - 4 - 26, card.top() + 75, 26, 26};
    case Part::time: return {card.right() - p - 64, card.top() + 38, 64, 28};
    case Part::labels: return {card.left() + p, card.top() + 136, card.width() - 2 * p, 20};
    case Part::status: return {card.left() + p, card.top() + 164, card.width() - 2 * p, 18};
    case Part::none: break;
    }
    // An empty rectangle contains no point, so `none` can never be hit.
    return {};
}

bool PendingPaymentTileDelegate::enabled(const PendingPayment &row, bool masked, Part part) {
    if (masked) return false;
    if (part == Part::copy) return !row.phone.isEmpty();
    // The parts that are not buttons (time, labels, status) are never enabled.
    return part == Part::open;
}

QSize PendingPaymentTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    // The same size for every index, as the view's uniform item sizes require.
    return {_cardWidth, kCardHeight};
}

void PendingPaymentTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = pending_tile_detail;
    const auto *model = qobject_cast<const PendingPaymentListModel *>(index.model());
    const PendingPayment *row = model ? model->rowAt(index.row()) : nullptr;
    // Leaving before painter->save() keeps save and restore paired.
    if (!row) return;
    const bool masked = model->masked();
    const theme::KavelinTheme look = theme::kavelinThemeOf(option.widget);
    const theme::KavelinColorScheme &c = look.scheme;
    // One pixel less on the right and bottom keeps the outline inside the item. The click and
    // tooltip handlers shrink their rectangle in the same way.
    const QRect card = option.rect.adjusted(0, 0, -1, -1);
    constexpr int p = d::kPad;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    d::roundedFill(*painter, card, 12, c.surfaceContainerLow, c.outlineVariant);
    const QFont base = option.font;
    const int inner = card.width() - 2 * p;

    // Title.
    painter->setFont(d::sized(base, 11.5, true));
    painter->setPen(c.onSurface);
    const QString title = masked ? d::kMasked : row->displayName;
    painter->drawText(QRect(card.left() + p, card.top() + p, inner, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, inner));

    // Country, author and time.
    const QString phone = masked ? QString() : row->phone;
    const std::optional<QString> iso = pendingCountryIso(phone);
    int x = card.left() + p;
    const int line1 = card.top() + 42;
    if (iso) {
        widgets::drawAppFlag(*painter, QPoint(x, line1 + 2), *iso, c.onSurfaceVariant);
        x += widgets::kAppFlagSize.width() + 6;
    }
    const QRect timeRect = partRect(card, Part::time);
    painter->setFont(d::sized(base, 9));
    painter->setPen(c.onSurfaceVariant);
    // The name gets its own width plus 2, but at most 42 % of the space before the time. On a card
    // 279 wide without a flag that space is 202 - 12 = 190, so the limit is 79.
    const int countryWidth = std::min(painter->fontMetrics().horizontalAdvance(pendingCountryName(phone)) + 2,
                                      int((timeRect.left() - x) * 0.42));
    painter->drawText(QRect(x, line1, countryWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(pendingCountryName(phone), Qt::ElideRight, countryWidth));
    const PendingPaymentAuthor author = pendingPaymentAuthor(*row, masked, look.isDark(), c.secondary, c.outline);
    // The author takes what the country leaves, with gaps of 4 on both sides. In the same example,
    // with the country at its limit, it starts at 12 + 79 + 4 = 95 and is 103 wide.
    const QRect authorRect(x + countryWidth + 4, line1 - 1, timeRect.left() - x - countryWidth - 8, 22);
    QFont authorFont = d::sized(base, author.pill ? 9 * 1.15 : 8.5, author.pill);
    painter->setFont(authorFont);
    // A pill loses 16 to its side padding, which is added back to its width below. The text must
    // be measured with the font set just above.
    const QString authorText = painter->fontMetrics().elidedText(author.text, Qt::ElideRight, authorRect.width() - (author.pill ? 16 : 0));
    if (author.pill) {
        const int w = painter->fontMetrics().horizontalAdvance(authorText) + 16;
        // The pill is only as wide as its text and sits at the right end, next to the time.
        const QRect pill(authorRect.right() - w, authorRect.top(), w, authorRect.height());
        d::roundedFill(*painter, pill, 11, theme::colors::withOpacity(author.color, 0.12), author.color);
        painter->setPen(author.color);
        painter->drawText(pill, Qt::AlignCenter, authorText);
    } else {
        painter->setPen(c.onSurfaceVariant);
        painter->drawText(authorRect, Qt::AlignRight | Qt::AlignVCenter, authorText);
    }
    painter->setFont(d::sized(base, 15, true));
    painter->setPen(c.onSurface);
    painter->drawText(timeRect, Qt::AlignRight | Qt::AlignVCenter, pendingPaymentTime(*row));

    // Phone, copy and open.
    const QRect copyRect = partRect(card, Part::copy);
    const QRect openRect = partRect(card, Part::open);
    painter->setFont(d::sized(base, 9.5));
    painter->setPen(c.onSurface);
    const QString number = utils::maskSensitiveNumber(row->phone, masked, QStringLiteral("—"));
    // The number ends 4 before the copy button: on a card 279 wide it has 156 - 12 - 4 = 140.
    const QRect phoneRect(card.left() + p, copyRect.top(), copyRect.left() - card.left() - p - 4, copyRect.height());
    painter->drawText(phoneRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(number, Qt::ElideRight, phoneRect.width()));
    // The same test decides in editorEvent() whether a click counts, so a greyed button does not
    // react.
    const bool canCopy = enabled(*row, masked, Part::copy);
    const QColor copyInk = canCopy ? c.primary : theme::colors::withOpacity(c.onSurface, 0.38);
    painter->setPen(QPen(copyInk, 1.4));
    // Without a brush both sheets of the copy icon stay outlines, and the second does not cover
    // the first.
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(copyRect.center().x() - 5.5, copyRect.center().y() - 3.5, 9, 10), 2, 2);
    painter->drawRoundedRect(QRectF(copyRect.center().x() - 2.5, copyRect.center().y() - 6.5, 9, 10), 2, 2);
    const bool canOpen = enabled(*row, masked, Part::open);
    const QColor openInk = canOpen ? c.primary : theme::colors::withOpacity(c.onSurface, 0.38);
    d::roundedFill(*painter, openRect, 14, canOpen ? theme::colors::withOpacity(c.primary, 0.10) : QColor(), QColor());
    painter->setPen(QPen(openInk, 1.3));
    painter->drawRoundedRect(QRectF(openRect.left() + 10, openRect.center().y() - 5, 13, 10), 3, 3); // a speech bubble
    painter->setFont(d::sized(base, 10, true));
    painter->drawText(openRect.adjusted(26, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ouvrir"));

    // Products.
    painter->setFont(d::sized(base, 9));
    painter->setPen(c.onSurfaceVariant);
    const QString products = row->products.isEmpty() ? QStringLiteral("Produit non renseigné") : row->products.join(QStringLiteral(" · "));
    painter->drawText(QRect(card.left() + p, card.top() + 110, inner, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(products, Qt::ElideRight, inner));

    // Label chips.
    const QRect labelsRect = partRect(card, Part::labels);
    // Read once per card, so that all its chips are judged against the same moment. setNow() can
    // replace the system clock.
    const Instant now = _now ? _now() : Instant::fromDateTime(QDateTime::currentDateTimeUtc());
    painter->setFont(d::sized(base, 7.5, true));
    int chipX = labelsRect.left();
    for (const QString &label : row->labels) {
        const QString text = label.trimmed();
        const int w = painter->fontMetrics().horizontalAdvance(text) + 12;
        // The first chip that does not fit ends the row, even if a later one is shorter; the
        // tooltip lists all the labels. With a labels area from 12 to 266 and chips 100 wide, two
        // are drawn at 12 and 116, and the third would reach 320.
        if (chipX + w > labelsRect.right()) break;
        const QColor fill = pendingPaymentLabelColor(*row, label, now, c.onSurface, c.primary);
        const QRect chip(chipX, labelsRect.top(), w, labelsRect.height());
        d::roundedFill(*painter, chip, 6, fill, QColor());
        // The fill may be translucent, so it is blended with the card's surface before its
        // luminance picks black or white text.
        painter->setPen(theme::colors::relativeLuminance(theme::colors::blend(fill, c.surfaceContainerLow)) > 0.45 ? Qt::black : Qt::white);
        painter->drawText(chip, Qt::AlignCenter, text);
        chipX += w + 4;
    }

    // Status lines.
    const QRect statusRect = partRect(card, Part::status);
    // The size falls from 8.5 in steps of 0.5 and stops at 6, which is at most five steps. A text
    // still too wide at 6 is drawn without an ellipsis.
    QFont statusFont = d::sized(base, 8.5, true);
    const QString status = pendingPaymentStatusLine(*row);
    painter->setFont(statusFont);
    // Shrunk to fit on one line.
    while (painter->fontMetrics().horizontalAdvance(status) > statusRect.width() && statusFont.pointSizeF() > 6) {
        statusFont.setPointSizeF(statusFont.pointSizeF() - 0.5);
        painter->setFont(statusFont);
    }
    // The accent colour needs both a recognized identity and a found PDF; either one failing gives
    // the error colour.
    painter->setPen(row->identityRecognized && !row->missingPdf ? c.primary : c.error);
    painter->drawText(statusRect, Qt::AlignLeft | Qt::AlignVCenter, status);
    // This line starts 185 below the card's top and is 18 high, so it still fits within
    // kCardHeight.
    if (row->registeredInPeriod && !row->identityRecognized) {
        painter->setFont(d::sized(base, 8.5));
        painter->setPen(c.onSurfaceVariant);
        painter->drawText(QRect(card.left() + p, statusRect.bottom() + 4, inner, 18), Qt::AlignLeft | Qt::AlignVCenter,
                          QStringLiteral("Quarnel trouvé : vérifier l’identité"));
    }
    painter->restore();
}

bool PendingPaymentTileDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) {
    // Buttons act on release; other events keep the base class's handling.
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *cards = qobject_cast<const PendingPaymentListModel *>(model);
    const PendingPayment *row = cards ? cards->rowAt(index.row()) : nullptr;
    if (!row) return false;
    const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
    const QRect card = option.rect.adjusted(0, 0, -1, -1);
    if (partRect(card, Part::copy).contains(at) && enabled(*row, cards->masked(), Part::copy)) {
        emit copyRequested(row->phone);
        return true;
    }
    if (partRect(card, Part::open).contains(at) && enabled(*row, cards->masked(), Part::open)) {
        emit openRequested(row->conversationId);
        return true;
    }
    // A release outside the usable buttons is reported as unhandled, and it skips the base class.
    return false;
}

bool PendingPaymentTileDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) {
    const auto *cards = qobject_cast<const PendingPaymentListModel *>(index.model());
    const PendingPayment *row = cards ? cards->rowAt(index.row()) : nullptr;
    if (!row || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect card = option.rect.adjusted(0, 0, -1, -1);
    QString tip;
    if (partRect(card, Part::copy).contains(event->pos())) tip = QStringLiteral("Copier le numéro");
    else if (partRect(card, Part::time).contains(event->pos())) tip = pendingPaymentDate(*row);
    else if (partRect(card, Part::labels).contains(event->pos())) tip = row->labels.join(QStringLiteral(" · "));
    else if (partRect(card, Part::status).contains(event->pos())) tip = pendingPaymentStatusLine(*row);
    // Hiding the text removes a tooltip left from another part of the card. Returning true keeps
    // the base class from showing its own.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

void setUpPendingPaymentMosaic(QListView &view, PendingPaymentListModel &model, PendingPaymentTileDelegate &delegate) {
    // The mode comes first because IconMode has its own defaults, such as freely movable items,
    // which the calls after it settle explicitly.
    view.setViewMode(QListView::IconMode);
    view.setMovement(QListView::Static);
    view.setResizeMode(QListView::Adjust);
    view.setWrapping(true);
    view.setFlow(QListView::LeftToRight);
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setFrameShape(QFrame::NoFrame);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setMouseTracking(true);
    // The view takes ownership of neither the model nor the delegate, so the caller must keep both
    // alive while it uses them.
    view.setModel(&model);
    view.setItemDelegate(&delegate);
}

void layOutPendingPaymentMosaic(QListView &view, PendingPaymentTileDelegate &delegate, int count) {
    const int available = std::max(1, view.viewport()->width());
    // The 28 added here cancels the margin that forViewport() subtracts. With a viewport of 600
    // and five rows, (628 - 28 + 8) / 268 gives 2 columns, so cells of 300 and cards of 292. The
    // floor of 208 keeps cards at least 200 wide, even in a narrower viewport.
    const PendingPaymentLayout layout = PendingPaymentLayout::forViewport(count, 1.0, available + 28);
    // Each column's cell holds a card and the 8 between cards.
    const int cell = std::max(208, available / std::max(1, layout.columns));
    // Must precede doItemsLayout(), since sizeHint() returns this width.
    delegate.setCardWidth(cell - 8);
    view.setGridSize(QSize(cell, PendingPaymentTileDelegate::kCardHeight + 8));
    view.doItemsLayout();
}

} // namespace kavelin::queue_forms
