#pragma once

#include "automation/kavelin_workspace_automation_records.h"
#include "automation/kavelin_workspace_automation_step_draft.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::shell {
class KavelinShellButton;
}

namespace kavelin::workspace_automation {

// The sections of the sequence editor. Every callback may be absent, which disables its control.

// A title over the free width, then "Ajouter".
class KavelinAutomationSectionHeader final : public QWidget {
    Q_OBJECT
public:
    KavelinAutomationSectionHeader(const QString &title, std::function<void()> onAdd, QWidget *parent = nullptr);
    shell::KavelinShellButton *addButton() const { return _add; }

private:
    shell::KavelinShellButton *_add;
};

// The triggers as painted chips that wrap: the scope's icon, the value, a delete mark.
class KavelinAutomationTriggerChips final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChipHeight = 32;
    static constexpr int kGap = 8;
    KavelinAutomationTriggerChips(QList<KavelinWorkspaceAutomationTrigger> triggers, std::function<void(int)> onEdit,
                                  std::function<void(int)> onRemove, QWidget *parent = nullptr);
    // Where chip `index` and its delete mark are at the current width.
    QRect chipRect(int index) const;
    QRect deleteRect(int index) const;
    QString tooltipAt(const QPoint &point) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, _triggers.isEmpty() ? 0 : kChipHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    QList<QRect> place(int width) const;
    int chipWidth(int index) const;

    QList<KavelinWorkspaceAutomationTrigger> _triggers;
    std::function<void(int)> _onEdit;
    std::function<void(int)> _onRemove;
};

class KavelinAutomationTriggers final : public QWidget {
    Q_OBJECT
public:
    KavelinAutomationTriggers(QList<KavelinWorkspaceAutomationTrigger> triggers, std::function<void()> onAdd,
                              std::function<void(int)> onEdit, std::function<void(int)> onRemove,
                              QWidget *parent = nullptr);
    KavelinAutomationSectionHeader *header() const { return _header; }
    KavelinAutomationTriggerChips *chips() const { return _chips; }

private:
    KavelinAutomationSectionHeader *_header;
    KavelinAutomationTriggerChips *_chips;
};

// The rows of the step list: each draft's label and its position with its type.
class KavelinAutomationStepRowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { subtitleRole = Qt::UserRole + 1, keyRole };
    explicit KavelinAutomationStepRowsModel(QObject *parent = nullptr);
    void setDrafts(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Row {
        QString label;
        QString subtitle;
        QString key;
    };
    QList<Row> _rows;
};

class KavelinAutomationStepRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 60;
    explicit KavelinAutomationStepRowDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Within a row's rectangle: the drag handle, the delete button.
    static QRect handleRect(const QRect &row);
    static QRect deleteRect(const QRect &row);
    void setEnabled(bool reorder, bool remove) {
        _reorder = reorder;
        _remove = remove;
    }
    // The row being dragged and the gap it would drop into (-1: none).
    void setDrag(int row, int gap) {
        _dragRow = row;
        _dropGap = gap;
    }

private:
    bool _reorder = true;
    bool _remove = true;
    int _dragRow = -1;
    int _dropGap = -1;
};

// The reorderable list: as tall as its rows (the dialog scrolls); a row is dragged by its
// handle and dropped into the gap under the pointer.
class KavelinAutomationStepList final : public QListView {
    Q_OBJECT
public:
    KavelinAutomationStepList(std::function<void(int)> onEdit, std::function<void(int)> onRemove,
                              std::function<void(int, int)> onReorder, QWidget *parent = nullptr);
    KavelinAutomationStepRowsModel *rows() const { return _model; }
    void setDrafts(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts);
    // The gap (0 … rows) a point of the viewport falls into.
    int gapAt(const QPoint &point) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    KavelinAutomationStepRowsModel *_model;
    KavelinAutomationStepRowDelegate *_delegate;
    std::function<void(int)> _onEdit;
    std::function<void(int)> _onRemove;
    std::function<void(int, int)> _onReorder;
    int _pressedRow = -1;
    bool _dragging = false;
    int _gap = -1;
};

class KavelinAutomationSteps final : public QWidget {
    Q_OBJECT
public:
    KavelinAutomationSteps(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts,
                           std::function<void()> onAdd, std::function<void(int)> onEdit,
                           std::function<void(int)> onRemove, std::function<void(int, int)> onReorder,
                           QWidget *parent = nullptr);
    KavelinAutomationSectionHeader *header() const { return _header; }
    KavelinAutomationStepList *list() const { return _list; }

private:
    KavelinAutomationSectionHeader *_header;
    KavelinAutomationStepList *_list;
};

// Moves the item at `from` into the gap `to` (0 … size, counted before the move).
template<typename T>
void kavelinAutomationReorder(QList<T> &items, int from, int to) {
    if (from < 0 || from >= items.size() || to < 0 || to > items.size()) return;
    if (from < to) --to;
    T moved = items.takeAt(from);
    items.insert(to, std::move(moved));
}

} // namespace kavelin::workspace_automation
