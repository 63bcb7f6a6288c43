#include "support/async_test.h"
#include "support/test_registry.h"
#include "voice_test_support.h"

#include "voice_playback/whatsapp_voice_transcoder.h"
#include "voice_playback/voice_playback_speed.h"
#include "bubbles/bubble_voice.h"
#include "bubbles/bubble_voice_probes.h"
#include "bubbles/bubble_voice_rows.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/supabase_client.h"
#include "support/test_services.h"
#include "support/threaded_http_server.h"
#include "audio_checks/audio_probe.h"

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <numbers>

using namespace kavelin::message;
using kavelin::utils::AudioProbeResult;

namespace {

Message voiceMessage(const QString &id, QString type = QStringLiteral("audio"), std::optional<QString> waType = {}) {
    MessageFields f;
    f.id = id;
    f.convId = QStringLiteral("conv-1");
    f.type = std::move(type);
    f.waMessageType = std::move(waType);
    return Message(f);
}

ChatResolvedMedia voiceMedia(const QString &url, ChatMediaPreviewValidationStatus status = ChatMediaPreviewValidationStatus::ready,
                             std::optional<QString> signedUrl = {}) {
    ChatResolvedMediaFields f;
    f.id = QStringLiteral("m-") + url;
    f.kind = ChatResolvedMediaKind::audio;
    f.rawReference = QStringLiteral("chat_media/") + url;
    f.storagePath = QStringLiteral("chat_media/") + url;
    f.resolvedUrl = QStringLiteral("https://media.test/") + url;
    f.signedUrl = std::move(signedUrl);
    f.mimeType = QStringLiteral("audio/ogg");
    f.previewValidationStatus = status;
    return ChatResolvedMedia(f);
}

// The probes with their network and their resolver scripted per case: the resolver hands the
// medium back as it is; every fetch waits until the test answers it.
struct Probes {
    FakeClock clock;
    QHash<QString, SharedCompletion<QByteArray>> fetches;
    QStringList fetched;
    std::unique_ptr<BubbleVoiceProbes> probes;

    Probes() {
        BubbleVoiceProbes::Seams seams;
        seams.resolve = [](Message, ChatResolvedMedia media) -> Task<ChatResolvedMedia> { co_return media; };
        seams.fetch = [this](QString reference, AbortSignal) -> Task<QByteArray> {
            fetched << reference;
            SharedCompletion<QByteArray> pending;
            fetches.insert(reference, pending);
            const QByteArray bytes = co_await pending;
            co_return bytes;
        };
        // Decoded in the test's thread: the answer comes back before the next line.
        seams.decode = [](QByteArray bytes) -> Task<AudioProbeResult> { co_return kavelin::utils::probeAudioBytes(bytes); };
        probes = std::make_unique<BubbleVoiceProbes>(clock, seams);
    }
    void answer(const QString &url, const QByteArray &bytes) {
        fetches.value(QStringLiteral("https://media.test/") + url).complete(bytes);
        QCoreApplication::processEvents();
    }
};

} // namespace

constexpr qint64 BubbleVoiceRowsHold = ChatBubbleVoiceRows::longPressMicros;

class VoiceBubbleTest final : public QObject {
    Q_OBJECT
private slots:
    void probeReadsARealOpusNote() {
        const QByteArray note = voicetest::opusNote(1500);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        const AudioProbeResult result = kavelin::utils::probeAudioBytes(note);
        QVERIFY(result.playable);
        QVERIFY2(result.durationMs && std::abs(*result.durationMs - 1500) <= 40, qPrintable(QString::number(result.durationMs.value_or(-1))));
        // Not audio, cut short, empty: not playable, nothing thrown.
        QVERIFY(!kavelin::utils::probeAudioBytes(QByteArray("%PDF-1.4 not a sound at all")).playable);
        QVERIFY(!kavelin::utils::probeAudioBytes(note.left(40)).playable);
        QVERIFY(!kavelin::utils::probeAudioBytes({}).playable);
    }

    void readyFallbackAndLoading() {
        const QByteArray note = voicetest::opusNote(4200);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        Probes p;
        QSignalSpy changed(p.probes.get(), &BubbleVoiceProbes::changed);
        const Message ready = voiceMessage(QStringLiteral("v1"), QStringLiteral("audio"), QStringLiteral("ptt"));
        auto first = p.probes->answerFor(ready, voiceMedia(QStringLiteral("a.ogg")), 0);
        QCOMPARE(first.state, BubbleVoiceProbes::State::loading);
        QCOMPARE(bubbleVoiceAccessibleLabel(bubbleVoiceKind(ready), first.state), QStringLiteral("Controle note vocale media en chargement"));
        p.answer(QStringLiteral("a.ogg"), note);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("v1"));
        const auto answer = p.probes->answerFor(ready, voiceMedia(QStringLiteral("a.ogg")), 0);
        QCOMPARE(answer.state, BubbleVoiceProbes::State::ready);
        QVERIFY(answer.durationMs && std::abs(*answer.durationMs - 4200) <= 40);
        QCOMPARE(answer.reference, QStringLiteral("https://media.test/a.ogg"));
        QCOMPARE(answer.probe, first.probe); // the same probe, asked again
        QCOMPARE(bubbleVoiceAccessibleLabel(QStringLiteral("voice"), answer.state), QStringLiteral("Controle note vocale media pret"));
        QCOMPARE(bubbleVoiceProbeIdentifier(QStringLiteral("voice"), answer.probe, answer.state),
                 QStringLiteral("kavelin_media_voice_probe_v1|probe=%1|state=ready").arg(answer.probe));
        // Still uploading: shown as loading even though it plays.
        MessageFields uploading = ready.fields();
        uploading.uploading = true;
        QCOMPARE(bubbleVoiceShownState(Message(uploading), answer.state), BubbleVoiceProbes::State::loading);

        // A file that is not audio ends as fallback.
        p.probes->answerFor(voiceMessage(QStringLiteral("v2")), voiceMedia(QStringLiteral("b.ogg")), 0);
        p.answer(QStringLiteral("b.ogg"), QByteArray("<html>not found</html>"));
        QCOMPARE(p.probes->answerFor(voiceMessage(QStringLiteral("v2")), voiceMedia(QStringLiteral("b.ogg")), 0).state,
                 BubbleVoiceProbes::State::fallback);
        QCOMPARE(bubbleVoiceAccessibleLabel(bubbleVoiceKind(voiceMessage(QStringLiteral("v2"))), BubbleVoiceProbes::State::fallback),
                 QStringLiteral("Controle audio media indisponible"));
    }

    void previewNotReadyNeverFetches() {
        Probes p;
        p.probes->answerFor(voiceMessage(QStringLiteral("v1")),
                            voiceMedia(QStringLiteral("a.ogg"), ChatMediaPreviewValidationStatus::failed), 0);
        QCoreApplication::processEvents();
        QVERIFY(p.fetched.isEmpty());
        QCOMPARE(p.probes->answerFor(voiceMessage(QStringLiteral("v1")),
                                     voiceMedia(QStringLiteral("a.ogg"), ChatMediaPreviewValidationStatus::failed), 0).state,
                 BubbleVoiceProbes::State::fallback);
        QCOMPARE(p.probes->inFlight(), 0);
    }

    // A note kept on this machine (an outbox file) is read off the UI thread: the list keeps
    // painting while the disk is slow. The file is a pipe whose writer holds it open until the UI
    // thread has its turn again; a read on the UI thread would hold it there until the writer
    // gave up.
    void aLocalNoteIsReadOffTheUiThread() {
        const QByteArray note = voicetest::opusNote(1500);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("outbox-note.ogg"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        std::promise<void> uiTurn;
        std::atomic_bool uiWasFree = false;
        std::thread writer([&]() {
            QFile pipe(path);
            if (!pipe.open(QIODevice::WriteOnly)) return; // waits for the probe to open it
            pipe.write(note);
            pipe.flush();
            uiWasFree = uiTurn.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
        FakeClock clock;
        BubbleVoiceProbes::Seams seams;
        seams.resolve = [](Message, ChatResolvedMedia media) -> Task<ChatResolvedMedia> { co_return media; };
        seams.decode = [](QByteArray bytes) -> Task<AudioProbeResult> { co_return kavelin::utils::probeAudioBytes(bytes); };
        BubbleVoiceProbes probes(clock, seams);
        QSignalSpy changed(&probes, &BubbleVoiceProbes::changed);
        ChatResolvedMediaFields f = voiceMedia(QStringLiteral("local.ogg")).fields();
        f.resolvedUrl = path;
        const ChatResolvedMedia local(f);
        const Message m = voiceMessage(QStringLiteral("v1"));
        QCOMPARE(probes.answerFor(m, local, 0).state, BubbleVoiceProbes::State::loading);
        uiTurn.set_value();
        const bool answered = changed.wait(60'000);
        writer.join();
        QVERIFY(uiWasFree);
        QVERIFY(answered);
        const auto answer = probes.answerFor(m, local, 0);
        QCOMPARE(answer.state, BubbleVoiceProbes::State::ready);
        QVERIFY(answer.durationMs && std::abs(*answer.durationMs - 1500) <= 40);
        QCOMPARE(answer.reference, path);
    }

    // A note on the backend's server is fetched off the UI thread: the server hears the fetch
    // while this thread runs no event. A note still out when its probes go is stopped on the
    // network thread (its connection closes while this thread is held), and its end reaches
    // nothing that is gone.
    void aServedNoteIsFetchedOffTheUiThreadAndStoppedWithItsProbes() {
        const QByteArray note = voicetest::opusNote(1500);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        ThreadedHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\nContent-Length: " +
                                  QByteArray::number(note.size()) + "\r\n\r\n" + note);
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        supabase::ClientOptions options; // loopback http is fetched from the backend's own origin only
        options.url = server.url(QString());
        options.publishableKey = QStringLiteral("sb_publishable_voice");
        options.clock = &clock;
        supabase::SupabaseClient::initialize(options);
        BubbleVoiceProbes::Seams seams;
        seams.resolve = [](Message, ChatResolvedMedia media) -> Task<ChatResolvedMedia> { co_return media; };
        seams.decode = [](QByteArray bytes) -> Task<AudioProbeResult> { co_return kavelin::utils::probeAudioBytes(bytes); };
        const auto served = [&server](const QString &path) {
            ChatResolvedMediaFields f = voiceMedia(path).fields();
            f.resolvedUrl = server.url(path);
            return ChatResolvedMedia(f);
        };
        auto probes = std::make_unique<BubbleVoiceProbes>(clock, seams);
        QSignalSpy changed(probes.get(), &BubbleVoiceProbes::changed);
        const Message m = voiceMessage(QStringLiteral("v1"));
        QCOMPARE(probes->answerFor(m, served(QStringLiteral("/note.ogg")), 0).state, BubbleVoiceProbes::State::loading);
        QVERIFY(server.waitForRequest());
        QVERIFY(changed.wait(60'000));
        const auto answer = probes->answerFor(m, served(QStringLiteral("/note.ogg")), 0);
        QCOMPARE(answer.state, BubbleVoiceProbes::State::ready);
        QVERIFY(answer.durationMs && std::abs(*answer.durationMs - 1500) <= 40);
        QCOMPARE(answer.reference, server.url(QStringLiteral("/note.ogg")));

        const Message late = voiceMessage(QStringLiteral("v2"));
        QCOMPARE(probes->answerFor(late, served(QStringLiteral("/held/late.ogg")), 0).state,
                 BubbleVoiceProbes::State::loading);
        QVERIFY(server.waitForRequest());
        // Only the network thread's own bound (the system clock's) could close it otherwise.
        std::atomic_bool timedOut = false;
        const int sink = debuglog::addSink([&timedOut](const QString &line) {
            if (line.contains(QLatin1String("timed out"))) timedOut = true;
        });
        probes.reset();
        QVERIFY(server.waitForClose());
        debuglog::removeSink(sink);
        QVERIFY(!timedOut);
        QCOMPARE(changed.size(), 1);
        QCoreApplication::processEvents(); // the stopped fetch's end comes back to this thread
        QCOMPARE(server.heads().size(), 2);
    }

    void twelveSecondLimit() {
        Probes p;
        QSignalSpy changed(p.probes.get(), &BubbleVoiceProbes::changed);
        const Message m = voiceMessage(QStringLiteral("v1"));
        p.probes->answerFor(m, voiceMedia(QStringLiteral("slow.ogg")), 0);
        p.clock.advance(11'999'000);
        QCOMPARE(p.probes->answerFor(m, voiceMedia(QStringLiteral("slow.ogg")), 0).state, BubbleVoiceProbes::State::loading);
        p.clock.advance(1000);
        QCOMPARE(p.probes->answerFor(m, voiceMedia(QStringLiteral("slow.ogg")), 0).state, BubbleVoiceProbes::State::fallback);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(p.probes->inFlight(), 0);
        // The late bytes change nothing.
        p.answer(QStringLiteral("slow.ogg"), voicetest::opusNote(1000));
        QCOMPARE(changed.size(), 1);
    }

    void atMostFourInFlightAndCancelledOnScrollAway() {
        Probes p;
        QSignalSpy changed(p.probes.get(), &BubbleVoiceProbes::changed);
        QSet<QString> shown;
        for (int i = 0; i < 6; ++i) {
            const Message m = voiceMessage(QStringLiteral("v%1").arg(i));
            p.probes->answerFor(m, voiceMedia(QStringLiteral("n%1.ogg").arg(i)), 0);
            if (i >= 2) shown << BubbleVoiceProbes::identityOf(m, voiceMedia(QStringLiteral("n%1.ogg").arg(i)), 0);
        }
        QCoreApplication::processEvents();
        QCOMPARE(p.probes->inFlight(), 4);
        QCOMPARE(p.probes->queued(), 2);
        QCOMPARE(p.fetched.size(), 4);
        // The first two rows scrolled away: their probes end, the queued ones start.
        p.probes->keepOnly(shown);
        QCoreApplication::processEvents();
        QCOMPARE(p.probes->inFlight(), 4);
        QCOMPARE(p.fetched.size(), 6);
        QCOMPARE(p.probes->peakInFlight(), 4);
        // Their late answers reach no row.
        p.answer(QStringLiteral("n0.ogg"), QByteArray("x"));
        p.answer(QStringLiteral("n1.ogg"), QByteArray("x"));
        QCOMPARE(changed.size(), 0);
        p.answer(QStringLiteral("n2.ogg"), QByteArray("x"));
        QCOMPARE(changed.size(), 1);
    }

    void restartOnlyOnIdentityOrUrlChange() {
        Probes p;
        const Message m = voiceMessage(QStringLiteral("v1"));
        p.probes->answerFor(m, voiceMedia(QStringLiteral("a.ogg")), 0);
        p.answer(QStringLiteral("a.ogg"), QByteArray("x"));
        // The same identity and URLs (a rebuild): no new probe.
        p.probes->answerFor(m, voiceMedia(QStringLiteral("a.ogg")), 0);
        QCoreApplication::processEvents();
        QCOMPARE(p.fetched.size(), 1);
        // A new signed URL for the same note: probed again.
        const auto resigned = voiceMedia(QStringLiteral("a.ogg"), ChatMediaPreviewValidationStatus::ready, QStringLiteral("https://s/2"));
        QCOMPARE(p.probes->answerFor(m, resigned, 0).state, BubbleVoiceProbes::State::loading);
        QCoreApplication::processEvents();
        QCOMPARE(p.fetched.size(), 2);
    }

    // A paint only asks: the probe starts once the event loop is back. An answer that leaves what
    // the player draws as it was (same seed, same duration) keeps the painted row; one that
    // brings the note's duration makes it stale.
    void aPaintStartsNoProbeAndOnlyAVisibleAnswerRedraws() {
        const QByteArray note = voicetest::opusNote(4200);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        Probes p;
        BubbleVoiceProbes::Seams seams;
        QHash<QString, SharedCompletion<QByteArray>> &fetches = p.fetches;
        seams.resolve = [](Message, ChatResolvedMedia media) -> Task<ChatResolvedMedia> { co_return media; };
        seams.fetch = [&fetches](QString reference, AbortSignal) -> Task<QByteArray> {
            SharedCompletion<QByteArray> pending;
            fetches.insert(reference, pending);
            const QByteArray bytes = co_await pending;
            co_return bytes;
        };
        seams.decode = [](QByteArray bytes) -> Task<AudioProbeResult> { co_return kavelin::utils::probeAudioBytes(bytes); };
        ChatBubbleVoiceRows rows(p.clock, seams);
        QSignalSpy changed(&rows, &ChatBubbleVoiceRows::changed);
        QSignalSpy stale(&rows, &ChatBubbleVoiceRows::pictureChanged);
        QImage canvas(320, 80, QImage::Format_ARGB32_Premultiplied);
        const auto paint = [&](const Message &m, const QString &url) {
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            BubbleMediaPlanItem item;
            item.kind = BubbleMediaPlanItem::Kind::voice;
            item.media = voiceMedia(url);
            rows.paint(painter, m, item, QRectF(10, 10, 280, bubbleVoicePanelHeight), Qt::white, Qt::darkGray);
        };
        const Message notAudio = voiceMessage(QStringLiteral("v1")), audio = voiceMessage(QStringLiteral("v2"));
        paint(notAudio, QStringLiteral("a.ogg"));
        paint(audio, QStringLiteral("b.ogg"));
        QCOMPARE(rows.probes().inFlight(), 0); // nothing started inside the paints
        QCOMPARE(rows.probes().queued(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(rows.probes().inFlight(), 2);

        fetches.value(QStringLiteral("https://media.test/a.ogg")).complete(QByteArray("<html>404</html>"));
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(stale.size(), 0); // fallback under the same address and no duration: the same pixels
        fetches.value(QStringLiteral("https://media.test/b.ogg")).complete(note);
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(stale.size(), 1); // its label now shows 00:04
        QCOMPARE(stale.first().first().toString(), QStringLiteral("v2"));
        // The speed is drawn by every player: both rows are stale.
        stale.clear();
        VoicePlaybackSpeed::current().setValue(2.0);
        VoicePlaybackSpeed::current().setValue(1.0);
        QCOMPARE(stale.size(), 4);
    }

    void identityFallsBackWhenNoneCanBeBuilt() {
        // A workspace message whose two workspace ids disagree has no track identity.
        MessageFields f = voiceMessage(QStringLiteral("w1")).fields();
        f.metadata = Json{{"workspace_scoped", true},
                          {"workspace_id", "11111111-1111-4111-8111-111111111111"},
                          {"kavelin_workspace_id", "22222222-2222-4222-8222-222222222222"}};
        const Message m(f);
        QCOMPARE(BubbleVoiceProbes::identityOf(m, voiceMedia(QStringLiteral("a.ogg")), 2), QStringLiteral("w1#voice#2"));
        Probes p;
        QCOMPARE(p.probes->answerFor(m, voiceMedia(QStringLiteral("a.ogg")), 2).state, BubbleVoiceProbes::State::loading);
    }

    void pillTapCyclesAndAHeldPressOpensTheMenu() {
        FakeClock clock;
        BubbleVoiceProbes::Seams seams;
        seams.resolve = [](Message, ChatResolvedMedia media) -> Task<ChatResolvedMedia> { co_return media; };
        seams.fetch = [](QString, AbortSignal) -> Task<QByteArray> { co_return QByteArray(); };
        ChatBubbleVoiceRows rows(clock, seams);
        const Message m = voiceMessage(QStringLiteral("v1"));
        BubbleMediaPlanItem item;
        item.kind = BubbleMediaPlanItem::Kind::voice;
        item.media = voiceMedia(QStringLiteral("a.ogg"));
        const QRectF rect(0, 0, 280, 51);
        const QPointF pill = bubbleVoiceGeometry(rect, 0, true, 1.0).pill.center();
        // The play button names what it does; the pill has no tooltip.
        QCOMPARE(rows.toolTipAt(m, item, rect, bubbleVoiceGeometry(rect, 0, true, 1.0).play.center()),
                 QStringLiteral("Lire la note vocale"));
        QCOMPARE(rows.toolTipAt(m, item, rect, pill), QString());
        // A tap: the next speed.
        rows.pressStarted(m, item, rect, pill, nullptr, {});
        QVERIFY(rows.press(m, item, rect, pill));
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.5);
        clock.advance(BubbleVoiceRowsHold);
        QVERIFY(!rows.pill().menuShown()); // the released press armed nothing
        // Held: the menu opens and the release changes nothing.
        rows.pressStarted(m, item, rect, pill, nullptr, {});
        clock.advance(BubbleVoiceRowsHold);
        QVERIFY(rows.pill().menuShown());
        QVERIFY(rows.press(m, item, rect, pill));
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.5);
        // A double press on the pill: back to 1×, menu closed.
        QVERIFY(rows.doublePress(m, item, rect, pill));
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.0);
        QVERIFY(!rows.pill().menuShown());
        // Off the pill nothing is armed.
        rows.pressStarted(m, item, rect, QPointF(140, 20), nullptr, {});
        clock.advance(BubbleVoiceRowsHold);
        QVERIFY(!rows.pill().menuShown());
    }

    void kinds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("waType");
        QTest::addColumn<QString>("kind");
        QTest::newRow("ptt") << QStringLiteral("audio") << QStringLiteral("ptt") << QStringLiteral("voice");
        QTest::newRow("voice") << QStringLiteral("voice") << QString() << QStringLiteral("voice");
        QTest::newRow("audio file") << QStringLiteral("audio") << QString() << QStringLiteral("audio");
        QTest::newRow("document") << QStringLiteral("document") << QStringLiteral("audio") << QStringLiteral("audio");
    }
    void kinds() {
        QFETCH(QString, type);
        QFETCH(QString, waType);
        QFETCH(QString, kind);
        QCOMPARE(bubbleVoiceKind(voiceMessage(QStringLiteral("k"), type, waType.isEmpty() ? std::nullopt : std::optional(waType))), kind);
    }
};

KAVELIN_TEST(VoiceBubbleTest)
#include "voice_bubble_test.moc"
