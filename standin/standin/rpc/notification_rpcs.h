#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <memory>

namespace standin {

class StandinServer;

// How `chat.kavelin_notification_preview_v3` wraps its answer: under "row", under "data", as the
// bare object, as a list of one object; or naming another workspace (which a client refuses).
enum class NotificationPreviewShape { row, data, bare, list, otherWorkspace };

// What a test scripts of the notification functions.
struct NotificationRpcsState {
    NotificationPreviewShape previewShape = NotificationPreviewShape::row;
    bool raiseOnCustomerMessages = true; // inbound messages raise one notification row per agent
    // Each call of the push endpoint functions, in order: {"rpc": name, "params": parameters}.
    Json endpointCalls = Json::array();
};

// The notification backend: the table `kavelin_notification.events` (read by its recipient only;
// its inserts reach realtime subscribers filtering on `recipient_user_id`), the preview function
// of schema `chat` projecting a conversation for an agent of its workspace, the per-user and
// per-workspace preferences (`kavelin_notification_preferences_get_v1` / `_set_v1`), and the
// route "POST /standin/v1/customer-message" that makes a customer write (in the conversation
// named by `conversation_id`, else the most recent one), as the simulator's customers do. Every
// inbound message of `chat.messages`, however written, inserts one row per active agent of the
// conversation's workspace. The push endpoints of an installation live in
// `kavelin_notification.endpoints` (user, token, platform, workspace), changed by
// `kavelin_notification_endpoint_attach_v1`, `_detach_v1` and `_reconcile_v1`, each recorded.
std::shared_ptr<NotificationRpcsState> installNotificationRpcs(StandinServer &server);

namespace notification_rows {
// One notification row for `recipient`, as the backend writes it for a new customer message.
Json eventRow(const QString &id, const Json &conversation, const QString &recipient, const QString &createdAt);
} // namespace notification_rows

} // namespace standin
