/*
 * Carries the audio of one call through a GStreamer pipeline ending in webrtcbin. The offer comes
 * first: it builds and starts the pipeline, waits for the local description and the network
 * candidates, and returns the SDP text; the peer's answer is then applied to the same pipeline,
 * and incoming audio is attached when its pad appears. All state sits in one shared block, which
 * the coroutines hold strongly and GStreamer's callbacks weakly. Callbacks run on GStreamer's
 * threads and post their results to the Qt thread. Closing is final: a link gives at most one
 * offer.
 */
#include "plugins/gstreamer/gst_call_audio_link.h"

#include "plugins/gstreamer/gst_library.h"
#include "plugins/gstreamer/gst_sdp_candidates.h"
#include "runtime/async/shared_completion.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <stdexcept>

// Apart from the link object because a suspended offer or answer can outlive it.
struct GstCallAudioLink::Shared {
    GstCallAudioDevices devices;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    // The Qt thread's.
    GstElement *pipeline = nullptr;
    // Borrowed from the pipeline and valid only as long as it is; `closeOf` resets both to null
    // with it.
    GstElement *webrtc = nullptr;
    GstElement *volume = nullptr;
    bool started = false;
    // True only once the pipeline was seen to reach the null state.
    bool released = false;
    // Both completions can be settled more than once, by success, by the timer and by `closeOf`,
    // so a later settling has to be harmless.
    SharedCompletion<void> offerSet;
    SharedCompletion<void> gathered;
    // Read by webrtcbin's threads too.
    std::atomic<bool> closed = false;
    // Guards `candidates`, which webrtcbin's thread appends to and the Qt thread reads.
    std::mutex mutex;
    QList<GstIceCandidate> candidates;
};

namespace gst_call_audio_link {
namespace {

using Shared = GstCallAudioLink::Shared;
using Weak = std::weak_ptr<Shared>;

[[noreturn]] void fail(const char *what) { throw std::runtime_error(what); }

// Runs `step` on the Qt thread with the link, unless the link is gone by then.
template<typename Step>
void onQtThread(const Weak &weak, Step step) {
    // Queued even when called from the Qt thread, so `step` never runs inside the caller. The link
    // is locked when the step runs, not when it is posted, and stays alive until the step returns.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, step]() {
            if (const std::shared_ptr<Shared> shared = weak.lock()) step(*shared);
        },
        Qt::QueuedConnection);
}

// Signal and promise handlers hold the link weakly; GLib frees that hold with the handler.
Weak *holdOf(const std::shared_ptr<Shared> &shared) { return new Weak(shared); }
void releaseHold(gpointer data, GClosure *) { delete static_cast<Weak *>(data); }

// The cast hides the handler's type from the compiler: its parameters must be exactly those the
// signal emits, with the data pointer last. Each connection gets its own weak hold.
template<typename Handler>
void connectTo(GstElement *element, const char *signal, Handler handler, const std::shared_ptr<Shared> &shared) {
    KAVELIN_GST(g_signal_connect_data)(element, signal, reinterpret_cast<GCallback>(handler), holdOf(shared), releaseHold,
                          GConnectFlags(0));
}

// Stores the candidate straight from webrtcbin's thread instead of posting it, so it does not have
// to wait for the Qt event loop. The text is copied, as the string belongs to the emitter.
void onIceCandidate(GstElement *, guint mLineIndex, gchar *candidate, gpointer data) {
    const std::shared_ptr<Shared> shared = static_cast<Weak *>(data)->lock();
    if (!shared || shared->closed) return;
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->candidates.append({int(mLineIndex), QString::fromUtf8(candidate)});
}

void onGatheringState(GstElement *webrtc, GParamSpec *, gpointer data) {
    // The notification carries no value, so the state is read back from the element.
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    KAVELIN_GST(g_object_get)(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    // The weak pointer itself is copied into the posted step, which may run after the handler and
    // its hold are gone.
    onQtThread(*static_cast<Weak *>(data), [](Shared &shared) { shared.gathered.complete(); });
}

void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    KAVELIN_GST(g_object_get)(webrtc, "connection-state", &state, nullptr);
    const bool connected = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    // The new, connecting and closed states are not reported.
    const bool lost = state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                      state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED;
    if (!connected && !lost) return;
    onQtThread(*static_cast<Weak *>(data), [connected](Shared &shared) {
        // Checked on the Qt thread, because the link may have been closed while this step was
        // queued.
        if (shared.closed) return;
        const std::function<void()> report = connected ? shared.onConnected : shared.onDisconnected;
        if (report) report();
    });
}

bool audioPad(GstPad *pad) {
    GstCaps *caps = KAVELIN_GST(gst_pad_get_current_caps)(pad);
    // A fresh pad may have no negotiated caps yet; what it could carry is asked instead.
    if (!caps) caps = KAVELIN_GST(gst_pad_query_caps)(pad, nullptr);
    bool audio = false;
    if (caps && KAVELIN_GST(gst_caps_get_size)(caps) > 0) {
        // Only the first structure is read, and the string belongs to the caps, so it is compared
        // before they are released.
        const gchar *media = KAVELIN_GST(gst_structure_get_string)(KAVELIN_GST(gst_caps_get_structure)(caps, 0), "media");
        audio = media && g_str_equal(media, "audio");
    }
    if (caps) KAVELIN_GST(gst_caps_unref)(caps);
    return audio;
}

// The remote audio: decoded into the sink. A pad that cannot be attached drops the call.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data) {
    const Weak weak = *static_cast<Weak *>(data);
    const std::shared_ptr<Shared> shared = weak.lock();
    // Sending pads and media other than audio are passed over without dropping the call.
    if (!shared || shared->closed || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || !audioPad(pad)) return;
    // The queue gives decoding and playing a thread of their own, apart from the one webrtcbin
    // delivers on.
    const QByteArray description =
        QByteArrayLiteral("queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! ") + shared->devices.sink.toUtf8();
    GError *error = nullptr;
    // TRUE exposes the unlinked end of the chain as a pad of the new bin, which is the "sink"
    // fetched below.
    GstElement *player = KAVELIN_GST(gst_parse_bin_from_description)(description.constData(), TRUE, &error);
    bool attached = false;
    if (player) {
        GstObject *pipeline = KAVELIN_GST(gst_object_get_parent)(reinterpret_cast<GstObject *>(webrtc));
        if (pipeline && KAVELIN_GST(gst_bin_add)(reinterpret_cast<GstBin *>(pipeline), player)) {
            // A bin added to a running pipeline does not start by itself; it has to be brought to
            // its parent's state.
            KAVELIN_GST(gst_element_sync_state_with_parent)(player);
            GstPad *input = KAVELIN_GST(gst_element_get_static_pad)(player, "sink");
            attached = input && KAVELIN_GST(gst_pad_link)(pad, input) == GST_PAD_LINK_OK;
            if (input) KAVELIN_GST(gst_object_unref)(input);
        } else {
            KAVELIN_GST(gst_object_unref)(player);
        }
        if (pipeline) KAVELIN_GST(gst_object_unref)(pipeline);
    }
    // The parser can report an error and still return a bin, so the error is freed either way.
    if (error) KAVELIN_GST(g_error_free)(error);
    if (!attached)
        onQtThread(weak, [](Shared &link) {
            if (!link.closed && link.onDisconnected) link.onDisconnected();
        });
}

// A promise whose settling reaches `settled` on the Qt thread with its reply (none, or an error).
GstPromise *promiseFor(const std::shared_ptr<Shared> &shared,
                       void (*settled)(GstPromise *promise, const Weak &weak)) {
    // `settled` is called directly on the thread that settles the promise. It must go through
    // `onQtThread` to touch the completions, and it must release the promise when done.
    struct Hold {
        Weak weak;
        void (*settled)(GstPromise *, const Weak &);
    };
    return KAVELIN_GST(gst_promise_new_with_change_func)(
        [](GstPromise *promise, gpointer data) {
            const Hold *hold = static_cast<Hold *>(data);
            hold->settled(promise, hold->weak);
        },
        new Hold{shared, settled}, [](gpointer data) { delete static_cast<Hold *>(data); });
}

bool promiseFailed(GstPromise *promise) {
    // Called from a settled promise, so the wait returns at once. An interrupted or expired
    // promise counts as failed.
    if (KAVELIN_GST(gst_promise_wait)(promise) != GST_PROMISE_RESULT_REPLIED) return true;
    const GstStructure *reply = KAVELIN_GST(gst_promise_get_reply)(promise);
    // A missing reply is a success: setting a description has nothing to return.
    return reply && KAVELIN_GST(gst_structure_has_field)(reply, "error");
}

// webrtcbin's offer, set at once as the local description; runs on webrtcbin's thread.
void onOfferMade(GstPromise *promise, const Weak &weak) {
    GstWebRTCSessionDescription *offer = nullptr;
    if (!promiseFailed(promise))
        KAVELIN_GST(gst_structure_get)(KAVELIN_GST(gst_promise_get_reply)(promise), "offer", KAVELIN_GST(gst_webrtc_session_description_get_type)(), &offer, nullptr);
    const std::shared_ptr<Shared> shared = weak.lock();
    // The offer may arrive after closing; it is then freed and not applied. The failure posted
    // below does nothing if the link no longer exists.
    if (!offer || !shared || shared->closed) {
        if (offer) KAVELIN_GST(gst_webrtc_session_description_free)(offer);
        onQtThread(weak, [](Shared &link) {
            link.offerSet.fail(std::make_exception_ptr(std::runtime_error("no offer")));
        });
        KAVELIN_GST(gst_promise_unref)(promise);
        return;
    }
    // A second promise, since an offer that is made is not yet in force: `offerSet` completes only
    // when webrtcbin has accepted it as the local description.
    GstPromise *set = promiseFor(shared, [](GstPromise *done, const Weak &hold) {
        const bool failed = promiseFailed(done);
        onQtThread(hold, [failed](Shared &link) {
            if (failed) link.offerSet.fail(std::make_exception_ptr(std::runtime_error("offer refused")));
            else link.offerSet.complete();
        });
        KAVELIN_GST(gst_promise_unref)(done);
    });
    KAVELIN_GST(g_signal_emit_by_name)(shared->webrtc, "set-local-description", offer, set);
    KAVELIN_GST(gst_webrtc_session_description_free)(offer);
    KAVELIN_GST(gst_promise_unref)(promise);
}

// The element description of the sending half; the peer connection has no ICE server.
QByteArray pipelineDescription(const GstCallAudioDevices &devices) {
    // The names "mute" and "link" are looked up in `offerOf` and must change together with it.
    // Payload type 111 stands both in the payloader and in the caps and has to agree. The
    // "(string)" keeps the channel count 2 from being parsed as an integer. With `autoaudiosrc` as
    // source the text starts "autoaudiosrc ! audioconvert".
    return devices.source.toUtf8() +
           QByteArrayLiteral(" ! audioconvert ! audioresample ! volume name=mute ! audioconvert ! audioresample"
                             " ! opusenc ! rtpopuspay pt=111"
                             " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"
                             " ! webrtcbin name=link bundle-policy=max-bundle");
}

// A machine whose only address is loopback gathers no candidate by default; webrtcbin's agent is
// then given 127.0.0.1 (a test machine without a network: a real call needs one anyway).
void gatherOnLoopbackWhenAlone(GstElement *webrtc) {
    // One interface that is up, is not loopback and has an address is enough to leave the agent
    // alone. A cable interface that is up without an address does not count.
    for (const QNetworkInterface &device : QNetworkInterface::allInterfaces())
        if (device.flags().testFlag(QNetworkInterface::IsUp) && !device.flags().testFlag(QNetworkInterface::IsLoopBack) &&
            !device.addressEntries().isEmpty())
            return;
    GstObject *ice = nullptr;
    KAVELIN_GST(g_object_get)(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    gboolean added = FALSE;
    KAVELIN_GST(g_signal_emit_by_name)(ice, "add-local-ip-address", "127.0.0.1", &added);
    KAVELIN_GST(gst_object_unref)(ice);
}

QString localOffer(Shared &shared) {
    // The property read returns a copy, which is freed here once it has been turned into text.
    GstWebRTCSessionDescription *description = nullptr;
    KAVELIN_GST(g_object_get)(shared.webrtc, "local-description", &description, nullptr);
    if (!description) fail("no local description");
    gchar *text = KAVELIN_GST(gst_sdp_message_as_text)(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    KAVELIN_GST(g_free)(text);
    KAVELIN_GST(gst_webrtc_session_description_free)(description);
    // If webrtcbin already wrote the candidates into the description, adding the collected ones
    // would list them twice.
    if (sdpHasCandidates(sdp)) return sdp;
    const std::lock_guard<std::mutex> lock(shared.mutex);
    return spliceCandidates(sdp, shared.candidates);
}

void closeOf(Shared &shared) {
    // Safe to call repeatedly: the failure path of `offerOf`, `close` and the destructor may all
    // come here for one link.
    if (shared.closed) return;
    // Set before the completions are settled, so that a coroutine they wake finds the link closed,
    // and its own call to `closeOf` returns at once.
    shared.closed = true;
    const auto ended = std::make_exception_ptr(std::runtime_error("audio ended"));
    shared.offerSet.fail(ended);
    // Completed, not failed: `offerOf` tests `closed` after this wait and throws there.
    shared.gathered.complete();
    GstElement *pipeline = shared.pipeline;
    // Closed before any offer: there is nothing to stop, and `released` stays false.
    if (!pipeline) return;
    // Stops webrtcbin's and the streaming threads, which read the elements, before they go.
    const GstStateChangeReturn stopped = KAVELIN_GST(gst_element_set_state)(pipeline, GST_STATE_NULL);
    GstState state = GST_STATE_VOID_PENDING;
    // The zero time-out reads the state without waiting, so a pipeline still on its way to null is
    // not counted as released.
    KAVELIN_GST(gst_element_get_state)(pipeline, &state, nullptr, 0);
    shared.released = stopped != GST_STATE_CHANGE_FAILURE && state == GST_STATE_NULL;
    // The pointers are cleared before the last reference goes; `mute` and `answerOf` take null to
    // mean there is no pipeline.
    shared.pipeline = nullptr;
    shared.webrtc = nullptr;
    shared.volume = nullptr;
    KAVELIN_GST(gst_object_unref)(pipeline);
}

Task<QString> offerOf(std::shared_ptr<Shared> shared) {
    // Outside the try on purpose of effect: a second request fails without reaching `closeOf`,
    // which would end the call the first one started.
    if (shared->started || shared->closed) fail("audio already started");
    shared->started = true;
    std::exception_ptr failure;
    QString offer;
    try {
        GError *error = nullptr;
        GstElement *pipeline = KAVELIN_GST(gst_parse_launch)(pipelineDescription(shared->devices).constData(), &error);
        // An error can come with a usable pipeline, so only a null pipeline is fatal.
        if (error) KAVELIN_GST(g_error_free)(error);
        if (!pipeline) fail("no pipeline");
        // Stored at once, so that a failure in any later step lets `closeOf` release it.
        shared->pipeline = pipeline;
        shared->webrtc = KAVELIN_GST(gst_bin_get_by_name)(reinterpret_cast<GstBin *>(pipeline), "link");
        shared->volume = KAVELIN_GST(gst_bin_get_by_name)(reinterpret_cast<GstBin *>(pipeline), "mute");
        // The pipeline holds both; the names were looked up for this object only.
        if (shared->webrtc) KAVELIN_GST(gst_object_unref)(shared->webrtc);
        if (shared->volume) KAVELIN_GST(gst_object_unref)(shared->volume);
        if (!shared->webrtc || !shared->volume) fail("no peer connection");
        // Done before the offer is requested, as the agent must know the address when gathering
        // starts.
        gatherOnLoopbackWhenAlone(shared->webrtc);
        // Connected before the pipeline plays, so that no early candidate or state change is
        // missed.
        connectTo(shared->webrtc, "on-ice-candidate", onIceCandidate, shared);
        connectTo(shared->webrtc, "notify::ice-gathering-state", onGatheringState, shared);
        connectTo(shared->webrtc, "notify::connection-state", onConnectionState, shared);
        connectTo(shared->webrtc, "pad-added", onPadAdded, shared);
        if (KAVELIN_GST(gst_element_set_state)(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) fail("no microphone");

        const Weak weak = shared;
        // One timer covers both waits. It is not cancelled after a success, and its weak hold does
        // not keep a finished link alive.
        QTimer::singleShot(GstCallAudioLink::kGatheringTimeoutMs, QCoreApplication::instance(), [weak]() {
            if (const std::shared_ptr<Shared> late = weak.lock()) {
                const auto timeout = std::make_exception_ptr(std::runtime_error("gathering late"));
                late->offerSet.fail(timeout);
                late->gathered.fail(timeout);
            }
        });
        KAVELIN_GST(g_signal_emit_by_name)(shared->webrtc, "create-offer", nullptr, promiseFor(shared, onOfferMade));
        co_await shared->offerSet;
        // Closing sets `webrtc` to null, so the flag has to be tested after each wait before the
        // element is used again.
        if (shared->closed) fail("audio ended");
        GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        KAVELIN_GST(g_object_get)(shared->webrtc, "ice-gathering-state", &gathering, nullptr);
        // Gathering may already be over by now; reading the state covers that case without relying
        // on the posted notification.
        if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) shared->gathered.complete();
        co_await shared->gathered;
        if (shared->closed) fail("audio ended");
        offer = localOffer(*shared);
    } catch (...) {
        failure = std::current_exception();
    }
    // Any failure, the time-out included, closes the link for good. As `started` stays true,
    // another attempt needs a new link.
    if (failure) {
        closeOf(*shared);
        std::rethrow_exception(failure);
    }
    co_return offer;
}

Task<void> answerOf(std::shared_ptr<Shared> shared, QString sdp) {
    // `webrtc` is set only while an offer's pipeline exists, which makes a prior
    // `createAudioOffer` a condition.
    if (shared->closed || !shared->webrtc) fail("audio not prepared");
    GstSDPMessage *message = nullptr;
    if (KAVELIN_GST(gst_sdp_message_new_from_text)(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message) {
        if (message) KAVELIN_GST(gst_sdp_message_free)(message);
        fail("unreadable answer");
    }
    // Takes over `message`, so from here only `answer` is freed.
    GstWebRTCSessionDescription *answer = KAVELIN_GST(gst_webrtc_session_description_new)(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    // Owned jointly by this coroutine and the callback, not by the link, so it is still there to
    // settle if the link goes first.
    const auto applied = std::make_shared<SharedCompletion<void>>();
    struct Hold {
        std::shared_ptr<SharedCompletion<void>> applied;
    };
    GstPromise *promise = KAVELIN_GST(gst_promise_new_with_change_func)(
        [](GstPromise *done, gpointer data) {
            const bool failed = promiseFailed(done);
            const std::shared_ptr<SharedCompletion<void>> result = static_cast<Hold *>(data)->applied;
            // Settled on the Qt thread, because the callback runs on the thread that settles the
            // promise.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [failed, result]() {
                    if (failed) result->fail(std::make_exception_ptr(std::runtime_error("answer refused")));
                    else result->complete();
                },
                Qt::QueuedConnection);
            KAVELIN_GST(gst_promise_unref)(done);
        },
        new Hold{applied}, [](gpointer data) { delete static_cast<Hold *>(data); });
    KAVELIN_GST(g_signal_emit_by_name)(shared->webrtc, "set-remote-description", answer, promise);
    KAVELIN_GST(gst_webrtc_session_description_free)(answer);
    co_await *applied;
    // The link may have been closed during the wait; an accepted answer is then still reported as
    // a failure.
    if (shared->closed) fail("audio ended");
}

} // namespace
} // namespace gst_call_audio_link

using namespace gst_call_audio_link;

// Only stores its arguments; GStreamer is first used when an offer is requested.
GstCallAudioLink::GstCallAudioLink(GstCallAudioDevices devices, std::function<void()> onConnected,
                                   std::function<void()> onDisconnected)
    : _shared(std::make_shared<Shared>()) {
    _shared->devices = std::move(devices);
    _shared->onConnected = std::move(onConnected);
    _shared->onDisconnected = std::move(onDisconnected);
}

// A coroutine still waiting keeps the shared block alive and finds it closed when it resumes.
GstCallAudioLink::~GstCallAudioLink() { closeOf(*_shared); }

// Passes the shared block and not `this`, so the link may be destroyed while the offer is pending.
Task<QString> GstCallAudioLink::createAudioOffer() { return offerOf(_shared); }

Task<void> GstCallAudioLink::applyAudioAnswer(QString sdp) { return answerOf(_shared, std::move(sdp)); }

void GstCallAudioLink::mute(bool muted) {
    // "mute" is here the volume element's property, not its name in the pipeline. Before the offer
    // and after closing there is no element, and the call has no effect.
    if (_shared->volume) KAVELIN_GST(g_object_set)(_shared->volume, "mute", gboolean(muted), nullptr);
}

Task<void> GstCallAudioLink::close() {
    // Stops the pipeline within this call; the coroutine itself waits for nothing.
    closeOf(*_shared);
    co_return;
}

// False until closing, and also after closing a link that never built a pipeline.
bool GstCallAudioLink::pipelineReleased() const { return _shared->released; }
