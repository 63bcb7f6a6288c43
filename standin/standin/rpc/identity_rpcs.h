#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace standin {

class StandinServer;

// The identity area's one model: workspaces, memberships with their applications and revisions,
// invitations, who manages which workspace, and the first answer of every idempotency key.
struct IdentityModel {
    struct Workspace {
        QString id;
        QString name;
    };
    struct Membership {
        QString id;
        QString workspaceId;
        QString userUid;
        QString email; // lower case
        QString displayName;
        QString status = QStringLiteral("active");
        QString role = QStringLiteral("employee"); // "owner" or "employee" of the workspace
        QString createdAt;
        qint64 revision = 1;
        Json applications = Json::array();
        bool manager = false; // may see and change employees and invitations
    };
    struct Invitation {
        QString id;
        QString workspaceId;
        QString email;
        QString status = QStringLiteral("pending");
        QString createdAt;
        QString expiresAt;
        QString outboxId;
        Json applications = Json::array();
    };
    QList<Workspace> workspaces;
    QList<Membership> memberships;
    QList<Invitation> invitations;
    QHash<QString, Json> answers; // "rpc|key" → the first answer
    int created = 0;              // a counter for the ids the model makes
};

// The `qz_identity_*` RPCs over `model`: keyset paging ascending by row key, writes idempotent on
// their key (the first answer again), each change raising the membership's revision by one, and
// refusals as PostgREST errors with their SQLSTATE (42501 not a manager or another account's
// invitation, P0002 unknown, 23505 a second pending invitation of one address, 55000 not
// pending or not active, 40001 a stale revision, 22023 bad values).
void installIdentityRpcs(StandinServer &server, std::shared_ptr<IdentityModel> model);

} // namespace standin
