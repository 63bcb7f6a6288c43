#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kavelin::relance {

// A pill-shaped label: the text in `color`, on that colour faded to 12 % inside a border at 22 %.
class RelanceBadge final : public QWidget {
    Q_OBJECT
public:
    RelanceBadge(QString label, QColor color, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    const QColor &color() const { return _color; }
    QColor backgroundColor() const;
    QColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
    QColor _color;
};

} // namespace kavelin::relance
