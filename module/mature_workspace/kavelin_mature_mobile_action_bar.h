#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QScrollArea;

namespace kavelin::mature_workspace {

class KavelinMatureActionCoordinator;
class KavelinMatureWorkspaceController;

// A round icon button of the narrow action strip: a star outline or a push pin, its label as
// tooltip and accessible name.
class KavelinMatureStripIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { starOutline, pushPin };
    KavelinMatureStripIconButton(const QString &label, Icon icon, std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    Icon icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon _icon;
};

// The strip under the chat header in the narrow layout: 45 px high, its content scrolling
// sideways ("kavelin-mobile-conversation-actions-scroll"): the conversation filter bar (built
// again whenever the filters change), "Messages importants" and "Messages épinglés". It shows
// only while its window is narrower than 820 px. The commerce and waitlist buttons stay out
// until their tools exist.
class KavelinMatureMobileActionBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 45;
    static constexpr int kNarrowBelow = 820;

    KavelinMatureMobileActionBar(KavelinMatureWorkspaceController *controller, KavelinMatureActionCoordinator *coordinator,
                                 std::function<void()> importantMessages, std::function<void()> pinnedMessages,
                                 QWidget *parent = nullptr);

    // Whether the strip belongs on screen at its window's present width.
    bool wanted() const;
    QWidget *filterBar() const { return _filterBar; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildFilterBar();
    void followParent();

    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinMatureActionCoordinator *_coordinator;
    QHBoxLayout *_row = nullptr;
    QWidget *_filterBar = nullptr;
    QPointer<QWidget> _holder;
};

} // namespace kavelin::mature_workspace
