/*
 * Decides whether a row gets a call button, and keeps one button across builds by pointing it at
 * the new row instead of making another.
 */
#include "inbox_screen/kavelin_mature_calling_action.h"

#include "inbox_screen/kavelin_mature_chat_header.h"
#include "chat_header_actions/whatsapp_calling_header_action.h"

namespace kavelin::mature_workspace {

bool KavelinMatureCallingAction::shows(const workspace_inbox::KavelinWorkspaceInboxItem &row, bool phonePlatform) {
    return !phonePlatform && KavelinMatureChatHeader::canManageNumber(row);
}

message::WhatsAppCallingHeaderAction *KavelinMatureCallingAction::build(
    QPointer<message::WhatsAppCallingHeaderAction> &kept, const workspace_inbox::KavelinWorkspaceInboxItem &row,
    const QString &workspaceId, bool phonePlatform, QWidget *parent) {
    if (!shows(row, phonePlatform)) {
        if (kept) {
            // Deletion waits for the event loop, so the button is hidden now and the caller's
            // pointer cleared below; a build before the deletion then makes a new button instead
            // of reusing this one.
            kept->hide();
            kept->deleteLater();
        }
        kept = nullptr;
        return nullptr;
    }
    const std::optional<QString> workspace = workspaceId.isEmpty() ? std::nullopt : std::optional(workspaceId);
    if (kept) kept->setConversation(row.conversation->id, workspace);
    else kept = new message::WhatsAppCallingHeaderAction(row.conversation->id, workspace, parent);
    return kept.data();
}

} // namespace kavelin::mature_workspace
