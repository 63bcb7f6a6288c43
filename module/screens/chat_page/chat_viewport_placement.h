#pragma once

#include "chat_view_model/chat_view_model.h"
#include "team_inbox_cache/team_inbox_manual_viewport_lock.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace kavelin::message {

class ChatMessageScrollView;

enum class ChatViewportPhase { openingHidden, visibleInteractive };

// Places the chat page's message list at its newest message before anyone sees it: the list is
// laid out hidden, jumped to the bottom and revealed once two settles in a row left it still
// (a conversation that fits at once). Bounded: the 700 ms failsafe reveals the list at the
// bottom whatever the layout does, a load whose cache read and network step both ended reveals
// what it has, and a counted user scroll gives the placement up. The list's own place keeping
// (it pins to the bottom once there) does the rest; this adds no scroll corrections of its own.
class ChatViewportPlacement final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 failsafeMicros = 700'000;
    static constexpr int stableFramesNeeded = 2;
    // Waits for an extent at most this many times when 4 or more messages report none.
    static constexpr int extentWaits = 3;

    ChatViewportPlacement(ChatMessageScrollView *view, Clock &clock, QObject *parent = nullptr);

    // A conversation is shown: the same one while its open runs changes nothing; another one
    // starts a hidden open with its own revision and failsafe.
    void open(const QString &conversationId);
    // What the page built for the shown conversation.
    void noteRendered(const QString &conversationId, int messageCount, const KavelinMessageLoadState &loadState);
    // A trusted user scroll: the pending bottom placement is given up and the list shown.
    void userScrolled();

    bool hidden() const { return !_chatVisible; }
    // Raised only while the placement's own jump runs: the scrolls it makes are nobody's.
    bool programmaticMove() const { return _lock.isProgrammaticJump(); }
    ChatViewportPhase phase() const { return _phase; }
    int openRevision() const { return _openRevision; }
    QString conversationId() const { return _conversationId; }
    bool shortConversationFits() const { return _defaultBottomApplied && _shortFits; }
    // How the open ended: "restore_done", "empty_load_completed", "failsafe", "user_scroll".
    QString revealReason() const { return _revealReason; }
    // The empty height above the first message of a short conversation placed at the bottom:
    // what the rows leave of `height` once they are measured (`rowsHeight`), else the estimate
    // of a row per message.
    double topSpacerFor(int messageCount, double height, const KavelinMessageLoadState &loadState,
                        std::optional<double> rowsHeight = std::nullopt) const;

signals:
    void visibilityChanged(bool visible);

private:
    void attempt();
    void reveal(const QString &reason);
    bool eligible() const;
    void startFailsafe();

    QPointer<ChatMessageScrollView> _view;
    Clock &_clock;
    QString _conversationId;
    ChatViewportPhase _phase = ChatViewportPhase::visibleInteractive;
    bool _chatVisible = true;
    bool _consumed = false;
    int _openRevision = 0;
    int _rendered = 0;
    KavelinMessageLoadState _loadState;
    int _attempts = 0;
    int _stableFrames = 0;
    std::optional<double> _lastMax;
    ManualViewportLock _lock; // its flag is up only while the hidden jump runs
    bool _defaultBottomApplied = false;
    bool _shortFits = false;
    bool _attemptQueued = false;
    QString _revealReason;
    Timer _failsafe;
};

} // namespace kavelin::message
