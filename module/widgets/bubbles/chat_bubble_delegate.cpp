/*
 * Draws, measures and handles the mouse for the rows of a chat timeline in a Qt item view. A
 * message row goes through one path: the message becomes ChatBubbleInputs, these become a
 * ChatBubbleLayout for a width and a look, and painting, hit tests, tooltips and accessible nodes
 * read that layout. Layouts, heights and painted pictures are kept by the model's row key; layouts
 * and heights count only while width, look stamp and message still match, and a picture only while
 * it belongs to the current layout. What changes a row without changing its message has to drop
 * the kept entries itself. Rows not laid out yet are sized by an estimate, which the exact height
 * replaces later.
 */
#include "bubbles/chat_bubble_delegate.h"

#include "chat_kit/list_image_budget.h"
#include "chat_models/chat_message_location.h"
#include "bubbles/bubble_location_tiles.h"
#include "bubbles/bubble_location_viewer.h"
#include "chat_media/chat_media_fallbacks.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_video_rows.h"
#include "bubbles/bubble_voice.h"
#include "voice_playback/voice_playback_speed.h"
#include "bubbles/bubble_voice_rows.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "chat_kit/chat_media_control_color.h"
#include "runtime/clock/clock.h"
#include "bubbles/bubble_links.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "chat_kit/chat_accessible_notice.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "plugin_api/url_launcher.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_media.h"
#include "app_services/host_plugins.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "ui/text_scale.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>
#include <memory>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace bubble_delegate {

// The shared position opens full size in the location viewer.
void openLocationMap(QWidget *context, const Message &message) {
    if (tutorialMaskingActive()) return; // shielded cards open nothing
    // Metadata that does not parse as a location opens nothing, so the click handler can call this
    // without a check of its own.
    if (const auto location = ChatMessageLocation::tryParse(message.metadata())) BubbleLocationViewer::open(context, *location);
}


// Row layouts kept, counted in rows: a text row's layout is small (a few KiB), and a cap of a few
// screens made a scroll back over a conversation of a thousand rows lay out and paint again
// the rows it had just shown.
constexpr int kLayoutCacheRows = 1500;

// Null for an index without a model and for one from another model class, a proxy included,
// because the cast looks at the index's own model. Callers test the result before they use the
// row.
const ChatMessageListModel *listModel(const QModelIndex &index) {
    return qobject_cast<const ChatMessageListModel *>(index.model());
}

// Rows up to this many bytes are painted in one scratch buffer kept from row to row.
constexpr qint64 kScratchBytes = 4 * 1024 * 1024;

// The part of a painted row worth keeping: every pixel that is not exactly zero (a zero pixel
// leaves what it is drawn over unchanged), one pixel more on each side so that a scaled or
// shifted draw samples the same empty border, on whole logical pixels.
QRect keptArea(const QImage &canvas, qreal dpr) {
    // The scan compares whole 32-bit pixels with zero. That works on the premultiplied ARGB canvas
    // of paint(), where a fully transparent pixel is zero in all four bytes; a format with another
    // pixel size could not be read this way.
    const int w = canvas.width();
    const int h = canvas.height();
    const int step = int(std::lround(dpr));
    // With a fractional ratio such as 1.25 the nearest whole step is 1 and the difference 0.25, so
    // the full canvas is kept: a cropped corner could not be placed on a whole logical pixel.
    if (std::abs(dpr - step) > 1e-9 || step < 1) return canvas.rect(); // no whole logical pixels
    int top = -1, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(canvas.constScanLine(y));
        int x = 0;
        while (x < w && line[x] == 0) ++x;
        if (x == w) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, x);
        // The scan from the right stops at the edge already found in the lines above, since pixels
        // left of it cannot widen the area. When r stops there, the max below leaves the edge as
        // it was.
        int r = w - 1;
        while (r > right && line[r] == 0) --r;
        right = std::max(right, r);
    }
    // Nothing painted at all: the empty rectangle tells the caller to keep no picture.
    if (top < 0) return {};
    const auto down = [step](int v) { return v >= 0 ? v / step * step : 0; };
    const auto up = [step](int v) { return (v + step - 1) / step * step; };
    // At a ratio of 2 with painted columns 5 to 10, the left becomes down(4) = 4 and the right
    // up(12) - 1 = 11: eight device pixels, four logical ones, with an empty column on both sides.
    // Paint touching the edge gives down(-1) = 0 on the left and a value past the canvas on the
    // right, which the intersection below cuts off.
    const QRect kept(QPoint(down(left - 1), down(top - 1)), QPoint(up(right + 2) - 1, up(bottom + 2) - 1));
    return kept & canvas.rect();
}

void paintHeaderRow(QPainter &p, const QRectF &rect, const QString &text, const KavelinTheme &theme) {
    p.save();
    QFont font = theme.font(KavelinTextRole::labelMedium);
    p.setFont(font);
    p.setPen(theme.muted());
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// The kind's name doubles as the fallback title of a media card and as its second line. A pending
// item brings its own text, and the kind none falls through to the empty string after the switch.
QString mediaKindLabel(const BubbleMediaPlanItem &item) {
    switch (item.kind) {
    case BubbleMediaPlanItem::Kind::image: return QStringLiteral("Image");
    case BubbleMediaPlanItem::Kind::gallery: return QStringLiteral("Galerie");
    case BubbleMediaPlanItem::Kind::video: return QStringLiteral("Vidéo");
    case BubbleMediaPlanItem::Kind::pdf: return QStringLiteral("PDF");
    case BubbleMediaPlanItem::Kind::file: return QStringLiteral("Fichier");
    case BubbleMediaPlanItem::Kind::pending: return item.fallbackTitle;
    case BubbleMediaPlanItem::Kind::voice: return QStringLiteral("Note vocale");
    case BubbleMediaPlanItem::Kind::none: break;
    }
    return {};
}

} // namespace bubble_delegate

namespace bubble_delegate {

// Draws a sheet with its top right corner cut off by 7, and the mark in its lower part. Pen, brush
// and font are left changed, so callers must save and restore the painter around it, and must set
// size and weight again before drawing text of their own.
void paintDocumentGlyph(QPainter &p, const QRectF &icon, QColor color, const QString &mark) {
    QPainterPath sheet;
    sheet.moveTo(icon.left(), icon.top());
    sheet.lineTo(icon.right() - 7, icon.top());
    sheet.lineTo(icon.right(), icon.top() + 7);
    sheet.lineTo(icon.right(), icon.bottom());
    sheet.lineTo(icon.left(), icon.bottom());
    sheet.closeSubpath();
    p.setPen(QPen(color, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(sheet);
    if (!mark.isEmpty()) {
        QFont f = p.font();
        // The mark scales with the sheet: a width of 28 gives 9 pixels, 22 gives 7, and it does
        // not go below 6.
        f.setPixelSize(std::max(6, int(icon.width() * 0.34)));
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.drawText(icon.adjusted(0, icon.height() * 0.3, 0, 0), Qt::AlignHCenter | Qt::AlignVCenter, mark);
    }
}

// A title and a second line beside a glyph (a sheet, or the medium's own icon), in a row of `rect`.
void paintDocumentRow(QPainter &p, const QRectF &rect, QColor onColor, const QString &title, const QString &subtitle,
                      const QString &mark, std::optional<BubbleMediaIcon> mediaIcon = std::nullopt) {
    const QRectF icon(rect.left() + 14, rect.center().y() - 14, 22, 28);
    // The medium's icon is 28 wide against the sheet's 22. Starting it 3 further left puts both on
    // the same centre line, so the text column begins at the same place for either.
    if (mediaIcon) paintBubbleMediaIcon(p, QRectF(icon.left() - 3, icon.top(), 28, 28), *mediaIcon, colors::withOpacity(onColor, 0.85));
    else paintDocumentGlyph(p, icon, colors::withOpacity(onColor, 0.85), mark);
    QFont bold = p.font();
    bold.setPixelSize(14);
    bold.setWeight(QFont::DemiBold);
    QFont small = p.font();
    small.setPixelSize(12);
    small.setWeight(QFont::Normal);
    const double textLeft = icon.right() + 12;
    // For a row 260 wide the glyph ends at 36, the text starts at 48 and gets 260 - 14 - 48 = 198.
    // A row too narrow for any text yields 0 instead of a negative width.
    const double textWidth = std::max(0.0, rect.right() - 14 - textLeft);
    p.setFont(bold);
    p.setPen(onColor);
    // The title is shortened in the middle, which keeps both its start and its end, where a file
    // name has its extension. The second line is cut at its end.
    p.drawText(QRectF(textLeft, rect.center().y() - 18, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(bold).elidedText(title, Qt::ElideMiddle, textWidth));
    p.setFont(small);
    p.setPen(colors::withOpacity(onColor, 0.7));
    p.drawText(QRectF(textLeft, rect.center().y() + 1, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(small).elidedText(subtitle, Qt::ElideRight, textWidth));
}

} // namespace bubble_delegate

// Card for a medium shown by name instead of by picture. A masked card replaces the title with a
// neutral one. The painter is saved at the start and restored at the end because the row helpers
// change font, pen and brush.
void paintBubbleMediaCard(QPainter &p, const BubbleBodyBlock &block, const QRectF &rect, QColor onColor, bool masked) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-wide border inside the rectangle and on whole pixels.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, colors::withOpacity(onColor, 0.08));
    p.setPen(QPen(colors::withOpacity(onColor, 0.16), 1));
    p.drawPath(path);
    const QString kind = bubble_delegate::mediaKindLabel(block.media);
    const QString title = masked ? QStringLiteral("Média masqué") : ChatMediaFallbacks::title(block.media.media, kind);
    // The bottom 72 are the name row and the rest is the preview: a PDF card 200 high splits into
    // 128 and 72. At 72 or less there is no room for a preview, and the card takes the plain row
    // below.
    if (block.media.kind == BubbleMediaPlanItem::Kind::pdf && rect.height() > 72) {
        // The preview panel (no page is drawn), then the footer with the name.
        const QRectF preview(rect.left(), rect.top(), rect.width(), rect.height() - 72);
        QPainterPath top;
        // One pixel in from the card, with a radius of 13 instead of 14, so the panel follows the
        // inside of the border without covering it.
        top.addRoundedRect(preview.adjusted(1, 1, -1, 0), 13, 13);
        p.fillPath(top, colors::withOpacity(onColor, 0.06));
        const QRectF glyph(preview.center().x() - 14, preview.center().y() - 30, 28, 36);
        bubble_delegate::paintDocumentGlyph(p, glyph, colors::withOpacity(onColor, 0.7), QStringLiteral("PDF"));
        QFont f = p.font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(colors::withOpacity(onColor, 0.8));
        p.drawText(QRectF(preview.left(), glyph.bottom() + 8, preview.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Apercu PDF"));
        p.setPen(QPen(colors::withOpacity(onColor, 0.16), 1));
        p.drawLine(QPointF(rect.left() + 1, preview.bottom()), QPointF(rect.right() - 1, preview.bottom()));
        bubble_delegate::paintDocumentRow(p, QRectF(rect.left(), preview.bottom(), rect.width(), 72), onColor, title,
                                         QStringLiteral("PDF"), QStringLiteral("PDF"));
    } else {
        QString subtitle = kind;
        // An absent or zero size adds nothing, so the second line is then the kind alone.
        if (const auto bytes = block.media.media.sizeBytes(); bytes && *bytes > 0)
            subtitle += QStringLiteral(" · ") + QLocale(QLocale::French).formattedDataSize(*bytes);
        // A medium without a view of its own yet (video, gallery) keeps its kind's icon.
        std::optional<BubbleMediaIcon> icon;
        // A pending item whose icon is the document one leaves the icon unset, and the row draws
        // the plain sheet, without a mark.
        if (block.media.kind == BubbleMediaPlanItem::Kind::pending && block.media.icon != BubbleMediaIcon::document)
            icon = block.media.icon;
        bubble_delegate::paintDocumentRow(p, rect, onColor, title, subtitle, QString(), icon);
    }
    p.restore();
}

// Fills a rounded rectangle with a picture. The image must not be null, because its width and
// height are divisors below; the callers here test for that first. The clip set here ends with the
// restore, so it does not reach what the caller draws next.
void paintBubbleMediaPicture(QPainter &p, const QRectF &rect, const QImage &image) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, 14, 14);
    p.setClipPath(clip);
    // Cover: the picture fills the square, cropped around its centre.
    const QSizeF source = image.size();
    // The larger of the two ratios makes the picture cover both sides. A 400 by 200 picture in a
    // 100 by 100 square has the ratios 0.25 and 0.5; 0.5 wins, so a 200 by 200 part of the source
    // is shown, starting at x = 100. The smaller ratio would leave part of the square empty.
    const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    const QSizeF shown = rect.size() / scale;
    const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(), shown.height());
    p.drawImage(rect, image, from);
    p.restore();
}

void paintBubbleMediaPlaceholder(QPainter &p, const QRectF &rect, QColor onColor) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, 14, 14);
    p.fillPath(path, colors::withOpacity(onColor, 0.1));
    p.setPen(QPen(colors::withOpacity(onColor, 0.55), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise when positive. This one starts at
    // twelve o'clock and runs three quarters of a circle clockwise; it is a still picture of a
    // progress ring and does not turn by itself.
    p.drawArc(QRectF(rect.center() - QPointF(11, 11), QSizeF(22, 22)), 90 * 16, -270 * 16);
    p.restore();
}

// Darkens the picture towards the bottom and puts the play button on top. It neither saves the
// painter nor turns antialiasing on, so the caller does both. The clip path carries the rounded
// shape, while the rectangle gives the gradient and the centre.
void paintBubbleVideoPlayMark(QPainter &p, const QPainterPath &clip, const QRectF &rect) {
    QLinearGradient scrim(rect.topLeft(), rect.bottomLeft());
    scrim.setColorAt(0, QColor(0, 0, 0, 0x10));
    scrim.setColorAt(1, QColor(0, 0, 0, 0x33));
    p.fillPath(clip, scrim);
    // The play button in the centre.
    const QPointF c = rect.center();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(c, 28, 28);
    p.setBrush(Qt::white);
    // The triangle reaches from -9 to 15 so that it looks centred in the disc: its centre of mass
    // is at (-9 - 9 + 15) / 3 = -1, close to the middle, though its bounding box lies 3 to the
    // right.
    p.drawPolygon(QPolygonF{c + QPointF(-9, -14), c + QPointF(-9, 14), c + QPointF(15, 0)});
}

// Draws a video at rest: poster or gradient first, then the scrim with the play button, then the
// corner mark, each over the one before. A null poster is a normal case here and takes the
// gradient, since the picture helper cannot scale an image without a size.
void paintBubbleVideoPoster(QPainter &p, const QRectF &rect, const QImage &poster) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, 12, 12);
    if (!poster.isNull()) {
        paintBubbleMediaPicture(p, rect, poster);
    } else {
        // No poster: a dark diagonal gradient.
        QLinearGradient fallback(rect.topLeft(), rect.bottomRight());
        fallback.setColorAt(0, QColor(0, 0, 0, 194));
        fallback.setColorAt(1, QColor(0x60, 0x7d, 0x8b, 140));
        p.fillPath(clip, fallback);
    }
    paintBubbleVideoPlayMark(p, clip, rect);
    // The open-in-full mark, top right.
    const QPointF corner(rect.right() - 8 - 18, rect.top() + 8 + 18);
    p.setBrush(QColor(0, 0, 0, 138));
    p.drawEllipse(corner, 18, 18);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QRectF mark(corner.x() - 7, corner.y() - 7, 14, 14);
    // Four open corner brackets with arms of 5. Polylines are not filled, so the dark brush still
    // set for the disc has no effect on them.
    p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(0, 5), mark.topLeft(), mark.topLeft() + QPointF(5, 0)});
    p.drawPolyline(QPolygonF{mark.topRight() - QPointF(5, 0), mark.topRight(), mark.topRight() + QPointF(0, 5)});
    p.drawPolyline(QPolygonF{mark.bottomLeft() - QPointF(0, 5), mark.bottomLeft(), mark.bottomLeft() + QPointF(5, 0)});
    p.drawPolyline(QPolygonF{mark.bottomRight() - QPointF(5, 0), mark.bottomRight(), mark.bottomRight() - QPointF(0, 5)});
    p.restore();
}

// Goes over a tile whose picture is already drawn: the dark veil keeps the picture visible beneath
// the count. Drawn before the picture, it would be covered.
void paintBubbleGalleryOverflow(QPainter &p, const QRectF &tile, int overflow) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(tile, 14, 14);
    p.fillPath(path, QColor(0, 0, 0, 115));
    QFont font = p.font();
    font.setPixelSize(22);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(tile, Qt::AlignCenter, QStringLiteral("+") + QString::number(overflow));
    p.restore();
}

// Notice card for a gallery of which no tile can be drawn. Its button comes from
// bubbleGalleryLoadButtonRect, which the click handler and the accessible node also use, so the
// painted pill and the area that reacts stay the same. Moving the button means changing that
// function, not this one.
void paintBubbleGalleryUnavailable(QPainter &p, const QRectF &rect, QColor onColor) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, colors::withOpacity(onColor, 0.08));
    p.setPen(QPen(colors::withOpacity(onColor, 0.16), 1));
    p.drawPath(card);
    const QRectF button = bubbleGalleryLoadButtonRect(rect);
    const QRectF icon(rect.left() + 14, rect.top() + 14, 28, 28);
    paintBubbleMediaIcon(p, icon, BubbleMediaIcon::gallery, colors::withOpacity(onColor, 0.85));
    const double textLeft = icon.right() + 10;
    const double textWidth = std::max(1.0, rect.right() - 14 - textLeft);
    QFont bold = p.font();
    bold.setPixelSize(14);
    bold.setWeight(QFont::DemiBold);
    p.setFont(bold);
    p.setPen(onColor);
    p.drawText(QRectF(textLeft, rect.top() + 14, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(bold).elidedText(QString::fromUtf8(kBubbleGalleryUnavailableTitle), Qt::ElideRight, textWidth));
    // This copy starts from the painter's font, which is the semi-bold title font by now; without
    // setting the weight back the subtitle would be semi-bold too.
    QFont small = p.font();
    small.setPixelSize(12);
    small.setWeight(QFont::Normal);
    p.setFont(small);
    p.setPen(colors::withOpacity(onColor, 0.7));
    // Two lines at most, as room under the title and above the button allows.
    const QFontMetricsF metrics(small);
    // The subtitle starts 36 below the top and must end 6 above the button. With a line spacing of
    // 15, a room of 40 holds two lines; a room of 10 gives 0, which the clamp raises to 1, so a
    // line is drawn even on a very low card.
    const double room = button.top() - 6 - (rect.top() + 36);
    const int lines = std::clamp(int(room / metrics.lineSpacing()), 1, 2);
    const QRectF subtitle(textLeft, rect.top() + 36, textWidth, lines * metrics.lineSpacing());
    if (lines == 1)
        p.drawText(subtitle, Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(QString::fromUtf8(kBubbleGalleryUnavailableSubtitle), Qt::ElideRight, textWidth));
    else
        p.drawText(subtitle, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(kBubbleGalleryUnavailableSubtitle));
    // The "Charger" button: a refresh mark and its label on a tonal pill.
    QPainterPath pill;
    pill.addRoundedRect(button, button.height() / 2, button.height() / 2);
    p.fillPath(pill, colors::withOpacity(onColor, 0.12));
    const QPointF c(button.left() + 18, button.center().y());
    p.setPen(QPen(onColor, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc starts at 60 degrees and sweeps 280, leaving a gap of 80 at the right, where the
    // short line forms the tip of the arrow. The mark ends 24 from the button's left edge and the
    // label starts at 30.
    p.drawArc(QRectF(c - QPointF(6, 6), QSizeF(12, 12)), 60 * 16, 280 * 16);
    p.drawLine(c + QPointF(3, -6), c + QPointF(6.5, -3.5));
    p.setFont(bold);
    p.setPen(onColor);
    p.drawText(button.adjusted(30, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kBubbleGalleryLoadLabel));
    p.restore();
}

// Finds the gallery tile under a point and returns it as an image item of its own. Rectangle and
// point must share one coordinate system, whichever it is, since the mosaic's tiles are relative
// to the rectangle's corner. A point in a gap gives nothing.
std::optional<BubbleMediaPlanItem> bubbleGalleryTileAt(const BubbleMediaPlanItem &gallery, const QRectF &rect,
                                                       const QPointF &point) {
    const BubbleGalleryMosaic mosaic = bubbleGalleryMosaic(int(gallery.gallery.size()), rect.width());
    for (int i = 0; i < mosaic.tiles.size(); ++i) {
        if (!mosaic.tiles[i].translated(rect.topLeft()).contains(point)) continue;
        // The copy keeps the whole gallery list beside the chosen medium and its index, so whoever
        // opens the tile can still reach its neighbours: the third tile comes back with index 2.
        BubbleMediaPlanItem tile = gallery;
        tile.kind = BubbleMediaPlanItem::Kind::image;
        tile.media = gallery.gallery[i];
        tile.index = i;
        return tile;
    }
    return std::nullopt;
}

// Qt runs directly connected slots in the order they were connected. Where one signal feeds both
// dropPaintedRowsOf and mediaChanged, the drop must stay first: a repaint started by mediaChanged
// would otherwise copy the old picture.
ChatBubbleDelegate::ChatBubbleDelegate(QObject *parent)
    : QStyledItemDelegate(parent), _pixmaps(new ChatBubbleMediaPixmaps(this)),
      _voiceRows(new ChatBubbleVoiceRows(Clock::shared(), {}, nullptr, this)),
      _videoRows(new ChatBubbleVideoRows(Clock::shared(), {}, this)), _voiceFrame(new VoiceDraftBubbleFrame(this)) {
    _layouts.setMaxCost(bubble_delegate::kLayoutCacheRows);
    // A recovery bar came or went: that row is laid out again, and the list with it.
    connect(_voiceFrame, &VoiceDraftBubbleFrame::changed, this, [this](const QString &messageId) {
        // The recovery bar comes from the voice frame and not from the message, so comparing
        // messages would still accept the old layout. The bar also changes the row's height, hence
        // the drop of layouts and heights along with the picture, and the signal that an estimate
        // was replaced.
        dropRowsOf(messageId);
        emit mediaChanged(messageId);
        emit estimateReplaced();
    });
    connect(_voiceRows, &ChatBubbleVoiceRows::pictureChanged, this, &ChatBubbleDelegate::dropPaintedRowsOf);
    connect(_voiceRows, &ChatBubbleVoiceRows::changed, this, &ChatBubbleDelegate::mediaChanged);
    // A video's state or frame: its row is drawn again.
    connect(_videoRows, &ChatBubbleVideoRows::changed, this, &ChatBubbleDelegate::dropPaintedRowsOf);
    connect(_videoRows, &ChatBubbleVideoRows::changed, this, &ChatBubbleDelegate::mediaChanged);
    // The row's painted picture shows the old state of the medium: drop it before the repaint.
    connect(_pixmaps, &ChatBubbleMediaPixmaps::changed, this, &ChatBubbleDelegate::dropPaintedRowsOf);
    connect(_pixmaps, &ChatBubbleMediaPixmaps::changed, this, &ChatBubbleDelegate::mediaChanged);
    // A map tile arrived: the location cards in view paint it.
    connect(&BubbleLocationTiles::shared(), &BubbleLocationTiles::tileFinished, this, &ChatBubbleDelegate::mapTilesChanged);
}

// What this function returns is not part of any cache key, so a new one makes all the kept rows
// stale. The setters for actions and decorations clear the caches for the same reason.
void ChatBubbleDelegate::setInputsFor(InputsFor inputsFor) {
    _inputsFor = std::move(inputsFor);
    invalidate();
}

// Nothing is dropped here. Layouts do not depend on the painter, and while one is set paint()
// draws the rows with media blocks directly instead of from kept pictures.
void ChatBubbleDelegate::setMediaPainter(BubbleBodyLayout::MediaPainter painter) { _mediaPainter = std::move(painter); }

// The inset is taken off both sides of a row, so it changes the layout width. A negative value
// counts as 0, and setting the value already in force leaves the caches alone.
void ChatBubbleDelegate::setHorizontalInset(double inset) {
    inset = std::max(0.0, inset);
    if (inset == _inset) return;
    _inset = inset;
    invalidate();
}

// Tests whether a kept message still stands for the current one. Identity is tried first because
// it is cheap; a different object with equal fields then replaces the held one, so the next test
// of this entry ends at the identity check. The held argument can therefore change even when the
// caller only asks a question.
bool ChatBubbleDelegate::sameMessage(Message &held, const Message &current) {
    if (held.isSameObject(current)) return true;
    if (!(held.fields() == current.fields())) return false;
    held = current;
    return true;
}

void ChatBubbleDelegate::setActionsFor(ActionsFor actionsFor) {
    _actionsFor = std::move(actionsFor);
    invalidate();
}

void ChatBubbleDelegate::setDecorationsFor(DecorationsFor decorationsFor) {
    _decorationsFor = std::move(decorationsFor);
    invalidate();
}

// Gathers what a layout needs, in a fixed order. The message given here replaces the one the
// supplier filled in, actions and decorations overwrite its callbacks, quote and highlight when
// their own functions are set, and the recovery bar is always the voice frame's. Press and release
// call this too, so the suppliers run again there and must be cheap enough for that.
ChatBubbleInputs ChatBubbleDelegate::inputsFor(const Message &message) const {
    ChatBubbleInputs in;
    if (_inputsFor) {
        in = _inputsFor(message);
    } else {
        in.conversationKind = QStringLiteral("support");
    }
    in.message = message;
    if (_actionsFor) in.callbacks = _actionsFor(message);
    if (_decorationsFor) {
        const Decorations decorations = _decorationsFor(message);
        in.quote = decorations.quote;
        in.highlighted = decorations.highlighted;
    }
    in.voiceRecovery = _voiceFrame->barFor(message);
    return in;
}

std::shared_ptr<const ChatBubbleLayout> ChatBubbleDelegate::layoutFor(const QModelIndex &index, const QWidget *view) const {
    return layoutFor(index, view, rowWidthOf(view));
}

// Forgets all the kept heights, layouts and pictures. No signal goes out, so the view learns
// nothing from this call. The scratch buffer and the accessible probes stay, as neither depends on
// how a row looks.
void ChatBubbleDelegate::invalidate() {
    _heights.clear();
    _layouts.clear();
    _images.clear();
    forgetRowHeights();
}

// Same as invalidate(), for one row. The entry in the list of row heights is emptied and not
// removed, since its position is the row number and removal would shift the rows after it.
void ChatBubbleDelegate::invalidateKey(const QString &key) {
    _heights.remove(key);
    _layouts.remove(key);
    _images.remove(key);
    // Only that row's kept height: the others still hold.
    for (RowHeight &entry : _rowHeights)
        if (entry.message && entry.key == key) entry.message.reset();
}

void ChatBubbleDelegate::forgetRowHeights() const { _rowHeights.clear(); }

// Makes room for rows about to be inserted, so that the kept heights move with their rows: with 3
// rows coming at 0, the height of row 0 is found at 3. The new places are empty and count as
// unknown. A position past the end means the list no longer matches the model, and then it is
// dropped whole; a position equal to the size is an append.
void ChatBubbleDelegate::rowsComing(int first, int count) const {
    if (_rowHeights.empty() || count <= 0) return;
    if (first < 0 || std::size_t(first) > _rowHeights.size()) return forgetRowHeights();
    _rowHeights.insert(_rowHeights.begin() + first, std::size_t(count), RowHeight{});
}

// Counterpart for rows about to be removed. The range must lie within the kept rows; otherwise the
// whole list is forgotten, because erasing past its end would be undefined.
void ChatBubbleDelegate::rowsGoing(int first, int count) const {
    if (_rowHeights.empty() || count <= 0) return;
    if (first < 0 || std::size_t(first) + std::size_t(count) > _rowHeights.size()) return forgetRowHeights();
    _rowHeights.erase(_rowHeights.begin() + first, _rowHeights.begin() + first + count);
}

// Stores a height by row number, the quickest look-up for sizeHint(). The height may be exact or
// an estimate and the entry does not say which; whether a row has been measured is answered by
// _heights alone. The width is the one without the insets.
void ChatBubbleDelegate::keepRowHeight(int row, int rows, const Message &message, const QString &key, double width,
                                       quint64 stamp, int height) const {
    if (row < 0 || row >= rows) return;
    if (_rowHeights.size() != std::size_t(rows)) {
        // Kept by row only while the rows stay where they are: a count that changed without
        // the view saying so means they moved.
        _rowHeights.clear();
        _rowHeights.resize(std::size_t(rows));
    }
    RowHeight &entry = _rowHeights[std::size_t(row)];
    entry.message = message;
    entry.key = key;
    entry.width = width;
    entry.stamp = stamp;
    entry.height = height;
}

// The helpers report a message id while the caches are kept by row key, so entries are found by
// going through them. The row heights are dropped as a whole, which costs little: sizeHint() fills
// them again from _heights.
void ChatBubbleDelegate::dropRowsOf(const QString &messageId) {
    forgetRowHeights();
    for (auto it = _heights.begin(); it != _heights.end();)
        it = it->message.id() == messageId ? _heights.erase(it) : std::next(it);
    // Removing entries while walking the cache is not possible, so the keys are copied first.
    const QList<QString> keys = _layouts.keys();
    for (const QString &key : keys)
        if (const LayoutEntry *entry = _layouts.object(key); entry && entry->message.id() == messageId) _layouts.remove(key);
    dropPaintedRowsOf(messageId);
}

// Drops pictures only. The state of a medium changes a row's pixels but not its layout or height,
// so those stay valid and only the painting is done again.
void ChatBubbleDelegate::dropPaintedRowsOf(const QString &messageId) {
    const QList<QString> keys = _images.keys();
    for (const QString &key : keys)
        if (const PaintedRow *row = _images.object(key); row && row->messageId == messageId) _images.remove(key);
}

// Collects the look a layout depends on. The window decides the font size, not the view: a narrow
// list in a window 600 wide or more gets 15, a smaller window 16, both before the user's text
// scale. Without a view the window counts as 1024 by 800.
BubbleBodyContext ChatBubbleDelegate::contextFor(const QWidget *view) {
    BubbleBodyContext context;
    context.theme = kavelinThemeOf(view);
    const QWidget *window = view ? view->window() : nullptr;
    const int windowWidth = window ? window->width() : 1024;
    context.windowHeight = window ? window->height() : 800;
    context.fontPixelSize = TextScale::instance().scaled(windowWidth >= 600 ? 15 : 16);
    context.emojiScaler = view && KavelinMobileTypography::isActive(view) ? KavelinMobileTypography::originalScalerFor(view)
                                                                         : KavelinMobileTypography::textScalerOf(view);
    context.masked = tutorialMaskingActive();
    return context;
}

// Folds the look into one number that the caches compare instead of the whole context. Multiplying
// by 31 between the parts makes their order matter, and unsigned overflow simply wraps. The theme
// enters through its surface and primary colours, the font size in hundredths of a pixel (15 gives
// 1500). Anything added to the context that changes a layout must be added here too, or old
// layouts would be reused.
quint64 ChatBubbleDelegate::stampOf(const BubbleBodyContext &context) {
    quint64 stamp = quint64(std::llround(context.fontPixelSize * 100));
    stamp = stamp * 31 + quint64(context.theme.scheme.surface.rgba());
    stamp = stamp * 31 + quint64(context.theme.scheme.primary.rgba());
    stamp = stamp * 31 + (context.masked ? 1 : 0);
    stamp = stamp * 31 + quint64(context.windowHeight);
    stamp = stamp * 31 + quint64(std::llround(context.emojiScaler.scale(100)));
    return stamp;
}

double ChatBubbleDelegate::rowWidthOf(const QStyleOptionViewItem &option) const {
    // In a view every row is as wide as its viewport. The option's rectangle is not: the list
    // measures with a rectangle of its own (a few pixels narrower at times) and paints with the
    // row's, and two widths would lay every row out twice per frame, each replacing the other.
    double width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) width = view->viewport()->width();
    else if (width <= 0 && option.widget) width = option.widget->width();
    // A viewport of 400 with an inset of 16 gives 368. The lower bound of 1 keeps later divisions
    // and layouts valid while the view has no size yet.
    return std::max(1.0, width - 2 * _inset);
}

double ChatBubbleDelegate::rowWidthOf(const QWidget *view) const {
    QStyleOptionViewItem option;
    option.widget = view;
    return rowWidthOf(option);
}

// Computes the look once for a frame or a measuring pass. Until releaseContext(), rows of this
// view use the held copy, so a change of theme, window size or masking in between is not seen by
// their layouts. layoutFor() reads the held context by reference, so it must not be released
// during that call.
void ChatBubbleDelegate::holdContext(const QWidget *view) {
    const BubbleBodyContext context = contextFor(view);
    _held = HeldContext{view, context, stampOf(context)};
}

void ChatBubbleDelegate::releaseContext() { _held.reset(); }

std::pair<BubbleBodyContext, quint64> ChatBubbleDelegate::contextAndStampFor(const QWidget *view) const {
    if (_held && _held->view == view) return {_held->context, _held->stamp};
    BubbleBodyContext context = contextFor(view);
    const quint64 stamp = stampOf(context);
    return {std::move(context), stamp};
}

quint64 ChatBubbleDelegate::stampFor(const QWidget *view) const {
    if (_held && _held->view == view) return _held->stamp;
    return stampOf(contextFor(view));
}

// Finds a height that came from a real layout at this width and look. Comparing the widths exactly
// is sound because callers get them from the same rowWidthOf(). The pointer leads into _heights
// and is good only until that container changes.
const ChatBubbleDelegate::HeightEntry *ChatBubbleDelegate::exactEntry(const QString &key, const Message &message,
                                                                      double width, quint64 stamp) const {
    const auto found = _heights.find(key);
    if (found != _heights.end() && found->width == width && found->stamp == stamp && sameMessage(found->message, message))
        return &*found;
    return nullptr;
}

std::shared_ptr<const ChatBubbleLayout> ChatBubbleDelegate::layoutFor(const QModelIndex &index, const QWidget *view,
                                                                      double width) const {
    return layoutFor(index, view, width, nullptr);
}

// The one place where layouts are built. A kept layout is reused when width, stamp and message
// agree; otherwise a new one is built and its exact height recorded. The flag is written only when
// a layout is built, so the caller must set it to false beforehand. The result is null for a
// foreign model or a row without a message.
std::shared_ptr<const ChatBubbleLayout> ChatBubbleDelegate::layoutFor(const QModelIndex &index, const QWidget *view,
                                                                      double width, bool *replacedEstimate) const {
    const auto *model = bubble_delegate::listModel(index);
    if (!model) return nullptr;
    const Message *message = model->messageAt(index.row());
    if (!message) return nullptr;
    const QString key = model->keyAt(index.row());
    // The held look of a frame or pass is read in place (no copy per row); another is made once.
    std::optional<BubbleBodyContext> own;
    const bool held = _held && _held->view == view;
    const quint64 stamp = held ? _held->stamp : stampOf(own.emplace(contextFor(view)));
    const BubbleBodyContext &context = held ? _held->context : *own;
    if (LayoutEntry *entry = _layouts.object(key);
        entry && entry->width == width && entry->stamp == stamp && sameMessage(entry->message, *message))
        return entry->layout;
    // Must be asked before the new height is stored below; afterwards an exact entry would always
    // be found and the view would not learn that its estimate was wrong.
    if (replacedEstimate) *replacedEstimate = !exactEntry(key, *message, width, stamp);
    auto layout = std::make_shared<const ChatBubbleLayout>(ChatBubbleLayout::build(inputsFor(*message), context, width));
    ++_layoutsBuilt;
    // The cache owns the entry and counts it as 1, so its limit is a number of rows. The layout is
    // shared: callers and painted pictures can go on using it after the cache has let the entry
    // go.
    _layouts.insert(key, new LayoutEntry{*message, width, stamp, layout});
    // Rounded up, since item views work in whole pixels: 41.2 becomes 42, while rounding down
    // would cut off the last line of pixels.
    const int height = int(std::ceil(layout->size().height()));
    // Heights are not limited like layouts are. A row whose layout was pushed out keeps its exact
    // height, so building it again does not count as replacing an estimate.
    _heights.insert(key, HeightEntry{*message, width, stamp, height});
    keepRowHeight(index.row(), model->rowCount(), *message, key, width, stamp, height);
    return layout;
}

// A row without a message answers true: there is nothing to measure, and a caller looking for rows
// that still need measuring passes over it.
bool ChatBubbleDelegate::hasExactHeight(const QModelIndex &index, const QWidget *view) const {
    const auto *model = bubble_delegate::listModel(index);
    if (!model) return true;
    const Message *message = model->messageAt(index.row());
    if (!message) return true;
    return exactEntry(model->keyAt(index.row()), *message, rowWidthOf(view), stampFor(view)) != nullptr;
}

// Lays the row out if its height is still an estimate. True means that an exact height has just
// been recorded and may differ from the one the view used; false means that nothing changed.
bool ChatBubbleDelegate::measureExactly(const QModelIndex &index, const QWidget *view) const {
    if (hasExactHeight(index, view)) return false;
    return layoutFor(index, view) != nullptr;
}

int ChatBubbleDelegate::estimatedHeight(const Message &message, const QWidget *view, double width) const {
    return estimatedHeight(message, view, stampFor(view), width);
}

// Guesses a height from character counts, without a layout. With a row width of 400 the bubble
// takes 368 and its text 344; at 8 per character that is 43 a line. A hundred characters then need
// 3 lines of 20.8 at font size 16, and with the fixed 24 the row comes to 86.4, rounded up to 87.
// Deleted messages take no height.
int ChatBubbleDelegate::estimatedHeight(const Message &message, const QWidget *view, quint64 stamp, double width) const {
    // Close enough that the scroll bar does not jump much when the exact heights arrive; the
    // rows the reader sees are always exact.
    if (message.deletedAt()) return 0;
    // Font metrics are measured once per look and reused for the following rows. The test of the
    // advance covers the first call, when nothing has been measured although the stamp might match
    // by chance.
    if (_estimateStamp != stamp || _estimateAdvance <= 0) {
        const BubbleBodyContext context = contextAndStampFor(view).first;
        QFont font = context.theme.font(KavelinTextRole::bodyLarge);
        font.setPixelSize(std::max(1, int(std::lround(context.fontPixelSize))));
        _estimateAdvance = std::max(1.0, QFontMetricsF(font).averageCharWidth());
        _estimateLine = std::max(1.0, context.fontPixelSize * 1.3);
        _estimateStamp = stamp;
    }
    const double content = std::max(1.0, chatBubbleWidthCap(width) - 24);
    const double perLine = std::max(1.0, std::floor(content / _estimateAdvance));
    double lines = 0;
    const QString &text = message.text();
    qsizetype start = 0;
    // Each line of the text counts for at least one, so blank lines take space. For a letter
    // followed by a line break the loop runs twice, since the start may equal the size, and gives
    // 2 lines. An empty text skips the loop and is counted as one line further down.
    while (start <= text.size() && !text.isEmpty()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        lines += std::max(1.0, std::ceil(double(end - start) / perLine));
        start = end + 1;
    }
    double height = 8 + 8 + 2 * 4; // the bubble's padding and the space between rows
    height += std::max(lines, 1.0) * _estimateLine;
    // The type is compared without regard to case. Image, video and sticker add up to 260 for the
    // picture, whether or not a medium is attached; other messages with a medium or a file add 72
    // for a card, or 24 for audio.
    const auto typeIs = [&message](QLatin1String kind) { return message.type().compare(kind, Qt::CaseInsensitive) == 0; };
    if (typeIs(QLatin1String("image")) || typeIs(QLatin1String("video")) || typeIs(QLatin1String("sticker")))
        height += std::min(content, 260.0);
    else if (!message.media().isEmpty() || message.fileUrl())
        height += typeIs(QLatin1String("audio")) ? 24 : 72;
    if (message.senderName() && !message.senderName()->isEmpty()) height += 18; // the author footer
    return int(std::ceil(height));
}

// Answers from the cheapest source that holds: the height kept by row number, then the exact one
// by key, then an estimate. It never builds a layout, because a view may ask for all its rows at
// once. Width and stamp are compared before any kept height is believed.
QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = bubble_delegate::listModel(index);
    const double width = rowWidthOf(option);
    if (!model) return QStyledItemDelegate::sizeHint(option, index);
    switch (model->rowKind(index.row())) {
    case ChatMessageListModel::RowKind::spacer: return QSize(int(width), int(std::ceil(model->topSpacerHeight())));
    case ChatMessageListModel::RowKind::header: return QSize(int(width), 40);
    case ChatMessageListModel::RowKind::message: break;
    }
    const Message *message = model->messageAt(index.row());
    if (!message) return QSize(int(width), 0);
    const quint64 stamp = stampFor(option.widget);
    const int row = index.row();
    const QString key = model->keyAt(row);
    // The range test also covers a negative row, which becomes a huge unsigned number. Key and
    // message are compared by address; equal ones stored elsewhere only miss here and are found by
    // the slower look-up below.
    if (std::size_t(row) < _rowHeights.size()) {
        const RowHeight &kept = _rowHeights[std::size_t(row)];
        // The same objects, not equal ones: the entry holds both, so neither address is reused.
        if (kept.message && kept.message->isSameObject(*message) && kept.key.constData() == key.constData() &&
            kept.width == width && kept.stamp == stamp)
            return QSize(int(width + 2 * _inset), kept.height);
    }
    int height = 0;
    if (const HeightEntry *exact = exactEntry(key, *message, width, stamp)) height = exact->height;
    // Not laid out yet: the view measures the rows near its viewport before they are seen.
    else height = estimatedHeight(*message, option.widget, stamp, width);
    // Estimates are kept as well, so asking again is cheap. When the row is laid out, layoutFor()
    // overwrites the entry with the exact height.
    keepRowHeight(row, model->rowCount(), *message, key, width, stamp, height);
    return QSize(int(width + 2 * _inset), height);
}

// Paints a row, as a rule by copying a picture made earlier. Rows that can change without a signal
// to this class are drawn live each time. The layout comes from the same layoutFor() that hit
// tests use, so what is painted and what reacts to the mouse agree.
void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = bubble_delegate::listModel(index);
    if (!model) return;
    // The frame's held look when there is one: finding it walks the widget's parents.
    std::optional<KavelinTheme> own;
    const KavelinTheme &theme =
        _held && _held->view == option.widget ? _held->context.theme : own.emplace(kavelinThemeOf(option.widget));
    if (model->rowKind(index.row()) == ChatMessageListModel::RowKind::header) {
        bubble_delegate::paintHeaderRow(*painter, option.rect, model->historyHeader(), theme);
        return;
    }
    const double width = rowWidthOf(option);
    bool estimated = false;
    const auto layout = layoutFor(index, option.widget, width, &estimated);
    if (!layout) return;
    // Drawn before the view measured it (a jump far into the list): the row's place is redone.
    if (estimated) emit const_cast<ChatBubbleDelegate *>(this)->estimateReplaced();
    const bool masked = tutorialMaskingActive();
    // Made only when the row is drawn, not when its picture is copied (most rows of a scroll).
    const auto mediaPainter = [&]() -> BubbleBodyLayout::MediaPainter {
        BubbleBodyLayout::MediaPainter media = _mediaPainter;
        if (!media) {
            const Message message = *model->messageAt(index.row());
            const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const QColor controlBackground = chatMediaControlBackgroundColor(theme);
            const QWidget *view = option.widget;
            // These values are captured by copy because the function is returned and called after
            // the locals of the surrounding lambda are gone. The inner lambdas may capture by
            // reference, as they are used up within one call.
            media = [this, masked, message, dpr, controlBackground, view](QPainter &p, const BubbleBodyBlock &block, const QRectF &rect, QColor onColor) {
                // One picture: drawn, its card when it cannot be, else its placeholder.
                const auto paintPicture = [&](QPainter &into, const QRectF &at, const ChatResolvedMedia &medium) {
                    // The longer side in device pixels is the size asked for: a place of 240 by
                    // 180 on a screen with ratio 2 asks for 480. The state is read after the
                    // request, since asking may itself change it.
                    const QImage image = _pixmaps->imageFor(message, medium, int(std::ceil(std::max(at.width(), at.height()) * dpr)));
                    const auto state = _pixmaps->stateOf(message, medium);
                    if (!image.isNull()) paintBubbleMediaPicture(into, at, image);
                    else if (state == ChatBubbleMediaPixmaps::State::fallback) paintBubbleMediaCard(into, block, at, onColor, false);
                    else paintBubbleMediaPlaceholder(into, at, onColor);
                };
                const auto paintMedium = [&](QPainter &into, const QRectF &at) {
                    if (block.media.kind == BubbleMediaPlanItem::Kind::gallery) {
                        const BubbleGalleryMosaic mosaic = bubbleGalleryMosaic(int(block.media.gallery.size()), at.width());
                        // Every tile asked for first: one that cannot be drawn says so at once.
                        for (int i = 0; i < mosaic.tiles.size(); ++i)
                            _pixmaps->imageFor(message, block.media.gallery[i],
                                               int(std::ceil(std::max(mosaic.tiles[i].width(), mosaic.tiles[i].height()) * dpr)));
                        // None of them can be drawn: the notice card with "Charger" instead.
                        if (galleryStatus(message, block.media).unavailable) {
                            paintBubbleGalleryUnavailable(into, at, onColor);
                            return;
                        }
                        for (int i = 0; i < mosaic.tiles.size(); ++i)
                            paintPicture(into, mosaic.tiles[i].translated(at.topLeft()), block.media.gallery[i]);
                        if (mosaic.overflow > 0 && !mosaic.tiles.isEmpty())
                            paintBubbleGalleryOverflow(into, mosaic.tiles.last().translated(at.topLeft()), mosaic.overflow);
                        return;
                    }
                    if (block.media.kind == BubbleMediaPlanItem::Kind::video) {
                        QImage poster;
                        if (const auto medium = bubbleVideoPoster(block.media.media))
                            poster = _pixmaps->imageFor(message, *medium, int(std::ceil(std::max(at.width(), at.height()) * dpr)));
                        // Under the privacy shield: the poster only, no player starts.
                        _videoRows->paint(into, message, block.media, at, poster, masked);
                        return;
                    }
                    if (block.media.kind == BubbleMediaPlanItem::Kind::voice) {
                        _voiceRows->watchView(qobject_cast<QAbstractItemView *>(const_cast<QWidget *>(view)));
                        _voiceRows->paint(into, message, block.media, at, onColor, controlBackground);
                        return;
                    }
                    if (block.media.kind == BubbleMediaPlanItem::Kind::pending) {
                        _voiceRows->paintPending(into, message, at, onColor, controlBackground);
                        return;
                    }
                    if (block.media.kind != BubbleMediaPlanItem::Kind::image) {
                        paintBubbleMediaCard(into, block, at, onColor, false);
                        return;
                    }
                    paintPicture(into, at, block.media.media);
                };
                // Masked: the medium under the privacy mode's shield, as every shielded medium is.
                if (masked) paintTutorialMediaShielded(p, rect, paintMedium);
                else paintMedium(p, rect);
            };
        }
        return media;
    };
    ChatBubbleLayout::PaintState state;
    state.masked = masked;
    // The option carries no mouse position, so the cursor is read and mapped to the viewport. The
    // extra hit test uses the layout just fetched and costs little.
    if (option.state & QStyle::State_MouseOver) {
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const QPoint at = view->viewport()->mapFromGlobal(QCursor::pos());
            state.copyHovered = hitAt(index, option, at).kind == ChatBubbleHit::Kind::copyControl;
        }
    }
    const QPointF origin(_inset, 0);
    // Layout coordinates start after the inset, so the area of the whole row starts at a negative
    // x: with an inset of 16 and a row 400 wide it reaches from -16 to 384. This lets a glow run
    // out over the side margins.
    state.bounds = QRectF(-_inset, 0, option.rect.width(), option.rect.height());
    // A painter of our own may draw media that change without telling us: such rows, and the
    // hovered copy control, are drawn directly.
    bool cacheable = !state.copyHovered && option.rect.width() > 0 && option.rect.height() > 0;
    if (cacheable && _mediaPainter)
        for (const auto &block : layout->body().blocks())
            if (block.kind == BubbleBodyBlock::Kind::media) cacheable = false;
    // A location card paints the map tiles fetched so far: drawn live, so an arriving tile shows.
    for (const auto &block : layout->body().blocks())
        if (block.kind == BubbleBodyBlock::Kind::locationCard) cacheable = false;
    if (!cacheable) {
        painter->save();
        painter->setClipRect(option.rect);
        layout->paint(*painter, origin + option.rect.topLeft(), theme, mediaPainter(), state);
        painter->restore();
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QString key = model->keyAt(index.row());
    const PaintedRow *row = _images.object(key);
    // The picture belongs to one layout object, compared by address. It holds a reference to that
    // layout, so the address cannot be used again for another one. A rebuilt layout thus replaces
    // its picture by itself; a change in a medium leaves the layout as it is and has to go through
    // dropPaintedRowsOf().
    if (!row || row->layout != layout || row->size != option.rect.size() || row->dpr != dpr) {
        auto fresh = std::make_unique<PaintedRow>();
        fresh->layout = layout;
        fresh->messageId = model->messageAt(index.row())->id();
        fresh->size = option.rect.size();
        fresh->dpr = dpr;
        const QSize device(int(std::ceil(option.rect.width() * dpr)), int(std::ceil(option.rect.height() * dpr)));
        // The canvas may be a view into the shared scratch buffer that still holds the row before,
        // hence the clearing below. It has to be used up before the next call of canvasFor(); the
        // copy made further down gives the kept picture memory of its own.
        QImage canvas = canvasFor(device);
        canvas.setDevicePixelRatio(dpr);
        canvas.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the canvas is read, so all drawing has
            // reached the pixels by then.
            QPainter p(&canvas);
            p.setRenderHints(painter->renderHints());
            ChatBubbleLayout::PaintState onCanvas = state;
            onCanvas.freshCanvas = true;
            layout->paint(p, origin, theme, mediaPainter(), onCanvas);
        }
        // Only the painted part is kept: most of a row's width is empty, and every new
        // picture's memory costs its first touch.
        const QRect used = bubble_delegate::keptArea(canvas, dpr);
        // A row that painted nothing is still kept, with a null picture, so it is not drawn anew
        // every time only to find it empty.
        if (!used.isEmpty()) {
            fresh->pixmap = QPixmap::fromImage(canvas.copy(used));
            fresh->pixmap.setDevicePixelRatio(dpr);
            // The corner is in device pixels and the offset in logical ones: a corner at 24, 8
            // with a ratio of 2 becomes 12, 4.
            fresh->offset = QPointF(used.topLeft()) / dpr;
        }
        // Taken before the entry is handed over. If the cache refuses it for its size, it deletes
        // the entry at once, and this shared copy is what can still be drawn.
        const QPixmap picture = fresh->pixmap;
        const QPointF at = QPointF(option.rect.topLeft()) + fresh->offset;
        // The cost is counted in KiB: 600 by 200 pixels are 480000 bytes, which makes 468. At
        // least 1 is charged, so empty rows also count towards the limit. The budget is adjusted
        // before the insertion, so that the new picture is judged by the current limit.
        const qint64 bytes = qint64(picture.width()) * picture.height() * 4;
        fitImageBudget(option.widget, dpr);
        if (!_images.insert(key, fresh.release(), int(std::max<qint64>(1, bytes / 1024)))) {
            // Larger than the whole cache: drawn from the picture just made, kept nowhere.
            if (!picture.isNull()) painter->drawPixmap(at, picture);
            return;
        }
        row = _images.object(key);
    }
    if (!row->pixmap.isNull()) painter->drawPixmap(QPointF(option.rect.topLeft()) + row->offset, row->pixmap);
}

// Fits the limit of the picture cache to the view and its pixel ratio. Without an answer the old
// limit stays. Lowering it evicts pictures immediately, so a pointer taken from the cache earlier
// must not be used after this call.
void ChatBubbleDelegate::fitImageBudget(const QWidget *view, qreal dpr) const {
    const std::optional<qint64> kib = listImageBudgetKiB(view, dpr, imageCacheScreens, imageCacheMinKiB, imageCacheKiB);
    if (kib && *kib != _images.maxCost()) _images.setMaxCost(qsizetype(*kib));
}

// Returns a canvas of exactly the asked size with undefined content, which the caller has to
// clear. Up to 4 MiB it is a view into the shared buffer: 1200 by 800 pixels take 3840000 bytes
// and fit. Larger rows get an image of their own, which is freed after use.
QImage ChatBubbleDelegate::canvasFor(QSize device) const {
    const qint64 bytes = qint64(device.width()) * device.height() * 4;
    if (bytes > bubble_delegate::kScratchBytes) {
        QImage own(device, QImage::Format_ARGB32_Premultiplied);
        return own;
    }
    // The buffer grows in each direction separately and does not shrink: after 1000 by 500, a
    // request for 300 by 900 makes it 1000 by 900. That saves a new allocation whenever wide and
    // tall rows alternate.
    if (_scratch.width() < device.width() || _scratch.height() < device.height())
        _scratch = QImage(device.expandedTo(_scratch.size()), QImage::Format_ARGB32_Premultiplied);
    // A view of the top-left corner of the scratch buffer, exactly the row's size.
    return QImage(_scratch.bits(), device.width(), device.height(), _scratch.bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
}

// States of the first four media, in gallery order, so that index i belongs to tile i. Media
// further back are not asked about, and a shorter gallery gives a shorter list.
QList<BubbleMediaRuntimeState> ChatBubbleDelegate::galleryStates(const Message &message,
                                                                 const BubbleMediaPlanItem &gallery) const {
    QList<BubbleMediaRuntimeState> states;
    for (const ChatResolvedMedia &medium : gallery.gallery.mid(0, 4)) {
        switch (_pixmaps->stateOf(message, medium)) {
        case ChatBubbleMediaPixmaps::State::loading: states.append(BubbleMediaRuntimeState::loading); break;
        case ChatBubbleMediaPixmaps::State::ready: states.append(BubbleMediaRuntimeState::ready); break;
        case ChatBubbleMediaPixmaps::State::fallback: states.append(BubbleMediaRuntimeState::fallback); break;
        }
    }
    return states;
}

// Painting, clicks and accessible nodes all take the gallery's state from here. Thanks to that,
// the notice card is clickable exactly when the same answer made it appear. The count given is
// that of the whole gallery, not only of the states looked at.
BubbleGalleryStatus ChatBubbleDelegate::galleryStatus(const Message &message, const BubbleMediaPlanItem &gallery) const {
    return bubbleGalleryStatus(galleryStates(message, gallery), int(gallery.gallery.size()), message.uploading());
}

// A probe is created at the first request for a key and then reused, so repeated calls for one
// medium go to the same probe. invalidate() leaves the probes alone, which is what carries them
// over a new layout.
QString ChatBubbleDelegate::probeIdentifier(const QString &key, const QString &kind, BubbleMediaRuntimeState state) const {
    auto found = _probes.constFind(key);
    if (found == _probes.constEnd()) found = _probes.insert(key, BubbleMediaRuntimeProbe::create());
    return found->identifier(kind, state);
}

// Describes the media of a row for assistive technology, in row coordinates, some with an action
// to run when pressed. Under the privacy mask, and for rows that are not bubbles, the list is
// empty.
QList<ChatBubbleDelegate::MediaNode> ChatBubbleDelegate::mediaNodesFor(const QModelIndex &index, QWidget *view) const {
    QList<MediaNode> nodes;
    const auto *model = bubble_delegate::listModel(index);
    const Message *row = model ? model->messageAt(index.row()) : nullptr;
    const auto layout = row ? layoutFor(index, view) : nullptr;
    if (!layout || layout->kind() != ChatBubbleLayout::Kind::bubble || tutorialMaskingActive()) return nodes;
    const Message message = *row;
    const QPointF body = layout->bodyRect().topLeft();
    // The actions run later, when the view, this delegate or the row may be gone. The guarded
    // pointers turn null then and the persistent index becomes invalid, and the actions test the
    // ones they rely on before acting. The message is captured as a copy for the same reason.
    QPointer<QWidget> context(view);
    QPointer<const ChatBubbleDelegate> self(this);
    const QPersistentModelIndex at(index);
    for (const BubbleBodyBlock &block : layout->body().blocks()) {
        if (block.kind != BubbleBodyBlock::Kind::media) continue;
        const QRectF rect = block.rect.translated(body);
        if (block.media.kind == BubbleMediaPlanItem::Kind::gallery) {
            const QList<BubbleMediaRuntimeState> states = galleryStates(message, block.media);
            const BubbleGalleryStatus status = galleryStatus(message, block.media);
            const QString galleryKey = message.id() + QStringLiteral("|gallery");
            nodes.append(MediaNode{{probeIdentifier(galleryKey, QStringLiteral("gallery"), status.state), status.label,
                           ChatBubbleAccessibleNode::Role::image, rect},
                          {}});
            if (status.unavailable) {
                const BubbleMediaPlanItem gallery = block.media;
                nodes.append(MediaNode{{QString(), QString::fromUtf8(kBubbleGalleryLoadLabel), ChatBubbleAccessibleNode::Role::button,
                               bubbleGalleryLoadButtonRect(rect)},
                              [self, message, gallery]() {
                                  // Masking is asked about again at the press, since it may have
                                  // been switched on after the node was made.
                                  if (self && !tutorialMaskingActive()) self->_pixmaps->reload(message, gallery.gallery);
                              }});
                continue;
            }
            const BubbleGalleryMosaic mosaic = bubbleGalleryMosaic(int(block.media.gallery.size()), rect.width());
            const int total = int(block.media.gallery.size());
            for (int i = 0; i < mosaic.tiles.size(); ++i) {
                // While the message is uploading its tiles count as loading, whatever the state of
                // the single pictures.
                const BubbleMediaRuntimeState state = message.uploading() ? BubbleMediaRuntimeState::loading : states.value(i);
                // Asking for the tile at its own centre yields the same item that a click there
                // would, so both ways of opening it hand over the same index and gallery.
                const auto tile = bubbleGalleryTileAt(block.media, block.rect, block.rect.topLeft() + mosaic.tiles[i].center());
                nodes.append(MediaNode{{probeIdentifier(message.id() + QLatin1Char('#') + QString::number(i), QStringLiteral("gallery_tile"), state),
                               bubbleGalleryTileLabel(i + 1, total, state), ChatBubbleAccessibleNode::Role::button,
                               mosaic.tiles[i].translated(rect.topLeft())},
                              [self, at, tile]() {
                                  if (self && at.isValid() && tile)
                                      emit const_cast<ChatBubbleDelegate *>(self.data())->mediaActivated(at, *tile);
                              }});
            }
        } else if (block.media.kind == BubbleMediaPlanItem::Kind::voice) {
            const ChatBubbleVoiceRows::Row voice = _voiceRows->rowFor(message, block.media, true);
            nodes.append(MediaNode{{voice.probeIdentifier, voice.accessibleLabel, ChatBubbleAccessibleNode::Role::image, rect}, {}});
            if (!voice.reading.speedPillShown) continue;
            const double speed = VoicePlaybackSpeed::current().value();
            const QRectF pill = bubbleVoiceGeometry(rect, 0, true, speed).pill;
            const BubbleMediaPlanItem medium = block.media;
            ChatBubbleAccessibleNode node{QString(), QStringLiteral("Vitesse de lecture ") + formatVoicePlaybackSpeed(speed),
                                          ChatBubbleAccessibleNode::Role::button, pill};
            node.hint = QStringLiteral("Cliquer pour changer, maintenir pour choisir, double-cliquer pour revenir à 1×");
            // Pressed, it does what a click does: the next speed (nothing while the note loads).
            nodes.append(MediaNode{node, [self, message, medium, rect]() {
                                       if (!self) return;
                                       // The press expects rectangle and point in one coordinate
                                       // system, so the block is moved to the origin. The pill is
                                       // computed anew because its geometry takes the current
                                       // speed, which may have changed since the node was made.
                                       const QRectF block(QPointF(), rect.size());
                                       const QRectF at = bubbleVoiceGeometry(block, 0, true, VoicePlaybackSpeed::current().value()).pill;
                                       self->_voiceRows->press(message, medium, block, at.center());
                                   }});
        } else if (block.media.kind == BubbleMediaPlanItem::Kind::video) {
            const ChatBubbleVideoRows::Row video = _videoRows->rowFor(message, block.media, false);
            if (!video.fullscreen) continue;
            const BubbleMediaPlanItem medium = block.media;
            const QRectF button = ChatBubbleVideoRows::fullscreenButtonRect(rect.size()).translated(rect.topLeft());
            nodes.append(MediaNode{{QStringLiteral("bubble_video_fullscreen_button"), QStringLiteral("Agrandir la video"),
                           ChatBubbleAccessibleNode::Role::button, button},
                          [self, context, message, medium, rect]() {
                              // The same press a click on the painted button makes.
                              if (!self || tutorialMaskingActive()) return;
                              const QRectF inBlock = ChatBubbleVideoRows::fullscreenButtonRect(rect.size());
                              self->_videoRows->press(message, medium, QRectF(QPointF(), rect.size()), inBlock.center(),
                                                      context.data());
                          }});
        }
    }
    return nodes;
}

ChatBubbleHit ChatBubbleDelegate::hitAt(const QModelIndex &index, const QStyleOptionViewItem &option,
                                        const QPoint &viewPoint) const {
    const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
    if (!layout) return {};
    // Maps from the viewport to the row: with a row at y = 300 and an inset of 16, the point 50,
    // 320 becomes 34, 20. A media hit points into the layout, which after this return is held by
    // the layout cache, so use the pointer before anything drops or rebuilds the row.
    return layout->hitTest(QPointF(viewPoint) - QPointF(option.rect.left() + _inset, option.rect.top()));
}

// Turns mouse events into actions. A press remembers its row and the release acts, on the part
// found under the release point. Returning true keeps the event from the view's own handling;
// false lets the view go on with it.
bool ChatBubbleDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) {
    const auto *model = bubble_delegate::listModel(index);
    if (!model || !model->messageAt(index.row())) return false;
    // A copy, because the handlers below call out to code that may change the model, and a pointer
    // into it could then be left dangling.
    const Message message = *model->messageAt(index.row());
    const QString key = model->keyAt(index.row());
    auto *view = qobject_cast<QAbstractItemView *>(const_cast<QWidget *>(option.widget));
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const ChatBubbleHit hit = hitAt(index, option, mouse->position().toPoint());
        const ChatBubbleInputs in = inputsFor(message);
        if (mouse->button() == Qt::RightButton) {
            // Outside the bubble and on the selection box the right button is left to the view. A
            // link is tested before actionsEnabled, so its menu is available even where the
            // message actions are switched off.
            if (hit.kind == ChatBubbleHit::Kind::none || hit.kind == ChatBubbleHit::Kind::checkbox) return false;
            if (hit.kind == ChatBubbleHit::Kind::link && view) {
                // A link keeps its own menu.
                auto menu = showBubbleLinkMenu(view, hit.link, view->window()->mapFromGlobal(mouse->globalPosition().toPoint()));
                return true;
            }
            if (!in.actionsEnabled) return false;
            emit contextMenuRequested(index, mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            if (hit.kind == ChatBubbleHit::Kind::media && hit.media && hit.media->media.kind == BubbleMediaPlanItem::Kind::voice) {
                // Held on the speed pill, the press opens the speed menu.
                if (const auto layout = layoutFor(index, option.widget, rowWidthOf(option))) {
                    const QPointF body = QPointF(option.rect.topLeft()) + QPointF(_inset, 0) + layout->bodyRect().topLeft();
                    const QPointF inBody = QPointF(mouse->position()) - body;
                    _voiceRows->pressStarted(message, hit.media->media, hit.media->rect, inBody, view,
                                             body + hit.media->rect.topLeft());
                }
            }
            // Remembers the row, not the part of it. A press beside the bubble clears it, so a
            // release there does nothing. A press on the plain surface is remembered but still
            // goes to the view.
            _pressedKey = hit.kind == ChatBubbleHit::Kind::none ? QString() : key;
            return hit.kind != ChatBubbleHit::Kind::none && hit.kind != ChatBubbleHit::Kind::surface;
        }
        return false;
    }
    // Qt sends this event in place of the second press, so _pressedKey stays cleared from the
    // first release and the second release does not count as another click.
    case QEvent::MouseButtonDblClick: {
        // A double click on a voice player's speed pill: back to 1×.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const ChatBubbleHit hit = hitAt(index, option, mouse->position().toPoint());
        if (mouse->button() != Qt::LeftButton || hit.kind != ChatBubbleHit::Kind::media || !hit.media ||
            hit.media->media.kind != BubbleMediaPlanItem::Kind::voice)
            return false;
        const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
        const QPointF inRow = QPointF(mouse->position()) - QPointF(option.rect.topLeft()) - QPointF(_inset, 0);
        return layout && _voiceRows->doublePress(message, hit.media->media, hit.media->rect, inRow - layout->bodyRect().topLeft());
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release counts only on the row where the press began; dragging from one row to another
        // triggers nothing. The key is cleared before the action runs, so an action that starts an
        // event loop of its own cannot be triggered twice by the same press.
        if (mouse->button() != Qt::LeftButton || _pressedKey != key) return false;
        _pressedKey.clear();
        const ChatBubbleHit hit = hitAt(index, option, mouse->position().toPoint());
        const ChatBubbleInputs in = inputsFor(message);
        switch (hit.kind) {
        case ChatBubbleHit::Kind::link:
            // Under the mask the click is consumed without opening the link.
            if (!tutorialMaskingActive()) launchLink(hit.link);
            return true;
        case ChatBubbleHit::Kind::copyControl: copyMessageText(view, message); return true;
        case ChatBubbleHit::Kind::quote:
            if (in.quote && in.quote->tappable) emit quoteActivated(index);
            return true;
        case ChatBubbleHit::Kind::openBlocker: {
            const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
            if (layout && layout->failure() && layout->failure()->blockerConversationId && in.openConversation)
                in.openConversation(*layout->failure()->blockerConversationId);
            return true;
        }
        case ChatBubbleHit::Kind::checkbox:
            if (in.callbacks && in.callbacks->onToggleSelection) in.callbacks->onToggleSelection();
            return true;
        case ChatBubbleHit::Kind::voiceDownload:
        case ChatBubbleHit::Kind::voiceRetry: {
            const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
            if (!layout || !layout->voiceRecovery()) return true;
            if (hit.kind == ChatBubbleHit::Kind::voiceDownload) _voiceFrame->download(message, layout->voiceRecovery()->key, view);
            else _voiceFrame->retry(message, layout->voiceRecovery()->key, view);
            return true;
        }
        case ChatBubbleHit::Kind::media:
            // Cards and real media arrive as the same kind of hit. The block's own kind has to be
            // tested first; only then does the kind of its medium decide, and what remains, such
            // as an image or a file, is passed on through mediaActivated.
            if (hit.media && hit.media->kind == BubbleBodyBlock::Kind::locationCard) bubble_delegate::openLocationMap(view, message);
            else if (hit.media && (hit.media->kind == BubbleBodyBlock::Kind::contactCard ||
                                   hit.media->kind == BubbleBodyBlock::Kind::adCard)) {
                // The part of the card under the press.
                const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
                const QPointF inRow = QPointF(mouse->position()) - QPointF(option.rect.topLeft()) - QPointF(_inset, 0);
                // From the row to the body, then to the card: a point at 60, 90 with the body at
                // 20, 30 and the card at 0, 40 in it becomes 40, 20. Without a layout the point
                // lies at -1, -1, outside the card.
                const QPointF inCard = layout ? inRow - layout->bodyRect().topLeft() - hit.media->rect.topLeft() : QPointF(-1, -1);
                const BubbleBodyBlock &card = *hit.media;
                if (card.contact)
                    runBubbleContactPress(view, *card.contact,
                                          bubbleContactPressAt(*card.contact, card.rect.width(), card.masked, inCard, card.font));
                else if (card.referral && !card.masked) {
                    // The parts are computed again from the card's width and font instead of being
                    // stored, so the text, width and font given here must be the ones the card was
                    // laid out with, or the button would react beside its picture.
                    const auto parts = bubbleAdCardParts(*card.referral, card.messageText, card.rect.width(), card.font);
                    if (parts.open && parts.open->contains(inCard)) openBubbleAdSource(*card.referral);
                }
            } else if (hit.media && hit.media->media.kind == BubbleMediaPlanItem::Kind::pending) {
                // A note still uploading has nothing to play: its player ignores every press.
            } else if (hit.media && hit.media->media.kind == BubbleMediaPlanItem::Kind::voice) {
                // The player's play button, waveform or speed pill.
                const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
                const QPointF inRow = QPointF(mouse->position()) - QPointF(option.rect.topLeft()) - QPointF(_inset, 0);
                if (layout) _voiceRows->press(message, hit.media->media, hit.media->rect, inRow - layout->bodyRect().topLeft());
            } else if (hit.media && hit.media->media.kind == BubbleMediaPlanItem::Kind::video) {
                // The inline player: play, pause, full window, retry; shielded media take no press.
                const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
                const QPointF inRow = QPointF(mouse->position()) - QPointF(option.rect.topLeft()) - QPointF(_inset, 0);
                if (layout && !tutorialMaskingActive())
                    _videoRows->press(message, hit.media->media, hit.media->rect, inRow - layout->bodyRect().topLeft(), view);
            } else if (hit.media && hit.media->media.kind == BubbleMediaPlanItem::Kind::gallery) {
                // The tile under the press; the gaps between tiles open nothing.
                const auto layout = layoutFor(index, option.widget, rowWidthOf(option));
                const QPointF inRow = QPointF(mouse->position()) - QPointF(option.rect.topLeft()) - QPointF(_inset, 0);
                const QPointF inBody = layout ? inRow - layout->bodyRect().topLeft() : QPointF();
                if (galleryStatus(message, hit.media->media).unavailable) {
                    // The notice card: only its "Charger" button does something (shielded: nothing).
                    if (!tutorialMaskingActive() && bubbleGalleryLoadButtonRect(hit.media->rect).contains(inBody))
                        _pixmaps->reload(message, hit.media->media.gallery);
                } else if (const auto tile = bubbleGalleryTileAt(hit.media->media, hit.media->rect, inBody))
                    emit mediaActivated(index, *tile);
            } else if (hit.media) emit mediaActivated(index, hit.media->media);
            return true;
        case ChatBubbleHit::Kind::surface:
        case ChatBubbleHit::Kind::none: return false;
        }
        return false;
    }
    case QEvent::MouseMove: {
        if (!view) return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const ChatBubbleHit hit = hitAt(index, option, mouse->position().toPoint());
        const auto kind = hit.kind;
        // A note still uploading takes no press: no hand over it.
        const bool inert = kind == ChatBubbleHit::Kind::media && hit.media &&
                           hit.media->media.kind == BubbleMediaPlanItem::Kind::pending;
        const bool hand = kind == ChatBubbleHit::Kind::link || kind == ChatBubbleHit::Kind::copyControl ||
                          kind == ChatBubbleHit::Kind::openBlocker || kind == ChatBubbleHit::Kind::voiceDownload ||
                          kind == ChatBubbleHit::Kind::voiceRetry || (kind == ChatBubbleHit::Kind::media && !inert) ||
                          kind == ChatBubbleHit::Kind::checkbox;
        if (hand) view->viewport()->setCursor(Qt::PointingHandCursor);
        else view->viewport()->unsetCursor();
        // paint() works out the hover of the copy control from the cursor, so the row is redrawn
        // as the mouse moves over it. The false below leaves the move to the view as well.
        view->viewport()->update(option.rect);
        return false;
    }
    default: return false;
    }
}

// Picks a tooltip by what lies under the mouse: the pill's items first, then the failure box, then
// the controls of a voice note or video. Other help events go to the base class.
bool ChatBubbleDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto layout = layoutFor(index, view, rowWidthOf(option));
    if (!layout || layout->kind() != ChatBubbleLayout::Kind::bubble) return false;
    const QPointF local = QPointF(event->pos()) - QPointF(option.rect.left() + _inset, option.rect.top());
    QString tip;
    if (layout->pillRect().contains(local)) {
        // Pill items are looked up in the pill's own coordinates. A point between two items gives
        // null and so no text.
        if (const auto *item = layout->pill().itemAt(local - layout->pillRect().topLeft())) {
            if (item->slot == BubbleMetaSlot::copyButton) tip = QStringLiteral("Copier le texte");
            else if (item->slot == BubbleMetaSlot::statusIcon && item->status) tip = item->status->text;
        }
    } else if (layout->failure() && layout->failureRect().contains(local)) {
        tip = layout->failure()->tooltip;
    } else if (const ChatBubbleHit hit = layout->hitTest(local); hit.kind == ChatBubbleHit::Kind::media && hit.media) {
        // The painted media controls: the voice player's play button, the video's full-window button.
        const auto *model = bubble_delegate::listModel(index);
        const Message *message = model ? model->messageAt(index.row()) : nullptr;
        const QPointF inBody = local - layout->bodyRect().topLeft();
        if (message && hit.media->media.kind == BubbleMediaPlanItem::Kind::voice)
            tip = _voiceRows->toolTipAt(*message, hit.media->media, hit.media->rect, inBody);
        else if (message && hit.media->media.kind == BubbleMediaPlanItem::Kind::video)
            tip = _videoRows->toolTipAt(*message, hit.media->media, hit.media->rect, inBody);
    }
    // Nothing to say here: a tooltip still open from a neighbouring spot is closed, as it would
    // otherwise stay beside the wrong part.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace kavelin::message
