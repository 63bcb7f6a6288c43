/*
 * Checks when a conversation's messages may be shown and where the rows of an open come from. A
 * plain table pins down the load state's waiting reason and eligibility. The longer test wires a
 * cache into a view model through two callbacks and opens one conversation three times, and the
 * order matters: the first open leaves the cache empty, the second fills it and the third reads
 * it. A restore counter and a log sink tell the opens apart, as the same five rows are expected
 * each time.
 */
#include "chat_view_model/chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_view_model/chat_view_model.h"
#include "team_inbox_cache/team_inbox_own_message_cache.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin::message;

// The chat view model with its own message cache, as the chat page gives it one.
class ViewModelOwnCacheTest final : public QObject {
    Q_OBJECT
private:
    ChatVmStandin _fx;

private slots:
    // Qt Test runs this after each test function, so stop() is also called for the table test,
    // which never started the fixture.
    void cleanup() { _fx.stop(); }

    void loadStateReasonsAndEligibility() {
        using S = KavelinMessageLoadSource;
        struct Row {
            S source;
            int count;
            bool cacheRead, ready, eligible;
            const char *reason;
        };
        // The reason goes by precedence: a pending cache read hides the rest, and preview_only
        // comes out even when ready is true. Eligibility is judged apart from it: the second row
        // is eligible with its cache read still pending, the fifth while it is not ready.
        const QList<Row> rows = {
            {S::cacheFull, 12, false, false, false, "cache_read_pending"},
            {S::networkRecent, 5, false, true, true, "cache_read_pending"},
            {S::previewOnly, 3, true, true, false, "preview_only"},
            {S::none, 0, true, false, false, "no_messages"},
            {S::cacheFull, 4, true, false, true, "not_ready"},
            {S::networkRecent, 0, true, true, false, "no_messages"},
        };
        for (const Row &row : rows) {
            const KavelinMessageLoadState state{row.source, row.count, row.cacheRead, row.ready};
            QCOMPARE(state.initialViewportEligible(), row.eligible);
            QCOMPARE(state.waitingReason(), QString::fromLatin1(row.reason));
        }
    }

    // A later open of the conversation finds nothing in the cache yet, shows the repository's
    // rows and stores them there; the next one reads them from the cache.
    void aLaterOpenStoresThenReadsTheOwnCache() {
        QVERIFY(_fx.start());
        _fx.seedMessages(5);
        FakeOutboxSource outbox;
        const auto own = std::make_shared<TeamInboxOwnMessageCache>(*_fx.clock, [] { return QStringLiteral("uid:u1|role:agent"); });
        int restores = 0;
        ChatViewModel::Dependencies deps;
        deps.client = _fx.client.get();
        deps.clock = _fx.clock.get();
        deps.outbox = &outbox;
        deps.actorRole = []() { return std::optional<QString>(QStringLiteral("assistant")); };
        // Counted before the restore begins, so restores tells how many were asked for, not how
        // many have finished.
        deps.restoreCachedMessages = [own, &restores](QString channel, QString conversationId) {
            ++restores;
            return TeamInboxOwnMessageCache::restoreViewport(own, std::move(channel), std::move(conversationId));
        };
        deps.persistCachedMessages = [own](QString channel, QString conversationId, QList<ChatMessageLocal> rows) {
            TeamInboxOwnMessageCache::persistRecent(own, std::move(channel), std::move(conversationId), std::move(rows));
        };
        QStringList fallbacks; // the opens that took the repository's rows
        const int sink = debuglog::addSink([&fallbacks](const QString &line) {
            if (line.contains(QLatin1String("OPEN local-store cache fallback"))) fallbacks.append(line);
        });
        auto vm = std::make_unique<ChatViewModel>(QStringLiteral("whatsapp"), QString::fromLatin1(kVmConversation), deps);
        const auto settled = [&]() { return vm->networkSettled && !vm->networkFetchInFlight && vm->messages().size() == 5; };
        vm->init();
        QVERIFY(ChatVmStandin::spinUntil(settled));
        QCOMPARE(restores, 1);
        // Asks the cache directly, past the counting callback, so restores stays at 1.
        QVERIFY(await(own->ops().restoreViewport(QStringLiteral("whatsapp"), QString::fromLatin1(kVmConversation))).isEmpty());

        vm->ensureConversationMessagesLoadedOnOpen(QStringLiteral("reopen"));
        // settled() may still hold from the open before, so the count is what ties the wait to
        // this one.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return restores == 2 && settled(); }));
        const QList<ChatMessageLocal> stored =
            await(own->ops().restoreViewport(QStringLiteral("whatsapp"), QString::fromLatin1(kVmConversation)));
        QCOMPARE(stored.size(), 5);
        QCOMPARE(stored.last().id, QStringLiteral("m000005"));
        QCOMPARE(fallbacks.size(), 1);

        // The next open reads the cache: no fallback to the repository's rows.
        vm->ensureConversationMessagesLoadedOnOpen(QStringLiteral("reopen"));
        QVERIFY(ChatVmStandin::spinUntil([&]() { return restores == 3 && settled(); }));
        QVERIFY(vm->loadedFromCache);
        QCOMPARE(fallbacks.size(), 1);
        vm.reset();
        debuglog::removeSink(sink);
    }
};

KAVELIN_TEST(ViewModelOwnCacheTest)
#include "view_model_cache_test.moc"
