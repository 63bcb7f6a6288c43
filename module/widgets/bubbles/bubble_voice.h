#pragma once

#include "voice_playback/voice_player_reading.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

class QPainter;

namespace kavelin::message {

// The inline voice player painted in a voice or audio bubble: a round play button, the waveform
// with its time, and the speed pill, in one rounded panel. Hit areas come from the same geometry.
struct BubbleVoiceGeometry {
    QRectF panel;    // without the strip reserved for the footer row
    QRectF play;     // the 36 × 36 circle
    QRectF waveform; // seeks on a press or drag
    QRectF label;
    QRectF pill;     // empty when the pill is not shown
};
BubbleVoiceGeometry bubbleVoiceGeometry(const QRectF &rect, double footerInset, bool pillShown, double speed);

// The block of a voice player in a bubble body `maxWidth` wide.
QSizeF bubbleVoiceBlockSize(double maxWidth);
inline constexpr double bubbleVoicePanelHeight = 46;

struct BubbleVoicePaint {
    VoicePlayerReading reading;
    QList<double> bars;          // the player's 160 bars
    QColor accent;               // the bubble's text colour
    QColor controlBackground;    // the look's media-control background
    double speed = 1.0;
    double footerInset = 0;      // the strip the panel reserves at its bottom
};
void paintBubbleVoice(QPainter &painter, const QRectF &rect, const BubbleVoicePaint &voice);

// The speed menu: one entry per step, the current one checked, drawn at `rect`.
struct VoiceSpeedMenuStyle {
    QColor surface;
    QColor outline;
    QColor onSurface;
    QColor primary;
};
QSizeF voiceSpeedMenuSize(double width);
void paintVoiceSpeedMenu(QPainter &painter, const QRectF &rect, double current, const VoiceSpeedMenuStyle &style);
// The speed under a point of the menu, or none.
std::optional<double> voiceSpeedMenuEntryAt(const QRectF &rect, const QPointF &point);

} // namespace kavelin::message
