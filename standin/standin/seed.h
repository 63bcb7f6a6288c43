#pragma once

#include <QString>

namespace standin {

class StandinServer;

struct SeedOptions {
    QString agentEmail = QStringLiteral("agent@kavelin.test");
    // A development account of the stand-in, not a product secret; the program takes another on its command line.
    QString agentPassword = QStringLiteral("kavelin-local");
};

namespace seed {

// Fills a server with the state a local run needs: the agent account, the runtime
// configuration function, the web-visitor chat settings and a few workspaces, agents,
// labels and conversations on every channel.
void load(StandinServer &server, const SeedOptions &options = {});

} // namespace seed
} // namespace standin
