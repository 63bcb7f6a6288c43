/*
 * Picks the messenger for a widget, the page's boundary before the window's root; callers must
 * handle null.
 */
#include "feedback/feedback_messenger.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"

namespace kavelin::message {

namespace feedback {

FeedbackMessenger *messengerOf(const QWidget *widget) {
    if (auto *boundary = KavelinFeedbackBoundary::nearest(widget)) return boundary;
    return KavelinFeedbackRoot::of(widget);
}

} // namespace feedback

} // namespace kavelin::message
