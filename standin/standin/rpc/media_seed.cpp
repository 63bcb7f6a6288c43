/*
 * Turns a fixed list of bucket, path and content type into stored objects, so that the seed holds
 * media with no binary files beside the code. The list is plain data; the installer walks it in
 * order, makes bytes to suit each content type and writes them to the server's storage.
 */
#include "standin/rpc/media_seed.h"

#include "standin/seed_media.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"

namespace standin::mediaseed {

QList<SeededObject> seededObjects() {
    return {
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/commande_1.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/commande_2.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/album/0.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/voice/note_client.ogg"), "audio/ogg"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/documents/facture.pdf"), "application/pdf"},
        {QStringLiteral("wa_media"), QStringLiteral("wa/voice/note_whatsapp.ogg"), "audio/ogg"},
        {QStringLiteral("wa_media"), QStringLiteral("wa/images/recu.png"), "image/png"},
        {QStringLiteral("galbern-assets"), QStringLiteral("formation/guide.pdf"), "application/pdf"},
        {QStringLiteral("galbern-assets"), QStringLiteral("formation/banniere.png"), "image/png"},
    };
}

} // namespace standin::mediaseed

namespace standin {

void installMediaSeed(StandinServer &server) {
    StorageService &storage = server.storage();
    server.setBucketPublic(QStringLiteral("galbern-assets"));
    // Counts images only, so each PNG gets its own variant: commande_1.png 0, commande_2.png 1,
    // album/0.png 2, recu.png 3, banniere.png 4.
    int variant = 0;
    for (const mediaseed::SeededObject &object : mediaseed::seededObjects()) {
        QByteArray bytes;
        if (object.contentType == "image/png") {
            bytes = seed_media::png(48, 32, variant++);
        } else if (object.contentType == "audio/ogg") {
            bytes = seed_media::oggOpusVoiceNote(1000);
        } else {
            // Any content type other than the two above ends here as a PDF. The title takes the
            // last path segment: "seed/documents/facture.pdf" gives "Kavelin - facture.pdf".
            bytes = seed_media::pdf(QStringLiteral("Kavelin - ") + object.path.section(QLatin1Char('/'), -1), {});
        }
        storage.putObject(object.bucket, object.path, bytes, object.contentType);
    }
}

} // namespace standin
