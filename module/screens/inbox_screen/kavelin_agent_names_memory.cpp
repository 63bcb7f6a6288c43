/*
 * Keeps the agents' names of a workspace in the preferences store as one string, a line per agent
 * with tab-separated fields. remember() writes the whole list and recall() parses it back; both
 * build the key from the user that the identity function returns at that moment, so a change of
 * user changes the entry used. asStore() offers the pair as two functions.
 */
#include "inbox_screen/kavelin_agent_names_memory.h"

#include "plugin_api/preferences_store.h"

#include <QUrl>

namespace kavelin::mature_workspace {

namespace agent_names {

// Percent-encoding yields ASCII only, so reading it as Latin-1 loses nothing.
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// One field of a stored line: tabs and line breaks would split it.
QString field(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

// Must equal the number of fields remember() joins and recall() reads. Once it changes, lines
// stored with the old count are skipped.
constexpr int kFields = 6;

} // namespace agent_names

KavelinAgentNamesMemory::KavelinAgentNamesMemory(std::shared_ptr<PreferencesStore> store, Identity identity)
    : _store(std::move(store)), _identity(std::move(identity)) {}

// User "a@b" and workspace "w 1" give "kavelin.agent_names.a%40b.w%201".
QString KavelinAgentNamesMemory::keyOf(const QString &userId, const QString &workspaceId) {
    return QStringLiteral("kavelin.agent_names.") + agent_names::encoded(userId) + QLatin1Char('.') +
           agent_names::encoded(workspaceId);
}

QList<KavelinSupportAgent> KavelinAgentNamesMemory::recall(const QString &workspaceId) const {
    QList<KavelinSupportAgent> agents;
    const std::optional<QString> user = _identity ? _identity() : std::nullopt;
    // The workspace id is trimmed here and in remember(), so both reach the same key.
    if (!_store || !user || user->isEmpty() || workspaceId.trimmed().isEmpty()) return agents;
    const std::optional<QString> stored = _store->getString(keyOf(*user, workspaceId.trimmed()));
    if (!stored) return agents;
    for (const QString &line : stored->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Empty fields are kept by this split, so an agent without a badge still has six. A line
        // with another count, or without any of the three ids, is skipped and the rest are still
        // read.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != agent_names::kFields || (fields[0].isEmpty() && fields[1].isEmpty() && fields[2].isEmpty()))
            continue;
        KavelinSupportAgent agent;
        agent.agentId = fields[0];
        agent.profileId = fields[1];
        agent.memberId = fields[2];
        agent.displayName = fields[3];
        agent.badgeText = fields[4];
        agent.badgeColor = fields[5];
        agents.append(std::move(agent));
    }
    return agents;
}

// Replaces what was stored instead of merging, and an empty list removes the entry.
void KavelinAgentNamesMemory::remember(const QString &workspaceId, const QList<KavelinSupportAgent> &agents) const {
    const std::optional<QString> user = _identity ? _identity() : std::nullopt;
    if (!_store || !user || user->isEmpty() || workspaceId.trimmed().isEmpty()) return;
    QStringList lines;
    for (const KavelinSupportAgent &agent : agents) {
        const QStringList fields{agent_names::field(agent.agentId),     agent_names::field(agent.profileId),
                                 agent_names::field(agent.memberId),    agent_names::field(agent.displayName),
                                 agent_names::field(agent.badgeText),   agent_names::field(agent.badgeColor)};
        lines.append(fields.join(QLatin1Char('\t')));
    }
    const QString key = keyOf(*user, workspaceId.trimmed());
    if (lines.isEmpty()) _store->remove(key);
    else _store->setString(key, lines.join(QLatin1Char('\n')));
}

KavelinMatureAgentNamesStore KavelinAgentNamesMemory::asStore() const {
    // The functions hold a copy, which shares the store, so they may outlive this object.
    const KavelinAgentNamesMemory memory = *this;
    return {.recall = [memory](const QString &workspaceId) { return memory.recall(workspaceId); },
            .remember = [memory](const QString &workspaceId, const QList<KavelinSupportAgent> &agents) {
                memory.remember(workspaceId, agents);
            }};
}

} // namespace kavelin::mature_workspace
