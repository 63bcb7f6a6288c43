#include "identity/kavelin_identity_records.h"

#include "build_settings/build_settings.h"

#include <QUrlQuery>

namespace kavelin::identity {

namespace {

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

QString originHost(const QString &origin) {
    return QUrl(origin).host();
}

} // namespace

IdentityApplication::IdentityApplication(const Json &value) : _map(identityMap(value)) {
    for (auto it = _map.begin(); it != _map.end(); ++it)
        if (it.key() != "product_key" && it.key() != "role" && it.key() != "visibility")
            refuseRecord(QStringLiteral("Attribution applicative non prise en charge."));
    productKey();
    role();
    visibility();
    if (productKey() == QStringLiteral("zephyrel") && visibility() != QStringLiteral("self"))
        refuseRecord(QStringLiteral("Périmètre Zephyrel invalide."));
}

QString IdentityApplication::productKey() const {
    return identityChoice(_map, "product_key", identityProductKeys());
}

QString IdentityApplication::role() const {
    return identityChoice(_map, "role", {QStringLiteral("viewer"), QStringLiteral("operator")});
}

QString IdentityApplication::visibility() const {
    return identityChoice(_map, "visibility", {QStringLiteral("self"), QStringLiteral("workspace")});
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

QString IdentityApplication::description() const {
    return label() + QStringLiteral(" · ") +
           (role() == QStringLiteral("viewer") ? QStringLiteral("Consultation") : QStringLiteral("Opérateur")) +
           QStringLiteral(" · ") +
           (visibility() == QStringLiteral("self") ? QStringLiteral("Personnel") : QStringLiteral("Workspace"));
}

QList<IdentityApplication> identityApplications(const Json &value) {
    const Json &rows = identityRows(value);
    QList<IdentityApplication> applications;
    QSet<QString> seen;
    for (const Json &row : rows) {
        IdentityApplication application(row);
        if (seen.contains(application.productKey())) refuseRecord(QStringLiteral("Application dupliquée."));
        seen.insert(application.productKey());
        applications.append(std::move(application));
    }
    return applications;
}

bool inKavelinScope(const QList<IdentityApplication> &applications) {
    for (const IdentityApplication &application : applications)
        if (!kavelinScopeProductKeys().contains(application.productKey())) return false;
    return true;
}

Json kavelinInvitationApps(const QList<IdentityApplication> &applications) {
    if (applications.isEmpty()) refuseRecord(QStringLiteral("Choisissez un accès Kavelin."));
    Json rows = Json::array();
    for (const IdentityApplication &application : applications) {
        if (!kavelinScopeProductKeys().contains(application.productKey())) refuseRecord(QStringLiteral("Choisissez un accès Kavelin."));
        rows.push_back(application.map());
    }
    return rows;
}

IdentityInvitation::IdentityInvitation(Json value) : _map((identityMap(value), std::move(value))) {
    id();
    workspaceId();
    workspaceName();
    email();
    status();
    expiresAt();
    createdAt();
    _applications = identityApplications(json::member(_map, "applications"));
    identityDryRunDelivery(json::member(_map, "email_delivery"));
}

QString IdentityInvitation::id() const { return identityId(_map, "id"); }
QString IdentityInvitation::workspaceId() const { return identityId(_map, "workspace_id"); }
QString IdentityInvitation::workspaceName() const { return identityText(_map, "workspace_name"); }
QString IdentityInvitation::email() const { return identityText(_map, "email"); }
QString IdentityInvitation::status() const { return identityChoice(_map, "status", invitationStatuses()); }
Instant IdentityInvitation::expiresAt() const { return identityDate(_map, "expires_at"); }
Instant IdentityInvitation::createdAt() const { return identityDate(_map, "created_at"); }

QString IdentityInvitation::path() const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("invitation_id"), id());
    return QStringLiteral("/invitations/accept?") + query.toString(QUrl::FullyEncoded);
}

IdentityEmployee::IdentityEmployee(Json value) : _map((identityMap(value), std::move(value))) {
    id();
    userUid();
    displayName();
    email();
    status();
    identityDate(_map, "created_at");
    revision();
    _applications = identityApplications(json::member(_map, "applications"));
}

QString IdentityEmployee::id() const { return identityId(_map, "membership_id"); }
QString IdentityEmployee::userUid() const { return identityId(_map, "user_uid"); }
QString IdentityEmployee::displayName() const { return identityText(_map, "display_name"); }
QString IdentityEmployee::email() const { return identityText(_map, "email"); }
QString IdentityEmployee::status() const { return identityChoice(_map, "status", membershipStatuses()); }
QString IdentityEmployee::revision() const { return identityRevision(_map); }

IdentityMembership::IdentityMembership(const Json &value) : _map(identityMap(value)) {
    id();
    workspaceId();
    status();
    productAdapterStatus();
    revision();
    _applications = identityApplications(json::member(_map, "applications"));
}

QString IdentityMembership::id() const { return identityId(_map, "membership_id"); }
QString IdentityMembership::workspaceId() const { return identityId(_map, "workspace_id"); }
QString IdentityMembership::status() const { return identityChoice(_map, "status", membershipStatuses()); }
QString IdentityMembership::productAdapterStatus() const { return identityText(_map, "product_adapter_status"); }
QString IdentityMembership::revision() const { return identityRevision(_map); }

IdentityCapabilities::IdentityCapabilities(const Json &value) : _map(identityEnvelope(value)) {
    const Json &workspace = json::member(_map, "workspace_id");
    if (_map.contains("workspace_id") && !workspace.is_null()) identityId(_map, "workspace_id");
    application();
    scope();
    identityBool(_map, "managed_membership");
    identityText(_map, "product_adapter_status");
    if (identityBool(_map, "legacy_enforcement_changed")) refuseRecord(QStringLiteral("Contrat opérationnel inattendu."));
    const Json &capabilities = identityMap(json::member(_map, "capabilities"));
    for (const char *flag : {"application_assigned", "financial_read", "financial_purchase", "financial_review",
                             "employee_directory_manage", "invitation_manage"})
        identityBool(capabilities, flag);
}

QString IdentityCapabilities::application() const { return identityChoice(_map, "application", identityProductKeys()); }
QString IdentityCapabilities::scope() const {
    return identityChoice(_map, "scope", {QStringLiteral("workspace"), QStringLiteral("account")});
}
bool IdentityCapabilities::allows(const char *flag) const {
    return identityBool(identityMap(json::member(_map, "capabilities")), flag);
}

IdentityWorkspace::IdentityWorkspace(Json value) : _map((identityMap(value), std::move(value))) {
    id();
    name();
    role();
    source();
    identityText(_map, "product_adapter_status");
}

QString IdentityWorkspace::id() const { return identityId(_map, "workspace_id"); }
QString IdentityWorkspace::name() const { return identityText(_map, "name"); }
QString IdentityWorkspace::role() const {
    return identityChoice(_map, "role", {QStringLiteral("owner"), QStringLiteral("employee")});
}
QString IdentityWorkspace::source() const {
    return identityChoice(_map, "source", {QStringLiteral("owner"), QStringLiteral("v2"), QStringLiteral("legacy")});
}

KavelinAgentInvitationResult::KavelinAgentInvitationResult(const Json &value, const QString &requestedWorkspaceId)
    : _map(identityEnvelopeVersions(value, {3})) {
    const Json &workspace = json::member(_map, "workspace_id");
    const Json &status = json::member(_map, "status");
    if (!workspace.is_string() || json::string(workspace) != requestedWorkspaceId || !status.is_string() ||
        json::string(status) != QStringLiteral("pending"))
        refuseRecord(QStringLiteral("Invitation non concordante."));
    id();
    identityDate(_map, "expires_at");
    const Json &link = json::member(_map, "idrelo_invite_url");
    const QUrl invite = link.is_string() ? QUrl(json::string(link), QUrl::StrictMode) : QUrl();
    if (!invite.isValid() || invite.scheme() != QStringLiteral("https") ||
        invite.host() != originHost(app::build_settings::formsOrigin()) ||
        !invite.fragment(QUrl::FullyDecoded).startsWith(QStringLiteral("/employee-invite/")))
        refuseRecord(QStringLiteral("Lien Idrelo non concordant."));
    bool delivered = false;
    const Json &delivery = json::member(_map, "email_delivery");
    if (delivery.is_object()) {
        const Json &sent = json::member(delivery, "sent");
        try {
            identityId(delivery, "outbox_id");
            delivered = identityText(delivery, "status") == QStringLiteral("pending") && sent.is_boolean() && !sent.get<bool>();
        } catch (const IdentityFormatError &) {
            delivered = false;
        }
    }
    if (!delivered) refuseRecord(QStringLiteral("Remise d’invitation non concordante."));
}

QString KavelinAgentInvitationResult::id() const { return identityId(_map, "invitation_id"); }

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
