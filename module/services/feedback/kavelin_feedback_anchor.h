#pragma once

#include <QPointer>
#include <QWidget>

namespace kavelin::message {

class KavelinFeedbackBoundary;

// Marks a page's composer area: the page's snack bars float just above it, as wide as it.
class KavelinFeedbackAnchor final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinFeedbackAnchor(QWidget *child, QWidget *parent = nullptr);
    ~KavelinFeedbackAnchor() override;
    // A pane without a composer: its page's bars float at its lower edge, as wide as it, over
    // nothing of the pane's own controls higher up. The mark is a line along that edge that
    // takes no clicks, kept there as the pane resizes.
    static KavelinFeedbackAnchor *alongBottomOf(QWidget *pane);
    KavelinFeedbackBoundary *messenger() const { return _messenger; }
    // Called by a messenger that goes away before its anchors.
    void detachMessenger() { _messenger = nullptr; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebind();
    void followEdge();
    QPointer<KavelinFeedbackBoundary> _messenger;
    QWidget *_edgeOf = nullptr; // the pane whose lower edge it marks, its parent
};

} // namespace kavelin::message
