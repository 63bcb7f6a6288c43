#pragma once

#include <QIcon>
#include <QPushButton>

namespace kavelin::relance {

// The product fields: a button drawn like the form's drop-downs (a filled rounded box, the
// look's outline, its text on one line cut with an ellipsis, a mark at its end) that opens a
// picker. Painted, so that the form builds no style sheet.
class QueueDelayPickerField final : public QPushButton {
    Q_OBJECT
public:
    explicit QueueDelayPickerField(QIcon mark, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon _mark;
};

} // namespace kavelin::relance
