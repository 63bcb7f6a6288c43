#include "support/async_test.h"
#include "support/test_registry.h"

#include "chat_media/chat_media_video_thumbnail.h"
#include "runtime/clock/fake_clock.h"

#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>

using namespace kavelin::message;

namespace {

// A server that takes every connection and never answers: a read from it waits until it is ended.
struct SilentServer {
    QTcpServer server;
    int connections = 0;

    SilentServer() {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this]() {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setParent(&server);
                ++connections;
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(server.serverPort())); }
};

// Restores the global pool's size when a case ends, passed or not.
struct GlobalPoolSize {
    int saved = QThreadPool::globalInstance()->maxThreadCount();
    explicit GlobalPoolSize(int threads) { QThreadPool::globalInstance()->setMaxThreadCount(threads); }
    ~GlobalPoolSize() { QThreadPool::globalInstance()->setMaxThreadCount(saved); }
};

} // namespace

class NetworkFirstFrameTest final : public QObject {
    Q_OBJECT

private slots:
    // Painting and image conversion on the UI thread wait for the global pool: on a two-core
    // machine (two threads) two reads stalled on a server must not take them.
    void stalledReadsLeaveTheGlobalPoolFree() {
        SilentServer silent;
        QVERIFY(silent.listen());
        FakeClock clock;
        GlobalPoolSize twoCores(2);
        auto firstStop = std::make_shared<std::atomic_bool>(false);
        auto secondStop = std::make_shared<std::atomic_bool>(false);
        auto first = started(readChatMediaVideoFirstFrame(silent.address(), QSize(320, 320), firstStop, &clock));
        auto second = started(readChatMediaVideoFirstFrame(silent.address(), QSize(320, 320), secondStop, &clock));
        QTRY_COMPARE(silent.connections, 2);

        bool globalTaskRan = false;
        QPointer<QObject> home(&silent.server);
        QThreadPool::globalInstance()->start([home, &globalTaskRan]() {
            QMetaObject::invokeMethod(home.data(), [&globalTaskRan]() { globalTaskRan = true; }, Qt::QueuedConnection);
        });
        const bool ran = QTest::qWaitFor([&]() { return globalTaskRan; });

        firstStop->store(true);
        secondStop->store(true);
        QTRY_VERIFY(first->has_value() && second->has_value());
        QVERIFY(ran);
        QVERIFY(first->value().isNull() && second->value().isNull());
    }

    // A server that never answers gives no frame once the read's time is up on the clock, and
    // not before; the caller then shows its fallback.
    void aStalledReadEndsAtItsTimeOut() {
        SilentServer silent;
        QVERIFY(silent.listen());
        FakeClock clock;
        auto stop = std::make_shared<std::atomic_bool>(false);
        auto frame = started(readChatMediaVideoFirstFrame(silent.address(), QSize(320, 320), stop, &clock));
        QTRY_COMPARE(silent.connections, 1);
        clock.advance(chat_media_thumbnail::kNetworkReadTimeoutMicros - 1);
        QCoreApplication::processEvents();
        QVERIFY(!frame->has_value());
        clock.advance(1);
        const bool ended = QTest::qWaitFor([&]() { return frame->has_value(); });
        stop->store(true); // before the mend nothing else ends the read
        QTRY_VERIFY(frame->has_value());
        QVERIFY(ended);
        QVERIFY(frame->value().isNull());
    }
};

KAVELIN_TEST(NetworkFirstFrameTest)
#include "network_first_frame_test.moc"
