#pragma once

#include "ai_tray/owner_global_controls.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The owner's side of the AI tray's state (held by the tray's controller): the global controls as
// the server said them and as the owner edits them, the section's visibility, and the WhatsApp
// inbound editor's drafts with the state of their last load or save. The edits here are plain
// changes of the drafts and the working copy; nothing is sent.
struct AiTrayOwnerState {
    // The owner's side: what the server last said, and the working copy the panel edits.
    std::optional<OwnerGlobalControls> ownerControls;
    std::optional<OwnerGlobalControls> ownerControlsEdit;
    bool ownerControlsLoading = false;
    bool ownerControlsSaving = false;
    std::optional<QString> ownerControlsError;
    QString workerUrlEdit;
    QString ownerControlsVisibility = OwnerControlsVisibilityState::collapsed;
    bool ownerControlsPrefsHydrated = false;

    // The WhatsApp inbound editor's drafts and the state of its last load or save.
    OwnerInboundProfiles whatsappInboundProfileDrafts;
    OwnerInboundRules whatsappInboundRuleDrafts;
    OwnerQuickReplyCatalog whatsappInboundQuickReplyCatalog;
    bool whatsappInboundSourceLoaded = false;
    bool whatsappInboundRouterAvailable = true;
    bool whatsappInboundLegacyRulesAvailable = true;
    qint64 whatsappInboundProfileCount = 0;
    qint64 whatsappInboundRuleCount = 0;
    std::optional<QString> whatsappInboundProfileError;
    std::optional<QString> whatsappInboundRuleError;
    bool whatsappInboundSaving = false;
    // Goes up each time the drafts are replaced from the backend: the editor's fields then show
    // the records' values again (and keep the owner's typing otherwise).
    quint64 whatsappInboundDraftsGeneration = 0;

    // The drafts' views the editor offers.
    const OwnerInboundProfiles &availableWhatsAppInboundResponseProfiles() const { return whatsappInboundProfileDrafts; }
    // The active profiles; all of them when none is.
    OwnerInboundProfiles activeWhatsAppInboundResponseProfiles() const;
    QString defaultWhatsAppInboundResponseProfileCode() const;
    const OwnerQuickReplyCatalog &availableWhatsAppQuickReplies() const { return whatsappInboundQuickReplyCatalog; }
    bool ownerControlsHidden() const { return ownerControlsVisibility == OwnerControlsVisibilityState::hidden; }
    bool ownerControlsCollapsed() const { return ownerControlsVisibility == OwnerControlsVisibilityState::collapsed; }
    // Any owner load or save runs.
    bool ownerBusy() const { return ownerControlsLoading || ownerControlsSaving || whatsappInboundSaving; }


    // The working copy, else the last read; none before the first answer.
    const OwnerGlobalControls *workingControls() const;
    // Edits of the working copy; nothing without controls.
    void editWorkingCopy(const OwnerGlobalControls::Changes &changes);

    // The catalogue's "stop_ack" (as stored), else its first shortcut, else "stop_ack".
    QString defaultWhatsAppQuickReplyShortcut() const;
    // New drafts, named after `nowMillis`, ordered after the others.
    void addWhatsAppInboundRule(qint64 nowMillis);
    void addWhatsAppInboundResponseProfile(qint64 nowMillis);
    // Outside the list: nothing.
    void updateWhatsAppInboundRuleAt(int index, const OwnerWhatsAppInboundRule &rule);
    void updateWhatsAppInboundResponseProfileAt(int index, const OwnerWhatsAppInboundResponseProfile &profile);
    void removeWhatsAppInboundRuleAt(int index);
    void removeWhatsAppInboundResponseProfileAt(int index);
};

} // namespace kavelin::message
