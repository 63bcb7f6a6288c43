#pragma once

#include "management/kavelin_card_grid.h"
#include "runtime/json/json.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

namespace kavelin::commerce {

// The controls of a waitlist tile.
enum class KavelinWaitlistTileAction { none, edit, withdraw };

// The lines under a tile's number, in order: the shop, the product, the status with the end
// time, the reason (only when there is one). `masked` masks the shop, product and reason.
QStringList kavelinWaitlistTileLines(const Json &row, bool masked);

// The listed waitlist rows, one tile each, in the order received.
class KavelinWaitlistModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    const QList<Json> &rows() const { return _rows; }
    const Json &row(int index) const { return _rows[index]; }
    void setRows(QList<Json> rows);
    void append(const QList<Json> &rows);
    // Busy: the tiles' controls are off (one load or withdrawal at a time).
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Json> _rows;
    bool _busy = false;
};

// Paints a tile: the customer's number (masked in privacy mode), its lines, the pencil and,
// unless the entry was withdrawn, the remove control.
class KavelinWaitlistTileDelegate final : public management::KavelinCardDelegate {
    Q_OBJECT
public:
    explicit KavelinWaitlistTileDelegate(const KavelinWaitlistModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &index, int width) const override;
    QList<management::KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const KavelinWaitlistModel *_model;
};

} // namespace kavelin::commerce
