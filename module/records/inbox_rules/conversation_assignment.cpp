/*
 * Turns backend rows into assignment and agent records, and builds the exceptions that agent
 * operations fail with. The two readers differ on purpose: ConversationAssignment::fromMap accepts
 * several key names and loose value kinds and returns a record for whatever it is given, while
 * SupportAgent::fromMap checks kinds first and may refuse the row. The helpers are split the same
 * way, the loose ones serving the first reader and the strict ones the second.
 */
#include "inbox_rules/conversation_assignment.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace assignment_records_detail {

// Blank text and the word "null" in any case count as missing, so a caller never gets an empty id
// or label from here.
std::optional<QString> clean(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

using json::lenient::firstPresent;

// A number is true unless it is zero, but text is true only when it spells "true" in some case:
// the text "1" gives false.
bool readBool(json::View value) {
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    return json::lenient::text(value).toLower() == QLatin1String("true");
}

// None means the count is unknown, which differs from zero. Text must be a whole number once
// trimmed: " 12 " gives 12, while "2.5", "3 new" or a number too large for 64 bits gives none.
std::optional<qint64> readCount(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isInteger()) return json::lenient::wholeNumber(value);
    if (value.isNumber()) return json::lenient::truncatedNumber(value);
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return parsed;
}

// A key that may be absent or a text; false when it holds something else.
bool textOrAbsent(json::View row, const char *key) {
    const json::View value = row.member(key);
    return value.isNull() || value.isString();
}

// Stricter than readBool: a number or the text "true" is refused here.
bool flagOrAbsent(json::View row, const char *key) {
    const json::View value = row.member(key);
    return value.isNull() || value.isBool();
}

// Gives none for a wrong kind just as for a missing key, so a row that must be refused has to be
// caught by textOrAbsent beforehand.
std::optional<QString> optionalText(json::View row, const char *key) {
    const json::View value = row.member(key);
    if (!value.isString()) return std::nullopt;
    return value.string();
}

} // namespace assignment_records_detail

ConversationAssignment ConversationAssignment::fromMap(json::View row) {
    namespace d = assignment_records_detail;
    ConversationAssignment a;
    // Read before the flags, because a row without usable flags is judged by whether it has an
    // assignee id.
    a.assigneeId = d::clean(d::firstPresent(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"}));
    const json::View unassigned = row.member("is_unassigned");
    const json::View assigned = row.member("is_assigned");
    // Only real booleans decide: is_unassigned first, then the opposite of is_assigned, then the
    // lack of an id. A row with is_assigned true and no id therefore counts as assigned.
    if (unassigned.isBool()) a.isUnassigned = unassigned.boolean();
    else if (assigned.isBool()) a.isUnassigned = !assigned.boolean();
    else a.isUnassigned = !a.assigneeId;
    // Testing this first keeps an unassigned record from being mine even if the row says so.
    // should_takeover is read inverted, and only when is_assigned_to_me is missing or null.
    if (a.isUnassigned) {
        a.isAssignedToMe = false;
    } else if (const json::View mine = row.member("is_assigned_to_me"); !mine.isNull()) {
        a.isAssignedToMe = d::readBool(mine);
    } else if (const json::View takeover = row.member("should_takeover"); takeover.isBool()) {
        a.isAssignedToMe = !takeover.boolean();
    }
    a.conversationId = d::clean(d::firstPresent(row, {"conversation_id", "conv_id", "id"})).value_or(QString());
    a.assigneeName = d::clean(d::firstPresent(row, {"assigned_to_name", "assistant_name"}));
    a.badgeText = d::clean(d::firstPresent(row, {"assigned_badge_text", "badge_text"}));
    a.colorHex = d::clean(d::firstPresent(row, {"assigned_color_hex", "color_hex"}));
    a.unreadCount = d::readCount(row.member("unread_count"));
    // A row with neither key leaves the field unset, while a key that is there but null means
    // false.
    if (row.contains("last_message_from_customer") || row.contains("customer_last")) {
        const json::View value = d::firstPresent(row, {"last_message_from_customer", "customer_last"});
        a.lastMessageFromCustomer = value.isNull() ? false : d::readBool(value);
    }
    if (const json::View at = row.member("assigned_at"); !at.isNull())
        a.assignedAt = Instant::parseIso8601(json::lenient::text(at).trimmed(), Instant::MissingOffset::local);
    return a;
}

std::optional<SupportAgent> SupportAgent::fromMap(json::View row) {
    namespace d = assignment_records_detail;
    if (!row.isObject() || !row.member("member_id").isString()) return std::nullopt;
    // A wrong kind in one key refuses the whole row, not just that field. auth_id and is_active
    // are checked but not kept.
    for (const char *key : {"full_name", "dorvik_ref", "email", "badge_text", "color_hex", "auth_id"})
        if (!d::textOrAbsent(row, key)) return std::nullopt;
    for (const char *key : {"on_shift", "is_active"})
        if (!d::flagOrAbsent(row, key)) return std::nullopt;
    // The first key with a value decides, whatever its kind: a number in avatar_url refuses the
    // row even when photo_url holds text.
    const char *avatarKey = nullptr;
    for (const char *key : {"avatar_url", "avatar", "photo_url"})
        if (!row.member(key).isNull()) {
            avatarKey = key;
            break;
        }
    if (avatarKey && !d::textOrAbsent(row, avatarKey)) return std::nullopt;
    SupportAgent agent;
    agent.memberId = row.member("member_id").string();
    agent.dorvikRef = d::optionalText(row, "dorvik_ref");
    agent.fullName = d::optionalText(row, "full_name").value_or(QString());
    agent.email = d::optionalText(row, "email");
    agent.badgeText = d::optionalText(row, "badge_text");
    agent.colorHex = d::optionalText(row, "color_hex");
    if (avatarKey) agent.avatarUrl = d::optionalText(row, avatarKey);
    agent.onShift = row.member("on_shift").boolean(false);
    agent.workspaceId = d::optionalText(row, "workspace_id");
    return agent;
}

SupportAgentException::SupportAgentException(QString message, std::optional<QString> code,
                                             std::optional<QString> blockerConversationId, std::optional<QString> blockerLabel)
    : message(std::move(message)), code(std::move(code)), blockerConversationId(std::move(blockerConversationId)),
      blockerLabel(std::move(blockerLabel)) {
    // The bare names are the parameters, already moved from, so the members are read through this.
    // The text is built once here because what() hands out a pointer into it.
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

// Carries no code, so what() is the message alone, without a prefix.
SupportAgentException SupportAgentException::conversationNotFound() {
    return SupportAgentException(QStringLiteral("Conversation introuvable."));
}

SupportAgentException SupportAgentException::assignmentNotConfirmed() {
    return SupportAgentException(QStringLiteral("Assignation non confirmee. Reessayez ou rafraichissez."));
}

} // namespace kavelin::message
