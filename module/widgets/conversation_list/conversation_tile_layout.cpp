/*
 * Turns one conversation's data into the rectangles, fonts and texts of a list row, then paints
 * that row, finds the tooltip under a point and draws the pane a swipe reveals. compute comes
 * first and does the measuring and wrapping; paint, tooltipAt and the swipe functions only read
 * the layout it returns. The small font helpers are called both while measuring and while
 * painting, so a change to one moves both sides together. Rectangles are relative to the row's own
 * top-left corner, and the painting functions add the origin.
 */
#include "conversation_list/conversation_tile_layout.h"

#include "conversation_list/conversation_tile_icons.h"
#include "text_rules/display_name_rules.h"
#include "app_widgets/avatar_color.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::utils;
using namespace kavelin::widgets;

namespace tile_layout {

// Rounds to a whole pixel size, halves going up: 9.5 becomes 10, 8.4 becomes 8. Scaled fonts
// therefore grow in steps, while the box sizes around them are measured from the rounded font.
QFont sized(const QFont &font, double pixels, int weight) {
    return tile_fonts::derived(font, int(std::lround(pixels)), weight);
}

QFont chipFont(const QFont &base) {
    return sized(base, 10, 500);
}

QFont badgeFont(const QFont &base) {
    return tile_fonts::derived(base, int(std::lround(11.5)), 700, 0.25);
}

// The 12 extra pixels of width and 4 of height are the padding that drawChip takes off again (6
// left and right, 2 above and below), so the two must change together. A label wider than the 180
// cap is elided when drawn.
QSizeF chipSize(const QString &text, const QFont &font) {
    const QFontMetricsF m(font);
    return {std::min(180.0, std::ceil(m.horizontalAdvance(text)) + 12), std::ceil(m.height()) + 4};
}

// Measures the upper-case text because drawBadge draws it in upper case; measuring the text as
// given would make the box too narrow. There is no cap here and no elision there, so a long text
// simply makes a wide badge.
QSizeF badgeSize(const QString &text, const QFont &font) {
    const QFontMetricsF m(font);
    return {std::ceil(m.horizontalAdvance(text.toUpper())) + 16, std::ceil(m.height()) + 6};
}

// Takes the tile's own scale, not the combined text scale t. compute and paint both pass
// tile.scale, which keeps the measured pill and the drawn name in step. Scale 1 gives 9.5, rounded
// to 10 pixels; the clamp limits the result to 7 to 15 pixels.
QFont pillFont(const QFont &base, double s) {
    return sized(base, 9.5 * std::clamp(s, 0.7, 1.6), 700);
}

// Allows 14 pixels around the name, while paint insets the text by 12 in all, which leaves 2 to
// spare before a name is elided. The width stays between 40 and 110, so a very short name still
// gets a readable pill and a long one is cut.
QSizeF pillSize(const QString &text, const QFont &font) {
    const QFontMetricsF m(font);
    return {std::clamp(std::ceil(m.horizontalAdvance(text)) + 14, 40.0, 110.0), std::ceil(m.height()) + 4};
}

QFont unreadFont(const QFont &base, double t) {
    return sized(base, 10 * t, 700);
}

// Keeps at most two grapheme clusters rather than two UTF-16 units, so a surrogate pair or a
// letter with combining marks is not split. If the text holds one cluster, the second step returns
// -1 and end stays after the first; an empty text gives an empty result.
QString initials(const QString &name) {
    const QString cleaned = stripTitlePrefix(name.trimmed());
    const QString all = avatarInitials(cleaned);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, all.trimmed());
    int end = 0;
    for (int i = 0; i < 2 && finder.toNextBoundary() != -1; ++i) end = int(finder.position());
    return all.trimmed().left(end);
}

} // namespace tile_layout

namespace ConversationTileView {

// Rounds to the device pixel grid and converts back to logical units: 32.4 at ratio 1.5 is 48.6,
// rounded to 49, which gives about 32.67. A ratio that is zero, negative or not finite returns the
// value unchanged instead of dividing by it.
double snapToPhysicalPixels(double value, double devicePixelRatio) {
    if (!std::isfinite(devicePixelRatio) || devicePixelRatio <= 0) return value;
    return std::round(value * devicePixelRatio) / devicePixelRatio;
}

} // namespace ConversationTileView

// Works in an order that later steps rely on: texts and badges first, then the width of the
// trailing meta, because it decides how much width the detail rows keep, then the rows from top to
// bottom, then the place of the meta, and last the surface and avatar, which need the final
// height. Parts the tile lacks keep their default null rectangle, and paint and tooltipAt test for
// that or for the missing value.
ConversationTileContentLayout ConversationTileContentLayout::compute(const ConversationTile &tile, bool hasFinish,
                                                                     double width,
                                                                     const ConversationTileLayoutContext &context) {
    using namespace tile_layout;
    ConversationTileContentLayout l;
    const KavelinTheme &theme = context.theme;
    const double s = tile.scale;
    l.width = width;
    // Only the tile's scale is clamped; the context's text scale multiplies the result unbounded.
    // A tile scale of 2 with a text scale of 1.25 gives 1.6 * 1.25 = 2. A text scale that is not
    // finite or not positive counts as 1.
    l.t = std::clamp(s, 0.7, 1.6) * (std::isfinite(context.textScale) && context.textScale > 0 ? context.textScale : 1.0);
    // The avatar follows the tile's scale within its own range and ignores the text scale. At
    // scale 1 and pixel ratio 1 the radius snaps to 32, so the avatar is 64 wide.
    l.avatarRadius = ConversationTileView::snapToPhysicalPixels(32.4 * std::clamp(s, 0.78, 1.45), context.devicePixelRatio);
    const QFont base = theme.font(KavelinTextRole::bodyMedium);
    const QFont titleBase = theme.font(KavelinTextRole::titleMedium, 700);
    // pixelSize() is -1 for a font set in points, hence the fallback of 16.
    const double titleSize = (titleBase.pixelSize() > 0 ? titleBase.pixelSize() : 16) * l.t;
    l.titleFont = sized(titleBase, titleSize, 700);
    l.secondaryFont = sized(base, 12 * l.t, 400);
    // Line heights come from the nominal size, not from font metrics, so the row height does not
    // vary with the font family. A 16 pixel title gives 16.8, rounded up to 17.
    const double titleLine = std::ceil(titleSize * 1.05);
    const double secondaryLine = std::ceil(12 * l.t * 1.05);

    // Who and what.
    l.name = ConversationTileIdentityBuilder::presentedName(tile);
    l.avatarName = l.name.text;
    // Needs isMember from the presented name, so the name has to be resolved before this.
    l.avatarPhotoUrl = ConversationTileIdentityBuilder::avatarPhotoUrl(tile, l.name.isMember);
    l.phone = ConversationTileIdentityBuilder::phoneRow(tile);
    l.chips = ConversationTileIdentityBuilder::labelChips(tile);
    l.preview = ConversationTilePreviewBuilder::build(
        {tile.previewText, tile.lastMessageType, tile.deliveryStatus, tile.voiceDurationMs, tile.lastFromCustomer});
    l.senderBadge = ConversationTileBadgeBuilder::senderBadge(tile);
    // The channel badge depends on whether a sender badge exists, so the sender badge is built
    // first.
    l.channelBadge = ConversationTileBadgeBuilder::channelBadge(tile.channel, l.senderBadge.has_value());
    l.assignee = ConversationTileBadgeBuilder::assigneeName(tile);
    if (l.assignee) l.assigneeTooltip = ConversationTileBadgeBuilder::assigneeTooltip(*l.assignee, tile.assignedDisplayName);
    l.tint = ConversationTileBadgeBuilder::assigneeColor(tile, theme);
    l.timeLabel = formatDate(tile.lastMessageTime, context.now, context.zone);
    // A count of zero or less leaves the text empty, and the empty text is what suppresses the
    // bubble in both measuring and painting.
    if (tile.unreadCount > 0) l.unreadText = QString::number(tile.unreadCount);
    l.appearance = ConversationTileAppearance::resolve(
        theme, {tile.tintMode, tile.assignedToMe, tile.unassigned, tile.selected}, l.tint);

    // Horizontal frame: margin, accent strip, surface, avatar, gap, content.
    const double stripWidth = ConversationTileAccentStrip::width(l.appearance, tile.selected);
    const double left = outerMarginX;
    const double surfaceLeft = left + stripWidth;
    // Narrow: the row takes what the options button at the end of its top line leaves.
    const bool options = context.rowOptions && context.windowWidth < finishWindowWidth && width > 2 * optionsSide;
    // The options button and the finish button exclude each other: one needs a window narrower
    // than finishWindowWidth, the other one at least that wide. A row no wider than two button
    // sides gets no options button, so the button cannot take half the row or more.
    const double rowRight = options ? width - optionsSide : width;
    // The lower bound stops the surface from getting a negative width in a very narrow row;
    // contentWidth is floored at zero for the same reason.
    const double surfaceRight = std::max(surfaceLeft, rowRight - outerMarginX);
    const double avatarSide = 2 * l.avatarRadius;
    const double contentLeft = surfaceLeft + padX + avatarSide + 8;
    const double contentWidth = std::max(0.0, surfaceRight - padX - contentLeft);

    // Trailing meta: first line (finish, badges, pill) and second line (time, unread).
    const bool finish = hasFinish && context.windowWidth >= finishWindowWidth;
    // Pairs each present item with the member of l that will receive its rectangle, in
    // left-to-right order. The sizes are summed here and the positions written much later, once
    // the vertical place is known. The pointers refer to the local l, so it must not be moved or
    // replaced in between.
    QList<std::pair<QRectF *, QSizeF>> firstLine;
    const double finishSide = 37.5;
    if (finish) firstLine.append({&l.finishButton, QSizeF(finishSide, finishSide)});
    const QFont badge = badgeFont(base);
    if (l.channelBadge) firstLine.append({&l.channelBadgeRect, badgeSize(l.channelBadge->text, badge)});
    if (l.senderBadge) firstLine.append({&l.senderBadgeRect, badgeSize(l.senderBadge->text, badge)});
    if (l.assignee) firstLine.append({&l.assigneeRect, pillSize(*l.assignee, pillFont(base, s))});
    double line1Width = 0;
    double line1Height = 0;
    for (int i = 0; i < firstLine.size(); ++i) {
        // The gap is 3 after the finish button and 6 elsewhere. A 37.5 button, a 60 badge and a 50
        // pill take 37.5 + 3 + 60 + 6 + 50 = 156.5. The placing loop below repeats this rule, and
        // the two must agree or the line no longer ends at the right edge.
        if (i > 0) line1Width += (i == 1 && finish) ? 3 : 6;
        line1Width += firstLine[i].second.width();
        line1Height = std::max(line1Height, firstLine[i].second.height());
    }
    const bool hasLine2 = !l.timeLabel.isEmpty() || !l.unreadText.isEmpty();
    QSizeF timeSize;
    QSizeF unreadSize;
    if (!l.timeLabel.isEmpty()) {
        const QFontMetricsF m(l.secondaryFont);
        // The time may take up to 60% of the content width, but the cap never falls below 40: a
        // content width of 300 allows 180, one of 50 allows 40. A longer label is elided when
        // painted.
        timeSize = QSizeF(std::min(std::ceil(m.horizontalAdvance(l.timeLabel)) + 1, std::max(40.0, contentWidth * 0.6)),
                          secondaryLine);
    }
    if (!l.unreadText.isEmpty()) {
        const QFontMetricsF m(unreadFont(base, l.t));
        const double h = std::ceil(m.height()) + 4;
        // The minimum width of h + 2 keeps a single digit in a nearly round bubble. With h = 16, a
        // digit 6 wide gives 18, while a number 25 wide gives 37.
        unreadSize = QSizeF(std::max(h + 2, std::ceil(m.horizontalAdvance(l.unreadText)) + 12), h);
    }
    const double line2Width = timeSize.width() + unreadSize.width() + (timeSize.isEmpty() || unreadSize.isEmpty() ? 0 : 8);
    const double line2Height = std::max(timeSize.height(), unreadSize.height());
    const double metaWidth = std::max(line1Width, line2Width);
    // The 6 pixel gap counts only when both lines exist: 37.5 over a 16 high bubble makes 59.5,
    // the bubble alone makes 16.
    const double metaHeight = line1Height + (hasLine2 ? (line1Height > 0 ? 6 : 0) + line2Height : 0);

    // Detail rows.
    const bool hasDetails = l.phone || !l.chips.isEmpty() || l.preview;
    // The meta stands to the right of the detail rows only if there are such rows and the content
    // is wide enough. Otherwise the rows take the full width and the meta goes below them.
    l.metaBesideDetails = hasDetails && contentWidth >= narrowContentWidth && metaHeight > 0;
    const double detailWidth = l.metaBesideDetails ? std::max(0.0, contentWidth - metaWidth - 8) : contentWidth;

    const double top = outerMarginY + padY;
    // The title gets the full content width even when the meta is beside the details, because the
    // meta is never placed higher than the first detail row.
    l.title = AdaptiveConversationTitle::layoutForWidth(l.name.text, l.titleFont, contentWidth);
    l.titleRect = QRectF(contentLeft, top, contentWidth, titleLine);
    double y = top + titleLine + 2;
    const double detailTop = y;
    if (l.phone) {
        y += 3;
        // With a flag the row is at least 15 high, the height of the flag box, so small text does
        // not let the flag spill over.
        const double h = std::max(secondaryLine, l.phone->flagIso.isEmpty() ? 0.0 : 15.0);
        l.phoneRect = QRectF(contentLeft, y, detailWidth, h);
        double x = contentLeft;
        // The page mark wins over a flag if both are set. With neither, flagRect stays null and
        // the text starts at the left edge.
        if (l.phone->messengerPage) {
            l.flagRect = QRectF(x, y + (h - 14) / 2, 14, 14); // the Facebook mark
            x += 14 + 6;
        } else if (!l.phone->flagIso.isEmpty()) {
            l.flagRect = QRectF(x, y + (h - 15) / 2, 22, 15);
            x += 22 + 6;
        }
        l.phoneTextRect = QRectF(x, y, std::max(0.0, contentLeft + detailWidth - x), h);
        y += h;
    }
    if (!l.chips.isEmpty()) {
        y += 3;
        const QFont cf = chipFont(base);
        double x = contentLeft;
        double lineTop = y;
        double lineHeight = 0;
        for (const auto &chip : l.chips) {
            QSizeF size = chipSize(chip.text, cf);
            // A chip is narrowed to the row so that it cannot run under the meta, but keeps at
            // least 12, the width of its own padding.
            size.setWidth(std::min(size.width(), std::max(12.0, detailWidth)));
            // Wraps a chip that would pass the right edge. With 200 available, chips of 90, 80 and
            // 60 start at 0 and 94, and the third would end at 178 + 60 = 238, so it opens a new
            // line. The first test keeps a chip that already starts a line where it is, which
            // avoids an empty line above it.
            if (x > contentLeft && x + size.width() > contentLeft + detailWidth) {
                x = contentLeft;
                lineTop += lineHeight + 3;
                lineHeight = 0;
            }
            l.chipRects.append(QRectF(QPointF(x, lineTop), size));
            x += size.width() + 4;
            lineHeight = std::max(lineHeight, size.height());
        }
        y = lineTop + lineHeight;
    }
    if (l.preview) {
        y += 3;
        // The row is as tall as the largest of text, icon and arrow, since all three share it.
        const double h = std::max({secondaryLine, ConversationTilePreviewBuilder::iconSize(l.t),
                                   ConversationTilePreviewBuilder::arrowSize(l.t)});
        l.previewRect = QRectF(contentLeft, y, detailWidth, h);
        y += h;
    }
    const double detailBottom = y;

    // Where the trailing meta stands.
    double metaTop;
    double columnBottom;
    const double metaRight = contentLeft + contentWidth;
    if (metaHeight <= 0) {
        metaTop = detailBottom;
        columnBottom = detailBottom;
    } else if (l.metaBesideDetails) {
        // Beside the details, the meta is aligned to their bottom. Details 40 high with a meta of
        // 59.5 move down by 19.5, so the meta then starts exactly at detailTop, under the title.
        // If the details are the taller side, nothing moves and the meta starts lower.
        const double detailHeight = detailBottom - detailTop;
        if (metaHeight > detailHeight) {
            // Taller meta: the details move down so both keep a common bottom.
            const double shift = metaHeight - detailHeight;
            // A new detail row with its own rectangle has to be added here too, or it would stay
            // behind when the others move.
            for (QRectF *r : {&l.phoneRect, &l.flagRect, &l.phoneTextRect, &l.previewRect})
                if (!r->isNull()) r->translate(0, shift);
            for (QRectF &r : l.chipRects) r.translate(0, shift);
            columnBottom = detailBottom + shift;
        } else {
            columnBottom = detailBottom;
        }
        metaTop = columnBottom - metaHeight;
    } else {
        metaTop = hasDetails ? detailBottom + 3 : detailBottom;
        columnBottom = metaTop + metaHeight;
    }
    if (metaHeight > 0) {
        // The first line is right-aligned by starting its full width before the right edge and
        // then walking rightwards. Lower items are centred in the line's height.
        double x = metaRight - line1Width;
        for (int i = 0; i < firstLine.size(); ++i) {
            if (i > 0) x += (i == 1 && finish) ? 3 : 6;
            const QSizeF size = firstLine[i].second;
            *firstLine[i].first = QRectF(QPointF(x, metaTop + (line1Height - size.height()) / 2), size);
            x += size.width();
        }
        if (hasLine2) {
            const double line2Top = metaTop + (line1Height > 0 ? line1Height + 6 : 0);
            // The second line is filled from the right: the unread bubble takes the edge and the
            // time goes 8 to its left, or to the edge itself when there is no bubble.
            double rx = metaRight;
            if (!unreadSize.isEmpty()) {
                l.unreadRect = QRectF(QPointF(rx - unreadSize.width(), line2Top + (line2Height - unreadSize.height()) / 2),
                                      unreadSize);
                rx -= unreadSize.width() + 8;
            }
            if (!timeSize.isEmpty())
                l.timeRect = QRectF(QPointF(rx - timeSize.width(), line2Top + (line2Height - timeSize.height()) / 2), timeSize);
        }
    }

    const double contentHeight = columnBottom - top;
    // A short text column does not shrink the row below the avatar; the texts then stay at the
    // top. When the column is taller, the avatar is centred against it.
    const double innerHeight = std::max(avatarSide, contentHeight);
    l.surface = QRectF(surfaceLeft, outerMarginY, surfaceRight - surfaceLeft, innerHeight + 2 * padY);
    l.accentStrip = QRectF(left, outerMarginY, stripWidth, l.surface.height());
    l.avatar = QRectF(surfaceLeft + padX, outerMarginY + padY + (innerHeight - avatarSide) / 2, avatarSide, avatarSide);
    l.height = std::ceil(l.surface.bottom() + outerMarginY);
    if (options) {
        l.optionsButton = QRectF(rowRight, outerMarginY, optionsSide, optionsSide);
        // The options button stands outside the surface and may reach lower than it, so the row
        // grows to hold it.
        l.height = std::max(l.height, std::ceil(l.optionsButton.bottom() + outerMarginY));
    }
    return l;
}

// Expects a point relative to the row's corner, as the rectangles are, so the caller subtracts the
// origin it paints at. The first match wins, and an empty string means there is no tooltip at that
// point.
QString ConversationTileContentLayout::tooltipAt(const QPointF &point) const {
    if (!finishButton.isNull() && finishButton.contains(point)) return QStringLiteral("Terminer la conversation");
    if (!optionsButton.isNull() && optionsButton.contains(point)) return QString::fromUtf8(optionsTooltip);
    if (!assigneeRect.isNull() && assigneeRect.contains(point)) return assigneeTooltip;
    if (senderBadge && senderBadgeRect.contains(point)) return senderBadge->tooltip;
    for (int i = 0; i < chipRects.size() && i < chips.size(); ++i)
        if (chipRects[i].contains(point)) return chips[i].tooltip;
    if (preview && previewRect.contains(point)) {
        const QRectF text = ConversationTilePreviewBuilder::textRect(previewRect, *preview, t);
        const double is = ConversationTilePreviewBuilder::iconSize(t);
        // The delivery mark answers over the full height of the preview row, in a strip one icon
        // wide at its left end, which is easier to hit than the drawn icon. It is tested before
        // the preview's own tooltip because it lies inside the same rectangle.
        if (preview->delivery && QRectF(previewRect.left(), previewRect.top(), is, previewRect.height()).contains(point))
            return preview->delivery->tooltip;
        if (text.contains(point) || previewRect.contains(point)) return preview->tooltip;
    }
    if (titleRect.contains(point)) return name.tooltip.trimmed();
    return {};
}

namespace tile_layout {

void drawChip(QPainter &p, const QRectF &rect, const ConversationTileIdentityBuilder::Chip &chip, const QFont &font) {
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    p.fillPath(path, chip.color);
    p.setFont(font);
    // Black text on light labels, white on dark ones, so a label stays legible whatever its
    // colour.
    p.setPen(colors::relativeLuminance(chip.color) > 0.45 ? QColor(Qt::black) : QColor(Qt::white));
    const QRectF inner = rect.adjusted(6, 2, -6, -2);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(chip.text, Qt::ElideRight, inner.width()));
}

void drawBadge(QPainter &p, const QRectF &rect, const QString &text, const QColor &color, const QFont &font) {
    // The half-pixel inset keeps the one-pixel outline, which is centred on its path, inside the
    // measured rectangle.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(16.0, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, colors::withOpacity(color, 0.12));
    p.setPen(QPen(colors::withOpacity(color, 0.65), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text.toUpper());
}

// Draws text at a fractional size by taking the whole-pixel font below it and scaling the painter:
// 15.6 uses a 15 pixel font at 1.04. The rectangle is divided by the same factor, so after scaling
// it covers the original area and alignment still holds. The minimum of 1 pixel avoids a division
// by zero.
void drawScaledText(QPainter &p, const QRectF &rect, const QString &text, const QFont &font, double size, int flags) {
    const int pixels = std::max(1, int(std::floor(size)));
    const QFont f = tile_fonts::derived(font, pixels);
    const double scale = size / pixels;
    p.save();
    p.setFont(f);
    p.translate(rect.topLeft());
    p.scale(scale, scale);
    p.drawText(QRectF(0, 0, rect.width() / scale, rect.height() / scale), flags, text);
    p.restore();
}

} // namespace tile_layout

namespace ConversationTileView {

// Expects a layout computed from the same tile and context, because it rebuilds several fonts from
// them instead of reading them from the layout. The background goes first and the rest is drawn
// over it; save and restore give the painter back as it came.
void paint(QPainter &painter, const QPointF &origin, const ConversationTile &tile,
           const ConversationTileContentLayout &l, const ConversationTileLayoutContext &context, double swipeOffset) {
    using namespace tile_layout;
    const KavelinColorScheme &s = context.theme.scheme;
    const QFont base = context.theme.font(KavelinTextRole::bodyMedium);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.translate(origin);

    // Only a leftward swipe moves the row: -40 shifts it by 40, while a positive offset counts as
    // zero.
    painter.translate(std::min(0.0, swipeOffset), 0);

    ConversationTileAccentStrip::paint(painter, l.accentStrip, l.appearance, tile.selected);
    ConversationTileSurface::paint(painter, l.surface, l.appearance, tile.selected, s.primary);

    // Avatar: initials on the name's stable colour (#607D8B without a name).
    {
        const QString shown = initials(l.avatarName);
        // The title prefix is stripped here as it is for the initials, so adding one to a name
        // does not change the colour.
        const QColor bg = l.avatarName.trimmed().isEmpty() ? QColor(0x60, 0x7D, 0x8B)
                                                           : avatarColorFor(stripTitlePrefix(l.avatarName.trimmed()));
        // The image callback may be unset and may return a null image; both cases fall back to the
        // initials.
        const QImage photo = (!l.avatarPhotoUrl.isEmpty() && context.avatarImage) ? context.avatarImage(l.avatarPhotoUrl)
                                                                                    : QImage();
        if (!photo.isNull()) {
            painter.save();
            QPainterPath circle;
            circle.addEllipse(l.avatar);
            painter.setClipPath(circle);
            // Scales the photo to cover the circle, not to fit in it: 200 x 100 on a 64 avatar
            // becomes 128 x 64, centred, and the clip cuts off the sides.
            const QSizeF scaled = QSizeF(photo.size()).scaled(l.avatar.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF(l.avatar.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), photo);
            painter.restore();
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(bg);
            painter.drawEllipse(l.avatar);
            QFont f = sized(base, l.avatar.height() * 0.36, 700);
            painter.setFont(f);
            painter.setPen(Qt::white);
            painter.drawText(l.avatar, Qt::AlignCenter, shown);
        }
    }

    // Title.
    painter.setPen(s.onSurface);
    painter.save();
    // The clip leaves 2 pixels above and below for parts of letters that reach past the tight
    // title line, but cuts strictly at the sides.
    painter.setClipRect(l.titleRect.adjusted(0, -2, 0, 2));
    drawScaledText(painter, l.titleRect.translated(0, l.title.shiftY), l.title.text, l.titleFont, l.title.fontSize,
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    painter.restore();

    const QColor muted = context.theme.muted();
    if (l.phone) {
        if (l.phone->messengerPage) {
            ConversationTileIcons::paint(painter, ConversationTileIcon::facebook, l.flagRect, muted);
        } else if (!l.phone->flagIso.isEmpty()) {
            QPainterPath clip;
            clip.addRoundedRect(l.flagRect, 2, 2);
            painter.fillPath(clip, colors::withOpacity(Qt::black, 0.12));
            QFont ff = sized(base, 7, 800);
            painter.setFont(ff);
            painter.setPen(s.onSurface);
            // The flag is shown as its country code in small letters on a tinted box, not as a
            // picture.
            painter.drawText(l.flagRect, Qt::AlignCenter, l.phone->flagIso);
        }
        // Numbers are bolder than page names and follow the text scale only between 0.8 and 1.4,
        // so their font stops growing before the other texts do.
        QFont pf = l.phone->messengerPage ? l.secondaryFont
                                          : sized(base, 12 * std::clamp(l.t, 0.8, 1.4), 600);
        painter.setFont(pf);
        painter.setPen(muted);
        painter.drawText(l.phoneTextRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(pf).elidedText(l.phone->text, Qt::ElideRight, l.phoneTextRect.width()));
    }

    const QFont cf = chipFont(base);
    for (int i = 0; i < l.chips.size() && i < l.chipRects.size(); ++i) drawChip(painter, l.chipRects[i], l.chips[i], cf);

    if (l.preview)
        ConversationTilePreviewBuilder::paint(painter, l.previewRect, *l.preview, l.secondaryFont, muted, s, l.t,
                                              context.masked);

    // Trailing meta.
    if (!l.optionsButton.isNull()) {
        const double icon = 22;
        const QRectF box(l.optionsButton.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon));
        ConversationTileIcons::paint(painter, ConversationTileIcon::moreVertical, box, s.onSurfaceVariant);
    }
    if (!l.finishButton.isNull()) {
        const double icon = 25.5;
        const QRectF box(l.finishButton.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon));
        ConversationTileIcons::paint(painter, ConversationTileIcon::taskDone, box, s.primary);
    }
    const QFont bf = badgeFont(base);
    if (l.channelBadge) drawBadge(painter, l.channelBadgeRect, l.channelBadge->text, l.channelBadge->color, bf);
    if (l.senderBadge) drawBadge(painter, l.senderBadgeRect, l.senderBadge->text, l.senderBadge->color, bf);
    // Without a tint no pill is drawn, even though the layout has reserved its space.
    if (l.assignee && l.tint) {
        QPainterPath pill;
        const QRectF box = l.assigneeRect.adjusted(0.5, 0.5, -0.5, -0.5);
        pill.addRoundedRect(box, 11, 11);
        painter.setBrush(Qt::NoBrush);
        // This pen also colours the name below, which is why no other pen is set before the text.
        painter.setPen(QPen(*l.tint, 1));
        painter.drawPath(pill);
        const QFont f = pillFont(base, tile.scale);
        painter.setFont(f);
        painter.drawText(l.assigneeRect.adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(f).elidedText(*l.assignee, Qt::ElideRight, l.assigneeRect.width() - 12));
    }
    if (!l.timeLabel.isEmpty()) {
        painter.setFont(l.secondaryFont);
        painter.setPen(muted);
        painter.drawText(l.timeRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(l.secondaryFont).elidedText(l.timeLabel, Qt::ElideRight, l.timeRect.width()));
    }
    if (!l.unreadText.isEmpty()) {
        QPainterPath bubble;
        bubble.addRoundedRect(l.unreadRect, std::min(11.0, l.unreadRect.height() / 2), std::min(11.0, l.unreadRect.height() / 2));
        painter.fillPath(bubble, QColor(0x4C, 0xAF, 0x50));
        painter.setFont(unreadFont(base, l.t));
        painter.setPen(Qt::white);
        painter.drawText(l.unreadRect, Qt::AlignCenter | Qt::TextSingleLine, l.unreadText);
    }
    painter.restore();
}

// The pane is a quarter of the whole row's width, not of the surface, and ends at the surface's
// right edge: a 400 wide row gives 100. The result does not include the origin.
QRectF swipePaneRect(const ConversationTileContentLayout &l) {
    const double paneWidth = l.width / 4;
    return QRectF(l.surface.right() - paneWidth, l.surface.top(), paneWidth, l.surface.height());
}

// The pane itself stays in place and only the clip widens from the right. With a 100 wide pane, 30
// revealed shows its last 30 pixels and 150 is capped at 100. An action of none, or nothing
// revealed, draws nothing.
void paintSwipePane(QPainter &painter, const QPointF &origin, const ConversationTileContentLayout &l,
                    ConversationTileSwipeAction action, double revealed) {
    if (action == ConversationTileSwipeAction::none || revealed <= 0) return;
    const bool read = action == ConversationTileSwipeAction::read;
    const QRectF full = swipePaneRect(l).translated(origin);
    // The pane slides out from behind the row: only its revealed part shows.
    const QRectF shown(full.right() - std::min(revealed, full.width()), full.top(), std::min(revealed, full.width()),
                       full.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipRect(shown);
    QPainterPath path;
    // The path is the full pane even when partly shown, so the corners and the icon do not shift
    // or deform during the swipe.
    path.addRoundedRect(full, ConversationTileSurface::cornerRadius, ConversationTileSurface::cornerRadius);
    painter.fillPath(path, read ? QColor(0x4C, 0xAF, 0x50) : QColor(0x60, 0x7D, 0x8B));
    const double icon = 20;
    // Raising the icon by 9 centres it together with its label: 20 of icon, 2 of gap and 16 of
    // text make 38, which runs from 19 above the centre to 19 below it.
    const QRectF iconBox(full.center().x() - icon / 2, full.center().y() - icon / 2 - 9, icon, icon);
    ConversationTileIcons::paint(painter, read ? ConversationTileIcon::markRead : ConversationTileIcon::markUnread, iconBox,
                                 Qt::white);
    QFont f = painter.font();
    f.setPixelSize(12);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(full.left(), iconBox.bottom() + 2, full.width(), 16), Qt::AlignCenter,
                     read ? QStringLiteral("Lu") : QStringLiteral("Non lu"));
    painter.restore();
}

} // namespace ConversationTileView

} // namespace kavelin::message
