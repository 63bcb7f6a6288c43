#pragma once

#include <QAbstractButton>
#include <optional>

namespace kavelin::message {

// The close control of the app's notices and banners: a rounded close icon of 20 px in a
// touch target of at least 48 × 48.
class KavelinNoticeCloseButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit KavelinNoticeCloseButton(std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }
    QSize minimumSizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> _color;
};

} // namespace kavelin::message
