#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;

namespace kavelin::message {

enum class BubbleMediaIcon { image, brokenImage, document, pdf, video, gallery };

// Says why a medium cannot be shown and offers one action: an icon, the title (one line), the
// subtitle (two lines at most) and a text button, beside the texts when there is room (280 at
// the current text scale), under them otherwise.
class BubbleMediaFallbackCard final : public QWidget {
    Q_OBJECT
public:
    BubbleMediaFallbackCard(const QString &title, const QString &subtitle, BubbleMediaIcon icon, QColor color,
                            std::function<void()> action, const QString &actionLabel, QWidget *parent = nullptr);

    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    QAbstractButton *actionButton() const { return _button; }
    bool buttonBesideTexts() const { return _beside; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int layoutParts(int width, bool apply);
    QString _title;
    QString _subtitle;
    BubbleMediaIcon _icon;
    QColor _color;
    QAbstractButton *_button;
    bool _beside = false;
};

// Paints one of the media icons in `box`.
void paintBubbleMediaIcon(QPainter &p, const QRectF &box, BubbleMediaIcon icon, const QColor &color);
// A flat text button of the media cards (an open-in-new or refresh icon and a label).
QAbstractButton *bubbleMediaTextButton(const QString &label, bool refreshIcon, QColor color);

} // namespace kavelin::message
