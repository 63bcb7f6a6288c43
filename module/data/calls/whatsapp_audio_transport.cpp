/*
 * Leads one audio link through a call: an offer is made, the other side's answer is applied, and
 * the media is then reported as connected. The phases go idle, preparing, prepared, connecting,
 * connected, and `ended` can follow from each of them. Methods check the phase before acting, and
 * a failure while preparing or applying closes the link before it reaches the caller. The state is
 * shared with the running coroutines, so they can finish after the transport is gone.
 */
#include "calls/whatsapp_audio_transport.h"

#include "calls/whatsapp_calling_records.h"
#include "plugin_api/call_audio.h"
#include "runtime/async/shared_completion.h"

#include <QRegularExpression>
#include <optional>

namespace kavelin::message {

struct WhatsAppAudioTransport::State {
    std::shared_ptr<CallAudioLink> audio;
    WhatsAppAudioPhase phase = WhatsAppAudioPhase::idle;
    bool muted = false;
    // Empty until the first end; afterwards it holds the one closing that later callers wait for.
    std::optional<SharedCompletion<void>> endResult;
};

namespace audio_transport {
namespace {

[[noreturn]] void fail(const char *code) { throw WhatsAppCallingError(QString::fromLatin1(code)); }

// The result is settled on success and on failure alike; otherwise those waiting in `endOf` would
// wait forever.
Task<void> closeInto(std::shared_ptr<CallAudioLink> audio, SharedCompletion<void> result) {
    try {
        if (audio) co_await audio->close();
        result.complete();
    } catch (...) {
        result.fail(std::current_exception());
    }
}

Task<void> endOf(std::shared_ptr<WhatsAppAudioTransport::State> state) {
    // Set before the wait, so a `prepareOf` still waiting for its offer sees the end when it
    // resumes.
    state->phase = WhatsAppAudioPhase::ended;
    // Only the first caller closes the link. Later ones share that result, including its failure,
    // so ending twice does not close twice.
    if (!state->endResult) {
        state->endResult = SharedCompletion<void>();
        auto closing = closeInto(state->audio, *state->endResult);
        (void)closing;
    }
    const SharedCompletion<void> result = *state->endResult;
    co_await result;
}

// Ends the transport, whatever closing the audio gives, before the caller's failure goes on.
Task<void> endQuietly(std::shared_ptr<WhatsAppAudioTransport::State> state) {
    try {
        co_await endOf(state);
    } catch (...) {
    }
}

Task<QString> prepareOf(std::shared_ptr<WhatsAppAudioTransport::State> state) {
    // Tested outside the `try`, so a second call fails without ending the preparation or call
    // already under way.
    if (state->phase != WhatsAppAudioPhase::idle) fail("AUDIO_ALREADY_STARTED");
    state->phase = WhatsAppAudioPhase::preparing;
    // C++ does not allow `co_await` inside a `catch` block, so the failure is stored, the link is
    // closed, and the failure is then thrown again.
    std::exception_ptr failure;
    QString offer;
    try {
        try {
            offer = co_await state->audio->createAudioOffer();
        } catch (const WhatsAppCallingError &) {
            // The link's own calling errors keep their code; other exceptions become
            // "AUDIO_PREPARATION_FAILED".
            throw;
        } catch (...) {
            fail("AUDIO_PREPARATION_FAILED");
        }
        if (state->phase == WhatsAppAudioPhase::ended) fail("AUDIO_ENDED");
        if (!whatsAppSdpIsValid(offer)) fail("INVALID_AUDIO_SESSION");
        // A mute chosen while idle or preparing was only remembered by `setMuted`; it reaches the
        // link here.
        state->audio->mute(state->muted);
        state->phase = WhatsAppAudioPhase::prepared;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await endQuietly(state);
        std::rethrow_exception(failure);
    }
    co_return offer;
}

Task<void> applyOf(std::shared_ptr<WhatsAppAudioTransport::State> state, QString sdp) {
    std::exception_ptr failure;
    try {
        // Unlike in `prepareOf`, this test is inside the `try`: an answer in the wrong phase, such
        // as a second one, also ends the transport.
        if (state->phase != WhatsAppAudioPhase::prepared) fail("AUDIO_NOT_PREPARED");
        if (!whatsAppSdpIsValid(sdp)) fail("INVALID_AUDIO_SESSION");
        // Set before the wait, because `mediaConnected` counts only while connecting and the media
        // may come up before the answer call returns.
        state->phase = WhatsAppAudioPhase::connecting;
        co_await state->audio->applyAudioAnswer(sdp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await endQuietly(state);
        std::rethrow_exception(failure);
    }
}

} // namespace
} // namespace audio_transport

bool whatsAppSdpIsValid(const QString &sdp) {
    // The limit is in UTF-8 bytes, not characters: "é" counts as two.
    if (sdp.toUtf8().size() > kWhatsAppSdpMaxBytes || sdp.contains(QChar(u'\0'))) return false;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = sdp.split(lineEnd, Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.first() != QLatin1StringView("v=0")) return false;
    int mediaLines = 0;
    bool audioProfile = false, sendRecv = false, oneWay = false, rtcpMux = false, opus = false, fingerprint = false,
         ufrag = false, pwd = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1StringView("m="))) {
            ++mediaLines;
            // A later media line overwrites this, which does no harm because the final test
            // demands exactly one.
            audioProfile = line.startsWith(QLatin1StringView("m=audio ")) &&
                           line.contains(QLatin1StringView(" UDP/TLS/RTP/SAVPF "));
        }
        sendRecv = sendRecv || line == QLatin1StringView("a=sendrecv");
        oneWay = oneWay || line == QLatin1StringView("a=sendonly") || line == QLatin1StringView("a=recvonly") ||
                 line == QLatin1StringView("a=inactive");
        rtcpMux = rtcpMux || line == QLatin1StringView("a=rtcp-mux");
        // The line is lowered first, so "a=rtpmap:111 OPUS/48000/2" passes too.
        opus = opus || (line.startsWith(QLatin1StringView("a=rtpmap:")) &&
                        line.toLower().endsWith(QLatin1StringView(" opus/48000/2")));
        fingerprint = fingerprint || line.startsWith(QLatin1StringView("a=fingerprint:sha-256 "));
        // The prefix has 12 characters, so a longer line holds at least one character of value;
        // the password prefix below has 10.
        ufrag = ufrag || (line.startsWith(QLatin1StringView("a=ice-ufrag:")) && line.size() > 12);
        pwd = pwd || (line.startsWith(QLatin1StringView("a=ice-pwd:")) && line.size() > 10);
    }
    return mediaLines == 1 && audioProfile && sendRecv && !oneWay && rtcpMux && opus && fingerprint && ufrag && pwd;
}

WhatsAppAudioTransport::WhatsAppAudioTransport(std::shared_ptr<CallAudioLink> audio)
    : _state(std::make_shared<State>()) {
    _state->audio = std::move(audio);
}

WhatsAppAudioPhase WhatsAppAudioTransport::phase() const { return _state->phase; }

bool WhatsAppAudioTransport::muted() const { return _state->muted; }

Task<QString> WhatsAppAudioTransport::prepareAfterUserGesture() const { return audio_transport::prepareOf(_state); }

Task<void> WhatsAppAudioTransport::applyAnswer(QString sdp) const { return audio_transport::applyOf(_state, std::move(sdp)); }

// Ignored outside the connecting phase, so a late report cannot revive an ended call.
void WhatsAppAudioTransport::mediaConnected() const {
    if (_state->phase == WhatsAppAudioPhase::connecting) _state->phase = WhatsAppAudioPhase::connected;
}

// The wish is stored at once but reaches the link only from `prepared` on; after the end it is
// ignored.
void WhatsAppAudioTransport::setMuted(bool muted) const {
    if (_state->phase == WhatsAppAudioPhase::ended) return;
    _state->muted = muted;
    if (_state->phase != WhatsAppAudioPhase::idle && _state->phase != WhatsAppAudioPhase::preparing)
        _state->audio->mute(muted);
}

Task<void> WhatsAppAudioTransport::end() const { return audio_transport::endOf(_state); }

} // namespace kavelin::message
