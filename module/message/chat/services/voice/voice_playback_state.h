#pragma once

#include <QString>
#include <optional>

// What every voice bubble and the mini player show. An immutable value; times in milliseconds.
struct VoicePlaybackState {
    std::optional<QString> trackId;
    std::optional<QString> conversationId;
    std::optional<QString> url;
    std::optional<QString> title;
    qint64 position = 0;
    qint64 duration = 0;
    bool playing = false;
    bool loading = false;
    bool error = false;

    bool operator==(const VoicePlaybackState &) const = default;
};

// What a copy replaces: an absent member keeps the old value; for the four texts a given
// `std::optional<QString>{}` clears it.
struct VoicePlaybackStatePatch {
    std::optional<std::optional<QString>> trackId;
    std::optional<std::optional<QString>> conversationId;
    std::optional<std::optional<QString>> url;
    std::optional<std::optional<QString>> title;
    std::optional<qint64> position;
    std::optional<qint64> duration;
    std::optional<bool> playing;
    std::optional<bool> loading;
    std::optional<bool> error;
};

VoicePlaybackState copyVoicePlaybackState(const VoicePlaybackState &state, const VoicePlaybackStatePatch &patch);
