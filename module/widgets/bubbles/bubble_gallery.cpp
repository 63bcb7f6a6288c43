/*
 * Holds the rules of an image gallery as plain functions that keep no state between calls.
 * Deduplication gives each image an identity string and uses a score to choose between descriptors
 * that share one. The mosaic turns a count and a width into tile rectangles and an overflow
 * number. The remaining functions turn tile states into the gallery's status and spoken labels,
 * and place the load button within a given rectangle.
 */
#include "bubbles/bubble_gallery.h"

#include "chat_media/chat_media_url_normalizer.h"

#include <algorithm>

namespace kavelin::message {

namespace bubble_gallery {

// Makes references comparable: case, fragment and query are dropped, so two links to one path that
// differ only in their query give the same token.
QString token(const QString &path) {
    QString text = ChatMediaUrlNormalizer::normalizeRawPath(path).trimmed().toLower();
    if (const qsizetype hash = text.indexOf(QLatin1Char('#')); hash >= 0) text.truncate(hash);
    if (const qsizetype query = text.indexOf(QLatin1Char('?')); query >= 0) text.truncate(query);
    return text;
}

bool blank(const QString &text) { return text.trimmed().isEmpty(); }

} // namespace bubble_gallery

// The first usable reference wins, from the most specific to the least. The prefix keeps the kinds
// apart, so a path "a.jpg" never equals a file name "a.jpg".
QString bubbleGalleryIdentity(const ChatResolvedMedia &media) {
    using namespace bubble_gallery;
    const QString path = media.effectiveStoragePath().value_or(QString()).trimmed();
    const QString bucket = media.effectiveStorageBucket().value_or(QString()).trimmed();
    // A storage path counts only together with its bucket, since the same path may exist in two
    // buckets.
    if (!path.isEmpty() && !bucket.isEmpty()) return QStringLiteral("storage:") + bucket.toLower() + QLatin1Char('/') + path.toLower();
    if (const QString normalized = token(media.normalizedPath()); !normalized.isEmpty()) return QStringLiteral("path:") + normalized;
    if (const QString raw = token(media.rawReference()); !raw.isEmpty()) return QStringLiteral("raw:") + raw;
    if (const QString name = media.fileName().trimmed().toLower(); !name.isEmpty()) return QStringLiteral("name:") + name;
    return QStringLiteral("id:") + media.id().trimmed();
}

// Adds up the references present, from 0 to 95. A storage path alone scores 30, while a normalized
// path with a raw reference scores 40 and wins.
int bubbleGalleryScore(const ChatResolvedMedia &media) {
    using bubble_gallery::blank;
    int score = 0;
    if (!blank(media.effectiveStoragePath().value_or(QString()))) score += 30;
    if (!blank(media.normalizedPath())) score += 25;
    if (!blank(media.rawReference())) score += 15;
    if (!blank(media.resolvedUrl())) score += 15;
    if (!blank(media.thumbnailUrl().value_or(QString()))) score += 10;
    return score;
}

QList<ChatResolvedMedia> dedupeBubbleGalleryMedia(const QList<ChatResolvedMedia> &media) {
    QList<ChatResolvedMedia> kept;
    // Maps each identity to its index in the kept list, so a better descriptor can replace the
    // earlier one without moving it.
    QHash<QString, qsizetype> at;
    for (const ChatResolvedMedia &one : media) {
        const QString identity = bubbleGalleryIdentity(one);
        const auto found = at.constFind(identity);
        if (found == at.constEnd()) {
            at.insert(identity, kept.size());
            // The index was taken from the size just before this append; swapping the two steps
            // would make it point one too far.
            kept.append(one);
        } else if (bubbleGalleryScore(one) > bubbleGalleryScore(kept[*found])) {
            // Reached only on a strictly higher score, so on a tie the first descriptor stays.
            kept[*found] = one;
        }
    }
    return kept;
}

BubbleGalleryMosaic bubbleGalleryMosaic(int count, double width) {
    BubbleGalleryMosaic mosaic;
    const int shown = std::clamp(count, 0, 4);
    // Seven images give four tiles and an overflow of 3; a negative count gives no tile and no
    // overflow.
    mosaic.overflow = std::max(0, count - shown);
    const double w = std::clamp(width, 0.0, kBubbleGalleryMaxWidth);
    const double gap = kBubbleGalleryGap;
    // At the full 280 width each half is (280 - 6) / 2 = 137.
    const double half = std::max(0.0, (w - gap) / 2);
    switch (shown) {
    case 0: return mosaic;
    case 1: mosaic.tiles = {QRectF(0, 0, w, 0.92 * w)}; break;
    case 2: mosaic.tiles = {QRectF(0, 0, half, half), QRectF(half + gap, 0, half, half)}; break;
    case 3: {
        // A tall tile takes 62 percent of the width left after the gap. At 280 that is 169.88,
        // leaving 104.12 for the two stacked tiles, whose 137 + 6 + 137 matches its height.
        const double left = 0.62 * (w - gap);
        const double right = w - gap - left;
        mosaic.tiles = {QRectF(0, 0, left, w), QRectF(left + gap, 0, right, half),
                        QRectF(left + gap, half + gap, right, half)};
        break;
    }
    default:
        mosaic.tiles = {QRectF(0, 0, half, half), QRectF(half + gap, 0, half, half), QRectF(0, half + gap, half, half),
                        QRectF(half + gap, half + gap, half, half)};
        break;
    }
    QRectF bounds;
    // The size follows the tiles: at 280 wide, two images are 137 high and four are 280.
    for (const QRectF &tile : mosaic.tiles) bounds = bounds.united(tile);
    mosaic.size = bounds.size();
    return mosaic;
}

BubbleGalleryStatus bubbleGalleryStatus(const QList<BubbleMediaRuntimeState> &tiles, int images, bool uploading) {
    BubbleGalleryStatus status;
    const auto count = [&tiles](BubbleMediaRuntimeState state) { return int(std::count(tiles.begin(), tiles.end(), state)); };
    // Images beyond the shown tiles count as drawable. Five images with four tiles, one of them
    // failed, give 5 - 1 = 4.
    const int drawable = std::max(int(tiles.size()), images) - count(BubbleMediaRuntimeState::fallback);
    // Comes before the upload check, so a gallery whose tiles all failed is unavailable even while
    // uploading. An empty tile list is excluded and reads as loading.
    if (!tiles.isEmpty() && count(BubbleMediaRuntimeState::fallback) == tiles.size()) {
        status.unavailable = true;
        status.state = BubbleMediaRuntimeState::fallback;
        status.label = QStringLiteral("Galerie media indisponible");
        return status;
    }
    if (!uploading && drawable >= 2 && count(BubbleMediaRuntimeState::ready) >= 2) {
        status.state = BubbleMediaRuntimeState::ready;
        status.label = QStringLiteral("Galerie media prete ") + QString::number(drawable) + QStringLiteral(" elements");
        return status;
    }
    status.label = QStringLiteral("Galerie media en chargement");
    return status;
}

// The position is spoken as given, without adding one.
QString bubbleGalleryTileLabel(int position, int total, BubbleMediaRuntimeState state) {
    const QString where = QString::number(position) + QStringLiteral(" sur ") + QString::number(total);
    switch (state) {
    case BubbleMediaRuntimeState::ready: return QStringLiteral("Ouvrir l'image ") + where + QStringLiteral(", prete");
    case BubbleMediaRuntimeState::fallback: return QStringLiteral("Image ") + where + QStringLiteral(" indisponible, reessayer");
    case BubbleMediaRuntimeState::loading: break;
    }
    return QStringLiteral("Image ") + where + QStringLiteral(" en chargement");
}

QRectF bubbleGalleryLoadButtonRect(const QRectF &gallery) {
    // Under the texts (a title and two lines), at the card's left, as the media cards place
    // their action when narrow; nearer the top in a short card.
    constexpr double width = 112, height = 32, pad = 14, underTexts = 84;
    // In a card 280 high the button starts at 84. Below a height of 130 the bottom limit takes
    // over: at 100 it starts at 100 - 14 - 32 = 54.
    const double top = std::min(gallery.top() + underTexts, gallery.bottom() - pad - height);
    // The button narrows with the card: a width of 100 leaves 72, and under 28 it is 0 rather than
    // negative.
    return QRectF(gallery.left() + pad, top, std::min(width, std::max(0.0, gallery.width() - 2 * pad)), height);
}

} // namespace kavelin::message
