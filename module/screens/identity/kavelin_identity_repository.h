#pragma once

#include "identity/kavelin_identity_records.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include <QList>
#include <QString>
#include <vector>

namespace kavelin::identity {

// The rows of a paged read, each read in place in the page that brought it (kept here).
struct IdentityPagedRows {
    std::vector<supabase::Answer> pages;
    QList<json::View> rows;
};

// Every read of the identity area, over versioned RPCs of the backend's default schema through
// the process's backend client, each within 20 s. Every answer is checked with the identity
// readers before anything is returned; lists are read with keyset paging whose answers are
// checked so that a misbehaving server can neither repeat rows nor keep the client paging for
// ever. It keeps no state: one shared instance serves every screen, and nothing is retried here.
class KavelinIdentityRepository final {
public:
    static constexpr qint64 timeoutMicros = 20LL * 1000 * 1000;
    static constexpr int pageSize = 100;
    static constexpr int maxPages = 100;

    static const KavelinIdentityRepository &shared();

    // The answer of `name` read in place, checked as an envelope of contract version 2.
    Task<supabase::Answer> rpc(QString name, Json params) const;
    // The agent invitation write, checked as an envelope of contract version 3.
    Task<supabase::Answer> rpcV3(Json params) const;

    // The verified identity context of `userId`, or "Identité vérifiée requise.".
    Task<supabase::Answer> context(QString userId) const;
    Task<QList<IdentityWorkspace>> workspaces() const;
    Task<IdentityCapabilities> capabilities(QString workspaceId) const;
    Task<QList<IdentityEmployee>> employees(QString workspaceId) const;
    Task<QList<IdentityInvitation>> invitations(QString workspaceId) const;
    Task<IdentityInvitation> invitation(QString invitationId) const;

    // The rows of a paged RPC in the server's order, all pages checked before any is returned.
    Task<IdentityPagedRows> pages(QString name, Json params, const char *keyField) const;

private:
    // The bare call within the time-out, unchecked.
    Task<supabase::Answer> _supabase(QString name, Json params) const;
};

} // namespace kavelin::identity
