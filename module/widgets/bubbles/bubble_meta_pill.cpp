/*
 * Gathers a bubble's marks, badges, time, copy button and delivery icon into one pill, lays them
 * out and paints them. ChatBubbleMetaPill::build does all the measuring and placing once; painting
 * and hit testing then only read the stored rectangles, which are in the pill's own coordinates.
 * Measuring and painting must therefore agree on fonts and insets. The timestamp and status
 * helpers make values of the kind build takes, and copyMessageText puts the message's text on the
 * clipboard.
 */
#include "bubbles/bubble_meta_pill.h"

#include "chat_models/message.h"
#include "chat_models/message_status.h"
#include "chat_models/support_ai_identity.h"
#include "bubbles/bubble_body.h"
#include "chat_kit/raster_bands.h"
#include "chat_kit/chat_accessible_notice.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/clock/clock.h"
#include "app_services/host_plugins.h"
#include "theme/kavelin_theme_tokens.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>
#include <numbers>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::services;

namespace meta_pill {

QFont pixelFont(const KavelinTheme &theme, double pixels, int weight = -1) {
    QFont font = theme.font(KavelinTextRole::bodySmall);
    // QFont takes whole pixels only, and lround rounds halves away from zero, so 10.5 becomes 11
    // and 9.5 becomes 10. The lower bound of 1 keeps the size valid, since setPixelSize needs a
    // value above zero.
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    if (weight > 0) font.setWeight(QFont::Weight(weight));
    return font;
}

QFont badgeFont(const KavelinTheme &theme) { return pixelFont(theme, 9, 700); }
QFont supportAiFont(const KavelinTheme &theme) { return pixelFont(theme, 10.5, 700); }
QFont timeFont(const KavelinTheme &theme) { return pixelFont(theme, 9.5); }

constexpr double kCopyButton = 22;
constexpr double kSpinner = 12;
const char *const kSupportAiText = "Support AI";

constexpr double kMarkGlyph = 13;

QSizeF itemSize(const KavelinTheme &theme, const ChatBubbleMetaPill::Item &item) {
    // The mark is tested before the slot because build gives marks a slot value that means nothing
    // for them.
    if (item.mark != ChatBubbleMetaPill::Mark::none) return {kMarkGlyph, kMarkGlyph};
    switch (item.slot) {
    case BubbleMetaSlot::automationBadge: {
        if (item.supportAi) {
            const QFontMetricsF m(supportAiFont(theme));
            // Inset, sparkle, gap, label, inset. The paint method repeats the 6 + 12 + 3 to find
            // where the label starts, so both places must change together.
            return {6 + 12 + 3 + m.horizontalAdvance(QString::fromLatin1(kSupportAiText)) + 6, std::max(12.0, m.height()) + 4};
        }
        const QFontMetricsF m(badgeFont(theme));
        return {m.horizontalAdvance(item.text) + 12, m.height() + 4};
    }
    case BubbleMetaSlot::copyButton: return {kCopyButton, kCopyButton};
    case BubbleMetaSlot::timestamp: {
        const QFontMetricsF m(timeFont(theme));
        // Rounded up to whole pixels so that the box is not narrower or lower than the text drawn
        // in it.
        return {std::ceil(m.horizontalAdvance(item.text)), std::ceil(m.height())};
    }
    case BubbleMetaSlot::uploadIndicator: return {kSpinner, kSpinner};
    case BubbleMetaSlot::statusIcon: return {16, 16};
    }
    return {0, 0};
}

// A pushpin (head, collar, needle) or a five-pointed star, filled, in the box.
void paintMarkGlyph(QPainter &p, const QRectF &box, ChatBubbleMetaPill::Mark mark, QColor color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPointF c = box.center();
    const double r = std::min(box.width(), box.height()) / 2;
    if (mark == ChatBubbleMetaPill::Mark::star) {
        QPolygonF star;
        // Ten corners, 36 degrees apart from the top, alternate between the outer radius and 0.45
        // of it. In the 13 px box these radii are 6.5 and about 2.9.
        for (int i = 0; i < 10; ++i) {
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const double radius = i % 2 == 0 ? r : r * 0.45;
            star << QPointF(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        }
        p.drawPolygon(star);
    } else {
        // Tilted like a pin stuck in a board.
        p.translate(c);
        // The origin has just been moved to the centre, so the pin turns about its own middle and
        // the shapes below use coordinates around (0, 0).
        p.rotate(40);
        p.drawRoundedRect(QRectF(-r * 0.42, -r, r * 0.84, r * 0.62), 1.2, 1.2);
        p.drawRect(QRectF(-r * 0.7, -r * 0.42, r * 1.4, r * 0.26));
        p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.16), QPointF(0, r));
    }
    p.restore();
}

void paintCopyIcon(QPainter &p, const QRectF &box, QColor color) {
    // Two overlapping sheets, 12 px.
    const QRectF icon(box.center().x() - 6, box.center().y() - 6, 12, 12);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(icon.left() + 3.5, icon.top() + 0.5, 8, 9), 1.8, 1.8);
    // The back sheet is an open line along its uncovered edges. The front sheet is not filled, so
    // a full outline would show through it.
    QPainterPath back;
    back.moveTo(icon.left() + 2, icon.top() + 3);
    back.lineTo(icon.left() + 0.8, icon.top() + 3);
    back.lineTo(icon.left() + 0.8, icon.bottom() - 0.5);
    back.lineTo(icon.left() + 8, icon.bottom() - 0.5);
    back.lineTo(icon.left() + 8, icon.bottom() - 1.8);
    p.drawPath(back);
    p.restore();
}

void paintSparkle(QPainter &p, const QRectF &box, QColor color) {
    const QPointF c = box.center();
    const double r = box.width() / 2;
    QPainterPath star;
    // Each of the four curves uses the centre as its control point, which pulls the sides inwards
    // and leaves four sharp tips.
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(star);
    p.restore();
}

} // namespace meta_pill

// Counts calendar days in the given zone, not spans of 24 hours: a message of 23:50 read at 00:10
// is already "Hier 23:50". Without a given now, the shared clock is asked.
QString fmtTimestamp(Instant time, std::optional<Instant> now, const QTimeZone &zone) {
    const QDateTime local = time.toZone(zone);
    const QDateTime today = now.value_or(Clock::shared().now()).toZone(zone);
    const qint64 days = local.date().daysTo(today.date());
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    // A time later than today also lands here, since its day count is negative, and shows only the
    // hour.
    if (days < 1) return hm;
    if (days == 1) return QStringLiteral("Hier ") + hm;
    if (days == 2) return QStringLiteral("Avant-hier ") + hm;
    // Three to six days back, a weekday name is still unambiguous. At seven days it would be
    // today's own weekday, so the full date takes over.
    if (days <= 6) {
        QString day = QLocale(QLocale::French, QLocale::France).dayName(local.date().dayOfWeek(), QLocale::LongFormat);
        // French day names are lower case, so "lundi" becomes "Lundi". The check guards the index
        // against an empty name.
        if (!day.isEmpty()) day[0] = day[0].toUpper();
        return day + QLatin1Char(' ') + hm;
    }
    return local.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Chooses icon, wording and colour from the effective status, not from a raw field of the message.
// Read has a fixed blue and failed takes the primary colour, while the others use the bubble's ink
// at 0.8 opacity.
MessageDeliveryIndicator buildStatusIcon(const Message &message, QColor onColor, QColor primary) {
    MessageDeliveryIndicator indicator;
    const DeliveryStatus s = effectiveDeliveryStatus(message);
    indicator.effectiveStatus = deliveryStatusText(s);
    const QColor soft = colors::withOpacity(onColor, 0.8);
    if (s == DeliveryStatus::read) {
        indicator.icon = MessageDeliveryIndicator::Icon::doubleTick;
        indicator.text = QStringLiteral("Message lu");
        indicator.color = QColor(0x4D, 0xA8, 0xFF);
    } else if (s == DeliveryStatus::delivered) {
        indicator.icon = MessageDeliveryIndicator::Icon::doubleTick;
        indicator.text = QStringLiteral("Message livré");
        indicator.color = soft;
    } else if (s == DeliveryStatus::sent) {
        indicator.icon = MessageDeliveryIndicator::Icon::singleTick;
        indicator.text = QStringLiteral("Message envoyé");
        indicator.color = soft;
    } else if (s == DeliveryStatus::failed) {
        indicator.icon = MessageDeliveryIndicator::Icon::errorOutline;
        indicator.text = QStringLiteral("Échec de l’envoi");
        indicator.color = primary;
    } else {
        // Any status not named above counts as still being sent.
        indicator.icon = MessageDeliveryIndicator::Icon::clock;
        indicator.text = QStringLiteral("Message en cours d’envoi");
        indicator.color = soft;
    }
    return indicator;
}

// The shapes are drawn on a 16-unit grid and scaled by size / 16, pen included: at size 24 the
// factor is 1.5 and the 1.6 stroke becomes 2.4. The origin is the icon's top-left corner.
void paintDeliveryIcon(QPainter &p, const QPointF &origin, MessageDeliveryIndicator::Icon icon, QColor color, double size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin);
    p.scale(size / 16.0, size / 16.0);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case MessageDeliveryIndicator::Icon::singleTick: {
        QPainterPath tick;
        tick.moveTo(3, 8.5);
        tick.lineTo(6.5, 12);
        tick.lineTo(13, 4.5);
        p.drawPath(tick);
        break;
    }
    case MessageDeliveryIndicator::Icon::doubleTick: {
        QPainterPath first;
        first.moveTo(0.8, 8.5);
        first.lineTo(4.3, 12);
        first.lineTo(10.5, 4.5);
        QPainterPath second;
        // The second tick begins with a short stub instead of a full left arm, so the two do not
        // cross at the bottom.
        second.moveTo(7.2, 11.2);
        second.lineTo(8, 12);
        second.lineTo(15, 4.5);
        p.drawPath(first);
        p.drawPath(second);
        break;
    }
    case MessageDeliveryIndicator::Icon::errorOutline:
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(8, 5), QPointF(8, 8.8));
        // The round cap turns this single point into the dot of the exclamation mark, as wide as
        // the pen.
        p.drawPoint(QPointF(8, 11.2));
        break;
    case MessageDeliveryIndicator::Icon::clock:
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(8, 4.8), QPointF(8, 8));
        p.drawLine(QPointF(8, 8), QPointF(10.4, 9.6));
        break;
    }
    p.restore();
}

// Tints the base colour with the primary, a little more in dark themes, then makes the result
// translucent. A theme with a black surface gets plain black without a tint; rgb() leaves alpha
// out of that comparison. If the highest container colour is not set, the surface colour is the
// base.
QColor chatBubbleMetaPillBackground(const KavelinTheme &theme) {
    const auto &s = theme.scheme;
    const QColor base = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
    QColor fill;
    if (!theme.isDark()) fill = colors::blend(colors::withOpacity(s.primary, 0.08), base);
    else if (s.surface.rgb() != QColor(Qt::black).rgb()) fill = colors::blend(colors::withOpacity(s.primary, 0.1), base);
    else fill = QColor(Qt::black);
    return colors::withOpacity(fill, 0.6);
}

// Dark themes derive the border from the bubble's ink, light ones from the scheme's outline, or
// from onSurface if no outline is set.
QColor chatBubbleMetaPillBorder(const KavelinTheme &theme, QColor onColor) {
    if (theme.isDark()) return colors::withOpacity(onColor, 0.13);
    const QColor outline = theme.scheme.outline.isValid() ? theme.scheme.outline : theme.scheme.onSurface;
    return colors::withOpacity(outline, 0.24);
}

// Works in three steps: collect the items in reading order, break them into lines and place them,
// then shrink the result if an audio pill is too wide. The rectangles it leaves are final, so a
// different width or theme needs a new pill.
ChatBubbleMetaPill ChatBubbleMetaPill::build(const KavelinTheme &theme, QColor onColor, const QList<ChatResolvedMedia> &media,
                                             const Message &message, bool outgoing, bool uploading,
                                             const std::optional<MessageDeliveryIndicator> &status,
                                             const QString &timeText, bool audio, double maxWidth,
                                             BubbleMessageMarks marks) {
    ChatBubbleMetaPill pill;
    pill._onColor = onColor;
    pill._audio = audio;
    const auto addMark = [&pill](Mark mark) {
        // A mark has no slot of its own and carries the timestamp's as a filler. Code that reads
        // slot must look at mark first, or a pin would be taken for an empty timestamp.
        Item item{BubbleMetaSlot::timestamp, {}, false, std::nullopt, {}};
        item.mark = mark;
        pill._items.append(item);
    };
    if (marks.pinned) addMark(Mark::pin);
    if (marks.starred) addMark(Mark::star);
    const bool copyable = hasBubbleCopyableText(message, media);
    // A message without copyable text has nothing to press in the pill, so the pill is flagged as
    // pass-through.
    pill._passThrough = !copyable;
    const auto slotList = resolveBubbleMetaSlots(copyable, status.has_value(), message, outgoing, uploading);
    for (BubbleMetaSlot slot : slotList) {
        switch (slot) {
        case BubbleMetaSlot::automationBadge:
            // A support reply or queue payment gets one badge with a sparkle in place of the
            // automation labels.
            if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) {
                pill._items.append(Item{slot, QString::fromLatin1(meta_pill::kSupportAiText), true, std::nullopt, {}});
            } else {
                // One slot can give several badges here, or none, so the items need not match the
                // slots one to one.
                for (const QString &label : automationBubbleLabels(message))
                    pill._items.append(Item{slot, label, false, std::nullopt, {}});
            }
            break;
        case BubbleMetaSlot::timestamp: pill._items.append(Item{slot, timeText, false, std::nullopt, {}}); break;
        // If the slot is present without a status, the item still takes its 16 px, but nothing is
        // drawn there.
        case BubbleMetaSlot::statusIcon: pill._items.append(Item{slot, status ? status->text : QString(), false, status, {}}); break;
        default: pill._items.append(Item{slot, {}, false, std::nullopt, {}}); break;
        }
    }
    // Lay the items out: one line for audio bubbles (shrunk to fit), wrapped lines otherwise,
    // right-aligned and vertically centred per line.
    const double inner = std::max(1.0, maxWidth - 2 * kHorizontalPadding);
    // Each line holds indexes into the pill's items, and lineWidths runs parallel to it. Starting
    // with one empty line keeps last() valid and lets an empty pill pass through the same code.
    QList<QList<int>> lines{{}};
    QList<double> lineWidths{0};
    for (int i = 0; i < pill._items.size(); ++i) {
        const QSizeF s = meta_pill::itemSize(theme, pill._items[i]);
        pill._items[i].rect = QRectF(QPointF(0, 0), s);
        const double needed = lineWidths.last() + (lines.last().isEmpty() ? 0 : kGap) + s.width();
        // An item too wide for the pill still goes on an empty line instead of leaving a blank one
        // above it. With 100 px of room and a gap of 4, widths of 60, 30 and 20 put the first two
        // on one line (94), and the third wraps because it would reach 118.
        if (!audio && !lines.last().isEmpty() && needed > inner) {
            lines.append(QList<int>());
            lineWidths.append(0);
        }
        lineWidths.last() += (lines.last().isEmpty() ? 0 : kGap) + s.width();
        lines.last().append(i);
    }
    double widest = 0;
    for (double w : lineWidths) widest = std::max(widest, w);
    // Only audio pills shrink, because they may not wrap: 120 px of items in 90 px of room gives a
    // scale of 0.75.
    if (audio && widest > inner) pill._scale = inner / widest;
    const double contentWidth = std::min(widest, inner) ;
    double y = kVerticalPadding;
    for (int l = 0; l < lines.size(); ++l) {
        double lineHeight = 0;
        for (int i : lines[l]) lineHeight = std::max(lineHeight, pill._items[i].rect.height());
        // The unused width goes to the left of a shorter line: with 94 px of content, a line of 20
        // starts 74 px after the padding.
        double x = kHorizontalPadding + (contentWidth - std::min(lineWidths[l], inner)) ;
        for (int i : lines[l]) {
            auto &rect = pill._items[i].rect;
            rect.moveTopLeft(QPointF(x, y + (lineHeight - rect.height()) / 2));
            x += rect.width() + kGap;
        }
        // The gap goes between lines only, so y ends at the bottom edge of the last one.
        y += lineHeight + (l + 1 < lines.size() ? kGap : 0);
    }
    // Positions and sizes shrink towards the padding corner, so the padding itself keeps its full
    // width. Storing the shrunken rectangles lets hit tests work without knowing the scale.
    if (pill._scale < 1) {
        for (auto &item : pill._items) {
            auto &r = item.rect;
            r = QRectF(kHorizontalPadding + (r.left() - kHorizontalPadding) * pill._scale,
                       kVerticalPadding + (r.top() - kVerticalPadding) * pill._scale, r.width() * pill._scale,
                       r.height() * pill._scale);
        }
        // The bottom edge needs the same mapping, or the pill would keep the height of its
        // unscaled content.
        y = kVerticalPadding + (y - kVerticalPadding) * pill._scale;
    }
    pill._size = QSizeF(std::ceil(contentWidth + 2 * kHorizontalPadding), std::ceil(y + kVerticalPadding));
    return pill;
}

QList<ChatBubbleMetaPill::Mark> ChatBubbleMetaPill::marks() const {
    QList<Mark> list;
    for (const auto &item : _items)
        if (item.mark != Mark::none) list.append(item.mark);
    return list;
}

// Marks are left out and a run of automation badges counts once, which undoes the
// one-item-per-label split made in build. Other slots are listed as they come.
QList<BubbleMetaSlot> ChatBubbleMetaPill::slotKinds() const {
    QList<BubbleMetaSlot> list;
    for (const auto &item : _items)
        if (item.mark == Mark::none &&
            (list.isEmpty() || list.last() != item.slot || item.slot != BubbleMetaSlot::automationBadge))
            list.append(item.slot);
    return list;
}

// The rectangle is in the pill's coordinates, so a caller has to add the origin it paints at.
// Empty when the pill has no copy button.
std::optional<QRectF> ChatBubbleMetaPill::copyControlRect() const {
    for (const auto &item : _items)
        if (item.slot == BubbleMetaSlot::copyButton) return item.rect;
    return std::nullopt;
}

// Takes a point in the pill's coordinates and returns null in the gaps and the padding. The
// pointer leads into the pill's own list and is valid only while that pill lives unchanged.
const ChatBubbleMetaPill::Item *ChatBubbleMetaPill::itemAt(const QPointF &point) const {
    for (const auto &item : _items)
        if (item.rect.contains(point)) return &item;
    return nullptr;
}

void ChatBubbleMetaPill::paint(QPainter &p, const QPointF &origin, const KavelinTheme &theme, bool copyHovered) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin);
    const QRectF box(QPointF(0, 0), _size);
    const double radius = box.height() / 2;
    // A soft shadow 2 px down, then the fill and the hairline border.
    const QColor shadow = colors::withOpacity(Qt::black, theme.isDark() ? 0.1 : 0.07);
    // Three outlines, 3, 2 and 1 px larger than the pill, each with a third of the shadow's
    // opacity. They overlap towards the middle, so the shadow fades outwards without a blur.
    for (int i = 3; i >= 1; --i) {
        QPainterPath spread;
        spread.addRoundedRect(box.translated(0, 2).adjusted(-i, -i, i, i), radius + i, radius + i);
        fillPathInRasterBands(p, spread, colors::withOpacity(shadow, shadow.alphaF() / 3));
    }
    QPainterPath path;
    // The half-pixel inset centres the 1 px border on whole pixels, which keeps it crisp and
    // inside the pill.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    fillPathInRasterBands(p, path, chatBubbleMetaPillBackground(theme));
    p.setPen(QPen(chatBubbleMetaPillBorder(theme, _onColor), 1));
    p.setBrush(Qt::NoBrush);
    drawPathInRasterBands(p, path);

    for (const auto &item : _items) {
        const QRectF r = item.rect;
        p.save();
        // The stored rectangle is already shrunken, so the painter is scaled about its top-left
        // corner and the item is drawn at its unscaled size. At 0.75 a badge stored 30 px wide is
        // drawn as 40 and appears as 30. Fonts and fixed insets below thus need no scaling of
        // their own.
        if (_scale < 1) {
            p.translate(r.topLeft());
            p.scale(_scale, _scale);
            p.translate(-r.topLeft());
        }
        const QRectF full(r.topLeft(), r.size() / _scale);
        if (item.mark != Mark::none) {
            meta_pill::paintMarkGlyph(p, full, item.mark, colors::withOpacity(_onColor, 0.72));
            // Leaving the loop body early skips the restore at its end, so the painter's state has
            // to be put back here.
            p.restore();
            continue;
        }
        switch (item.slot) {
        case BubbleMetaSlot::automationBadge: {
            const QColor tone = item.supportAi ? _onColor : _onColor;
            QPainterPath badge;
            badge.addRoundedRect(full.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            fillPathInRasterBands(p, badge, colors::withOpacity(tone, item.supportAi ? 0.12 : 0.14));
            p.setPen(QPen(colors::withOpacity(tone, item.supportAi ? 0.4 : 0.3), 1));
            p.setBrush(Qt::NoBrush);
            drawPathInRasterBands(p, badge);
            if (item.supportAi) {
                meta_pill::paintSparkle(p, QRectF(full.left() + 6, full.center().y() - 6, 12, 12), tone);
                p.setFont(meta_pill::supportAiFont(theme));
                p.setPen(tone);
                p.drawText(full.adjusted(6 + 12 + 3, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, item.text);
            } else {
                p.setFont(meta_pill::badgeFont(theme));
                p.setPen(colors::withOpacity(tone, 0.8));
                p.drawText(full, Qt::AlignCenter, item.text);
            }
            break;
        }
        case BubbleMetaSlot::copyButton:
            if (copyHovered) {
                p.setPen(Qt::NoPen);
                p.setBrush(colors::withOpacity(_onColor, 0.12));
                // The radius is half of kCopyButton, so the hover disc fills the button's box.
                p.drawEllipse(full.center(), 11, 11);
            }
            meta_pill::paintCopyIcon(p, full, colors::withOpacity(_onColor, 0.88));
            break;
        case BubbleMetaSlot::timestamp:
            p.setFont(meta_pill::timeFont(theme));
            p.setPen(colors::withOpacity(_onColor, 0.7));
            p.drawText(full, Qt::AlignCenter, item.text);
            break;
        case BubbleMetaSlot::uploadIndicator:
            p.setPen(QPen(colors::withOpacity(_onColor, 0.65), 1.6, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise.
            // The ring starts at the top and stops at the left after 270 degrees, leaving the
            // upper left quarter open.
            p.drawArc(full.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
            break;
        case BubbleMetaSlot::statusIcon:
            if (item.status) paintDeliveryIcon(p, full.topLeft(), item.status->icon, item.status->color, 16);
            break;
        }
        p.restore();
    }
    p.restore();
}

// Returns true only once the text has been handed to the clipboard. No text, an empty text or no
// clipboard plugin gives false and changes nothing.
bool copyMessageText(const QWidget *context, const Message &message) {
    const auto text = resolveBubbleCopyText(message);
    if (!text || text->isEmpty()) return false;
    const auto clipboard = host_plugins::get<ClipboardText>();
    if (!clipboard) return false;
    clipboard->setText(*text);
    // The notice is an extra: without a visible context it is left out, and the copy still counts
    // as done.
    if (context && context->isVisible()) showChatAccessibleNotice(context, QStringLiteral("Message copié dans le presse-papiers."));
    return true;
}

} // namespace kavelin::message
