#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QString>
#include <memory>

namespace standin {

class StandinServer;

// What the WhatsApp numbers' handlers keep beside the tables: each number's welcome message.
struct WhatsappRpcsState {
    QHash<QString, Json> welcomeByConnection; // connection id → the saved configuration
    int listCalls = 0;
    int welcomeCalls = 0;
};

// The workspaces' WhatsApp numbers: the edge function `kavelin-whatsapp-connections` (mode
// "list", the caller's workspaces only) over the chat table `connections`, and the welcome
// message RPCs of schema chat (`kavelin_whatsapp_welcome_get_v1` / `_save_v1`, managers of the
// workspace only, revision-guarded). Seeds the numbers of the two seeded workspaces and ties
// their WhatsApp conversations to them.
std::shared_ptr<WhatsappRpcsState> installWhatsappRpcs(StandinServer &server);

// The numbers of the seeded workspaces, as rows of `connections`.
Json seededWhatsappConnections();

} // namespace standin
