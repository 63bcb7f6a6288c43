/*
 * Turns the backend's JSON answers into typed identity records, refusing any answer that breaks
 * the expected contract. Constructors read their fields through the shared identity checks and
 * throw IdentityFormatError on a mismatch, so a record that exists has passed them. Members,
 * employees and invitations share one application list parser, which also rejects duplicates. Some
 * fields are checked without being stored. The remaining functions derive labels and accept-page
 * addresses from the checked fields, or prepare applications to be sent back in a write.
 */
#include "identity/kavelin_identity_records.h"

#include "build_settings/build_settings.h"
#include "runtime/json/json_lenient.h"

#include <QUrlQuery>

namespace kavelin::identity {

namespace {

// Never returns, so code after a call can rely on the refused condition being false.
[[noreturn]] void refuseRecord(const QString &message) {
    throw IdentityFormatError(message);
}

const QSet<QString> &membershipStatuses() {
    static const QSet<QString> statuses{QStringLiteral("active"), QStringLiteral("revoked")};
    return statuses;
}

const QSet<QString> &invitationStatuses() {
    static const QSet<QString> statuses{QStringLiteral("pending"), QStringLiteral("accepted"), QStringLiteral("revoked"),
                                        QStringLiteral("expired")};
    return statuses;
}

// Drops scheme and port, leaving the host alone for comparing links and building them.
QString originHost(const QString &origin) {
    return QUrl(origin).host();
}

} // namespace

IdentityApplication::IdentityApplication(json::View value) {
    // Unknown members are refused because the whole object is kept and later sent back in writes:
    // a field this code does not understand would otherwise be passed on unseen.
    for (const json::View::Member member : identityMap(value).members())
        if (member.key != "product_key" && member.key != "role" && member.key != "visibility")
            refuseRecord(QStringLiteral("Attribution applicative non prise en charge."));
    _productKey = identityChoice(value, "product_key", identityProductKeys());
    _role = identityChoice(value, "role", {QStringLiteral("viewer"), QStringLiteral("operator")});
    _visibility = identityChoice(value, "visibility", {QStringLiteral("self"), QStringLiteral("workspace")});
    // One product has a narrower rule than the general list above: workspace visibility is a valid
    // choice in itself, but not in combination with this key.
    if (_productKey == QStringLiteral("zephyrel") && _visibility != QStringLiteral("self"))
        refuseRecord(QStringLiteral("Périmètre Zephyrel invalide."));
    // Copied out of the view, which reads the answer in place and cannot be kept beyond it.
    _map = value.toJson();
}

QString IdentityApplication::label() const {
    const QString key = productKey();
    if (key == QStringLiteral("kavelin")) return QStringLiteral("Kavelin");
    if (key == QStringLiteral("qdl")) return QStringLiteral("Queue Delay");
    if (key == QStringLiteral("chat_automation")) return QStringLiteral("Chat Automatisation");
    // The other products by their names: a key is a wire value, never a screen text.
    if (key == QStringLiteral("mirlak")) return QStringLiteral("Mirlak");
    if (key == QStringLiteral("zephyrel")) return QStringLiteral("Zephyrel");
    if (key == QStringLiteral("tovardine")) return QStringLiteral("Tovardine");
    if (key == QStringLiteral("bramwellix")) return QStringLiteral("Bramwellix");
    if (key == QStringLiteral("idrelo")) return QStringLiteral("Idrelo");
    return key;
}

// The two-way tests suffice because the constructor admits just two roles and two visibilities;
// adding a third value there would make it show here as Opérateur or Workspace.
QString IdentityApplication::description() const {
    return label() + QStringLiteral(" · ") +
           (role() == QStringLiteral("viewer") ? QStringLiteral("Consultation") : QStringLiteral("Opérateur")) +
           QStringLiteral(" · ") +
           (visibility() == QStringLiteral("self") ? QStringLiteral("Personnel") : QStringLiteral("Workspace"));
}

QList<IdentityApplication> identityApplications(json::View value) {
    const json::View rows = identityRows(value);
    QList<IdentityApplication> applications;
    QSet<QString> seen;
    for (const json::View row : rows.items()) {
        IdentityApplication application(row);
        // One repeat refuses the entire list: with keys qdl, mirlak, qdl the third row throws and
        // the first two are not returned.
        if (seen.contains(application.productKey())) refuseRecord(QStringLiteral("Application dupliquée."));
        seen.insert(application.productKey());
        applications.append(std::move(application));
    }
    return applications;
}

// Asks without throwing, and stops at the first product outside the scope.
bool inKavelinScope(const QList<IdentityApplication> &applications) {
    for (const IdentityApplication &application : applications)
        if (!kavelinScopeProductKeys().contains(application.productKey())) return false;
    return true;
}

// Stricter than inKavelinScope: an empty list throws here, since an invitation must grant
// something. One product outside the scope refuses them all; otherwise the rows keep their order
// and their received form.
Json kavelinInvitationApps(const QList<IdentityApplication> &applications) {
    if (applications.isEmpty()) refuseRecord(QStringLiteral("Choisissez un accès Kavelin."));
    Json rows = Json::array();
    for (const IdentityApplication &application : applications) {
        if (!kavelinScopeProductKeys().contains(application.productKey())) refuseRecord(QStringLiteral("Choisissez un accès Kavelin."));
        rows.push_back(application.map());
    }
    return rows;
}

IdentityInvitation::IdentityInvitation(json::View value) {
    identityMap(value);
    _id = identityId(value, "id");
    _workspaceId = identityId(value, "workspace_id");
    _workspaceName = identityText(value, "workspace_name");
    _email = identityText(value, "email");
    _status = identityChoice(value, "status", invitationStatuses());
    _expiresAt = identityDate(value, "expires_at");
    _createdAt = identityDate(value, "created_at");
    _applications = identityApplications(value.member("applications"));
    // Called for its check alone; nothing about the delivery is stored in the record.
    identityDryRunDelivery(value.member("email_delivery"));
}

// The query class encodes the id, so the text can be used as an address directly. An id of abc
// gives /invitations/accept?invitation_id=abc.
QString IdentityInvitation::path() const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("invitation_id"), id());
    return QStringLiteral("/invitations/accept?") + query.toString(QUrl::FullyEncoded);
}

IdentityEmployee::IdentityEmployee(json::View value) {
    identityMap(value);
    _id = identityId(value, "membership_id");
    _userUid = identityId(value, "user_uid");
    _displayName = identityText(value, "display_name");
    _email = identityText(value, "email");
    _status = identityChoice(value, "status", membershipStatuses());
    // Read for the check alone: the creation date is not part of the record.
    identityDate(value, "created_at");
    _revision = identityRevision(value);
    _applications = identityApplications(value.member("applications"));
}

IdentityMembership::IdentityMembership(json::View value) {
    identityMap(value);
    _id = identityId(value, "membership_id");
    _workspaceId = identityId(value, "workspace_id");
    _status = identityChoice(value, "status", membershipStatuses());
    _productAdapterStatus = identityText(value, "product_adapter_status");
    _revision = identityRevision(value);
    _applications = identityApplications(value.member("applications"));
    const json::View user = value.member("user_uid");
    if (user.isString()) _userUid = user.string();
}

// Checks the envelope and the named fields first, then copies the flags into a hash that allows()
// can query by name.
IdentityCapabilities::IdentityCapabilities(json::View value) {
    const json::View map = identityEnvelope(value);
    // A null workspace is let through at this level. KavelinIdentityRepository::capabilities is
    // stricter and demands the text of the workspace it asked for.
    if (!map.member("workspace_id").isNull()) identityId(map, "workspace_id");
    _application = identityChoice(map, "application", identityProductKeys());
    _scope = identityChoice(map, "scope", {QStringLiteral("workspace"), QStringLiteral("account")});
    identityBool(map, "managed_membership");
    identityText(map, "product_adapter_status");
    // The member must be a boolean and must be false; true refuses the whole answer, whatever the
    // capabilities say.
    if (identityBool(map, "legacy_enforcement_changed")) refuseRecord(QStringLiteral("Contrat opérationnel inattendu."));
    const json::View capabilities = identityMap(map.member("capabilities"));
    // These six must be present as booleans. Other members are tolerated: the loop below stores
    // them too when they are booleans and ignores them when they are not.
    for (const char *flag : {"application_assigned", "financial_read", "financial_purchase", "financial_review",
                             "employee_directory_manage", "invitation_manage"})
        identityBool(capabilities, flag);
    // Each key's last value, as a read of the member finds it.
    for (const json::View::Member member : capabilities.members()) {
        const QString key = QString::fromUtf8(member.key.data(), qsizetype(member.key.size()));
        // A later duplicate replaces an earlier one, even when it is not a flag: true then false
        // leaves false, and true then a text leaves no entry, so allows() throws for that key.
        if (member.value.isBool()) _flags.insert(key, member.value.boolean());
        else _flags.remove(key);
    }
}

// Absence is kept apart from false: a misspelt flag name throws instead of looking like a
// capability that was denied.
bool IdentityCapabilities::allows(const char *flag) const {
    const auto found = _flags.constFind(QString::fromLatin1(flag));
    if (found == _flags.constEnd()) refuseRecord(QStringLiteral("Capacité invalide."));
    return *found;
}

IdentityWorkspace::IdentityWorkspace(json::View value) {
    identityMap(value);
    _id = identityId(value, "workspace_id");
    _name = identityText(value, "name");
    _role = identityChoice(value, "role", {QStringLiteral("owner"), QStringLiteral("employee")});
    _source = identityChoice(value, "source", {QStringLiteral("owner"), QStringLiteral("v2"), QStringLiteral("legacy")});
    // Must pass the text check, though the workspace record does not keep it.
    identityText(value, "product_adapter_status");
}

// Accepts the answer only if the workspace, status, link and delivery all agree with the request;
// the invitation id is the one value kept.
KavelinAgentInvitationResult::KavelinAgentInvitationResult(json::View value, const QString &requestedWorkspaceId) {
    const json::View map = identityEnvelopeVersions(value, {3});
    const json::View workspace = map.member("workspace_id");
    const json::View status = map.member("status");
    // The type tests come before each string() read, so a missing or non-text member is refused
    // with the same message as a wrong one.
    if (!workspace.isString() || workspace.string() != requestedWorkspaceId || !status.isString() ||
        status.string() != QStringLiteral("pending"))
        refuseRecord(QStringLiteral("Invitation non concordante."));
    _id = identityId(map, "invitation_id");
    identityDate(map, "expires_at");
    const json::View link = map.member("idrelo_invite_url");
    // A link that is not text becomes an empty QUrl, which fails isValid() below and needs no
    // branch of its own.
    const QUrl invite = link.isString() ? QUrl(link.string(), QUrl::StrictMode) : QUrl();
    // The link must be https, on the configured forms host, with its route in the fragment:
    // /employee-invite/abc is accepted, /employee/abc is not.
    if (!invite.isValid() || invite.scheme() != QStringLiteral("https") ||
        invite.host() != originHost(app::build_settings::formsOrigin()) ||
        !invite.fragment(QUrl::FullyDecoded).startsWith(QStringLiteral("/employee-invite/")))
        refuseRecord(QStringLiteral("Lien Idrelo non concordant."));
    // Despite the name, true means the delivery is in the expected waiting state: an outbox id,
    // status pending and sent false. An answer saying the mail was already sent is refused.
    bool delivered = false;
    const json::View delivery = map.member("email_delivery");
    if (delivery.isObject()) {
        const json::View sent = delivery.member("sent");
        try {
            identityId(delivery, "outbox_id");
            delivered = identityText(delivery, "status") == QStringLiteral("pending") && json::lenient::isFalseFlag(sent);
        } catch (const IdentityFormatError &) {
            // A malformed delivery field ends in the same refusal as a wrong one, instead of
            // surfacing its own format message.
            delivered = false;
        }
    }
    if (!delivered) refuseRecord(QStringLiteral("Remise d’invitation non concordante."));
}

// Only the host comes from the configured web origin; the scheme and path are fixed, and the path
// is the same accept page as in IdentityInvitation::path().
QUrl KavelinAgentInvitationResult::kavelinUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(originHost(app::build_settings::webAppOrigin()));
    url.setPath(QStringLiteral("/invitations/accept"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("invitation_id"), id());
    url.setQuery(query);
    return url;
}

} // namespace kavelin::identity
