#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "queue_delay/relance_records.h"

#include <QString>
#include <QWidget>

namespace kavelin::relance {

// The price chip of the Queue Delay form: the label with, for an agreed price, its source tag; a
// hover shows the snapshot's details and a click opens them in a dialog. While the privacy mode
// is on it is only the formatted price: no tooltip, no dialog.
class QueueDelayPriceChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 92;

    QueueDelayPriceChip(QueueDelayPriceSnapshot snapshot, QString label, QWidget *parent = nullptr);

    // What the chip shows now: the label, or the formatted price while masked.
    QString shownText() const;
    // "Manuel", "Conversation", "Galbern" for an agreed price; empty otherwise or while masked.
    QString sourceTag() const;
    // The hover's rich text; empty while masked.
    QString tooltipHtml() const;

    QSize sizeHint() const override;

signals:
    // A click outside the privacy mode: the owner opens the details.
    void detailsRequested();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QueueDelayPriceSnapshot _snapshot;
    QString _label;
};

// The details dialog's content: "Prix Queue Delay", the details with their amounts highlighted,
// and "Fermer" (the header's close button does the same).
class QueueDelayPriceDialogBody final : public QWidget {
    Q_OBJECT
public:
    explicit QueueDelayPriceDialogBody(QString details, QWidget *parent = nullptr);

signals:
    void closeRequested();
};

// Opens the details of `snapshot` over `context`.
Task<void> showQueueDelayPriceDetails(QWidget *context, QueueDelayPriceSnapshot snapshot);

} // namespace kavelin::relance
