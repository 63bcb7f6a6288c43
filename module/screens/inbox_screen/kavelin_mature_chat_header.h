#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_header_actions/messenger_protection_action.h"
#include "chat_header_actions/whatsapp_calling_header_action.h"
#include "chat_header/chat_header.h"
#include "partner_loader/partner_data.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::message {
class ChatConversationHeader;
class PartnerLoader;
}

namespace supabase {
class SupabaseClient;
}

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

class KavelinMatureActionCoordinator;
class KavelinMatureHeaderAssignmentControl;
class KavelinMatureHeaderConversationActions;
class KavelinMatureWorkspaceController;

struct KavelinMatureChatHeaderInputs {
    KavelinWorkspaceInboxItem row;
    // The screen controller: the selected row it follows, the capabilities, the selection it clears.
    QPointer<KavelinMatureWorkspaceController> controller;
    // Reloads the screen's view of the conversation after a confirmed protection change.
    std::function<Task<void>()> refreshAfterChange;
    // The screen's conversation actions: the assignment control, the actions menu and the right
    // click run them; none: the header offers none of them.
    std::shared_ptr<KavelinMatureActionCoordinator> coordinator;
    // The conversation's starred and pinned messages; none: no button for them.
    std::function<void()> openImportant;
    std::function<void()> openPinned;
    KavelinPrivacyMaskingController *privacy = nullptr; // none: the process-wide mode
    MessengerProtectionClient protection;                // default: the shared backend client
    bool phonePlatform = false;                          // Android or iOS (never in this build)
    // Reads who the customer is beyond the row (invoice reference, support period, presence);
    // off: the header shows the row alone.
    bool resolvesPartner = false;
    supabase::SupabaseClient *partnerClient = nullptr; // nullptr: the application's client
};

// The open conversation's header in the inbox's chat panel: who the customer is, from the
// selected row, in the generic chat header, and the controls that need no action runner (the
// Messenger protection, close). It keeps no state of its own: it is built again from the
// controller's current row, its capabilities and the privacy mode whenever one of them changes.
class KavelinMatureChatHeader final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureChatHeader(KavelinMatureChatHeaderInputs inputs, QWidget *parent = nullptr);

    const KavelinWorkspaceInboxItem &row() const { return _inputs.row; }
    bool isMasked() const { return _masked; }
    ChatHeader *header() const;
    // The shared header of an open conversation around it.
    ChatConversationHeader *conversationHeader() const { return _header; }
    // None unless the protection button is shown.
    MessengerProtectionAction *protectionAction() const { return _protectionShown ? _protection.data() : nullptr; }
    // None unless the WhatsApp call button is shown.
    WhatsAppCallingHeaderAction *callingAction() const;
    // None without the can-assign capability or a coordinator.
    KavelinMatureHeaderAssignmentControl *assignmentControl() const;
    // None when the agent has no conversation action or there is no coordinator.
    KavelinMatureHeaderConversationActions *conversationActions() const;
    // The conversation's context menu at `globalPosition`, as a right click opens it.
    void openContextMenu(QPoint globalPosition);
    // The counterpart the header shows beside the row's identity (none until the loader told one).
    const std::optional<PartnerData> &partner() const { return _partner; }
    // The counterpart a row already names, for the loader to show at once.
    static PartnerData partnerOf(const KavelinWorkspaceInboxItem &row);
    // The loader's facts laid over the row's identity: invoice reference, support period, presence.
    static void addPartnerFacts(ChatHeaderInputs &in, const PartnerData &partner);
    // Copies the customer's phone and says so; nothing while masked, foreign or without phone.
    void copyPhone();

    // The rules of a build, pure.
    // The conversation's confidential projection says it belongs to another workspace.
    static bool isForeign(const KavelinWorkspaceInboxItem &row);
    // A WhatsApp conversation of this workspace with a phone.
    static bool canManageNumber(const KavelinWorkspaceInboxItem &row);
    static QList<LabelChipData> labelChips(const KavelinWorkspaceInboxItem &row);
    static bool hasConversationActions(const KavelinActionCapabilities &capabilities, bool canManageNumber);
    // A Messenger conversation of this workspace, for an agent who has conversation actions.
    static bool showsProtection(const KavelinWorkspaceInboxItem &row, const KavelinActionCapabilities &capabilities);
    // What the generic header shows of the row (no callbacks, no views).
    // `now`: the screen's time for the member's status marks (none: the root clock's).
    static ChatHeaderInputs identityInputs(const KavelinWorkspaceInboxItem &row, bool masked, bool phonePlatform,
                                           std::optional<Instant> now = std::nullopt);
    // "kavelin.chat_header.v2|token=…|name=…|…": what the header shows, for automated checks.
    static QString semanticIdentifier(const KavelinWorkspaceInboxItem &row, bool masked, bool assignment, bool actions);

protected:
    bool event(QEvent *event) override;

private:
    void follow();
    void rebuild();
    // Shows the header's copies of the narrow strip's buttons only when the strip is not shown.
    void followWidth();
    KavelinActionCapabilities capabilities() const;

    KavelinMatureChatHeaderInputs _inputs;
    bool _masked = false;
    bool _built = false;
    KavelinActionCapabilities _builtCapabilities;
    KavelinWorkspaceInboxItem _builtRow;
    bool _builtMasked = false;
    ChatConversationHeader *_header = nullptr;
    // Kept across builds, so a change in progress and the state it read survive a rebuild.
    QPointer<MessengerProtectionAction> _protection;
    bool _protectionShown = false;
    QPointer<WhatsAppCallingHeaderAction> _calling;
    QPointer<KavelinMatureHeaderAssignmentControl> _assignment;
    QPointer<KavelinMatureHeaderConversationActions> _actions;
    // The saved messages and catalogue buttons the narrow strip shows too.
    QList<QPointer<QWidget>> _stripTwins;
    QPointer<PartnerLoader> _partnerLoader;
    std::optional<PartnerData> _partner;
    std::optional<PartnerData> _builtPartner;
};

} // namespace kavelin::mature_workspace
