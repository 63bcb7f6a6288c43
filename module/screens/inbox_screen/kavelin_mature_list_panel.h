#pragma once

#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_list_viewport.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedLayout;

// The left pane of the inbox screen: the list area in one of five states (first load, load
// failure, empty result, no local match, the conversation list) and the list's paging: once the
// agent has scrolled (wheel, drag, a scroll key) since the last scroll end, a remaining distance
// below 420 px loads the next page.

namespace kavelin::message {
class ConversationTileListModel;
class ConversationTileListView;
}

namespace kavelin::shell {
class KavelinShellButton;
}

namespace kavelin::reconciliation {
class QvtrReconciliationBoundary;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::shell;

class KavelinMatureWorkspaceController;
class KavelinMatureOutboxController;
class KavelinMatureActionCoordinator;
class KavelinMatureListControls;
class KavelinMatureListViewportBinding;

class KavelinMatureLoadedLabelNotice;

class KavelinMatureListPanel final : public QWidget {
    Q_OBJECT
public:
    enum class Area { loading, error, empty, noLocalMatch, list };
    static constexpr int kLoadMoreDistance = 420;

    KavelinMatureListPanel(KavelinMatureWorkspaceController *controller, KavelinMatureConversationActions actions,
                           bool owner, QWidget *parent = nullptr, Clock *clock = nullptr);
    ~KavelinMatureListPanel() override;

    // The row handlers (the screen's action coordinator gives them once its controller exists).
    void setActions(KavelinMatureConversationActions actions);
    // The screen's action coordinator, which the controls' label filter runs through.
    void setCoordinator(KavelinMatureActionCoordinator *coordinator);
    KavelinMatureListControls *controls() const { return _controls; }
    // A new controller (a workspace change): the list starts over.
    void setController(KavelinMatureWorkspaceController *controller);
    // The screen's outbox: rows show the agent's message not yet in the list; none: the rows alone.
    void setOutbox(KavelinMatureOutboxController *outbox);
    KavelinMatureWorkspaceController *controller() const { return _controller; }

    Area area() const { return _area; }
    ConversationTileListView *listView() const { return _list; }
    reconciliation::QvtrReconciliationBoundary *qvtrBoundary() const { return _qvtr; }
    ConversationTileListModel *listModel() const { return _model; }
    bool userPaginating() const { return _userPaginating; }
    // Marks a trusted user scroll: the next scroll near the end may load a page.
    void noteUserPagination();
    // Checks the remaining distance (the scroll bar's maximum minus its value).
    void checkPagination();

    // The list is taller than its viewport.
    bool canScroll() const;
    // The list's scroll actions for the controls above it, each present only while it can do
    // something: top with rows that scroll, bottom with rows that scroll or pages still to load,
    // recentre with rows that scroll and the selected conversation among them.
    struct ScrollActions {
        std::function<void()> top, bottom, recenter;
    };
    ScrollActions scrollActions();
    // Each counts as the agent's own scroll and ends when the list has arrived.
    Task<void> scrollToTop();
    // Loads every remaining page first.
    Task<void> scrollToBottom();
    // Scrolls so that the selected row sits where its rank puts it in the whole list.
    Task<void> recenterSelected();
    static constexpr int kScrollAnimationMs = 260;

    // Where the agent was in each list (filters, search) of this controller, restored when rows
    // change above it or the list comes back.
    KavelinMatureListViewportCoordinator *viewportCoordinator() const { return _viewport.get(); }
    KavelinMatureListViewportBinding *viewportBinding() const { return _viewportBinding.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

public:
    // None while no local filter narrows the loaded rows.
    KavelinMatureLoadedLabelNotice *localFilterNotice() const;

private:
    void rebuild();
    void onScrolled();
    Task<void> animateTo(int offset);
    QWidget *buildEmptyState();

    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinMatureConversationActions _actions;
    KavelinMatureListControls *_controls = nullptr;
    KavelinMatureActionCoordinator *_coordinator = nullptr;
    bool _owner;
    Clock &_clock;
    QStackedLayout *_stack = nullptr;
    QWidget *_loadingPage = nullptr;
    QWidget *_errorPage = nullptr;
    QWidget *_emptyPage = nullptr;
    QWidget *_noMatchPage = nullptr;
    QWidget *_listPage = nullptr;
    KavelinMatureLoadedLabelNotice *_localNotice = nullptr; // while a local filter narrows the rows
    ConversationTileListView *_list = nullptr;
    reconciliation::QvtrReconciliationBoundary *_qvtr = nullptr; // around the list
    ConversationTileListModel *_model = nullptr;
    QWidget *_moreIndicator = nullptr;
    Area _area = Area::loading;
    bool _masked = false;
    bool _userPaginating = false;
    std::optional<QString> _lastListKey;
    Timer _scrollEnd; // a scroll that stopped for 150 ms has ended
    QMetaObject::Connection _changed;
    QPointer<KavelinMatureOutboxController> _outbox;
    QMetaObject::Connection _outboxChanged;
    // Created with each controller and disposed with it; the binding is dropped first.
    std::unique_ptr<KavelinMatureListViewportCoordinator> _viewport;
    std::unique_ptr<KavelinMatureListViewportBinding> _viewportBinding;
    void bindViewport();
    void unbindViewport();
};

} // namespace kavelin::mature_workspace
