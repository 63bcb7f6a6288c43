/*
 * Declares a self-painted button with a 40 by 40 size hint that keeps a raw controller pointer,
 * null by default, and does not take ownership of it through its type.
 */
#pragma once

#include <QAbstractButton>

namespace kavelin::privacy {

class KavelinPrivacyMaskingController;

// The eye button that switches the privacy mode.
class KavelinTutorialToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit KavelinTutorialToggle(KavelinPrivacyMaskingController *controller = nullptr, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void toggle();
    KavelinPrivacyMaskingController *_controller;
};

} // namespace kavelin::privacy
