#pragma once

#include "runtime/clock/clock.h"

#include <QDate>
#include <QListView>
#include <QPointer>
#include <QString>
#include <optional>

namespace kavelin::message {

class ChatBubbleDelegate;
struct AccessibleRowNode;
struct BubbleMediaPlanItem;
class ChatMessageListModel;

// The anchored row of the message timeline: the first visible row at capture time.
struct ChatVisibleRow {
    QString key;
    double offset = 0;  // row top minus viewport top
    double pixels = 0;  // scroll offset
    bool atBottom = false; // within 0.5 of the maximum scroll extent
};

// The message timeline: a list of painted bubble rows that keeps the reader's place. After every
// change (rows added above or below, media or text growing, a resize) the first visible row stays
// at the same distance from the top, or the view stays pinned to the bottom when it was there.
// A scroll of the agent's own is never corrected: it only moves the anchor.
// Only the rows near what the reader sees are laid out: the others have estimated heights until
// they come near the viewport (the rows at the bottom, where a conversation opens, are always
// measured), and the corrected heights arrive in one layout that keeps the reader's place.
class ChatMessageScrollView : public QListView {
    Q_OBJECT
public:
    explicit ChatMessageScrollView(QWidget *parent = nullptr);
    ~ChatMessageScrollView() override;

    void setMessageModel(ChatMessageListModel *model);
    ChatMessageListModel *messageModel() const; // out of line: the model is only declared here
    ChatBubbleDelegate *bubbleDelegate() const { return _delegate; }

    // Back to the newest message (the bottom), pinned there.
    void scrollToLatest();
    // While held, no rows are laid out ahead between frames: the list is about to jump far from
    // where the reader is (a quote's message pages back), so those rows would not be seen.
    void holdLayingOutAhead(bool held);
    bool layingOutAheadHeld() const { return _aheadHeld; }
    bool isAtBottom() const;
    std::optional<ChatVisibleRow> anchor() const { return _anchor; }
    // Asks for one settle after the current turn of the event loop (coalesced).
    void requestSettle();
    // The conversation partner's name: the image viewer names the customer's pictures with it.
    void setPartnerName(const QString &name) { _partnerName = name; }
    QString partnerName() const { return _partnerName; }
    // Drops every cached row measure and lays the rows out again (theme or privacy mode change).
    void relayoutRows();
    // Measures the rows near the reader's place and at the bottom exactly, then lays out every
    // row (the others keep cached or estimated heights).
    void doItemsLayout() override;

signals:
    // After every settle (tests and the chat page wait for it).
    void settled();

protected:
    // The list view lays every row out again after any change of data; the history header's
    // text never changes its height, so its row is only drawn again.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void settle();
    // Runs a pending layout; once more when it changed the rows' width (the scroll bar came or
    // went), so that the bottom rows are exact at the width they are drawn at.
    void layOutNow();
    void capture();
    // Lays out exactly the rows from `from` on, in `step` direction, until `reach` pixels of them;
    // true when one of them got a height other than its estimate.
    bool measureRun(int from, int step, double reach, const QStyleOptionViewItem &option);
    // Measures the rows at the bottom and around the anchored row; true when a height changed.
    bool measureAroundReader();
    // Whether rows close to the viewport are not placed at their exact height yet (estimated, or
    // measured since the last layout): a layout is then due.
    // `measure`: the band's rows without an exact height are laid out first.
    bool staleNearViewport(bool measure);
    // Lays out a few more rows beyond those near the viewport, nearest first, so that the
    // layout a scroll soon needs does not also have to measure them; true when it did.
    bool measureAhead();
    // Whether a row near the viewport does not start where the row above it ends.
    bool misplacedNearViewport() const;
    void placeRowsAgainIfMisplaced();
    // The first row that ends below `y` (viewport coordinates), or the row count.
    int firstRowBelow(double y) const;
    double offset() const;
    double maxExtent() const;
    bool userScrolling() const;
    void jumpTo(double offset);
    void openMenu(const QModelIndex &index, QPoint globalPosition);
    // A bubble's parts (its copy source, copy control, tick, shielded media) for assistive
    // technology, in view-port coordinates; activating the copy control copies.
    QList<AccessibleRowNode> accessibleNodesOf(const QModelIndex &index) const;
    // A primary click on a medium: images and documents open through the safe media link rule.
    void openMedia(const QModelIndex &index, const BubbleMediaPlanItem &media);

    QPointer<ChatMessageListModel> _model;
    ChatBubbleDelegate *_delegate;
    QString _partnerName;
    bool _aheadHeld = false;
    std::optional<ChatVisibleRow> _anchor;
    bool _settlePending = false;
    int _staleLayouts = 0; // layouts in a row asked for rows still not exact (bounded)
    bool _jumping = false;
    QList<QMetaObject::Connection> _modelConnections;
    // The pills name the day ("Hier", weekdays) and rows keep their measures: once the
    // workspace's day has moved on, every row is measured again.
    QDate _labelDay;
    Timer _dayWatch;
};

} // namespace kavelin::message
