#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <functional>

namespace kavelin::ombrevo {

// How the offer tools talk back to the composer of one conversation: authorise, put a text into
// the draft, send it through the composer's own send, and the step that follows an insertion.
// Every operation tests first that the composer still speaks for the same place and person; a
// send holds the busy flag until it ends, so overlapping sends from one sheet are refused.
class OmbrevoConversationActions final {
public:
    struct Callbacks {
        std::function<bool()> isCurrent;
        std::function<Task<bool>()> authorise;
        std::function<void(QString text)> insert;
        std::function<Task<bool>(QString text)> send;
        std::function<void(QString text)> afterInsert;
    };

    explicit OmbrevoConversationActions(Callbacks callbacks) : _c(std::move(callbacks)) {}

    bool busy() const { return _busy; }
    // Not busy, current, authorised (no authorisation step refuses), still current.
    Task<bool> authorizeInsertion();
    // When current and the text is not blank: inserts it as given, then runs the after-insert step.
    void insertAuthorizedText(const QString &text);
    // False when busy, for a blank text or when not current; else busy while it authorises,
    // tests again and sends the text as given; the send's answer.
    Task<bool> sendText(QString text);

private:
    bool current() const { return _c.isCurrent && _c.isCurrent(); }

    Callbacks _c;
    bool _busy = false;
};

} // namespace kavelin::ombrevo
