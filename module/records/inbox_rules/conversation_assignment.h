#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace kavelin::message {

// Who holds a support conversation, as the assignment functions of the backend report it.
// Read tolerantly from the several row shapes they answer; an unassigned record is never
// assigned to me.
struct ConversationAssignment {
    QString conversationId; // empty when the row names none
    std::optional<QString> assigneeId;
    std::optional<QString> assigneeName;
    std::optional<QString> badgeText;
    std::optional<QString> colorHex;
    bool isAssignedToMe = false;
    bool isUnassigned = true;
    std::optional<qint64> unreadCount;
    std::optional<bool> lastMessageFromCustomer;
    std::optional<Instant> assignedAt;

    static ConversationAssignment fromMap(json::View row);
    bool operator==(const ConversationAssignment &) const = default;
};

// One agent of the support directory, as the agent picker lists it.
struct SupportAgent {
    QString memberId; // what the assignment functions take as assignee
    std::optional<QString> dorvikRef;
    QString fullName;
    std::optional<QString> email;
    std::optional<QString> badgeText;
    std::optional<QString> colorHex;
    std::optional<QString> avatarUrl;
    bool onShift = false;
    // The workspace the agent works in, when the row names one (a caller in several workspaces
    // gets the agents of all of them).
    std::optional<QString> workspaceId;

    // Strict: nothing when `member_id` is missing or no text, or a known key holds a value of
    // the wrong kind (the directory then reads its fallback).
    static std::optional<SupportAgent> fromMap(json::View row);
    bool operator==(const SupportAgent &) const = default;
};

// What every agent and assignment operation fails with: the French text shown, the guard or
// backend code, and the conversation that must be handled first.
class SupportAgentException final : public std::exception {
public:
    explicit SupportAgentException(QString message, std::optional<QString> code = std::nullopt,
                                   std::optional<QString> blockerConversationId = std::nullopt,
                                   std::optional<QString> blockerLabel = std::nullopt);
    const char *what() const noexcept override { return _what.c_str(); }

    QString message;
    std::optional<QString> code;
    std::optional<QString> blockerConversationId;
    std::optional<QString> blockerLabel;

    static SupportAgentException agentOffShift();
    static SupportAgentException authRequired();
    static SupportAgentException authIdentityChanged();
    static SupportAgentException currentMemberNotFound();
    static SupportAgentException conversationNotFound();
    static SupportAgentException assignmentNotConfirmed();

private:
    std::string _what;
};

} // namespace kavelin::message
