#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_audio_transport.h"
#include "calls/whatsapp_call_clock.h"
#include "calls/whatsapp_calling_repository.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::message {

class WhatsAppCallRingbackAudio;

// Runs one outgoing WhatsApp call from the agent's press to its end: prepares the audio offer,
// sends the connect command, polls it every 2 s, applies WhatsApp's answer once, follows the
// media link and ends the call on hang-up, on a lost link or 125 s after the connect without
// audio. It never places a second call: every step after the connect reads or cancels the same
// command id. Serves one attempt; a new call is a new controller.
class WhatsAppCallController final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPollMicros = 2'000'000;
    static constexpr qint64 kTickMicros = 1'000'000;
    static constexpr qint64 kAudioDeadlineMicros = 125'000'000;

    WhatsAppCallController(WhatsAppAudioTransport transport, std::shared_ptr<const WhatsAppCallingRepository> repository,
                           QString conversationId, std::shared_ptr<WhatsAppCallRingbackAudio> ringback,
                           Clock *clock = nullptr, QObject *parent = nullptr);
    ~WhatsAppCallController() override;

    const QString &conversationId() const { return _conversationId; }
    const QString &commandId() const { return _commandId; }
    const std::optional<WhatsAppCallState> &callState() const { return _callState; }
    const std::optional<QString> &notice() const { return _notice; }
    const WhatsAppCallClock &callClock() const { return _callClock; }
    const WhatsAppAudioTransport &transport() const { return _transport; }

    bool preparing() const { return _preparing; }
    bool refreshing() const { return _refreshing; }
    bool hangupRequested() const { return _hangupRequested; }
    bool endConfirmed() const { return _endConfirmed; }
    bool answered() const { return _callClock.startedAt().has_value(); }
    bool mediaConnected() const { return _transport.phase() == WhatsAppAudioPhase::connected; }
    bool muted() const { return _transport.muted(); }
    bool isActive() const;
    bool isRinging() const;
    bool canClose() const;
    QString durationLabel() const;
    QString label() const;

    // Called from the handler of the agent's press, before anything is awaited.
    Task<void> startAfterUserGesture();
    // One poll (also the dialog's "Vérifier l’état").
    Task<void> refresh();
    // Completes once the audio is released and the cancel command has answered or failed.
    Task<void> hangup();
    void toggleMute();
    // The audio link's events.
    void onMediaConnected();
    void onMediaDisconnected();
    // Sends a last cancel (unanswered) when the end was never confirmed; nothing changes after.
    void dispose();

signals:
    void changed();

private:
    static Task<void> startOf(QPointer<WhatsAppCallController> self);
    static Task<void> refreshOf(QPointer<WhatsAppCallController> self);
    static Task<void> hangupOf(QPointer<WhatsAppCallController> self);
    static Task<void> cancelOf(QPointer<WhatsAppCallController> self);
    bool adopt(const WhatsAppCallState &state);
    void schedule();
    void endTransport();
    void notify();
    Instant serverNow() const;

    QString _conversationId;
    QString _commandId;
    std::shared_ptr<const WhatsAppCallingRepository> _repository;
    WhatsAppAudioTransport _transport;
    std::shared_ptr<WhatsAppCallRingbackAudio> _ringback;
    Clock &_clock;
    WhatsAppCallClock _callClock;
    std::optional<WhatsAppCallState> _callState;
    std::optional<QString> _notice;
    bool _preparing = false;
    bool _started = false;
    bool _hangupRequested = false;
    bool _disposed = false;
    bool _refreshing = false;
    bool _answerApplied = false;
    bool _endConfirmed = false;
    Timer _pollTimer;
    Timer _tickTimer;
    std::optional<qint64> _connectStartedMicros; // monotonic
};

} // namespace kavelin::message
