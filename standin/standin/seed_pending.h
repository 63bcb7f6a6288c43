#pragma once

#include <QString>

namespace standin {

class StandinServer;
struct SeedOptions;

namespace seed {

// The pending queue of both seeded workspaces: unassigned conversations a customer is waiting
// on, the oldest one older than every other pending row, and a newer open one nobody holds, so
// that claiming the newer one is refused with "OLDER_PENDING_CONVERSATION_FIRST"; a blocked
// WhatsApp number (reason and time). The second workspace gets an agent account of its own
// (`yaoundeEmail`, the seed's password) and its oldest-first rule ("strict"), under which a reply
// to the newer one (Ulrich Kenfack) is refused with "OLDER_UNASSIGNED_PENDING_FIRST" until the
// oldest (Gaëlle Mvondo) is taken: the guard dialog leads to the oldest's chat page.
void loadPendingQueue(StandinServer &server, const SeedOptions &options);

inline constexpr const char *yaoundeEmail = "yaounde@kavelin.test";

} // namespace seed
} // namespace standin
