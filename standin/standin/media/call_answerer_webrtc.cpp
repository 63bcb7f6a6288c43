/*
 * Answers a WebRTC audio offer with a GStreamer pipeline that sends silence and meters what it
 * hears. answer() sets the offer; onOfferSet then asks for an answer, onAnswerMade applies it
 * locally, and once candidate gathering is complete readAnswer passes the finished SDP to
 * events.answered. GStreamer calls back on its own threads, so the callbacks hold only a weak
 * pointer to the shared Link and reach the events through onQtThread. Closing the WebRtcAnswerer
 * tears down the pipeline and silences the events.
 */
#include "standin/call_answerer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <mutex>

namespace standin {
namespace webrtc_answerer {
namespace {

struct Candidate {
    int mLineIndex;
    QString text;
};

// State shared by the answerer and the GStreamer callbacks. `pipeline` holds a reference until
// close(); `webrtc` is borrowed from it and cleared with it. `answered` is touched only in steps
// run on the Qt thread and needs no lock, while `closed` is atomic because callback threads read
// it and `candidates` is guarded by `mutex`.
struct Link {
    CallAnswerer::Events events;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    bool answered = false;
    std::atomic<bool> closed = false;
    std::mutex mutex;
    QList<Candidate> candidates;
};
using Weak = std::weak_ptr<Link>;

// Queues a step for the application's thread, even when called from that thread. The Link is
// looked up when the step runs, so work queued before a close is dropped. The strong pointer lives
// through the step, which lets an event handler release the answerer.
template<typename Step>
void onQtThread(const Weak &weak, Step step) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, step]() {
            const std::shared_ptr<Link> link = weak.lock();
            if (link && !link->closed) step(*link);
        },
        Qt::QueuedConnection);
}

void failed(const Weak &weak) {
    onQtThread(weak, [](Link &link) {
        if (link.events.failed) link.events.failed();
    });
}

// Each registration gets its own heap copy, freed by the matching release function when the
// handler or promise goes. Being weak, it does not keep the Link alive.
Weak *holdOf(const std::shared_ptr<Link> &link) { return new Weak(link); }
void releaseHold(gpointer data, GClosure *) { delete static_cast<Weak *>(data); }
void releasePromiseHold(gpointer data) { delete static_cast<Weak *>(data); }

template<typename Handler>
void connectTo(GstElement *element, const char *signal, Handler handler, const std::shared_ptr<Link> &link) {
    g_signal_connect_data(element, signal, reinterpret_cast<GCallback>(handler), holdOf(link), releaseHold,
                          GConnectFlags(0));
}

// The callback gets the promise back and must unref it, as onOfferSet and onAnswerMade do.
GstPromise *promiseFor(const std::shared_ptr<Link> &link, GstPromiseChangeFunc settled) {
    return gst_promise_new_with_change_func(settled, holdOf(link), releasePromiseHold);
}

bool promiseFailed(GstPromise *promise) {
    // Returns at once inside a change callback, where the promise is already settled. Interrupted
    // and expired promises count as failures; a reply without an "error" field, or no reply at
    // all, counts as success.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return true;
    const GstStructure *reply = gst_promise_get_reply(promise);
    return reply && gst_structure_has_field(reply, "error");
}

// The answer with the gathered candidates, each in its media section, when webrtcbin left them out.
QString withCandidates(const QString &sdp, const QList<Candidate> &candidates) {
    if (sdp.contains(QLatin1StringView("a=candidate:")) || candidates.isEmpty()) return sdp;
    // Section 0 holds the session lines before the first m= line, so media line i is section i +
    // 1.
    QList<QStringList> sections{QStringList()};
    for (const QString &line : sdp.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1StringView("m="))) sections.append(QStringList());
        sections.last().append(line);
    }
    // With one m= line there are two sections: a candidate for index 0 goes into section 1, one
    // for index 1 is skipped.
    for (const Candidate &candidate : candidates)
        if (candidate.mLineIndex >= 0 && candidate.mLineIndex + 1 < sections.size())
            sections[candidate.mLineIndex + 1].append(QStringLiteral("a=") + candidate.text);
    QString out;
    for (const QStringList &section : std::as_const(sections))
        for (const QString &line : section) out += line + QStringLiteral("\r\n");
    return out;
}

void onIceCandidate(GstElement *, guint mLineIndex, gchar *candidate, gpointer data) {
    const std::shared_ptr<Link> link = static_cast<Weak *>(data)->lock();
    if (!link) return;
    const std::lock_guard<std::mutex> lock(link->mutex);
    link->candidates.append({int(mLineIndex), QString::fromUtf8(candidate)});
}

// Reached through both onGatheringState and onAnswerMade, whichever sees gathering complete first;
// `answered` makes the second call do nothing. Without a local description it returns with the
// flag unset, so a later call can still deliver.
void readAnswer(Link &link) {
    if (link.answered || !link.webrtc) return;
    GstWebRTCSessionDescription *description = nullptr;
    g_object_get(link.webrtc, "local-description", &description, nullptr);
    if (!description) return;
    link.answered = true;
    gchar *text = gst_sdp_message_as_text(description->sdp);
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    {
        // Locked only while merging, so the event handler runs without the mutex.
        const std::lock_guard<std::mutex> lock(link.mutex);
        sdp = withCandidates(sdp, link.candidates);
    }
    if (link.events.answered) link.events.answered(sdp);
}

void onGatheringState(GstElement *webrtc, GParamSpec *, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) onQtThread(*static_cast<Weak *>(data), readAnswer);
}

// A disconnected peer is reported as a failure just like a failed one; other states raise no
// event.
void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        onQtThread(*static_cast<Weak *>(data), [](Link &link) {
            if (link.events.connected) link.events.connected();
        });
    else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED)
        failed(*static_cast<Weak *>(data));
}

// What the client sends: decoded and metered.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data) {
    // Only a source pad carries media out of webrtcbin; sink pads take what is sent.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GError *error = nullptr;
    // TRUE exposes the bin's open input as a pad named "sink", which is linked below. Level
    // reports come every 100 ms, and fakesink discards the audio without waiting for the clock.
    GstElement *meter = gst_parse_bin_from_description(
        "queue ! rtpopusdepay ! opusdec ! audioconvert ! level name=heard interval=100000000 post-messages=true"
        " ! fakesink sync=false",
        TRUE, &error);
    if (error) g_error_free(error);
    bool attached = false;
    if (meter) {
        GstObject *pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
        if (pipeline && gst_bin_add(GST_BIN(pipeline), meter)) {
            // The pipeline is already running, so a bin added now has to be brought to its state
            // or it would not process data.
            gst_element_sync_state_with_parent(meter);
            GstPad *input = gst_element_get_static_pad(meter, "sink");
            attached = input && gst_pad_link(pad, input) == GST_PAD_LINK_OK;
            if (input) gst_object_unref(input);
        } else {
            gst_object_unref(meter);
        }
        if (pipeline) gst_object_unref(pipeline);
    }
    if (!attached) failed(*static_cast<Weak *>(data));
}

// The level element's reports, read on the streaming thread that posts them.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
        const GstStructure *report = gst_message_get_structure(message);
        if (report && gst_structure_has_name(report, "level")) {
            const GValue *rms = gst_structure_get_value(report, "rms");
            // The loudest channel wins: -30 and -12 dB report -12. With no channels it stays at
            // minus infinity.
            double loudest = -HUGE_VAL;
            // The level element still reports its channels in a GValueArray.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (rms && G_VALUE_HOLDS(rms, g_value_array_get_type())) {
                GValueArray *channels = static_cast<GValueArray *>(g_value_get_boxed(rms));
                for (guint i = 0; channels && i < channels->n_values; ++i)
                    loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(channels, i)));
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            onQtThread(*static_cast<Weak *>(data), [loudest](Link &link) {
                if (link.events.heard) link.events.heard(loudest);
            });
        }
    }
    // A sync handler that returns GST_BUS_DROP has to unref the message itself. Dropping every
    // message keeps them from piling up on the bus.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void onAnswerMade(GstPromise *promise, gpointer data) {
    // Copied before the unref below, because the promise owns `data` and frees it when it goes.
    const Weak weak = *static_cast<Weak *>(data);
    GstWebRTCSessionDescription *answer = nullptr;
    if (!promiseFailed(promise))
        gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    const std::shared_ptr<Link> link = weak.lock();
    if (!answer || !link || link->closed) {
        if (answer) gst_webrtc_session_description_free(answer);
        failed(weak);
        return;
    }
    // Setting the local description is what lets candidate gathering start. No promise is passed,
    // so the outcome is not awaited here.
    g_signal_emit_by_name(link->webrtc, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
    // Gathering may be over already.
    onQtThread(weak, [](Link &done) {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(done.webrtc, "ice-gathering-state", &state, nullptr);
        if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) readAnswer(done);
    });
}

void onOfferSet(GstPromise *promise, gpointer data) {
    const Weak weak = *static_cast<Weak *>(data);
    const bool refused = promiseFailed(promise);
    gst_promise_unref(promise);
    const std::shared_ptr<Link> link = weak.lock();
    if (refused || !link || link->closed) {
        failed(weak);
        return;
    }
    g_signal_emit_by_name(link->webrtc, "create-answer", nullptr, promiseFor(link, onAnswerMade));
}

// A machine whose only address is loopback gathers no candidate by default; webrtcbin's agent is
// then given 127.0.0.1 (a test machine without a network: a real call needs one anyway).
void gatherOnLoopbackWhenAlone(GstElement *webrtc) {
    // Leaves at the first interface that is up, is not loopback and has an address.
    for (const QNetworkInterface &device : QNetworkInterface::allInterfaces())
        if (device.flags().testFlag(QNetworkInterface::IsUp) && !device.flags().testFlag(QNetworkInterface::IsLoopBack) &&
            !device.addressEntries().isEmpty())
            return;
    GstObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    gst_object_unref(ice);
}

class WebRtcAnswerer final : public CallAnswerer {
public:
    explicit WebRtcAnswerer(std::shared_ptr<Link> link) : _link(std::move(link)) {}
    ~WebRtcAnswerer() override { close(); }

    void close() override {
        // Takes effect once, since the destructor calls close() again after an explicit one. The
        // flag goes up before the teardown, so queued steps and promise callbacks see it and stop.
        if (_link->closed.exchange(true)) return;
        GstElement *pipeline = _link->pipeline;
        if (!pipeline) return;
        // Stops webrtcbin's and the streaming threads, which read the elements, before they go.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        _link->pipeline = nullptr;
        _link->webrtc = nullptr;
        GstBus *bus = gst_element_get_bus(pipeline);
        // Removing the handler also frees its weak hold.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }

private:
    std::shared_ptr<Link> _link;
};

bool ready() {
    static const bool initialised = gst_init_check(nullptr, nullptr, nullptr);
    if (!initialised) return false;
    // Found factories come with a reference to give back. One missing plugin is enough to make the
    // answerer unavailable.
    for (const char *name : {"webrtcbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "level", "audiotestsrc"}) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory) return false;
        gst_object_unref(factory);
    }
    return true;
}

} // namespace
} // namespace webrtc_answerer

// Checked once per process; a plugin installed later is not noticed until a restart.
bool CallAnswerer::available() {
    static const bool ready = webrtc_answerer::ready();
    return ready;
}

// Returns null when the offer does not parse or has no media section, or when the pipeline cannot
// be built or started. Otherwise it returns before the negotiation is done, and the outcome
// arrives through the events. Dropping the last returned pointer ends the call.
std::shared_ptr<CallAnswerer> CallAnswerer::answer(const QString &offer, Events events) {
    using namespace webrtc_answerer;
    if (!available()) return nullptr;
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(offer.toUtf8().constData(), &message) != GST_SDP_OK || !message ||
        gst_sdp_message_medias_len(message) == 0) {
        if (message) gst_sdp_message_free(message);
        return nullptr;
    }
    GError *error = nullptr;
    // The caps after the payloader spell out the Opus stream offered to webrtcbin, under payload
    // type 111.
    GstElement *pipeline = gst_parse_launch(
        "audiotestsrc is-live=true wave=silence ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111"
        " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"
        " ! webrtcbin name=answerer bundle-policy=max-bundle",
        &error);
    if (error) g_error_free(error);
    if (!pipeline) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    const auto link = std::make_shared<Link>();
    link->events = std::move(events);
    link->pipeline = pipeline;
    link->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "answerer");
    gst_object_unref(link->webrtc); // the pipeline holds it
    gatherOnLoopbackWhenAlone(link->webrtc);
    // Made before the pipeline starts: returning null below then destroys it, and close() tears
    // the pipeline down.
    const auto answerer = std::make_shared<WebRtcAnswerer>(link);
    // Connected before the pipeline plays and the offer is set, so no notification is missed.
    connectTo(link->webrtc, "on-ice-candidate", onIceCandidate, link);
    connectTo(link->webrtc, "notify::ice-gathering-state", onGatheringState, link);
    connectTo(link->webrtc, "notify::connection-state", onConnectionState, link);
    connectTo(link->webrtc, "pad-added", onPadAdded, link);
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, holdOf(link), releasePromiseHold);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    // Takes ownership of `message`, so freeing `remote` frees both.
    GstWebRTCSessionDescription *remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    g_signal_emit_by_name(link->webrtc, "set-remote-description", remote, promiseFor(link, onOfferSet));
    gst_webrtc_session_description_free(remote);
    return answerer;
}

} // namespace standin
