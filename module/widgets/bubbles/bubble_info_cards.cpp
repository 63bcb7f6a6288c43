/*
 * Lays out, paints and hit-tests three cards drawn straight onto a bubble: a shared contact, a
 * location and an advertisement referral. For the contact and the ad, one layout function returns
 * rectangles measured from the card's top-left corner, and the painter moves its origin there
 * before using them; a contact press is looked up in the same rectangles and then run. Nothing is
 * kept between calls, so measuring, painting and pressing agree as long as they get the same data,
 * width, font and masking flag. The location card has no such parts structure: its height function
 * and its painting repeat the same sums and must change together. Masking is applied when the
 * contact is laid out and checked again before a press or an ad link runs.
 */
#include "bubbles/bubble_info_cards.h"

#include "bubbles/bubble_links.h"
#include "bubbles/bubble_location_tiles.h"
#include "chat_kit/chat_accessible_notice.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "app_services/host_plugins.h"
#include "theme/kavelin_theme_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace info_cards {

constexpr double kPad = 12;
constexpr double kHeader = 22;
constexpr double kPhoneRow = 28;
// Taller than a plain row because the number's type is written under it: the number takes 4 to 22
// from the row's top and the type 22 to 38, which fits in 40.
constexpr double kPhoneRowTyped = 40;
constexpr double kActionRow = 30;
constexpr double kLine = 20;

// Works on a copy, so the caller's font keeps its size. The pixel size is held at 1 or more
// because Qt rejects a size of zero or less.
QFont sized(QFont font, double pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

// The outline is inset by half a pixel so that a stroke 1 wide, centred on it, stays within
// `rect`: an edge at 0 is drawn along 0.5 and covers 0 to 1. The border pen and an empty brush
// stay set on the painter afterwards, so whatever is painted next sets its own.
void paintFrame(QPainter &p, const QRectF &rect, QColor fill, QColor border, double radius = 12) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A head and shoulders in a circle.
void paintPersonGlyph(QPainter &p, const QRectF &box, QColor color) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Every measure is a fraction of the shorter side, so the figure keeps its shape in a box that
    // isn't square. With a box of 20 the head has radius 4 and ends 0.8 below the centre, and the
    // shoulders start at 1.2, which leaves a thin gap between them.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.16), s * 0.2, s * 0.2);
    QPainterPath body;
    body.moveTo(c.x() - s * 0.36, c.y() + s * 0.42);
    body.quadTo(c.x() - s * 0.36, c.y() + s * 0.06, c.x(), c.y() + s * 0.06);
    body.quadTo(c.x() + s * 0.36, c.y() + s * 0.06, c.x() + s * 0.36, c.y() + s * 0.42);
    body.closeSubpath();
    p.drawPath(body);
    p.restore();
}

// The map pin: a drop with a hole.
void paintPinGlyph(QPainter &p, const QPointF &tip, double size, QColor color, bool outlined = false) {
    p.save();
    // `tip` is the lowest point and the rest is built upwards from it. With a size of 40 the head
    // has radius 12 and its centre is 24.8 above the tip, so the whole pin is 36.8 high.
    const double r = size * 0.3;
    const QPointF centre(tip.x(), tip.y() - size * 0.62);
    QPainterPath drop;
    drop.moveTo(tip);
    drop.cubicTo(QPointF(tip.x() - r * 0.4, tip.y() - size * 0.25), QPointF(centre.x() - r, centre.y() + r * 0.6),
                 QPointF(centre.x() - r, centre.y()));
    // The arc starts at 180 degrees, the left end of the head where the curve before it stopped,
    // and the negative sweep runs clockwise over the top to the right end. A positive sweep would
    // pass underneath and cut through the drop.
    drop.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 180, -180);
    drop.cubicTo(QPointF(centre.x() + r, centre.y() + r * 0.6), QPointF(tip.x() + r * 0.4, tip.y() - size * 0.25), tip);
    QPainterPath hole;
    hole.addEllipse(centre, r * 0.38, r * 0.38);
    if (outlined) {
        p.setPen(QPen(color, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(drop);
        p.drawPath(hole);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Subtracting the hole lets whatever is behind the pin show through it, with no need to
        // know the background colour.
        p.drawPath(drop.subtracted(hole));
    }
    p.restore();
}

// Two overlapping sheets.
void paintCopyGlyph(QPainter &p, const QRectF &box, QColor color) {
    p.save();
    p.setPen(QPen(color, 1.4));
    p.setBrush(Qt::NoBrush);
    // The box gives just the centre: the sheets have fixed sizes, together 12 wide and 14 high,
    // and don't grow with it.
    const QPointF c = box.center();
    p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 3, 9, 10), 2, 2);
    p.drawRoundedRect(QRectF(c.x() - 2, c.y() - 7, 9, 10), 2, 2);
    p.restore();
}

// A pill-shaped tonal button with a label.
void paintTonalButton(QPainter &p, const QRectF &rect, QColor onColor, const QString &label, const QFont &font) {
    p.save();
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    p.fillPath(path, colors::withOpacity(onColor, 0.12));
    p.setFont(font);
    p.setPen(onColor);
    p.drawText(rect, Qt::AlignCenter, label);
    p.restore();
}

// Adds 14 of padding on each side of the label. Rounding up keeps a fraction of a pixel from being
// lost at the label's end.
double buttonWidth(const QFont &font, const QString &label) { return std::ceil(QFontMetricsF(font).horizontalAdvance(label)) + 28; }

// Shared by layout and painting: a button's width is measured in this font, so its label must be
// drawn in it too.
QFont buttonFont(const QFont &base) { return sized(base, 13, QFont::DemiBold); }

// The height of `text` wrapped in `width`, at most `lines` lines.
double wrappedHeight(const QFont &font, const QString &text, double width, int lines) {
    // A text that needs more than `lines` lines gets the height of exactly that many: at a line
    // spacing of 16 and a limit of 2, three lines measure about 48 and 32 is returned. The width
    // is held at 1 or more so that a very narrow card still gives a usable box.
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(0, 0, std::max(1.0, width), 10'000), Qt::TextWordWrap, text);
    return std::min(box.height(), metrics.lineSpacing() * lines);
}

// The counterpart of wrappedHeight: the text wraps in the same width, and the clip cuts off the
// lines past the limit, without an ellipsis. Font and pen come from the painter, so the caller
// sets them first, with the font the height was measured in. The clip ends with the restore.
void drawWrapped(QPainter &p, const QRectF &rect, const QString &text) {
    p.save();
    p.setClipRect(rect);
    p.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    p.restore();
}

// With no widget, or a hidden one, the notice is dropped silently.
void showNotice(QWidget *context, const QString &text) {
    if (context && context->isVisible()) showChatAccessibleNotice(context, text);
}

} // namespace info_cards

// Stacks the parts downwards with `y` as the running edge. One number without a type gives: header
// 10 to 32, row 38 to 66, buttons 74 to 104, height 114. A masked card stops after the notice, at
// height 68, and has no rows or buttons, so nothing in it can be painted or pressed by mistake.
BubbleContactCardParts bubbleContactCardParts(const ChatSharedContact &contact, double width, bool masked,
                                              const QFont &font) {
    using namespace info_cards;
    BubbleContactCardParts parts;
    const double w = std::min(width, kBubbleContactCardMaxWidth);
    const double inner = std::max(1.0, w - 2 * kPad);
    double y = 10;
    parts.header = QRectF(kPad, y, inner, kHeader);
    y += kHeader + 6;
    // A contact without numbers gets the notice as well, but when not masked it still goes on to
    // the share button below.
    if (masked || contact.phones.isEmpty()) {
        parts.notice = QRectF(kPad, y, inner, kLine);
        y += kLine;
    }
    if (!masked) {
        for (const auto &phone : contact.phones) {
            const double h = phone.type.isEmpty() ? kPhoneRow : kPhoneRowTyped;
            parts.phoneRows.append(QRectF(kPad, y, inner, h));
            // The copy control lies inside its row, at the right end and centred vertically: it
            // fills the height of a plain row and leaves 6 above and below in a typed one. Rows
            // and copy buttons are appended in pairs, so one index serves both lists and
            // `contact.phones`.
            parts.copyButtons.append(QRectF(kPad + inner - 28, y + (h - 28) / 2, 28, 28));
            y += h + 2;
        }
        y += 6;
        const QFont buttons = buttonFont(font);
        double x = kPad;
        const bool canWrite = std::any_of(contact.phones.begin(), contact.phones.end(),
                                          [](const SharedContactPhone &phone) { return phone.e164.has_value(); });
        if (canWrite) {
            parts.write = QRectF(x, y, buttonWidth(buttons, QStringLiteral("Écrire")), kActionRow);
            x += parts.write->width() + 8;
        }
        const double shareWidth = buttonWidth(buttons, QStringLiteral("Partager"));
        // `x` is past the padding when the write button was placed, so a share button standing
        // alone never moves down. With a card 200 wide the right limit is 188: after a write
        // button of 70, `x` is 90, so a share button of 80 stays beside it (170) and one of 110
        // wraps (200).
        if (x > kPad && x + shareWidth > kPad + inner) {
            // Too narrow for both: the second one wraps.
            x = kPad;
            y += kActionRow + 6;
        }
        parts.share = QRectF(x, y, shareWidth, kActionRow);
        y += kActionRow;
    }
    parts.height = std::ceil(y + 10);
    return parts;
}

// The frame's height comes from the layout; the height of `rect` isn't read.
void paintBubbleContactCard(QPainter &p, const QRectF &rect, const ChatSharedContact &contact, QColor onColor, bool masked,
                            const QFont &font) {
    using namespace info_cards;
    const BubbleContactCardParts parts = bubbleContactCardParts(contact, rect.width(), masked, font);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, QRectF(rect.topLeft(), QSizeF(rect.width(), parts.height)), colors::withOpacity(onColor, 0.06),
               colors::withOpacity(onColor, 0.25));
    // From here on the laid-out rectangles can be used as they are. The frame above is drawn
    // before the shift because it is given in the painter's own coordinates.
    p.translate(rect.topLeft());
    const QRectF header = parts.header;
    paintPersonGlyph(p, QRectF(header.left(), header.top() + 1, 20, 20), colors::withOpacity(onColor, 0.85));
    const QFont bold = sized(font, 14, QFont::Bold);
    p.setFont(bold);
    p.setPen(onColor);
    const QRectF nameRect = header.adjusted(28, 0, 0, 0);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(bold).elidedText(masked ? QStringLiteral("Contact masqué") : contact.name, Qt::ElideRight,
                                              nameRect.width()));
    const QFont plain = sized(font, 13);
    const QFont small = sized(font, 12);
    // `notice` isn't optional like the buttons: a rectangle that was never set is empty, and that
    // means there is no notice.
    if (!parts.notice.isEmpty()) {
        p.setFont(plain);
        p.setPen(colors::withOpacity(onColor, 0.72));
        p.drawText(parts.notice, Qt::AlignLeft | Qt::AlignVCenter,
                   masked ? QStringLiteral("Numéro masqué") : QStringLiteral("Aucun numéro reçu"));
    }
    // Rows exist just for an unmasked contact, so with masking on this loop doesn't run and no
    // number is read.
    for (int i = 0; i < parts.phoneRows.size(); ++i) {
        const auto &phone = contact.phones[i];
        const QRectF row = parts.phoneRows[i];
        // Leaves out the 28 of the copy button and a gap of 8, so a long number is shortened
        // before it reaches the button.
        const double textWidth = row.width() - 36;
        p.setFont(sized(font, 14, QFont::DemiBold));
        // A number that opens a chat reads like a link.
        p.setPen(phone.e164 ? onColor : colors::withOpacity(onColor, 0.9));
        p.drawText(QRectF(row.left(), row.top() + 4, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(phone.phone, Qt::ElideRight, textWidth));
        if (!phone.type.isEmpty()) {
            p.setFont(small);
            p.setPen(colors::withOpacity(onColor, 0.7));
            p.drawText(QRectF(row.left(), row.top() + 22, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(small).elidedText(phone.type, Qt::ElideRight, textWidth));
        }
        paintCopyGlyph(p, parts.copyButtons[i], colors::withOpacity(onColor, 0.85));
    }
    const QFont buttons = buttonFont(font);
    if (parts.write) paintTonalButton(p, *parts.write, onColor, QStringLiteral("Écrire"), buttons);
    if (parts.share) paintTonalButton(p, *parts.share, onColor, QStringLiteral("Partager"), buttons);
    p.restore();
}

// `inCard` is measured from the card's top-left corner. Width, masking and font must be those the
// card was painted with, or the rectangles tested here differ from those on screen.
BubbleContactPress bubbleContactPressAt(const ChatSharedContact &contact, double width, bool masked, const QPointF &inCard,
                                        const QFont &font) {
    using Kind = BubbleContactPress::Kind;
    if (masked) return {};
    const BubbleContactCardParts parts = bubbleContactCardParts(contact, width, masked, font);
    // Copy buttons come first because each lies inside its row. In a card 360 wide a row spans 12
    // to 348 and its button 320 to 348: a press at 330 copies and one at 100 falls through to the
    // row.
    for (int i = 0; i < parts.copyButtons.size(); ++i)
        if (parts.copyButtons[i].contains(inCard)) return {Kind::copy, i};
    // A row whose number has no E.164 form answers with no press at all.
    for (int i = 0; i < parts.phoneRows.size(); ++i)
        if (parts.phoneRows[i].contains(inCard)) return contact.phones[i].e164 ? BubbleContactPress{Kind::openChat, i} : BubbleContactPress{};
    if (parts.write && parts.write->contains(inCard)) return {Kind::write, -1};
    if (parts.share && parts.share->contains(inCard)) return {Kind::share, -1};
    return {};
}

// The wa.me link takes the number in international form without its plus sign, so the first
// character is dropped: "+33…" becomes "33…". The E.164 value must therefore carry its leading
// plus, or a digit would be lost.
std::optional<QUrl> bubbleWhatsAppChatUri(const SharedContactPhone &phone) {
    if (!phone.e164) return std::nullopt;
    return QUrl(QStringLiteral("https://wa.me/") + phone.e164->mid(1));
}

void runBubbleContactPress(QWidget *context, const ChatSharedContact &contact, const BubbleContactPress &press) {
    using Kind = BubbleContactPress::Kind;
    // Asked again here, apart from the `masked` flag of the hit test, so that a press found before
    // masking began does nothing.
    if (tutorialMaskingActive()) return;
    // One notice covers both failures: a number that gives no link and a link that could not be
    // launched. It points to copying, which needs no other application.
    const auto openChat = [context](const SharedContactPhone &phone) {
        const auto uri = bubbleWhatsAppChatUri(phone);
        if (!uri || !launchCheckedUrl(*uri))
            info_cards::showNotice(context, QStringLiteral("Impossible d’ouvrir WhatsApp. Vous pouvez copier le numéro."));
    };
    switch (press.kind) {
    case Kind::none: return;
    case Kind::copy: {
        // The index was found in an earlier layout. If the contact passed here has fewer numbers,
        // the press is ignored instead of reading past the list.
        if (press.phone < 0 || press.phone >= contact.phones.size()) return;
        const auto &phone = contact.phones[press.phone];
        const auto clipboard = services::host_plugins::get<ClipboardText>();
        if (!clipboard) return;
        // Prefers the E.164 form to the number as shown, and falls back to the latter when there
        // is none. Without a clipboard service the function has already returned, so no notice
        // claims a copy that wasn't made.
        clipboard->setText(phone.e164.value_or(phone.phone));
        info_cards::showNotice(context, QStringLiteral("Numéro copié"));
        return;
    }
    case Kind::openChat:
        if (press.phone >= 0 && press.phone < contact.phones.size()) openChat(contact.phones[press.phone]);
        return;
    case Kind::write:
        // Opens the first number with an E.164 form, even if others have one too. The layout
        // places the write button on the same condition, so a press on it finds a number here.
        for (const auto &phone : contact.phones)
            if (phone.e164) return openChat(phone);
        return;
    case Kind::share:
        // No contact sharing on the desktop.
        info_cards::showNotice(context, QStringLiteral("Partage indisponible sur cet appareil."));
        return;
    }
}

QString bubbleLocationStatusLabel(const ChatMessageLocation &location) {
    if (location.kind != QLatin1String("live")) return location.coordinatesLabel();
    if (!location.updatedAt) return QStringLiteral("Position en direct");
    // The update time is converted to the system's time zone before it is formatted, so the hour
    // shown is the reader's local one.
    return QStringLiteral("Direct • mise à jour ") +
           location.updatedAt->toZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("HH:mm"));
}

// Adds up the same steps as paintBubbleLocationCard: map, gap of 10, title, optional address, then
// 28 for the status line and the bottom margin. Without an address that makes 222 plus the title's
// height. The width is capped here but not in the painting, so the painted rectangle should be no
// wider than kBubbleLocationCardMaxWidth for the texts to wrap alike.
double bubbleLocationCardHeight(const ChatMessageLocation &location, double width, const QFont &font) {
    using namespace info_cards;
    const double w = std::min(width, kBubbleLocationCardMaxWidth);
    // The 56 taken off are 28 on the left for the icon and 28 on the right for the open mark.
    const double textWidth = std::max(1.0, w - 2 * kPad - 56);
    double h = kBubbleLocationMapHeight + 10;
    h += wrappedHeight(sized(font, 14, QFont::Bold), location.title(), textWidth, 2);
    if (location.address) h += 2 + wrappedHeight(sized(font, 12), *location.address, textWidth, 2);
    h += 2 + 16 + 10;
    return std::ceil(h);
}

void paintBubbleLocationMap(QPainter &p, const QRectF &rect, const ChatMessageLocation &location, QColor onColor,
                            const QFont &font, int zoom) {
    using namespace info_cards;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, 12, 12);
    p.setClipPath(clip);
    // The grid that stands for the map: diagonals 30 apart, horizontals every 38 from 20.
    const bool darkBubble = onColor.lightnessF() > 0.6;
    // The map picks its shades from the text colour: light text means a dark bubble, so the ground
    // is dark and the coordinates are light.
    p.fillRect(rect, darkBubble ? QColor(0x2b, 0x32, 0x3a) : QColor(0xe8, 0xec, 0xef));
    const QColor line = colors::withOpacity(darkBubble ? QColor(0x8a, 0x96, 0xa3) : QColor(0x9a, 0xa5, 0xb1), 0.55);
    p.setPen(QPen(line, 1));
    const double W = rect.width(), H = rect.height();
    // Starting at minus the height lets the slanted lines reach the bottom-left corner as well:
    // each moves right by `H` on its way down. In a map of 360 by 184 `a` runs from -184 to 356,
    // which makes 19 lines, and the loop below draws 5, at 20, 58, 96, 134 and 172.
    for (double a = -H; a < W; a += 30) p.drawLine(QPointF(rect.left() + a, rect.top()), QPointF(rect.left() + a + H, rect.bottom()));
    for (double y = 20; y < H; y += 38) p.drawLine(QPointF(rect.left(), rect.top() + y), QPointF(rect.right(), rect.top() + y));
    p.setFont(sized(font, 13, QFont::Black));
    p.setPen(darkBubble ? QColor(0xe6, 0xe9, 0xec) : QColor(0x22, 0x28, 0x2e));
    p.drawText(QRectF(rect.left(), rect.top() + H / 2 + 10, W, 22), Qt::AlignCenter, location.coordinatesLabel());
    // The fetched tiles over the grid; those not there yet (or failed) leave it showing.
    paintBubbleLocationTiles(p, rect, location, zoom);
    // The marker, its tip at the centre.
    const QColor marker(0xd3, 0x2f, 0x2f);
    // The halo, the shadow and the pin are all placed from this point.
    const QPointF tip(rect.center().x(), rect.center().y() + 4);
    if (location.kind == QLatin1String("live")) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(marker, 0.22));
        p.drawEllipse(QPointF(tip.x(), tip.y() - 20), 24, 24);
    }
    // The same pin in translucent black, 1.5 lower, painted first so that it shows as a shadow
    // under the red one.
    paintPinGlyph(p, tip + QPointF(0, 1.5), 40, QColor(0, 0, 0, 60));
    paintPinGlyph(p, tip, 40, marker);
    // The attribution in the bottom-right corner.
    const QFont attribution = sized(font, 11);
    const QString credit = QStringLiteral("© OpenStreetMap");
    const double cw = QFontMetricsF(attribution).horizontalAdvance(credit) + 10;
    const QRectF label(rect.right() - 8 - cw, rect.bottom() - 6 - 16, cw, 16);
    QPainterPath pill;
    pill.addRoundedRect(label, 4, 4);
    p.fillPath(pill, QColor(0, 0, 0, 0xB8));
    p.setFont(attribution);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, credit);
    // The border comes last, over the tiles, and without the rounded clip, which would otherwise
    // trim its corners.
    p.setClipping(false);
    p.setPen(QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.restore();
}

void paintBubbleLocationCard(QPainter &p, const QRectF &rect, const ChatMessageLocation &location, QColor onColor,
                             const QFont &font) {
    using namespace info_cards;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, rect, colors::withOpacity(onColor, 0.06), colors::withOpacity(onColor, 0.2));
    paintBubbleLocationMap(p, QRectF(rect.left(), rect.top(), rect.width(), kBubbleLocationMapHeight), location, onColor, font);
    const bool live = location.kind == QLatin1String("live");
    // From here `y` moves exactly as `h` does in bubbleLocationCardHeight. A gap changed in one
    // place must be changed in the other, or the status line leaves the card.
    double y = rect.top() + kBubbleLocationMapHeight + 10;
    const double left = rect.left() + kPad;
    const double textLeft = left + 28;
    const double textWidth = std::max(1.0, rect.width() - 2 * kPad - 56);
    if (live) {
        p.setPen(QPen(onColor, 1.5));
        p.setBrush(Qt::NoBrush);
        // A crosshair for a live position: each tick runs from 4 to 10 off the centre and so
        // crosses the ring of radius 7. It spans 20 from `y` downwards, about the same as the pin
        // that stands in its place for other kinds.
        const QPointF c(left + 10, y + 10);
        p.drawEllipse(c, 7, 7);
        p.drawLine(c - QPointF(10, 0), c - QPointF(4, 0));
        p.drawLine(c + QPointF(4, 0), c + QPointF(10, 0));
        p.drawLine(c - QPointF(0, 10), c - QPointF(0, 4));
        p.drawLine(c + QPointF(0, 4), c + QPointF(0, 10));
    } else {
        paintPinGlyph(p, QPointF(left + 10, y + 20), 22, onColor, true);
    }
    const QFont title = sized(font, 14, QFont::Bold);
    p.setFont(title);
    p.setPen(onColor);
    const double titleHeight = wrappedHeight(title, location.title(), textWidth, 2);
    drawWrapped(p, QRectF(textLeft, y, textWidth, titleHeight), location.title());
    y += titleHeight;
    if (location.address) {
        const QFont address = sized(font, 12);
        p.setFont(address);
        p.setPen(colors::withOpacity(onColor, 0.82));
        const double h = wrappedHeight(address, *location.address, textWidth, 2);
        drawWrapped(p, QRectF(textLeft, y + 2, textWidth, h), *location.address);
        y += 2 + h;
    }
    p.setFont(sized(font, 12, QFont::DemiBold));
    p.setPen(colors::withOpacity(onColor, 0.72));
    p.drawText(QRectF(textLeft, y + 2, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(bubbleLocationStatusLabel(location), Qt::ElideRight, textWidth));
    // The open-in-full mark: two corners.
    const QRectF mark = bubbleLocationOpenMarkRect(rect);
    p.setPen(QPen(colors::withOpacity(onColor, 0.78), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(0, 6), mark.topLeft(), mark.topLeft() + QPointF(6, 0)});
    p.drawPolyline(QPolygonF{mark.bottomRight() - QPointF(0, 6), mark.bottomRight(), mark.bottomRight() - QPointF(6, 0)});
    p.restore();
}

QRectF bubbleLocationOpenMarkRect(const QRectF &card) {
    using namespace info_cards;
    // In a card 360 wide starting at 0 the mark spans 330 to 346, while the text ends at 320, so
    // the two never touch. The top follows the map's height, not the text's, so a longer title
    // doesn't move it.
    return QRectF(card.right() - kPad - 18, card.top() + kBubbleLocationMapHeight + 12, 16, 16);
}

std::optional<QString> bubbleAdWelcomeText(const ClickToWhatsAppReferral &referral, const QString &messageText) {
    const QString welcome = referral.welcomeMessage.value_or(QString()).trimmed();
    if (welcome.isEmpty()) return std::nullopt;
    // Both texts are trimmed and compared without regard to case, so "Bonjour " in the message
    // hides a welcome of "bonjour" that would just repeat it. A missing or blank welcome gives
    // none either.
    if (welcome.compare(messageText.trimmed(), Qt::CaseInsensitive) == 0) return std::nullopt;
    return welcome;
}

// A card 300 wide with a preview gives it a height of 169 (168.75 rounded), so the source line
// starts at 179 and the text blocks follow from 201. Without a preview everything moves up by 169.
BubbleAdCardParts bubbleAdCardParts(const ClickToWhatsAppReferral &referral, const QString &messageText, double width,
                                    const QFont &font) {
    using namespace info_cards;
    BubbleAdCardParts parts;
    const double w = std::min(width, kBubbleAdCardMaxWidth);
    const double inner = std::max(1.0, w - 2 * kPad);
    double y = 0;
    if (referral.previewUrl()) {
        parts.preview = QRectF(0, 0, w, std::round(w * 9 / 16));
        y = parts.preview->bottom();
    }
    y += 10;
    parts.source = QRectF(kPad, y, inner, kHeader);
    y += kHeader;
    // Places one text under the previous one and moves `y` on, so the order of the calls is the
    // order on the card. Missing or blank text takes no room: at `y` 201 a headline 18 high lands
    // at 205 and leaves `y` at 223, while a blank one leaves it at 201.
    const auto block = [&](const std::optional<QString> &text, const QFont &f, int lines) -> std::optional<QRectF> {
        if (!text || text->trimmed().isEmpty()) return std::nullopt;
        const double h = wrappedHeight(f, *text, inner, lines);
        const QRectF r(kPad, y + 4, inner, h);
        y += 4 + h;
        return r;
    };
    parts.headline = block(referral.headline, sized(font, 15, QFont::Bold), 2);
    parts.body = block(referral.body, sized(font, 12), 4);
    const auto welcome = bubbleAdWelcomeText(referral, messageText);
    // Measured with its prefix, because the prefix takes part in the wrapping. The painting must
    // put the same words in front.
    parts.welcome = block(welcome ? std::optional<QString>(QStringLiteral("Message d’accueil : ") + *welcome) : std::nullopt,
                          sized(font, 12), 2);
    if (referral.sourceUri()) {
        // The extra 14 makes room for the open icon, which is drawn in the last 14 of the button.
        const double bw = buttonWidth(buttonFont(font), QStringLiteral("Voir la publicité")) + 14;
        y += 6;
        parts.open = QRectF(w - kPad - bw, y, bw, kActionRow);
        y += kActionRow;
    }
    parts.height = std::ceil(y + 10);
    return parts;
}

void paintBubbleAdCard(QPainter &p, const QRectF &rect, const ClickToWhatsAppReferral &referral, const QString &messageText,
                       QColor onColor, const QFont &font) {
    using namespace info_cards;
    const BubbleAdCardParts parts = bubbleAdCardParts(referral, messageText, rect.width(), font);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The width is capped as in the layout, so in a wider `rect` the frame still ends where the
    // parts do.
    const QRectF card(rect.topLeft(), QSizeF(std::min(rect.width(), kBubbleAdCardMaxWidth), parts.height));
    paintFrame(p, card, QColor(0, 0, 0, 71), colors::withOpacity(onColor, 0.22));
    p.translate(rect.topLeft());
    if (parts.preview) {
        const QRectF preview = *parts.preview;
        QPainterPath top;
        // Inset by 1 at the top and sides, with a radius 1 smaller than the frame's, so that the
        // panel leaves the border visible.
        top.addRoundedRect(preview.adjusted(1, 1, -1, 0), 11, 11);
        p.fillPath(top, colors::withOpacity(onColor, 0.1));
        const QPointF c = preview.center();
        if (referral.isVideo()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 163));
            p.drawEllipse(c, 24, 24);
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF{c + QPointF(-7, -11), c + QPointF(-7, 11), c + QPointF(12, 0)});
        } else {
            p.setPen(QPen(colors::withOpacity(onColor, 0.72), 2));
            p.setBrush(Qt::NoBrush);
            const QRectF frame(c.x() - 22, c.y() - 16, 44, 32);
            p.drawRoundedRect(frame, 4, 4);
            p.drawPolyline(QPolygonF{frame.bottomLeft() + QPointF(4, -4), QPointF(c.x() - 6, c.y() - 2),
                                     QPointF(c.x() + 4, c.y() + 8), frame.bottomRight() + QPointF(-4, -4)});
        }
    }
    // The source: a megaphone and the label.
    const QRectF source = parts.source;
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(onColor, 0.85));
    const QPointF m(source.left() + 2, source.center().y());
    p.drawPolygon(QPolygonF{m + QPointF(0, -3), m + QPointF(5, -3), m + QPointF(13, -8), m + QPointF(13, 8),
                            m + QPointF(5, 3), m + QPointF(0, 3)});
    p.drawRect(QRectF(m.x() + 3, m.y() + 3, 3, 5));
    const QFont heavy = sized(font, 13, QFont::Bold);
    p.setFont(heavy);
    p.setPen(onColor);
    const QRectF label = source.adjusted(22, 0, 0, 0);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(heavy).elidedText(referral.sourceLabel(), Qt::ElideRight, label.width()));
    if (parts.headline) {
        // Fonts and sizes here and in the blocks below repeat those the layout measured with. A
        // larger one would wrap into more lines than the rectangle holds, and the clip would cut
        // them.
        p.setFont(sized(font, 15, QFont::Bold));
        p.setPen(onColor);
        drawWrapped(p, *parts.headline, *referral.headline);
    }
    if (parts.body) {
        p.setFont(sized(font, 12));
        p.setPen(colors::withOpacity(onColor, 0.82));
        drawWrapped(p, *parts.body, *referral.body);
    }
    if (parts.welcome) {
        p.setFont(sized(font, 12));
        p.setPen(colors::withOpacity(onColor, 0.72));
        // The value can be read without a check: `parts.welcome` is set just when the same call,
        // with the same referral and message text, returned a text.
        drawWrapped(p, *parts.welcome, QStringLiteral("Message d’accueil : ") + *bubbleAdWelcomeText(referral, messageText));
    }
    if (parts.open) {
        const QRectF open = *parts.open;
        p.setFont(buttonFont(font));
        p.setPen(onColor);
        // The label ends 18 before the button's right edge, which leaves a gap of 4 before the
        // icon.
        p.drawText(open.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Voir la publicité"));
        // Open-in-new: a box and an arrow out of its corner.
        const QRectF icon(open.right() - 14, open.center().y() - 6, 12, 12);
        p.setPen(QPen(onColor, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{icon.topLeft() + QPointF(5, 0), icon.topLeft(), icon.bottomLeft(), icon.bottomRight(),
                                 icon.bottomRight() - QPointF(0, 5)});
        p.drawLine(icon.center(), icon.topRight());
        p.drawPolyline(QPolygonF{icon.topRight() - QPointF(5, 0), icon.topRight(), icon.topRight() + QPointF(0, 5)});
    }
    p.restore();
}

void openBubbleAdSource(const ClickToWhatsAppReferral &referral) {
    if (tutorialMaskingActive()) return;
    if (const auto uri = referral.sourceUri()) launchCheckedUrl(*uri);
}

} // namespace kavelin::message
