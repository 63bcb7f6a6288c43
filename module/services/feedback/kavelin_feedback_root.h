#pragma once

#include "feedback/feedback_messenger.h"

#include <QObject>

namespace kavelin::message {

class KavelinFeedbackBoundary;

// The app-wide snack-bar messenger of a window. A bar asked of it lands in the page the agent
// is looking at (the newest visible page messenger under this root); with none visible, the
// root shows it itself at the lower part of the window.
class KavelinFeedbackRoot final : public QObject, public FeedbackMessenger {
    Q_OBJECT
public:
    static KavelinFeedbackRoot *install(QWidget *window);
    static KavelinFeedbackRoot *of(const QWidget *widget);

    QPointer<SnackBarView> showSnackBar(const SnackBar &bar) override;
    void hideCurrentSnackBar() override;
    void removeCurrentSnackBar() override;
    QPointer<SnackBarView> currentSnackBar() const override;

    // The page messenger a bar goes to now, or none.
    KavelinFeedbackBoundary *target() const;
    QWidget *window() const { return _window; }

private:
    explicit KavelinFeedbackRoot(QWidget *window);
    QWidget *_window;
    QPointer<SnackBarView> _current;
};

} // namespace kavelin::message
