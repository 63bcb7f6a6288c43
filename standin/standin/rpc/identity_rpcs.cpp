/*
 * Serves the workspace identity functions: reading memberships, employees and invitations, and
 * inviting, accepting, revoking and changing access. A single wrapper in `install` verifies the
 * token, replays kept answers for a repeated key and hands the caller and parameters to a method
 * of the service. The methods share one in-memory model: an invitation made by a manager becomes a
 * membership when its addressee accepts it, and that membership then counts in the permission
 * checks of later calls. Writes run their checks before they touch the model, so a refusal leaves
 * it unchanged.
 */
#include "standin/rpc/identity_rpcs.h"

#include "standin/standin_server.h"

#include "runtime/time/instant.h"
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <variant>

namespace standin {
namespace {

// Who a request speaks for, read from the verified token and not from its parameters. `userId` is
// filled whenever `identityCaller` returns one; `email` may be empty.
struct IdentityCaller {
    QString userId;
    QString email; // lower case
};

std::optional<IdentityCaller> identityCaller(const StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    // The address is trimmed and lowered here because it is compared with plain equality against
    // invitations, whose addresses `create` lowers the same way.
    IdentityCaller caller{json::string(json::member(claims, "sub")),
                          json::string(json::member(claims, "email")).trimmed().toLower()};
    // A valid token without a subject belongs to no user, so it is refused like an invalid one.
    if (caller.userId.isEmpty()) return std::nullopt;
    return caller;
}

// Turns a database error code into the HTTP status sent with it: a missing permission is 403, a
// missing row 404, a duplicate or stale write 409. The other codes used here, 22023 and 55000,
// give 400.
Response identityRefusal(const char *code, const QString &message) {
    // Wrapping the code in QByteArray compares the text; `==` on the bare pointers would compare
    // addresses.
    const int status = QByteArray(code) == "42501" ? 403 : QByteArray(code) == "P0002" ? 404
                       : QByteArray(code) == "23505" || QByteArray(code) == "40001" ? 409
                                                                                     : 400;
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Checks a list of application grants. An empty list passes, so a caller that needs at least one
// grant must test that itself: `create` does, while `accessSet` lets a manager take all grants
// away. `kavelinScopeOnly` narrows the accepted products to those an invitation may carry.
bool identityValidApps(const Json &apps, bool kavelinScopeOnly) {
    static const QSet<QString> products{QStringLiteral("kavelin"),   QStringLiteral("mirlak"),
                                        QStringLiteral("zephyrel"),  QStringLiteral("tovardine"),
                                        QStringLiteral("bramwellix"), QStringLiteral("idrelo"),
                                        QStringLiteral("qdl"),       QStringLiteral("chat_automation")};
    static const QSet<QString> scope{QStringLiteral("kavelin"), QStringLiteral("qdl"), QStringLiteral("chat_automation")};
    if (!apps.is_array()) return false;
    QSet<QString> seen;
    for (const Json &app : apps) {
        // Exactly three members, together with the three value checks below, means that an unknown
        // extra key is refused and not silently stored.
        if (!app.is_object() || app.size() != 3) return false;
        const QString product = json::string(json::member(app, "product_key"));
        const QString role = json::string(json::member(app, "role"));
        const QString visibility = json::string(json::member(app, "visibility"));
        // A product may appear once; two entries for it could give it two different roles.
        if (!products.contains(product) || seen.contains(product)) return false;
        if (kavelinScopeOnly && !scope.contains(product)) return false;
        if (role != QStringLiteral("viewer") && role != QStringLiteral("operator")) return false;
        if (visibility != QStringLiteral("self") && visibility != QStringLiteral("workspace")) return false;
        seen.insert(product);
    }
    return true;
}

// Holds the rules behind the functions. Its methods get a caller who is already authenticated, but
// each one decides for itself what that caller may see or change. They return pointers into the
// model's lists, which hold only until the same list grows.
class IdentityService {
public:
    IdentityService(StandinServer &server, std::shared_ptr<IdentityModel> model) : _server(server), _model(std::move(model)) {}

    // `self` must be the shared pointer that owns this object: each handler keeps a copy, and
    // these copies keep the service alive after the installer returns.
    void install(const std::shared_ptr<IdentityService> &self) {
        // Wraps a method with what all the functions have in common, so a method added here gets
        // the token check and the replay without code of its own.
        const auto on = [&](const char *name, Response (IdentityService::*method)(const IdentityCaller &, const Json &)) {
            const QString rpc = QString::fromLatin1(name);
            _server.onRpc(rpc, [self, rpc, method](const Request &request) {
                const std::optional<IdentityCaller> caller = identityCaller(self->_server, request);
                if (!caller) return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT invalid"));
                const Json params = request.json().value_or(Json::object());
                const Json &key = json::member(params, "p_idempotency_key");
                // Without a key as text the method runs on every call, so a repeated write is
                // carried out, or refused, anew.
                if (!key.is_string()) return ((*self).*method)(*caller, params);
                // A repeated key gets the first answer; a refusal is not kept.
                const QString slot = rpc + QLatin1Char('|') + caller->userId + QLatin1Char('|') + json::string(key);
                // The slot joins function, user and key, so two users or two functions may use the
                // same key without meeting. The parameters are not part of it: a repeated key gets
                // the kept answer whatever else is sent.
                const auto kept = self->_model->answers.constFind(slot);
                if (kept != self->_model->answers.constEnd()) return Response::json(*kept);
                Response answer = ((*self).*method)(*caller, params);
                // Because only a 200 is kept, a client refused for a stale revision (409) can
                // correct it and send the same key again.
                if (answer.status == 200) self->_model->answers.insert(slot, json::parse(answer.body).value_or(Json()));
                return answer;
            });
        };
        on("qz_identity_context_v2", &IdentityService::context);
        on("qz_identity_workspaces_v2", &IdentityService::workspaces);
        on("qz_identity_app_capabilities_v2", &IdentityService::capabilities);
        on("qz_identity_employees_v2", &IdentityService::employees);
        on("qz_identity_invitations_v2", &IdentityService::invitations);
        on("qz_identity_invitation_get_v2", &IdentityService::invitationGet);
        on("qz_identity_invite_create_v2", &IdentityService::inviteCreate);
        on("qz_identity_kavelin_invite_create_v3", &IdentityService::inviteCreateV3);
        on("qz_identity_invitation_accept_v2", &IdentityService::accept);
        on("qz_identity_invitation_revoke_v2", &IdentityService::revoke);
        on("qz_identity_member_access_set_v2", &IdentityService::accessSet);
    }

private:
    // The caller's active membership in a workspace, matched by user id or by address, so that a
    // member recorded under an address alone is recognised too. A membership with another status
    // counts as none. The pointer must not be held across an append to the memberships.
    const IdentityModel::Membership *membershipOf(const IdentityCaller &caller, const QString &workspaceId) const {
        for (const IdentityModel::Membership &m : _model->memberships)
            if (m.workspaceId == workspaceId && m.status == QStringLiteral("active") &&
                (m.userUid == caller.userId || m.email == caller.email))
                return &m;
        return nullptr;
    }
    // The gate in front of the employee directory, invitations and access changes. Someone who is
    // no active member manages nothing, and neither does an unknown workspace id.
    bool manages(const IdentityCaller &caller, const QString &workspaceId) const {
        const IdentityModel::Membership *m = membershipOf(caller, workspaceId);
        return m && m->manager;
    }
    // An unknown id gives an empty name, so an invitation row can still be built for it.
    QString workspaceName(const QString &id) const {
        for (const IdentityModel::Workspace &w : _model->workspaces)
            if (w.id == id) return w.name;
        return {};
    }
    QString newId() {
        // Lower-case UUIDs, as the database makes them.
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }

    // The membership as the writes answer it. The revision goes out as text, and `accessSet`
    // expects that same text back as `p_expected_revision`.
    Json membershipRow(const IdentityModel::Membership &m) const {
        return Json{{"membership_id", m.id.toStdString()},
                    {"workspace_id", m.workspaceId.toStdString()},
                    {"user_uid", m.userUid.toStdString()},
                    {"status", m.status.toStdString()},
                    {"product_adapter_status", "awaiting_product_adapter"},
                    {"revision", QString::number(m.revision).toStdString()},
                    {"applications", m.applications}};
    }
    // The directory's view of a membership: unlike `membershipRow` it carries the person's name,
    // address and creation time.
    Json employeeRow(const IdentityModel::Membership &m) const {
        return Json{{"membership_id", m.id.toStdString()},   {"user_uid", m.userUid.toStdString()},
                    {"display_name", m.displayName.toStdString()}, {"email", m.email.toStdString()},
                    {"status", m.status.toStdString()},     {"created_at", m.createdAt.toStdString()},
                    {"revision", QString::number(m.revision).toStdString()}, {"applications", m.applications}};
    }
    // The delivery is reported as a dry run and not sent, whatever the invitation's status, since
    // no method here sends mail.
    Json invitationRow(const IdentityModel::Invitation &i) const {
        return Json{{"id", i.id.toStdString()},
                    {"workspace_id", i.workspaceId.toStdString()},
                    {"workspace_name", workspaceName(i.workspaceId).toStdString()},
                    {"email", i.email.toStdString()},
                    {"status", i.status.toStdString()},
                    {"expires_at", i.expiresAt.toStdString()},
                    {"created_at", i.createdAt.toStdString()},
                    {"applications", i.applications},
                    {"email_delivery", Json{{"outbox_id", i.outboxId.toStdString()}, {"status", "dry_run"}, {"sent", false}}}};
    }

    // One ascending keyset page of `rows` (each keyed by `keyField`) after `p_after`.
    static Response page(QList<Json> rows, const char *keyField, const Json &params) {
        // The model keeps its rows in the order they were added; the cursor only works on rows
        // sorted by the key it holds.
        std::sort(rows.begin(), rows.end(), [keyField](const Json &a, const Json &b) {
            return json::string(json::member(a, keyField)) < json::string(json::member(b, keyField));
        });
        const Json &after = json::member(params, "p_after");
        const Json &limitValue = json::member(params, "p_limit");
        // A limit outside 1 to 100 is pulled to the nearer end, so 0 gives 1 and 500 gives 100; a
        // missing or non-integer one gives 100. The clamp runs on 64 bits, before the value is
        // narrowed to int.
        const int limit = limitValue.is_number_integer() ? int(std::clamp<qint64>(limitValue.get<qint64>(), 1, 100)) : 100;
        Json items = Json::array();
        bool more = false;
        for (const Json &row : rows) {
            const QString key = json::string(json::member(row, keyField));
            // Strictly after the cursor: the row it names was the last of the previous page and
            // must not come twice.
            if (after.is_string() && !(json::string(after) < key)) continue;
            // Reaching one more row after the page is full is what proves that there is more. With
            // keys a, b, c and a limit of 2, the first page holds a and b, meets c and sets the
            // cursor to b; the next holds c alone, with `has_more` false and a null cursor.
            if (int(items.size()) == limit) {
                more = true;
                break;
            }
            items.push_back(row);
        }
        Json answer{{"contract_version", 2}, {"items", items}, {"has_more", more}};
        // `more` is only set once `items` holds `limit` rows, and the limit is at least 1, so
        // there is a last row to read.
        answer["next_cursor"] = more ? Json(json::member(items.back(), keyField)) : Json();
        return Response::json(answer);
    }

    // Lists only what the caller manages; a plain member gets an empty list here and finds the
    // workspaces through `workspaces`.
    Response context(const IdentityCaller &caller, const Json &) {
        Json managed = Json::array();
        for (const IdentityModel::Membership &m : _model->memberships)
            if (m.manager && m.status == QStringLiteral("active") && (m.userUid == caller.userId || m.email == caller.email))
                managed.push_back(Json{{"workspace_id", m.workspaceId.toStdString()}, {"membership_id", m.id.toStdString()}});
        return Response::json(Json{{"contract_version", 2},
                                   {"user_uid", caller.userId.toStdString()},
                                   {"email_verified", true},
                                   {"legacy_enforcement_changed", false},
                                   {"managed_memberships", managed}});
    }

    Response workspaces(const IdentityCaller &caller, const Json &params) {
        QList<Json> rows;
        for (const IdentityModel::Workspace &w : _model->workspaces) {
            // Going through the workspaces, not the memberships, yields each of them at most once,
            // even for a caller who matches two memberships there.
            const IdentityModel::Membership *m = membershipOf(caller, w.id);
            if (!m) continue;
            rows.append(Json{{"workspace_id", w.id.toStdString()},
                             {"name", w.name.toStdString()},
                             {"role", m->role.toStdString()},
                             {"source", m->role == QStringLiteral("owner") ? "owner" : "v2"},
                             {"product_adapter_status", "ready"}});
        }
        return page(rows, "workspace_id", params);
    }

    Response capabilities(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        // The application is checked before the membership, so an unknown one is 22023 even for a
        // caller who is no member.
        if (json::string(json::member(params, "p_application")) != QStringLiteral("kavelin"))
            return identityRefusal("22023", QStringLiteral("unknown application"));
        const IdentityModel::Membership *m = membershipOf(caller, workspaceId);
        if (!m) return identityRefusal("42501", QStringLiteral("not a member of this workspace"));
        const bool manager = m->manager;
        // Only the two management capabilities vary, both with the manager flag; the financial
        // ones are false for everyone, an owner included.
        return Response::json(Json{{"contract_version", 2},
                                   {"workspace_id", workspaceId.toStdString()},
                                   {"application", "kavelin"},
                                   {"scope", "workspace"},
                                   {"managed_membership", true},
                                   {"product_adapter_status", "ready"},
                                   {"legacy_enforcement_changed", false},
                                   {"capabilities", Json{{"application_assigned", true},
                                                         {"financial_read", false},
                                                         {"financial_purchase", false},
                                                         {"financial_review", false},
                                                         {"employee_directory_manage", manager},
                                                         {"invitation_manage", manager}}}});
    }

    Response employees(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        if (!manages(caller, workspaceId)) return identityRefusal("42501", QStringLiteral("employee directory not allowed"));
        QList<Json> rows;
        // Memberships of every status are listed, so the directory also shows those that no longer
        // give access.
        for (const IdentityModel::Membership &m : _model->memberships)
            if (m.workspaceId == workspaceId) rows.append(employeeRow(m));
        return page(rows, "membership_id", params);
    }

    Response invitations(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        if (!manages(caller, workspaceId)) return identityRefusal("42501", QStringLiteral("invitations not allowed"));
        QList<Json> rows;
        // Accepted and revoked invitations stay in the list beside pending ones; the status tells
        // them apart.
        for (const IdentityModel::Invitation &i : _model->invitations)
            if (i.workspaceId == workspaceId) rows.append(invitationRow(i));
        return page(rows, "id", params);
    }

    // Searches all workspaces, so a caller must compare the workspace or the address itself before
    // it shows or changes what it gets. The pointer is writable and refers to the model's own
    // entry.
    IdentityModel::Invitation *findInvitation(const QString &id) {
        for (IdentityModel::Invitation &i : _model->invitations)
            if (i.id == id) return &i;
        return nullptr;
    }

    Response invitationGet(const IdentityCaller &caller, const Json &params) {
        const IdentityModel::Invitation *i = findInvitation(json::string(json::member(params, "p_invitation_id")));
        if (!i) return identityRefusal("P0002", QStringLiteral("invitation not found"));
        // Two kinds of caller may read it: the person invited, who is not yet a member, and a
        // manager of the workspace.
        if (i->email != caller.email && !manages(caller, i->workspaceId))
            return identityRefusal("42501", QStringLiteral("invitation of another account"));
        return Response::json(Json{{"contract_version", 2}, {"invitation", invitationRow(*i)}});
    }

    // The invitation both create writes make, or the refusal.
    std::variant<IdentityModel::Invitation *, Response> create(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        if (!manages(caller, workspaceId)) return identityRefusal("42501", QStringLiteral("invitations not allowed"));
        static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
        // Lowered so that the duplicate check below and the comparison with the caller's address
        // in `accept` can use plain equality.
        const QString email = json::string(json::member(params, "p_email")).trimmed().toLower();
        const Json &apps = json::member(params, "p_applications");
        if (!address.match(email).hasMatch() || !identityValidApps(apps, true) || apps.empty())
            return identityRefusal("22023", QStringLiteral("invalid invitation"));
        // Only a pending invitation blocks a new one; after a revocation or an acceptance the same
        // address may be invited to the workspace again.
        for (const IdentityModel::Invitation &i : _model->invitations)
            if (i.workspaceId == workspaceId && i.email == email && i.status == QStringLiteral("pending"))
                return identityRefusal("23505", QStringLiteral("a pending invitation of this address exists"));
        const Instant now = _server.clock().now();
        IdentityModel::Invitation invitation;
        invitation.id = newId();
        invitation.workspaceId = workspaceId;
        invitation.email = email;
        invitation.createdAt = now.toIsoUtc();
        // Seven days in microseconds, 604,800,000,000, which is too large for 32 bits; the LL on
        // the first factor makes the whole product 64-bit. Both times come from one reading of the
        // server's clock, so they lie exactly seven days apart.
        invitation.expiresAt = now.plusMicros(7LL * 24 * 3600 * 1000 * 1000).toIsoUtc();
        invitation.outboxId = newId();
        invitation.applications = apps;
        _model->invitations.append(invitation);
        // Points at the stored entry, not at the local copy, and is good until the next append;
        // both callers read it at once.
        return &_model->invitations.last();
    }

    Response inviteCreate(const IdentityCaller &caller, const Json &params) {
        auto made = create(caller, params);
        // The variant holds either the refusal or the invitation, so the refusal must be ruled out
        // before `std::get` reads the pointer.
        if (auto *refused = std::get_if<Response>(&made)) return *refused;
        const IdentityModel::Invitation &i = *std::get<IdentityModel::Invitation *>(made);
        return Response::json(Json{{"contract_version", 2},
                                   {"invitation_id", i.id.toStdString()},
                                   {"workspace_id", i.workspaceId.toStdString()},
                                   {"status", "pending"},
                                   {"expires_at", i.expiresAt.toStdString()},
                                   {"email_delivery", Json{{"outbox_id", i.outboxId.toStdString()}, {"status", "dry_run"}, {"sent", false}}}});
    }

    // The same write and refusals as `inviteCreate`. This answer adds a link that ends in the
    // invitation's id, and reports the delivery as pending in place of a dry run.
    Response inviteCreateV3(const IdentityCaller &caller, const Json &params) {
        auto made = create(caller, params);
        if (auto *refused = std::get_if<Response>(&made)) return *refused;
        const IdentityModel::Invitation &i = *std::get<IdentityModel::Invitation *>(made);
        return Response::json(Json{{"contract_version", 3},
                                   {"invitation_id", i.id.toStdString()},
                                   {"workspace_id", i.workspaceId.toStdString()},
                                   {"status", "pending"},
                                   {"expires_at", i.expiresAt.toStdString()},
                                   {"idrelo_invite_url", ("https://app.idrelo.test/#/employee-invite/" + i.id).toStdString()},
                                   {"email_delivery", Json{{"outbox_id", i.outboxId.toStdString()}, {"status", "pending"}, {"sent", false}}}});
    }

    Response accept(const IdentityCaller &caller, const Json &params) {
        IdentityModel::Invitation *i = findInvitation(json::string(json::member(params, "p_invitation_id")));
        if (!i) return identityRefusal("P0002", QStringLiteral("invitation not found"));
        // Holding the id is not enough: the token's address must be the invited one, and a manager
        // cannot accept for someone else.
        if (i->email != caller.email) return identityRefusal("42501", QStringLiteral("invitation of another account"));
        if (i->status != QStringLiteral("pending")) return identityRefusal("55000", QStringLiteral("invitation not pending"));
        const QString name = json::string(json::member(params, "p_display_name")).trimmed();
        // Counted after trimming, so " A " is one character and refused.
        if (name.size() < 2 || name.size() > 100) return identityRefusal("22023", QStringLiteral("invalid display name"));
        // Changed only after the last check, so a refused name leaves the invitation pending and
        // open to another try.
        i->status = QStringLiteral("accepted");
        IdentityModel::Membership m;
        m.id = newId();
        m.workspaceId = i->workspaceId;
        // From here on the member is recognised by user id as well as by address. Fields not set
        // here keep the defaults of the model's type.
        m.userUid = caller.userId;
        m.email = caller.email;
        m.displayName = name;
        m.createdAt = _server.clock().now().toIsoUtc();
        // The grants are those the manager chose in the invitation; the person accepting cannot
        // alter them.
        m.applications = i->applications;
        _model->memberships.append(m);
        Json answer{{"contract_version", 2}};
        const Json row = membershipRow(m);
        // The membership's fields are laid flat beside the version, whereas `accessSet` nests them
        // under "membership".
        for (auto it = row.begin(); it != row.end(); ++it) answer[it.key()] = it.value();
        return Response::json(answer);
    }

    Response revoke(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        if (!manages(caller, workspaceId)) return identityRefusal("42501", QStringLiteral("invitations not allowed"));
        IdentityModel::Invitation *i = findInvitation(json::string(json::member(params, "p_invitation_id")));
        // An invitation of another workspace is answered as not found, so a manager does not learn
        // that it exists.
        if (!i || i->workspaceId != workspaceId) return identityRefusal("P0002", QStringLiteral("invitation not found"));
        if (i->status != QStringLiteral("pending")) return identityRefusal("55000", QStringLiteral("invitation not pending"));
        // At least three characters after trimming: "no" is refused, "left" is accepted. The
        // reason is only checked; the model does not keep it.
        if (json::string(json::member(params, "p_reason")).trimmed().size() <= 2)
            return identityRefusal("22023", QStringLiteral("a reason is required"));
        // The entry stays in the list with its new status, which stops a later `accept` and frees
        // the address for a new invitation.
        i->status = QStringLiteral("revoked");
        return Response::json(Json{{"contract_version", 2}, {"invitation", invitationRow(*i)}});
    }

    // Replaces a member's grants under optimistic locking: the manager sends the revision last
    // read, and the write goes through only if nobody has changed the membership since.
    Response accessSet(const IdentityCaller &caller, const Json &params) {
        const QString workspaceId = json::string(json::member(params, "p_workspace_id"));
        if (!manages(caller, workspaceId)) return identityRefusal("42501", QStringLiteral("employee directory not allowed"));
        const QString membershipId = json::string(json::member(params, "p_membership_id"));
        IdentityModel::Membership *m = nullptr;
        // Both ids must match, as the permission above was checked for this workspace alone.
        for (IdentityModel::Membership &candidate : _model->memberships)
            if (candidate.id == membershipId && candidate.workspaceId == workspaceId) m = &candidate;
        if (!m) return identityRefusal("P0002", QStringLiteral("membership not found"));
        if (m->status != QStringLiteral("active")) return identityRefusal("55000", QStringLiteral("membership not active"));
        // With a stored revision of 3, a call sending "3" succeeds and makes it 4; a second one
        // still sending "3" gets 40001 and must read the membership again.
        if (json::string(json::member(params, "p_expected_revision")) != QString::number(m->revision))
            return identityRefusal("40001", QStringLiteral("stale revision"));
        const Json &apps = json::member(params, "p_applications");
        // Every known product is allowed here, beyond the narrower set for invitations, and an
        // empty list removes all grants.
        if (!identityValidApps(apps, false)) return identityRefusal("22023", QStringLiteral("invalid applications"));
        m->applications = apps;
        // Must go up with each change to the grants, or a manager holding older data would
        // overwrite it unnoticed.
        m->revision += 1;
        return Response::json(Json{{"contract_version", 2}, {"membership", membershipRow(*m)}});
    }

    // Not owned: the server keeps the handlers that keep this service, so an owning pointer back
    // would form a cycle.
    StandinServer &_server;
    // Shared with whoever passed it in, so a test that keeps its own pointer sees the writes and
    // can prepare rows between calls.
    std::shared_ptr<IdentityModel> _model;
};

} // namespace

// The local pointer ends with this function; the copies in the registered handlers are what keep
// the service and its model alive.
void installIdentityRpcs(StandinServer &server, std::shared_ptr<IdentityModel> model) {
    auto service = std::make_shared<IdentityService>(server, std::move(model));
    service->install(service);
}

} // namespace standin
