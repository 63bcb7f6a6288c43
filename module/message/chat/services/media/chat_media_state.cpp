/*
 * Puts the chat media services back to their starting state with one call, so that tests do not
 * influence each other.
 */
#include "message/chat/services/media/chat_media_state.h"

#include "message/chat/services/media/chat_media_download_target.h"
#include "message/chat/services/media/chat_media_preview_probe.h"
#include "message/chat/services/media/chat_media_request_gate.h"
#include "message/chat/services/media/chat_media_resolution_cache.h"
#include "message/chat/services/media/chat_media_resolver.h"
#include "message/chat/services/media/chat_media_signed_urls.h"
#include "message/chat/services/media/chat_message_media_adapter.h"

namespace kavelin::message {

// Each service has its own reset. One that keeps shared state has to be listed here, or its state
// carries over into the next test.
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
