#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// The person on the other side of a conversation as the chat header shows it: a support customer
// (WhatsApp, web visitor) or a member, with billing and support facts once enriched.
struct PartnerData {
    QString name;
    std::optional<QString> memberId;
    std::optional<QString> billRef;
    std::optional<Instant> memberSince; // after enrichment: the start of the support subscription
    std::optional<QString> memberStatus; // "active" / "inactive" once a subscription date is known
    std::optional<QString> accompanimentLabel; // remaining subscription time: "3M", "-2W"
    std::optional<QString> avatarUrl;
    std::optional<QString> phone;
    std::optional<QString> phoneNorm;
    std::optional<QString> countryIso;
    std::optional<QString> countryName;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> computedDisplayName;
    std::optional<QString> memberDisplayName;
    std::optional<QString> unknownContactDisplayName;
    std::optional<QString> rawWhatsappDisplayName;
    std::optional<QString> profileKind;
    bool isMemberResolved = false;
    std::optional<bool> online; // none while no presence is known
    std::optional<bool> isBlocked;
    std::optional<Instant> blockedAt;
    std::optional<QString> blockedReason;
    std::optional<QString> externalContactId;
    std::optional<QString> provider; // the channel the partner came from
    // The reference was read from the name: it is shown but never looked up in the billing.
    bool billRefFromName = false;

    bool operator==(const PartnerData &) const = default;
};

// The conversation row the partner is chosen from.
struct PartnerConversationInfo {
    std::optional<QString> kind, channel, externalContactId;
    QStringList memberIds;
    std::optional<QString> directMemberA, directMemberB, requesterMemberId, creatorMemberId;

    static PartnerConversationInfo empty() { return {}; }
    bool isSupport() const;
    bool isSupportInbox() const;
    // Direct member A, else B, else the first member, else the requester, else the creator.
    std::optional<QString> pickCounterpart() const;
    bool operator==(const PartnerConversationInfo &) const = default;
};

// The conversation's support-inbox row.
struct PartnerSupportSummary {
    QString displayName;
    std::optional<QString> computedDisplayName, memberDisplayName, unknownContactDisplayName, rawWhatsappDisplayName;
    std::optional<QString> phone, phoneNorm, avatarUrl, countryIso, countryName, contactAgeLabel, profileKind;
    bool isMemberResolved = false;
    std::optional<QString> requesterMemberId, externalContactId;
    bool isBlocked = false;
    std::optional<Instant> blockedAt;
    std::optional<QString> blockedReason;
    std::optional<QString> channel;

    PartnerData toPartnerData() const;
};

// The pure parsing rules of the partner reads.
namespace partner_rules {

std::optional<QString> safeBill(const std::optional<QString> &text);
// A date alone, or a date-time with an optional offset or "Z"; local midnight for a date alone.
std::optional<Instant> parseDate(json::View value);
bool parseBool(json::View value);
// The first map of a non-empty list, or a map itself; else none.
std::optional<json::View> maybeSingleRow(json::View answer);
// The creation time when it falls within 30 hours of a declared date at midnight (it carries the
// time of day); else the declared date.
std::optional<Instant> resolveMemberSince(const std::optional<Instant> &date, const std::optional<Instant> &createdAt);
// An invoice reference leading a contact's name: "(AB12) Jean Dupont" gives AB12.
std::optional<QString> extractBillRef(const QString &name);
// The status in brackets ending a name: "Jean Dupont [actif]" gives actif.
std::optional<QString> extractStatus(const QString &name);
// A member's name without its trailing bracketed tag, title or customer reference.
QString decorateName(const QString &name);
// The same calendar day six months later, shortened to the month's last day.
QDate addSixMonths(const QDate &date);
// "0D", "6D", "2W", "13M", "2Y", "-3D": the compact signed duration of a number of days.
QString elapsedLabel(qint64 days);
// The time left of a six-month subscription started at `start`, in calendar days from `today`
// (both dates in the workspace's zone).
std::optional<QString> remainingSupportLabel(const std::optional<QDate> &start, const QDate &today);

} // namespace partner_rules

} // namespace kavelin::message
