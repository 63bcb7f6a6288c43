#pragma once

namespace standin {

class StandinServer;

// Voice notes that cannot play, beside the seed's playable ones, in Jean Mbarga's conversation:
// one whose object is missing from storage and one whose file is not audio. Run after the seed's
// messages are in place.
void installVoiceSeed(StandinServer &server);

} // namespace standin
