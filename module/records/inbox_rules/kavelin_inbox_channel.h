#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The channel key of a spelling from the backend, stored preferences or older builds: one of
// "all", "whatsapp", "messenger", "webvisitor", "members", "norvane" (trimmed, any case);
// nothing for any other text and for values that are not text.
std::optional<QString> normalizeKavelinChannel(const QString &value);
std::optional<QString> normalizeKavelinChannel(const Json &value);

// The two kinds of inbox the sync engine and the caches keep apart; a query state holds the name.
enum class InboxSource { personal, teamSupport };
QString inboxSourceName(InboxSource source); // "personal", "teamSupport"

// The list's source filter, stored by its name.
enum class TeamInboxSourceFilter { all, norvane, whatsapp, messenger, members };
QString teamInboxSourceFilterName(TeamInboxSourceFilter filter);
// Through the channel key: "norvane" and "webvisitor" filter the business's web chat; anything
// unknown (and "all") is `all`.
TeamInboxSourceFilter teamInboxSourceFilterFromKey(const std::optional<QString> &key);

} // namespace kavelin::message
