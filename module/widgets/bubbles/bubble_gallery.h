#pragma once

#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_media_support.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace kavelin::message {

// A message of two images or more draws as one gallery: its images once each, at most four
// tiles in a mosaic no wider than 280, "+N" on the last tile for the images beyond.

// The images of a gallery once each, by storage object, path, name or id; of two descriptors of
// one image the better referenced one is kept, at the first one's place.
QList<ChatResolvedMedia> dedupeBubbleGalleryMedia(const QList<ChatResolvedMedia> &media);
QString bubbleGalleryIdentity(const ChatResolvedMedia &media);
int bubbleGalleryScore(const ChatResolvedMedia &media);

// The mosaic of `count` images (at most four tiles) in `width` (at most 280): the tiles' rects,
// from the top left corner of the gallery, in order; the last one carries the overflow mark.
struct BubbleGalleryMosaic {
    QList<QRectF> tiles;
    QSizeF size{0, 0};
    int overflow = 0; // images beyond the shown tiles
};
BubbleGalleryMosaic bubbleGalleryMosaic(int count, double width);
inline constexpr double kBubbleGalleryMaxWidth = 280;
inline constexpr double kBubbleGalleryGap = 6;

// What a gallery shows and how it reads aloud, from the state of each of its shown tiles (in
// gallery order) and the number of its images: the notice card "Galerie indisponible" with
// "Charger" once no tile can be drawn; ready once the message is sent and at least two of two or
// more drawable images are drawn. The images that failed do not count.
struct BubbleGalleryStatus {
    bool unavailable = false;
    BubbleMediaRuntimeState state = BubbleMediaRuntimeState::loading;
    QString label;
};
BubbleGalleryStatus bubbleGalleryStatus(const QList<BubbleMediaRuntimeState> &tiles, int images, bool uploading);
// A tile's spoken label: "Ouvrir l'image 2 sur 5, prete", "Image 2 sur 5 indisponible, reessayer",
// "Image 2 sur 5 en chargement".
QString bubbleGalleryTileLabel(int position, int total, BubbleMediaRuntimeState state);

// The notice card drawn in place of the mosaic, within the gallery's rect: its "Charger" button.
inline constexpr const char *kBubbleGalleryUnavailableTitle = "Galerie indisponible";
inline constexpr const char *kBubbleGalleryUnavailableSubtitle = "Aucune image valide n'a ete detectee pour ce message.";
inline constexpr const char *kBubbleGalleryLoadLabel = "Charger";
QRectF bubbleGalleryLoadButtonRect(const QRectF &gallery);
// The notice shown when a tile opens and the conversation lists no image to page through.
inline constexpr const char *kBubbleGalleryNothingToOpen = "Aucune image ouvrable dans cette galerie.";

} // namespace kavelin::message
