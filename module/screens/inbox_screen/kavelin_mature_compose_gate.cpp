/*
 * Decides whether a composer gesture may go on, checking the guard code, then disposal, then
 * whether answering is enabled or an internal change is running.
 */
#include "inbox_screen/kavelin_mature_compose_gate.h"

namespace kavelin::mature_workspace {

Task<bool> KavelinMatureComposeGate::authorize(bool enabled, std::optional<QString> guardCode,
                                               std::function<void(QString)> showNotice) {
    // Comes before the disposed check, so a foreign conversation gets its notice even after
    // dispose(). A blank code counts as none.
    if (guardCode && !guardCode->trimmed().isEmpty()) {
        if (showNotice) showNotice(kForeignNotice);
        co_return false;
    }
    if (_disposed) co_return false;
    if (!enabled && !_internalMutation) {
        if (showNotice) showNotice(kUnavailableNotice);
        co_return false;
    }
    co_return true;
}

void KavelinMatureComposeGate::runInternalMutation(const std::function<void()> &change) {
    if (_disposed || !change) return;
    _internalMutation = true;
    try {
        change();
    } catch (...) {
        _internalMutation = false;
        throw;
    }
    _internalMutation = false;
}

} // namespace kavelin::mature_workspace
