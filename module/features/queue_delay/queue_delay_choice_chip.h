#pragma once

#include <QPushButton>

namespace kavelin::relance {

// A checkable pill of the form (the price sources): an icon and one line of text, outlined;
// the checked one tinted and outlined in the look's primary colour. Painted, so that the form
// builds no style sheet.
class QueueDelayChoiceChip final : public QPushButton {
    Q_OBJECT
public:
    explicit QueueDelayChoiceChip(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    mutable QSize _hint; // measured once per text and font; the layouts ask often
};

} // namespace kavelin::relance
