#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_mutation_state.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "runtime/json/json.h"

#include "bench_inbox_bytes.h"
#include "records_bench_support.h"

#include <benchmark/benchmark.h>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace {

const QString kActionsBenchWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");

// 12,000 loaded rows, as the list holds them after paging far down.
const QList<KavelinWorkspaceInboxItem> &loadedRows() {
    static const QList<KavelinWorkspaceInboxItem> rows =
        parseKavelinConfidentialInboxItems(*json::parse(benchbytes::inboxWindowBytes(12000)), kActionsBenchWorkspace, true);
    return rows;
}

// The floor of any change of one row: finding it by id among the loaded rows.
qsizetype findRow(const QList<KavelinWorkspaceInboxItem> &rows, const QString &id) {
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].conversation->id == id) return i;
    return -1;
}

} // namespace

// An optimistic change of a row deep in the list (archived and read), then its restore after a
// refusal, on the screen's own rows (a list nobody else shares, as the controller's is between two
// publications). floor_ns: the two scans that find the row; figure_ns: the change and the restore
// (goal: the pair at most 1 ms on 12,000 rows).
static void optimisticChangeAndRestore(benchmark::State &state) {
    QList<KavelinWorkspaceInboxItem> rows = loadedRows();
    rows.detach();
    const QString id = std::as_const(rows)[rows.size() - 7].conversation->id;
    const KavelinMatureConversationChange archive = [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.isArchived = true;
            f.unreadCount = 0;
        });
    };
    recordsbench::sideBySide(
        state, 1.0,
        [&] {
            benchmark::DoNotOptimize(findRow(rows, id));
            benchmark::DoNotOptimize(findRow(rows, id));
        },
        [&] {
            std::optional<KavelinWorkspaceInboxItem> previous = updateKavelinMatureConversation(rows, id, archive);
            benchmark::DoNotOptimize(rows);
            benchmark::DoNotOptimize(restoreKavelinMatureConversation(rows, *previous));
        });
    state.counters["goal_ns"] = 1e6;
}
BENCHMARK(optimisticChangeAndRestore)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The local projection (quick filter "unread", assignment "unassigned", one label) of the
// 12,000 loaded rows. floor_ns: one pass reading the same fields of every row; figure_ns: the
// projection (goal: at most 1 ms).
static void localProjection(benchmark::State &state) {
    const QList<KavelinWorkspaceInboxItem> &rows = loadedRows();
    KavelinMatureFilterState filters(kActionsBenchWorkspace);
    filters.setLocalFilter(QStringLiteral("unread"));
    filters.setAssignment(QStringLiteral("unassigned"));
    filters.setLabels({QStringLiteral("l1")});
    recordsbench::sideBySide(
        state, 1.0,
        [&] {
            qsizetype kept = 0;
            for (const KavelinWorkspaceInboxItem &row : rows)
                kept += row.conversation->unreadCount > 0 && !row.conversation->assignedAgentId && !row.conversation->labels.isEmpty();
            benchmark::DoNotOptimize(kept);
        },
        [&] { benchmark::DoNotOptimize(kavelinMatureProjectLocalFilters(rows, filters)); });
    state.counters["goal_ns"] = 1e6;
}
BENCHMARK(localProjection)->UseManualTime()->Unit(benchmark::kMicrosecond);
