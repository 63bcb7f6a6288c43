#pragma once

#include "identity/kavelin_identity_values.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::identity {

// Each record is built from one answer object (read in place) and checks every field it relies on
// when it is made, in the order the fields are listed; it keeps the checked fields, not the
// object.

// One application assigned to a member or offered by an invitation.
class IdentityApplication {
public:
    explicit IdentityApplication(json::View value);
    const QString &productKey() const { return _productKey; }
    const QString &role() const { return _role; }
    const QString &visibility() const { return _visibility; }
    QString label() const;       // "Kavelin", "Queue Delay", "Chat Automatisation" or the key
    QString description() const; // e.g. "Queue Delay · Opérateur · Personnel"
    // The object as it came: it is written back into the writes that assign applications.
    const Json &map() const { return _map; }

private:
    QString _productKey;
    QString _role;
    QString _visibility;
    Json _map;
};

// A list of applications in the given order, no product key twice.
QList<IdentityApplication> identityApplications(json::View value);
// True when every application lies in the Kavelin scope (an empty list does).
bool inKavelinScope(const QList<IdentityApplication> &applications);
// The answer objects of Kavelin-scope applications, ready to send as `p_applications`.
Json kavelinInvitationApps(const QList<IdentityApplication> &applications);

class IdentityInvitation {
public:
    explicit IdentityInvitation(json::View value);
    const QString &id() const { return _id; }
    const QString &workspaceId() const { return _workspaceId; }
    const QString &workspaceName() const { return _workspaceName; }
    const QString &email() const { return _email; }
    const QString &status() const { return _status; }
    Instant expiresAt() const { return _expiresAt; }
    Instant createdAt() const { return _createdAt; }
    const QList<IdentityApplication> &applications() const { return _applications; }
    // The in-app address of its accept page.
    QString path() const;

private:
    QString _id;
    QString _workspaceId;
    QString _workspaceName;
    QString _email;
    QString _status;
    Instant _expiresAt;
    Instant _createdAt;
    QList<IdentityApplication> _applications;
};

class IdentityEmployee {
public:
    explicit IdentityEmployee(json::View value);
    const QString &id() const { return _id; } // the membership
    const QString &userUid() const { return _userUid; }
    const QString &displayName() const { return _displayName; }
    const QString &email() const { return _email; }
    const QString &status() const { return _status; }
    const QString &revision() const { return _revision; }
    const QList<IdentityApplication> &applications() const { return _applications; }

private:
    QString _id;
    QString _userUid;
    QString _displayName;
    QString _email;
    QString _status;
    QString _revision;
    QList<IdentityApplication> _applications;
};

class IdentityMembership {
public:
    explicit IdentityMembership(json::View value);
    const QString &id() const { return _id; }
    const QString &workspaceId() const { return _workspaceId; }
    const QString &status() const { return _status; }
    const QString &productAdapterStatus() const { return _productAdapterStatus; }
    const QString &revision() const { return _revision; }
    const QList<IdentityApplication> &applications() const { return _applications; }
    // `user_uid` when it is a text, unchecked otherwise (the access write compares it).
    const std::optional<QString> &userUid() const { return _userUid; }

private:
    QString _id;
    QString _workspaceId;
    QString _status;
    QString _productAdapterStatus;
    QString _revision;
    QList<IdentityApplication> _applications;
    std::optional<QString> _userUid;
};

// What the signed-in account may do with one application in one workspace (contract 2).
class IdentityCapabilities {
public:
    explicit IdentityCapabilities(json::View value);
    const QString &application() const { return _application; }
    const QString &scope() const { return _scope; }
    // Throws "Capacité invalide." for a flag the answer does not give as true or false.
    bool allows(const char *flag) const;

private:
    QString _application;
    QString _scope;
    QHash<QString, bool> _flags; // the capabilities' members that are flags
};

class IdentityWorkspace {
public:
    explicit IdentityWorkspace(json::View value);
    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &role() const { return _role; }
    const QString &source() const { return _source; }

private:
    QString _id;
    QString _name;
    QString _role;
    QString _source;
};

// The answer of the agent invitation write (contract 3) for the workspace asked for.
class KavelinAgentInvitationResult {
public:
    KavelinAgentInvitationResult(json::View value, const QString &requestedWorkspaceId);
    const QString &id() const { return _id; }
    QUrl kavelinUrl() const;

private:
    QString _id;
};

} // namespace kavelin::identity
