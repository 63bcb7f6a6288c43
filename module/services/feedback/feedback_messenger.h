#pragma once

#include "feedback/snack_bar.h"

#include <QPointer>

class QWidget;

namespace kavelin::message {

class SnackBarView;

// What shows snack bars for a part of the window: the app-wide root or a page's own messenger.
class FeedbackMessenger {
public:
    virtual ~FeedbackMessenger() = default;
    virtual QPointer<SnackBarView> showSnackBar(const SnackBar &bar) = 0;
    virtual void hideCurrentSnackBar() = 0;
    virtual void removeCurrentSnackBar() = 0;
    virtual QPointer<SnackBarView> currentSnackBar() const = 0;
};

namespace feedback {
// The nearest messenger of `widget`: its page's own messenger, else the window's root; none
// when the window has no root.
FeedbackMessenger *messengerOf(const QWidget *widget);
} // namespace feedback

} // namespace kavelin::message
