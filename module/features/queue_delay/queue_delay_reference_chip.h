#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

namespace kavelin::relance {

// Paints a chip's icon inside `box` in `color`.
using QueueDelayChipIcon = std::function<void(QPainter &painter, const QRectF &box, const QColor &color)>;

// "WhatsApp" with blanks around it, in any letter case.
bool queueDelayIsWhatsAppLabel(const QString &label);

// The WhatsApp mark: a green disc with a white phone glyph at 62 % of its size.
void paintQueueDelayWhatsAppMark(QPainter &painter, const QRectF &box);

// A small pill as wide as its content: an icon (the WhatsApp mark when the label is WhatsApp)
// and the label on one line, cut with an ellipsis when space runs short.
class QueueDelayReferenceChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMarkSize = 18;

    QueueDelayReferenceChip(QueueDelayChipIcon icon, QString label, QWidget *parent = nullptr);

    QString label() const { return _label; }
    bool showsWhatsAppMark() const { return queueDelayIsWhatsAppLabel(_label); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QueueDelayChipIcon _icon;
    QString _label;
    mutable QSize _hint; // measured once per font and look; the layouts ask often
};

} // namespace kavelin::relance
