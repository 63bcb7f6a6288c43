#pragma once

#include <QString>
#include <optional>

namespace kavelin::shell {

// The safe route name of a start address: a known path shape with only the query keys that
// path may carry, each with a non-empty value. The sign-on callback keeps its bare path: its
// code and state travel in the launch capture, never in a route name.
class KavelinInitialRoute final {
public:
    KavelinInitialRoute() = delete;
    static QString resolve(const QString &uri);
    static QString normalizePath(const QString &path);
};

// The readers of a route's query (their last value when a key repeats).
namespace route_query {
// The first non-blank of conversation_id, conversationId, convId and id, when it is a UUID
// (lower-cased); links never hand the inbox anything else.
std::optional<QString> conversationId(const QString &routeName);
// workspace_id, trimmed, when it matches ^[A-Za-z0-9_-]{1,128}$.
std::optional<QString> workspaceId(const QString &routeName);
} // namespace route_query

} // namespace kavelin::shell
