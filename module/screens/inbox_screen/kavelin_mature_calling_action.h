#pragma once

#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QPointer>
#include <QString>

class QWidget;

namespace kavelin::message {
class WhatsAppCallingHeaderAction;
}

namespace kavelin::mature_workspace {

// The inbox chat panel's call button: shown for a WhatsApp conversation of this workspace with a
// phone, on a desktop platform.
struct KavelinMatureCallingAction {
    static bool shows(const workspace_inbox::KavelinWorkspaceInboxItem &row, bool phonePlatform);
    // Follows `row` with the action kept from the previous build, or makes one; none (and the
    // kept one released) when the row shows no call button.
    static message::WhatsAppCallingHeaderAction *build(QPointer<message::WhatsAppCallingHeaderAction> &kept,
                                                        const workspace_inbox::KavelinWorkspaceInboxItem &row,
                                                        const QString &workspaceId, bool phonePlatform,
                                                        QWidget *parent);
};

} // namespace kavelin::mature_workspace
