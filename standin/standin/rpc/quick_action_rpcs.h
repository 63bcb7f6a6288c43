#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// The composer's quick actions, both of schema "chat": "kavelin_workspace_quick_actions_list_v1"
// (the active actions of the table "quick_actions" for a workspace where the caller is an
// active agent) and "kavelin_workspace_call_handled_v1" (a row in "call_handled_events" for a
// conversation of that workspace). Seeds the actions of every seeded workspace that has none,
// and the quick replies their text-sending actions send.
void installQuickActionRpcs(StandinServer &server);

// The seeded actions of one workspace (ids derived from the workspace id).
Json seededQuickActions(const QString &workspaceId);

} // namespace standin
