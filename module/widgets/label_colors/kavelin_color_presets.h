#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

namespace kavelin::workspace_actions {

// One proposed colour: a 36 × 36 disc, checked with a mark while it is the selected colour.
class KavelinColorSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 36;

    KavelinColorSwatch(const QString &preset, QWidget *parent = nullptr);

    const QString &preset() const { return _preset; }
    QColor color() const { return _color; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _preset;
    QColor _color;
};

// The label and agent editors' row of the 17 proposed colours, wrapping to the width it is
// given (8 between swatches and between runs). It keeps no state: the owner hands the selected
// colour and takes the tapped one through the change callback.
class KavelinColorPresets final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    KavelinColorPresets(QColor selected, std::function<void(QColor)> onChanged, QWidget *parent = nullptr);

    // Selected only on an exact 32-bit match: a translucent or off-by-one colour selects nothing.
    void setSelected(QColor selected);
    const QList<KavelinColorSwatch *> &swatches() const { return _swatches; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int place(int width, bool move) const;

    QList<KavelinColorSwatch *> _swatches;
    std::function<void(QColor)> _onChanged;
};

} // namespace kavelin::workspace_actions
