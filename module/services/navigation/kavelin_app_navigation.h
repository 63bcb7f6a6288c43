#pragma once

#include <QPointer>

namespace kavelin::message {
class KavelinFeedbackRoot;
}

namespace kavelin::ui {
class Navigator;
}

namespace kavelin::navigation {

using namespace kavelin::message;
using namespace kavelin::ui;

// Where code outside the view tree finds the program's one navigator and its feedback root
// (notifications, the update footer, the sign-on links). The root application attaches them.
class KavelinNotificationNavigation final {
public:
    // The composition root's one.
    static KavelinNotificationNavigation &instance();
    KavelinNotificationNavigation() = default;

    Navigator *navigator() const { return _navigator; }
    KavelinFeedbackRoot *messenger() const { return _messenger; }
    void attach(Navigator *navigator, KavelinFeedbackRoot *messenger);

private:
    QPointer<Navigator> _navigator;
    KavelinFeedbackRoot *_messenger = nullptr;
};

// The navigator the chat services and the outbox reach: the same one, so that their dialogs
// and pages open where the agent is (none before the root application exists).
namespace AppNavigator {
Navigator *key();
}

} // namespace kavelin::navigation
