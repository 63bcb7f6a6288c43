#pragma once

namespace standin {

class StandinServer;

// Messages with rich media for the seeded conversations, beside the seed's single images: a
// gallery of five pictures (one of them under two references) in Jean Mbarga's conversation,
// and a gallery of two in Clarisse Ngo's, their pictures in storage. Run after the seed's
// messages are in place.
void installRichMediaSeed(StandinServer &server);

} // namespace standin
