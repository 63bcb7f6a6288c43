#pragma once

#include "privacy/kavelin_tutorial_text.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::privacy {

// The replacement of an agent's photo while the privacy mode is on: the given round avatar
// under a blur (sigma 5) clipped to an oval, ignoring the pointer and unseen by assistive
// technology (the photo names no one once blurred).
class KavelinTutorialAvatar final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinTutorialAvatar(QWidget *avatar, QWidget *parent = nullptr);
    static constexpr double kBlurSigma = 5;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_avatar;
    std::unique_ptr<QWidget> _holder;
    QImage _blurred;
};

// A quick-reply title (catalogue, saved-reply preview): a personal text on one line in the
// given font, masked in place while the mode is on.
KavelinTutorialText *kavelinTutorialReplyTitle(const QString &title, const QFont &font, QWidget *parent = nullptr,
                                               KavelinPrivacyMaskingController *controller = nullptr);

// The media of a message bubble while the mode is on: the medium under a blur (sigma 20) in a
// rectangular clip, one node for assistive technology labelled "Pièce jointe protégée" (the
// medium's own texts are not read).
class KavelinTutorialMediaShield final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 20;
    static const QString &label();

    explicit KavelinTutorialMediaShield(QWidget *media, QWidget *parent = nullptr);
    QWidget *media() const { return _media; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_media;
    std::unique_ptr<QWidget> _holder;
    QImage _blurred;
};

// The shield as drawn, for widgets and for media painted without a widget (the message rows):
// the medium painted at the shield's size, under the shield's blur, clipped to its rectangle.
using TutorialMediaPainter = std::function<void(QPainter &painter, const QRectF &rect)>;
QImage tutorialMediaShieldPicture(QSize size, qreal ratio, const TutorialMediaPainter &paintMedium);
void paintTutorialMediaShield(QPainter &painter, const QRectF &rect, const QImage &picture);
// Both at once: what a painted medium shows while the mode is on.
void paintTutorialMediaShielded(QPainter &painter, const QRectF &rect, const TutorialMediaPainter &paintMedium);

// Whether `widget` lies inside a media shield: media players show then only a protected
// preview surface, without playback or full-screen controls.
namespace KavelinTutorialMediaScope {
bool of(const QWidget *widget);
} // namespace KavelinTutorialMediaScope

// The media of a bubble as the mode shows them: none stays none; a voice note (a widget whose
// "kavelinVoiceNote" property is true) and a bare spacer are left as they are; anything else is
// shielded. The returned widget takes `media`'s place.
QWidget *protectTutorialMedia(QWidget *media);

} // namespace kavelin::privacy
