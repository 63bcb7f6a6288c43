/*
 * Gives the WhatsApp number tests a signed-in backend and ready-made access decisions.
 * NumbersBackend adds the number RPCs to the seeded access server and counts the calls that reach
 * it. numbersContext builds an access context directly, for tests that need a decision without
 * asking a server.
 */
#pragma once

#include "access/access_fixture.h"

#include "access_records/kavelin_access_context.h"
#include "standin/rpc/whatsapp_rpcs.h"

#include <QCoreApplication>

// The access seed (its accounts, two workspaces, the agent an "agent" of Boutique Douala and the
// owner of Service client Yaoundé) with the WhatsApp numbers' function and RPCs, the agent signed in.
struct NumbersBackend : AccessBackend {
    // Shared with the installed RPCs, so a test can read what they recorded, such as welcomeCalls.
    std::shared_ptr<standin::WhatsappRpcsState> state;

    NumbersBackend() {
        state = standin::installWhatsappRpcs(server);
        signIn(QStringLiteral("agent@kavelin.test"));
    }

    // Counts the requests recorded for this path since the backend was built; compare with an
    // earlier count to measure a single step.
    int functionCalls() const { return int(server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-connections")).size()); }
    int rpcCalls(const char *rpc) const { return callsTo(rpc); }

    static constexpr const char *douala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    static constexpr const char *yaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
    static constexpr const char *yaoundeReady = "3c1f7a20-5b6e-4d7a-9e21-0a0000000003";
    static constexpr const char *yaoundeNotReady = "3c1f7a20-5b6e-4d7a-9e21-0a0000000004";
    static constexpr const char *doualaFirst = "3c1f7a20-5b6e-4d7a-9e21-0a0000000001";
};

// Handling one event can queue another, so a single pass may not be enough. Eight passes are a
// fixed bound, not a wait for a condition.
inline void settleNumbers() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// An access decision as the backend gives it: one or more workspaces, the first selected.
struct NumbersWorkspace {
    QString id;
    QString name;
    QString role = QStringLiteral("owner");
    bool isOwner = false;
    bool appOwnerMode = false;
    bool canReply = true;
    bool canSwitch = true;
};

// The same mode text goes on the context and on each workspace, so the two can't disagree.
// Entering and viewing the inbox are granted throughout; replying and switching follow the given
// workspace.
inline kavelin::access::KavelinAccessContext numbersContext(const QList<NumbersWorkspace> &workspaces,
                                                           bool operational = true) {
    using namespace kavelin::access;
    KavelinAccessContext context;
    context.fromServer = true;
    context.ok = true;
    context.allowed = true;
    const QString mode = QString::fromLatin1(operational ? KavelinAccessContext::operationalMode
                                                         : KavelinAccessContext::pendingIsolationMode);
    context.workspaceMode = mode;
    for (const NumbersWorkspace &w : workspaces) {
        KavelinWorkspaceContext workspace;
        workspace.workspaceId = w.id;
        workspace.workspaceName = w.name;
        workspace.role = w.role;
        workspace.isOwner = w.isOwner;
        workspace.appOwnerMode = w.appOwnerMode;
        workspace.mode = mode;
        workspace.capabilities.canEnterKavelin = true;
        workspace.capabilities.canViewInbox = true;
        workspace.capabilities.canReply = w.canReply;
        workspace.capabilities.canSwitchWorkspace = w.canSwitch;
        context.workspaces.append(workspace);
    }
    // An empty list leaves the selection at its default, while the context still says allowed.
    if (!workspaces.isEmpty()) context.selectedWorkspaceId = workspaces.first().id;
    return context;
}
