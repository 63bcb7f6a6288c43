#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "chat_models/message.h"
#include "bubbles/bubble_video_fullscreen_dialog.h"
#include "bubbles/bubble_video_player.h"
#include "bubbles/bubble_video_rows.h"
#include "bubbles/bubble_video_session.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "chat_kit/viewer_chrome.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "chat_media/chat_message_media_adapter.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/rich_media_seed.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace video_bubble_test {

// The seeded two-second clip as a file of `dir`.
QUrl seededClipIn(const QTemporaryDir &dir) {
    QFile file(dir.filePath(QStringLiteral("clip.mp4")));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(standin::seededVideoClip(2));
    return QUrl::fromLocalFile(file.fileName());
}

// A loopback HTTP server on a thread of its own that takes a request and never answers it until
// told to hang up; it gives up by itself only when the test's thread never comes back to it.
class StalledServer {
public:
    StalledServer() {
        _thread.start();
        _context->moveToThread(&_thread);
        QMetaObject::invokeMethod(_context, [this]() {
            auto *server = new QTcpServer(_context);
            server->listen(QHostAddress::LocalHost);
            _port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server]() {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    _sockets.append(socket);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                        _received += socket->readAll();
                        if (!_received.contains("\r\n\r\n") || _requested) return;
                        _requested = true;
                        // The bound only ends a hang of the test: wide, never waited for.
                        QTimer::singleShot(30000, _context, [this]() {
                            if (!_hungUp) {
                                _gaveUp = true;
                                closeAll();
                            }
                        });
                    });
                }
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~StalledServer() {
        QMetaObject::invokeMethod(_context, [this]() { closeAll(); }, Qt::BlockingQueuedConnection);
        _context->deleteLater();
        _thread.quit();
        _thread.wait();
    }
    quint16 port() const { return _port; }
    bool requested() const { return _requested; }
    bool gaveUp() const { return _gaveUp; }
    void hangUp() {
        QMetaObject::invokeMethod(_context, [this]() {
            if (_gaveUp) return;
            _hungUp = true;
            closeAll();
        }, Qt::BlockingQueuedConnection);
    }

private:
    void closeAll() {
        for (QTcpSocket *socket : std::as_const(_sockets)) socket->abort();
        qDeleteAll(_sockets);
        _sockets.clear();
    }

    QThread _thread;
    QObject *_context = new QObject; // the server's side, on its thread; gone with the thread
    QList<QTcpSocket *> _sockets;
    QByteArray _received;
    quint16 _port = 0;
    std::atomic<bool> _requested = false;
    std::atomic<bool> _gaveUp = false;
    bool _hungUp = false;
};

// The platform player as a script: the test settles its preparation and moves its position.
struct Script {
    int made = 0;
    QList<QString> calls;
    QList<SharedCompletion<void>> pending; // the running preparations, oldest first
    double ratio = 16.0 / 9.0;
};

class ScriptedPlayer final : public BubbleVideoPlayer {
public:
    explicit ScriptedPlayer(Script &script) : _script(script) { ++_script.made; }
    Task<void> initialize() override {
        SharedCompletion<void> done;
        _script.pending.append(done);
        co_await done;
    }
    void play() override { _playing = true; _script.calls << QStringLiteral("play"); emit valueChanged(); }
    void pause() override { _playing = false; _script.calls << QStringLiteral("pause"); }
    void seek(qint64 ms) override { _position = ms; _script.calls << QStringLiteral("seek %1").arg(ms); }
    void setVolume(double v) override { _script.calls << QStringLiteral("volume %1").arg(v); }
    void setLooping(bool) override {}
    qint64 positionMs() const override { return _position; }
    qint64 durationMs() const override { return 12000; }
    bool isPlaying() const override { return _playing; }
    double aspectRatio() const override { return _script.ratio; }
    QImage currentFrame() const override { return {}; }
    void moveTo(qint64 ms) {
        _position = ms;
        emit valueChanged();
    }

private:
    Script &_script;
    qint64 _position = 0;
    bool _playing = false;
};

BubbleVideoPlayerFactory scripted(Script &script, QList<ScriptedPlayer *> *made = nullptr) {
    return [&script, made](const QUrl &) -> std::unique_ptr<BubbleVideoPlayer> {
        auto player = std::make_unique<ScriptedPlayer>(script);
        if (made) made->append(player.get());
        return player;
    };
}

void settle(Script &script, bool ok = true) {
    QVERIFY(!script.pending.isEmpty());
    SharedCompletion<void> done = script.pending.takeFirst();
    if (ok) done.complete();
    else done.fail(std::make_exception_ptr(std::runtime_error("no video")));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

const QString kUrl = QStringLiteral("https://media.kavelin.test/clip.mp4");

} // namespace video_bubble_test

using namespace video_bubble_test;

// The inline video: its session on a scripted player and the fake clock, the rows' players,
// the full-window dialog's fit, one real playback of the seeded clip, renders.
class VideoBubbleTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        motion::setInstant(true);
        BubbleVideoInlineSession::resetAspectRatioCacheForTests();
    }

    // Ready: muted, paused, then the preview plays from the start and loops at 5 s.
    void thePreviewLoopsMutedOverFiveSeconds() {
        FakeClock clock;
        Script script;
        QList<ScriptedPlayer *> made;
        BubbleVideoInlineSession session(QStringLiteral("v1"), kUrl, scripted(script, &made), clock);
        session.start();
        QVERIFY(session.loading());
        settle(script);
        QVERIFY(session.previewReady());
        QVERIFY(session.animatedPreviewActive());
        QVERIFY(script.calls.contains(QStringLiteral("volume 0")));
        script.calls.clear();
        made.front()->moveTo(4999);
        QVERIFY(script.calls.isEmpty());
        made.front()->moveTo(5000);
        QCOMPARE(script.calls, (QList<QString>{QStringLiteral("seek 0"), QStringLiteral("play")}));
        // A tap: from the start, with sound, no more looping.
        script.calls.clear();
        session.startPlayback();
        QVERIFY(session.playbackStarted());
        QVERIFY(script.calls.contains(QStringLiteral("volume 1")));
        QCoreApplication::processEvents(); // it plays after the frame
        QVERIFY(made.front()->isPlaying());
        script.calls.clear();
        made.front()->moveTo(6000); // playing: past 5 s, no loop back
        QVERIFY(!script.calls.contains(QStringLiteral("seek 0")));
    }

    // A player never ready within 10 s: the poster stays (fallback reported); a tap prepares
    // again and its failure shows "Réessayer"; the retry prepares once more.
    void aPlayerThatNeverBecomesReady() {
        FakeClock clock;
        Script script;
        BubbleVideoInlineSession session(QStringLiteral("v2"), kUrl, scripted(script), clock);
        session.start();
        clock.advance(BubbleVideoInlineSession::initTimeoutMicros - 1);
        QCoreApplication::processEvents();
        QVERIFY(session.loading());
        clock.advance(1);
        QVERIFY(spinUntil([&]() { return !session.loading(); }, 2000));
        QVERIFY(session.animatedPreviewFailed());
        QVERIFY(!session.previewFailed());
        script.pending.clear(); // the preparation that timed out never answers
        session.startPlayback();
        QVERIFY(session.loading());
        session.startPlayback(); // a second tap while it starts does nothing
        QCOMPARE(script.made, 2);
        settle(script, false);
        QVERIFY(session.previewFailed());
        session.retryPreview();
        QCOMPARE(script.made, 3);
        settle(script);
        QVERIFY(session.previewReady());
    }

    // The ratio a video reported is the next session's start; one within 0.001 changes nothing;
    // the same identity and URL keep the session, another URL restarts it.
    void remembersTheAspectRatioAndRestartsOnlyOnChange() {
        FakeClock clock;
        Script script;
        script.ratio = 0.5;
        {
            BubbleVideoInlineSession session(QStringLiteral("v3"), kUrl, scripted(script), clock);
            QCOMPARE(session.aspectRatio(), 16.0 / 9.0);
            session.start();
            settle(script);
            QCOMPARE(session.aspectRatio(), 0.5);
        }
        BubbleVideoInlineSession again(QStringLiteral("v3"), kUrl, scripted(script), clock);
        QCOMPARE(again.aspectRatio(), 0.5);
        script.ratio = 0.5005;
        again.start();
        settle(script);
        QCOMPARE(again.aspectRatio(), 0.5);
        const int made = script.made;
        again.update(QStringLiteral("v3"), kUrl);
        QCOMPARE(script.made, made);
        again.update(QStringLiteral("v3"), kUrl + QStringLiteral("?v=2"));
        QCOMPARE(script.made, made + 1);
        QVERIFY(again.loading());
    }

    // A preparation that answers after the session is gone changes nothing and keeps no player.
    // A preparation that answers after its session was disposed, given another video or
    // destroyed drives no player and changes nothing; the newer preparation is the one kept.
    void aLateAnswerIsDropped_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("disposed") << "dispose";
        QTest::newRow("another video") << "update";
        QTest::newRow("destroyed") << "destroy";
    }
    void aLateAnswerIsDropped() {
        QFETCH(QString, before);
        FakeClock clock;
        Script script;
        auto session = std::make_unique<BubbleVideoInlineSession>(QStringLiteral("v4"), kUrl, scripted(script), clock);
        session->start();
        QCOMPARE(script.pending.size(), 1);
        if (before == QLatin1String("dispose")) session->dispose();
        if (before == QLatin1String("update")) session->update(QStringLiteral("v5"), kUrl + QStringLiteral("?v=5"));
        if (before == QLatin1String("destroy")) session.reset();
        int changes = 0;
        if (session) QObject::connect(session.get(), &BubbleVideoInlineSession::changed, [&changes]() { ++changes; });
        settle(script); // the first preparation answers late
        QVERIFY2(script.calls.isEmpty(), qPrintable(script.calls.join(QLatin1Char(','))));
        QCOMPARE(changes, 0);
        if (!session) return;
        QVERIFY(!session->previewReady() && !session->previewFailed());
        if (before == QLatin1String("dispose")) {
            QVERIFY(session->disposed());
            QVERIFY(script.pending.isEmpty());
            return;
        }
        // The other video's own preparation is still the one awaited, and it is kept.
        QVERIFY(session->loading());
        QCOMPARE(script.pending.size(), 1);
        settle(script);
        QVERIFY(session->previewReady());
        QVERIFY(script.calls.contains(QStringLiteral("volume 0")));
    }

    // In the list, the painted full-window button is a part of its own, with its key; pressing it
    // opens the full-window dialog as a click does. None before the player exists or while masked.
    void theFullWindowButtonHasItsKey() {
        TestServices root(Clock::system());
        Script script;
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.bubbleDelegate()->videoRows()->setPlayerFactory(scripted(script));
        view.resize(460, 420);
        view.setMessageModel(&model);
        view.show();
        MessageFields fields;
        fields.id = QStringLiteral("m-video-key");
        fields.convId = QStringLiteral("conv-video");
        fields.channel = QStringLiteral("whatsapp");
        fields.sender = QStringLiteral("customer");
        fields.type = QStringLiteral("video");
        fields.timestamp = Clock::shared().now();
        MessageMedia media;
        media.path = kUrl;
        media.mime = QStringLiteral("video/mp4");
        fields.media = {media};
        model.setMessages({Message(fields)});
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(list);
        const auto keyed = [&]() -> QAccessibleInterface * {
            QAccessibleInterface *row = list->childCount() > 0 ? list->child(0) : nullptr;
            for (int i = 0; row && i < row->childCount(); ++i)
                if (row->child(i)->text(QAccessible::Description) == QLatin1String("bubble_video_fullscreen_button"))
                    return row->child(i);
            return nullptr;
        };
        QVERIFY(spinUntil([&]() {
            view.viewport()->repaint();
            return script.made > 0;
        }, 5000));
        settle(script);
        QAccessibleInterface *button = keyed();
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Agrandir la video"));
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(kAccessibleKeyText), QStringLiteral("bubble_video_fullscreen_button"));
        QVERIFY(QRect(QPoint(), view.viewport()->size()).contains(view.viewport()->mapFromGlobal(button->rect().center())));
        QVERIFY(button->actionInterface());
        const int before = script.made;
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QVERIFY(script.made > before); // the dialog's own player
        while (!script.pending.isEmpty()) settle(script);
        if (auto *dialog = view.window()->findChild<BubbleVideoFullscreenDialog *>()) dialog->close();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(true));
        QVERIFY(!keyed());
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false));
    }

    // Only the players of rows drawn lately stay; one playing with sound stays off screen too.
    void offScreenPlayersAreReleased() {
        FakeClock clock;
        Script script;
        ChatBubbleVideoRows rows(clock, scripted(script));
        MessageFields fields;
        fields.id = QStringLiteral("m-video");
        fields.type = QStringLiteral("video");
        MessageMedia media;
        media.path = kUrl;
        media.mime = QStringLiteral("video/mp4");
        fields.media = {media};
        const Message message(fields);
        const ChatResolvedMediaList resolved = ChatMessageMediaAdapter::resolve(message);
        QVERIFY(resolved && !resolved->isEmpty());
        BubbleMediaPlanItem item;
        item.kind = BubbleMediaPlanItem::Kind::video;
        item.media = resolved->front();
        QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        const QRectF rect(0, 0, 320, 180);
        QVERIFY(spinUntil([&]() {
            rows.paint(painter, message, item, rect, QImage(), false);
            return rows.rowFor(message, item, false).surface != ChatBubbleVideoRows::Surface::resolving;
        }, 5000));
        rows.paint(painter, message, item, rect, QImage(), false);
        QCOMPARE(rows.liveSessions(), 0); // preparing
        settle(script);
        QCOMPARE(rows.liveSessions(), 1);
        QCOMPARE(rows.rowFor(message, item, false).accessibleLabel, QStringLiteral("Video media prete"));
        QCOMPARE(rows.toolTipAt(message, item, rect, ChatBubbleVideoRows::fullscreenButtonRect(rect.size()).center()),
                 QStringLiteral("Agrandir la video"));
        QCOMPARE(rows.toolTipAt(message, item, rect, rect.center()), QString());
        // Not drawn for a while: its player goes.
        clock.advance(ChatBubbleVideoRows::releaseAfterMicros);
        QCoreApplication::processEvents();
        QCOMPARE(rows.liveSessions(), 0);
        // Drawn again and played with sound: kept while off screen.
        rows.paint(painter, message, item, rect, QImage(), false);
        settle(script);
        rows.press(message, item, rect, rect.center(), nullptr);
        QVERIFY(rows.sessionOf(ChatBubbleVideoRows::identityOf(message, item.media))->playbackStarted());
        clock.advance(3 * ChatBubbleVideoRows::releaseAfterMicros);
        QCoreApplication::processEvents();
        QCOMPARE(rows.liveSessions(), 1);
        painter.end();
    }

    // The dialog's player: as high as the room when the room is wider, else as wide.
    void fitsTheVideoInTheRoom_data() {
        QTest::addColumn<QRectF>("room");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRectF>("fitted");
        QTest::newRow("a wide room") << QRectF(0, 0, 1000, 400) << 16.0 / 9.0 << QRectF(500 - 355.5555555555556, 0, 711.1111111111111, 400);
        QTest::newRow("a narrow room") << QRectF(0, 0, 320, 600) << 16.0 / 9.0 << QRectF(0, 300 - 90, 320, 180);
        QTest::newRow("no ratio: 16/9") << QRectF(0, 0, 320, 600) << 0.0 << QRectF(0, 300 - 90, 320, 180);
    }
    void fitsTheVideoInTheRoom() {
        QFETCH(QRectF, room);
        QFETCH(double, ratio);
        QFETCH(QRectF, fitted);
        const QRectF got = bubbleVideoFittedRect(room, ratio);
        QCOMPARE(got.x(), fitted.x());
        QCOMPARE(got.y(), fitted.y());
        QCOMPARE(got.width(), fitted.width());
        QCOMPARE(got.height(), fitted.height());
    }

    // A player only for our own kinds of source: https, loopback backend http, own outbox files.
    void playsOnlyWhatTheMediaRulesAllow_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("playable");
        QTest::newRow("https") << kUrl << true;
        QTest::newRow("a data URI") << QStringLiteral("data:video/mp4;base64,AAAA") << false;
        QTest::newRow("another http host") << QStringLiteral("http://exemple.test/clip.mp4") << false;
        QTest::newRow("a path a message names") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void playsOnlyWhatTheMediaRulesAllow() {
        QFETCH(QString, source);
        QFETCH(bool, playable);
        QCOMPARE(bubbleVideoPlayable(source), playable);
    }

    // The seeded clip really decodes: the Qt player prepares it and hands frames, muted.
    void theSeededClipPlays() {
        QTemporaryDir dir;
        QtBubbleVideoPlayer player(seededClipIn(dir));
        await(player.initialize());
        player.setVolume(0);
        QSignalSpy frames(&player, &BubbleVideoPlayer::frameChanged);
        player.play();
        QVERIFY(frames.wait(10000));
        QVERIFY(!player.currentFrame().isNull());
        QVERIFY(std::abs(player.aspectRatio() - 16.0 / 9.0) < 0.01);
    }

    // The seeded clip played to its end in its bubble: the mark in the centre goes back to play
    // (a paused video keeps its pause mark), and a tap plays it again from the start. The ended
    // bubble is rendered in each look.
    void aVideoPlayedToItsEndShowsPlayAgain() {
        const QString out = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        QTemporaryDir dir;
        const QUrl clip = seededClipIn(dir);
        FakeClock clock;
        ChatBubbleVideoRows rows(clock, QtBubbleVideoPlayer::factory());
        MessageFields fields;
        fields.id = QStringLiteral("m-video-end");
        fields.type = QStringLiteral("video");
        fields.isOutbox = true;
        fields.localPath = clip.toLocalFile();
        MessageMedia media;
        media.path = clip.toString();
        media.localPath = clip.toLocalFile();
        media.mime = QStringLiteral("video/mp4");
        fields.media = {media};
        const Message message(fields);
        BubbleMediaPlanItem item;
        item.kind = BubbleMediaPlanItem::Kind::video;
        item.media = ChatMessageMediaAdapter::resolve(message)->front();
        const QRectF block(5, 10, 320, 180);
        const auto paint = [&](QImage &image) {
            QPainter p(&image);
            rows.paint(p, message, item, block, QImage(), false);
        };
        const auto centreIsWhite = [&]() {
            QImage image(340, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            paint(image);
            return qGray(image.pixel(block.center().toPoint())) > 230;
        };
        const auto session = [&]() { return rows.sessionOf(ChatBubbleVideoRows::identityOf(message, item.media)); };
        QVERIFY(spinUntil([&]() {
            QImage scratch(340, 200, QImage::Format_ARGB32_Premultiplied);
            paint(scratch);
            return session() && session()->previewReady();
        }));
        rows.press(message, item, block, block.center() - block.topLeft(), nullptr);
        QVERIFY(spinUntil([&]() { return session()->playbackStarted() && session()->player()->isPlaying(); }));
        BubbleVideoPlayer *player = session()->player();
        QVERIFY(spinUntil([&]() { return player->hasEnded(); }));
        QVERIFY(!player->isPlaying());
        QCOMPARE(rows.rowFor(message, item, false).surface, ChatBubbleVideoRows::Surface::playing);
        QVERIFY(centreIsWhite()); // the play mark's arrow, where the pause mark has a gap

        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const KavelinTheme look = kavelinTheme(mode);
            QImage image(340, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(look.scaffold);
            {
                QPainter p(&image);
                p.setPen(Qt::NoPen);
                p.setBrush(look.tokenSet().supportBubbleIncoming);
                p.drawRoundedRect(QRectF(0, 0, 340, 200), 16, 16);
            }
            paint(image);
            if (!out.isEmpty()) image.save(out + QStringLiteral("/video_inline_ended_%1.png").arg(kavelinThemeModeName(mode)));
        }

        // A tap plays it again, from the start, and a second tap pauses it at once: queued behind
        // the play, the pause lands before the clip can run out again however slow the machine, so
        // the player reports a position inside the clip, no longer at its end.
        rows.press(message, item, block, block.center() - block.topLeft(), nullptr);
        QVERIFY(player->isPlaying());
        rows.press(message, item, block, block.center() - block.topLeft(), nullptr);
        QVERIFY(!player->isPlaying());
        QVERIFY(spinUntil([&]() { return !player->hasEnded(); }));
        QVERIFY2(player->positionMs() < player->durationMs(),
                 qPrintable(QStringLiteral("%1 / %2 ms").arg(player->positionMs()).arg(player->durationMs())));
        // Paused: the pause mark, not the play one.
        QVERIFY(!centreIsWhite());
    }

    // A network video whose server never answers holds no window: while the open waits for the
    // stream, the UI thread's loop runs (it sees the request come in), the open ends in an error
    // once the server hangs up, and the next player opens as before.
    void aStalledNetworkOpenHoldsNoWindow() {
        StalledServer server;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(server.port()));
        bool ended = false;
        std::exception_ptr error;
        auto player = std::make_unique<QtBubbleVideoPlayer>(url);
        auto opening = [](BubbleVideoPlayer &p, bool &ended, std::exception_ptr &error) -> Task<void> {
            try {
                co_await p.initialize();
            } catch (...) {
                error = std::current_exception();
            }
            ended = true;
        }(*player, ended, error);
        QVERIFY(spinUntil([&]() { return server.requested(); }));
        QVERIFY(!ended);
        // Had the open held this thread, the server would have given up on it by now.
        server.hangUp();
        QVERIFY(spinUntil([&]() { return ended; }));
        QVERIFY(!server.gaveUp());
        QVERIFY(error);
        player.reset();

        QTemporaryDir dir;
        QtBubbleVideoPlayer local(seededClipIn(dir));
        await(local.initialize());
        QVERIFY(local.durationMs() > 0);
    }

    // The inline states on each look's bubble colour: preview, playing, "Réessayer", "Ouvrir".
    void rendersTheInlineStates() {
        const QString out = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        FakeClock clock;
        Script script;
        ChatBubbleVideoRows rows(clock, scripted(script));
        const auto videoMessage = [](const QString &id, const QString &path) {
            MessageFields fields;
            fields.id = id;
            fields.type = QStringLiteral("video");
            MessageMedia media;
            media.path = path;
            media.mime = QStringLiteral("video/mp4");
            fields.media = {media};
            return Message(fields);
        };
        const QList<Message> messages{videoMessage(QStringLiteral("r1"), kUrl), videoMessage(QStringLiteral("r2"), kUrl + QStringLiteral("?b")),
                                      videoMessage(QStringLiteral("r3"), kUrl + QStringLiteral("?c")),
                                      videoMessage(QStringLiteral("r4"), QStringLiteral("/etc/passwd"))};
        QList<BubbleMediaPlanItem> items;
        for (const Message &m : messages) {
            BubbleMediaPlanItem item;
            item.kind = BubbleMediaPlanItem::Kind::video;
            item.media = ChatMessageMediaAdapter::resolve(m)->front();
            items.append(item);
        }
        QImage scratch(10, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter warm(&scratch);
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY(spinUntil([&]() {
                rows.paint(warm, messages[i], items[i], QRectF(0, 0, 320, 180), QImage(), false);
                return rows.rowFor(messages[i], items[i], false).surface != ChatBubbleVideoRows::Surface::resolving;
            }, 5000));
        warm.end();
        settle(script);          // r1: ready, previewing
        settle(script);          // r2: ready, then played
        settle(script, false);   // r3: its automatic preparation failed
        rows.press(messages[1], items[1], QRectF(0, 0, 320, 180), QPointF(160, 90), nullptr);
        rows.press(messages[2], items[2], QRectF(0, 0, 320, 180), QPointF(160, 90), nullptr); // a tap prepares again…
        settle(script, false);                                                                // …and fails: "Réessayer"
        QCOMPARE(rows.rowFor(messages[2], items[2], false).surface, ChatBubbleVideoRows::Surface::unavailable);
        QCOMPARE(rows.rowFor(messages[3], items[3], false).surface, ChatBubbleVideoRows::Surface::unavailableLink);
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const KavelinTheme look = kavelinTheme(mode);
            QImage image(4 * 340 + 20, 220, QImage::Format_ARGB32_Premultiplied);
            image.fill(look.scaffold);
            QPainter p(&image);
            for (int i = 0; i < messages.size(); ++i) {
                const QRectF bubble(10 + i * 340, 10, 330, 200);
                p.setPen(Qt::NoPen);
                p.setBrush(look.tokenSet().supportBubbleIncoming);
                p.drawRoundedRect(bubble, 16, 16);
                rows.paint(p, messages[i], items[i], QRectF(bubble.left() + 5, bubble.top() + 10, 320, 180), QImage(), false);
            }
            p.end();
            if (!out.isEmpty()) image.save(out + QStringLiteral("/video_inline_%1.png").arg(kavelinThemeModeName(mode)));
        }
    }

    // The dialog with a failed video and with one loading, in each look.
    void rendersTheDialog() {
        const QString out = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            FakeClock clock;
            Script script;
            auto *dialog = new BubbleVideoFullscreenDialog(kUrl, QStringLiteral("livraison.mp4"), 16.0 / 9.0, 0, scripted(script), clock);
            settle(script, false);
            QVERIFY(dialog->failed());
            const QImage image = offscreen_render::render(dialog, QSize(900, 600), mode);
            QVERIFY(!image.isNull());
            if (!out.isEmpty()) image.save(out + QStringLiteral("/video_dialog_failed_%1.png").arg(kavelinThemeModeName(mode)));
        }
    }

    // Opened over the chat: the chat shows through, blurred and tinted (not a solid fill), with
    // the label chip and "Fermer" on glass, at a wide and a narrow window, in each look.
    void rendersTheDialogOverTheChat() {
        const QString out = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const QSize size : {QSize(1280, 800), QSize(700, 600)}) {
                FakeClock clock;
                Script script;
                auto *chat = new QWidget;
                chat->setAutoFillBackground(true);
                QPalette palette = chat->palette();
                palette.setColor(QPalette::Window, QColor(0xf4, 0xe0, 0x40));
                chat->setPalette(palette);
                auto *line = new QLabel(QStringLiteral("La conversation derrière la vidéo"), chat);
                line->move(40, 120);
                bool blurred = false;
                bool closeOnGlass = false;
                const QImage image = offscreen_render::render(chat, size, mode, 1.0, [&](QWidget *) {
                    auto opening = openBubbleVideoFullscreen(chat, kUrl, QStringLiteral("livraison.mp4"), 16.0 / 9.0, 0,
                                                             scripted(script), clock);
                    BubbleVideoFullscreenDialog *dialog = nullptr;
                    QVERIFY(spinUntil([&] { return (dialog = chat->window()->findChild<BubbleVideoFullscreenDialog *>()) != nullptr; }, 5000));
                    settle(script);
                    QVERIFY(spinUntil([&] { return !dialog->backdrop().isNull(); }, 5000));
                    // The backdrop holds the chat's yellow, softened.
                    const QImage backdrop = dialog->backdrop();
                    const QColor centre = backdrop.pixelColor(backdrop.width() / 2, backdrop.height() / 2);
                    blurred = centre.red() > 150 && centre.green() > 120 && centre.blue() < 140;
                    auto *close = dialog->findChild<ViewerGlassIconButton *>(QStringLiteral("bubble_video_fullscreen_close_button"));
                    closeOnGlass = close && close->toolTip() == QStringLiteral("Fermer") &&
                                   close->geometry().topRight() == QPoint(dialog->width() - 9, 8);
                    // The time reads whole, inside the panel, clear of the progress bar.
                    auto *time = dialog->findChild<QLabel *>(QStringLiteral("bubble_video_fullscreen_time"));
                    auto *progress = dialog->findChild<QWidget *>(QStringLiteral("bubble_video_fullscreen_progress"));
                    QVERIFY(time && progress && time->isVisible());
                    QCOMPARE(time->text(), QStringLiteral("00:00 / 00:12"));
                    QVERIFY(time->width() >= time->sizeHint().width());
                    QVERIFY(time->geometry().right() < dialog->width() - 16);
                    QVERIFY(!time->geometry().intersects(progress->geometry()));
                });
                QVERIFY(blurred);
                QVERIFY(closeOnGlass);
                if (!out.isEmpty())
                    image.save(out + QStringLiteral("/video_dialog_%1_%2.png").arg(size.width()).arg(kavelinThemeModeName(mode)));
            }
        }
    }
};

KAVELIN_TEST(VideoBubbleTest)
#include "video_bubble_test.moc"
