/*
 * Finds the messenger that serves a widget: the nearest feedback boundary comes first, and the
 * root is asked only without one.
 */
#include "message/chat/feedback/feedback_messenger.h"

#include "message/chat/feedback/kavelin_feedback_boundary.h"
#include "message/chat/feedback/kavelin_feedback_root.h"

namespace kavelin::message {

namespace feedback {

FeedbackMessenger *messengerOf(const QWidget *widget) {
    if (auto *boundary = KavelinFeedbackBoundary::nearest(widget)) return boundary;
    return KavelinFeedbackRoot::of(widget);
}

} // namespace feedback

} // namespace kavelin::message
