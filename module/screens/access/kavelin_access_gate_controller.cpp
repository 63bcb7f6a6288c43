/*
 * Decides what the access gate shows by running a preflight for a workspace and mapping the
 * resulting context to a decision. Loading, retrying and changing workspace each take a new
 * generation number, and a result settles only while its number is current, so a late answer to an
 * earlier request is dropped. The decision is loading until settle stores a context and emits
 * changed(). The first load also works out which workspace to ask for and updates the stored id;
 * later reads only follow a restarted preflight.
 */
#include "access/kavelin_access_gate_controller.h"

#include "access/kavelin_access_preflight.h"
#include "access/product_discovery.h"
#include "workspace_inbox/kavelin_workspace_store.h"

#include <QPointer>

namespace kavelin::access {

namespace {

std::optional<QString> nonEmptyTrimmed(const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    const QString trimmed = id->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace

KavelinAccessGateController::KavelinAccessGateController(std::optional<QString> initialWorkspaceId,
                                                         Dependencies dependencies, QObject *parent)
    : QObject(parent),
      _preflight(dependencies.preflight ? *dependencies.preflight : KavelinAccessPreflight::instance()),
      _store(dependencies.store ? *dependencies.store : KavelinWorkspaceStore::platform()) {
    load(std::move(initialWorkspaceId), _generation.next());
}

KavelinAccessGateDecision KavelinAccessGateController::decision() const {
    if (!_context) return KavelinAccessGateDecision::loading;
    return decide(*_context);
}

// The first match wins. A closed shift counts only when the server reported it, and it is tested
// first so that no later case can hide it.
KavelinAccessGateDecision KavelinAccessGateController::decide(const KavelinAccessContext &context) {
    if (context.fromServer && context.reasonCode == QLatin1String("screen_shift_closed"))
        return KavelinAccessGateDecision::shiftClosed;
    const bool productMatches = context.fromServer && context.ok && context.productKey == QLatin1String("kavelin");
    if (ProductDiscovery::missingWorkspace(productMatches, context.reasonCode, context.selectedWorkspaceId,
                                           context.noWorkspace))
        return KavelinAccessGateDecision::productDiscovery;
    if (context.canMountOperationalInbox() || context.canOpenWorkspaceSettings()) return KavelinAccessGateDecision::page;
    return KavelinAccessGateDecision::shell;
}

// True only when the answer rules the id out: refused by reason code, or missing from a non-empty
// list in an allowed context. A denial for another reason or an empty list proves nothing about
// the id, so the saved choice is kept.
bool KavelinAccessGateController::storedWorkspaceIsStale(const KavelinAccessContext &context, const QString &stored) {
    if (context.reasonCode == QLatin1String("workspace_not_allowed")) return true;
    if (!context.allowed || context.workspaces.isEmpty()) return false;
    for (const KavelinWorkspaceContext &workspace : context.workspaces)
        if (workspace.workspaceId == stored) return false;
    return true;
}

Task<void> KavelinAccessGateController::load(std::optional<QString> initialWorkspaceId, quint64 generation) {
    // The controller may be destroyed or a newer request started during each co_await. self is
    // tested first because _generation is itself a member.
    QPointer self = this;
    KavelinAccessContext context = KavelinAccessContext::fail(QStringLiteral("backend_unavailable"));
    try {
        std::optional<QString> stored = nonEmptyTrimmed(co_await _store.readWorkspaceId());
        if (!self || !_generation.isCurrent(generation)) co_return;
        // The platform's store keeps nothing: a page opened later in the session (the settings
        // from the inbox) follows the workspace the user is working in.
        if (!stored) stored = nonEmptyTrimmed(_preflight.rememberedWorkspaceId());
        std::optional<QString> requested = nonEmptyTrimmed(initialWorkspaceId);
        const bool usedStored = !requested && stored;
        if (!requested) requested = stored;
        // The two ids can part later: _askedWorkspaceId is what resume() puts back, while
        // _requestedWorkspaceId moves to the backend's selection and is what retry() uses. With
        // "A" stored and "B" selected they end as "A" and "B".
        _requestedWorkspaceId = requested;
        _askedWorkspaceId = requested;
        _hasAsked = true;
        _preflight.rememberWorkspaceId(requested);
        context = co_await _preflight.run(requested);
        if (!self || !_generation.isCurrent(generation)) co_return;
        // Only a stored or remembered id is dropped here, not one passed in by the caller. The
        // second run names no workspace.
        if (usedStored && storedWorkspaceIsStale(context, *stored)) {
            co_await _store.saveWorkspaceId(std::nullopt);
            if (!self || !_generation.isCurrent(generation)) co_return;
            _preflight.rememberWorkspaceId(std::nullopt);
            _askedWorkspaceId.reset();
            _requestedWorkspaceId.reset();
            context = co_await _preflight.run(std::nullopt);
            if (!self || !_generation.isCurrent(generation)) co_return;
        }
        // Remember the workspace the backend selected.
        if (const auto strict = context.selectedWorkspaceStrict()) {
            // An unset optional differs from any id, so a selection made after the reset above is
            // saved too.
            if (strict->workspaceId != _requestedWorkspaceId) {
                _requestedWorkspaceId = strict->workspaceId;
                co_await _store.saveWorkspaceId(strict->workspaceId);
                if (!self || !_generation.isCurrent(generation)) co_return;
            }
        }
    } catch (...) {
        // A load that ends in an error is a closed context.
        if (!self || !_generation.isCurrent(generation)) co_return;
        // Replaces even a good answer when a later store call throws.
        context = KavelinAccessContext::fail(QStringLiteral("backend_unavailable"));
    }
    settle(context, generation);
}

// The failure context set up front stays if the read throws, so the gate still leaves loading. The
// generation is left for settle to check.
Task<void> KavelinAccessGateController::follow(SharedCompletion<KavelinAccessContext> read, quint64 generation) {
    QPointer self = this;
    KavelinAccessContext context = KavelinAccessContext::fail(QStringLiteral("backend_unavailable"));
    try {
        context = co_await read;
    } catch (...) {
    }
    if (!self) co_return;
    settle(context, generation);
}

void KavelinAccessGateController::settle(const KavelinAccessContext &context, quint64 generation) {
    if (!_generation.isCurrent(generation)) return;
    _context = context;
    emit changed();
}

// The context is cleared before changed() goes out, so listeners see loading. If one of them
// starts another request during the signal, this call's own generation number is outdated and
// settle drops its result.
void KavelinAccessGateController::retry() {
    const quint64 generation = _generation.next();
    _context.reset();
    const SharedCompletion<KavelinAccessContext> read = _preflight.restart(_requestedWorkspaceId);
    emit changed();
    follow(read, generation);
}

void KavelinAccessGateController::resume() {
    // Before its first read starts it has asked for nothing yet.
    if (_hasAsked) _preflight.rememberWorkspaceId(_askedWorkspaceId);
}

// The id is used as given, and its saving is requested before the answer is known. This path has
// no stale check and does not save the backend's selection.
void KavelinAccessGateController::changeWorkspace(const QString &workspaceId) {
    const quint64 generation = _generation.next();
    _requestedWorkspaceId = workspaceId;
    _askedWorkspaceId = workspaceId;
    _hasAsked = true;
    _preflight.rememberWorkspaceId(workspaceId);
    _store.saveWorkspaceId(workspaceId); // not awaited
    _context.reset();
    const SharedCompletion<KavelinAccessContext> read = _preflight.restart(workspaceId);
    emit changed();
    follow(read, generation);
}

} // namespace kavelin::access
