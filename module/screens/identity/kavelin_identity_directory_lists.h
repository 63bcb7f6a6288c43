#pragma once

#include "identity/kavelin_identity_directory_data.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>

namespace kavelin::identity {

// The rows of the directory lists: section headings and notes, then one card per employee
// and per invitation in the order of the reads, with the texts each card shows made once.
class IdentityDirectoryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { heading, note, employee, invitation };
    enum class Action { none, edit, copy, revoke };
    struct Row {
        Kind kind = Kind::note;
        QString title;
        QStringList lines;
        QList<Action> actions; // the card's buttons, left to right
        int source = -1;       // index into the employees or the invitations
    };
    explicit IdentityDirectoryListModel(IdentityDirectoryData data, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const Row &row(int index) const { return _rows[index]; }
    const IdentityDirectoryData &directory() const { return _data; }

private:
    IdentityDirectoryData _data;
    QList<Row> _rows;
};

// Paints a row of the directory lists; the buttons of a card are painted and hit-tested here.
class IdentityDirectoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Where `action` of the row in `rect` is, or an empty rectangle.
    QRect actionRect(const IdentityDirectoryListModel::Row &row, const QRect &rect,
                     IdentityDirectoryListModel::Action action) const;
    void setChangesEnabled(bool enabled) { _changesEnabled = enabled; }

private:
    bool _changesEnabled = true;
};

// The directory's employees and invitations, with the edit, copy and revoke buttons. Copying
// is always possible; editing and revoking only while changes are enabled.
class IdentityDirectoryLists final : public QListView {
    Q_OBJECT
public:
    explicit IdentityDirectoryLists(IdentityDirectoryData data, QWidget *parent = nullptr);
    void setChangesEnabled(bool enabled);
    bool changesEnabled() const { return _changesEnabled; }
    IdentityDirectoryListModel *directoryModel() const { return _model; }
    // The button `action` of row `row` in viewport coordinates (empty when the row has none).
    QRect actionRect(int row, IdentityDirectoryListModel::Action action) const;
    // The row and action under a viewport point.
    std::pair<int, IdentityDirectoryListModel::Action> actionAt(const QPoint &point) const;

    // Scrolls to `value` once its rows are laid out (the place of the lists a refresh replaced).
    void restoreScroll(int value);
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

signals:
    void editRequested(const kavelin::identity::IdentityEmployee &employee);
    void revokeRequested(const kavelin::identity::IdentityInvitation &invitation);
    void copyRequested(const kavelin::identity::IdentityInvitation &invitation);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void updateGeometries() override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    IdentityDirectoryListModel *_model = nullptr;
    IdentityDirectoryDelegate *_delegate = nullptr;
    bool _changesEnabled = true;
    int _pendingScroll = -1;
};

} // namespace kavelin::identity
