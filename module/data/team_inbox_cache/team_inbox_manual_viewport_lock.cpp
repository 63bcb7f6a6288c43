/*
 * Moves the chat's list to a wanted offset once the mode and the guard agree, with a flag raised
 * just while the jump runs. The guarded entry hands over to the unchecked one, which clamps the
 * target and drops tiny moves. No record of earlier jumps is kept here.
 */
#include "team_inbox_cache/team_inbox_manual_viewport_lock.h"

#include <algorithm>
#include <cmath>

namespace kavelin::message {

QString toString(ManualViewportLockMode mode) {
    switch (mode) {
    case ManualViewportLockMode::chatInitialOnly: break;
    }
    return QStringLiteral("ManualViewportLockMode.chatInitialOnly");
}

bool ManualViewportLock::jumpToHiddenForChat(ManualViewportScroll &scroll, ManualViewportJumpAsk ask,
                                             double targetOffset, const ManualViewportGuard &guard) {
    if (_mode != ManualViewportLockMode::chatInitialOnly) return false;
    ask.caller = QString::fromLatin1(caller);
    // Calling an empty std::function would throw, so a missing guard counts as a refusal.
    if (!guard || !guard(ask)) return false;
    return jumpToHiddenUnchecked(scroll, targetOffset);
}

bool ManualViewportLock::jumpToHiddenUnchecked(ManualViewportScroll &scroll, double targetOffset) {
    if (!scroll.hasPosition()) return false;
    const double low = scroll.minScrollExtent();
    // std::clamp is undefined when high is below low.
    const double high = std::max(low, scroll.maxScrollExtent());
    const double target = std::clamp(targetOffset, low, high);
    if (std::abs(scroll.offset() - target) <= tolerance) return false;
    // Cleared on every way out, a throwing jump included.
    struct Raised {
        bool &flag;
        explicit Raised(bool &f) : flag(f) { flag = true; }
        ~Raised() { flag = false; }
    } raised(_jumping);
    scroll.jumpTo(target);
    return true;
}

} // namespace kavelin::message
