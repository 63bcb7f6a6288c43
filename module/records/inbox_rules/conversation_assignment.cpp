#include "inbox_rules/conversation_assignment.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace assignment_records_detail {

std::optional<QString> clean(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

using json::lenient::firstPresent;

bool readBool(json::View value) {
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    return json::lenient::text(value).toLower() == QLatin1String("true");
}

std::optional<qint64> readCount(const Json &value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number_integer()) return json::lenient::wholeNumber(value);
    if (value.is_number()) return json::lenient::truncatedNumber(value);
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return parsed;
}

// A key that may be absent or a text; false when it holds something else.
bool textOrAbsent(const Json &row, const char *key) {
    const auto found = row.find(key);
    return found == row.end() || found->is_null() || found->is_string();
}

bool flagOrAbsent(const Json &row, const char *key) {
    const auto found = row.find(key);
    return found == row.end() || found->is_null() || found->is_boolean();
}

std::optional<QString> optionalText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (!value.is_string()) return std::nullopt;
    return json::string(value);
}

} // namespace assignment_records_detail

ConversationAssignment ConversationAssignment::fromMap(const Json &row) {
    namespace d = assignment_records_detail;
    ConversationAssignment a;
    a.assigneeId = d::clean(d::firstPresent(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"}));
    const Json &unassigned = json::member(row, "is_unassigned");
    const Json &assigned = json::member(row, "is_assigned");
    if (unassigned.is_boolean()) a.isUnassigned = unassigned.get<bool>();
    else if (assigned.is_boolean()) a.isUnassigned = !assigned.get<bool>();
    else a.isUnassigned = !a.assigneeId;
    if (a.isUnassigned) {
        a.isAssignedToMe = false;
    } else if (const Json &mine = json::member(row, "is_assigned_to_me"); !mine.is_null()) {
        a.isAssignedToMe = d::readBool(mine);
    } else if (const Json &takeover = json::member(row, "should_takeover"); takeover.is_boolean()) {
        a.isAssignedToMe = !takeover.get<bool>();
    }
    a.conversationId = d::clean(d::firstPresent(row, {"conversation_id", "conv_id", "id"})).value_or(QString());
    a.assigneeName = d::clean(d::firstPresent(row, {"assigned_to_name", "assistant_name"}));
    a.badgeText = d::clean(d::firstPresent(row, {"assigned_badge_text", "badge_text"}));
    a.colorHex = d::clean(d::firstPresent(row, {"assigned_color_hex", "color_hex"}));
    a.unreadCount = d::readCount(json::member(row, "unread_count"));
    if (row.is_object() && (row.contains("last_message_from_customer") || row.contains("customer_last"))) {
        const json::View value = d::firstPresent(row, {"last_message_from_customer", "customer_last"});
        a.lastMessageFromCustomer = value.isNull() ? false : d::readBool(value);
    }
    if (const Json &at = json::member(row, "assigned_at"); !at.is_null())
        a.assignedAt = Instant::parseIso8601(json::lenient::text(at).trimmed(), Instant::MissingOffset::local);
    return a;
}

std::optional<SupportAgent> SupportAgent::fromMap(const Json &row) {
    namespace d = assignment_records_detail;
    if (!row.is_object() || !json::member(row, "member_id").is_string()) return std::nullopt;
    for (const char *key : {"full_name", "dorvik_ref", "email", "badge_text", "color_hex", "auth_id"})
        if (!d::textOrAbsent(row, key)) return std::nullopt;
    for (const char *key : {"on_shift", "is_active"})
        if (!d::flagOrAbsent(row, key)) return std::nullopt;
    const char *avatarKey = nullptr;
    for (const char *key : {"avatar_url", "avatar", "photo_url"})
        if (!json::member(row, key).is_null()) {
            avatarKey = key;
            break;
        }
    if (avatarKey && !d::textOrAbsent(row, avatarKey)) return std::nullopt;
    SupportAgent agent;
    agent.memberId = json::string(row["member_id"]);
    agent.dorvikRef = d::optionalText(row, "dorvik_ref");
    agent.fullName = d::optionalText(row, "full_name").value_or(QString());
    agent.email = d::optionalText(row, "email");
    agent.badgeText = d::optionalText(row, "badge_text");
    agent.colorHex = d::optionalText(row, "color_hex");
    if (avatarKey) agent.avatarUrl = d::optionalText(row, avatarKey);
    agent.onShift = json::member(row, "on_shift").is_boolean() && row["on_shift"].get<bool>();
    agent.workspaceId = d::optionalText(row, "workspace_id");
    return agent;
}

SupportAgentException::SupportAgentException(QString message, std::optional<QString> code,
                                             std::optional<QString> blockerConversationId, std::optional<QString> blockerLabel)
    : message(std::move(message)), code(std::move(code)), blockerConversationId(std::move(blockerConversationId)),
      blockerLabel(std::move(blockerLabel)) {
    _what = (this->code ? this->code->toStdString() + ": " : std::string()) + this->message.toStdString();
}

SupportAgentException SupportAgentException::agentOffShift() {
    return SupportAgentException(QStringLiteral("Agent hors shift ou inactif. Prends la main ou choisis un autre agent."),
                                 QStringLiteral("AGENT_OFF_SHIFT"));
}

SupportAgentException SupportAgentException::authRequired() {
    return SupportAgentException(QStringLiteral("Connexion requise pour identifier votre agent."), QStringLiteral("AUTH_REQUIRED"));
}

SupportAgentException SupportAgentException::authIdentityChanged() {
    return SupportAgentException(QStringLiteral("La connexion a changé. Réessayez avec le compte actif."),
                                 QStringLiteral("AUTH_IDENTITY_CHANGED"));
}

SupportAgentException SupportAgentException::currentMemberNotFound() {
    return SupportAgentException(QStringLiteral("Votre identité agent ne peut pas être confirmée."),
                                 QStringLiteral("CURRENT_MEMBER_NOT_FOUND"));
}

SupportAgentException SupportAgentException::conversationNotFound() {
    return SupportAgentException(QStringLiteral("Conversation introuvable."));
}

SupportAgentException SupportAgentException::assignmentNotConfirmed() {
    return SupportAgentException(QStringLiteral("Assignation non confirmee. Reessayez ou rafraichissez."));
}

} // namespace kavelin::message
