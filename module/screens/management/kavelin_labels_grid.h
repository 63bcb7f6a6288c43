#pragma once

#include "management/kavelin_card_grid.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QAbstractListModel>
#include <QList>

namespace kavelin::management {

// What a label card offers: an editable workspace label, a catalogue label to copy, or neither.
struct KavelinLabelCardRules {
    bool editable = false; // may label, a workspace label, its `can_edit`
    bool copyable = false; // may label, a catalogue label
    static KavelinLabelCardRules of(const workspace_actions::KavelinWorkspaceLabel &label, bool canLabel);
    bool operator==(const KavelinLabelCardRules &) const = default;
};

// The controls of a label card. A tap elsewhere on the card edits an editable label and copies
// a copyable one.
enum class KavelinLabelCardAction { none, tap, edit, remove, customize, lock };

// A card's name takes two lines under a copy hint, four otherwise.
int kavelinLabelNameLines(const KavelinLabelCardRules &rules);

// The filtered labels, one row a card, with the rules the page's right gives them.
class KavelinLabelsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setLabels(QList<workspace_actions::KavelinWorkspaceLabel> labels, bool canLabel);
    const workspace_actions::KavelinWorkspaceLabel &label(int row) const { return _labels[row]; }
    KavelinLabelCardRules rules(int row) const { return KavelinLabelCardRules::of(_labels[row], _canLabel); }
    bool canLabel() const { return _canLabel; }
    // The row of the label named `name`, or -1.
    int rowOf(const QString &name) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<workspace_actions::KavelinWorkspaceLabel> _labels;
    bool _canLabel = false;
};

// Paints a label card 78 high: its swatch, name, group and source, and the buttons its rules
// allow (edit and delete for a workspace label, copy for a catalogue one, else a lock).
class KavelinLabelCardDelegate final : public KavelinCardDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 78;
    explicit KavelinLabelCardDelegate(const KavelinLabelsModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &, int) const override { return kHeight; }
    QList<KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The texts a card shows, line by line, as painted (a cut one ends with "…").
    QStringList cardTexts(const QStyleOptionViewItem &option, const QModelIndex &index) const;

private:
    void paintCard(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, QStringList *texts) const;
    const KavelinLabelsModel *_model;
};

// The grid of label cards: 1 to 4 columns (kavelinLabelsGridColumns), 10 between cells, named
// "kavelin-label-grid-" and the column count.
KavelinCardGrid *kavelinLabelsGrid(KavelinLabelsModel *model, QWidget *parent = nullptr);

} // namespace kavelin::management
