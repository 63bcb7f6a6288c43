#pragma once

namespace standin {

class StandinServer;

// The chat view model's side of schema "chat": the message windows (v2, v1, the keyset window
// of member conversations and the archive) over the tables "messages" and "messages_archive",
// the view "messages_ui_v1", the open-conversation touch and close, member and direct blocking,
// the WhatsApp window status, the conversation header (v3, or only v2 for a conversation whose
// row says "header_v3_missing"), read and unread marks, and who the caller is. The caller must
// be an agent of the conversation's workspace; anyone else is refused.
void installChatRpcs(StandinServer &server);

} // namespace standin
