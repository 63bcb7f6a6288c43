#include "ui/motion.h"

#include <QList>
#include <QVariantAnimation>

namespace kavelin::ui {

namespace motion {
namespace {
bool instantMode = false;
QList<QPointer<QVariantAnimation>> &running() {
    static QList<QPointer<QVariantAnimation>> list;
    return list;
}
} // namespace

void setInstant(bool instant) {
    instantMode = instant;
    if (instant) finishAll();
}

bool isInstant() {
    return instantMode;
}

QPointer<QVariantAnimation> animate(QObject *owner, int ms, std::function<void(double)> onValue,
                                    std::function<void()> onDone, QEasingCurve easing) {
    if (instantMode || ms <= 0 || !owner) {
        if (onValue) onValue(1.0);
        if (onDone) onDone();
        return {};
    }
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(easing);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [onValue](const QVariant &value) {
                         if (onValue) onValue(value.toDouble());
                     });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [animation, onDone]() {
        running().removeAll(animation);
        animation->deleteLater();
        if (onDone) onDone();
    });
    running().append(animation);
    animation->start();
    return animation;
}

void finishAll() {
    // Finishing one may start another (an exit after an entry); loop until none is left.
    for (int guard = 0; guard < 16; ++guard) {
        auto list = running();
        running().clear();
        bool any = false;
        for (auto &animation : list) {
            if (!animation) continue;
            any = true;
            animation->setCurrentTime(animation->duration());
        }
        if (!any) break;
    }
}

int runningCount() {
    int count = 0;
    for (auto &animation : running())
        if (animation) ++count;
    return count;
}

} // namespace motion

} // namespace kavelin::ui
