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
    KavelinFeedbackBoundary *messenger() const { return _messenger; }
    // Called by a messenger that goes away before its anchors.
    void detachMessenger() { _messenger = nullptr; }

protected:
    bool event(QEvent *event) override;

private:
    void rebind();
    QPointer<KavelinFeedbackBoundary> _messenger;
};

} // namespace kavelin::message
