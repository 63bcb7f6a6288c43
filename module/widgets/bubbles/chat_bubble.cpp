/*
 * Turns one chat message into a finished row: a deleted message gives an empty row, a system
 * message a centred notice, and any other a bubble with its quote card, checkbox and recovery
 * buttons. ChatBubbleLayout::build does the measuring once for a given row width and stores
 * rectangles in row coordinates. paint, hitTest and accessibleNodes then read those same
 * rectangles, so what is drawn, pressed and read aloud stays in step. Inside the bubble,
 * layoutBubbleContent (or the voice placement) arranges body, pill, author line and failure box
 * relative to the content's own corner, and build shifts the result by the padding. A new row
 * width needs a new build.
 */
#include "bubbles/chat_bubble.h"

#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_box_picture.h"

#include "chat_models/message_status.h"
#include "chat_media/chat_message_media_adapter.h"
#include "chat_rules/message_authors.h"
#include "chat_rules/message_direction.h"
#include "chat_kit/raster_bands.h"
#include "bubbles/chat_message_author_footer.h"
#include "bubbles/voice_bubble_layout.h"
#include "privacy/kavelin_tutorial_media.h"
#include "theme/kavelin_theme_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;

namespace chat_bubble {

// The side padding is taken off the width cap before the body is laid out and added back around
// the placed content, so both uses must keep the same value.
constexpr double kPadH = 12;
constexpr double kPadTop = 8;
constexpr double kPadBottom = 8;
constexpr double kPadBottomAudio = 3;
constexpr double kRowSpace = 4;
// Counted once as the notice's top offset and twice in the row's height, so the gap is equal above
// and below.
constexpr double kSystemRowSpace = 6;
// Together with the gap this takes 30 from the row in selection mode, on the left of an incoming
// bubble and on the right of an outgoing one.
constexpr double kCheckbox = 24;
constexpr double kCheckboxGap = 6;
constexpr double kQuoteGap = 4;

// Shared by build, which measures the failure parts and recovery buttons, and by paint, which
// draws them. Using another font in one of the two would make the labels miss their boxes.
QFont failureFont(const KavelinTheme &theme) {
    QFont f = theme.font(KavelinTextRole::labelMedium);
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    return f;
}

// Icon 14, gap 6 and 12 of padding at both ends: a label 60 wide gives a button 104 wide.
// paintRecoveryButton places its parts with the same numbers, so change them together.
double recoveryButtonWidth(const QFont &font, const QString &text) {
    return QFontMetricsF(font).horizontalAdvance(text) + 14 + 6 + 24;
}

// A recovery button: the tinted pill, a download arrow or a refresh circle, and its label.
void paintRecoveryButton(QPainter &p, const QRectF &box, const QString &text, QColor primary, bool download,
                         const QFont &font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-wide outline on a pixel and keeps it inside the box.
    const QRectF r = box.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, colors::withOpacity(primary, 0.14));
    p.setPen(QPen(colors::withOpacity(primary, 0.32), 1));
    p.drawPath(path);
    QPen pen(primary, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF icon(box.left() + 12, box.top() + (box.height() - 14) / 2.0, 14, 14);
    if (download) {
        p.drawLine(QPointF(icon.center().x(), icon.top() + 1), QPointF(icon.center().x(), icon.top() + 9));
        p.drawPolyline(QPolygonF({QPointF(icon.left() + 3.5, icon.top() + 5.5), QPointF(icon.center().x(), icon.top() + 9),
                                  QPointF(icon.right() - 3.5, icon.top() + 5.5)}));
        p.drawLine(QPointF(icon.left() + 2, icon.bottom() - 1.5), QPointF(icon.right() - 2, icon.bottom() - 1.5));
    } else {
        const QRectF ring = icon.adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: this one
        // starts at 60 degrees and sweeps 290, leaving a gap of 70 for the arrow head.
        p.drawArc(ring, 60 * 16, 290 * 16);
        // The point on the ring at 60 degrees, where the arc starts: 0.5 is its cosine and 0.866
        // its sine. Moving the arc's start means changing both factors.
        const QPointF tip(ring.center().x() + ring.width() / 2 * 0.5, ring.top() + ring.height() / 2 * (1 - 0.866));
        p.drawPolyline(QPolygonF({tip + QPointF(-3.5, -1.5), tip, tip + QPointF(-1, 3.5)}));
    }
    p.setFont(font);
    p.setPen(primary);
    const double x = icon.right() + 6;
    // build may have narrowed the button to the space at hand, so the label is shortened to fit.
    // The extra 1 keeps a label that fits exactly from losing its end to rounding.
    p.drawText(QRectF(x, box.top(), box.right() - x - 12, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.right() - x - 12 + 1));
    p.restore();
}

// The lock and its gap add 20 to the text and the 12 of padding at both ends: a text 80 wide needs
// 124 with the lock and 104 without.
double pillButtonWidth(const QFont &font, const QString &text, bool lock) {
    return QFontMetricsF(font).horizontalAdvance(text) + (lock ? 14 + 6 : 0) + 24;
}

// How far the outermost shadow layer reaches past each side of the bubble. The row is painted
// within `bounds` only (the list clips it there): a side that would reach past them is drawn
// shorter, its layers closer together, so the glow fades out a pixel inside instead of ending
// in a straight cut at the row's edge.
QMarginsF shadowReach(const QRectF &bubble, const BubbleShadow &shadow, const QRectF &bounds) {
    // The offset moves reach from one side to the other. With a blur of 20 and an offset of 4
    // downwards, the shadow wants 6 above and 14 below; if the row leaves 4 on both sides, each is
    // cut to 3.
    const double spread = shadow.blurRadius / 2.0;
    // A bubble touching or passing the bounds has no room, so a positive reach becomes 0 there. A
    // negative one, from an offset larger than the spread, passes through unchanged.
    const auto fit = [](double wanted, double room) { return std::min(wanted, std::max(0.0, room - 1)); };
    return QMarginsF(fit(spread - shadow.offset.x(), bubble.left() - bounds.left()),
                     fit(spread - shadow.offset.y(), bubble.top() - bounds.top()),
                     fit(spread + shadow.offset.x(), bounds.right() - bubble.right()),
                     fit(spread + shadow.offset.y(), bounds.bottom() - bubble.bottom()));
}

// The pill in the primary colour, its lock and text in `textInk`.
void paintPillButton(QPainter &p, const QRectF &box, const QString &text, QColor primary, QColor textInk, bool filled,
                     bool lock, bool enabled, const QFont &font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = box.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // An unfilled button gets neither tint nor outline, but its text keeps the same padding, so
    // both sorts line up in one row.
    if (filled) {
        fillPathInRasterBands(p, path, colors::withOpacity(primary, 0.14));
        p.setPen(QPen(colors::withOpacity(primary, 0.32), 1));
        p.setBrush(Qt::NoBrush);
        drawPathInRasterBands(p, path);
    }
    const QColor ink = enabled ? textInk : colors::withOpacity(textInk, 0.6);
    double x = box.left() + 12;
    if (lock) {
        const double top = box.top() + (box.height() - 14) / 2.0;
        p.setPen(QPen(ink, 1.4));
        p.setBrush(Qt::NoBrush);
        // A sweep of 180 degrees from three o'clock draws the upper half of the ellipse, the
        // lock's shackle; the rounded body below covers its open ends.
        p.drawArc(QRectF(x + 3.5, top + 1, 7, 8), 0, 180 * 16);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(x + 2, top + 6, 10, 8), 1.5, 1.5);
        x += 14 + 6;
    }
    p.setFont(font);
    p.setPen(ink);
    // Unlike the recovery button, this label is not shortened: the box must be as wide as
    // pillButtonWidth gives for the same font, text and lock.
    p.drawText(QRectF(x, box.top(), box.right() - x - 12, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.restore();
}

} // namespace chat_bubble

// Narrow rows give the bubble a larger share, so the cap drops at the threshold: 599 gives about
// 551, 600 gives 450. From 960 on it stays at 720, which also serves for an infinite or NaN width.
double chatBubbleWidthCap(double rowWidth) {
    if (!std::isfinite(rowWidth)) return 720;
    const double cap = rowWidth >= 600 ? rowWidth * 0.75 : rowWidth * 0.92;
    return std::min(cap, 720.0);
}

// The declared types are tried before the media, so a voice message counts as audio even when its
// media list is empty. The answer sets the smaller bottom padding and is passed on to the pill and
// the author line.
bool chatBubbleIsAudio(const Message &message, const QList<ChatResolvedMedia> &media) {
    for (const QString &value : {message.type(), message.waMessageType().value_or(QString())}) {
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("audio") || v == QLatin1String("voice") || v == QLatin1String("ptt")) return true;
    }
    for (const auto &one : media)
        if (one.kind() == ChatResolvedMediaKind::audio) return true;
    return false;
}

// Places the parts with the body at (0, 0), in one of three ways: the pill on the body's last
// line, the pill beside the author line under the body, or the pill on a row of its own below the
// author line. The failure box comes last. A part of height zero counts as absent, and the
// resulting width does not pass maxWidth.
BubbleContentPlacement layoutBubbleContent(const BubbleContentSizes &s) {
    BubbleContentPlacement out;
    const QSizeF B = s.body, P = s.pill, F = s.footer, X = s.failure;
    // The pill may join the last text line only when nothing follows the body; an author line or
    // failure box would otherwise be left with a row of its own under it.
    const bool bare = F.height() == 0 && X.height() == 0;
    // No edge means there is no text line for the pill to join, and it goes below the body.
    const std::optional<double> edge = bare ? s.captionEdge : std::nullopt;
    bool inlinePill = false;
    const bool multiLine = B.height() > s.singleLineHeight;
    if (edge) {
        if (multiLine) {
            // The pill must fit after the last line without widening the body: a last line ending
            // at 200 and a pill of 60 need 268, which fits in a body 300 wide.
            inlinePill = *edge + P.width() + 8 <= B.width();
            // A pill taller than the last line reaches into the line above: that line's text
            // must end before the pill too, or the pill would cover it.
            if (inlinePill && s.lineAboveEdge && P.height() > s.lineHeight &&
                *s.lineAboveEdge + 8 > B.width() - P.width())
                inlinePill = false;
        }
        else inlinePill = B.width() + P.width() + 8 <= s.maxWidth || *edge + P.width() + 8 <= B.width();
    }
    double content;
    // A single line grows to take the pill: body 100 and pill 60 give 168. When that would pass
    // maxWidth but the text ends early enough, the pill still goes inline and the width is cut
    // below: body 280, text edge 100 and pill 60 under a limit of 300 give 300, with the pill at
    // 240.
    if (inlinePill) content = multiLine ? B.width() : B.width() + P.width() + 8;
    else content = std::max(B.width(), P.width());
    if (!inlinePill) {
        // A short body does not cut the author line or the failure box: the bubble widens for
        // them while the cap leaves room (the author beside the pill when both fit).
        content = std::max(content, X.width());
        if (F.height() > 0) {
            const double beside = F.width() + 8 + P.width();
            content = std::max(content, beside <= s.maxWidth ? beside : F.width());
        }
    }
    const double w = std::min(content, s.maxWidth);
    out.pillInline = inlinePill;
    // The author line beside the pill only when it fits there whole; else on its own row.
    out.footerSharesRow = F.height() == 0 || (w >= P.width() + 40 && F.width() + 8 + P.width() <= w);
    // What the pill and its gap leave: in a content 158 wide with a pill of 60, the author line
    // may take 90. On its own row it may take the full width.
    out.footerMaxWidth = F.height() > 0 && out.footerSharesRow ? w - P.width() - 8 : w;
    out.body = QPointF(0, 0);
    if (inlinePill) {
        // The pill sits in the bottom right corner: a body 60 high and a pill 16 high put it at
        // 44. A pill taller than the body starts at 0 and sets the height instead.
        out.pill = QPointF(w - P.width(), std::max(0.0, B.height() - P.height()));
        out.size = QSizeF(w, std::max(B.height(), P.height()));
        return out;
    }
    const double footerWidth = std::min(F.width(), out.footerMaxWidth);
    Q_UNUSED(footerWidth);
    double y = B.height() + 3;
    // Author line and pill are centred on the taller of the two. Without an author line the row is
    // simply as high as the pill.
    if (out.footerSharesRow) {
        const double R = std::max(F.height(), P.height());
        out.footer = QPointF(0, y + (R - F.height()) / 2);
        out.pill = QPointF(w - P.width(), y + (R - P.height()) / 2);
        y += R;
    } else {
        // Stacked with gaps of 3: a body 40 high, an author line of 16 and a pill of 18 put the
        // author line at 43, the pill at 62 and the end at 80.
        out.footer = QPointF(0, y);
        y += F.height() + 3;
        out.pill = QPointF(w - P.width(), y);
        y += P.height();
    }
    // The box goes 3 below whatever came last; continuing the example, a box 28 high starts at 83
    // and ends the content at 111.
    if (X.height() > 0) {
        y += 3;
        out.failure = QPointF(0, y);
        out.size = QSizeF(w, y + X.height());
    } else {
        out.size = QSizeF(w, y);
    }
    return out;
}

// The steps depend on one another: direction picks the style, the style's text colour feeds
// status, body and pill, and their sizes feed the placement. Only then are the quote, checkbox and
// bubble placed in the row, from the top down, followed by the recovery buttons.
ChatBubbleLayout ChatBubbleLayout::build(const ChatBubbleInputs &in, const BubbleBodyContext &context, double rowWidth) {
    ChatBubbleLayout row;
    const Message &message = in.message;
    const KavelinTheme &theme = context.theme;
    if (message.deletedAt()) return row; // an empty row of size zero

    // Settled before any direction or style is worked out: a system notice has no side, pill or
    // author line.
    if (isSystemMessage(message)) {
        row._kind = Kind::system;
        QFont font = theme.font(KavelinTextRole::bodySmall);
        BubbleTextParagraph::Inputs text;
        text.text = message.text();
        // A line separator breaks the line without starting a new paragraph, so the notice stays
        // one block of text.
        text.text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text.font = font;
        text.color = theme.muted();
        text.lineHeight = 1.3;
        text.masked = context.masked;
        // 48 keeps the notice off the row's edges and 24 is its inner padding: a row 400 wide
        // leaves 328 for text. The lower limit of 1 keeps a very narrow row from asking for a zero
        // or negative width.
        auto paragraph = std::make_shared<const BubbleTextParagraph>(std::move(text), std::max(1.0, rowWidth - 48 - 24));
        BubbleBodyBlock block;
        block.kind = BubbleBodyBlock::Kind::text;
        block.paragraph = paragraph;
        // 12 at each side and 8 above and below; paint draws the paragraph at the matching offset
        // (12, 8).
        const QSizeF box(paragraph->size().width() + 24, paragraph->size().height() + 16);
        row._systemRect = QRectF((rowWidth - box.width()) / 2, chat_bubble::kSystemRowSpace, box.width(), box.height());
        row._systemText = message.text();
        block.rect = QRectF(QPointF(12, 8), paragraph->size());
        row._body = BubbleBodyLayout();
        row._systemParagraph = paragraph;
        row._size = QSizeF(rowWidth, box.height() + 2 * chat_bubble::kSystemRowSpace);
        return row;
    }

    row._kind = Kind::bubble;
    row._primary = theme.scheme.primary;
    row._masked = context.masked;
    row._outgoing = isOutgoingForUI(message, in.conversationKind);
    // Narrower than outgoing: a message can sit on the outgoing side without coming from the user.
    // The failure box depends on this flag, while the bubble's side and status icon follow the
    // outgoing one.
    row._authoredByMe = row._outgoing && message.fromUser();
    row._bright = theme.isDark() || in.actorRole.toLower() == QLatin1String("visitor") ||
                  message.channel().toLower() == QLatin1String("visitors");
    row._style = pickBubbleStyleForViewer(theme, message, row._outgoing, row._bright);
    const QColor onColor = row._style.textColor;
    if (row._outgoing) row._status = buildStatusIcon(message, onColor, theme.scheme.primary);
    if (row._authoredByMe && effectiveDeliveryStatus(message) == DeliveryStatus::failed) {
        // The failed status alone does not show the box: if no failure comes back for the message,
        // the parts list below stays empty and takes no space.
        row._failure = bubbleOutboxFailureFor(message);
        // The button needs both a conversation to open and a callback to open it with; lacking
        // either, it is neither measured, drawn nor pressable.
        row._offerOpen = row._failure && row._failure->blockerConversationId && bool(in.openConversation);
    }
    const QList<ChatResolvedMedia> media = *ChatMessageMediaAdapter::resolve(message);
    row._audio = chatBubbleIsAudio(message, media);
    row._touchLongPress = in.actionsEnabled && !hasBubbleCopyableText(message, media);
    row._blockConfig = buildBlockConfig(message, row._authoredByMe, in.memberBlockingEnabled, in.isMemberBlocked,
                                        in.blockMember, in.unblockMember);

    const double cap = chatBubbleWidthCap(rowWidth);
    // A row 400 wide has a cap of 368 and leaves 344 for content; on wide rows it ends at 696. The
    // limit of 1 keeps the width positive in a tiny row.
    const double contentMax = std::max(1.0, cap - 2 * chat_bubble::kPadH);

    BubbleBodyInputs bodyIn;
    bodyIn.authoredByMe = row._authoredByMe;
    bodyIn.brightLinkPalette = row._bright;
    bodyIn.media = media;
    bodyIn.message = message;
    bodyIn.outgoing = row._outgoing;
    bodyIn.onColor = onColor;
    row._body = BubbleBodyLayout::build(bodyIn, context, contentMax);
    BubbleMessageMarks marks;
    if (in.callbacks) marks = {in.callbacks->isStarred, in.callbacks->isPinned};
    // Comes after the status, which is one of its inputs, and gets the same maximum width as the
    // body.
    row._pill = ChatBubbleMetaPill::build(theme, onColor, media, message, row._outgoing, false, row._status,
                                          fmtTimestamp(message.timestamp()), row._audio, contentMax, marks);

    // A height of zero stands for no author line, both in layoutBubbleContent and when the line is
    // placed further down.
    QSizeF footerSize(0, 0);
    QString footerText;
    if (shouldShowSentBy(row._authoredByMe, in.conversationKind, message, row._outgoing)) {
        row._footerFont = authorFooterFontFrom(theme.font(KavelinTextRole::bodySmall));
        row._footerColor = colors::withOpacity(in.inlineFooterColors ? onColor : theme.scheme.onSurface, 0.8);
        footerText = authorFooterTextFor(sentByLine(message), row._audio);
        const QFontMetricsF metrics(row._footerFont);
        // Rounding up and adding 2 leaves slack, so a fractional text width does not get the line
        // shortened when it is drawn.
        footerSize = QSizeF(std::ceil(metrics.horizontalAdvance(footerText)) + 2, std::ceil(metrics.height()));
        row._footerAutomation = workspaceMessageAutomationAuthor(message).has_value();
    }

    // The failure box's parts ("Échec", "Lecture seule", "Ouvrir") wrap 6 apart, 4 between lines.
    QList<double> failureParts;
    if (row._failure) {
        const QFont font = chat_bubble::failureFont(theme);
        // The order is fixed: the word with its 16-wide icon, the read-only pill, then the open
        // button if offered. The rectangles are picked out by these positions later.
        failureParts << 16 + 6 + QFontMetricsF(font).horizontalAdvance(QStringLiteral("Échec"))
                     << chat_bubble::pillButtonWidth(font, QStringLiteral("Lecture seule"), true);
        if (row._offerOpen) failureParts << chat_bubble::pillButtonWidth(font, QStringLiteral("Ouvrir"), false);
    }
    // Fills lines from the left and returns the size; given a list, it also records the
    // rectangles. Parts of 60, 130 and 70 in a width of 200: the second ends at 196, the third
    // would end at 272 and starts a new line, so the box is 196 wide and 60 high.
    const auto wrapFailure = [&failureParts](double maxWidth, QList<QRectF> *rects) {
        double x = 0, y = 0, widest = 0;
        for (double w : failureParts) {
            // The first part of a line is not moved down, even when wider than the limit, as a new
            // line would give it no more room. Its rectangle keeps the full width and just the
            // returned size is cut.
            if (x > 0 && x + w > maxWidth) {
                x = 0;
                y += 28 + 4;
            }
            if (rects) rects->append(QRectF(x, y, w, 28));
            widest = std::max(widest, x + w);
            x += w + 6;
        }
        return failureParts.isEmpty() ? QSizeF(0, 0) : QSizeF(std::min(widest, maxWidth), y + 28);
    };
    QSizeF failureSize = wrapFailure(contentMax, nullptr);

    BubbleContentSizes sizes;
    sizes.body = row._body.size();
    sizes.pill = row._pill.size();
    sizes.footer = footerSize;
    sizes.failure = failureSize;
    sizes.captionEdge = row._body.lastCaptionEdge();
    sizes.lineAboveEdge = row._body.lineAboveLastEdge();
    sizes.lineHeight = row._body.textLineHeight();
    // The slack of 4 keeps rounding in the text height from making one line look like two: at a
    // font size of 15 the limit is 23.5.
    sizes.singleLineHeight = context.fontPixelSize * 1.3 + 4;
    sizes.maxWidth = contentMax;
    // A voice player keeps its own row: time and "sent by" centred on the panel's edge.
    const auto placeContent = [&row](const BubbleContentSizes &at) {
        return voiceBubbleContentPlacement(at, row._body).value_or(layoutBubbleContent(at));
    };
    row._placement = placeContent(sizes);
    if (failureSize.height() > 0) {
        // Laid out again under the bubble's own width.
        const QSizeF again = wrapFailure(row._placement.size.width(), nullptr);
        // layoutBubbleContent makes the content at least as wide as the wrapped box, so the height
        // can change just when the voice placement chose a narrower width. The parts are then
        // placed once more with the new height.
        if (again.height() != failureSize.height()) {
            failureSize = again;
            sizes.failure = failureSize;
            row._placement = placeContent(sizes);
        }
    }

    const double padBottom = row._audio ? chat_bubble::kPadBottomAudio : chat_bubble::kPadBottom;
    const QSizeF surface(row._placement.size.width() + 2 * chat_bubble::kPadH,
                         row._placement.size.height() + chat_bubble::kPadTop + padBottom);
    const bool checkbox = in.callbacks && in.callbacks->selectionMode;
    // Holds a value in selection mode alone, and that value is whether the row is selected.
    // Drawing and hit testing take an empty one as no checkbox.
    if (checkbox) row._checkbox = in.callbacks->isSelected;
    const double lead = checkbox ? chat_bubble::kCheckbox + chat_bubble::kCheckboxGap : 0;
    double top = chat_bubble::kRowSpace;
    const double areaWidth = std::max(0.0, rowWidth - lead);
    row._highlighted = in.highlighted;
    if (in.quote) {
        // The card sits above the bubble on the bubble's side.
        const double cardMax = std::max(1.0, std::min(areaWidth, rowWidth * BubbleQuoteCard::maxWidthShare));
        row._quote = BubbleQuoteCard(*in.quote, theme.font(KavelinTextRole::bodySmall), cardMax, context.masked);
        const QSizeF card = row._quote->size();
        // An outgoing card ends where the bubble will end, left of the checkbox; an incoming one
        // starts right after it.
        const double x = row._outgoing ? rowWidth - lead - card.width() : lead;
        row._quoteRect = QRectF(x, top, card.width(), card.height());
        row._quoteKey = QStringLiteral("kavelin-quote-") + message.id();
        // The bubble and the checkbox start below the card: a card 40 high moves their top from 4
        // to 48.
        top += card.height() + chat_bubble::kQuoteGap;
    }
    // The cap was taken from the whole row, without the checkbox. In selection mode a row 300 wide
    // has a cap of 276 but 270 left, so the bubble is held to 270.
    const double bubbleWidth = std::min(surface.width(), std::max(areaWidth, 1.0));
    if (row._outgoing) {
        // The row starts at the right: the checkbox there, then the bubble against it.
        if (checkbox) row._checkboxRect = QRectF(rowWidth - chat_bubble::kCheckbox, top, chat_bubble::kCheckbox, chat_bubble::kCheckbox);
        row._bubbleRect = QRectF(rowWidth - lead - bubbleWidth, top, bubbleWidth, surface.height());
    } else {
        if (checkbox) row._checkboxRect = QRectF(0, top, chat_bubble::kCheckbox, chat_bubble::kCheckbox);
        row._bubbleRect = QRectF(lead, top, bubbleWidth, surface.height());
    }
    // From here the content's own coordinates become row coordinates. The body and the pill keep
    // just an origin, so whoever uses their inner rectangles must add it.
    const QPointF content = row._bubbleRect.topLeft() + QPointF(chat_bubble::kPadH, chat_bubble::kPadTop);
    row._bodyOrigin = content + row._placement.body;
    row._pillOrigin = content + row._placement.pill;
    if (footerSize.height() > 0) {
        const double maxFooter = row._placement.footerMaxWidth;
        // The visible text is fixed here for the width the placement allowed, and the masked form
        // is made from that text, so both belong to the same rectangle.
        row._footerShown = authorFooterShownText(footerText, row._footerFont, maxFooter);
        row._footerMasked = authorFooterMaskedText(row._footerShown, row._footerAutomation);
        row._footerRect = QRectF(content + row._placement.footer, QSizeF(std::min(footerSize.width(), maxFooter), footerSize.height()));
    }
    if (failureSize.height() > 0) {
        row._failureRect = QRectF(content + row._placement.failure, failureSize);
        QList<QRectF> parts;
        // Wrapped at the same width as the final check above, so these rectangles agree with the
        // height reserved for the box.
        wrapFailure(row._placement.size.width(), &parts);
        if (parts.size() >= 2) row._readOnlyRect = parts[1].translated(row._failureRect.topLeft());
        if (row._offerOpen && parts.size() >= 3) row._openRect = parts[2].translated(row._failureRect.topLeft());
    }
    // Measured from top, not from the row's edge; the space above and the margin below are added
    // at the end. A checkbox can make it higher than a very low bubble.
    double rowHeight = std::max(surface.height(), checkbox ? chat_bubble::kCheckbox : 0.0);
    if (in.voiceRecovery && (in.voiceRecovery->download || in.voiceRecovery->retry)) {
        // Under the bubble, against its trailing edge, 8 apart; wrapping when the row is narrow.
        row._voiceRecovery = in.voiceRecovery;
        row._voiceRecoveryFont = chat_bubble::failureFont(theme);
        // Pairs a rectangle of the row with its wanted width, so one loop can place whichever
        // buttons are present.
        QList<std::pair<QRectF *, double>> buttons;
        if (in.voiceRecovery->download)
            buttons.append({&row._voiceDownloadRect, chat_bubble::recoveryButtonWidth(row._voiceRecoveryFont, voiceDownloadLabel())});
        if (in.voiceRecovery->retry)
            buttons.append({&row._voiceRetryRect, chat_bubble::recoveryButtonWidth(row._voiceRecoveryFont, voiceRetryLabel())});
        // An incoming bubble narrower than its bar: the bar starts at the bubble's left instead.
        double total = -8;
        // Starting at -8 cancels the gap after the last button: widths of 100 and 90 give 198.
        for (const auto &button : buttons) total += button.second + 8;
        const double left = row._outgoing ? 0.0 : row._bubbleRect.left();
        // With those 198, an incoming bubble ending at 150 and starting at 0 moves the bar's right
        // end to 198, though not past the row. An outgoing bar ends at the bubble's edge and may
        // run left to the row's start.
        const double right = row._outgoing ? row._bubbleRect.right()
                                           : std::min(rowWidth, std::max(row._bubbleRect.right(), left + total));
        double y = top + rowHeight + 6, x = right;
        // Runs backwards because the bar fills from the right: with both present, retry takes the
        // edge and download goes to its left, or below it when they do not fit side by side.
        for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
            // A button wider than the whole bar is narrowed, and its label is then shortened in
            // drawing.
            const double w = std::min(buttons[i].second, right - left);
            if (x < right && x - w < left) {
                x = right;
                y += 28 + 4;
            }
            *buttons[i].first = QRectF(x - w, y, w, 28);
            x -= w + 8;
        }
        // Back to a height counted from top, so that adding top again below ends the row 4 under
        // the last button.
        rowHeight = y + 28 - top;
    }
    row._size = QSizeF(rowWidth, rowHeight + top + chat_bubble::kRowSpace);
    return row;
}

// Lists the parts a screen reader meets, from the quote card through the body, author line and
// pill to the recovery buttons, with rectangles in row coordinates. Empty rows and system notices
// give an empty list.
QList<ChatBubbleAccessibleNode> ChatBubbleLayout::accessibleNodes() const {
    QList<ChatBubbleAccessibleNode> nodes;
    if (_kind != Kind::bubble) return nodes;
    if (_quote)
        nodes.append({_quoteKey, BubbleQuoteCard::accessibleLabel(),
                      _quote->quote().tappable ? ChatBubbleAccessibleNode::Role::button : ChatBubbleAccessibleNode::Role::text,
                      _quoteRect});
    // While masked, each medium is drawn shielded and read as such.
    if (_masked) {
        for (const BubbleBodyBlock &block : _body.blocks()) {
            if (block.kind != BubbleBodyBlock::Kind::media) continue;
            nodes.append({QString(), privacy::KavelinTutorialMediaShield::label(), ChatBubbleAccessibleNode::Role::image,
                          block.rect.translated(_bodyOrigin)});
        }
    }
    // The painted cards, each read as one part (none while masked: the shield reads instead).
    if (!_masked) {
        for (const BubbleBodyBlock &block : _body.blocks()) {
            const QRectF rect = block.rect.translated(_bodyOrigin);
            // The data is checked as well as the kind: a card block without its contact, location
            // or referral gives no node.
            if (block.kind == BubbleBodyBlock::Kind::contactCard && block.contact) {
                nodes.append({QStringLiteral("bubble-contact-card"), QStringLiteral("Contact partagé : ") + block.contact->name,
                              ChatBubbleAccessibleNode::Role::button, rect});
            } else if (block.kind == BubbleBodyBlock::Kind::locationCard && block.location) {
                const ChatMessageLocation &where = *block.location;
                QString label = where.kind == QLatin1String("live") ? QStringLiteral("Position en direct")
                                                                    : QStringLiteral("Localisation partagée");
                label += QStringLiteral(", ") + where.title();
                if (where.address && !where.address->trimmed().isEmpty()) label += QStringLiteral(", ") + *where.address;
                label += QStringLiteral(". Ouvrir le lecteur de carte.");
                nodes.append({QStringLiteral("bubble-location-card"), label, ChatBubbleAccessibleNode::Role::button, rect});
                // Its open-in-full mark opens the same viewer; the press area is wider than the mark.
                if (rect.height() > kBubbleLocationMapHeight)
                    nodes.append({QStringLiteral("bubble-location-open-viewer"), QStringLiteral("Ouvrir le lecteur de carte"),
                                  ChatBubbleAccessibleNode::Role::button,
                                  bubbleLocationOpenMarkRect(rect).adjusted(-8, -8, 8, 8)});
                // The small map on top of the card, 184 high.
                const QRectF map(rect.topLeft(), QSizeF(rect.width(), std::min(184.0, rect.height())));
                nodes.append({QStringLiteral("bubble-location-map-image"), where.title(), ChatBubbleAccessibleNode::Role::image, map});
            } else if (block.kind == BubbleBodyBlock::Kind::adCard && block.referral) {
                // An advert reads as a button just when it has a source to go to, otherwise as
                // plain text.
                nodes.append({QString(), block.referral->sourceLabel() + QStringLiteral(". Contexte du message WhatsApp."),
                              block.referral->sourceUri() ? ChatBubbleAccessibleNode::Role::button
                                                          : ChatBubbleAccessibleNode::Role::text,
                              rect});
            }
        }
    }
    // The text reads as the text that would be copied; while masked it is not read at all.
    if (!_masked && _body.captionShown() && !_body.displayText().isEmpty()) {
        nodes.append({QStringLiteral("kavelin.message.copy_source"), _body.displayText(),
                      ChatBubbleAccessibleNode::Role::text, _body.textRect().translated(_bodyOrigin)});
    }
    // The author line, read as drawn (its name masked with the rest).
    if (!_footerShown.isEmpty())
        nodes.append({QStringLiteral("kavelin.message.author"), _masked ? _footerMasked : _footerShown,
                      ChatBubbleAccessibleNode::Role::text, _footerRect});
    // These rectangles are relative to the pill, so its origin is added. Slots other than the copy
    // button and a status icon with a status give no node of their own.
    for (const auto &item : _pill.items()) {
        const QRectF rect = item.rect.translated(_pillOrigin);
        if (item.slot == BubbleMetaSlot::copyButton) {
            nodes.append({QStringLiteral("kavelin.message.copy_control"), QStringLiteral("Copier le texte du message"),
                          ChatBubbleAccessibleNode::Role::button, rect});
        } else if (item.slot == BubbleMetaSlot::statusIcon && item.status) {
            nodes.append({item.status->key(), item.status->text, ChatBubbleAccessibleNode::Role::image, rect});
        }
    }
    // build leaves this rectangle empty unless the button is offered, so emptiness doubles as the
    // test for a missing button.
    if (!_voiceDownloadRect.isEmpty())
        nodes.append({QStringLiteral("kavelin.message.voice_download"), voiceDownloadLabel(),
                      ChatBubbleAccessibleNode::Role::button, _voiceDownloadRect});
    if (!_voiceRetryRect.isEmpty())
        nodes.append({QStringLiteral("kavelin.message.voice_retry"), voiceRetryLabel(), ChatBubbleAccessibleNode::Role::button,
                      _voiceRetryRect});
    return nodes;
}

// Takes a point in row coordinates and returns the first match, so the order of the tests is the
// priority. Parts outside the bubble come first, then the controls inside it, then links and
// media, and last the bare surface. A default hit means nothing was met.
ChatBubbleHit ChatBubbleLayout::hitTest(const QPointF &point) const {
    ChatBubbleHit hit;
    if (_kind != Kind::bubble) return hit;
    if (_checkbox && _checkboxRect.contains(point)) {
        hit.kind = ChatBubbleHit::Kind::checkbox;
        return hit;
    }
    if (_quote && _quoteRect.contains(point)) {
        hit.kind = ChatBubbleHit::Kind::quote;
        return hit;
    }
    // A missing button has an empty rectangle, which contains no point, so no separate check is
    // needed here or for retry.
    if (_voiceDownloadRect.contains(point)) {
        hit.kind = ChatBubbleHit::Kind::voiceDownload;
        return hit;
    }
    if (_voiceRetryRect.contains(point)) {
        hit.kind = ChatBubbleHit::Kind::voiceRetry;
        return hit;
    }
    // Everything tested after this lies inside the bubble; a point beside it in the same row stops
    // here.
    if (!_bubbleRect.contains(point)) return hit;
    if (!_pill.passThrough()) {
        if (const auto copy = _pill.copyControlRect(); copy && copy->translated(_pillOrigin).contains(point)) {
            hit.kind = ChatBubbleHit::Kind::copyControl;
            return hit;
        }
    }
    if (_offerOpen && _openRect.contains(point)) {
        hit.kind = ChatBubbleHit::Kind::openBlocker;
        return hit;
    }
    // The body answers in its own coordinates, so its origin is taken off once for both links and
    // media.
    const QPointF inBody = point - _bodyOrigin;
    if (const auto link = _body.linkAt(inBody)) {
        hit.kind = ChatBubbleHit::Kind::link;
        hit.link = *link;
        return hit;
    }
    if (const BubbleBodyBlock *media = _body.mediaAt(inBody)) {
        hit.kind = ChatBubbleHit::Kind::media;
        // A plain pointer: the hit does not keep the block alive and should not be used after the
        // layout is gone.
        hit.media = media;
        return hit;
    }
    hit.kind = ChatBubbleHit::Kind::surface;
    return hit;
}

// Draws from the back to the front: highlight, quote, shadow and box, body, author line, pill,
// failure box, recovery buttons, checkbox. The painter is moved to the row's origin, so the stored
// rectangles are used as they are, and its state is restored on both ways out.
void ChatBubbleLayout::paint(QPainter &p, const QPointF &origin, const KavelinTheme &theme,
                             const BubbleBodyLayout::MediaPainter &paintMedia, const PaintState &state) const {
    if (_kind == Kind::empty) return;
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    if (_kind == Kind::system) {
        QPainterPath box;
        box.addRoundedRect(_systemRect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const auto &s = theme.scheme;
        fillPathInRasterBands(p, box, s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface);
        p.setPen(QPen(s.outlineVariant.isValid() ? s.outlineVariant : s.onSurface, 1));
        p.setBrush(Qt::NoBrush);
        drawPathInRasterBands(p, box);
        if (_systemParagraph) _systemParagraph->paint(p, _systemRect.topLeft() + QPointF(12, 8));
        p.restore();
        return;
    }

    // Covers the full row, not just the bubble, and goes down first so that everything else lies
    // on top.
    if (_highlighted) p.fillRect(QRectF(QPointF(0, 0), _size), colors::withOpacity(theme.scheme.primary, theme.isDark() ? 0.2 : 0.1));
    if (_quote) _quote->paint(p, _quoteRect, theme);
    const auto &d = _style.decoration;
    BubbleBoxShape box;
    box.bubble = _bubbleRect;
    box.surface = _bubbleRect.adjusted(0.5, 0.5, -0.5, -0.5);
    box.corners = d.corners;
    if (!d.shadows.isEmpty()) {
        // The first shadow as a few soft layers (no blur effect per row).
        const BubbleShadow &shadow = d.shadows.first();
        box.reach = chat_bubble::shadowReach(_bubbleRect, shadow, state.bounds.value_or(QRectF(QPointF(0, 0), _size)));
        // The layers lie over one another, so each gets a small share: an alpha of 0.2 over 5
        // layers gives 0.02 each, adding up to about half the shadow's strength where all overlap.
        box.shadow = colors::withOpacity(shadow.color, shadow.color.alphaF() / (2.0 * box.layers));
    }
    const bool gradient = d.gradient.size() >= 2;
    // With a gradient the box is handed over without fill or border, leaving the shadow; the
    // gradient and its border are painted on top afterwards.
    if (!gradient) {
        box.fill = d.fill;
        box.border = d.border;
        box.borderWidth = d.borderWidth;
    }
    // From a kept picture only where nothing lies under the box yet.
    const QRectF boxArea = (_bubbleRect + box.reach).adjusted(-2, -2, 2, 2);
    const bool bare = state.freshCanvas && !_highlighted && !(_quote && _quoteRect.intersects(boxArea));
    // The paths are the fallback, used when something already lies under the box or when the
    // picture could not be painted.
    if (!bare || !paintBubbleBoxPicture(p, box)) paintBubbleBoxPaths(p, box);
    if (gradient) {
        const QPainterPath surface = bubbleSurfacePath(box.surface, d.corners);
        QLinearGradient g(_bubbleRect.topLeft(), _bubbleRect.bottomRight());
        // Spreads the colours evenly: three of them sit at 0, 0.5 and 1. The division is sound
        // because a gradient has at least two colours here.
        for (int i = 0; i < d.gradient.size(); ++i) g.setColorAt(double(i) / (d.gradient.size() - 1), d.gradient[i]);
        fillPathInRasterBands(p, surface, g);
        if (d.border) {
            p.setPen(QPen(*d.border, d.borderWidth));
            p.setBrush(Qt::NoBrush);
            drawPathInRasterBands(p, surface);
        }
    }

    const QColor onColor = _style.textColor;
    p.setFont(theme.font(KavelinTextRole::bodyLarge));
    _body.paint(p, _bodyOrigin, onColor, paintMedia);
    if (!_footerShown.isEmpty()) {
        p.setFont(_footerFont);
        p.setPen(_footerColor);
        p.drawText(_footerRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(_footerFont).elidedText(_masked ? _footerMasked : _footerShown, Qt::ElideRight,
                                                         _footerRect.width() + 1));
    }
    _pill.paint(p, _pillOrigin, theme, state.copyHovered);

    if (_failure) {
        const QFont font = chat_bubble::failureFont(theme);
        const QRectF r = _failureRect;
        // The error outline, "Échec", "Lecture seule" (disabled) and "Ouvrir".
        const QColor ink = outboxFailureInk(_primary, onColor, d.gradient.isEmpty() ? QList<QColor>{d.fill} : d.gradient);
        p.save();
        QPen pen(ink, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Centres the 16-high icon in the 28-high line, 6 from the top. The circle, the short
        // stroke and the dot make an exclamation mark.
        const double iconTop = r.top() + (28 - 16) / 2.0;
        p.drawEllipse(QRectF(r.left() + 1.5, iconTop + 1.5, 13, 13));
        p.drawLine(QPointF(r.left() + 8, iconTop + 4.8), QPointF(r.left() + 8, iconTop + 8.8));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(r.left() + 8, iconTop + 11.2), 0.9, 0.9);
        p.setFont(font);
        p.setPen(colors::withOpacity(onColor, 0.88));
        const double wordWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Échec"));
        // 22 is the icon's 16 plus the gap of 6, the same sum that was measured for this part in
        // build.
        p.drawText(QRectF(r.left() + 22, r.top(), wordWidth + 2, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Échec"));
        // Drawn as disabled, with paler ink, and hitTest has no result for it: a press here counts
        // as one on the bubble itself.
        chat_bubble::paintPillButton(p, _readOnlyRect, QStringLiteral("Lecture seule"), _primary, ink, true, true, false, font);
        if (_offerOpen) chat_bubble::paintPillButton(p, _openRect, QStringLiteral("Ouvrir"), _primary, ink, false, false, true, font);
        p.restore();
    }

    if (!_voiceDownloadRect.isEmpty())
        chat_bubble::paintRecoveryButton(p, _voiceDownloadRect, voiceDownloadLabel(), _primary, true, _voiceRecoveryFont);
    if (!_voiceRetryRect.isEmpty())
        chat_bubble::paintRecoveryButton(p, _voiceRetryRect, voiceRetryLabel(), _primary, false, _voiceRecoveryFont);

    if (_checkbox) {
        // The pressable square stays 24 wide while the drawn one is 18.
        const QRectF box = _checkboxRect.adjusted(3, 3, -3, -3);
        p.setPen(QPen(*_checkbox ? theme.scheme.primary : colors::withOpacity(theme.scheme.onSurface, 0.6), 2));
        p.setBrush(*_checkbox ? theme.scheme.primary : QColor(Qt::transparent));
        p.drawRoundedRect(box, 4, 4);
        if (*_checkbox) {
            QPainterPath tick;
            // In the 18-wide box the tick runs from (4, 9) down to (8, 13) and up to (14, 5).
            tick.moveTo(box.left() + 4, box.center().y());
            tick.lineTo(box.left() + 8, box.bottom() - 5);
            tick.lineTo(box.right() - 4, box.top() + 5);
            p.setPen(QPen(theme.scheme.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        }
    }
    p.restore();
}

} // namespace kavelin::message
