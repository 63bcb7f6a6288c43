/*
 * Chooses which of an agent's loose texts to use, in an order that depends on the purpose. The
 * colour seed prefers ids, so a rename leaves it unchanged while an id is present; the label
 * prefers the badge text. The seed, label and assignment test share firstText, and the tooltip
 * applies the same hasText rule itself.
 */
#include "workspace_actions/kavelin_agent_identity.h"

#include "inbox_rules/kavelin_compact_public_name.h"

#include <initializer_list>
#include <optional>

namespace kavelin::workspace_actions {

namespace agent_identity {

// Rows converted on the backend sometimes carry the literal text "null".
bool hasText(const QString &text) {
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
}

std::optional<QString> firstText(std::initializer_list<QString> texts) {
    for (const QString &text : texts)
        if (hasText(text)) return text.trimmed();
    return std::nullopt;
}

} // namespace agent_identity

QString kavelinAgentColorSeed(const QString &agentId, const QString &badgeText, const QString &displayName,
                              const QString &memberId) {
    // With agent id " null " and member id " m7 " the seed is "m7". Agents without a usable text
    // share the constant seed.
    return agent_identity::firstText({agentId, memberId, badgeText, displayName}).value_or(QStringLiteral("agent-assigne"));
}

QString kavelinAgentShortLabel(const QString &badgeText, const QString &displayName, const QString &fallback) {
    const std::optional<QString> name = agent_identity::firstText({badgeText, displayName});
    if (!name) return fallback;
    // Only the first usable text is compacted: when nothing is left of the badge text, the
    // fallback is returned and the display name is not tried.
    return message::kavelinCompactPublicName(*name).value_or(fallback);
}

bool kavelinHasAssignedAgentIdentity(const QString &agentId, bool assignedToMe, const QString &badgeText,
                                     const QString &displayName, const QString &memberId) {
    if (assignedToMe) return true;
    return agent_identity::firstText({agentId, memberId, displayName, badgeText}).has_value();
}

QString kavelinAgentTooltip(const QString &displayName, const QString &label) {
    const QString name = displayName.trimmed();
    if (!agent_identity::hasText(name)) return label;
    if (name.compare(label, Qt::CaseInsensitive) == 0) return label;
    return label + QStringLiteral(" — ") + name;
}

} // namespace kavelin::workspace_actions
