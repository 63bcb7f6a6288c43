/*
 * Paints the typing line: a label built from the names, then three dots that brighten one after
 * another. setNames drives it: it stores the names, then starts or stops a looping animation whose
 * values reach setProgress and cause a repaint. sizeHint and paintEvent work out the same layout
 * separately from shared constants, so a change to one must be made in the other.
 */
#include "chat_kit/typing_indicator.h"

#include "theme/kavelin_theme_scope.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace kavelin::message {

using namespace kavelin::theme;

namespace {
constexpr double typingDotRadius = 4;
constexpr double typingDotGap = 2;
constexpr int typingLabelGap = 6;
} // namespace

TypingIndicator::TypingIndicator(const QStringList &names, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.typing_indicator"));
    setNames(names);
}

TypingIndicator::~TypingIndicator() {
    if (_animation) _animation->stop();
}

QString TypingIndicator::labelFor(const QStringList &names) {
    QStringList shown;
    for (const QString &name : names)
        if (!name.trimmed().isEmpty()) shown.append(name);
    // Blank names are dropped first, so a list of blanks gives no label, though the dots still run
    // because the other methods test _names itself.
    if (shown.isEmpty()) return {};
    if (shown.size() == 1) return shown[0] + QStringLiteral(" écrit...");
    if (shown.size() == 2) return shown[0] + QStringLiteral(", ") + shown[1] + QStringLiteral(" écrivent...");
    return shown[0] + QStringLiteral(", ") + shown[1] + QStringLiteral(" … écrivent...");
}

double TypingIndicator::dotOpacity(int index, double t) {
    // Each dot starts 0.2 after the one before and takes 0.6 to brighten. Dot 1 runs from 0.2 to
    // 0.8; at t = 0.5 it is halfway, at opacity 0.6.
    const double start = 0.2 * index;
    const double end = start + 0.6;
    if (t <= start) return 0.2;
    if (t >= end) return 1.0;
    const QEasingCurve curve(QEasingCurve::InOutCubic);
    return 0.2 + 0.8 * curve.valueForProgress((t - start) / (end - start));
}

void TypingIndicator::setNames(const QStringList &names) {
    _names = names;
    setAccessibleName(label());
    syncAnimation();
    updateGeometry();
    update();
}

bool TypingIndicator::isAnimating() const {
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void TypingIndicator::setProgress(double t) {
    _progress = t;
    update();
}

void TypingIndicator::syncAnimation() {
    // Resetting the progress leaves the dots at their faintest for the next run.
    if (_names.isEmpty()) {
        if (isAnimating()) _animation->stop();
        _progress = 0;
        return;
    }
    // A change of names while the dots run must not restart their period.
    if (isAnimating()) return;
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setStartValue(0.0);
        _animation->setEndValue(1.0);
        _animation->setDuration(periodMs);
        _animation->setLoopCount(-1); // each period starts the dots again at 0.2
        connect(_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setProgress(value.toDouble()); });
    }
    _animation->start();
}

QSize TypingIndicator::sizeHint() const {
    if (_names.isEmpty()) return {0, 0};
    const QFont font = kavelinThemeOf(this).font(KavelinTextRole::bodySmall);
    const QString text = label();
    const int labelWidth = text.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(text) + typingLabelGap;
    // Three dots of 8 px, each with 2 px on both sides, make 36 px, the distance paintEvent
    // advances.
    const int dots = int(3 * (2 * typingDotRadius + 2 * typingDotGap));
    return {labelWidth + dots, std::max(QFontMetrics(font).height(), int(2 * typingDotRadius))};
}

void TypingIndicator::paintEvent(QPaintEvent *) {
    if (_names.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(0x9E, 0x9E, 0x9E);
    const QFont font = kavelinThemeOf(this).font(KavelinTextRole::bodySmall);
    const QString text = label();
    double x = 0;
    if (!text.isEmpty()) {
        p.setFont(font);
        p.setPen(grey);
        const int w = QFontMetrics(font).horizontalAdvance(text);
        p.drawText(QRectF(0, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        x = w + typingLabelGap;
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        x += typingDotGap;
        QColor c = grey;
        c.setAlphaF(float(dotOpacity(i, _progress)));
        p.setBrush(c);
        p.drawEllipse(QPointF(x + typingDotRadius, height() / 2.0), typingDotRadius, typingDotRadius);
        x += 2 * typingDotRadius + typingDotGap;
    }
}

} // namespace kavelin::message
