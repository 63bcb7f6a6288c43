#pragma once

namespace standin {

class StandinServer;

// The protection of Messenger conversations (schema "chat"): the context read and the write of
// "block", "unblock", "blacklist" and "unblacklist", kept in the seeded conversation rows
// (is_blacklisted, is_blocked; missing columns count as false). Only agents of the
// conversation's workspace may read or change it.
void installMessengerProtectionRpcs(StandinServer &server);

} // namespace standin
