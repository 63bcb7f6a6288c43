#pragma once

#include "queue_forms/pending_payment.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>

class QListView;

namespace kavelin::queue_forms {

// What the author line of a card shows: a plain text, or a pill with its name and colour.
struct PendingPaymentAuthor {
    bool pill = false;
    QString text;   // the plain text, or the pill's name
    QString detail; // the pill's tooltip
    QString accessibleName;
    QColor color;
};
// The author rule of a card. `secondary` is the theme's secondary colour, `outline` its outline.
PendingPaymentAuthor pendingPaymentAuthor(const PendingPayment &row, bool masked, bool dark, const QColor &secondary,
                                          const QColor &outline);
// The colour of a label chip: grey (`text` at 55 %) unless the customer wrote within the last 24
// hours; then the label's own colour, or `primary` when it has none.
QColor pendingPaymentLabelColor(const PendingPayment &row, const QString &label, const Instant &now, const QColor &text,
                                const QColor &primary);
// "Identité vérifiée / à vérifier · PDF non retrouvé / retrouvé".
QString pendingPaymentStatusLine(const PendingPayment &row);

// The cards of the shown page, privacy-masked or not.
class PendingPaymentListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ConversationIdRole = Qt::UserRole + 1, TitleRole, PhoneRole, MaskedRole };
    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<PendingPayment> rows);
    void setMasked(bool masked);
    bool masked() const { return _masked; }
    const QList<PendingPayment> &rows() const { return _rows; }
    const PendingPayment *rowAt(int index) const { return index >= 0 && index < _rows.size() ? &_rows[index] : nullptr; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<PendingPayment> _rows;
    bool _masked = false;
};

// Paints a card ("pending-card-" + conversation id) and answers its two buttons: copy the
// number, open the form.
class PendingPaymentTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 214;
    enum class Part { none, copy, open, time, labels, status };

    explicit PendingPaymentTileDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void setCardWidth(int width) { _cardWidth = width; }
    void setNow(std::function<Instant()> now) { _now = std::move(now); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // Where a part of the card at `rect` lies.
    static QRect partRect(const QRect &card, Part part);
    // Whether the card's buttons can be used: not masked, and for copy a number to copy.
    static bool enabled(const PendingPayment &row, bool masked, Part part);

signals:
    void copyRequested(const QString &number);
    void openRequested(const QString &conversationId);

private:
    int _cardWidth = 280;
    std::function<Instant()> _now;
};

// The mosaic of cards: a wrapping, static icon view over `model` painted by `delegate`.
void setUpPendingPaymentMosaic(QListView &view, PendingPaymentListModel &model, PendingPaymentTileDelegate &delegate);
// Sizes the cards to the mosaic's width (as many columns as the width holds) and lays them out.
void layOutPendingPaymentMosaic(QListView &view, PendingPaymentTileDelegate &delegate, int count);

} // namespace kavelin::queue_forms
