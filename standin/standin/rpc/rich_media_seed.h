#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace standin {

class StandinServer;

// Messages with rich media for the seeded conversations, beside the seed's single images: a
// gallery of five pictures (one of them under two references), a video clip with its poster, a
// shared contact, a static location, an advertisement referral and a gallery of two pictures
// missing from storage in Jean Mbarga's conversation;
// a gallery of two, a live location and a video whose bytes are not a video in Clarisse Ngo's; a
// post referral and a contact without a WhatsApp number in Paul Essomba's. Their files are in
// storage but for the missing ones. Run after the seed's messages are in place.
void installRichMediaSeed(StandinServer &server);

// `seconds` of H.264 video (MPEG-4 Part 2 where no H.264 encoder is built in) in MP4, 320 × 180
// at 15 frames a second: colour bars sliding sideways. Empty when encoding fails.
QByteArray seededVideoClip(int seconds);
// The clip's first frame as a PNG (its poster).
QByteArray seededVideoPoster();

// The newest message time of a conversation among the seeded message rows, so that a seed added
// afterwards lands after what is already there.
std::optional<Instant> newestSeededMessageAt(const Json &messages, const QString &conversation);
std::optional<Instant> newestSeededMessageAt(const std::vector<Json> &messages, const QString &conversation);

} // namespace standin
