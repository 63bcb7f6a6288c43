/*
 * Passes offer text to a conversation's composer through optional callbacks, where a missing
 * currency test or authorisation counts as a refusal. The currency test runs before and again
 * after the awaited authorisation, since the conversation can change during that wait.
 */
#include "offers/ombrevo_conversation_actions.h"

#include <memory>

namespace kavelin::ombrevo {

Task<bool> OmbrevoConversationActions::authorizeInsertion() {
    if (_busy || !current()) co_return false;
    // The local copy keeps the callable and its captures alive while its task is suspended.
    const std::function<Task<bool>()> authorise = _c.authorise;
    const bool allowed = authorise ? co_await authorise() : false; // fails closed
    co_return allowed && current();
}

void OmbrevoConversationActions::insertAuthorizedText(const QString &text) {
    if (!current() || text.trimmed().isEmpty()) return;
    if (_c.insert) _c.insert(text);
    if (_c.afterInsert) _c.afterInsert(text);
}

Task<bool> OmbrevoConversationActions::sendText(QString text) {
    if (_busy || text.trimmed().isEmpty() || !current()) co_return false;
    // Set before the first wait, so a second call made during the authorisation already finds it
    // and returns false.
    _busy = true;
    // Cleared however the send ends (the owner outlives the flows that hold it).
    struct Release {
        bool &flag;
        ~Release() { flag = false; }
    } release{_busy};
    const std::function<Task<bool>()> authorise = _c.authorise;
    const bool allowed = authorise ? co_await authorise() : false;
    if (!allowed || !current()) co_return false;
    const std::function<Task<bool>(QString)> send = _c.send;
    if (!send) co_return false;
    Task<bool> sending = send(text);
    const bool sent = co_await std::move(sending);
    co_return sent;
}

} // namespace kavelin::ombrevo
