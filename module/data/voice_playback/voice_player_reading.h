#pragma once

#include "voice_playback/voice_playback_state.h"

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace kavelin::message {

// What one inline player shows, read from the shared playback state: only the player whose track
// is the current one shows live flags and position, the others show their note at rest.
struct VoicePlayerReading {
    bool current = false;
    bool loading = false;
    bool error = false;
    QString errorText; // why a failed note does not play, said in place of its waveform
    bool playing = false;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    std::optional<double> progress; // none without a known duration
    QString label;                  // the total at rest or at 0, else the position
    bool speedPillShown = true;     // not for a failed note
    bool speedPillEnabled = true;   // not while loading
    bool seekable = true;           // not for a failed note, nor without a duration
};
VoicePlayerReading readVoicePlayer(const VoicePlaybackState &state, const QString &trackId,
                                   std::optional<qint64> durationInput);

// Where a tap or drag at `dx` of a waveform `width` wide seeks a note of `totalMs`: none when
// there is no width or no duration.
std::optional<qint64> voiceSeekTarget(qint64 totalMs, double dx, double width);

// The floating player's title of a note: "Note vocale - " and the trimmed title, or "Note vocale".
QString voiceNoteTitle(const std::optional<QString> &title);

// The speed menu's place in its overlay, in overlay coordinates.
struct VoiceSpeedMenuPlacement {
    double left = 0;
    double width = 0;
    double bottomDistance = 0; // from the overlay's bottom edge to the menu's bottom edge
    double maxHeight = 0;      // a taller list scrolls
};
VoiceSpeedMenuPlacement placeVoiceSpeedMenu(QSizeF overlay, const QRectF &pill, const QMarginsF &safeArea,
                                            double textScale);

// The speed pill's gestures and its menu (shown or hidden), shared by every painted pill.
class VoiceSpeedPillGestures {
public:
    bool menuShown() const { return _menuShown; }
    bool enabled() const { return _enabled; }
    // A disabled pill still shows the speed but ignores gestures; becoming disabled closes the menu.
    void setEnabled(bool enabled);
    void tap();       // close the menu, then the next speed
    void doubleTap(); // back to 1× and close
    void longPress(); // open or close the menu
    void select(double speed);
    void close();     // a tap outside, a scroll of the list

private:
    bool _enabled = true;
    bool _menuShown = false;
};

} // namespace kavelin::message
