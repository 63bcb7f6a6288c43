/*
 * Applies the current privacy state to a widget at once, then ties a change subscription to that
 * widget through a child QObject.
 */
#include "privacy/privacy_masking_builder.h"

#include "privacy/kavelin_privacy_masking_controller.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kavelin::privacy {

namespace PrivacyMaskingBuilder {

namespace {
// Holds the subscription for the owner's lifetime.
class Watch final : public QObject {
public:
    Watch(QWidget *owner, Subscription subscription) : QObject(owner), subscription(std::move(subscription)) {}
    Subscription subscription;
};
} // namespace

void watch(QWidget *owner, std::function<void(bool)> apply, KavelinPrivacyMaskingController *controller) {
    auto &source = controller ? *controller : KavelinPrivacyMaskingController::instance();
    QPointer<QWidget> guard = owner;
    apply(source.enabled());
    // The owner is the QObject parent, so it deletes the Watch and the subscription with it; the
    // guard skips a change reported once the widget is gone.
    new Watch(owner, source.onChanged([guard, apply](bool enabled) {
        if (guard) apply(enabled);
    }));
}

} // namespace PrivacyMaskingBuilder

} // namespace kavelin::privacy
