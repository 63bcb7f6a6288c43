#pragma once

#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

namespace kavelin::message {

// A voice bubble's footer row (time, ticks, "sent by") is centred on the lower edge of the
// player's rounded panel; the panel grows downwards by just enough to hold the row's upper half.
struct VoiceBubbleBoundaryInputs {
    // The content (the body holding the player) before any reserved strip.
    QSizeF content;
    // The bottom edge of the player's panel in content coordinates before the strip; none when
    // the content holds no player (then the row sits 3 below the content).
    std::optional<double> panelBottom;
    double minWidth = 0;
    double maxWidth = 1e9;
    double maxHeight = 1e9;
    // Children measured at a maximum width.
    std::function<QSizeF(double maxWidth)> meta;   // the time pill with its ticks
    std::function<QSizeF(double maxWidth)> author; // "sent by"; none or 0 × 0 without one
    std::function<QSizeF(double maxWidth)> footer; // a failed message's status; none or 0 high
};

struct VoiceBubbleBoundary {
    double footerInset = 0; // the strip the panel reserves at its bottom
    QRectF content;         // with the strip
    double centreLine = 0;
    QRectF meta;
    QRectF author;
    QRectF footer;
    QSizeF size;
};

VoiceBubbleBoundary layoutVoiceBubbleBoundary(const VoiceBubbleBoundaryInputs &in);

// The gap between a medium and its caption: 8 outside a voice bubble; inside, 12 × the text
// scale but at least 20.
double voiceCaptionGap(bool insideVoiceBubble, double textScale);

} // namespace kavelin::message

#include "bubbles/chat_bubble.h"

namespace kavelin::message {

// The strip a voice block reserves below its panel for the standard time pill (18 high).
inline constexpr double voiceBlockFooterStrip = 5;
// A voice bubble's placement (a body that is one voice player): the pill and the "sent by" line
// centred on the panel's lower edge, the failure box below; none for any other body.
std::optional<BubbleContentPlacement> voiceBubbleContentPlacement(const BubbleContentSizes &sizes,
                                                                  const BubbleBodyLayout &body);

} // namespace kavelin::message
