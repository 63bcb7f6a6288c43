#pragma once

#include <QString>
#include <memory>

namespace standin {

class StandinServer;
struct IdentityModel;

namespace seed_identity {

struct Accounts {
    QString agentUserId;
    QString agentEmail;
    QString refusedEmail; // the account the access decision refuses: it holds a pending invitation
};

inline constexpr const char *kRefusedInvitation = "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a10";
inline constexpr const char *kTovardineInvitation = "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a11";

// The identity model of the seeded workspaces: the agent manages "Service client Yaoundé" (its
// agents as employees with revisions, one also holding "tovardine") and has no identity
// capability in "Boutique Douala"; Yaoundé's invitations of every status, one pending also
// offering "tovardine", one pending for the refused account. The `qz_identity_*` RPCs serve it.
std::shared_ptr<IdentityModel> seed(StandinServer &server, const Accounts &accounts);

} // namespace seed_identity
} // namespace standin
