#pragma once

#include "feedback/feedback_messenger.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace kavelin::message {

class KavelinFeedbackAnchor;
class KavelinFeedbackRoot;

// Gives a page a messenger of its own: a bar shown through it floats over the page area, just
// above the page's composer when it has one (its newest attached anchor), else at its lower edge
// in a strip the page leaves free. It moves up past any control it would lie over, the page's or
// those of a dialog or sheet over the page, so a click meant for a control reaches it.
class KavelinFeedbackBoundary final : public QWidget, public FeedbackMessenger {
    Q_OBJECT
public:
    // A widget that lies over a page (the new-message banner) sets this property to true: a bar
    // that would meet it goes just below it, and the widget asks for a new layout of the window's
    // overlays when it shows or hides.
    static constexpr const char *kKeepClearProperty = "kavelin.feedbackKeepsClear";

    explicit KavelinFeedbackBoundary(QWidget *child, QWidget *parent = nullptr);
    ~KavelinFeedbackBoundary() override;

    QWidget *child() const { return _child; }

    QPointer<SnackBarView> showSnackBar(const SnackBar &bar) override;
    void hideCurrentSnackBar() override;
    void removeCurrentSnackBar() override;
    QPointer<SnackBarView> currentSnackBar() const override;

    // Mounted, shown on screen (not on a covered page, not under a hidden subtree) and laid out.
    bool isShowing() const;
    FeedbackMessenger *parentMessenger() const { return _parent; }
    void registerAnchor(KavelinFeedbackAnchor *anchor);
    void unregisterAnchor(KavelinFeedbackAnchor *anchor);

    // The live page messengers, oldest first.
    static const QList<KavelinFeedbackBoundary *> &mounted();
    // For code that only has a general widget (a navigator's, a dialog's).
    static FeedbackMessenger *messengerFor(const QWidget *widget);
    static KavelinFeedbackBoundary *nearest(const QWidget *widget);

    // Where a bar goes in window coordinates, with the margins it gets (for tests and layout).
    struct Placement {
        QRect pageArea;
        int top = 0;
        QMargins margins; // left, bottom and right used; bottom counts from the page area's bottom
        int maxContentHeight = 0;
        bool anchored = false;
    };
    Placement placement() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void mount();
    QRect barRect(SnackBarView *view) const;
    // The controls a bar must leave free, in window coordinates: the page's, or those of the
    // dialogs and sheets that lie over it.
    QList<QRect> controlsToKeepFree() const;
    // A bar without an anchor takes a strip of its own at the page's lower edge: the page lays
    // its content out above it while the bar shows.
    void reserveStrip(int height);

    QWidget *_child;
    FeedbackMessenger *_parent = nullptr;
    bool _leaving = false; // set while the boundary is destroyed
    QPointer<QWidget> _watchedWindow;
    QList<QPointer<KavelinFeedbackAnchor>> _anchors;
    QPointer<SnackBarView> _current;
};

} // namespace kavelin::message
