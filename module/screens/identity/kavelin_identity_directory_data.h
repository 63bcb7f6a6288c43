#pragma once

#include "identity/kavelin_identity_records.h"
#include "identity/kavelin_identity_repository.h"
#include "runtime/async/task.h"

#include <QList>

namespace kavelin::identity {

// What the directory of one workspace shows: the account's capabilities there, the employees
// (none unless it may manage the directory) and the invitations (none unless it may manage them).
struct IdentityDirectoryData {
    IdentityCapabilities capabilities;
    QList<IdentityEmployee> employees;
    QList<IdentityInvitation> invitations;

    bool managesEmployees() const { return capabilities.allows("employee_directory_manage"); }
    bool managesInvitations() const { return capabilities.allows("invitation_manage"); }

    // One read after the other; any failure fails the whole load.
    static Task<IdentityDirectoryData> load(const KavelinIdentityRepository &repository, QString workspaceId);
};

} // namespace kavelin::identity
