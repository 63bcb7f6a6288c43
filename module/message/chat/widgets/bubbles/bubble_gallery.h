#pragma once

#include "message/chat/services/media/chat_resolved_media.h"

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

} // namespace kavelin::message
