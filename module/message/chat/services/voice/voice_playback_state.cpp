/*
 * Builds the next playback state by copying the old one and overwriting just the members the patch
 * carries, so the state passed in stays unchanged.
 */
#include "message/chat/services/voice/voice_playback_state.h"

VoicePlaybackState copyVoicePlaybackState(const VoicePlaybackState &state, const VoicePlaybackStatePatch &patch) {
    VoicePlaybackState out = state;
    if (patch.trackId) out.trackId = *patch.trackId;
    if (patch.conversationId) out.conversationId = *patch.conversationId;
    if (patch.url) out.url = *patch.url;
    if (patch.title) out.title = *patch.title;
    if (patch.position) out.position = *patch.position;
    if (patch.duration) out.duration = *patch.duration;
    // Tests presence, not the flag's value: a patch holding false passes and stops playing.
    if (patch.playing) out.playing = *patch.playing;
    if (patch.loading) out.loading = *patch.loading;
    if (patch.error) out.error = *patch.error;
    return out;
}
