#include "records_bench_support.h"

#include "management/kavelin_agent_rules.h"
#include "management/kavelin_labels_filter.h"

#include <benchmark/benchmark.h>

using kavelin::workspace_actions::KavelinSupportAgent;
using kavelin::workspace_actions::KavelinWorkspaceLabel;

namespace managementfiltersbench {

// 1,000 labels with accented names in 25 groups, a tenth of them from the catalogue.
QList<KavelinWorkspaceLabel> labels(int count) {
    QList<KavelinWorkspaceLabel> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        KavelinWorkspaceLabel label;
        label.id = QStringLiteral("label-%1").arg(i);
        label.name = QStringLiteral("Réclamation écran %1").arg(i);
        label.groupName = QStringLiteral("Service après-vente %1").arg(i % 25);
        label.source = i % 10 == 0 ? QStringLiteral("kavelin") : QStringLiteral("workspace");
        list.append(label);
    }
    return list;
}

// 500 agents with badges, masked e-mails and invoice references, a fifth of them archived.
QList<KavelinSupportAgent> agents(int count) {
    QList<KavelinSupportAgent> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        KavelinSupportAgent agent;
        agent.agentId = QStringLiteral("agent-%1").arg(i);
        agent.displayName = QStringLiteral("Carine Mbarga %1").arg(i);
        agent.badgeText = QStringLiteral("CM%1").arg(i % 100);
        agent.emailMasked = QStringLiteral("c***%1@exemple.cm").arg(i);
        agent.billRef = QStringLiteral("FAC-2026-%1").arg(i, 4, 10, QLatin1Char('0'));
        agent.roleCode = i % 7 == 0 ? QStringLiteral("co_owner") : QStringLiteral("member");
        agent.isActive = true;
        if (i % 5 == 0) agent.archivedAt = QStringLiteral("2026-03-01T08:00:00Z");
        list.append(agent);
    }
    return list;
}

} // namespace managementfiltersbench

// One keystroke in the labels page's search over 1,000 labels (accents folded over name, group
// and source), beside the floor of a plain lower-cased substring scan of the same joined texts.
// figure_ns is per label.
static void labelsSearchOf1000LabelsBesideFloor(benchmark::State &state) {
    const QList<KavelinWorkspaceLabel> labels = managementfiltersbench::labels(1000);
    const QString query = QStringLiteral("Écran 99");
    recordsbench::sideBySide(
        state, double(labels.size()),
        [&] {
            const QString needle = query.trimmed().toLower();
            int found = 0;
            for (const KavelinWorkspaceLabel &label : labels)
                if ((label.name + QLatin1Char(' ') + label.groupName + QLatin1Char(' ') + label.source).toLower().contains(needle))
                    ++found;
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(kavelin::management::KavelinLabelsFilter::apply(labels, query)); });
}
BENCHMARK(labelsSearchOf1000LabelsBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One keystroke in the agents directory's search over 500 agents (name, badge, masked e-mail,
// invoice reference and role), beside the floor of a plain lower-cased substring scan of the
// same joined texts. figure_ns is per agent.
static void agentsSearchOf500AgentsBesideFloor(benchmark::State &state) {
    const QList<KavelinSupportAgent> agents = managementfiltersbench::agents(500);
    const QString query = QStringLiteral("FAC-2026-04");
    recordsbench::sideBySide(
        state, double(agents.size()),
        [&] {
            const QString needle = query.trimmed().toLower();
            int found = 0;
            for (const KavelinSupportAgent &agent : agents)
                if ((agent.displayName + QLatin1Char(' ') + agent.badgeText + QLatin1Char(' ') + agent.emailMasked +
                     QLatin1Char(' ') + agent.billRef + QLatin1Char(' ') + agent.roleCode)
                        .toLower()
                        .contains(needle))
                    ++found;
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(kavelin::management::filterKavelinSupportAgents(agents, false, query)); });
}
BENCHMARK(agentsSearchOf500AgentsBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);
