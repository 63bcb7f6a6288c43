#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QString>
#include <functional>

namespace kavelin::privacy {

// Sends the manual blacklist and unblacklist of a conversation's contact. The invoker is the
// workspace action transport's schema call (schema "chat"); failures reach the caller unchanged.
class KavelinConfidentialMutationGateway final {
public:
    using SchemaRpc = std::function<Task<Json>(const QString &name, const Json &params)>;
    explicit KavelinConfidentialMutationGateway(SchemaRpc invokeSchemaRpc) : _invoke(std::move(invokeSchemaRpc)) {}

    // Both throw std::invalid_argument ("value: must not be empty") before sending anything.
    Task<void> blacklist(const QString &conversationId, const QString &workspaceId);
    Task<void> unblacklist(const QString &conversationId, const QString &workspaceId);

private:
    Task<void> send(const char *rpc, const char *reason, QString conversationId, QString workspaceId);
    SchemaRpc _invoke;
};

} // namespace kavelin::privacy
