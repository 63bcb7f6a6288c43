/*
 * Works out what a voice player draws and how its speed pill reacts, apart from any widget.
 * readVoicePlayer, voiceSeekTarget, voiceNoteTitle and placeVoiceSpeedMenu compute their answer
 * from their arguments alone. VoiceSpeedPillGestures keeps only whether the pill is enabled and
 * its menu open; the speed itself goes to the shared VoicePlaybackSpeed, so a gesture on one pill
 * changes the speed for all of them.
 */
#include "voice_playback/voice_player_reading.h"

#include "voice_playback/voice_playback_speed.h"

#include <algorithm>
#include <cmath>

namespace kavelin::message {

VoicePlayerReading readVoicePlayer(const VoicePlaybackState &state, const QString &trackId,
                                   std::optional<qint64> durationInput) {
    VoicePlayerReading r;
    r.current = state.trackId && *state.trackId == trackId;
    r.loading = r.current && state.loading;
    r.error = r.current && state.error;
    if (r.error) r.errorText = state.errorText;
    r.playing = r.current && state.playing;
    r.positionMs = r.current ? state.position : 0;
    // A live duration of 0 means not known yet, so the caller's figure stands in, with none or a
    // negative one read as 0.
    r.durationMs = r.current && state.duration != 0 ? state.duration : std::max<qint64>(0, durationInput.value_or(0));
    if (r.durationMs > 0) r.progress = std::clamp(double(r.positionMs) / double(r.durationMs), 0.0, 1.0);
    if (r.error) {
        r.progress.reset();
        r.speedPillShown = false;
        r.seekable = false;
    }
    r.speedPillEnabled = !r.loading;
    if (r.durationMs <= 0) r.seekable = false;
    // Must follow the error branch: a failed note has lost its progress there and so is labelled
    // with its total.
    const bool atRest = !r.progress || *r.progress == 0;
    r.label = formatVoicePlaybackDuration(atRest ? r.durationMs : r.positionMs);
    return r;
}

std::optional<qint64> voiceSeekTarget(qint64 totalMs, double dx, double width) {
    // With 0.0 as the first argument a NaN width also becomes 0 and gives no target.
    width = std::max(0.0, width);
    if (width <= 0 || totalMs <= 0) return std::nullopt;
    const double x = std::clamp(std::isfinite(dx) ? dx : 0.0, 0.0, width);
    // A tap at 50 of a width of 200 in a 10000 ms note seeks to 2500 ms.
    return std::clamp<qint64>(qint64(std::llround(double(totalMs) * x / width)), 0, totalMs);
}

QString voiceNoteTitle(const std::optional<QString> &title) {
    const QString trimmed = title.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Note vocale") : QStringLiteral("Note vocale - ") + trimmed;
}

VoiceSpeedMenuPlacement placeVoiceSpeedMenu(QSizeF overlay, const QRectF &pill, const QMarginsF &safeArea,
                                            double textScale) {
    VoiceSpeedMenuPlacement m;
    // The 16 leaves 8 on each side; at a text scale of 2 the wanted width is 46 * 2 + 30 = 122.
    m.width = std::min(overlay.width() - safeArea.left() - safeArea.right() - 16, std::max(76.0, 46 * textScale + 30));
    const double lowest = safeArea.left() + 8;
    const double highest = overlay.width() - safeArea.right() - m.width - 8;
    // Right edges line up when there is room; the left bound wins in a cramped overlay.
    m.left = std::max(lowest, std::min(pill.left() + pill.width() - m.width, highest));
    m.bottomDistance = overlay.height() - pill.top() + 6;
    // The 14 is the gap of 6 above the pill plus a margin of 8 below the safe area's top.
    m.maxHeight = std::max(0.0, pill.top() - safeArea.top() - 14);
    return m;
}

void VoiceSpeedPillGestures::setEnabled(bool enabled) {
    _enabled = enabled;
    if (!enabled) close();
}

void VoiceSpeedPillGestures::tap() {
    if (!_enabled) return;
    close();
    VoicePlaybackSpeed::current().cycleNext();
}

void VoiceSpeedPillGestures::doubleTap() {
    if (!_enabled) return;
    VoicePlaybackSpeed::current().setValue(1.0);
    close();
}

void VoiceSpeedPillGestures::longPress() {
    if (!_enabled) return;
    _menuShown = !_menuShown;
}

// Needs no check of the enabled flag: disabling closes the menu, and longPress cannot open it
// again until the pill is enabled.
void VoiceSpeedPillGestures::select(double speed) {
    VoicePlaybackSpeed::current().setValue(speed);
    close();
}

void VoiceSpeedPillGestures::close() { _menuShown = false; }

} // namespace kavelin::message
