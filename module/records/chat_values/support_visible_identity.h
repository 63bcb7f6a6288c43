#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>

namespace kavelin::message {

// Which name and phone an agent sees for a support customer. A row brings up to six candidate
// names, many polluted (placeholders, the business's own name, synthetic date-and-age names,
// country codes, invoice numbers, phones typed as names); every list row, header, notification
// and cache uses these rules so that the same inputs give the same name everywhere.
// Optional texts stand for values that may be absent; blank and "null" count as absent.

// "Visiteur" for web visitors; else "Contact support" in a support conversation, "Contact" otherwise.
QString supportVisibleFallbackName(const QString &channel, bool supportConversation);
bool isInvalidPlaceholderName(const std::optional<QString> &name, const QString &channel, bool supportConversation);
bool looksLikeStructuredSupportMemberDisplay(const std::optional<QString> &name);

// The gate every candidate name passes; nothing when it must not be shown. Structured member
// labels are allowed only in the member slots.
std::optional<QString> supportCandidateVisibleName(const std::optional<QString> &name, const QString &channel,
                                                   bool supportConversation, bool allowStructuredMemberDisplay = false,
                                                   bool stripContactAgeLabel = true);

// "whatsapp_profile" reads as "unknown_whatsapp"; lower-cased clean text.
std::optional<QString> normalizeSupportProfileKind(const std::optional<QString> &profileKind);
bool isResolvedSupportMemberProfile(bool isMemberResolved, const std::optional<QString> &profileKind);

struct SupportDisplayNameCandidates {
    std::optional<QString> computedDisplayName;
    std::optional<QString> memberDisplayName;
    std::optional<QString> unknownContactDisplayName;
    std::optional<QString> rawWhatsappDisplayName;
    std::optional<QString> fallbackDisplayName; // the row's own display name: a late fallback
    std::optional<QString> phoneNorm;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> profileKind;
    bool isMemberResolved = false;
    bool stripContactAgeLabel = false;
};

// The visible name, never empty: member name, then (for members) the computed name, then the
// unknown-contact, computed (unknown WhatsApp profiles only) and raw WhatsApp names, then the
// row's display name, then the phone, then the fallback labels.
QString resolveEffectiveSupportDisplayName(const QString &channel, const QString &fallbackLabel, bool supportConversation,
                                           const QString &phone, const SupportDisplayNameCandidates &candidates = {});

bool hasSupportResolvedMemberIdentity(const QString &channel, bool isMemberResolved,
                                      const std::optional<QString> &memberDisplayName,
                                      const std::optional<QString> &profileKind,
                                      const std::optional<QString> &memberId = std::nullopt);
bool hasCredibleSupportMemberDisplayName(const std::optional<QString> &name);

// The first raw WhatsApp profile name of the row, then of its metadata and profile metadata
// (maps or nothing). No placeholder filtering here: the name rules filter later.
std::optional<QString> extractSupportRawWhatsappDisplayName(const Json &row, const Json &metadata = Json(),
                                                            const Json &profileMetadata = Json());
// The same of values read in place (absent ones hold no member).
std::optional<QString> extractSupportRawWhatsappDisplayName(json::View row, json::View metadata, json::View profileMetadata);
// The same of a row and its metadata whose members are found through `row` and `metadata` (null
// when absent): a reader that keeps its own index of both.
std::optional<QString> extractSupportRawWhatsappDisplayName(const std::function<json::View(std::string_view)> &row,
                                                            const std::function<json::View(std::string_view)> &metadata);

std::optional<QString> firstSupportIdentityText(const QList<Json> &values);
std::optional<QString> supportIdentityTextOrNull(const std::optional<QString> &value);
// A map with text keys, or a text holding one JSON object; anything else gives nothing.
std::optional<Json> decodeSupportIdentityMap(json::View value);

// The first candidate whose normalised phone is not empty and is none of the excluded numbers;
// empty text when none qualifies. "00" and "+" prefixes of the same number compare equal, so
// the business's own number never passes as the customer's.
QString firstNormalizedSupportCustomerPhone(const QList<Json> &candidates, const QList<Json> &excluded);
// The same over values read where they stand.
QString firstNormalizedSupportCustomerPhone(std::initializer_list<const Json *> candidates, const QList<Json> &excluded);
QString firstNormalizedSupportCustomerPhone(std::initializer_list<json::View> candidates, const QList<Json> &excluded);
bool supportPhoneMatchesSenderDisplayNumber(const std::optional<QString> &phone,
                                            const std::optional<QString> &senderDisplayNumber);

} // namespace kavelin::message
