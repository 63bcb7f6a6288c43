/*
 * Renders voice notes in the message list, the speed menu and the floating player, and checks
 * their states, texts and responses to presses. Notes are encoded in memory as data URIs and
 * stored as already resolved media, while a fake player replaces audio output and can be told to
 * refuse. Most of the work happens in a callback run during an offscreen render: events are
 * drained, the view is repainted, probes are waited for, and results are copied out to be compared
 * afterwards. Playback speed is shared between tests, so those that change it put it back to 1.
 * The images are saved for viewing and not compared with a reference.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "voice_test_support.h"
#include "support/test_services.h"

#include "chat_models/message.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "voice_playback/voice_player_reading.h"
#include "voice_playback/whatsapp_voice_transcoder.h"
#include "bubbles/bubble_voice.h"
#include "bubbles/bubble_voice_probes.h"
#include "bubbles/bubble_voice_rows.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "voice_notes/voice_floating_player.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>
#include <stdexcept>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

QString voiceRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../voice-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Runs four rounds because handling one event can post another, such as a relayout followed by a
// repaint. It does not wait for work that is still under way; the probe loops do that with a
// signal spy.
void settleVoice() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The audio player seam: loads at once with the duration it is given; plays or refuses.
class RenderVoicePlayer final : public VoicePlaybackPlayer {
public:
    // Ignores the address and reports ready at once, so no test depends on decoding or on the
    // network to start playback.
    Task<std::optional<qint64>> setUrl(QString) override {
        _state = VoicePlaybackProcessingState::ready;
        co_return duration();
    }
    Task<void> play() override {
        // As on a machine without any audio output, or with one that does not open.
        if (failPlay) std::rethrow_exception(failPlay);
        _playing = true;
        co_return;
    }
    Task<void> pause() override {
        _playing = false;
        co_return;
    }
    Task<void> stop() override {
        _playing = false;
        co_return;
    }
    // Only echoes the position. Nothing here advances time, so a picture taken after a seek shows
    // exactly that position, however long the drawing takes.
    Task<void> seek(qint64 positionMs) override {
        emit positionChanged(positionMs);
        co_return;
    }
    void setSpeed(double) override {}
    // The same for whatever is loaded, also for the notes that the tests encode with 1500 ms.
    std::optional<qint64> duration() const override { return 4200; }
    bool playing() const override { return _playing; }
    VoicePlaybackProcessingState processingState() const override { return _state; }
    std::exception_ptr failPlay;

private:
    bool _playing = false;
    VoicePlaybackProcessingState _state = VoicePlaybackProcessingState::idle;
};

// The program's services with the render player as their audio player, told in `player`.
TestServices::Options renderPlayerOptions(RenderVoicePlayer *&player) {
    // The factory captures the caller's pointer by reference and fills it when the services create
    // the player. The pointer must therefore be declared before the services; it stays null until
    // then and owns nothing, which is why tests check it before use.
    TestServices::Options options;
    options.voicePlayer = [&player]() {
        auto owned = std::make_unique<RenderVoicePlayer>();
        player = owned.get();
        return owned;
    };
    return options;
}

// Gives an empty string when no Opus note could be encoded, and the tests that need one skip
// themselves on it. Otherwise the whole note travels inside the address, so probing it needs no
// server.
QString opusDataUri(int ms) {
    const QByteArray bytes = voicetest::opusNote(ms);
    if (bytes.isEmpty()) return {};
    return QStringLiteral("data:audio/ogg;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The cast comes before the multiplication because the product outgrows a 32-bit int beyond 35
// minutes: 36 minutes are already 2,160,000,000 microseconds, and the scrolling test goes back
// 600.
Instant renderAt(int minutesAgo) { return Clock::shared().now().plusMicros(-qint64(minutesAgo) * 60 * 1000 * 1000); }

// Completes the given fields into a WhatsApp voice note and stores its media as already resolved
// to the given address, so the list can go straight to probing it.
Message voiceRow(MessageFields fields, const QString &url, bool outgoing) {
    fields.convId = QStringLiteral("conv-voice");
    fields.channel = QStringLiteral("whatsapp");
    // A type set by the caller is kept; the other fields set around it are overwritten.
    if (fields.type.isEmpty()) fields.type = QStringLiteral("audio");
    fields.status = outgoing ? QStringLiteral("delivered") : QStringLiteral("sent");
    fields.sender = outgoing ? QStringLiteral("agent") : QStringLiteral("customer");
    if (outgoing) {
        fields.senderRole = QStringLiteral("assistant");
        fields.fromUser = true;
    }
    MessageMedia medium;
    medium.path = QStringLiteral("chat_media/") + fields.id + QStringLiteral(".ogg");
    medium.mime = QStringLiteral("audio/ogg");
    medium.name = fields.id + QStringLiteral(".ogg");
    fields.media = {medium};
    // Built before the cache is filled, because the cache key is made from the finished message
    // together with its media.
    const Message message(std::move(fields));
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        ChatResolvedMediaFields ready = media.fields();
        ready.kind = ChatResolvedMediaKind::audio;
        ready.resolvedUrl = url;
        ready.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
        // Stored under the resolver's own key, so a lookup for this message and medium finds this
        // entry.
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, media), ChatResolvedMedia(ready));
    }
    return message;
}

// Plain pointers without ownership. The model is a child of the view and goes with it; tests that
// show the view themselves delete it at their end.
struct VoiceList {
    ChatMessageScrollView *view;
    ChatMessageListModel *model;
};

VoiceList voiceList(const QList<Message> &messages) {
    auto *view = new ChatMessageScrollView;
    auto *model = new ChatMessageListModel(view);
    model->setMessages(messages);
    view->bubbleDelegate()->setHorizontalInset(16);
    view->setMessageModel(model);
    return {view, model};
}

} // namespace

class VoiceRenderTest final : public QObject {
    Q_OBJECT
private slots:
    // The painted player and its speed pill read aloud: the probe's state, the pill's name with
    // the current speed and its hint; pressing the pill does what a click does.
    void thePlayerAndItsPillReadAloud() {
        // At 1500 ms the note is short to encode; its length plays no part in what this test
        // reads.
        const QString note = opusDataUri(1500);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        motion::setInstant(true);
        TestServices::Options options;
        options.voicePlayer = []() { return std::make_unique<RenderVoicePlayer>(); };
        TestServices services(options);
        const QList<Message> messages{voiceRow({.id = QStringLiteral("in-pill"), .timestamp = renderAt(5)}, note, false)};
        const VoiceList list = voiceList(messages);
        list.view->resize(520, 300);
        list.view->show();
        ChatBubbleVoiceRows *rows = list.view->bubbleDelegate()->voiceRows();
        // Created before the first layout, so it also sees the probes that this layout starts.
        QSignalSpy changed(rows, &ChatBubbleVoiceRows::changed);
        QAccessibleInterface *timeline = QAccessible::queryAccessibleInterface(list.view);
        QVERIFY(timeline);
        // Looks through the first row, the only note here, for a child whose name or description
        // starts with the prefix, and gives null when there is none. It is called again after each
        // change rather than keeping the old pointer, so the text read belongs to the row as it
        // now stands.
        const auto part = [&](const QString &prefix) -> QAccessibleInterface * {
            QAccessibleInterface *row = timeline->childCount() > 0 ? timeline->child(0) : nullptr;
            for (int i = 0; row && i < row->childCount(); ++i)
                if (row->child(i)->text(QAccessible::Name).startsWith(prefix) ||
                    row->child(i)->text(QAccessible::Description).startsWith(prefix))
                    return row->child(i);
            return nullptr;
        };
        // The parts are read after the row was laid out and painted once, which needs the pending
        // events handled first.
        settleVoice();
        list.view->viewport()->repaint();
        // The pill is read with the speed and how to use it.
        QAccessibleInterface *pill = part(QStringLiteral("Vitesse de lecture "));
        QVERIFY(pill);
        QCOMPARE(pill->text(QAccessible::Name), QStringLiteral("Vitesse de lecture 1×"));
        QCOMPARE(pill->text(QAccessible::Help),
                 QStringLiteral("Cliquer pour changer, maintenir pour choisir, double-cliquer pour revenir à 1×"));
        QCOMPARE(pill->role(), QAccessible::Button);
        QVERIFY(part(QStringLiteral("kavelin_media_")));
        // Ends as soon as no probe is running or queued, and gives up after 40 waits of 500 ms,
        // about 20 seconds, so a stuck probe fails the state check below instead of hanging the
        // test.
        for (int i = 0; i < 40 && rows->probes().inFlight() + rows->probes().queued() > 0; ++i) changed.wait(500);
        settleVoice();
        QVERIFY2(part(QStringLiteral("kavelin_media_"))->text(QAccessible::Description).endsWith(QLatin1String("|state=ready")),
                 qPrintable(part(QStringLiteral("kavelin_media_"))->text(QAccessible::Description)));
        // From 1× the press moves to 1.5, the same value a click would set; the name is then read
        // again with a French decimal comma.
        part(QStringLiteral("Vitesse de lecture "))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(VoicePlaybackSpeed::current().value(), 1.5);
        QCOMPARE(part(QStringLiteral("Vitesse de lecture "))->text(QAccessible::Name), QStringLiteral("Vitesse de lecture 1,5×"));
        // The speed outlives this test's list, so it is put back for whichever test comes next.
        VoicePlaybackSpeed::current().setValue(1.0);
        delete list.view;
    }

    // These rows are shared: two other tests below take them as their own data, so a look added
    // here is rendered by those as well.
    void rendersVoiceBubblesInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersVoiceBubblesInEveryLook() {
        QFETCH(int, mode);
        // As long as the fake player's fixed duration, so the probe and the player agree on 4200
        // ms.
        const QString note = opusDataUri(4200);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        motion::setInstant(true);
        RenderVoicePlayer *player = nullptr;
        TestServices services(renderPlayerOptions(player));
        const auto look = KavelinThemeMode(mode);
        // Labelled as Ogg audio but holding a web page, so the address loads and the decoding
        // cannot succeed; the row is expected to end in the fallback state.
        const QString notAudio = QStringLiteral("data:audio/ogg;base64,") + QString::fromLatin1(QByteArray("<html>404</html>").toBase64());
        MessageFields uploading{.id = QStringLiteral("out-uploading"), .timestamp = renderAt(30)};
        uploading.uploading = true;
        // The callback picks rows by position: 0, 2 and 3 for the probe states, 4 and 1 for the
        // two failures, 5 for the note that plays. Inserting a note in between means changing
        // those numbers. Times run from 60 to 10 minutes ago, oldest first.
        const QList<Message> messages{
            voiceRow({.id = QStringLiteral("in-ready"), .waMessageType = QStringLiteral("ptt"), .timestamp = renderAt(60)}, note, false),
            voiceRow({.id = QStringLiteral("out-ready"), .timestamp = renderAt(50)}, note, true),
            voiceRow({.id = QStringLiteral("in-fallback"), .timestamp = renderAt(40)}, notAudio, false),
            voiceRow(uploading, note, true),
            voiceRow({.id = QStringLiteral("out-failed"), .timestamp = renderAt(20)}, note, true),
            voiceRow({.id = QStringLiteral("in-playing"), .timestamp = renderAt(10)}, note, false),
        };
        const VoiceList list = voiceList(messages);
        ChatBubbleVoiceRows *rows = list.view->bubbleDelegate()->voiceRows();
        QSignalSpy changed(rows, &ChatBubbleVoiceRows::changed);
        // Filled inside the callback and compared after the render, where a failed comparison ends
        // the test itself and not just the lambda.
        QImage failedShot, unusableShot;
        QString failedText, failedReading, unusableText;
        BubbleVoiceProbes::State readyState = BubbleVoiceProbes::State::loading, fallbackState = readyState, uploadState = readyState;
        const QImage shot = offscreen_render::render(list.view, QSize(640, 640), look, 1.0, [&](QWidget *) {
            settleVoice();
            list.view->viewport()->repaint();
            // Each probe's answer comes back as an event.
            for (int i = 0; i < 40 && rows->probes().inFlight() + rows->probes().queued() > 0; ++i) changed.wait(500);
            settleVoice();
            // Plans the note's first medium anew at each call, so the state and track are the
            // current ones and not those from before the probe answered.
            const auto rowOf = [&](int i) {
                const Message &m = messages[i];
                const auto plan = planBubbleMedia(m, *ChatMessageMediaAdapter::resolve(m));
                return rows->rowFor(m, plan.first());
            };
            readyState = rowOf(0).state;
            fallbackState = rowOf(2).state;
            uploadState = rowOf(3).state;
            // One note failed to play (no output, then an output that does not open); another
            // plays from 1.5 s at 1,5×.
            VoicePlaybackController &controller = rows->controller();
            // The services have created their player by now; the steps below set its failure
            // directly.
            QVERIFY(player);
            // Makes one row fail and keeps both its words and its picture. The next play replaces
            // the controller's state, so they have to be taken here, before another row is tried.
            const auto failWith = [&](int row, std::exception_ptr error, QString &text, QImage &shot) {
                player->failPlay = error;
                await(controller.play(rowOf(row).track));
                // Said in words, with why.
                text = controller.state().error ? controller.state().errorText : QString();
                settleVoice();
                list.view->viewport()->repaint();
                settleVoice();
                // Grabbed in the middle of the render, because the final image shows the later,
                // successful play instead.
                shot = list.view->grab().toImage();
            };
            failWith(4, std::make_exception_ptr(VoicePlaybackNoOutputError()), failedText, failedShot);
            // Reads the same failure through the player reading, for the track the controller
            // holds at this moment; after the next failure it would give the other reason.
            failedReading = readVoicePlayer(controller.state(), controller.state().trackId.value_or(QString()), std::nullopt).errorText;
            failWith(1, std::make_exception_ptr(VoicePlaybackOutputUnusableError()), unusableText, unusableShot);
            // The output works again from here on, so the last note can play.
            player->failPlay = nullptr;
            VoicePlaybackSpeed::current().setValue(1.5);
            VoiceTrack playing = rowOf(5).track;
            await(controller.play(playing));
            // Comes after the play, so the picture shows the note in progress: 1500 of 4200 ms, a
            // little over a third of the waveform.
            await(controller.seekTrack(playing, 1500));
            settleVoice();
            list.view->viewport()->repaint();
            settleVoice();
        });
        // Reset ahead of the comparisons, since a failing QCOMPARE returns at once and would leave
        // 1.5 behind for later tests.
        VoicePlaybackSpeed::current().setValue(1.0);
        QCOMPARE(failedText, QStringLiteral("Lecture audio impossible : aucune sortie audio sur cet appareil."));
        QCOMPARE(failedReading, failedText);
        QCOMPARE(unusableText, QStringLiteral("Lecture audio impossible : sortie audio inutilisable."));
        QCOMPARE(readyState, BubbleVoiceProbes::State::ready);
        QCOMPARE(fallbackState, BubbleVoiceProbes::State::fallback);
        // The upload holds its row at loading even though its address carries a readable note.
        QCOMPARE(uploadState, BubbleVoiceProbes::State::loading);
        // Checks the highest number of probes ever running together, not the number left at the
        // end, which would be zero here.
        QVERIFY(rows->probes().peakInFlight() <= BubbleVoiceProbes::maxInFlight);
        QVERIFY(shot.save(voiceRenderPath(QStringLiteral("voice-bubbles-") + kavelinThemeModeName(look))));
        QVERIFY(failedShot.save(voiceRenderPath(QStringLiteral("voice-bubbles-failed-") + kavelinThemeModeName(look))));
        QVERIFY(unusableShot.save(voiceRenderPath(QStringLiteral("voice-bubbles-output-unusable-") + kavelinThemeModeName(look))));
    }

    // An optimistic workspace note still uploading: the player with its metadata's duration and a
    // placeholder waveform; no press on it plays, seeks or opens anything.
    void rendersAnUploadingWorkspaceNoteAsAnInertPlayer_data() { rendersVoiceBubblesInEveryLook_data(); }
    void rendersAnUploadingWorkspaceNoteAsAnInertPlayer() {
        QFETCH(int, mode);
        motion::setInstant(true);
        TestServices services;
        // The message gets no media at all, only metadata, so the plan has nothing to resolve and
        // yields a pending item.
        MessageFields f{.id = QStringLiteral("pending-1"), .timestamp = renderAt(5)};
        f.convId = QStringLiteral("conv-voice");
        f.channel = QStringLiteral("messenger");
        f.type = QStringLiteral("audio");
        f.status = QStringLiteral("sending");
        f.sender = QStringLiteral("agent");
        f.senderRole = QStringLiteral("assistant");
        f.fromUser = true;
        f.clientMessageId = QStringLiteral("c-77");
        // The duration is deliberately not a whole number: 4200.7 ms has to be accepted and shown
        // as 00:04.
        f.metadata = Json{{"kavelin_optimistic", true}, {"workspace_scoped", true}, {"kavelin_voice_duration_ms", 4200.7}};
        const Message pending(f);
        QCOMPARE(planBubbleMedia(pending, *ChatMessageMediaAdapter::resolve(pending)).first().kind,
                 BubbleMediaPlanItem::Kind::pending);
        // With no stored file to name it, the track is identified by the conversation and the
        // client message id, so the id stays the same for as long as those two do.
        QCOMPARE(ChatBubbleVoiceRows::pendingTrackId(pending), QStringLiteral("pending:null:conv-voice:c-77"));
        QCOMPARE(ChatBubbleVoiceRows::pendingReading(pending).label, QStringLiteral("00:04"));
        QVERIFY(!ChatBubbleVoiceRows::pendingReading(pending).seekable);
        const VoiceList list = voiceList({pending});
        QSignalSpy activated(list.view->bubbleDelegate(), &ChatBubbleDelegate::mediaActivated);
        bool played = false;
        const QImage shot = offscreen_render::render(list.view, QSize(520, 200), KavelinThemeMode(mode), 1.0, [&](QWidget *) {
            settleVoice();
            list.view->viewport()->repaint();
            settleVoice();
            // Searched by id because a row of the list need not hold a message; -1 means that the
            // note was not found.
            int row = -1;
            for (int i = 0; i < list.model->rowCount(); ++i)
                if (list.model->messageAt(i) && list.model->messageAt(i)->id() == pending.id()) row = i;
            QVERIFY(row >= 0);
            const QRect rect = list.view->visualRect(list.model->index(row, 0));
            // Makes sure there is a laid-out bubble to press, as clicks on a collapsed row would
            // prove nothing. The presses then go 12 pixels apart along the middle: a row from 0 to
            // 519 gets 43 of them, at 4, 16 and so on up to 508.
            QVERIFY(rect.height() > 40);
            // Presses across the whole bubble: the play button, the waveform, the pill.
            for (int x = rect.left() + 4; x < rect.right(); x += 12)
                QTest::mouseClick(list.view->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
            settleVoice();
            // Read after the events of all the presses were handled. A track id of any kind would
            // mean that one of them had started playback.
            played = VoicePlaybackController::instance().state().trackId.has_value();
            list.view->viewport()->repaint();
        });
        QVERIFY(!played);
        // Playing is not the only thing a press could do; this rules out that one was passed on as
        // opening the medium.
        QCOMPARE(activated.count(), 0);
        QVERIFY(shot.save(voiceRenderPath(QStringLiteral("voice-pending-") + kavelinThemeModeName(KavelinThemeMode(mode)))));
    }

    // Probes of rows scrolled far away are cancelled; those on screen stay.
    void scrollingAwayCancelsTheProbesOfRowsLeftBehind() {
        motion::setInstant(true);
        TestServices services;
        // A server that takes connections and never answers: every probe stays in flight until
        // it is cancelled (the fake clock never reaches a time-out).
        QTcpServer silent;
        // Without a port the system picks a free one, so the address can be put together only
        // after listening has started.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // With https the client first waits for a handshake, and a server that sends no bytes
        // leaves it there.
        const QString neverAnswers = QStringLiteral("https://127.0.0.1:%1/never.ogg").arg(silent.serverPort());
        QList<Message> messages;
        // Sixty notes, far more than fit in 400 pixels. The ids run from n00 to n59 and the times
        // from 600 to 541 minutes ago, so n00 is the oldest and lies at the top. The number in the
        // address makes each one distinct.
        for (int i = 0; i < 60; ++i)
            messages << voiceRow({.id = QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), .timestamp = renderAt(600 - i)},
                                 neverAnswers + QStringLiteral("?n=%1").arg(i), i % 2 == 0);
        const VoiceList list = voiceList(messages);
        ChatBubbleVoiceRows *rows = list.view->bubbleDelegate()->voiceRows();
        // The two flags start at the values that fail the checks below, so the test cannot pass if
        // the callback never gets to set them.
        int before = 0, after = 0, peak = 0;
        bool topKnownBefore = false, topKnownAfter = true;
        const Message &top = messages.first();
        // Worked out beforehand from the message alone, so the same probe can be asked for after
        // its row has left the screen.
        const QString topIdentity = BubbleVoiceProbes::identityOf(
            top, planBubbleMedia(top, *ChatMessageMediaAdapter::resolve(top)).first().media, 0);
        offscreen_render::render(list.view, QSize(520, 400), KavelinThemeMode::dark, 1.0, [&](QWidget *) {
            // Shows the oldest rows and paints them, which starts their probes, before the jump to
            // the other end.
            list.view->scrollToTop();
            settleVoice();
            list.view->viewport()->repaint();
            settleVoice();
            // Queued probes count along with running ones, since only a limited number may run at
            // once and the rest of the visible rows wait.
            before = rows->probes().inFlight() + rows->probes().queued();
            topKnownBefore = rows->probes().knows(topIdentity);
            // Jumps over the whole list in one step. The events and the repaint that follow give
            // the list the chance to drop the old rows' probes and start those of the new ones.
            list.view->scrollToLatest();
            settleVoice();
            list.view->viewport()->repaint();
            settleVoice();
            after = rows->probes().inFlight() + rows->probes().queued();
            topKnownAfter = rows->probes().knows(topIdentity);
            // Read last, so it covers the probes from both ends of the list.
            peak = rows->probes().peakInFlight();
        });
        QVERIFY2(before > 0, qPrintable(QString::number(before)));
        QVERIFY(peak <= BubbleVoiceProbes::maxInFlight);
        QVERIFY(topKnownBefore);  // the top row was probing
        QVERIFY(!topKnownAfter);  // and its probe ended once it was far off screen
        // Only the rows near the bottom still probe: at most the screen and ten rows either side.
        QVERIFY2(after <= 2 * ChatBubbleVoiceRows::keptRowsAround + 12, qPrintable(QString::number(after)));
    }

    // A note that failed to play says the same true reason when pressed again, as long as the
    // cause stays; once the cause is gone, the press plays it.
    void aSecondPressOfAFailedNoteSaysTheSameReason_data() {
        QTest::addColumn<int>("failure");
        QTest::newRow("no output") << 0;
        QTest::newRow("an output that does not open") << 1;
    }
    void aSecondPressOfAFailedNoteSaysTheSameReason() {
        QFETCH(int, failure);
        const QString note = opusDataUri(1500);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        motion::setInstant(true);
        RenderVoicePlayer *player = nullptr;
        TestServices services(renderPlayerOptions(player));
        const QList<Message> messages{voiceRow({.id = QStringLiteral("in-again"), .timestamp = renderAt(5)}, note, false)};
        const VoiceList list = voiceList(messages);
        list.view->resize(520, 300);
        list.view->show();
        ChatBubbleVoiceRows *rows = list.view->bubbleDelegate()->voiceRows();
        QSignalSpy changed(rows, &ChatBubbleVoiceRows::changed);
        settleVoice();
        list.view->viewport()->repaint();
        // The presses below need a probed row, so the same bounded wait as in the other tests
        // comes first.
        for (int i = 0; i < 40 && rows->probes().inFlight() + rows->probes().queued() > 0; ++i) changed.wait(500);
        settleVoice();
        // The row as the bubble reads it at each press.
        const auto track = [&]() {
            const Message &m = messages[0];
            return rows->rowFor(m, planBubbleMedia(m, *ChatMessageMediaAdapter::resolve(m)).first()).track;
        };
        VoicePlaybackController &controller = rows->controller();
        // The pointer is filled when the services create the player, which has to have happened
        // before a failure can be set on it.
        QVERIFY(player);
        player->failPlay = failure == 0 ? std::make_exception_ptr(VoicePlaybackNoOutputError())
                                        : std::make_exception_ptr(VoicePlaybackOutputUnusableError());
        const QString reason = failure == 0 ? QStringLiteral("Lecture audio impossible : aucune sortie audio sur cet appareil.")
                                            : QStringLiteral("Lecture audio impossible : sortie audio inutilisable.");
        // The first press produces the failure; the second and third must try again and fail
        // alike, not treat the note as one to pause. The address is checked each time because a
        // row that lost it could no longer be played once the output is back.
        for (int press = 1; press <= 3; ++press) {
            await(controller.togglePlay(track()));
            settleVoice();
            QVERIFY2(controller.state().error, qPrintable(QString::number(press)));
            QCOMPARE(controller.state().errorText, reason);
            QVERIFY(track().url.has_value());
        }
        // The output is back: the next press plays the note.
        player->failPlay = nullptr;
        // A single press has to be enough: it clears the error and starts the note, without one
        // press spent on dismissing the failure.
        await(controller.togglePlay(track()));
        settleVoice();
        QVERIFY(!controller.state().error);
        QVERIFY(controller.state().playing);
        delete list.view;
    }

    void rendersTheSpeedMenuAndTheFloatingPlayer_data() { rendersVoiceBubblesInEveryLook_data(); }
    void rendersTheSpeedMenuAndTheFloatingPlayer() {
        QFETCH(int, mode);
        motion::setInstant(true);
        RenderVoicePlayer *player = nullptr;
        TestServices services(renderPlayerOptions(player));
        const auto look = KavelinThemeMode(mode);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        QStringList opened;
        // Records each conversation it is asked to open, so the tap at the end can be checked for
        // its target and for happening once.
        auto *floating = new VoiceFloatingPlayer([&opened](const QString &id) { opened << id; });
        // Differs from the track's conversation, so the card belongs to a note from elsewhere and
        // a tap on it has somewhere to go.
        floating->setCurrentConversationId(QStringLiteral("conv-other"));
        auto *failed = new VoiceFloatingPlayer([](const QString &) {});
        layout->addWidget(floating);
        // An empty widget that only reserves room in the page and lends its size to the menu's
        // picture; nothing is painted into it.
        auto *menu = new QWidget;
        menu->setMinimumHeight(150);
        layout->addWidget(menu);
        layout->addStretch();
        VoiceTrack track;
        track.id = QStringLiteral("track-1");
        track.conversationId = QStringLiteral("conv-voice");
        track.title = QStringLiteral("Note vocale - Amina Diallo");
        // Never has to exist, since the fake player ignores the address it is given.
        track.url = QStringLiteral("https://media.test/a.ogg");
        track.durationMs = 4200;
        QImage menuShot;
        const QImage shot = offscreen_render::render(page, QSize(480, 260), look, 1.0, [&](QWidget *window) {
            VoicePlaybackSpeed::current().setValue(1.5);
            await(VoicePlaybackController::instance().play(track));
            // Follows the play, as it moves whatever track is current. The position then stays at
            // 1700 ms, because the fake player does not advance.
            await(VoicePlaybackController::instance().seek(1700));
            settleVoice();
            QVERIFY(floating->view().has_value());
            // The card writes the speed with a point and a plain x, unlike the pill in the bubble.
            // The elapsed time is cut down to whole seconds: 1700 ms give 00:01, where rounding
            // would give 00:02.
            QCOMPARE(floating->view()->speedLabel, QStringLiteral("1.5x"));
            QCOMPARE(floating->view()->elapsedLabel, QStringLiteral("00:01"));
            // The speed menu, painted where the pill would open it.
            const KavelinTheme theme = kavelinThemeOf(window);
            QImage canvas(menu->size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so the background is filled before the menu is
            // drawn over part of it.
            canvas.fill(theme.scheme.surfaceContainer);
            QPainter p(&canvas);
            const QSizeF size = voiceSpeedMenuSize(76);
            paintVoiceSpeedMenu(p, QRectF(QPointF(20, 10), size), VoicePlaybackSpeed::current().value(),
                                {theme.scheme.surfaceContainerHigh, theme.scheme.outlineVariant, theme.scheme.onSurface,
                                 theme.scheme.primary});
            // The painter has to let go of the canvas before the image is copied out.
            p.end();
            menuShot = canvas;
            // A tap on the card opens the note's conversation.
            const QPointF title = floating->parts().title.center();
            QTest::mouseClick(floating, Qt::LeftButton, {}, title.toPoint());
        });
        Q_UNUSED(failed);
        VoicePlaybackSpeed::current().setValue(1.0);
        // Exactly one entry: the tap opened the track's conversation and did so once.
        QCOMPARE(opened, QStringList{QStringLiteral("conv-voice")});
        QVERIFY(shot.save(voiceRenderPath(QStringLiteral("voice-floating-") + kavelinThemeModeName(look))));
        QVERIFY(menuShot.save(voiceRenderPath(QStringLiteral("voice-speed-menu-") + kavelinThemeModeName(look))));
    }
};

// Registers the class with the test runner; the moc source below is needed because a class with
// Q_OBJECT is defined in this .cpp file.
KAVELIN_TEST(VoiceRenderTest)
#include "voice_render_test.moc"
