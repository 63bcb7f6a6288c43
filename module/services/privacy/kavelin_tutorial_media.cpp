/*
 * Shows a photo or a message medium only as a blurred picture. The avatar and shield widgets move
 * the real widget into an off-screen holder, render it into an image at their own size, blur that
 * image and keep it for painting. A resize makes a new picture, and painting makes one when none
 * fits. The accessible classes give assistive technology a fixed answer, so the hidden widget's
 * own texts stay out of it. Media painted without a widget go through the same blur and clip by
 * way of a paint callback.
 */
#include "privacy/kavelin_tutorial_media.h"

#include "ui/snapshot_blur.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QLayout>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <memory>
#include <typeinfo>

namespace kavelin::privacy {

namespace tutorial_media {

// A picture of `size` at `ratio`, painted by `paint`, then blurred.
QImage blurredPicture(QSize size, qreal ratio, double sigma, const std::function<void(QPainter &)> &paint) {
    if (size.isEmpty()) return {};
    // 100 x 40 at ratio 1.5 gives 150 x 60 pixels. With the ratio set on the image, `paint` still
    // works in 100 x 40 logical units.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so whatever `paint` leaves untouched must be cleared
    // first.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur reads the image.
        QPainter p(&image);
        paint(p);
    }
    return kavelin::ui::snapshot_blur::blur(image, sigma);
}

// The child painted off screen at the widget's size and device pixel ratio, then blurred.
QImage blurredGrab(QWidget *child, QSize size, qreal ratio, double sigma) {
    if (!child || size.isEmpty()) return {};
    child->ensurePolished();
    // No layout of the owner reaches the child in its holder, so its size has to be set here
    // before each grab.
    child->resize(size);
    // Places the child's contents at the new size now instead of on a later layout request.
    if (child->layout()) child->layout()->activate();
    return blurredPicture(size, ratio, sigma, [child](QPainter &p) {
        // DrawChildren without DrawWindowBackground keeps the picture transparent where the child
        // paints nothing.
        child->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    });
}

// Assistive technology: the avatar is nothing, the shield one image with its label.
class HiddenAvatar final : public QAccessibleWidget {
public:
    explicit HiddenAvatar(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

class ShieldNode final : public QAccessibleWidget {
public:
    explicit ShieldNode(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override {
        // Kinds of text other than the name, such as description or value, come back empty.
        if (t == QAccessible::Name) return KavelinTutorialMediaShield::label();
        return {};
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

// Returning nullptr lets Qt go on to its other factories. The names compared are the
// meta-object's, namespace included, so renaming or moving a class means changing its string here
// too.
QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("kavelin::privacy::KavelinTutorialAvatar"))
        return new HiddenAvatar(static_cast<QWidget *>(object));
    if (className == QLatin1String("kavelin::privacy::KavelinTutorialMediaShield"))
        return new ShieldNode(static_cast<QWidget *>(object));
    return nullptr;
}

// The initialiser of a function-local static runs once, however many widgets are built.
void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// The child lives in a holder of its own outside the window (painting it from inside the
// owner's paint would paint the owner again); the holder names its owner for the media scope.
std::unique_ptr<QWidget> adopt(QWidget *owner, QWidget *child) {
    auto holder = std::make_unique<QWidget>();
    holder->setAttribute(Qt::WA_DontShowOnScreen);
    // The child's parent chain ends at this holder; the property is the link by which
    // KavelinTutorialMediaScope::of() finds the shield.
    holder->setProperty("kavelinTutorialOwner", QVariant::fromValue<QObject *>(owner));
    if (child) {
        // setParent() hides a widget, so show() has to follow it. The holder has no parent, so the
        // unique_ptr is its sole owner and deletes the child along with it.
        child->setParent(holder.get());
        child->show();
    }
    return holder;
}

} // namespace tutorial_media

KavelinTutorialAvatar::KavelinTutorialAvatar(QWidget *avatar, QWidget *parent) : QWidget(parent), _avatar(avatar) {
    tutorial_media::installFactory();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (_avatar) {
        // A plain widget without a layout has an invalid size hint; its current size is used then.
        const QSize side = _avatar->sizeHint().isValid() ? _avatar->sizeHint() : _avatar->size();
        _holder = tutorial_media::adopt(this, _avatar);
        setFixedSize(side);
    }
}

QSize KavelinTutorialAvatar::sizeHint() const { return _avatar ? _avatar->sizeHint() : QSize(); }

void KavelinTutorialAvatar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _blurred = tutorial_media::blurredGrab(_avatar, event->size(), devicePixelRatioF(), kBlurSigma);
}

void KavelinTutorialAvatar::paintEvent(QPaintEvent *) {
    // Compared in logical units with rounding: a width of 33 at ratio 1.25 is stored as 41 pixels,
    // which reads back as 32.8 and rounds to 33, so the picture is kept.
    if (_blurred.isNull() || _blurred.deviceIndependentSize().toSize() != size())
        _blurred = tutorial_media::blurredGrab(_avatar, size(), devicePixelRatioF(), kBlurSigma);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    oval.addEllipse(QRectF(rect()));
    p.setClipPath(oval);
    p.drawImage(QPointF(0, 0), _blurred);
}

KavelinTutorialText *kavelinTutorialReplyTitle(const QString &title, const QFont &font, QWidget *parent,
                                               KavelinPrivacyMaskingController *controller) {
    auto *text = new KavelinTutorialText(title, parent, controller);
    text->setFont(font);
    // With one line and no wrapping, a long title runs on past the widget's edge instead of
    // continuing below.
    text->setMaxLines(1);
    text->setWordWrap(false);
    return text;
}

const QString &KavelinTutorialMediaShield::label() {
    // Static, so the returned reference stays valid after the call.
    static const QString text = QStringLiteral("Pièce jointe protégée");
    return text;
}

KavelinTutorialMediaShield::KavelinTutorialMediaShield(QWidget *media, QWidget *parent) : QWidget(parent), _media(media) {
    tutorial_media::installFactory();
    setAccessibleName(label());
    if (_media) {
        const QSize hint = _media->sizeHint().isValid() ? _media->sizeHint() : _media->size();
        _holder = tutorial_media::adopt(this, _media);
        // Not fixed, unlike the avatar: a layout may stretch the shield, and the medium is then
        // laid out and blurred again at the new size.
        resize(hint);
    }
}

QSize KavelinTutorialMediaShield::sizeHint() const { return _media ? _media->sizeHint() : QSize(); }

void KavelinTutorialMediaShield::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _blurred = tutorial_media::blurredGrab(_media, event->size(), devicePixelRatioF(), kBlurSigma);
}

void KavelinTutorialMediaShield::paintEvent(QPaintEvent *) {
    if (_blurred.isNull() || _blurred.deviceIndependentSize().toSize() != size())
        _blurred = tutorial_media::blurredGrab(_media, size(), devicePixelRatioF(), kBlurSigma);
    QPainter p(this);
    paintTutorialMediaShield(p, QRectF(rect()), _blurred);
}

QImage tutorialMediaShieldPicture(QSize size, qreal ratio, const TutorialMediaPainter &paintMedium) {
    // Calling an empty std::function would throw; the null image returned instead paints nothing.
    if (!paintMedium) return {};
    return tutorial_media::blurredPicture(size, ratio, KavelinTutorialMediaShield::kBlurSigma, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        paintMedium(p, QRectF(QPointF(0, 0), QSizeF(size)));
    });
}

void paintTutorialMediaShield(QPainter &painter, const QRectF &rect, const QImage &picture) {
    // Without a picture the area stays unpainted; the medium is not drawn clear in its place.
    if (picture.isNull()) return;
    painter.save();
    // Intersecting keeps a clip the caller has already set, and restore() brings it back
    // afterwards.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawImage(rect.topLeft(), picture);
    painter.restore();
}

// Nothing is kept between calls: each one paints and blurs the medium again. A caller that
// repaints often can keep the result of tutorialMediaShieldPicture() and draw that.
void paintTutorialMediaShielded(QPainter &painter, const QRectF &rect, const TutorialMediaPainter &paintMedium) {
    // Rounded to whole units: a height of 80.6 gives a picture 81 high, whose surplus the clip
    // cuts off.
    const QSize size = rect.size().toSize();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    paintTutorialMediaShield(painter, rect, tutorialMediaShieldPicture(size, ratio, paintMedium));
}

bool KavelinTutorialMediaScope::of(const QWidget *widget) {
    // For a medium M inside shield S the walk goes from M to its holder, whose property names S.
    // On widgets without the property the value is a null pointer and the walk goes on.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const KavelinTutorialMediaShield *>(w)) return true;
        const auto *owner = qobject_cast<const QWidget *>(w->property("kavelinTutorialOwner").value<QObject *>());
        if (owner && qobject_cast<const KavelinTutorialMediaShield *>(owner)) return true;
    }
    return false;
}

QWidget *protectTutorialMedia(QWidget *media) {
    if (!media) return nullptr;
    // An unset property reads as false, so a widget without the mark is shielded.
    if (media->property("kavelinVoiceNote").toBool()) return media;
    // A bare spacer: nothing of its own to hide.
    // (A widget of a class of its own paints something even without a meta-object of its own.)
    if (typeid(*media) == typeid(QWidget) && media->children().isEmpty()) return media;
    // The shield takes `media` out of its former parent and owns it from here on; the shield
    // itself has no parent until the caller places it.
    return new KavelinTutorialMediaShield(media);
}

} // namespace kavelin::privacy
