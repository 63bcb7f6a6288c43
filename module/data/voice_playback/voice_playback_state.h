#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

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
    QString errorText; // with `error`: "Lecture audio impossible : " and why

    bool operator==(const VoicePlaybackState &) const = default;
};

} // namespace kavelin::message
