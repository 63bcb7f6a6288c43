#pragma once

#include "identity/kavelin_identity_records.h"
#include "identity/kavelin_identity_repository.h"
#include "runtime/async/task.h"

#include <QList>
#include <QString>

namespace kavelin::identity {

// The five writes of the identity area, each one RPC through the repository with an idempotency
// key. A write may have been applied even when its answer was lost, so none is trusted blindly:
// a request touching applications outside the Kavelin scope is refused before the call, and the
// answer must describe exactly the change asked for (else a format error, which the screens show
// as an unconfirmed answer). Nothing is retried here.
class KavelinIdentityWrites final {
public:
    explicit KavelinIdentityWrites(const KavelinIdentityRepository &repository = KavelinIdentityRepository::shared())
        : _repository(&repository) {}
    const KavelinIdentityRepository &repository() const { return *_repository; }

    // The new invitation's id.
    Task<QString> invite(QList<IdentityApplication> apps, QString email, QString idempotencyKey, QString workspaceId) const;
    // role: "viewer" or "operator".
    Task<KavelinAgentInvitationResult> inviteAgent(QString email, QString idempotencyKey, QString role,
                                                   QString workspaceId) const;
    Task<IdentityMembership> accept(IdentityInvitation invitation, QString displayName, QString idempotencyKey) const;
    Task<IdentityInvitation> revokeInvitation(IdentityInvitation invitation, QString reason, QString idempotencyKey) const;
    // `apps` is the complete new set of Kavelin-scope applications (empty removes them all); the
    // employee's other applications are sent back as read.
    Task<IdentityMembership> setKavelinAccess(QString workspaceId, IdentityEmployee employee,
                                              QList<IdentityApplication> apps, QString idempotencyKey) const;

    // Set equality of two lists of applications with unique product keys.
    static bool sameApps(const QList<IdentityApplication> &a, const QList<IdentityApplication> &b);

private:
    const KavelinIdentityRepository *_repository;
};

} // namespace kavelin::identity
