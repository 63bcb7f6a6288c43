#pragma once

#include <QString>
#include <functional>

namespace kavelin::message {

enum class ManualViewportLockMode { chatInitialOnly };
// "ManualViewportLockMode.chatInitialOnly".
QString toString(ManualViewportLockMode mode);

// The one scroll position the lock moves: the chat's message list.
class ManualViewportScroll {
public:
    virtual ~ManualViewportScroll() = default;
    // False while the list has no position yet; nothing else is asked then.
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double minScrollExtent() const = 0;
    virtual double maxScrollExtent() const = 0;
    // Moves at once, without animation.
    virtual void jumpTo(double offset) = 0;
};

// What the chat page's scroll guard is asked before the hidden jump.
struct ManualViewportJumpAsk {
    bool alreadyVisible = false;
    QString conversationId;
    int openRevision = 0;
    qint64 userScrollRevision = 0;
    bool consumed = false;
    QString phase;
    int planOpenRevision = 0;
    qint64 planUserScrollRevision = 0;
    QString planMode;
    QString caller;

    bool operator==(const ManualViewportJumpAsk &) const = default;
};
using ManualViewportGuard = std::function<bool(const ManualViewportJumpAsk &ask)>;

// Performs the chat's one hidden first placement, when the guard allows it, and says while its
// own jump runs, so that the page takes that move for nobody's scroll and saves no position.
class ManualViewportLock final {
public:
    static constexpr const char *caller = "chat_state_fields.applyPendingManualMessageViewportRestore";
    // A move this small (or none) is no move.
    static constexpr double tolerance = 0.5;

    explicit ManualViewportLock(ManualViewportLockMode mode = ManualViewportLockMode::chatInitialOnly) : _mode(mode) {}

    ManualViewportLockMode mode() const { return _mode; }
    bool isProgrammaticJump() const { return _jumping; }

    // True when it moved the list: only in chatInitialOnly mode, only when `guard` allows `ask`
    // (its caller set to `caller`), and only for a move of more than half a pixel.
    bool jumpToHiddenForChat(ManualViewportScroll &scroll, ManualViewportJumpAsk ask, double targetOffset,
                             const ManualViewportGuard &guard);
    // The jump without the guard: clamped to the extents, none within the tolerance. The flag is
    // cleared even when the jump throws.
    bool jumpToHiddenUnchecked(ManualViewportScroll &scroll, double targetOffset);

private:
    ManualViewportLockMode _mode;
    bool _jumping = false;
};

} // namespace kavelin::message
