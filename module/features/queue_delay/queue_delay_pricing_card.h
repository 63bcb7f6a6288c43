#pragma once

#include <QWidget>
#include <QString>
#include <functional>

class QLabel;
class QPainter;

namespace kavelin::relance {

// A small card of the price preview: an icon in the look's primary colour before a one-line bold
// title, and a subtitle of at most two lines below; both cut with an ellipsis. It asks for the
// least width within its bounds that shows both whole (the widest when none does).
class QueueDelayPricingCard final : public QWidget {
    Q_OBJECT
public:
    using Icon = std::function<void(QPainter &, const QRectF &box, const QColor &color)>;
    static constexpr int kMinimumWidth = 150;
    static constexpr int kMaximumWidth = 190;

    QueueDelayPricingCard(Icon icon, QString title, QString subtitle, QWidget *parent = nullptr);

    const QString &title() const { return _title; }
    const QString &subtitle() const { return _subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitTexts();
    bool showsWhole(int width) const;

    QString _title;
    QString _subtitle;
    QLabel *_titleLabel;
    QLabel *_subtitleLabel;
};

} // namespace kavelin::relance
