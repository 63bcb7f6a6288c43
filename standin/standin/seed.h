#pragma once

#include <QString>

namespace standin {

class StandinServer;

struct SeedOptions {
    QString agentEmail = QStringLiteral("agent@kavelin.test");
    // A development account of the stand-in, not a product secret; the program takes another on its command line.
    QString agentPassword = QStringLiteral("kavelin-local");
    // Accounts with the same password: one the access decision refuses, one whose shift is closed.
    QString deniedEmail = QStringLiteral("refuse@kavelin.test");
    QString shiftClosedEmail = QStringLiteral("horaires@kavelin.test");
};

namespace seed {

// Fills a server with the state a local run needs: the agent accounts, the runtime
// configuration function, the web-visitor chat settings, and two workspaces after a month of
// work (agents, labels, a few hundred conversations on every channel, messages of every kind and
// their media files in the "chat_media" bucket), dated relative to the server's clock.
void load(StandinServer &server, const SeedOptions &options = {});

} // namespace seed
} // namespace standin
