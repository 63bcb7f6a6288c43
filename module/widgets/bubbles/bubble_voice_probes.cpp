/*
 * Finds out whether voice notes can play and how long they last, and remembers each answer under
 * the note's identity. A first ask creates an entry and queues it; the pump starts queued entries
 * while slots are free, and a coroutine then resolves, fetches and decodes the note. Finishing
 * stores the answer, frees the slot, pumps again and only then emits the signal. Each entry
 * carries a generation number, by which a late result for a dropped or replaced entry is
 * recognised and ignored. The entries, queue and counters have no lock and belong to the object's
 * own thread. The free functions at the end turn a message and a state into the texts and state a
 * bubble shows.
 */
#include "bubbles/bubble_voice_probes.h"

#include "chat_media/chat_media_resolver.h"
#include "voice_playback/voice_track.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_media_support.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/network_thread_http_transport.h"
#include "runtime/async/off_thread.h"
#include "runtime/async/work_pool.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace kavelin::message {

namespace bubble_voice_probes {
namespace {

// Serves only to compare one ask with the next. The plus or minus sign tells a signed URL that is
// empty from one that is absent.
QString urlsOf(const ChatResolvedMedia &media) {
    return media.resolvedUrl().trimmed() + QLatin1Char('\n') +
           (media.signedUrl() ? QStringLiteral("+") + media.signedUrl()->trimmed() : QStringLiteral("-"));
}

// The medium's resolved URL, else its signed URL, else nothing.
QString bestReference(const ChatResolvedMedia &media) {
    if (const QString resolved = media.resolvedUrl().trimmed(); !resolved.isEmpty()) return resolved;
    if (media.signedUrl()) return media.signedUrl()->trimmed();
    return {};
}

// The arguments come by value so that the coroutine keeps its own copies while it is suspended.
Task<ChatResolvedMedia> resolveByResolver(Message message, ChatResolvedMedia media) {
    auto resolving = ChatMediaResolver::resolveMediaUrl(message, media, false);
    ChatResolvedMedia resolved = co_await std::move(resolving);
    co_return bubbleSeedResolvedMedia(message, media, resolved);
}

// The bytes of an inline note or of a file on this machine, read on the calling thread; nothing
// when the reference is neither.
std::optional<QByteArray> readInlineOrLocal(const QString &reference) {
    if (reference.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        // An inline note: its bytes are in the reference itself.
        const qsizetype comma = reference.indexOf(QLatin1Char(','));
        // Only the base64 form is accepted: "data:audio/ogg;base64,..." passes, while a data URL
        // with plain or percent-encoded content throws. The probe turns the exception into a
        // fallback.
        if (comma < 0 || !reference.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
            throw std::runtime_error("not base64");
        const auto decoded = QByteArray::fromBase64Encoding(reference.mid(comma + 1).toLatin1());
        // The cap is measured on the decoded bytes; their base64 text is about a third longer.
        if (!decoded || decoded.decoded.size() > BubbleVoiceProbes::maxBytes) throw std::runtime_error("bad data");
        return decoded.decoded;
    }
    const QString local = BubbleImageLoader::localFilePath(reference);
    if (local.isEmpty()) return std::nullopt;
    QFile file(local);
    // The size is checked before reading, so a file over the cap is not loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > BubbleVoiceProbes::maxBytes) throw std::runtime_error("unreadable");
    return file.readAll();
}

// One client per composition root, on the root's clock. Its connections (name lookups, TLS,
// up to 32 MB of reads) live on the network thread, not on the UI thread that paints the list.
struct VoiceFetchNetwork {
    std::unique_ptr<supabase::NetworkThreadHttpTransport> transport;
};

supabase::NetworkThreadHttpTransport &voiceTransport() {
    // Made on the first network fetch and reused by the later ones in the same composition. Its
    // time-out of 10 seconds is shorter than the 12 seconds a whole probe may take.
    auto &transport = compositionScoped<VoiceFetchNetwork>().transport;
    if (!transport)
        transport = std::make_unique<supabase::NetworkThreadHttpTransport>(
            Clock::shared(), BubbleVoiceProbes::fetchTimeoutMicros, BubbleVoiceProbes::maxBytes);
    return *transport;
}

// Inline and local references are read on a worker and everything else goes over HTTP. The stop
// signal acts on the HTTP branch only; a read already begun runs to its end, and its bytes are
// then ignored if the note is no longer wanted.
Task<QByteArray> fetchByTransport(QString reference, AbortSignal stop) {
    const bool inlineOrLocal = reference.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ||
                               !BubbleImageLoader::localFilePath(reference).isEmpty();
    if (inlineOrLocal) {
        // A disk read (an outbox file can be large, or slow to open) or a long base64 text: off
        // the UI thread, which keeps painting the list meanwhile.
        std::optional<QByteArray> bytes =
            co_await OffThread<std::optional<QByteArray>>([reference]() { return readInlineOrLocal(reference); });
        co_return bytes.value_or(QByteArray());
    }
    const QUrl url(reference);
    if (!BubbleImageLoader::isFetchable(reference, {}) || !url.isValid()) throw std::runtime_error("not fetchable");
    supabase::NetworkThreadHttpTransport &transport = voiceTransport();
    supabase::HttpRequest request;
    request.url = url;
    request.operation = QStringLiteral("voice_probe");
    // The request holds only a pointer to the signal. That works because the parameter lives in
    // this coroutine's frame until the response has been awaited.
    request.abort = &stop;
    auto sending = transport.send(std::move(request));
    const supabase::HttpResponse response = co_await std::move(sending);
    // Throwing here keeps the body of an error reply from being decoded as audio.
    if (!response.ok()) throw std::runtime_error("status");
    co_return response.body;
}

Task<utils::AudioProbeResult> decodeOffThread(QByteArray bytes) {
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    if (!app) co_return utils::AudioProbeResult{};
    SharedCompletion<utils::AudioProbeResult> done;
    // The worker only decodes. Its result is posted to the application object, so the completion
    // is fulfilled on that object's thread and not on the worker.
    workPool().start([bytes = std::move(bytes), done, app]() mutable {
        const utils::AudioProbeResult result = utils::probeAudioBytes(bytes);
        if (!app) return;
        QMetaObject::invokeMethod(app.data(), [done, result]() mutable { done.complete(result); }, Qt::QueuedConnection);
    });
    const utils::AudioProbeResult result = co_await done;
    co_return result;
}

} // namespace
} // namespace bubble_voice_probes

BubbleVoiceProbes::BubbleVoiceProbes(Clock &clock, Seams seams, QObject *parent)
    : QObject(parent), _clock(&clock), _seams(std::move(seams)) {
    // Each seam is defaulted on its own, so a caller can replace just one and the probe can call
    // all three without testing them.
    if (!_seams.resolve) _seams.resolve = bubble_voice_probes::resolveByResolver;
    if (!_seams.fetch) _seams.fetch = bubble_voice_probes::fetchByTransport;
    if (!_seams.decode) _seams.decode = bubble_voice_probes::decodeOffThread;
}

BubbleVoiceProbes::~BubbleVoiceProbes() {
    // Fetches still out end on the network thread; their late answers find no probes.
    for (Entry &entry : _entries)
        if (entry.running) entry.stop.abort();
}

// Building the track identity may throw, for which the message id and the medium's index stand in:
// message "m7" with index 0 becomes "m7#voice#0".
QString BubbleVoiceProbes::identityOf(const Message &message, const ChatResolvedMedia &media, int mediaIndex) {
    try {
        return buildVoiceTrackIdentity(message, media);
    } catch (...) {
        // No stable identity: the row still gets a player, under one only it uses.
        return message.id() + QStringLiteral("#voice#") + QString::number(mediaIndex);
    }
}

// An empty result means the note was never asked for or has been dropped, which differs from an
// answer still in the loading state.
std::optional<BubbleVoiceProbes::Answer> BubbleVoiceProbes::answerOf(const QString &identity) const {
    const auto found = _entries.constFind(identity);
    if (found == _entries.constEnd()) return std::nullopt;
    return found->answer;
}

BubbleVoiceProbes::Answer BubbleVoiceProbes::answerFor(const Message &message, const ChatResolvedMedia &media,
                                                       int mediaIndex, bool startLater) {
    const QString identity = identityOf(message, media, mediaIndex);
    const QString urls = bubble_voice_probes::urlsOf(media);
    auto found = _entries.find(identity);
    if (found != _entries.end() && found->urls == urls) {
        // The message is refreshed even when no new probe is needed, since its id is what the
        // signal and the loading set report.
        found->message = message;
        return found->answer;
    }
    // Changed URLs make the old answer worthless. Dropping it first gives back its slot and stops
    // its fetch before the new entry takes the same key.
    if (found != _entries.end()) drop(identity);
    Entry entry;
    entry.answer.probe = BubbleMediaRuntimeProbe::create().id();
    entry.message = message;
    entry.media = media;
    entry.urls = urls;
    entry.generation = ++_generation;
    // Copied before the entry is moved away and before the pump runs. The caller thus gets the
    // loading state even if the probe ends at once, and learns the outcome from the signal.
    const Answer answer = entry.answer;
    _entries.insert(identity, std::move(entry));
    _queue.push_back(identity);
    if (!startLater) {
        pump();
    } else if (!_pumpPosted) {
        // One posted pump serves every ask made before the event loop returns: ten new rows in one
        // paint post a single timer. With this object as its context, the timer does not fire once
        // the object is gone.
        _pumpPosted = true;
        QTimer::singleShot(0, this, [this]() {
            _pumpPosted = false;
            pump();
        });
    }
    return answer;
}

// A message with several notes still probing appears once, since the ids form a set.
QSet<QString> BubbleVoiceProbes::loadingMessages() const {
    QSet<QString> ids;
    for (const Entry &entry : _entries)
        if (entry.answer.state == State::loading) ids.insert(entry.message.id());
    return ids;
}

void BubbleVoiceProbes::keepOnly(const QSet<QString> &identities) {
    // Answers already known stay: a row scrolled back shows them at once.
    QStringList gone;
    // The identities are collected first because dropping erases from the hash being walked.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        if (!identities.contains(it.key()) && it->answer.state == State::loading) gone << it.key();
    for (const QString &identity : gone) drop(identity);
    // The dropped probes may have freed slots for notes still waiting.
    pump();
}

// Forgets an entry in whatever state it is, and does nothing for an unknown identity. The signal
// is copied out before the entry is erased and fired last, so whatever it sets off finds the hash,
// queue and counter already settled.
void BubbleVoiceProbes::drop(const QString &identity) {
    const auto found = _entries.find(identity);
    if (found == _entries.end()) return;
    // A running probe's late answer finds no entry of its generation and is dropped.
    AbortSignal stop = found->stop;
    const bool running = found->running;
    if (running) --_inFlight;
    _entries.erase(found);
    std::erase(_queue, identity);
    if (running) stop.abort();
}

// Starts queued notes in order until four are running: with six queued, two wait until a probe
// finishes or is dropped. Queue items whose entry has gone, runs already or has its answer are
// skipped without taking a slot.
void BubbleVoiceProbes::pump() {
    while (_inFlight < maxInFlight && !_queue.empty()) {
        const QString identity = _queue.front();
        _queue.pop_front();
        const auto found = _entries.find(identity);
        if (found == _entries.end() || found->running || found->answer.state != State::loading) continue;
        // Marked as running and counted before the coroutine is called: finishing ignores an entry
        // that is not running, so a probe that ended at once would otherwise lose its answer.
        found->running = true;
        ++_inFlight;
        _peakInFlight = std::max(_peakInFlight, _inFlight);
        const quint64 generation = found->generation;
        QPointer<BubbleVoiceProbes> self(this);
        // The limit starts when the note gets its slot, not when it is queued, and covers
        // resolving, fetching and decoding together.
        found->limit = std::make_shared<Timer>(_clock->singleShot(limitMicros, [self, identity, generation]() {
            if (self) self->finish(identity, generation, State::fallback, std::nullopt, {});
        }));
        auto work = run(self, identity, generation);
    }
}

// Static and holding only a guarded pointer, because the object may be destroyed while the
// coroutine is suspended.
Task<void> BubbleVoiceProbes::run(QPointer<BubbleVoiceProbes> self, QString identity, quint64 generation) {
    // Looks the entry up afresh at each use. An entry pointer kept across a suspension could
    // dangle, as the entry may have been erased or the hash rearranged meanwhile.
    const auto current = [&self, &identity, generation]() -> Entry * {
        if (!self) return nullptr;
        const auto found = self->_entries.find(identity);
        return found != self->_entries.end() && found->generation == generation ? &*found : nullptr;
    };
    Entry *entry = current();
    if (!entry) co_return;
    // Everything the later steps need is copied before the first suspension.
    const Message message = entry->message;
    const ChatResolvedMedia given = entry->media;
    const Seams seams = self->_seams;
    const AbortSignal stop = entry->stop;
    std::optional<ChatResolvedMedia> resolved;
    try {
        auto resolving = seams.resolve(message, given);
        resolved = co_await std::move(resolving);
    } catch (...) {
        resolved.reset();
    }
    if (!current()) co_return;
    const QString reference = resolved ? bubble_voice_probes::bestReference(*resolved) : QString();
    // A medium that failed to resolve, is not marked ready or has no URL ends here without a
    // fetch.
    if (!resolved || resolved->previewValidationStatus() != ChatMediaPreviewValidationStatus::ready ||
        reference.isEmpty()) {
        self->finish(identity, generation, State::fallback, std::nullopt, reference);
        co_return;
    }
    utils::AudioProbeResult result;
    try {
        auto fetching = seams.fetch(reference, stop);
        QByteArray bytes = co_await std::move(fetching);
        // Checked between the two steps so that bytes of a note dropped or timed out during the
        // fetch are not decoded.
        if (!current()) co_return;
        auto decoding = seams.decode(std::move(bytes));
        result = co_await std::move(decoding);
    } catch (...) {
        // A failed fetch or decode ends as an empty result; no exception leaves the coroutine.
        result = {};
    }
    if (!current()) co_return;
    // A length is required as well: audio reported playable with 0 ms or no duration becomes a
    // fallback, with 1500 ms it is ready.
    const bool playable = result.playable && result.durationMs.value_or(0) > 0;
    self->finish(identity, generation, playable ? State::ready : State::fallback, result.durationMs, reference);
}

// Reached from both the coroutine and the time limit. The first call clears the running mark, so a
// second one for the same probe returns without freeing the slot twice.
void BubbleVoiceProbes::finish(const QString &identity, quint64 generation, State state,
                               std::optional<qint64> durationMs, QString reference) {
    const auto found = _entries.find(identity);
    if (found == _entries.end() || found->generation != generation || !found->running) return;
    found->running = false;
    found->limit.reset();
    found->stop.abort(); // a fetch still out (the limit came first) is not wanted any more
    --_inFlight;
    found->answer.state = state;
    found->answer.durationMs = durationMs;
    found->answer.reference = std::move(reference);
    // Copied out because the pump and the signal's receivers may change the entries. The signal
    // comes last, so a receiver that asks again finds the answer stored and the slots refilled.
    const QString messageId = found->message.id();
    pump();
    emit changed(messageId);
}

// Matches parts of words in both type names joined and lowercased: type "audio" with WhatsApp type
// "PTT" gives "audio ptt" and so "voice". A missing WhatsApp type counts as empty.
QString bubbleVoiceKind(const Message &message) {
    const QString text = (message.type() + QLatin1Char(' ') + message.waMessageType().value_or(QString())).toLower();
    return text.contains(QLatin1String("voice")) || text.contains(QLatin1String("ptt")) ? QStringLiteral("voice")
                                                                                         : QStringLiteral("audio");
}

QString bubbleVoiceNoun(const QString &kind) {
    return kind == QLatin1String("voice") ? QStringLiteral("note vocale") : QStringLiteral("audio");
}

// An audio file that cannot play reads "Controle audio media indisponible".
QString bubbleVoiceAccessibleLabel(const QString &kind, BubbleVoiceProbes::State state) {
    const QString tail = state == BubbleVoiceProbes::State::ready      ? QStringLiteral(" media pret")
                         : state == BubbleVoiceProbes::State::fallback ? QStringLiteral(" media indisponible")
                                                                       : QStringLiteral(" media en chargement");
    return QStringLiteral("Controle ") + bubbleVoiceNoun(kind) + tail;
}

// A ready voice note with probe 7 gives "kavelin_media_voice_probe_v1|probe=7|state=ready".
QString bubbleVoiceProbeIdentifier(const QString &kind, int probe, BubbleVoiceProbes::State state) {
    const QString name = state == BubbleVoiceProbes::State::ready      ? QStringLiteral("ready")
                         : state == BubbleVoiceProbes::State::fallback ? QStringLiteral("fallback")
                                                                       : QStringLiteral("loading");
    return QStringLiteral("kavelin_media_") + kind + QStringLiteral("_probe_v1|probe=") + QString::number(probe) +
           QStringLiteral("|state=") + name;
}

// Only the ready state is held back during an upload; a fallback shows through at once.
BubbleVoiceProbes::State bubbleVoiceShownState(const Message &message, BubbleVoiceProbes::State prepared) {
    if (prepared == BubbleVoiceProbes::State::ready && message.uploading()) return BubbleVoiceProbes::State::loading;
    return prepared;
}

} // namespace kavelin::message
