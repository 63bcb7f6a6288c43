#pragma once

#include "offers/ombrevo_records.h"
#include "offer_widgets/ombrevo_clipboard.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

namespace kavelin::ombrevo {

class OmbrevoController;

// The saved offers shown by the history, at most 30, each folded or open.
class OmbrevoSnapshotModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kShown = 30;
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, TextRole, RestorableRole, ExpandedRole };

    explicit OmbrevoSnapshotModel(QObject *parent = nullptr);
    void setSnapshots(const QList<OmbrevoSnapshot> &snapshots);
    void setExpanded(int row, bool expanded);
    const OmbrevoSnapshot &snapshotAt(int row) const { return _snapshots.at(row); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "10% · 3T"; the creation time in ISO 8601, or "Date indisponible".
    static QString titleFor(const OmbrevoSnapshot &snapshot);
    static QString subtitleFor(const OmbrevoSnapshot &snapshot);
    // A non-empty `input_payload` map: the offer can be computed again from it.
    static bool restorable(const OmbrevoSnapshot &snapshot);

private:
    QList<OmbrevoSnapshot> _snapshots;
    QSet<int> _expanded;
};

// Paints a folded saved offer (title and date); an open one is its entry widget.
class OmbrevoSnapshotDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kHeadHeight = 52;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    std::function<void(int row)> onToggle, onCopy, onRestore;
    std::function<bool()> canRestore;
};

// The owner page's history of the offers saved in the conversation: reload, copy a saved text,
// take one up again and compute it under today's rules. Rebuilt in place from the controller.
class OmbrevoSnapshotHistory final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Réessayez.");

    OmbrevoSnapshotHistory(OmbrevoController *controller, OmbrevoClipboardWrite clipboard, QWidget *parent = nullptr);
    void refresh();
    void setExpanded(bool expanded);
    bool expanded() const;
    QPushButton *reloadButton() const { return _reload; }
    QListView *list() const { return _list; }
    OmbrevoSnapshotModel *model() const { return _model; }
    QLabel *emptyLine() const { return _empty; }
    // The entry of an open row.
    QWidget *entry(int row) const;
    void toggle(int row);
    void copy(int row);
    void restore(int row);

private:
    void fitList();

    QPointer<OmbrevoController> _controller;
    OmbrevoClipboardWrite _clipboard;
    QToolButton *_header = nullptr;
    QWidget *_content = nullptr;
    QPushButton *_reload = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    OmbrevoSnapshotModel *_model = nullptr;
    OmbrevoSnapshotDelegate *_delegate = nullptr;
};

} // namespace kavelin::ombrevo
