#pragma once

#include "workspace_actions/kavelin_quick_reply.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>

class QLabel;

namespace kavelin::management {

// The filtered replies as chips: the shortcut without its leading slashes, the selected one in
// the selection colour.
class KavelinQuickReplyChipsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setReplies(QList<workspace_actions::KavelinQuickReply> replies, std::optional<QString> selectedId);
    const workspace_actions::KavelinQuickReply &reply(int row) const { return _replies[row]; }
    bool isSelected(int row) const { return _selectedId && _replies[row].id == *_selectedId; }
    int rowOf(const QString &replyId) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The chip's text: the shortcut with its leading slashes removed.
    static QString chipText(const workspace_actions::KavelinQuickReply &reply);

private:
    QList<workspace_actions::KavelinQuickReply> _replies;
    std::optional<QString> _selectedId;
};

class KavelinQuickReplyChipDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit KavelinQuickReplyChipDelegate(const KavelinQuickReplyChipsModel *model, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), _model(model) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const KavelinQuickReplyChipsModel *_model;
};

// The catalogue box ("quick_reply_chip_catalog"): the chips wrapped 5 apart, or "Aucune
// réponse rapide pour cette recherche." when none is left; as tall as its chips.
class KavelinQuickReplyCatalog final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinQuickReplyCatalog(QWidget *parent = nullptr);
    void setReplies(QList<workspace_actions::KavelinQuickReply> replies, std::optional<QString> selectedId);
    KavelinQuickReplyChipsModel *chips() const { return _model; }
    QListView *view() const { return _view; }
    QLabel *emptyText() const { return _empty; }
    // The chip of `replyId` in the view's coordinates (empty when it is not listed).
    QRect chipRect(const QString &replyId) const;

signals:
    void replyTapped(const kavelin::workspace_actions::KavelinQuickReply &reply);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    KavelinQuickReplyChipsModel *_model;
    QListView *_view;
    QLabel *_empty;
};

} // namespace kavelin::management
