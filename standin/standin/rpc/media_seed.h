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

// A PNG of one colour, made in code (no image library).
QByteArray png(int width, int height, quint32 rgb);
// A short, valid Ogg/Opus voice note: identification and comment headers, then silent 20 ms
// packets.
QByteArray oggOpusVoiceNote(int packets = 50);
// A one-page PDF with a line of text.
QByteArray pdf(const QString &line);

// What installMediaSeed puts in storage.
QList<SeededObject> seededObjects();

} // namespace mediaseed

// Puts the seeded media (images, voice notes, documents) in the private buckets "chat_media"
// and "wa_media" and the public bucket "galbern-assets", which it declares public. Idempotent:
// every object is written by its path, replacing an earlier copy.
void installMediaSeed(StandinServer &server);

} // namespace standin
