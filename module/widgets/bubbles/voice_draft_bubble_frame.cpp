/*
 * Offers a download and a retry under a failed voice note and runs both as coroutines. barFor is
 * asked during layout: it starts one background lookup per key and answers from the cached result,
 * and `changed` asks for a new layout once that result or a retry's end is known. The key ties
 * user, channel, conversation and recording together, and a press recomputes it before acting.
 * Code that resumes after an await checks the shared _alive flag before it touches members.
 */
#include "bubbles/voice_draft_bubble_frame.h"

#include "chat_models/message_status.h"
#include "voice_playback/voice_draft_store.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/chat_bubble.h"
#include "app_services/session_user_source.h"

#include <QMetaObject>
#include <QWidget>

namespace kavelin::message {

VoiceDraftBubbleFrame::VoiceDraftBubbleFrame(QObject *parent) : QObject(parent) {}

void VoiceDraftBubbleFrame::setRetryScope(std::optional<VoiceDraftRetryScope> scope) { _scope = std::move(scope); }

void VoiceDraftBubbleFrame::setChatOutboxRetry(std::function<Task<void>(QString)> retry) { _chatRetry = std::move(retry); }

QString VoiceDraftBubbleFrame::recordingId(const Message &message) {
    if (const auto &name = message.fileName())
        if (const auto id = VoiceDraftStore::idFromName(*name)) return *id;
    // A blank client id is passed over, since notes sharing it would share one key and so one
    // cached copy.
    if (const auto &client = message.clientMessageId(); client && !client->trimmed().isEmpty()) return *client;
    return message.id();
}

std::optional<QString> VoiceDraftBubbleFrame::scopeOf(const Message &message) const {
    std::optional<QString> user;
    try {
        user = _seams.signedInUserId ? _seams.signedInUserId() : services::SessionUserSource::shared().currentUserId();
    } catch (...) {
        user.reset(); // no backend client yet: nobody is signed in
    }
    if (!user || user->trimmed().isEmpty()) return std::nullopt;
    // The recorder's scope: a channel it was not given is "null".
    const QString channel = message.channel().isEmpty() ? QStringLiteral("null") : message.channel();
    // User u1 in conversation c7 without a channel gives "u1/null/c7"; keyOf appends "/" and the
    // recording id.
    return *user + QLatin1Char('/') + channel + QLatin1Char('/') + message.convId();
}

std::optional<QString> VoiceDraftBubbleFrame::keyOf(const Message &message, QString *scope) const {
    const std::optional<QString> scoped = scopeOf(message);
    if (!scoped) return std::nullopt;
    if (scope) *scope = *scoped;
    return *scoped + QLatin1Char('/') + recordingId(message);
}

std::optional<VoiceDraftBubbleFrame::Bar> VoiceDraftBubbleFrame::barFor(const Message &message) {
    if (!chatBubbleIsAudio(message, {}) || effectiveDeliveryStatus(message) != DeliveryStatus::failed) return std::nullopt;
    QString scope;
    const std::optional<QString> key = keyOf(message, &scope);
    if (!key || _retrying.contains(*key)) return std::nullopt;
    if (!_lookups.contains(*key)) {
        // The entry goes in before the lookup starts: lookUp drops its answer when the key is
        // absent, and later layouts must not start a second read.
        _lookups.insert(*key, Lookup{});
        auto task = lookUp(*key, scope, recordingId(message), message.id());
    }
    Bar bar;
    bar.key = *key;
    // Read after lookUp was called, so a store that answers at once already counts in this bar.
    const Lookup &lookup = _lookups.value(*key);
    bar.download = lookup.done && lookup.copy.has_value();
    const QString id = recordingId(message);
    bar.retry = message.isOutbox() || (_scope && _scope->canRetryVoice && _scope->canRetryVoice(id));
    if (!bar.download && !bar.retry) return std::nullopt;
    return bar;
}

// The strings are taken by value because the coroutine can outlive the caller's locals.
Task<void> VoiceDraftBubbleFrame::lookUp(QString key, QString scope, QString id, QString messageId) {
    const std::shared_ptr<bool> alive = _alive;
    std::optional<VoiceDraft> copy;
    try {
        VoiceDraftStore &store = _seams.store ? *_seams.store : VoiceDraftStore::instance();
        auto reading = store.read(scope, id);
        copy = co_await std::move(reading);
    } catch (...) {
        copy.reset(); // an unreadable copy is no copy
    }
    // The frame may have been destroyed during the read; the local shared pointer keeps the flag
    // readable, and no member may be used before this test.
    if (!*alive) co_return;
    if (copy && copy->bytes().isEmpty()) copy.reset();
    // Searched again after the wait, as an iterator into the hash would not survive insertions
    // made meanwhile.
    auto found = _lookups.find(key);
    if (found == _lookups.end()) co_return;
    found->done = true;
    found->copy = copy;
    // Queued: a read that answers at once does so inside the row's layout.
    QMetaObject::invokeMethod(this, [this, messageId]() { emit changed(messageId); }, Qt::QueuedConnection);
}

void VoiceDraftBubbleFrame::notify(QWidget *context, const QString &text) { showBubbleMediaFailureNotice(context, text); }

void VoiceDraftBubbleFrame::download(const Message &message, const QString &key, QWidget *context) {
    // A signed-out user yields no key, which compares unequal too, so the press does nothing.
    if (keyOf(message) != key) return;
    const auto found = _lookups.constFind(key);
    if (found == _lookups.cend() || !found->copy) return;
    auto task = runDownload(*found->copy, QPointer<QWidget>(context));
}

// Takes its own copy of the draft. After the await it uses only locals and static functions, hence
// no _alive test; the QPointer turns null if the widget goes, and the notice is then skipped.
Task<void> VoiceDraftBubbleFrame::runDownload(VoiceDraft copy, QPointer<QWidget> context) {
    bool failed = false;
    try {
        if (_seams.download) {
            auto saving = _seams.download(copy);
            co_await std::move(saving);
        } else {
            auto saving = downloadVoiceDraft(copy);
            co_await std::move(saving);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && context) notify(context, downloadFailedText());
}

void VoiceDraftBubbleFrame::retry(const Message &message, const QString &key, QWidget *context) {
    if (_retrying.contains(key) || keyOf(message) != key) return;
    if (effectiveDeliveryStatus(message) != DeliveryStatus::failed) return;
    // Must precede the signal: a barFor call made in answer to it hides the bar only if the key is
    // already here.
    _retrying.insert(key);
    emit changed(message.id()); // the bar goes while the retry runs
    auto task = runRetry(message, key, QPointer<QWidget>(context));
}

Task<void> VoiceDraftBubbleFrame::runRetry(Message message, QString key, QPointer<QWidget> context) {
    const std::shared_ptr<bool> alive = _alive;
    bool failed = false;
    try {
        if (_scope && _scope->retryVoice) {
            // This call returns nothing to wait for, so only an exception counts as a failure
            // here; the chat outbox's task below is awaited.
            _scope->retryVoice(recordingId(message));
        } else if (message.isOutbox() && _chatRetry) {
            // The chat outbox knows its entries by their local id, which a row keeps as its client id.
            const std::optional<QString> &local = message.clientMessageId();
            auto retrying = _chatRetry(local && !local->isEmpty() ? *local : message.id());
            co_await std::move(retrying);
        } else {
            failed = true;
        }
    } catch (...) {
        failed = true;
    }
    if (!*alive) co_return;
    if (failed && context) notify(context, retryFailedText());
    // Back after the next frame: the bar returns when the retry left the note failed.
    const QString messageId = message.id();
    // Queued on this object, so Qt drops the call if the frame is destroyed first. The key is
    // removed before the signal, otherwise barFor would still hide the bar.
    QMetaObject::invokeMethod(this, [this, key, messageId]() {
        _retrying.remove(key);
        emit changed(messageId);
    }, Qt::QueuedConnection);
}

} // namespace kavelin::message
