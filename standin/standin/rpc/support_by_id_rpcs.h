#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace standin {

class StandinServer;

// The support inbox's reads by conversation id, schema "chat", answered from the seeded
// conversations for an agent of each conversation's workspace (an unknown id, or one of a
// workspace where the caller is no agent, gives no row; a caller who is no agent at all is
// refused as the hosted row security would):
// - "support_conversation_headers_by_ids_v1" (`p_conv_ids`): header rows, without the
//   assignment's badge and colour;
// - "support_conversation_header_v3" and "support_conversation_header_v2" (`p_conv_id`): one
//   header row, or none;
// - "support_inbox_get_light_by_conv_id_v1" and "support_inbox_get_by_conv_id_v1"
//   (`p_conv_id`): one list row, or none;
// - "support_assignment_state_v5" (`p_conversation_id`): the assigned agent's name, badge and
//   colour, or none when nobody is assigned;
// - "support_inbox_light_rows_by_ids_v1" and "support_inbox_rows_by_ids_v1" (`p_conv_ids`):
//   list rows, in no particular order.
// `answered`, when given, sees each answer's name and body as sent (a bench weighs them).
void installSupportByIdRpcs(StandinServer &server,
                            std::function<void(const QString &rpc, const QByteArray &body)> answered = {});

// The support inbox's read marks, schema "chat", for an agent of the conversation's workspace:
// "support_mark_read_v5" sets the stored unread count to 0 and "support_mark_unread_v5" to 1
// (`p_conversation_id` only). An unknown id, or one of a workspace where the caller is no
// agent, is refused as not found; a caller who is no agent at all as the row security would.
void installSupportReadStateRpcs(StandinServer &server);


// Answers `rpc` as a function this backend does not have (PGRST202), so that its caller's
// fallback is reached.
void makeSupportRpcAbsent(StandinServer &server, const QString &rpc);

} // namespace standin
