/*
 * Builds labels in memory, reads their names, and puts a labels page in a window for tests to act
 * on. A test makes its ManagementFixture first and a Page after it; the Page constructor waits for
 * the first load, so cards can be looked up by name at once. A Card points into the page's grid
 * and model and must not outlive them.
 */
#pragma once

#include "management/management_fixture.h"
#include "support/test_registry.h"

#include "management/kavelin_label_edit_dialog.h"
#include "management/kavelin_labels_filter.h"
#include "management/kavelin_labels_form.h"
#include "management/kavelin_labels_grid.h"
#include "management/kavelin_labels_page.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "theme/offscreen_render.h"
#include "label_colors/kavelin_color_presets.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace managementtest;
using namespace kavelin::management;
using namespace kavelin::workspace_actions;

namespace labelspagetest {

// Name and group are decoded as UTF-8 so accents survive; the id is made from the name, so two
// labels of one name share an id.
KavelinWorkspaceLabel label(const char *name, const char *group, const char *source, bool canEdit = true) {
    KavelinWorkspaceLabel l;
    l.id = QString::fromLatin1(name);
    l.name = QString::fromUtf8(name);
    l.groupName = QString::fromUtf8(group);
    l.source = QString::fromLatin1(source);
    l.canEdit = canEdit;
    return l;
}

QStringList names(const QList<KavelinWorkspaceLabel> &labels) {
    QStringList out;
    for (const KavelinWorkspaceLabel &l : labels) out << l.name;
    return out;
}

// A label card: its label, and a click beside its buttons.
struct Card : CardAt<KavelinLabelCardAction> {
    const KavelinLabelsModel *model = nullptr;
    Card(KavelinCardGrid *g, const KavelinLabelsModel *m, int r) : CardAt{g, r}, model(m) {}
    const KavelinWorkspaceLabel &label() const { return model->label(row); }
    // On the swatch.
    void clickBody() const { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cardRect(row).topLeft() + QPoint(26, 39)); }
};

// A page of `workspace` in a window, its first load finished.
struct Page {
    // Declared before the window because the window's constructor takes it. The window's layout
    // then makes it a child, so the window deletes it.
    KavelinLabelsPage *page;
    Window window;
    explicit Page(std::optional<QString> workspace, QSize size = QSize(1300, 900))
        : page(new KavelinLabelsPage(accessContext(workspace))), window(page, size) {
        spinUntil([this]() { return page->finishedLoads() >= 1; });
    }
    // `loads` counts from the page's creation: 2 means the first load and one more.
    void reloaded(int loads) { spinUntil([this, loads]() { return page->finishedLoads() >= loads; }); }
    // The row is looked up now and kept as a number, so ask for a new card after a reload.
    Card card(const QString &name) const { return {page->grid(), page->labelsModel(), page->labelsModel()->rowOf(name)}; }
};

} // namespace labelspagetest
