/*
 * Brings the media layer back to its starting state by calling, one after another, the reset of
 * each class that keeps process-wide state and then that of the download target; the calls are
 * synchronous and await nothing.
 */
#include "chat_media/chat_media_state.h"

#include "chat_media/chat_media_download_target.h"
#include "chat_media/chat_media_preview_probe.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_signed_urls.h"
#include "chat_media/chat_message_media_adapter.h"

namespace kavelin::message {

void resetChatMediaStateForTests() {
    ChatMediaSupport::resetForTests();
    ChatMediaResolutionCache::resetForTests();
    ChatMediaResolver::resetForTests();
    ChatMessageMediaAdapter::resetForTests();
    ChatMediaPreviewProbe::resetForTests();
    ChatMediaRequestGate::resetShared();
    resetChatMediaDownloadTargetForTests();
}

} // namespace kavelin::message
