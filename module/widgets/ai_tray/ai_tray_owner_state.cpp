/*
 * Edits the owner's drafts in memory and picks the defaults that a new draft starts from. A new
 * rule takes its profile code from the active profiles, and a new profile takes its shortcut from
 * the quick-reply catalogue; fixed codes step in when those lists hold nothing usable. Edits by
 * position check the range first, and an edit of the controls builds on the working copy, or on
 * the last read when there is no working copy yet.
 */
#include "ai_tray/ai_tray_owner_state.h"

namespace kavelin::message {

OwnerInboundProfiles AiTrayOwnerState::activeWhatsAppInboundResponseProfiles() const {
    OwnerInboundProfiles active;
    for (const OwnerWhatsAppInboundResponseProfile &profile : whatsappInboundProfileDrafts)
        if (profile.isActive) active.append(profile);
    // With A and B both inactive the result is A and B; once B is active it is B alone. It is
    // empty only when there are no drafts.
    return active.isEmpty() ? whatsappInboundProfileDrafts : active;
}

QString AiTrayOwnerState::defaultWhatsAppInboundResponseProfileCode() const {
    for (const OwnerWhatsAppInboundResponseProfile &profile : activeWhatsAppInboundResponseProfiles())
        if (!profile.code.trimmed().isEmpty()) return profile.code;
    // Reached when no listed profile has a non-blank code, so the result need not name an existing
    // draft.
    return QStringLiteral("country_sequence");
}

const OwnerGlobalControls *AiTrayOwnerState::workingControls() const {
    if (ownerControlsEdit) return &*ownerControlsEdit;
    return ownerControls ? &*ownerControls : nullptr;
}

void AiTrayOwnerState::editWorkingCopy(const OwnerGlobalControls::Changes &changes) {
    // The first edit creates the working copy and leaves ownerControls as the server gave it.
    if (const OwnerGlobalControls *base = workingControls()) ownerControlsEdit = base->copyWith(changes);
}

QString AiTrayOwnerState::defaultWhatsAppQuickReplyShortcut() const {
    // Matching ignores case and outer spaces, but the stored spelling is returned.
    for (const OwnerWhatsAppQuickReplyCatalogItem &item : whatsappInboundQuickReplyCatalog)
        if (item.shortcut.trimmed().compare(QLatin1String("stop_ack"), Qt::CaseInsensitive) == 0) return item.shortcut;
    for (const OwnerWhatsAppQuickReplyCatalogItem &item : whatsappInboundQuickReplyCatalog)
        if (!item.shortcut.trimmed().isEmpty()) return item.shortcut;
    return QStringLiteral("stop_ack");
}

void AiTrayOwnerState::addWhatsAppInboundRule(qint64 nowMillis) {
    OwnerWhatsAppInboundRule rule;
    rule.code = QStringLiteral("rule_") + QString::number(nowMillis);
    rule.label = QStringLiteral("Nouvelle règle");
    rule.triggerValue = QStringLiteral("OUI");
    rule.matchScope = QStringLiteral("button_only");
    rule.responseProfileCode = defaultWhatsAppInboundResponseProfileCode();
    rule.isActive = true;
    // Computed from the list's size: with two drafts present, the new one gets (2 + 1) * 10 = 30.
    rule.sortOrder = (whatsappInboundRuleDrafts.size() + 1) * 10;
    whatsappInboundRuleDrafts.append(rule);
}

void AiTrayOwnerState::addWhatsAppInboundResponseProfile(qint64 nowMillis) {
    OwnerWhatsAppInboundResponseProfile profile;
    profile.code = QStringLiteral("profile_") + QString::number(nowMillis);
    profile.label = QStringLiteral("Nouveau profil");
    profile.isActive = true;
    profile.sortOrder = (whatsappInboundProfileDrafts.size() + 1) * 10;
    // With an empty catalogue the profile keeps the record's own default action and config.
    if (!whatsappInboundQuickReplyCatalog.isEmpty()) {
        profile.actionKind = QStringLiteral("quick_reply_shortcut");
        profile.config = Json{{"shortcut", defaultWhatsAppQuickReplyShortcut().toStdString()}, {"channel", "all"}};
    }
    whatsappInboundProfileDrafts.append(profile);
}

void AiTrayOwnerState::updateWhatsAppInboundRuleAt(int index, const OwnerWhatsAppInboundRule &rule) {
    if (index >= 0 && index < whatsappInboundRuleDrafts.size()) whatsappInboundRuleDrafts[index] = rule;
}

void AiTrayOwnerState::updateWhatsAppInboundResponseProfileAt(int index, const OwnerWhatsAppInboundResponseProfile &profile) {
    if (index >= 0 && index < whatsappInboundProfileDrafts.size()) whatsappInboundProfileDrafts[index] = profile;
}

void AiTrayOwnerState::removeWhatsAppInboundRuleAt(int index) {
    if (index >= 0 && index < whatsappInboundRuleDrafts.size()) whatsappInboundRuleDrafts.removeAt(index);
}

void AiTrayOwnerState::removeWhatsAppInboundResponseProfileAt(int index) {
    if (index >= 0 && index < whatsappInboundProfileDrafts.size()) whatsappInboundProfileDrafts.removeAt(index);
}

} // namespace kavelin::message
