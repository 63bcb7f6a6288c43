#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace standin {

class StandinServer;

namespace mediaseed {

// One seeded object.
struct SeededObject {
    QString bucket;
    QString path;
    QByteArray contentType;
};

// What installMediaSeed puts in storage.
QList<SeededObject> seededObjects();

} // namespace mediaseed

// Puts the seeded media (images, voice notes, documents, made by seed_media) in the private buckets "chat_media"
// and "wa_media" and the public bucket "galbern-assets", which it declares public. Idempotent:
// every object is written by its path, replacing an earlier copy.
void installMediaSeed(StandinServer &server);

} // namespace standin
