#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "audio_checks/audio_probe.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#endif

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class Timer;

namespace kavelin::message {

// Whether the painted voice notes of one list can play and how long they last: each note's
// reference is resolved, fetched (time-out, size cap) and read once with the audio libraries in
// process, at most four at a time, each within 12 seconds. A note whose row leaves the laid-out
// rows is cancelled; a note is probed again only when its identity or its URLs change.
// `changed` names the message whose answer arrived.
class BubbleVoiceProbes final : public QObject {
    Q_OBJECT
public:
    enum class State { loading, ready, fallback };
    struct Answer {
        State state = State::loading;
        std::optional<qint64> durationMs;
        QString reference; // the playable reference chosen (empty while probing)
        int probe = 0; // the probe's serial number, unique in the process
    };

    using Resolve = std::function<Task<ChatResolvedMedia>(Message, ChatResolvedMedia)>;
    // `stop` fires when the note is no longer wanted (its row scrolled away, its limit reached,
    // the probes gone): a fetch still out ends then.
    using Fetch = std::function<Task<QByteArray>(QString reference, AbortSignal stop)>;
    using Decode = std::function<Task<utils::AudioProbeResult>(QByteArray bytes)>;
    struct Seams {
        Resolve resolve; // none: the media resolver's cached resolution
        Fetch fetch;     // none: the HTTP transport (https, loopback http) or an outbox file
        Decode decode;   // none: the audio libraries on a worker thread
    };

    explicit BubbleVoiceProbes(Clock &clock, Seams seams = {}, QObject *parent = nullptr);
    ~BubbleVoiceProbes() override;

    // The answer for a note; the first ask (or one with another identity or URLs) starts a probe:
    // at once, or with `startLater` once the event loop is back (a paint only asks).
    Answer answerFor(const Message &message, const ChatResolvedMedia &media, int mediaIndex, bool startLater = false);
    // The answer known for an identity, without starting anything.
    std::optional<Answer> answerOf(const QString &identity) const;
    // Cancels and forgets every note still probing whose identity is not in `identities` (the
    // rows on and near the screen).
    void keepOnly(const QSet<QString> &identities);
    // The messages of the notes still probing (running or queued): the only ones `keepOnly`
    // can cancel.
    QSet<QString> loadingMessages() const;
    int inFlight() const { return _inFlight; }
    bool knows(const QString &identity) const { return _entries.contains(identity); }
    int peakInFlight() const { return _peakInFlight; }
    int queued() const { return int(_queue.size()); }

    // The identity a note is played and probed under: the track identity, or, when none can be
    // built, the message id and the medium's index.
    static QString identityOf(const Message &message, const ChatResolvedMedia &media, int mediaIndex);

    static constexpr int maxInFlight = 4;
    static constexpr qint64 limitMicros = 12'000'000;
    static constexpr qint64 maxBytes = 32 * 1024 * 1024;
    static constexpr qint64 fetchTimeoutMicros = 10'000'000;

signals:
    void changed(const QString &messageId);

private:
    struct Entry {
        Answer answer;
        Message message{MessageFields{}};
        ChatResolvedMedia media;
        QString urls; // the trimmed resolved and signed URLs the probe started from
        quint64 generation = 0;
        bool running = false;
        std::shared_ptr<Timer> limit;
        AbortSignal stop; // fired when the probe ends early or is dropped while it runs
    };
    static Task<void> run(QPointer<BubbleVoiceProbes> self, QString identity, quint64 generation);
    void pump();
    void finish(const QString &identity, quint64 generation, State state, std::optional<qint64> durationMs,
                QString reference);
    void drop(const QString &identity);

    Clock *_clock;
    Seams _seams;
    QHash<QString, Entry> _entries;
    std::deque<QString> _queue;
    int _inFlight = 0;
    int _peakInFlight = 0;
    quint64 _generation = 0;
    bool _pumpPosted = false;
};

// The voice kind of a message: "voice" when its type and WhatsApp type name a voice note or a
// push-to-talk note, else "audio"; and the spoken noun of each.
QString bubbleVoiceKind(const Message &message);
QString bubbleVoiceNoun(const QString &kind);
// "Controle note vocale media pret" and its siblings.
QString bubbleVoiceAccessibleLabel(const QString &kind, BubbleVoiceProbes::State state);
// The probe text automated checks read for a voice bubble.
QString bubbleVoiceProbeIdentifier(const QString &kind, int probe, BubbleVoiceProbes::State state);
// A prepared note shown while its message still uploads stays in the loading state.
BubbleVoiceProbes::State bubbleVoiceShownState(const Message &message, BubbleVoiceProbes::State prepared);

} // namespace kavelin::message
