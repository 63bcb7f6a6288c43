/*
 * Decides which picture a media bubble draws, whether it still has to be resolved, and which
 * descriptor it keeps when a newer one arrives. Seeding builds on the preview path and the
 * displayable test, and weighs the given descriptor, the resolver's cached one and the bubble's
 * current one. The render memory keeps its state in one store per composition scope, which its
 * static methods share. The rest turns states into names or enum values, numbers the probes, and
 * shows the failure notice.
 */
#include "bubbles/bubble_media_support.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_image_loader.h"
#include "runtime/composition/composition_scope.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>

namespace kavelin::message {

namespace {

// A least recently used set: held answers lookups quickly, order knows the age. Both must contain
// the same identities, or eviction would leave entries behind in held.
struct BubbleRenderMemoryStore {
    QList<QString> order; // oldest first
    QSet<QString> held;

    // Moves the identity to the newest end, and also appends one that was not there. A caller must
    // therefore make sure that held has it too.
    void touch(const QString &identity) {
        order.removeOne(identity);
        order.append(identity);
    }
};

BubbleRenderMemoryStore &bubbleRenderMemory() { return compositionScoped<BubbleRenderMemoryStore>(); }

// Orders the states for bubbleSeedResolvedMedia, where only the comparison counts. A retry (4)
// ranks above a failure (3), and a failure above a first validation (2), so a settled answer is
// not replaced by one that is just starting.
int bubbleMediaStatusRank(ChatMediaPreviewValidationStatus status) {
    switch (status) {
    case ChatMediaPreviewValidationStatus::ready: return 5;
    case ChatMediaPreviewValidationStatus::retrying: return 4;
    case ChatMediaPreviewValidationStatus::failed:
    case ChatMediaPreviewValidationStatus::fallbackReady: return 3;
    case ChatMediaPreviewValidationStatus::validating: return 2;
    case ChatMediaPreviewValidationStatus::unresolved: return 1;
    }
    return 1;
}

// The drive pattern needs a slash of either kind after the colon: "C:\a.png" and "C:/a.png" match,
// "C:a.png" does not. The scheme prefixes are compared with case, and a bare relative name is not
// local.
bool isBubbleLocalReference(const QString &raw) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return raw.startsWith(QLatin1String("file:")) || raw.startsWith(QLatin1String("blob:")) ||
           raw.startsWith(QLatin1String("data:")) || raw.startsWith(QLatin1Char('/')) || drive.match(raw).hasMatch();
}

} // namespace

QString bubbleMediaPreviewPath(const Message &message, const ChatResolvedMedia &media) {
    const QString resolved = media.resolvedUrl().trimmed();
    if (!resolved.isEmpty()) return resolved;
    // The local reference serves only during the upload. Afterwards an empty resolved link means
    // no picture, even if the raw reference still names a local file.
    if (message.uploading()) {
        const QString raw = media.rawReference().trimmed();
        if (!raw.isEmpty() && isBubbleLocalReference(raw)) return raw;
    }
    return {};
}

QStringList bubbleMediaOwnLocalPaths(const Message &message) {
    QStringList paths;
    // Leaving here keeps a local path carried by any other message out of the list that
    // BubbleImageLoader::isFetchable is given. In the outbox case the message's own path comes
    // first, and a path may appear twice.
    if (!message.isOutbox()) return paths;
    if (message.localPath() && !message.localPath()->trimmed().isEmpty()) paths.append(message.localPath()->trimmed());
    for (const auto &media : message.media())
        if (media.localPath && !media.localPath->trimmed().isEmpty()) paths.append(media.localPath->trimmed());
    return paths;
}

bool bubbleMediaHasDisplayablePreview(const Message &message, const ChatResolvedMedia &media) {
    const QString path = bubbleMediaPreviewPath(message, media);
    return !path.isEmpty() && BubbleImageLoader::isFetchable(path, bubbleMediaOwnLocalPaths(message));
}

// Ready, failed and fallbackReady are settled and are not resolved again. A retrying medium goes
// on only until its retry is blocked.
bool bubbleMediaShouldResolve(const ChatResolvedMedia &media) {
    switch (media.previewValidationStatus()) {
    case ChatMediaPreviewValidationStatus::unresolved:
    case ChatMediaPreviewValidationStatus::validating: return true;
    case ChatMediaPreviewValidationStatus::retrying: return !media.isRetryBlocked();
    default: return false;
    }
}

// All four conditions must hold. As soon as a raw reference, a link or a storage path turns up,
// the medium is an ordinary one again, whatever its error still says.
bool bubbleMediaAwaitsItsBytes(const ChatResolvedMedia &media) {
    return media.previewError().value_or(QString()) == QLatin1String("missing_path") &&
           media.rawReference().trimmed().isEmpty() && media.resolvedUrl().trimmed().isEmpty() &&
           media.effectiveStoragePath().value_or(QString()).trimmed().isEmpty();
}

// Works in two rounds: first the given descriptor against the resolver's cached one, which makes
// the candidate, then the candidate against what the bubble already shows.
ChatResolvedMedia bubbleSeedResolvedMedia(const Message &message, const ChatResolvedMedia &media,
                                          const std::optional<ChatResolvedMedia> &current) {
    const auto peeked = ChatMediaResolver::peekResolvedMedia(message, media);
    ChatResolvedMedia candidate = media;
    if (peeked) {
        // The given descriptor beats the cached one only if it is ready, can be shown and leads to
        // a different picture, as with a renewed link. In the other cases the cached answer is
        // used.
        const bool givenWins = media.previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
                               bubbleMediaHasDisplayablePreview(message, media) &&
                               bubbleMediaPreviewPath(message, media) != bubbleMediaPreviewPath(message, *peeked);
        candidate = givenWins ? media : *peeked;
    }
    if (!current) return candidate;
    // A different fingerprint means that the current descriptor belongs to another medium, so
    // nothing of it may be kept.
    if (current->fingerprint() != media.fingerprint()) return candidate;
    // This comes before the ranks on purpose: a picture that can be shown is not given up for one
    // that cannot, even if the candidate ranks higher.
    if (bubbleMediaHasDisplayablePreview(message, *current) && !bubbleMediaHasDisplayablePreview(message, candidate))
        return *current;
    const int candidateRank = bubbleMediaStatusRank(candidate.previewValidationStatus());
    const int currentRank = bubbleMediaStatusRank(current->previewValidationStatus());
    const QString candidatePath = bubbleMediaPreviewPath(message, candidate);
    // With an equal or higher rank, a new non-empty path is taken: ready (5) against ready (5)
    // with another link moves to the new link.
    if (candidateRank >= currentRank && !candidatePath.isEmpty() && candidatePath != bubbleMediaPreviewPath(message, *current))
        return candidate;
    // With no new path to gain, only a strictly higher rank replaces the current descriptor. A
    // candidate still validating (2) leaves a failed one (3) in place, and a tie changes nothing.
    return candidateRank > currentRank ? candidate : *current;
}

// The source index is part of the key, so the same file attached twice to one message gives two
// identities. Without a storage path the raw reference stands in for bucket and path.
QString bubbleImageMediaIdentity(const Message &message, const ChatResolvedMedia &media) {
    const QString storagePath = media.effectiveStoragePath().value_or(QString());
    const QString storageKey = !storagePath.isEmpty()
                                   ? media.effectiveStorageBucket().value_or(QString()) + QLatin1Char('/') + storagePath
                                   : media.rawReference().trimmed();
    return QStringList{message.id(), message.channel(), chatResolvedMediaKindName(media.kind()),
                       media.mimeType().trimmed().toLower(), media.sourceLabel().trimmed(),
                       QString::number(media.sourceIndex()), storageKey}
        .join(QLatin1Char('|'));
}

QString opaqueBubbleMediaIdentity(const QStringList &values) {
    // The control character between the values keeps {"ab", "c"} and {"a", "bc"} apart. The fixed
    // seed makes equal lists give equal hashes instead of depending on the global hash seed.
    // Different lists can still collide, as with any hash.
    const qint64 hash = qint64(qHash(values.join(QChar(0x1F)), 0x4B41'5645u));
    // The sign is written separately before the hexadecimal digits: 255 gives "media-ff" and -255
    // gives "media--ff".
    const QString digits = QString::number(hash < 0 ? -hash : hash, 16);
    return QStringLiteral("media-") + (hash < 0 ? QStringLiteral("-") : QString()) + digits;
}

// Remembering an identity again only refreshes its age. The trimming comes after the insertion, so
// the 513th identity pushes out the oldest one and not itself. Blank identities are ignored.
void BubbleMediaRenderMemory::rememberReady(const QString &identity) {
    const QString id = identity.trimmed();
    if (id.isEmpty()) return;
    auto &store = bubbleRenderMemory();
    store.held.insert(id);
    store.touch(id);
    while (store.order.size() > capacity) store.held.remove(store.order.takeFirst());
}

bool BubbleMediaRenderMemory::wasReady(const QString &identity) {
    const QString id = identity.trimmed();
    if (id.isEmpty()) return false;
    auto &store = bubbleRenderMemory();
    // The check has to come before touch, which would otherwise add an unknown identity to order
    // alone. A hit counts as a use and delays the entry's eviction.
    if (!store.held.contains(id)) return false;
    store.touch(id);
    return true;
}

void BubbleMediaRenderMemory::forget(const QString &identity) {
    const QString id = identity.trimmed();
    auto &store = bubbleRenderMemory();
    // The list is searched only if the set really held the identity, so an unknown or blank one
    // costs a single lookup.
    if (store.held.remove(id)) store.order.removeOne(id);
}

int BubbleMediaRenderMemory::size() {
    return int(bubbleRenderMemory().held.size());
}

QString bubbleMediaRuntimeStateName(BubbleMediaRuntimeState state) {
    switch (state) {
    case BubbleMediaRuntimeState::loading: return QStringLiteral("loading");
    case BubbleMediaRuntimeState::ready: return QStringLiteral("ready");
    case BubbleMediaRuntimeState::fallback: return QStringLiteral("fallback");
    }
    return {};
}

// Numbers start at 1 and are not reused while the process runs; copies of a probe share its
// number. The counter is a plain int, so probes must be created from one thread.
BubbleMediaRuntimeProbe BubbleMediaRuntimeProbe::create() {
    static int counter = 0;
    return BubbleMediaRuntimeProbe(++counter);
}

QString BubbleMediaRuntimeProbe::identifier(const QString &kind, BubbleMediaRuntimeState state) const {
    return QStringLiteral("kavelin_media_") + kind + QStringLiteral("_probe_v1|probe=") + QString::number(_id) +
           QStringLiteral("|state=") + bubbleMediaRuntimeStateName(state);
}

// The image view has no state of its own for a ready fallback, so fallbackReady is drawn as
// failed.
BubbleImageRenderState bubbleImageRenderStateOf(ChatMediaPreviewValidationStatus status) {
    switch (status) {
    case ChatMediaPreviewValidationStatus::unresolved: return BubbleImageRenderState::resolving;
    case ChatMediaPreviewValidationStatus::validating: return BubbleImageRenderState::validating;
    case ChatMediaPreviewValidationStatus::ready: return BubbleImageRenderState::ready;
    case ChatMediaPreviewValidationStatus::retrying: return BubbleImageRenderState::retrying;
    case ChatMediaPreviewValidationStatus::failed:
    case ChatMediaPreviewValidationStatus::fallbackReady: return BubbleImageRenderState::failed;
    }
    return BubbleImageRenderState::resolving;
}

void showBubbleMediaFailureNotice(QWidget *context, const QString &text) {
    if (!context) return;
    SnackBar bar;
    bar.text = text;
    bar.durationMicros = seconds(4);
    bar.showCloseIcon = true;
    if (auto *messenger = KavelinFeedbackBoundary::messengerFor(context)) {
        // A root messenger without a registered target, or a messenger of another type, shows the
        // bar itself. With no messenger at all the notice is silently dropped.
        if (auto *root = dynamic_cast<KavelinFeedbackRoot *>(messenger); root && root->target())
            root->target()->showSnackBar(bar);
        else
            messenger->showSnackBar(bar);
    }
}

} // namespace kavelin::message
