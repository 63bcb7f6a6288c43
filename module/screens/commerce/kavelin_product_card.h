#pragma once

#include "management/kavelin_card_grid.h"
#include "runtime/json/json.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

namespace kavelin::commerce {

// The controls of a product card.
enum class KavelinProductCardAction { none, edit, remove };

// The lines under a product card's title, in order: the price (the amount and its code, the
// raw value when the table cannot format it), the category, the code, the variant, stock
// following. `fallbackCurrency` stands in for a product without `currency_code`.
QStringList kavelinProductCardLines(const Json &product, const QString &fallbackCurrency);
// The trimmed description, empty when none.
QString kavelinProductCardDescription(const Json &product);

// The listed products, one card each, and what their controls may do.
class KavelinProductsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    const QList<Json> &products() const { return _products; }
    const Json &product(int row) const { return _products[row]; }
    void setProducts(QList<Json> products);
    void append(const QList<Json> &products);
    void replace(int row, Json product);
    void prepend(Json product);
    // Removes every product of this id.
    void removeId(const QString &id);
    // The row of the product of this id, or -1.
    int rowOf(const QString &id) const;
    QString fallbackCurrency() const { return _fallbackCurrency; }
    bool canManage() const { return _canManage; }
    bool canEdit() const { return _canEdit; }
    // Manage: the card shows its two controls; edit: the edit control may be used.
    void setRules(QString fallbackCurrency, bool canManage, bool canEdit);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Json> _products;
    QString _fallbackCurrency = QStringLiteral("XAF");
    bool _canManage = false;
    bool _canEdit = false;
};

// Paints a product card: the inventory icon, the name (masked in privacy mode), its lines and
// description, and for a catalog manager the edit and remove controls.
class KavelinProductCardDelegate final : public management::KavelinCardDelegate {
    Q_OBJECT
public:
    explicit KavelinProductCardDelegate(const KavelinProductsModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &index, int width) const override;
    QList<management::KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const KavelinProductsModel *_model;
};

} // namespace kavelin::commerce
