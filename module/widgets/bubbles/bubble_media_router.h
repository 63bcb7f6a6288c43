#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_media_fallback_card.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// Which view each medium of a message gets, in order: the decision the painting list follows.
struct BubbleMediaPlanItem {
    enum class Kind { none, image, gallery, video, pdf, file, pending, voice };
    Kind kind = Kind::none;
    ChatResolvedMedia media;                         // a gallery's first image
    int index = 0;                                   // for the viewer's transition key
    BubbleMediaIcon icon = BubbleMediaIcon::document; // pending cards
    QString fallbackTitle;                           // pending cards: "Vidéo", "Audio", "Galerie"…
    QList<ChatResolvedMedia> gallery;                // a gallery's images, once each
};
// The poster of a video: its thumbnail as an image of the same storage bucket (a path, a
// bucket-prefixed path or a storage address), or an address the media layer's rules then judge;
// none without a thumbnail.
std::optional<ChatResolvedMedia> bubbleVideoPoster(const ChatResolvedMedia &video);
// The size of a video's poster in `maxWidth`: 16:9, 220 to 360 wide (narrower only when the
// bubble is), at least 110 high.
QSizeF bubbleVideoBlockSize(double maxWidth);
// The plan of one descriptor (kind none for reactions and unknown kinds without a usable type).
BubbleMediaPlanItem planSingleBubbleMedia(const ChatResolvedMedia &media);
// The plan of a message: the pending voice note, one gallery for two images or more alone, else
// each selected medium (several images and other media: the gallery first).
QList<BubbleMediaPlanItem> planBubbleMedia(const Message &message, const QList<ChatResolvedMedia> &media);

// An optimistic workspace voice note that has nothing to play yet.
bool isPendingWorkspaceVoice(const Message &message);

} // namespace kavelin::message
