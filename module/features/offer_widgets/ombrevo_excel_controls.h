#pragma once

#include "runtime/clock/clock.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoNumericControl;
class OmbrevoOffsetButton;

// The four typed controls of the offer (discount, price, delay, advance) in a grid of one, two or
// four columns. Rebuilt in place from the controller, so typed text survives.
class OmbrevoExcelControls final : public QWidget {
    Q_OBJECT
public:
    OmbrevoExcelControls(OmbrevoController *controller, Clock &clock, QWidget *parent = nullptr);
    void refresh();
    OmbrevoNumericControl *control(int index) const { return _controls.value(index); }
    OmbrevoOffsetButton *offsetButton() const { return _offset; }

    // Steps, as the grid's buttons apply them.
    static double discountStepDown(double discount) { return discount <= 10 ? 0 : discount - 5; }
    static std::optional<double> ladderStep(const QList<double> &ladder, double shown, bool up);
    // The advance moved by `direction × step`, floored at 0 and held under the preview's maximum.
    static std::optional<double> advanceStep(double advance, double step, int direction, std::optional<double> maximum);
    // Columns for a width at a text scale, and each control's width.
    static int columnsFor(int width, double textScale);
    static QList<int> widthsFor(int width, int columns);
    static constexpr int kColumnGap = 6;
    static constexpr int kRowGap = 4;

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override { return {700, heightForWidth(700)}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();
    int rowHeight() const;
    QString _laidErrors; // the error lines the controls were last laid out with
    QPointer<OmbrevoController> _controller;
    QList<OmbrevoNumericControl *> _controls;
    OmbrevoOffsetButton *_offset = nullptr;
};

} // namespace kavelin::ombrevo
