#pragma once

#include "identity/kavelin_identity_values.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace kavelin::identity {

// Each record is built from one answer object and checks every field it relies on when it is
// made; it keeps that object and reads its fields from it through the same readers.

// One application assigned to a member or offered by an invitation.
class IdentityApplication {
public:
    explicit IdentityApplication(const Json &value);
    QString productKey() const;
    QString role() const;
    QString visibility() const;
    QString label() const;       // "Kavelin", "Queue Delay", "Chat Automatisation" or the key
    QString description() const; // e.g. "Queue Delay · Opérateur · Personnel"
    const Json &map() const { return _map; }

private:
    Json _map;
};

// A list of applications in the given order, no product key twice.
QList<IdentityApplication> identityApplications(const Json &value);
// True when every application lies in the Kavelin scope (an empty list does).
bool inKavelinScope(const QList<IdentityApplication> &applications);
// The answer objects of Kavelin-scope applications, ready to send as `p_applications`.
Json kavelinInvitationApps(const QList<IdentityApplication> &applications);

class IdentityInvitation {
public:
    explicit IdentityInvitation(Json value);
    QString id() const;
    QString workspaceId() const;
    QString workspaceName() const;
    QString email() const;
    QString status() const;
    Instant expiresAt() const;
    Instant createdAt() const;
    const QList<IdentityApplication> &applications() const { return _applications; }
    // The in-app address of its accept page.
    QString path() const;
    const Json &map() const { return _map; }

private:
    Json _map;
    QList<IdentityApplication> _applications;
};

class IdentityEmployee {
public:
    explicit IdentityEmployee(Json value);
    QString id() const; // the membership
    QString userUid() const;
    QString displayName() const;
    QString email() const;
    QString status() const;
    QString revision() const;
    const QList<IdentityApplication> &applications() const { return _applications; }
    const Json &map() const { return _map; }

private:
    Json _map;
    QList<IdentityApplication> _applications;
};

class IdentityMembership {
public:
    explicit IdentityMembership(const Json &value);
    QString id() const;
    QString workspaceId() const;
    QString status() const;
    QString productAdapterStatus() const;
    QString revision() const;
    const QList<IdentityApplication> &applications() const { return _applications; }
    const Json &map() const { return _map; }

private:
    Json _map;
    QList<IdentityApplication> _applications;
};

// What the signed-in account may do with one application in one workspace (contract 2).
class IdentityCapabilities {
public:
    explicit IdentityCapabilities(const Json &value);
    QString application() const;
    QString scope() const;
    bool allows(const char *flag) const;
    const Json &map() const { return _map; }

private:
    Json _map;
};

class IdentityWorkspace {
public:
    explicit IdentityWorkspace(Json value);
    QString id() const;
    QString name() const;
    QString role() const;
    QString source() const;
    const Json &map() const { return _map; }

private:
    Json _map;
};

// The answer of the agent invitation write (contract 3) for the workspace asked for.
class KavelinAgentInvitationResult {
public:
    KavelinAgentInvitationResult(const Json &value, const QString &requestedWorkspaceId);
    QString id() const;
    QUrl kavelinUrl() const;
    const Json &map() const { return _map; }

private:
    Json _map;
};

} // namespace kavelin::identity
