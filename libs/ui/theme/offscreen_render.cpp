/*
 * Draws a widget into an image by hosting it in a temporary themed frame that is laid out but
 * never put on screen. Events are processed after showing, after decorating and after ending the
 * animations, so each stage settles before the next. The layout makes the widget a child of the
 * stack-allocated frame, which deletes it on return, so it must be heap-allocated.
 */
#include "theme/offscreen_render.h"

#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace kavelin::theme {

using namespace kavelin::ui;

namespace offscreen_render {

namespace {
class Frame final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), kavelinThemeOf(this).scaffold);
    }
};
} // namespace

QImage render(QWidget *widget, const QSize &size, KavelinThemeMode mode, double devicePixelRatio, Decorate decorate) {
    Frame frame;
    KavelinThemeController controller;
    // Set before the scope is installed, which then starts in this look instead of animating
    // towards it.
    controller.setMode(mode);
    KavelinThemeScope::install(&frame, &controller);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.resize(size);
    frame.show();
    QApplication::processEvents();
    if (decorate) decorate(&frame);
    QApplication::processEvents();
    motion::finishAll();
    QApplication::processEvents();
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    frame.render(&image);
    return image;
}

bool renderToPng(QWidget *widget, const QSize &size, KavelinThemeMode mode, const QString &path, Decorate decorate) {
    const QImage image = render(widget, size, mode, 1.0, std::move(decorate));
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

} // namespace offscreen_render

} // namespace kavelin::theme
