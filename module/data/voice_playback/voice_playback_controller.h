#pragma once

#include "voice_playback/voice_playback_player.h"
#include "voice_playback/voice_playback_source_loader.h"
#include "voice_playback/voice_playback_state.h"
#include "voice_playback/voice_track.h"
#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// The one voice player of the process: one note sounds at a time, every bubble and the mini
// player read the same state, and a note that ends can hand over to the next. Every operation
// that supersedes earlier ones bumps a request counter, so a slower load never wins over a later
// tap, pause or stop. Loading and playing never fail to the caller (they end in the error state);
// pause, seek and stop pass a failure of the player on.
class VoicePlaybackController final : public QObject {
    Q_OBJECT
public:
    // The composition root's controller over the application's audio player, made on first use.
    static VoicePlaybackController &instance();
    // "Lecture audio impossible : " and why, for what a failed play threw (nothing: no reason known).
    static QString errorTextFor(std::exception_ptr error);

    // A controller over another player (tests); it follows the global speed like the shared one.
    VoicePlaybackController(std::unique_ptr<VoicePlaybackPlayer> player, Clock &clock, QObject *parent = nullptr);
    ~VoicePlaybackController() override;

    const VoicePlaybackState &state() const { return _state; }
    const std::optional<VoiceTrack> &currentTrack() const { return _current; }

    Task<void> play(VoiceTrack track);
    Task<void> togglePlay(VoiceTrack track);
    Task<void> toggleCurrent();
    Task<void> pause();
    Task<void> seek(qint64 positionMs);
    Task<void> seekTrack(VoiceTrack track, qint64 positionMs);
    Task<void> stop();
    bool isCurrent(const VoiceTrack &track) const { return _current && _current->id == track.id; }

    VoicePlaybackPlayer &player() const { return *_player; }

signals:
    void stateChanged(const VoicePlaybackState &state);

private:
    Task<void> resume();
    Task<void> restartCurrentTrack(VoiceTrack track);
    Task<void> activateResolvedTrack(VoiceTrack track, QString url, quint64 request, bool reload, bool restart);
    Task<void> watchPlay(Task<void> playing, quint64 request, bool requireTrack);
    bool requestIsCurrent(quint64 request, const QString &trackId) const;
    // Listeners hear of the new state only when it differs.
    void publish(VoicePlaybackState next);
    void publish(const std::function<void(VoicePlaybackState &)> &edit);
    // The failed note's state with why it failed (`error`: what was thrown, if anything).
    void setErrorState(std::exception_ptr error = nullptr);
    void handlePosition(qint64 positionMs);
    void handleDuration(qint64 durationMs);
    void handlePlayerState(VoicePlaybackProcessingState state);

    std::unique_ptr<VoicePlaybackPlayer> _player;
    VoicePlaybackSourceLoader _sourceLoader;
    VoicePlaybackState _state;
    std::optional<VoiceTrack> _current;
    std::optional<QString> _handledCompletion;
    Generation _request;
    bool _armed = true;
    QMetaObject::Connection _speedListener;
};

// Completed: the player says so, or the position reached the known length.
bool isVoicePlaybackCompleted(const VoicePlaybackState &state, const VoicePlaybackPlayer &player);

} // namespace kavelin::message
