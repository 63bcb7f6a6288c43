/*
 * Decides whether this machine can carry a call over GStreamer and, if so, hands out links and
 * tone players. `create` is the way in: it starts GStreamer, looks up each element the pipelines
 * need and yields an engine only when all are there. The device descriptions it was given are kept
 * and passed to each link, which puts them into its pipeline text.
 */
#include "plugins/gstreamer/gst_call_audio_engine.h"

#include "plugins/gstreamer/gst_library.h"
#include "plugins/qt_call_tone_player.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QDir>

namespace gst_call_audio_engine {
namespace {

// The elements a call passes through, from the microphone to the speakers.
constexpr const char *kNeeded[] = {"webrtcbin", "dtlssrtpenc", "srtpenc", "opusenc", "opusdec", "rtpopuspay",
                                   "rtpopusdepay", "volume", "audioconvert", "audioresample", "queue"};

bool initialised() {
#ifdef Q_OS_WIN
    // The GStreamer runtime ships beside the program.
    const QString plugins = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("gstreamer-1.0"));
    // Has to be set before `gst_init_check`, which is when GStreamer looks for its plug-ins.
    qputenv("GST_PLUGIN_PATH_1_0", QDir::toNativeSeparators(plugins).toLocal8Bit());
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", QByteArray());
#endif
    // The static runs the initialisation once, and later calls return that first result, including
    // a failure. The null error argument means the reason is not kept.
    static const bool ready = KAVELIN_GST(gst_init_check)(nullptr, nullptr, nullptr);
    return ready;
}

bool hasElement(const char *name) {
    // A factory that is found comes with a reference, which is released here; only its existence
    // matters.
    GstElementFactory *factory = KAVELIN_GST(gst_element_factory_find)(name);
    if (!factory) return false;
    KAVELIN_GST(gst_object_unref)(factory);
    return true;
}

bool describedElementsExist(const QString &description) {
    // Only the element name is looked up, not its properties: "wasapisrc low-latency=true" is
    // checked as "wasapisrc". An empty description passes.
    const QString first = description.section(QLatin1Char(' '), 0, 0);
    return first.isEmpty() || hasElement(first.toUtf8().constData());
}

} // namespace
} // namespace gst_call_audio_engine

GstCallAudioDevices GstCallAudioEngine::systemDevices() {
#ifdef Q_OS_WIN
    return {QStringLiteral("wasapisrc low-latency=true"), QStringLiteral("wasapisink low-latency=true")};
#else
    return {QStringLiteral("autoaudiosrc"), QStringLiteral("autoaudiosink")};
#endif
}

GstCallAudioDevices GstCallAudioEngine::testDevices() {
    return {QStringLiteral("audiotestsrc is-live=true wave=sine freq=440"), QStringLiteral("fakesink sync=false")};
}

std::shared_ptr<GstCallAudioEngine> GstCallAudioEngine::create(GstCallAudioDevices devices) {
    using namespace gst_call_audio_engine;
    try {
        // Initialisation comes first, because the factory lookups below need GStreamer's registry.
        if (!initialised()) return nullptr;
        for (const char *name : kNeeded)
            if (!hasElement(name)) return nullptr;
        if (!describedElementsExist(devices.source) || !describedElementsExist(devices.sink)) return nullptr;
    } catch (const gst_library::GstUnavailable &) {
        return nullptr; // GStreamer is not installed here
    }
    // The constructor itself checks nothing; an engine made without `create` may hold devices that
    // do not exist.
    return std::make_shared<GstCallAudioEngine>(std::move(devices));
}

GstCallAudioEngine::GstCallAudioEngine(GstCallAudioDevices devices) : _devices(std::move(devices)) {}

std::shared_ptr<CallAudioLink> GstCallAudioEngine::createLink(std::function<void()> onConnected,
                                                              std::function<void()> onDisconnected) {
    // Each link gets its own copy of the devices and builds no pipeline until it is asked for an
    // offer.
    return std::make_shared<GstCallAudioLink>(_devices, std::move(onConnected), std::move(onDisconnected));
}

std::shared_ptr<CallTonePlayer> GstCallAudioEngine::createTonePlayer() {
    // The program's other players use Qt's FFmpeg back end; the first player made picks it.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return std::make_shared<QtCallTonePlayer>();
}
