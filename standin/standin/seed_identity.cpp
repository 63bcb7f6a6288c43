/*
 * Fills an identity model with two workspaces, their memberships and their invitations, then hands
 * it to the server's identity RPCs and returns it to the caller. Times come from a single reading
 * of the server's clock, so ages and expiry dates stay consistent with one another. One helper
 * returns a membership that the caller can still adjust before storing it, while the other stores
 * its invitation itself. The RPCs and the caller receive the same shared pointer.
 */
#include "standin/seed_identity.h"

#include "runtime/json/json.h"
#include "standin/rpc/identity_rpcs.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

namespace standin::seed_identity {
namespace {

// A day in microseconds, the unit plusMicros takes. The LL suffix keeps the whole product in 64
// bits: 86,400,000,000 does not fit in 32.
constexpr qint64 identityDay = 24LL * 3600 * 1000 * 1000;

// Memberships and invitations both carry these grants, so building them here keeps the three keys
// alike in both.
Json identityApp(const char *product, const char *role, const char *visibility) {
    return Json{{"product_key", product}, {"role", role}, {"visibility", visibility}};
}

} // namespace

// The RPCs are installed last, once the model holds everything they are to serve.
std::shared_ptr<IdentityModel> seed(StandinServer &server, const Accounts &accounts) {
    auto model = std::make_shared<IdentityModel>();
    const QString yaounde = QString::fromLatin1(seed_workspace::kServiceClientYaounde);
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    const Instant now = server.clock().now();
    // The clock reading is captured by value, so each call counts back from the same instant.
    // daysAgo(40) is that instant minus 3,456,000,000,000 microseconds.
    const auto daysAgo = [now](int days) { return now.plusMicros(-days * identityDay).toIsoUtc(); };
    model->workspaces = {{douala, QStringLiteral("Boutique Douala")}, {yaounde, QStringLiteral("Service client Yaoundé")}};

    // Returns the record instead of appending it, so that a caller can first set what is not a
    // parameter here: role, manager and status keep the defaults of Membership unless changed
    // afterwards. Emails are stored in lower case whatever the account passed in looks like.
    const auto member = [&](const char *id, const QString &workspace, const QString &user, const QString &email,
                            const char *name, qint64 revision, Json apps) {
        IdentityModel::Membership m;
        m.id = QString::fromLatin1(id);
        m.workspaceId = workspace;
        m.userUid = user;
        m.email = email.toLower();
        m.displayName = QString::fromUtf8(name);
        m.createdAt = daysAgo(40);
        m.revision = revision;
        m.applications = std::move(apps);
        return m;
    };
    // Kept in a local variable because role and manager must be set before the record goes into
    // the list. The agent's user id appears again in the next membership under the other
    // workspace, so one user has two memberships, told apart by membership id and workspace.
    IdentityModel::Membership owner = member("b7e10000-0000-4000-8000-000000000001", yaounde, accounts.agentUserId,
                                             accounts.agentEmail, "Agent Local", 1,
                                             Json::array({identityApp("kavelin", "operator", "workspace")}));
    owner.role = QStringLiteral("owner");
    owner.manager = true;
    model->memberships.append(owner);
    // In Douala the agent is an employee with no identity capability.
    model->memberships.append(member("b7e10000-0000-4000-8000-000000000002", douala, accounts.agentUserId,
                                     accounts.agentEmail, "Agent Local", 2,
                                     Json::array({identityApp("kavelin", "operator", "self")})));
    model->memberships.append(member("b7e10000-0000-4000-8000-000000000003", yaounde,
                                     QStringLiteral("5e0a9c11-2f3b-4d4e-8a5f-000000000007"),
                                     QStringLiteral("herve.atangana@kavelin.test"), "Hervé Atangana", 3,
                                     Json::array({identityApp("kavelin", "operator", "workspace"),
                                                  identityApp("tovardine", "viewer", "self")})));
    model->memberships.append(member("b7e10000-0000-4000-8000-000000000004", yaounde,
                                     QStringLiteral("5e0a9c11-2f3b-4d4e-8a5f-000000000008"),
                                     QStringLiteral("sandrine.owona@kavelin.test"), "Sandrine Owona", 1,
                                     Json::array({identityApp("kavelin", "viewer", "self")})));
    model->memberships.append(member("b7e10000-0000-4000-8000-000000000005", yaounde,
                                     QStringLiteral("5e0a9c11-2f3b-4d4e-8a5f-000000000009"),
                                     QStringLiteral("yannick.mballa@kavelin.test"), "Yannick Mballa", 7,
                                     Json::array({identityApp("kavelin", "operator", "workspace"),
                                                  identityApp("qdl", "viewer", "workspace")})));
    // A revoked member keeps a row and a revision but holds no applications, hence the empty
    // array.
    IdentityModel::Membership former = member("b7e10000-0000-4000-8000-000000000006", yaounde,
                                              QStringLiteral("5e0a9c11-2f3b-4d4e-8a5f-000000000010"),
                                              QStringLiteral("paul.essomba@kavelin.test"), "Paul Essomba", 4, Json::array());
    former.status = QStringLiteral("revoked");
    model->memberships.append(former);

    // Appends straight to the model, and always for the Yaoundé workspace. The status is stored as
    // given and is not worked out from the dates, so each call has to pass an age that fits its
    // status.
    const auto invite = [&](const char *id, const QString &email, const char *status, int createdDaysAgo, Json apps) {
        IdentityModel::Invitation i;
        i.id = QString::fromLatin1(id);
        i.workspaceId = yaounde;
        i.email = email.toLower();
        i.status = QString::fromLatin1(status);
        i.createdAt = daysAgo(createdDaysAgo);
        // An invitation lasts seven days from its creation. One made 2 days ago expires 5 days
        // from now; one made 20 days ago gives 7 - 20 = -13, so it expired 13 days ago.
        i.expiresAt = now.plusMicros((7 - createdDaysAgo) * identityDay).toIsoUtc();
        // The prefix ends in ten zeros and the last two characters of the invitation's id complete
        // the twelve-digit group: an id ending in 12 gives an outbox id ending in 000000000012.
        // Invitation ids must therefore differ in their last two characters, or two would share an
        // outbox id.
        i.outboxId = QStringLiteral("d0b0c0a0-0000-4000-8000-0000000000") + QString::fromLatin1(id).right(2);
        i.applications = std::move(apps);
        model->invitations.append(i);
    };
    invite(kRefusedInvitation, accounts.refusedEmail, "pending", 1, Json::array({identityApp("kavelin", "viewer", "self")}));
    invite(kTovardineInvitation, QStringLiteral("carine.fotso@kavelin.test"), "pending", 2,
           Json::array({identityApp("kavelin", "operator", "workspace"), identityApp("tovardine", "viewer", "self")}));
    invite("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a12", QStringLiteral("nadege.ekane@kavelin.test"), "pending", 3,
           Json::array({identityApp("kavelin", "operator", "workspace")}));
    // The address is that of the fourth membership, so this accepted invitation has a matching
    // member.
    invite("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a13", QStringLiteral("sandrine.owona@kavelin.test"), "accepted", 30,
           Json::array({identityApp("kavelin", "viewer", "self")}));
    invite("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a14", QStringLiteral("boris.nkou@kavelin.test"), "revoked", 12,
           Json::array({identityApp("kavelin", "viewer", "workspace")}));
    invite("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a15", QStringLiteral("linda.mbida@kavelin.test"), "expired", 20,
           Json::array({identityApp("qdl", "operator", "self")}));
    installIdentityRpcs(server, model);
    return model;
}

} // namespace standin::seed_identity
