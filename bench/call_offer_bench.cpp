// A WhatsApp call's offer preparation on loopback (pipeline start to a checked offer, through the
// transport and the GStreamer link, the test tone as microphone) beside its floor: the same
// webrtcbin pipeline driven bare, from its start to the offer read back once gathering completes.
#include "calls/whatsapp_audio_transport.h"
#include "plugins/gstreamer/gst_call_audio_engine.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace kavelin::message;

namespace {

// QCoreApplication keeps references to argc and argv, so they are static like the application
// itself. Both benchmarks call this, and the first call makes the one instance.
QCoreApplication &offerBenchApp() {
    static int argc = 1;
    static char name[] = "call_offer_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Takes its own copy because sorting reorders it. With 40 times the index is 40 * 0.95 = 38, the
// second largest value; the clamp keeps the index inside the list, and an empty list gives 0.
double percentile95(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[std::min(times.size() - 1, size_t(double(times.size()) * 0.95))];
}

// Written by BM_BareWebrtcbinOffer and read by BM_CheckedOfferPreparation, which is registered
// after it. It stays 0 when a filter leaves the bare run out.
double bareMedianMs = 0;

// For an even count this is the upper of the two middle values: with 40 times, index 20, the 21st
// smallest.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

// The floor: the link's own pipeline, offer made and set, gathering awaited, description read.
struct BareRun {
    // Guards both flags, which GStreamer's threads set while the benchmark thread waits on them.
    std::mutex mutex;
    std::condition_variable changed;
    bool offerSet = false;
    bool gathered = false;
};

// Called at every change of the gathering state. The intermediate states are ignored, since only a
// complete gathering puts all the candidates in the description.
void onGathering(GstElement *webrtc, GParamSpec *, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    auto *run = static_cast<BareRun *>(data);
    const std::lock_guard<std::mutex> lock(run->mutex);
    run->gathered = true;
    run->changed.notify_all();
}

// Carries two plain pointers to the promise callback and owns neither. They stay valid because the
// iteration does not leave its wait before onOffer has raised offerSet.
struct OfferHold {
    BareRun *run;
    GstElement *webrtc;
};

void onOffer(GstPromise *promise, gpointer data) {
    auto *hold = static_cast<OfferHold *>(data);
    GstWebRTCSessionDescription *offer = nullptr;
    // The reply belongs to the promise, so the offer is taken out as a copy before the promise is
    // released. That copy is freed below, once it has been handed to webrtcbin.
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    // On webrtcbin's own thread: the description is queued there, not waited for.
    g_signal_emit_by_name(hold->webrtc, "set-local-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    const std::lock_guard<std::mutex> lock(hold->run->mutex);
    // Set under the lock, so the change cannot fall between the waiter's check of the flags and
    // its sleep.
    hold->run->offerSet = true;
    hold->run->changed.notify_all();
}

// Timed by hand from before the pipeline is parsed until the offer is text; stopping and releasing
// the pipeline is left out.
void BM_BareWebrtcbinOffer(benchmark::State &state) {
    offerBenchApp();
    gst_init(nullptr, nullptr);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        // The payload type in the caps must equal the payloader's pt, or the two elements could
        // not agree on a format. The name given to webrtcbin is what the lookup below uses.
        GstElement *pipeline = gst_parse_launch(
            "audiotestsrc is-live=true wave=sine freq=440 ! audioconvert ! audioresample ! volume ! audioconvert"
            " ! audioresample ! opusenc ! rtpopuspay pt=111"
            " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"
            " ! webrtcbin name=link bundle-policy=max-bundle",
            nullptr);
        GstElement *webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "link");
        BareRun run;
        OfferHold hold{&run, webrtc};
        // Connected before the pipeline starts and the offer is asked for, so the change to
        // complete cannot be missed.
        g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(onGathering), &run);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // The promise is handed over with this call; onOffer drops the reference.
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, gst_promise_new_with_change_func(onOffer, &hold, nullptr));
        {
            std::unique_lock<std::mutex> lock(run.mutex);
            // Both flags are needed, whichever is raised last. The predicate also covers
            // notifications sent before the wait began.
            run.changed.wait(lock, [&run]() { return run.offerSet && run.gathered; });
        }
        GstWebRTCSessionDescription *description = nullptr;
        g_object_get(webrtc, "local-description", &description, nullptr);
        gchar *text = gst_sdp_message_as_text(description->sdp);
        benchmark::DoNotOptimize(text);
        times.push_back(double(took.nsecsElapsed()) / 1e6);
        // The framework wants seconds while the list holds milliseconds: 250 ms is passed as 0.25.
        state.SetIterationTime(times.back() / 1e3);
        g_free(text);
        gst_webrtc_session_description_free(description);
        // The pipeline is stopped first, then the handler is disconnected, because run lives on
        // this iteration's stack and must not be reached after it ends.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        g_signal_handlers_disconnect_by_data(webrtc, &run);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
    }
    bareMedianMs = median(times);
    state.counters["median_ms"] = bareMedianMs;
    state.counters["p95_ms"] = percentile95(times);
}
BENCHMARK(BM_BareWebrtcbinOffer)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_CheckedOfferPreparation(benchmark::State &state) {
    offerBenchApp();
    // One engine serves all iterations; its creation is not timed.
    const std::shared_ptr<GstCallAudioEngine> engine = GstCallAudioEngine::create(GstCallAudioEngine::testDevices());
    if (!engine) {
        state.SkipWithError("GStreamer's WebRTC elements are missing");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        // Each iteration gets a new link and transport, made before the clock starts.
        const WhatsAppAudioTransport transport(engine->createLink({}, {}));
        QElapsedTimer took;
        took.start();
        QEventLoop loop;
        bool valid = false;
        // A coroutine lambda without captures: its parameters live in the coroutine frame, whereas
        // captures would vanish with the temporary lambda at the first suspension. A failure
        // leaves ok false, which is reported after the timing.
        auto prepared = [](WhatsAppAudioTransport t, bool &ok, QEventLoop &l) -> Task<void> {
            try {
                ok = whatsAppSdpIsValid(co_await t.prepareAfterUserGesture());
            } catch (...) {
            }
            l.quit();
        }(transport, valid, loop);
        // If the preparation has already finished, quit() came before exec() and would have no
        // effect, so the loop would never end. It is entered only while the transport is still
        // preparing.
        if (transport.phase() == WhatsAppAudioPhase::preparing) loop.exec();
        times.push_back(double(took.nsecsElapsed()) / 1e6);
        state.SetIterationTime(times.back() / 1e3);
        if (!valid) state.SkipWithError("the offer failed its check");
        auto ending = transport.end();
        (void)ending;
    }
    const double ownMedian = median(times);
    state.counters["median_ms"] = ownMedian;
    state.counters["p95_ms"] = percentile95(times);
    // How many times the floor the full path takes: 30 ms over a bare 20 ms gives 1.5. It reads 0
    // when no bare median was measured.
    state.counters["x_floor"] = bareMedianMs > 0 ? ownMedian / bareMedianMs : 0;
}
BENCHMARK(BM_CheckedOfferPreparation)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
