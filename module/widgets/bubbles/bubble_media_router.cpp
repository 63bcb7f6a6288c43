/*
 * Decides which view shows each medium of a message and hands the decision on as a list of plan
 * items. planBubbleMedia deals with a voice note still being sent, then selects the media,
 * separates images from the rest and turns the images into one image or one gallery item. Other
 * media go one by one through planSingleBubbleMedia, which goes by the resolved kind first and by
 * the MIME type only when that kind is file or unknown. A video's poster and size are worked out
 * here too, apart from the plan.
 */
#include "bubbles/bubble_media_router.h"

#include "chat_media/chat_media_fallbacks.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_file.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_image.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_media_selection.h"
#include "bubbles/bubble_pdf.h"
#include "runtime/json/json.h"

namespace kavelin::message {

namespace {

ChatResolvedMedia withKind(const ChatResolvedMedia &media, ChatResolvedMediaKind kind) {
    return media.copyWith([kind](ChatResolvedMediaFields &f) { f.kind = kind; });
}

} // namespace

std::optional<ChatResolvedMedia> bubbleVideoPoster(const ChatResolvedMedia &video) {
    const QString thumbnail = video.thumbnailUrl().value_or(QString()).trimmed();
    if (thumbnail.isEmpty()) return std::nullopt;
    ChatResolvedMediaFields f;
    f.id = video.id() + QStringLiteral("#poster");
    f.kind = ChatResolvedMediaKind::image;
    f.rawReference = thumbnail;
    f.sourceLabel = video.sourceLabel();
    f.sourceIndex = video.sourceIndex();
    f.sourceChannel = video.sourceChannel();
    f.fileName = QStringLiteral("poster");
    f.canPreviewInline = true;
    // A direct reference is kept as it is; anything else must resolve to a path and bucket, with
    // the video's bucket as the context, or there is no poster.
    if (ChatMediaUrlNormalizer::isDirectReference(thumbnail)) {
        f.isDirect = true;
        f.normalizedPath = thumbnail;
    } else if (const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(thumbnail, video.effectiveStorageBucket())) {
        f.normalizedPath = ref->path;
        f.storagePath = ref->path;
        f.storageBucket = ref->bucket;
        f.storageBucketId = ref->bucket;
    } else {
        return std::nullopt;
    }
    f.mimeType = ChatMediaUrlNormalizer::inferMimeType(std::nullopt, std::nullopt, f.normalizedPath);
    // A thumbnail path that suggests no image type still counts as JPEG, so the poster's type
    // starts with image/ in every case.
    if (!f.mimeType.startsWith(QLatin1String("image/"))) f.mimeType = QStringLiteral("image/jpeg");
    return ChatResolvedMedia(std::move(f));
}

QSizeF bubbleVideoBlockSize(double maxWidth) {
    // 500 gives 360 × 203 (202.5 rounded), 300 gives 300 × 169, and 180 stays 180 wide with the
    // height raised from 101 to 110. Zero or a negative width gives 1 × 110.
    const double width = std::min(std::max(1.0, maxWidth), std::clamp(maxWidth, 220.0, 360.0));
    return {width, std::max(110.0, std::round(width * 9 / 16))};
}

bool isPendingWorkspaceVoice(const Message &message) {
    const Json &meta = message.metadata();
    // Only a JSON boolean true counts; a missing key, the string "true" or 1 does not. find is
    // called only on an object, as metadata may be something else.
    const auto flag = [&meta](const char *key) {
        const auto found = meta.is_object() ? meta.find(key) : meta.end();
        return meta.is_object() && found != meta.end() && found->is_boolean() && found->get<bool>();
    };
    const QString type = message.type().toLower();
    return flag("kavelin_optimistic") && flag("workspace_scoped") &&
           (type == QLatin1String("audio") || type == QLatin1String("voice")) && message.media().isEmpty() &&
           message.fileUrl().value_or(QString()).trimmed().isEmpty() &&
           message.localPath().value_or(QString()).trimmed().isEmpty();
}

BubbleMediaPlanItem planSingleBubbleMedia(const ChatResolvedMedia &media) {
    using Kind = BubbleMediaPlanItem::Kind;
    // The index is taken from the original descriptor, also when `shown` is a copy with another
    // kind.
    const auto item = [&media](Kind kind, ChatResolvedMedia shown, BubbleMediaIcon icon = BubbleMediaIcon::document,
                               QString title = {}) {
        return BubbleMediaPlanItem{kind, std::move(shown), media.sourceIndex(), icon, std::move(title)};
    };
    switch (media.kind()) {
    case ChatResolvedMediaKind::image:
    case ChatResolvedMediaKind::sticker: return item(Kind::image, media);
    case ChatResolvedMediaKind::video: return item(Kind::video, media, BubbleMediaIcon::video, QStringLiteral("Vidéo"));
    case ChatResolvedMediaKind::pdf: return item(Kind::pdf, media);
    case ChatResolvedMediaKind::audio: return item(Kind::voice, media, BubbleMediaIcon::document, QStringLiteral("Audio"));
    case ChatResolvedMediaKind::file:
    case ChatResolvedMediaKind::unknown: break;
    default: return item(Kind::none, media);
    }
    // Reached only for file and unknown. The MIME prefixes are tried before the PDF check, and
    // what matches none of them becomes a file item, an unknown kind included.
    const QString mime = chatBubbleMediaMime(media);
    if (mime.startsWith(QLatin1String("image/"))) return item(Kind::image, withKind(media, ChatResolvedMediaKind::image));
    if (mime.startsWith(QLatin1String("video/")))
        return item(Kind::video, withKind(media, ChatResolvedMediaKind::video), BubbleMediaIcon::video, QStringLiteral("Vidéo"));
    if (mime.startsWith(QLatin1String("audio/")))
        return item(Kind::voice, withKind(media, ChatResolvedMediaKind::audio), BubbleMediaIcon::document,
                    QStringLiteral("Audio"));
    if (chatBubbleMediaLooksLikePdf(media)) return item(Kind::pdf, withKind(media, ChatResolvedMediaKind::pdf));
    return item(Kind::file, media);
}

QList<BubbleMediaPlanItem> planBubbleMedia(const Message &message, const QList<ChatResolvedMedia> &media) {
    using Kind = BubbleMediaPlanItem::Kind;
    // Tested before the empty list below, which would leave such a note without any item.
    if (isPendingWorkspaceVoice(message)) {
        ChatResolvedMediaFields fields;
        fields.kind = ChatResolvedMediaKind::audio;
        fields.previewError = QStringLiteral("missing_path");
        return {BubbleMediaPlanItem{Kind::pending, ChatResolvedMedia(fields), 0, BubbleMediaIcon::document,
                                    QStringLiteral("Note vocale en cours d’envoi")}};
    }
    if (media.isEmpty()) return {};
    const auto selected = selectChatBubbleMedia(media);
    QList<ChatResolvedMedia> images, others;
    for (const auto &one : selected)
        (chatBubbleMediaFamily(one) == QLatin1String("image") ? images : others).append(one);
    // Two references to one image are one image.
    if (images.size() >= 2) images = dedupeBubbleGalleryMedia(images);
    const auto gallery = [&images]() {
        BubbleMediaPlanItem item{Kind::gallery, images.first(), 0, BubbleMediaIcon::gallery, QStringLiteral("Galerie")};
        item.gallery = images;
        return item;
    };
    // Counts are taken after duplicates are merged: two references to one picture leave one image,
    // which gives an image item and no gallery.
    if (images.size() >= 2 && others.isEmpty()) return {gallery()};
    if (images.size() == 1 && others.isEmpty())
        return {BubbleMediaPlanItem{Kind::image, images.first(), images.first().sourceIndex(), BubbleMediaIcon::image, {}}};
    QList<BubbleMediaPlanItem> plan;
    if (selected.size() == 1) {
        const auto single = planSingleBubbleMedia(selected.first());
        if (single.kind != Kind::none) plan.append(single);
        return plan;
    }
    // Images come first whatever their place in the message: a document followed by two different
    // pictures, all selected, gives the gallery, then the document.
    if (images.size() >= 2) plan.append(gallery());
    else if (images.size() == 1) plan.append(BubbleMediaPlanItem{Kind::image, images.first(), 0, BubbleMediaIcon::image, {}});
    for (const auto &one : others) {
        const auto single = planSingleBubbleMedia(one);
        if (single.kind != Kind::none) plan.append(single);
    }
    return plan;
}

} // namespace kavelin::message
