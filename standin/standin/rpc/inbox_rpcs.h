#pragma once

namespace standin {

class StandinServer;

// The workspace inbox RPCs of schema "chat", answered from the server's "chat" tables
// (workspaces, agents, labels, conversations and, when present, connections) as they are at
// each request: list windows, search, one conversation and the counters. The caller must be an
// active agent of the workspace when the agents table exists. Unknown parameters are refused as
// PostgREST refuses a call that matches no function.
void installInboxRpcs(StandinServer &server);

} // namespace standin
