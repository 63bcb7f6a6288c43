#pragma once

#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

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
// again whenever the filters change), "Messages importants", "Messages épinglés", the commerce
// button (not for a confidential client) and the waitlist button (a WhatsApp conversation, for
// an agent who may reply or label). It shows only while its window is narrower than 820 px.
class KavelinMatureMobileActionBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 45;
    static constexpr int kNarrowBelow = 820;

    KavelinMatureMobileActionBar(KavelinWorkspaceInboxItem row, KavelinMatureWorkspaceController *controller,
                                 KavelinMatureActionCoordinator *coordinator,
                                 std::function<void()> importantMessages, std::function<void()> pinnedMessages,
                                 QWidget *parent = nullptr);

    // Whether the strip belongs on screen at its window's present width.
    bool wanted() const;
    QWidget *filterBar() const { return _filterBar; }
    // Which shortcuts into the sales catalogue the strip holds for `row` and `capabilities`.
    static bool showsCommerce(const KavelinWorkspaceInboxItem &row);
    static bool showsWaitlist(const KavelinWorkspaceInboxItem &row, const workspace_actions::KavelinActionCapabilities &capabilities);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildFilterBar();
    void followController();
    void placeCatalogButtons();
    void followParent();

    KavelinWorkspaceInboxItem _item;
    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinMatureActionCoordinator *_coordinator;
    QHBoxLayout *_row = nullptr;
    QWidget *_filterBar = nullptr;
    // Whether the filter bar was built with the label filter (the capabilities may come later).
    bool _filterBarLabels = false;
    QPointer<QWidget> _commerce;
    QPointer<QWidget> _waitlist;
    QPointer<QWidget> _holder;
};

} // namespace kavelin::mature_workspace
