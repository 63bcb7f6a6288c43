// The sequence editor's rebuild after a reorder, with 38 steps and 20 triggers (the most a
// sequence shows), beside laying out the same number of rows with no content. Goal: the rebuild,
// its layout and its paint fit in one 16 ms frame.
//   build-rel/bench/kavelin_automation_editor_bench
#include "bench_support.h"

#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "automation_widgets/kavelin_workspace_automation_editor.h"
#include "automation_widgets/kavelin_workspace_automation_editor_sections.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace kavelin::workspace_automation;

namespace {

// Made during static initialisation, because the benchmarks below build widgets and Qt needs a
// QApplication before the first one. benchsupport::application() hands back an existing
// application, so several bench sources can ask for it in one process.
QApplication *const automationEditorBenchInstance = benchsupport::application();

KavelinWorkspaceAutomationSequence automationBenchSequence() {
    KavelinWorkspaceAutomationSequence sequence;
    sequence.id = QStringLiteral("44444444-4444-4444-8444-444444444444");
    sequence.workspaceId = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
    sequence.name = QStringLiteral("Prix de la rentrée");
    sequence.connectionId = QStringLiteral("3c1f7a20-5b6e-4d7a-9e21-0a0000000001");
    // Even triggers match a button or text and odd ones a button only, so both scopes get ten
    // chips.
    for (int i = 0; i < 20; ++i)
        sequence.triggers.append({QStringLiteral("BOUTON %1").arg(i + 1),
                                  i % 2 ? KavelinAutomationMatchScope::buttonOnly : KavelinAutomationMatchScope::buttonOrText});
    for (int i = 0; i < 38; ++i) {
        KavelinWorkspaceAutomationStep step;
        step.id = QStringLiteral("step-%1").arg(i);
        // Positions run from 0 in list order, so the sequence is already sorted before the first
        // reorder.
        step.position = i;
        // Of the indices 0 to 37, the 13 multiples of 3 become text steps and the other 25 image
        // steps, which mixes the two kinds of row.
        if (i % 3 == 0) {
            step.type = KavelinAutomationStepType::text;
            step.content = QStringLiteral("Bonjour ! Voici nos prix de la rentrée, livraison comprise à Douala, étape %1.").arg(i);
        } else {
            step.type = KavelinAutomationStepType::image;
            step.fileName = QStringLiteral("catalogue-rentree-%1.png").arg(i);
        }
        sequence.steps.append(step);
    }
    return sequence;
}

// Lays out and paints `widget` as a frame would show it.
void automationBenchFrame(QWidget *widget, QImage &target) {
    // The benchmark loops never return to an event loop, so deferred deletions are sent by hand.
    // They go first: widgets dropped by the last change must be gone before the layout and the
    // paint, or they would pile up and be counted again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (widget->layout()) widget->layout()->activate();
    // The image is reused between frames; without clearing it, translucent pixels would blend with
    // the previous frame.
    target.fill(Qt::transparent);
    widget->render(&target);
}

void BM_AutomationEditorRebuildAfterReorder(benchmark::State &state) {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    kavelin::theme::KavelinThemeScope::install(&window, &theme);
    auto *layout = new QVBoxLayout(&window);
    KavelinWorkspaceAutomationEditor::Inputs inputs;
    inputs.workspaceId = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
    inputs.activationAllowed = true;
    // Must be set before the channels below, which take the connection id from it so that the
    // sequence's connection is one the editor is given.
    inputs.sequence = automationBenchSequence();
    inputs.isCurrent = [] { return true; };
    inputs.channels = {{inputs.sequence->connectionId, QStringLiteral("Boutique Douala")}};
    auto *editor = new KavelinWorkspaceAutomationEditor(std::move(inputs));
    // The layout gives the editor to the window, which deletes it at the end of the function.
    layout->addWidget(editor);
    window.resize(KavelinWorkspaceAutomationEditor::kWidth + 20, 3200);
    window.show();
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    // The first frame is drawn outside the loop, so the construction and first layout of the
    // editor are not timed.
    automationBenchFrame(&window, target);
    for (auto _ : state) {
        // With indices 0 to 37, 38 is one past the last row. The editor is not reset between
        // iterations, so each call starts from the order the previous one left.
        editor->reorderSteps(0, 38);
        automationBenchFrame(&window, target);
    }
    // A total, not an average: set beside the iteration count, it shows whether the reorders
    // really led to rebuilds.
    state.counters["rebuilds"] = editor->rebuilds();
}
BENCHMARK(BM_AutomationEditorRebuildAfterReorder)->Unit(benchmark::kMillisecond);

// The same 38 rows and 20 chips as plain widgets without content, made and laid out again.
void BM_AutomationEditorPlainRows(benchmark::State &state) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    window.resize(KavelinWorkspaceAutomationEditor::kWidth + 20, 3200);
    window.show();
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    QWidget *rows = nullptr;
    for (auto _ : state) {
        // The old rows are only marked here; automationBenchFrame deletes them before it lays out,
        // so a single set of rows is measured. On the first iteration there is nothing to drop.
        if (rows) rows->deleteLater();
        rows = new QWidget;
        auto *column = new QVBoxLayout(rows);
        for (int i = 0; i < 20; ++i) {
            auto *chip = new QWidget;
            chip->setFixedHeight(KavelinAutomationTriggerChips::kChipHeight);
            column->addWidget(chip);
        }
        for (int i = 0; i < 38; ++i) {
            auto *row = new QWidget;
            // Taking the editor's own row height, as the chips take theirs, keeps the geometry
            // comparable while leaving the content out.
            row->setFixedHeight(KavelinAutomationStepRowDelegate::kRowHeight);
            column->addWidget(row);
        }
        layout->addWidget(rows);
        automationBenchFrame(&window, target);
    }
}
BENCHMARK(BM_AutomationEditorPlainRows)->Unit(benchmark::kMillisecond);

} // namespace
