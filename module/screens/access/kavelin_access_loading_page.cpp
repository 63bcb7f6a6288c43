/*
 * Shows a top bar above a centred ring that turns while it is visible. Show and hide events start
 * and stop a single timer, each tick moves the angle and asks for a repaint, and painting looks
 * the theme up again, so a changed theme is picked up at the next frame.
 */
#include "access/kavelin_access_loading_page.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace kavelin::access {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

KavelinAccessLoadingPage::KavelinAccessLoadingPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-access-loading-page"));
    auto *body = new QWidget;
    auto *center = new QVBoxLayout(body);
    center->addStretch(1);
    center->addWidget(new KavelinProgressRing(36, 3), 0, Qt::AlignCenter);
    center->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinShellPage(new KavelinTopBar(QStringLiteral("Kavelin")), body));
}

KavelinProgressRing::KavelinProgressRing(int size, double strokeWidth, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(strokeWidth) {
    setObjectName(QStringLiteral("kavelin-progress-ring"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Chargement"));
}

// Timer id 0 means none runs. A repeated show event therefore starts no second timer, which would
// leave the first one running with its id lost.
void KavelinProgressRing::showEvent(QShowEvent *event) {
    // A page's indicator is no animation a test waits for: it turns only when motion is on.
    if (!_timer && !motion::isInstant()) _timer = startTimer(16);
    QWidget::showEvent(event);
}

void KavelinProgressRing::hideEvent(QHideEvent *event) {
    if (_timer) killTimer(_timer);
    _timer = 0;
    QWidget::hideEvent(event);
}

void KavelinProgressRing::timerEvent(QTimerEvent *event) {
    if (event->timerId() != _timer) return QWidget::timerEvent(event);
    // Sixty ticks of 6 degrees make a full turn, about one second at 16 ms each; from 354 the
    // angle returns to 0.
    _angle = (_angle + 6) % 360;
    update();
}

void KavelinProgressRing::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline: at size 36 and stroke 3 the box is 30 wide and the line
    // reaches 1.5 beyond it, still inside the widget.
    const QRectF box = QRectF(rect()).adjusted(_stroke, _stroke, -_stroke, -_stroke);
    p.setPen(QPen(colors::withOpacity(theme.scheme.primary, 0.18), _stroke));
    p.drawEllipse(box);
    p.setPen(QPen(theme.scheme.primary, _stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counterclockwise from three o'clock. Angle 0 starts at
    // 1440, the top, and the negative span covers 100 degrees clockwise.
    p.drawArc(box, (90 - _angle) * 16, -100 * 16);
}

} // namespace kavelin::access
