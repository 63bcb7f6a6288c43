/*
 * Derives the actor's chat role from the server's access answer for the current workspace, and
 * separately keeps whether the actor is the owner. The role is worked out afresh on each call,
 * while the owner state changes only when refreshOwner() finishes.
 */
#include "chat_services/actor_chat_service.h"

#include "runtime/diagnostics/debug_log.h"

namespace kavelin::message {

namespace {

bool isKnownRole(const QString &role) {
    const QString lower = role.trimmed().toLower();
    return lower == QLatin1String("owner") || lower == QLatin1String("admin") || lower == QLatin1String("supervisor")
           || lower == QLatin1String("agent") || lower == QLatin1String("member");
}

} // namespace

ActorChatService::ActorChatService(Dependencies dependencies) : _deps(std::move(dependencies)) {
    if (!_deps.owner) _deps.owner = std::make_shared<KavelinPrincipalOwnerAccess>();
}

// Nothing unless the access came from the server, is ok and allowed, and lists the current
// workspace. The first entry with that id decides. The result is not the workspace role itself:
// "owner" and "agent" both give "assistant".
std::optional<QString> ActorChatService::role() const {
    const auto access = _deps.access ? _deps.access() : std::nullopt;
    if (!access || !access->fromServer || !access->ok || !access->allowed) return std::nullopt;
    const QString wanted = (_deps.workspaceId ? _deps.workspaceId() : QString()).trimmed().toLower();
    if (wanted.isEmpty()) return std::nullopt;
    for (const KavelinWorkspaceContext &workspace : access->workspaces) {
        if (workspace.workspaceId.trimmed().toLower() != wanted) continue;
        if (isKnownRole(workspace.role)) return QStringLiteral("assistant");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> ActorChatService::senderContext() const {
    if (!role()) return std::nullopt;
    return QStringLiteral("member");
}

// Any error, including one from currentMember() after a successful verify(), ends as not owner
// with no member, replacing an earlier positive answer.
Task<void> ActorChatService::refreshOwner() {
    // If refresh 1 is still waiting when refresh 2 starts, it finds 2 here on its return and
    // leaves the state alone.
    const int generation = ++_generation;
    bool owner = false;
    std::optional<QString> member;
    try {
        owner = co_await _deps.owner->verify();
        if (owner) member = co_await _deps.owner->currentMember();
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[ActorChatService] owner check failed: ") + QString::fromUtf8(e.what()));
        owner = false;
        member = std::nullopt;
    } catch (...) {
        owner = false;
        member = std::nullopt;
    }
    // A later refresh has started: its answer is the one that counts.
    if (generation != _generation) co_return;
    _owner = owner;
    _ownerMemberId = _owner ? member : std::nullopt;
}

} // namespace kavelin::message
