/*
 * Runs the chat refresh against a ChatStandin fixture and counts how often row changes, a
 * reconnect and a change of workspace lead to a reload. Two kinds of time are involved: connection
 * events arrive while spinUntil waits, but the flush delay passes only when the test advances the
 * fixture's clock. Steps therefore wait for hasPendingFlush first and then advance 120 ms. The run
 * counter is never reset, so each expected value includes the runs before it.
 */
#include "chat_panel_standin.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_refresh.h"
#include "plugin_api/memory/manual_platform_streams.h"

#include <QTest>

using namespace kavelin::mature_workspace;

class ChatRealtimeStandinTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after each test function, and a failed QVERIFY here
    // skips the function itself.
    void init() { QVERIFY(_fx.start()); }
    void cleanup() { _fx.stop(); }

    void rowChangesOfTheWorkspaceReloadTheOpenChatAndAReconnectCatchesUp() {
        int runs = 0;
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        KavelinMatureChatRefresh refresh([]() { return true; },
                                         [&runs]() -> Task<void> {
                                             ++runs;
                                             co_return;
                                         },
                                         {lifecycle, _fx.clock.get(), _fx.client.get()});
        refresh.start(QString::fromLatin1(kChatWorkspace));
        KavelinMatureRealtimeInvalidation *realtime = refresh.realtime();
        QVERIFY(realtime && realtime->isStarted());
        QVERIFY(realtime->channelName().startsWith(QStringLiteral("kavelin:inbox:%1:").arg(kChatWorkspace)));

        // The confirmed subscription asks for one reload.
        QVERIFY(ChatStandin::spinUntil([&]() { return realtime->hasPendingFlush(); }));
        _fx.clock->advance(millis(120));
        QCOMPARE(runs, 1);

        // A message row of another workspace is not heard; one of this workspace is.
        Json foreign = ChatStandin::messageRow(QStringLiteral("x1"), 50, QStringLiteral("Autre"));
        foreign["workspace_id"] = kChatOtherWorkspace;
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"), foreign, QStringLiteral("chat")));
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"),
                                      ChatStandin::messageRow(QStringLiteral("n1"), 60, QStringLiteral("Nouveau")),
                                      QStringLiteral("chat")));
        QVERIFY(ChatStandin::spinUntil([&]() { return realtime->hasPendingFlush(); }));
        _fx.clock->advance(millis(120));
        QCOMPARE(runs, 2);

        // The connection drops: the client reconnects with back-off, the channel joins again and
        // its confirmation reloads once, catching up what was missed meanwhile.
        _fx.hub->dropConnections();
        // The check comes before the advance on purpose: a 500 ms step would run an already
        // pending 120 ms flush, and the loop would then wait for one that never comes.
        QVERIFY(ChatStandin::spinUntil([&]() {
            if (realtime->hasPendingFlush()) return true;
            _fx.clock->advance(millis(500));
            return false;
        }));
        _fx.clock->advance(millis(120));
        QCOMPARE(runs, 3);

        // Another workspace: a new channel of its own.
        const QString before = realtime->channelName();
        // The old name was copied before the switch and realtime() is asked again after it, so the
        // comparison does not depend on the earlier pointer.
        refresh.start(QString::fromLatin1(kChatOtherWorkspace));
        QVERIFY(refresh.realtime()->channelName() != before);
        QVERIFY(refresh.realtime()->channelName().startsWith(QStringLiteral("kavelin:inbox:%1:").arg(kChatOtherWorkspace)));
        refresh.dispose();
    }

private:
    ChatStandin _fx;
};

KAVELIN_TEST(ChatRealtimeStandinTest)
#include "realtime_standin_test.moc"
