#pragma once

#include "team_inbox_cache/team_inbox_message_viewport_memory.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace kavelin::message {

class ChatMessageScrollView;
class ChatViewportPlacement;

// Tells the agent's own scrolls from the moves the page and the list make: a scroll is the
// agent's while they drag the bar, or within 700 ms of a wheel turn, a press or a pressed move
// over the messages.
class ChatTrustedUserScrollDetector final {
public:
    static constexpr qint64 recentWindowMicros = 700'000;

    explicit ChatTrustedUserScrollDetector(Clock &clock) : _clock(clock) {}

    void markPointerDown() { _lastPointerDownAt = _clock.now(); }
    // Stamped only while a button is held.
    void markPointerMove(bool buttonPressed);
    // Stamped only for a wheel turn.
    void markPointerSignal(bool wheel);
    // `dragging`: the notification comes from a drag of the agent's (the bar's handle).
    bool isTrustedUserScroll(bool vertical, bool dragging);
    bool hasRecentTrustedScroll() const { return recent(_lastTrustedScrollAt); }
    bool hasRecentPointerInput() const;

private:
    bool recent(const std::optional<Instant> &at) const;

    Clock &_clock;
    std::optional<Instant> _lastPointerDownAt;
    std::optional<Instant> _lastPointerMoveAt;
    std::optional<Instant> _lastPointerSignalAt;
    std::optional<Instant> _lastTrustedScrollAt;
};

// The chat page's scroll bookkeeping over its list: counts the agent's own scrolls (each one
// gives the pending bottom placement up), saves where they left the conversation 180 ms after
// the last one (dropped when the page goes first), and moves the list to the bottom after an
// own send.
class ChatScrollTracker final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 saveDebounceMicros = 180'000;
    static constexpr qint64 ownSendFollowUpMicros = 120'000;
    static constexpr qint64 ownSendRetryMicros = 80'000;

    ChatScrollTracker(ChatMessageScrollView *view, ChatViewportPlacement *placement, Clock &clock,
                      TeamInboxManualViewportStateStore store, QObject *parent = nullptr);
    ~ChatScrollTracker() override;

    // The conversation whose scrolls are tracked (the page's one).
    void setConversationId(const QString &conversationId) { _conversationId = conversationId.trimmed(); }
    ChatTrustedUserScrollDetector &detector() { return _detector; }

    // A scroll notification at `pixels` of `maxExtent`; `dragging` while the agent drags the bar.
    void onScrolled(double pixels, double maxExtent, bool dragging);
    // Saves the tracked conversation at once when the agent scrolled it (the switch save).
    void saveCurrentManualMessageViewport(const QString &conversationId, const QString &reason);
    void resetMessageViewportTracking();
    // After an accepted send to `conversationId`: the list goes to the bottom after the next
    // frame, then twice more 120 ms apart as the new bubble lays out.
    void requestOwnOutboundSendScrollToBottom(const QString &conversationId);

    bool programmaticMove() const;
    std::optional<Instant> lastUserScrollAt() const { return _lastUserScrollAt; }
    int userScrollRevision() const { return _userScrollRevision; }
    bool savePending() const { return _saveTimer.isActive(); }
    const TeamInboxManualViewportStateStore &store() const { return _store; }

    static bool isNearChatHistoryBottom(double pixels, double maxExtent);
    static double chatHistoryDistanceFromTop(double pixels, double maxExtent);

signals:
    // After every record written (tests wait on it).
    void saved(const QString &conversationId);
    // After every own-send attempt that ran.
    void ownSendScrolled(int attempt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool noteUserScrollActivity();
    void scheduleOwnSend(const QString &conversationId, int attempt, qint64 delayMicros);
    void ownSendAttempt(const QString &conversationId, int attempt);
    bool canScrollAfterOwnSend(const QString &conversationId) const;
    TeamInboxMessageViewportState record(double pixels, double maxExtent) const;
    void write(const TeamInboxMessageViewportState &state);

    QPointer<ChatMessageScrollView> _view;
    QPointer<ChatViewportPlacement> _placement;
    Clock &_clock;
    TeamInboxManualViewportStateStore _store;
    ChatTrustedUserScrollDetector _detector;
    QString _conversationId;
    std::optional<Instant> _lastUserScrollAt;
    int _userScrollRevision = 0;
    bool _ownMove = false;
    bool _dragging = false;
    Timer _saveTimer;
    Timer _ownSendTimer;
};

} // namespace kavelin::message
