#pragma once

#include <memory>

namespace standin {

class StandinServer;
struct IdentityModel;

// The agents directory's writes beside the workspace actions: the seeded directory of
// "Boutique Douala" (profiles of the identity service with and without revisions, an archived
// agent, one hidden by Zephyrandel, role codes, invoice references, a malformed badge colour),
// the profile functions `kavelin_uid_profile_status_set_v2`, `kavelin_uid_profile_color_set_v1`,
// `kavelin_uid_profile_settings_set_v2` / `_v3` (the expected revision checked, a stale one
// refused with "KAVELIN_PROFILE_REVISION_CONFLICT", the answer of contract 2 with the profile at
// its new revision), `kavelin_workspace_agent_public_profile_set_v1` (a stale name revision
// refused with "public_name_revision_conflict") and the function
// "kavelin-agent-invitation-email" over the identity model's invitations. Only supervisors,
// admins and owners of the workspace may write (42501 otherwise).
void installAgentProfileRpcs(StandinServer &server, std::shared_ptr<IdentityModel> identity);

} // namespace standin
