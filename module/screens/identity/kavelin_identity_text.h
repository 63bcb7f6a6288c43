#pragma once

#include <QString>
#include <exception>

namespace kavelin::identity {

// The French label of a membership or invitation status (an unknown status as it is).
QString identityStatus(const QString &status);
// The French sentence a screen shows for a failed identity read or write: by the backend's
// SQLSTATE for its query errors, one sentence for every other failure.
QString identityError(const std::exception_ptr &error);
// True only for the backend's unique violation (a second pending invitation of one address).
bool isIdentityInvitationAlreadyPending(const std::exception_ptr &error);

} // namespace kavelin::identity
