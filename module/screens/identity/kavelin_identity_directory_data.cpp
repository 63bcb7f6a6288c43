/*
 * Loads a workspace's directory in sequence, capabilities first, because they decide whether the
 * employee and invitation lists are requested at all.
 */
#include "identity/kavelin_identity_directory_data.h"

namespace kavelin::identity {

// The repository is held by reference across the waits, so it must outlive the task; workspaceId
// is the coroutine's own copy.
Task<IdentityDirectoryData> IdentityDirectoryData::load(const KavelinIdentityRepository &repository, QString workspaceId) {
    Task<IdentityCapabilities> reading = repository.capabilities(workspaceId);
    IdentityCapabilities capabilities = co_await std::move(reading);
    // Stays empty without the capability; managesEmployees() tells that case from a directory
    // without employees.
    QList<IdentityEmployee> employees;
    if (capabilities.allows("employee_directory_manage")) {
        Task<QList<IdentityEmployee>> listing = repository.employees(workspaceId);
        employees = co_await std::move(listing);
    }
    QList<IdentityInvitation> invitations;
    if (capabilities.allows("invitation_manage")) {
        Task<QList<IdentityInvitation>> listing = repository.invitations(workspaceId);
        invitations = co_await std::move(listing);
    }
    IdentityDirectoryData data{std::move(capabilities), std::move(employees), std::move(invitations)};
    co_return data;
}

} // namespace kavelin::identity
