/*
 * Chooses and builds the widget that shows the media of one message bubble. buildBubbleMediaWidget
 * deals with the whole message: it handles a voice note still being sent, selects the media to
 * show, gathers images together and stacks the rest below them. buildSingleBubbleMediaWidget picks
 * the view for one medium, first by its kind and then, for plain files and unknown kinds, by its
 * MIME type. Both return a new widget without a parent, which the caller must take over, or null
 * when there is nothing to show.
 */
#include "message/chat/widgets/bubbles/bubble_media_router.h"

#include "message/chat/services/media/chat_media_fallbacks.h"
#include "message/chat/widgets/bubbles/bubble_document_support.h"
#include "message/chat/widgets/bubbles/bubble_file.h"
#include "message/chat/widgets/bubbles/bubble_image.h"
#include "message/chat/widgets/bubbles/bubble_media_fallback_card.h"
#include "message/chat/widgets/bubbles/bubble_media_selection.h"
#include "message/chat/widgets/bubbles/bubble_pdf.h"
#include "runtime/json/json.h"

#include <QVBoxLayout>

namespace {

// The index goes into a text made with the message id, such as "m1#2", which differs between media
// of one message as long as their indexes do.
QWidget *bubbleImageFor(const BubbleMediaRouteInputs &in, const ChatResolvedMedia &media, int index) {
    BubbleImage::Inputs image{in.message, media, in.foreground,
                              in.message.id() + QLatin1Char('#') + QString::number(index), in.onContextMenu,
                              in.onOpenViewer};
    return new BubbleImage(std::move(image));
}

// Galleries, videos and audio draw as the stable fallback card until their own views exist;
// "Ouvrir" resolves the first medium at the agent's request.
QWidget *bubblePendingMediaCard(const BubbleMediaRouteInputs &in, const ChatResolvedMedia &media, BubbleMediaIcon icon,
                                const QString &fallbackTitle) {
    // The button's callback holds its own copies of the message and medium, because it can run
    // long after the inputs passed by reference are gone.
    const Message message = in.message;
    return new BubbleMediaFallbackCard(ChatMediaFallbacks::title(media, fallbackTitle),
                                       ChatMediaFallbacks::previewSubtitle(media), icon, in.foreground,
                                       [message, media]() { auto open = openBubbleDocument(message, media); },
                                       QStringLiteral("Ouvrir"));
}

// Returns a copy with another kind and leaves the medium itself unchanged.
ChatResolvedMedia withKind(const ChatResolvedMedia &media, ChatResolvedMediaKind kind) {
    ChatResolvedMediaPatch patch;
    patch.kind = kind;
    return media.copyWith(patch);
}

} // namespace

// Recognises a voice note that has its optimistic and workspace marks but no content to point to.
// As soon as the message has a medium, a file URL or a local path, this turns false and the usual
// choice of widget applies.
bool isPendingWorkspaceVoice(const Message &message) {
    const Json &meta = message.metadata();
    const auto flag = [&meta](const char *key) {
        const auto found = meta.is_object() ? meta.find(key) : meta.end();
        // The value must be a real JSON true; a missing key, the text "true" or the number 1
        // counts as false.
        return meta.is_object() && found != meta.end() && found->is_boolean() && found->get<bool>();
    };
    const QString type = message.type().toLower();
    return flag("kavelin_optimistic") && flag("workspace_scoped") &&
           (type == QLatin1String("audio") || type == QLatin1String("voice")) && message.media().isEmpty() &&
           message.fileUrl().value_or(QString()).trimmed().isEmpty() &&
           message.localPath().value_or(QString()).trimmed().isEmpty();
}

QWidget *buildSingleBubbleMediaWidget(const BubbleMediaRouteInputs &in, const ChatResolvedMedia &media) {
    // A specific kind wins over the MIME type. Files and unknown kinds leave the switch to be
    // judged by MIME below, and remaining kinds such as reactions get no widget.
    switch (media.kind()) {
    case ChatResolvedMediaKind::image:
    case ChatResolvedMediaKind::sticker: return bubbleImageFor(in, media, media.sourceIndex());
    case ChatResolvedMediaKind::video: return bubblePendingMediaCard(in, media, BubbleMediaIcon::video, QStringLiteral("Vidéo"));
    case ChatResolvedMediaKind::pdf: return new BubblePdf(in.message, media, in.outgoing);
    case ChatResolvedMediaKind::audio: return bubblePendingMediaCard(in, media, BubbleMediaIcon::document, QStringLiteral("Audio"));
    case ChatResolvedMediaKind::file:
    case ChatResolvedMediaKind::unknown: break;
    default: return nullptr;
    }
    const QString mime = chatBubbleMediaMime(media);
    // The medium is passed on with its kind rewritten, so the view does not receive an image or
    // video still marked as a file.
    if (mime.startsWith(QLatin1String("image/")))
        return bubbleImageFor(in, withKind(media, ChatResolvedMediaKind::image), media.sourceIndex());
    if (mime.startsWith(QLatin1String("video/")))
        return bubblePendingMediaCard(in, withKind(media, ChatResolvedMediaKind::video), BubbleMediaIcon::video,
                                      QStringLiteral("Vidéo"));
    if (mime.startsWith(QLatin1String("audio/")))
        return bubblePendingMediaCard(in, withKind(media, ChatResolvedMediaKind::audio), BubbleMediaIcon::document,
                                      QStringLiteral("Audio"));
    // Comes after the MIME families, so a medium declared as image, video or audio is not taken
    // for a PDF because of its other traits. What matches nothing is shown as a plain file.
    if (chatBubbleMediaLooksLikePdf(media)) return new BubblePdf(in.message, withKind(media, ChatResolvedMediaKind::pdf), in.outgoing);
    return new BubbleFile(in.message, media, in.outgoing);
}

QWidget *buildBubbleMediaWidget(const BubbleMediaRouteInputs &in) {
    // Must come before the empty test, which would return no widget for a note that has no media
    // yet. The card needs a medium to draw from, so one is made up with the audio kind and an
    // error mark.
    if (isPendingWorkspaceVoice(in.message)) {
        ChatResolvedMediaFields fields;
        fields.kind = ChatResolvedMediaKind::audio;
        fields.previewError = QStringLiteral("missing_path");
        return bubblePendingMediaCard(in, ChatResolvedMedia(fields), BubbleMediaIcon::document,
                                      QStringLiteral("Note vocale"));
    }
    if (in.media.isEmpty()) return nullptr;
    const auto selected = selectChatBubbleMedia(in.media);
    QList<ChatResolvedMedia> images, others;
    // Splits by family while keeping the order within each list. Two images and a PDF give a
    // gallery card above a PDF view; two images alone give just the card.
    for (const auto &media : selected)
        (chatBubbleMediaFamily(media) == QLatin1String("image") ? images : others).append(media);
    if (images.size() >= 2 && others.isEmpty())
        return bubblePendingMediaCard(in, images.first(), BubbleMediaIcon::gallery, QStringLiteral("Galerie"));
    // A lone medium, image or not, goes through the single route and so keeps its own source
    // index.
    if (selected.size() == 1) return buildSingleBubbleMediaWidget(in, selected.first());

    QList<QWidget *> views;
    if (images.size() >= 2) views.append(bubblePendingMediaCard(in, images.first(), BubbleMediaIcon::gallery, QStringLiteral("Galerie")));
    else if (images.size() == 1) views.append(bubbleImageFor(in, images.first(), 0));
    for (const auto &media : others)
        if (QWidget *view = buildSingleBubbleMediaWidget(in, media)) views.append(view);
    if (views.isEmpty()) return nullptr;
    // One remaining view is returned as it is, without a column around it.
    if (views.size() == 1) return views.first();
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("kavelin.media.column"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Adding a view to the layout makes the column its parent, so deleting the column frees the
    // views as well.
    for (QWidget *view : views) layout->addWidget(view, 0, Qt::AlignLeft);
    return column;
}
