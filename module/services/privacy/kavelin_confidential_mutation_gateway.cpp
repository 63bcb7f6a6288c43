/*
 * Turns a blacklist or unblacklist request into one remote call: each public method picks the
 * procedure name and reason, and send() checks the ids, builds the parameters and awaits the
 * injected invoker.
 */
#include "privacy/kavelin_confidential_mutation_gateway.h"

#include <stdexcept>

namespace kavelin::privacy {

Task<void> KavelinConfidentialMutationGateway::blacklist(const QString &conversationId, const QString &workspaceId) {
    return send("kavelin_confidential_support_blacklist_conversation_v2", "manual_blacklist", conversationId,
                workspaceId);
}

Task<void> KavelinConfidentialMutationGateway::unblacklist(const QString &conversationId, const QString &workspaceId) {
    return send("kavelin_confidential_support_unblacklist_conversation_v2", "manual_unblacklist", conversationId,
                workspaceId);
}

// The ids are taken by value so that the coroutine keeps its own copies even if the caller's
// strings are gone when it resumes; the two char pointers refer to string literals.
Task<void> KavelinConfidentialMutationGateway::send(const char *rpc, const char *reason, QString conversationId,
                                                    QString workspaceId) {
    const QString workspace = workspaceId.trimmed();
    const QString conversation = conversationId.trimmed();
    // Checked after trimming, so an id of only spaces is refused too.
    if (workspace.isEmpty() || conversation.isEmpty()) throw std::invalid_argument("value: must not be empty");
    Json params = Json::object();
    params["p_workspace_id"] = workspace.toStdString();
    params["p_conversation_id"] = conversation.toStdString();
    params["p_reason"] = reason;
    co_await _invoke(QString::fromLatin1(rpc), params);
}

} // namespace kavelin::privacy
