#include "message/chat/feedback/feedback_messenger.h"

#include "message/chat/feedback/kavelin_feedback_boundary.h"
#include "message/chat/feedback/kavelin_feedback_root.h"

namespace kavelinfeedback {

FeedbackMessenger *messengerOf(const QWidget *widget) {
    if (auto *boundary = KavelinFeedbackBoundary::nearest(widget)) return boundary;
    return KavelinFeedbackRoot::of(widget);
}

} // namespace kavelinfeedback
