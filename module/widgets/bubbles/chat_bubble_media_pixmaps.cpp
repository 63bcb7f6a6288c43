/*
 * Turns a draw request for a picture into asynchronous work and keeps its outcome per medium
 * identity. An ask through imageFor() creates an entry, start() chooses between resolving an
 * address first and loading at once, and the loader's signals end in finish(), which stores the
 * picture, sets the state and emits changed(). The repaint that follows asks again and then gets
 * the picture. States and pictures live in separate stores, so an entry can be ready while its
 * picture has been dropped.
 */
#include "bubbles/chat_bubble_media_pixmaps.h"

#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_media_support.h"

#include <algorithm>

namespace kavelin::message {

ChatBubbleMediaPixmaps::ChatBubbleMediaPixmaps(QObject *parent) : QObject(parent) {}

ChatBubbleMediaPixmaps::~ChatBubbleMediaPixmaps() {
    for (auto &entry : _entries)
        if (entry.loader) entry.loader->deleteLater();
}

// A medium with no entry also reads as loading: never asked for, trimmed, or just reloaded.
// Reading the state starts no work and does not count as a use.
ChatBubbleMediaPixmaps::State ChatBubbleMediaPixmaps::stateOf(const Message &message, const ChatResolvedMedia &media) const {
    const auto found = _entries.constFind(bubbleImageMediaIdentity(message, media));
    return found == _entries.constEnd() ? State::loading : found->state;
}

int ChatBubbleMediaPixmaps::loadingCount() const {
    return int(std::count_if(_entries.cbegin(), _entries.cend(), [](const Entry &entry) { return entry.state == State::loading; }));
}

QImage ChatBubbleMediaPixmaps::imageFor(const Message &message, const ChatResolvedMedia &media, int side) {
    const QString identity = bubbleImageMediaIdentity(message, media);
    auto found = _entries.find(identity);
    if (found != _entries.end()) {
        // Every ask refreshes the use stamp, even while loading or after a failure, so trim()
        // spares the media still being drawn. A fallback entry is not retried here; reload()
        // clears it.
        found->used = ++_clock;
        if (found->state != State::ready) return {};
        const QImage image = _pictures.find(identity);
        if (!image.isNull()) return image;
        // The budget let it go: decoded again, the row shows its placeholder meanwhile.
        found->state = State::loading;
        // The new number makes a resolution still running for the earlier attempt fail its
        // generation check.
        found->generation = ++_generation;
        start(identity, message, media, side);
        return {};
    }
    Entry &entry = _entries[identity];
    entry.used = ++_clock;
    entry.generation = ++_generation;
    start(identity, message, media, side);
    // The entry just added has the highest use stamp, so trimming takes an older one. `entry` must
    // not be used past this call in any case, since erasing may move entries.
    trim();
    return {};
}

void ChatBubbleMediaPixmaps::start(const QString &identity, const Message &message, const ChatResolvedMedia &media, int side) {
    Entry &entry = _entries[identity];
    const ChatResolvedMedia seed = bubbleSeedResolvedMedia(message, media);
    // remove() is true once per reload, so the user's request is spent by the first ask after it.
    // It is tested first because a displayable preview would otherwise skip the new resolution.
    if (_explicit.remove(identity)) {
        auto work = resolveThenLoad(this, identity, message, seed, side, entry.generation, true);
    } else if (bubbleMediaHasDisplayablePreview(message, seed)) {
        load(identity, message, seed, side);
    } else if (bubbleMediaShouldResolve(seed)) {
        auto work = resolveThenLoad(this, identity, message, seed, side, entry.generation, false);
    } else if (!bubbleMediaAwaitsItsBytes(seed)) {
        entry.state = State::fallback;
    }
}

// Static, with its arguments taken by value: the object and the caller's references may be gone
// when the coroutine resumes, so `self` is checked before any member is touched.
Task<void> ChatBubbleMediaPixmaps::resolveThenLoad(QPointer<ChatBubbleMediaPixmaps> self, QString identity,
                                                    Message message, ChatResolvedMedia media, int side,
                                                    quint64 generation, bool explicitRequest) {
    std::optional<ChatResolvedMedia> answer;
    try {
        auto resolving = ChatMediaResolver::resolveMediaUrl(message, media, explicitRequest,
                                                            explicitRequest ? ChatMediaResolutionIntent::explicitUserAction
                                                                            : ChatMediaResolutionIntent::automaticPreview);
        answer = co_await std::move(resolving);
    } catch (...) {
        answer.reset();
    }
    if (!self) co_return;
    const auto found = self->_entries.find(identity);
    // Only the attempt that asked may go on. If attempt 5 is waiting when reload() erases its
    // entry and the next ask creates attempt 6, the answer to 5 is dropped here.
    if (found == self->_entries.end() || found->generation != generation) co_return;
    if (!answer || !bubbleMediaHasDisplayablePreview(message, *answer)) {
        // An answer whose bytes are still awaited leaves the entry loading; an exception, no
        // answer or any other answer without a preview ends in fallback.
        if (!answer || !bubbleMediaAwaitsItsBytes(*answer)) self->finish(identity, message.id(), State::fallback, {});
        co_return;
    }
    self->load(identity, message, *answer, side);
}

void ChatBubbleMediaPixmaps::reload(const Message &message, const QList<ChatResolvedMedia> &media) {
    for (const ChatResolvedMedia &medium : media) {
        const QString identity = bubbleImageMediaIdentity(message, medium);
        if (const auto found = _entries.find(identity); found != _entries.end()) {
            if (found->loader) found->loader->deleteLater();
            _entries.erase(found);
        }
        _pictures.remove(identity);
        BubbleMediaRenderMemory::forget(identity);
        _explicit.insert(identity);
    }
    // Emitted once, after every medium has been cleared, so that a repaint finds no old entry and
    // each imageFor() starts afresh.
    emit changed(message.id());
}

void ChatBubbleMediaPixmaps::load(const QString &identity, const Message &message, const ChatResolvedMedia &resolved,
                                  int side) {
    auto *loader = new BubbleImageLoader(this);
    // Recorded before load() is called, so that finish() clears the pointer even if a signal comes
    // during that call.
    _entries[identity].loader = loader;
    const QString messageId = message.id();
    connect(loader, &BubbleImageLoader::loaded, this, [this, identity, messageId, loader](const QImage &image) {
        finish(identity, messageId, State::ready, image);
        loader->deleteLater();
    });
    connect(loader, &BubbleImageLoader::failed, this, [this, identity, messageId, loader]() {
        finish(identity, messageId, State::fallback, {});
        loader->deleteLater();
    });
    loader->load(bubbleMediaPreviewPath(message, resolved), bubbleMediaOwnLocalPaths(message), QSize(side, side));
}

void ChatBubbleMediaPixmaps::finish(const QString &identity, const QString &messageId, State state, QImage image) {
    const auto found = _entries.find(identity);
    // The entry may have been trimmed or reloaded meanwhile; a late picture is then neither stored
    // nor announced.
    if (found == _entries.end()) return;
    found->loader = nullptr;
    // A picture larger than the whole budget is not kept: shown as its card rather than decoded
    // again at every paint.
    if (state == State::ready && !_pictures.insert(identity, image)) state = State::fallback;
    found->state = state;
    if (state == State::ready) BubbleMediaRenderMemory::rememberReady(identity);
    emit changed(messageId);
}

void ChatBubbleMediaPixmaps::trim() {
    while (_entries.size() > capacity) {
        auto oldest = _entries.begin();
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        if (oldest->loader) oldest->loader->deleteLater();
        // The key is read from the iterator, so the picture has to go before the entry is erased.
        _pictures.remove(oldest.key());
        _entries.erase(oldest);
    }
}

} // namespace kavelin::message
