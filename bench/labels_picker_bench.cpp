#include "bench_support.h"
#include "records_bench_support.h"

#include "labels/conversation_labels_repo.h"
#include "assignment_widgets/conversation_labels_metrics.h"
#include "assignment_widgets/conversation_labels_view.h"

#include <QFontMetricsF>
#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <unordered_set>

using namespace kavelin::message;

namespace labelspickerbench {

// 20,000 conversation-label rows: 6,000 conversations, 120 labels, some rows repeated.
std::vector<Json> labelRows(int count) {
    std::vector<Json> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(Json{{"conversation_id", "c-" + std::to_string((i * 7) % 6000)},
                            {"label_id", "label-" + std::to_string(i % 120)},
                            {"label_channel", "whatsapp"}});
    return rows;
}

// 200 labels in 12 groups, names of every length.
QList<ConversationLabelGroup> catalog(int labels) {
    QList<ConversationLabelGroup> groups;
    for (int g = 0; g < 12; ++g) {
        ConversationLabelGroup group;
        group.id = QStringLiteral("g%1").arg(g);
        group.name = QStringLiteral("Suivi des commandes %1").arg(g);
        groups.append(group);
    }
    for (int i = 0; i < labels; ++i) {
        ConversationLabel label;
        label.id = QStringLiteral("l%1").arg(i);
        label.name = QStringLiteral("Relance client").repeated(1 + i % 4) + QString::number(i);
        groups[i % 12].labels.append(label);
    }
    return groups;
}

} // namespace labelspickerbench

// The counts of 20,000 conversation-label rows (distinct conversations per label), read in place
// from the rows' document as the table reads give them, beside the floor of the same distinct
// count on the rows' bare std::string members. figure_ns is per row.
static void labelCountsOf20000RowsBesideFloor(benchmark::State &state) {
    const std::vector<Json> rows = labelspickerbench::labelRows(20000);
    Json list = Json::array();
    for (const Json &row : rows) list.push_back(row);
    const json::Document document = json::readDocumentOrThrow(json::dump(list));
    std::vector<json::View> views;
    views.reserve(rows.size());
    for (const json::View row : document.root().items()) views.push_back(row);
    recordsbench::sideBySide(
        state, double(rows.size()),
        [&] {
            std::unordered_map<std::string, std::unordered_set<std::string>> seen;
            for (const Json &row : rows)
                seen[row["label_id"].get_ref<const std::string &>()].insert(row["conversation_id"].get_ref<const std::string &>());
            benchmark::DoNotOptimize(seen.size());
        },
        [&] { benchmark::DoNotOptimize(ConversationLabelsRepo::countDistinctConversationsByLabel(views)); });
}
BENCHMARK(labelCountsOf20000RowsBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// The popup's width for a 200-label catalog, measured with the chips' fonts, beside the floor of
// measuring the same 212 names once with those fonts. figure_ns is per label.
static void labelsPopupWidthOf200LabelsBesideFloor(benchmark::State &state) {
    benchsupport::application();
    const QList<ConversationLabelGroup> groups = labelspickerbench::catalog(200);
    QWidget context;
    const QFontMetricsF groupMetrics(ConversationLabelsBody::groupFont(&context));
    const QFontMetricsF labelMetrics(ConversationLabelChip::nameFont(&context));
    recordsbench::sideBySide(
        state, 200.0,
        [&] {
            double sum = 0;
            for (const ConversationLabelGroup &group : groups) {
                sum += groupMetrics.horizontalAdvance(group.name);
                for (const ConversationLabel &label : group.labels) sum += labelMetrics.horizontalAdvance(label.name);
            }
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            benchmark::DoNotOptimize(resolveConversationLabelsMetrics(
                groups, 563.2, [&](const QString &text) { return groupMetrics.horizontalAdvance(text); },
                [&](const QString &text) { return labelMetrics.horizontalAdvance(text); }));
        });
}
BENCHMARK(labelsPopupWidthOf200LabelsBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);
