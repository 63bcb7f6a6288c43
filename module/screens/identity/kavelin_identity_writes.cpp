/*
 * Sends invitations, acceptances, revocations and access changes to the backend and checks each
 * answer before handing it on. A write builds its `p_` parameters, awaits the repository call,
 * reads the answer into a value or record and compares it with the request; a mismatch leaves
 * through `refuseWrite`. An error raised after the await therefore speaks of the answer, not of
 * whether the change was made. Application lists are compared by `sameApps`, and the revision
 * after an access change by `isNextRevision`. No state is kept between calls, so they can come in
 * any order.
 */
#include "identity/kavelin_identity_writes.h"

#include <QSet>

namespace kavelin::identity {

namespace {

// Marked `[[noreturn]]`: what follows a check that ends here may count on the check having passed.
[[noreturn]] void refuseWrite(const QString &message) {
    throw IdentityFormatError(message);
}

// One comparable text for each application, such as `kavelin/viewer/workspace`: two entries match
// only when product, role and visibility all agree.
QString appText(const IdentityApplication &app) {
    return app.productKey() + QLatin1Char('/') + app.role() + QLatin1Char('/') + app.visibility();
}

// Revision texts are unbounded decimal integers without leading zeros: `next` is `current` + 1.
bool isNextRevision(const QString &current, const QString &next) {
    // Counts on the digits themselves, since a revision may be longer than an integer type can
    // hold. Trailing nines turn to zero until a digit can be raised: `1299` becomes `1300`.
    QString expected = current;
    int i = int(expected.size()) - 1;
    while (i >= 0 && expected[i] == QLatin1Char('9')) expected[i--] = QLatin1Char('0');
    // With nothing but nines the loop runs off the front: `99` has become `00` and needs the
    // leading 1 to read `100`.
    if (i < 0)
        expected.prepend(QLatin1Char('1'));
    else
        expected[i] = QChar(expected[i].unicode() + 1);
    return expected == next;
}

} // namespace

// Order does not matter. Equal sizes and a one-way search are enough because product keys are
// unique within a list, so two entries of `b` cannot match the same entry of `a`.
bool KavelinIdentityWrites::sameApps(const QList<IdentityApplication> &a, const QList<IdentityApplication> &b) {
    if (a.size() != b.size()) return false;
    QSet<QString> texts;
    for (const IdentityApplication &app : a) texts.insert(appText(app));
    for (const IdentityApplication &app : b)
        if (!texts.contains(appText(app))) return false;
    return true;
}

Task<QString> KavelinIdentityWrites::invite(QList<IdentityApplication> apps, QString email, QString idempotencyKey,
                                            QString workspaceId) const {
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    // Trimmed here, so callers may pass the raw text of a field; the letter case is sent as typed.
    params["p_email"] = email.trimmed().toStdString();
    params["p_applications"] = kavelinInvitationApps(apps);
    params["p_idempotency_key"] = idempotencyKey.toStdString();
    Task<supabase::Answer> call = _repository->rpc(QStringLiteral("qz_identity_invite_create_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    const json::View value = answer.value;
    // The id alone would not show what was created, so the answer must also name the requested
    // workspace and be pending. The `isString` tests come first, so a member of another type is
    // refused before its text is compared.
    const json::View workspace = value.member("workspace_id");
    const json::View status = value.member("status");
    if (!workspace.isString() || workspace.string() != workspaceId || !status.isString() ||
        status.string() != QStringLiteral("pending"))
        refuseWrite(QStringLiteral("Invitation non concordante."));
    // Called only for its check: the date itself is dropped, but an answer without a readable one
    // throws before the id is returned.
    identityDate(value, "expires_at");
    identityDryRunDelivery(value.member("email_delivery"));
    QString id = identityId(value, "invitation_id");
    co_return id;
}

Task<KavelinAgentInvitationResult> KavelinIdentityWrites::inviteAgent(QString email, QString idempotencyKey, QString role,
                                                                      QString workspaceId) const {
    // Refused before anything is sent. The role is the only part of the application below that the
    // caller chooses; product and visibility are fixed.
    if (role != QStringLiteral("viewer") && role != QStringLiteral("operator")) refuseWrite(QStringLiteral("État inconnu."));
    const IdentityApplication app(Json{{"product_key", "kavelin"}, {"role", role.toStdString()}, {"visibility", "workspace"}});
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_email"] = email.trimmed().toStdString();
    params["p_applications"] = kavelinInvitationApps({app});
    params["p_idempotency_key"] = idempotencyKey.toStdString();
    Task<supabase::Answer> call = _repository->rpcV3(std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    KavelinAgentInvitationResult result(answer.value, workspaceId);
    co_return result;
}

Task<IdentityMembership> KavelinIdentityWrites::accept(IdentityInvitation invitation, QString displayName,
                                                       QString idempotencyKey) const {
    if (!inKavelinScope(invitation.applications())) refuseWrite(QStringLiteral("Invitation hors du périmètre Kavelin."));
    Json params = Json::object();
    params["p_invitation_id"] = invitation.id().toStdString();
    params["p_display_name"] = displayName.trimmed().toStdString();
    params["p_idempotency_key"] = idempotencyKey.toStdString();
    Task<supabase::Answer> call = _repository->rpc(QStringLiteral("qz_identity_invitation_accept_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    IdentityMembership membership(answer.value);
    // The request carried no applications, only the invitation's id, so the ones granted are
    // compared here with those the invitation promised.
    if (membership.workspaceId() != invitation.workspaceId() || membership.status() != QStringLiteral("active") ||
        !sameApps(membership.applications(), invitation.applications()))
        refuseWrite(QStringLiteral("Acceptation non concordante."));
    co_return membership;
}

Task<IdentityInvitation> KavelinIdentityWrites::revokeInvitation(IdentityInvitation invitation, QString reason,
                                                                 QString idempotencyKey) const {
    if (!inKavelinScope(invitation.applications())) refuseWrite(QStringLiteral("Invitation hors du périmètre Kavelin."));
    Json params = Json::object();
    params["p_workspace_id"] = invitation.workspaceId().toStdString();
    params["p_invitation_id"] = invitation.id().toStdString();
    params["p_reason"] = reason.trimmed().toStdString();
    params["p_idempotency_key"] = idempotencyKey.toStdString();
    Task<supabase::Answer> call = _repository->rpc(QStringLiteral("qz_identity_invitation_revoke_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    // The record sits under `invitation` here, while an acceptance answers its membership at the
    // top level. Both ids are matched, so the revocation of another invitation cannot pass for
    // this one.
    IdentityInvitation revoked(answer.value.member("invitation"));
    if (revoked.id() != invitation.id() || revoked.workspaceId() != invitation.workspaceId() ||
        revoked.status() != QStringLiteral("revoked"))
        refuseWrite(QStringLiteral("Révocation non concordante."));
    co_return revoked;
}

Task<IdentityMembership> KavelinIdentityWrites::setKavelinAccess(QString workspaceId, IdentityEmployee employee,
                                                                 QList<IdentityApplication> apps,
                                                                 QString idempotencyKey) const {
    if (employee.status() != QStringLiteral("active") || !inKavelinScope(apps))
        refuseWrite(QStringLiteral("Modification des droits hors périmètre."));
    // The whole list is sent, not a difference: applications outside the scope are copied as held,
    // those inside it are left out and replaced by `apps`. An employee with A and B outside and K
    // inside, given K2, ends up with A, B, K2; with empty `apps`, A and B remain.
    Json full = Json::array();
    for (const IdentityApplication &held : employee.applications())
        if (!kavelinScopeProductKeys().contains(held.productKey())) full.push_back(held.map());
    for (const IdentityApplication &chosen : apps) full.push_back(chosen.map());
    // Read back from the very list that is sent, so the check after the call covers the untouched
    // applications as well as the chosen ones.
    const QList<IdentityApplication> expected = identityApplications(full);
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_membership_id"] = employee.id().toStdString();
    params["p_applications"] = full;
    params["p_expected_revision"] = employee.revision().toStdString();
    params["p_idempotency_key"] = idempotencyKey.toStdString();
    Task<supabase::Answer> call = _repository->rpc(QStringLiteral("qz_identity_member_access_set_v2"), std::move(params));
    const supabase::Answer answer = co_await std::move(call);
    IdentityMembership membership(answer.value.member("membership"));
    // The user id is optional on a membership, so its presence is tested before it is
    // dereferenced. The revision must be exactly one step further: from `41` only `42` passes, and
    // an unchanged or twice raised revision is refused.
    if (membership.id() != employee.id() || membership.workspaceId() != workspaceId || !membership.userUid() ||
        *membership.userUid() != employee.userUid() || membership.status() != QStringLiteral("active") ||
        !sameApps(membership.applications(), expected) || !isNextRevision(employee.revision(), membership.revision()))
        refuseWrite(QStringLiteral("Droits non concordants. Actualisez leur état."));
    co_return membership;
}

} // namespace kavelin::identity
