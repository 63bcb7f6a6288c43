#pragma once

#include "workspace_actions/kavelin_workspace_label.h"

#include <QList>
#include <QWidget>
#include <functional>

namespace kavelin::management {

class KavelinManagementButton;

// What a label card offers: an editable workspace label, a catalogue label to copy, or neither.
struct KavelinLabelCardRules {
    bool editable = false; // may label, a workspace label, its `can_edit`
    bool copyable = false; // may label, a catalogue label
    static KavelinLabelCardRules of(const workspace_actions::KavelinWorkspaceLabel &label, bool canLabel);
    bool operator==(const KavelinLabelCardRules &) const = default;
};

using KavelinLabelAction = std::function<void(const workspace_actions::KavelinWorkspaceLabel &)>;

// One label: its swatch, name, group and source, and the actions its rules allow. A tap on the
// card edits an editable label, copies a copyable one, and does nothing otherwise.
class KavelinLabelCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 78;

    KavelinLabelCard(workspace_actions::KavelinWorkspaceLabel label, bool canLabel, KavelinLabelAction onEdit,
                     KavelinLabelAction onCustomize, KavelinLabelAction onDelete, QWidget *parent = nullptr);

    const workspace_actions::KavelinWorkspaceLabel &label() const { return _label; }
    KavelinLabelCardRules rules() const { return _rules; }
    // The buttons the card shows (edit, delete, copy); none where the card has no such button.
    KavelinManagementButton *editButton() const { return _edit; }
    KavelinManagementButton *deleteButton() const { return _delete; }
    KavelinManagementButton *customizeButton() const { return _customize; }
    bool showsLock() const { return _lock != nullptr; }
    int nameLines() const { return _rules.copyable ? 2 : 4; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    workspace_actions::KavelinWorkspaceLabel _label;
    KavelinLabelCardRules _rules;
    KavelinLabelAction _onEdit;
    KavelinLabelAction _onCustomize;
    KavelinManagementButton *_edit = nullptr;
    KavelinManagementButton *_delete = nullptr;
    KavelinManagementButton *_customize = nullptr;
    QWidget *_lock = nullptr;
    QWidget *_actions = nullptr;
};

// The filtered labels in rows of 1 to 4 cards (kavelinLabelsGridColumns of the width), 10 between
// cells, every row 78 high. It does not scroll: the page does. Named "kavelin-label-grid-" and
// the column count.
class KavelinLabelsGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 10;

    KavelinLabelsGrid(const QList<workspace_actions::KavelinWorkspaceLabel> &labels, bool canLabel, KavelinLabelAction onEdit,
                      KavelinLabelAction onCustomize, KavelinLabelAction onDelete, QWidget *parent = nullptr);

    int columns() const { return _columns; }
    const QList<KavelinLabelCard *> &cards() const { return _cards; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<KavelinLabelCard *> _cards;
    int _columns = 1;
};

} // namespace kavelin::management
