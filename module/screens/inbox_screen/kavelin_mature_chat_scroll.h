#pragma once

#include "runtime/async/generation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QScrollBar;

namespace kavelin::mature_workspace {

class KavelinMatureChatScrollGuard;

// Runs a callback after the next frame has been drawn. The default posts it to the event loop
// behind the pending layout and paint; tests step frames by hand.
using KavelinMatureFrameScheduler = std::function<void(std::function<void()> afterFrame)>;
KavelinMatureFrameScheduler kavelinMatureDefaultFrameScheduler();

// The panel's handle on its scroll guard: settle() asks the guard to land on the newest
// message, which it does only while it follows the latest message.
class KavelinMatureChatTailController final {
public:
    void settle() const {
        if (_settle) _settle();
    }
    void dispose() { _settle = nullptr; }
    bool isAttached() const { return bool(_settle); }

private:
    friend class KavelinMatureChatScrollGuard;
    std::function<void()> _settle;
    const void *_owner = nullptr;
};

// The two actions offered to everything inside the chat content: back to the latest message
// (the composer's "Voir le dernier message"), and stop following before reading history (quote
// navigation). Empty actions mean no guard serves the content.
struct KavelinMatureChatScrollActions {
    std::function<void()> latest;
    std::function<void()> history;
};

// Keeps the timeline where the agent expects it. While it follows the latest message, every
// change of the content's extent or of the viewport lands on the bottom (three passes after
// the next frames, so media that settle late do not leave it short); scrolling towards older
// messages stops following, scrolling back to within 0.5 px of the bottom starts it again.
// Jumps are immediate and happen only when the offset is more than 0.5 px away.
class KavelinMatureChatScrollGuard final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettlePasses = 3;
    static constexpr double kTolerance = 0.5;

    KavelinMatureChatScrollGuard(QScrollBar *scrollBar, KavelinMatureChatTailController *tail, QString conversationId,
                                 KavelinMatureFrameScheduler frames = kavelinMatureDefaultFrameScheduler(),
                                 QObject *parent = nullptr);
    ~KavelinMatureChatScrollGuard() override;

    bool followsLatest() const { return _followLatest; }
    quint64 settleGeneration() const { return _settleGeneration.current(); }
    const QString &conversationId() const { return _conversationId; }

    // Another scroll bar or conversation: follow again and land on the bottom.
    void setScrollBar(QScrollBar *scrollBar);
    void setConversationId(const QString &conversationId);
    void setTailController(KavelinMatureChatTailController *tail);

    void returnToLatest();
    void pauseForHistory();
    // A latest request of the app (a tap on a conversation's row): only this conversation's
    // guard reacts.
    void handleLatestRequest(const QString &conversationId);
    KavelinMatureChatScrollActions actions();

private:
    void attachTail(KavelinMatureChatTailController *tail);
    void detachTail();
    void bindScrollBar(QScrollBar *scrollBar);
    void requestTailSettlement();
    void scheduleTailSettlement();
    void settleAfterFrame(quint64 generation, int passesLeft);
    void onUserAction(int action);
    void onScrollAtRest();

    QPointer<QScrollBar> _scrollBar;
    KavelinMatureChatTailController *_tail = nullptr;
    QString _conversationId;
    KavelinMatureFrameScheduler _frames;
    bool _followLatest = true;
    Generation _settleGeneration;
    QList<QMetaObject::Connection> _scrollConnections;
};

// Keeps the visible message in place after an older page was added above it: after the next
// frame, the offset moves by the growth of the maximum extent, unless the agent scrolled in
// between, is dragging, or nothing grew.
void preserveKavelinMatureVisibleMessage(QScrollBar *scrollBar, int previousMaximum, int previousOffset,
                                         KavelinMatureFrameScheduler frames = kavelinMatureDefaultFrameScheduler());

// Whether the desktop composer actions show: at least 720 px wide and not a phone platform.
bool showKavelinDesktopComposerActions(int logicalWidth);

} // namespace kavelin::mature_workspace
