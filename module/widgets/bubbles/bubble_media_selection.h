#pragma once

#include "chat_media/chat_resolved_media.h"

#include <QList>
#include <QString>

namespace kavelin::message {

class Message;

// Which media of a message a bubble shows: one entry per stored object, pathless twins of stored
// media dropped, file entries beside other media dropped. Pure; the input is not changed.
QList<ChatResolvedMedia> selectChatBubbleMedia(const QList<ChatResolvedMedia> &media);

// "image", "video", "audio", "pdf" or "file": the family decides grouping and galleries.
QString chatBubbleMediaFamily(const ChatResolvedMedia &media);
// The MIME type trimmed and lower-cased, inferred from the names when absent or generic.
QString chatBubbleMediaMime(const ChatResolvedMedia &media);
bool chatBubbleMediaLooksLikePdf(const ChatResolvedMedia &media);

// Equal for two descriptors of the same stored object.
QString chatBubbleMediaIdentity(const ChatResolvedMedia &media);
int chatBubbleMediaScore(const ChatResolvedMedia &media);
bool chatBubbleMediaHasKnownPath(const ChatResolvedMedia &media);

// The speaker label of an audio bubble (masked while the privacy mode masks, unless it is an
// automation's), or empty.
QString bubbleVoiceLabelForMessage(const Message &message, bool masking);
// The text of the bubble menu's download entry.
QString bubbleDownloadLabelForMessage(const Message &message);

} // namespace kavelin::message
