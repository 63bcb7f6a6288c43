#pragma once

namespace standin {

class StandinServer;

// The access decision, the shift access and the live product access of the signed-in user,
// answered from the seeded tables (schema "chat": workspaces, agents). Two seeded accounts
// show the closed roads: refuse@kavelin.test is denied, horaires@kavelin.test is outside its
// shift; both are created when the seed has not made them.
void installAccessRpcs(StandinServer &server);

} // namespace standin
