/*
 * Places the parts of a voice bubble so that the time pill and the author line straddle the lower
 * edge of the player's panel. Child sizes come in through measuring callbacks, because the width
 * left for one depends on the others. The bubble entry point accepts a body with a single voice or
 * pending block, wraps its known sizes in such callbacks, and turns the resulting rectangles into
 * top-left positions.
 */
#include "bubbles/voice_bubble_layout.h"

#include <algorithm>

namespace kavelin::message {

namespace voice_bubble_layout {
namespace {

QSizeF measured(const std::function<QSizeF(double)> &child, double maxWidth) {
    return child ? child(std::max(0.0, maxWidth)) : QSizeF(0, 0);
}

} // namespace
} // namespace voice_bubble_layout

VoiceBubbleBoundary layoutVoiceBubbleBoundary(const VoiceBubbleBoundaryInputs &in) {
    using voice_bubble_layout::measured;
    VoiceBubbleBoundary out;
    // std::clamp needs its upper bound not below the lower one, so a maxWidth of 100 with a
    // minWidth of 120 gives 120.
    const double w = std::clamp(in.content.width(), in.minWidth, std::max(in.minWidth, in.maxWidth));
    // Measured twice: this pass only tells whether there is an author, which costs the meta 48 of
    // width; the second fits the author into what the meta left, less a gap of 8.
    QSizeF author = measured(in.author, w);
    const QSizeF meta = measured(in.meta, author.height() > 0 ? w - 48 : w);
    author = measured(in.author, w - meta.width() - 8);
    const double row = std::max(meta.height(), author.height());
    // Only a player's panel reserves the strip; a plain body keeps its height.
    out.footerInset = in.panelBottom ? std::max(0.0, row / 2 - 4) : 0.0;
    out.content = QRectF(0, 0, in.content.width(), in.content.height() + out.footerInset);
    const QSizeF footer = measured(in.footer, w);
    out.centreLine = in.panelBottom ? *in.panelBottom + out.footerInset : out.content.height() + row / 2 + 3;
    out.meta = QRectF(w - meta.width(), out.centreLine - meta.height() / 2, meta.width(), meta.height());
    out.author = QRectF(0, out.centreLine - author.height() / 2, author.width(), author.height());
    double bottom = std::max(out.content.height(), out.centreLine + row / 2);
    if (footer.height() > 0) bottom += 3;
    out.footer = QRectF(0, bottom, footer.width(), footer.height());
    out.size = QSizeF(w, std::min(in.maxHeight, bottom + footer.height()));
    return out;
}

double voiceCaptionGap(bool insideVoiceBubble, double textScale) {
    return insideVoiceBubble ? std::max(20.0, 12 * textScale) : 8.0;
}

} // namespace kavelin::message

namespace kavelin::message {

std::optional<BubbleContentPlacement> voiceBubbleContentPlacement(const BubbleContentSizes &s,
                                                                  const BubbleBodyLayout &body) {
    const auto &blocks = body.blocks();
    // A note still uploading is the same player, inert: it is placed alike.
    const bool player = blocks.size() == 1 && blocks.first().kind == BubbleBodyBlock::Kind::media &&
                        (blocks.first().media.kind == BubbleMediaPlanItem::Kind::voice ||
                         blocks.first().media.kind == BubbleMediaPlanItem::Kind::pending);
    if (!player) return std::nullopt;
    VoiceBubbleBoundaryInputs in;
    // The body's height already holds the strip, so it comes off here; the layout adds its own
    // inset back.
    const double panel = std::max(0.0, s.body.height() - voiceBlockFooterStrip);
    in.content = QSizeF(s.body.width(), panel);
    in.panelBottom = panel;
    in.maxWidth = s.maxWidth;
    in.meta = [pill = s.pill](double) { return pill; };
    in.author = [footer = s.footer](double maxWidth) { return QSizeF(std::min(footer.width(), maxWidth), footer.height()); };
    in.footer = [failure = s.failure](double) { return failure; };
    const VoiceBubbleBoundary out = layoutVoiceBubbleBoundary(in);
    BubbleContentPlacement placement;
    placement.body = QPointF(0, 0);
    placement.pill = out.meta.topLeft();
    placement.footer = out.author.topLeft();
    placement.failure = out.footer.topLeft();
    placement.size = out.size;
    placement.footerSharesRow = true;
    // The same width the layout offered the author, so the real line wraps or shortens as it was
    // measured.
    placement.footerMaxWidth = std::max(0.0, out.size.width() - s.pill.width() - 8);
    return placement;
}

} // namespace kavelin::message
