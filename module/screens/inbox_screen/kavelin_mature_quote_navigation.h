#pragma once

#include "inbox_screen/kavelin_mature_chat_scroll.h"
#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// At most this many older pages are read for one tap on a quote card.
inline constexpr int kKavelinMatureQuotePageLimit = 40;

// What the search of a quoted message is given by the message list.
struct KavelinMatureQuotedTargetSearch {
    std::function<Task<void>()> afterFrame;                              // the end of the next frame
    std::function<std::optional<KavelinWorkspaceMessage>()> findTarget; // among the messages shown now
    std::function<bool()> hasOlder;
    std::function<Task<void>()> loadOlder;   // the panel's older page
    std::function<QString()> historySignature;
    std::function<bool()> isCurrent;
};

// The quoted message, reading older pages one after another (at most 40) until it is among the
// shown messages; none when the history ends, a page changes nothing (same signature) or the
// flow is no longer current. A failing page read is passed on.
Task<std::optional<KavelinWorkspaceMessage>> loadWorkspaceQuotedTarget(KavelinMatureQuotedTargetSearch search);

// "has older:count:first id|last id": changes whenever a page adds messages or ends the history.
QString kavelinMatureHistorySignature(bool hasOlder, const QList<KavelinWorkspaceMessage> &messages);

// A task that ends after the next frame of the scheduler.
Task<void> kavelinMatureAfterFrame(KavelinMatureFrameScheduler frames);

namespace quote_texts {
inline const QString unavailable = QStringLiteral("Message cité indisponible dans cet historique.");
inline const QString failed = QStringLiteral("Le message cité ne peut pas être ouvert actuellement.");
} // namespace quote_texts

} // namespace kavelin::mature_workspace
