#pragma once

#include "calls/whatsapp_calling_records.h"

#include <QColor>
#include <QString>
#include <optional>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

// Where a customer's call permission stands, as the call button shows it.
enum class WhatsAppCallButtonStage { unknown, unrequested, pending, ready, once, repeated };

struct WhatsAppCallButtonPresentation {
    WhatsAppCallButtonStage stage = WhatsAppCallButtonStage::unknown;
    QString tooltip;

    // The stage's colour in this look; none: the default icon colour.
    std::optional<QColor> color(const theme::KavelinTheme &theme) const;
};

WhatsAppCallButtonPresentation presentWhatsAppCallButton(const std::optional<WhatsAppCallActivity> &activity, bool expired,
                                                         std::optional<Instant> expiresAt, bool granted, bool known,
                                                         bool allowsStart);

// Granted at `now`: permanent, or temporary with an expiry after `now`.
bool whatsappPermissionGranted(const std::optional<WhatsAppCallPermission> &permission, Instant now);
// Current at `now` (the same rule, with none false).
bool callPermissionIsCurrent(const std::optional<WhatsAppCallPermission> &permission, Instant now);
QString callPermissionSummary(const WhatsAppCallPermission &permission, Instant now);
// Why the number cannot call at all, or none.
std::optional<QString> callAvailabilityBlocker(const std::optional<WhatsAppCallingStatus> &status);
std::optional<QColor> callDialogAccent(const theme::KavelinTheme &theme,
                                       const std::optional<WhatsAppCallPermission> &permission, Instant now);
// The presentation the header shows for a permission at `now`.
WhatsAppCallButtonPresentation presentWhatsAppCallPermission(const std::optional<WhatsAppCallPermission> &permission,
                                                             Instant now);

} // namespace kavelin::message
