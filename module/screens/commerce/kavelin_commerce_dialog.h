#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "commerce/kavelin_commerce_repository.h"
#include "management/kavelin_card_grid.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;

namespace kavelin::management {
class KavelinManagementButton;
}

namespace kavelin::commerce {

// What a card of an association says, top to bottom: the shop, the product, the chip, the four
// counters and the times that are set. `masked` hides the shop and product names.
struct KavelinCommerceCardTexts {
    QString shop;
    QString product;
    QString chip;
    QStringList counters;
    QStringList times;
};
KavelinCommerceCardTexts kavelinCommerceCardTexts(const KavelinCommerceAssociation &association, bool masked);

// The associations of the dialog, one card each.
class KavelinCommerceModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    const QList<KavelinCommerceAssociation> &associations() const { return _associations; }
    void setAssociations(QList<KavelinCommerceAssociation> associations);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<KavelinCommerceAssociation> _associations;
};

// Paints one association (the commerce card): read-only, so no controls.
class KavelinCommerceCardDelegate final : public management::KavelinCardDelegate {
    Q_OBJECT
public:
    explicit KavelinCommerceCardDelegate(const KavelinCommerceModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &index, int width) const override;
    QList<management::KavelinCardZone> zones(const QModelIndex &, const QRect &) const override { return {}; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // The counters' rows when they wrap at `width`.
    QList<QStringList> counterRows(const QStringList &counters, int width) const;
    const KavelinCommerceModel *_model;
};

// "Boutiques et produits associés": the shops and products proven for one conversation,
// read-only and apart from the manual labels. It loads at creation, on another conversation,
// and on "Réessayer" or "Actualiser"; only the newest load's answer is shown.
class KavelinCommerceDialog final : public QWidget {
    Q_OBJECT
public:
    KavelinCommerceDialog(QString workspaceId, QString conversationId, relance::RelanceRpcInvoker invoke = {}, QWidget *parent = nullptr);
    ~KavelinCommerceDialog() override;

    QString workspaceId() const { return _workspaceId; }
    QString conversationId() const { return _conversationId; }
    // Another conversation (or workspace): loads again.
    void setConversation(QString workspaceId, QString conversationId);
    std::optional<QList<KavelinCommerceAssociation>> associations() const { return _associations; }
    bool hasFailed() const { return _failed; }
    int generation() const { return _generation; }

    management::KavelinCardGrid *grid() const { return _grid; }
    QLabel *emptyLabel() const { return _empty; }
    QLabel *failedLabel() const { return _failedLabel; }
    management::KavelinManagementButton *retryButton() const { return _retry; }
    management::KavelinManagementButton *refreshButton() const { return _refresh; }
    management::KavelinManagementButton *closeButton() const { return _close; }

    Task<void> load();

private:
    void applyState();

    QString _workspaceId;
    QString _conversationId;
    relance::RelanceRpcInvoker _invoke;
    std::optional<QList<KavelinCommerceAssociation>> _associations;
    bool _failed = false;
    int _generation = 0;

    KavelinCommerceModel *_model = nullptr;
    QLabel *_failedLabel = nullptr;
    management::KavelinManagementButton *_retry = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_empty = nullptr;
    management::KavelinCardGrid *_grid = nullptr;
    QLabel *_footnote = nullptr;
    management::KavelinManagementButton *_refresh = nullptr;
    management::KavelinManagementButton *_close = nullptr;
};

} // namespace kavelin::commerce
