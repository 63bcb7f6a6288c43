#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "inbox_sync/inbox_sync_service.h"
#include "supabase/realtime_channel.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

// The light-row read asks the headers by ids first.
const char *const kHeadersByIds = "support_conversation_headers_by_ids_v1";

QString refreshConv(int i) { return QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')); }

const InboxConversationLocalFields *refreshRowOf(const QList<InboxConversationLocal> &rows, const QString &id) {
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id) return &row.fields();
    return nullptr;
}

} // namespace

// Refresh requests of conversations against the stand-in, on the fake clock: one job per
// conversation whose wait restarts with each request, the duplicate refusal and the plans that
// skip a read, passes of 32 sharing one light-row read, removal only for a miss the reason does
// not call transient, and a send to a conversation no window shows.
class RefreshQueueTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<InboxSyncService> _sync;
    QString _key;

    bool startWith(int count) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(refreshConv(i), i % 2 ? QStringLiteral("webvisitor") : QStringLiteral("whatsapp"),
                                        _now.plusMicros(-seconds(60) * (i + 1)).toIsoUtcMicros()));
        if (!_fx.start(rows)) return false;
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        _sync = std::make_unique<InboxSyncService>(options);
        InboxSyncService::SyncArgs args;
        args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        _key = _sync->windowKeyFor(args);
        const auto finished = started(done(_sync->sync(args)));
        if (!spinUntil([&] { return finished->has_value() && !_sync->isBusy(_key); })) return false;
        _fx.server->clearRequests();
        return true;
    }

    static Task<bool> done(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

    // The stand-in's row of a conversation changed, as a backend write would.
    void changeOnBackend(const QString &id, Json patch) {
        _fx.server->updateRows(
            QStringLiteral("conversations"), [&](const Json &row) { return row.value("id", std::string()) == id.toStdString(); },
            patch, QString::fromLatin1(kChat));
    }

    // Moves the clock by `ms` and runs what became due.
    void advance(qint64 ms) {
        _fx.clock.advance(millis(ms));
        QCoreApplication::processEvents();
    }

    bool settled() {
        return spinUntil([&] { return _sync->refreshQueue().isIdle(); });
    }

    QList<QStringList> lightReads() const {
        QList<QStringList> reads;
        for (const Json &body : _fx.bodies(kHeadersByIds)) {
            QStringList ids;
            for (const Json &id : body.value("p_conv_ids", Json::array())) ids << QString::fromStdString(id.get<std::string>());
            reads << ids;
        }
        return reads;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(qEnvironmentVariableIsSet("RQ_ECHO")); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        if (_sync) inboxsynctest::fireLeftoverEngineTimers(_fx.clock);
        _sync.reset();
        _fx.stop();
    }

    void debounceAndTransientRules_data() {
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("wait");
        QTest::newRow("defaults") << qint64(320) << "rt" << qint64(500);
        QTest::newRow("below the floor") << qint64(100) << "conv_update" << qint64(500);
        QTest::newRow("above the ceiling") << qint64(5000) << "conv_update" << qint64(2000);
        QTest::newRow("an insert waits three quarters") << qint64(2000) << "msg_insert" << qint64(1500);
        QTest::newRow("an insert never below 500") << qint64(600) << "msg_insert" << qint64(500);
        QTest::newRow("halves round up") << qint64(1002) << "insert" << qint64(752);
    }
    void debounceAndTransientRules() {
        QFETCH(qint64, setting);
        QFETCH(QString, reason);
        QFETCH(qint64, wait);
        QCOMPARE(inboxConversationRefreshDebounceMs(setting, reason), wait);
    }

    void transientMisses() {
        for (const char *kept : {"rt", "rt_batch", "msg_insert", "conv_update", "outbound_seed", "automation_run", "webhook_status_x"})
            QVERIFY2(inboxShouldKeepVisibleRowOnTransientRefreshMiss(QString::fromLatin1(kept)), kept);
        for (const char *dropped : {"assignment_local_takeover_seed", "done_action", "light_refresh_missing"})
            QVERIFY2(!inboxShouldKeepVisibleRowOnTransientRefreshMiss(QString::fromLatin1(dropped)), dropped);
    }

    // Three requests 100 ms apart give one read 500 ms after the third, and the window shows
    // what the backend now holds.
    void aBurstCoalescesIntoOneReadAfterTheLastRequest() {
        QVERIFY(startWith(3));
        changeOnBackend(refreshConv(1), Json{{"unread_count", 7}});
        const QStringList reasons{QStringLiteral("msg_update"), QStringLiteral("conv_update"), QStringLiteral("msg_update")};
        for (int i = 0; i < 3; ++i) {
            InboxRefreshRequest request;
            request.reason = reasons[i];
            _sync->queueRefreshConversation(refreshConv(1), request);
            if (i < 2) advance(100);
        }
        advance(499);
        QVERIFY(lightReads().isEmpty());
        advance(1);
        QVERIFY(settled());
        QCOMPARE(lightReads(), QList<QStringList>{QStringList{refreshConv(1)}});
        const InboxConversationLocalFields *row = refreshRowOf(_sync->window(_key), refreshConv(1));
        QVERIFY(row);
        QCOMPARE(row->unreadCount, 7);
        QCOMPARE(_sync->metric(QStringLiteral("realtime_event_received_count")), 3);
        QCOMPARE(_sync->metric(QStringLiteral("refresh_coalesced_count")), 2);
        QCOMPARE(_sync->metric(QStringLiteral("refresh_batch_count")), 1);
        QCOMPARE(_sync->refreshQueue().jobCount(), 0);
    }

    // A request carrying both update times, neither newer than what the window shows, is
    // refused within twice the wait; later it is taken, and a local patch covering it plans no
    // read. Without times nothing is refused, but a light row applied within one wait is reused.
    void duplicatesAndPlansThatSkipTheRead() {
        QVERIFY(startWith(3));
        const InboxConversationLocalFields shown = *refreshRowOf(_sync->window(_key), refreshConv(0));
        InboxRefreshRequest both;
        both.requireMessages = true;
        both.conversationUpdatedAt = shown.updateTime;
        both.latestMessageUpdatedAt = shown.updateTime;
        _sync->queueRefreshConversation(refreshConv(0), both);
        const auto executed = [&] { return _sync->metric(QStringLiteral("light_conversation_refresh_count")); };
        advance(500);
        QVERIFY(settled());
        QCOMPARE(executed(), 1);

        advance(100); // 600 ms after the request
        _sync->queueRefreshConversation(refreshConv(0), both);
        QCOMPARE(_sync->metric(QStringLiteral("refresh_skipped_count")), 1);
        QCOMPARE(_sync->refreshQueue().jobCount(), 0);

        InboxRefreshRequest headerOnly = both;
        headerOnly.requireMessages = false; // a part not asked for counts as news
        _sync->queueRefreshConversation(refreshConv(0), headerOnly);
        QCOMPARE(_sync->refreshQueue().jobCount(), 1);
        advance(500);
        QVERIFY(settled());
        QCOMPARE(executed(), 2);

        advance(1100);
        InboxRefreshRequest covered = both;
        covered.localPatchCovered = true;
        _sync->queueRefreshConversation(refreshConv(0), covered);
        const int skippedBefore = _sync->metric(QStringLiteral("refresh_skipped_count"));
        advance(500);
        QVERIFY(settled());
        QCOMPARE(executed(), 2); // "local_patch_current"
        QCOMPARE(_sync->metric(QStringLiteral("refresh_skipped_count")), skippedBefore + 1);

        // No times: never a duplicate; a light row applied less than one wait ago is reused.
        _sync->queueRefreshConversation(refreshConv(1));
        advance(500);
        QVERIFY(settled());
        QCOMPARE(executed(), 3);
        _sync->queueRefreshConversation(refreshConv(1));
        advance(500);
        QVERIFY(settled());
        QCOMPARE(executed(), 3); // "fresh_cached_row"
    }

    // The plan rules on their own: a covered part executes only when its requested time is past
    // what is shown; a request without times is served from a fresh light row.
    void executionPlans() {
        QVERIFY(startWith(1));
        InboxRefreshQueue &queue = _sync->refreshQueue();
        const QString k = queue.viewerConversationKey(refreshConv(0));
        queue.recordPublishedWatermarks(k, _now, _now);
        InboxRefreshJob job;
        job.conversationId = refreshConv(0);
        job.viewerConversationKey = k;
        struct Case {
            const char *name;
            bool covered;
            std::optional<Instant> header;
            bool execute;
            InboxRefreshPlanMode mode;
        };
        const Case cases[] = {
            {"covered, nothing newer", true, _now, false, InboxRefreshPlanMode::localPatchCurrent},
            {"covered, a newer header", true, _now.plusMicros(1000), true, InboxRefreshPlanMode::refreshGuard},
            {"covered, no time", true, std::nullopt, false, InboxRefreshPlanMode::localPatchCurrent},
            {"not covered", false, _now, true, InboxRefreshPlanMode::refreshGuard},
        };
        for (const Case &c : cases) {
            job.needsHeader = true;
            job.reasons = {QStringLiteral("conv_update"), QStringLiteral("assignment")};
            job.localPatchCovered = c.covered;
            job.headerWatermark = c.header;
            const InboxRefreshJobSnapshot snapshot = queue.consumeSnapshot(job);
            QCOMPARE(snapshot.reason, QStringLiteral("assignment+conv_update"));
            QVERIFY2(!job.hasPendingWork() && job.localPatchCovered, c.name);
            const InboxRefreshExecutionPlan plan = queue.buildPlan(job, snapshot);
            QVERIFY2(plan.shouldExecute == c.execute, c.name);
            QVERIFY2(plan.mode == c.mode, c.name);
        }
        queue.recordLightRefresh(k);
        job.needsHeader = true;
        job.headerWatermark.reset();
        job.localPatchCovered = false;
        const InboxRefreshJobSnapshot fresh = queue.consumeSnapshot(job);
        QCOMPARE(fresh.reason, QStringLiteral("rt"));
        QVERIFY(queue.buildPlan(job, fresh).mode == InboxRefreshPlanMode::freshCachedRow);
    }

    // What a window publishes is what a request a local patch covers is compared against,
    // whoever published it: a page, a patch, a patch by id, an outbound send. Such a request
    // reporting no later time than shown reads nothing; a millisecond later, it reads the row.
    void publishedRowsAnswerCoveredRequests() {
        QVERIFY(startWith(4));
        QList<std::optional<Instant>> loaded;
        for (int i = 0; i < 4; ++i) loaded << refreshRowOf(_sync->window(_key), refreshConv(i))->updateTime;
        InboxConversationLocalFields patched = *refreshRowOf(_sync->window(_key), refreshConv(1));
        patched.updateTime = _now.plusMicros(seconds(5));
        patched.unreadCount = 4;
        await(_sync->applyConversationPatch(InboxConversationLocal(patched), QString(), QStringLiteral("conv_update")));
        await(_sync->applySupportPatchByConversationId(
            refreshConv(2), [](InboxConversationLocalFields &f) { f.unreadCount = 0; }, QStringLiteral("manual_read_local")));
        await(InboxSyncService::applyOutboundOptimisticPatch(QStringLiteral("webvisitor"), refreshConv(3), QStringLiteral("text"),
                                                             QStringLiteral("Bonjour")));
        advance(2000);
        QVERIFY(settled());
        const auto reads = [&] { return _sync->metric(QStringLiteral("light_conversation_refresh_count")); };
        const int before = reads();
        const char *const publishers[] = {"a page", "a patch", "a patch by id", "an outbound send"};
        for (int i = 0; i < 4; ++i) {
            const std::optional<Instant> shown = refreshRowOf(_sync->window(_key), refreshConv(i))->updateTime;
            QVERIFY2(shown && (i == 0 || shown != loaded[i]), publishers[i]);
            InboxRefreshRequest covered;
            covered.localPatchCovered = true;
            covered.conversationUpdatedAt = shown;
            _sync->queueRefreshConversation(refreshConv(i), covered);
            advance(500);
            QVERIFY(settled());
            QVERIFY2(reads() == before, publishers[i]);
        }
        advance(2000);
        InboxRefreshRequest later;
        later.localPatchCovered = true;
        later.conversationUpdatedAt = refreshRowOf(_sync->window(_key), refreshConv(0))->updateTime->plusMicros(1000);
        _sync->queueRefreshConversation(refreshConv(0), later);
        advance(500);
        QVERIFY(settled());
        QCOMPARE(reads(), before + 1);
    }

    // 40 conversations of two channels: passes of at most 32, each one light-row read without
    // a channel.
    void passesOf32ShareOneLightRowRead() {
        QVERIFY(startWith(40));
        for (int i = 0; i < 40; ++i) {
            InboxRefreshRequest request;
            request.channel = i % 2 ? QStringLiteral("webvisitor") : QStringLiteral("whatsapp");
            _sync->queueRefreshConversation(refreshConv(i), request);
        }
        advance(500);
        QVERIFY(settled());
        // The first timer starts the drain with one job; the 39 enqueued while it reads make a
        // pass of 32 and one of 7.
        QList<int> sizes;
        for (const QStringList &read : lightReads()) sizes << int(read.size());
        QCOMPARE(sizes, (QList<int>{1, 32, 7}));
        QCOMPARE(_sync->metric(QStringLiteral("refresh_batch_count")), 3);
        QCOMPARE(_sync->metric(QStringLiteral("light_rows_batch_size_total")), 40);
    }

    // A conversation the backend no longer returns leaves the windows for a reason that reports
    // a departure, and stays for a realtime or outbound one.
    void aMissIsRemovedOnlyWhenNotTransient() {
        QVERIFY(startWith(3));
        _fx.server->deleteRows(
            QStringLiteral("conversations"),
            [&](const Json &row) { return row.value("id", std::string()) == refreshConv(2).toStdString(); },
            QString::fromLatin1(kChat));
        for (const char *reason : {"rt", "outbound_seed"}) {
            QVERIFY(await(_sync->refreshConversation(refreshConv(2), std::nullopt, QString::fromLatin1(reason))) == false);
            QVERIFY2(refreshRowOf(_sync->window(_key), refreshConv(2)), reason);
        }
        QVERIFY(await(_sync->refreshConversation(refreshConv(2), std::nullopt, QStringLiteral("assignment_local_takeover_seed"))));
        QVERIFY(!refreshRowOf(_sync->window(_key), refreshConv(2)));
        QVERIFY(refreshRowOf(_sync->window(_key), refreshConv(1)));
    }

    // A message sent in a conversation no window shows yet brings the backend's row in after the
    // wait; one a window shows is patched at once and reads nothing.
    void anOutboundSendToAnUnshownConversationSeedsIt() {
        QVERIFY(startWith(2));
        _fx.server->insertRow(QStringLiteral("conversations"),
                              conversation(QStringLiteral("c-new"), QStringLiteral("whatsapp"), _now.toIsoUtcMicros()),
                              QString::fromLatin1(kChat));
        await(InboxSyncService::applyOutboundOptimisticPatch(QStringLiteral("whatsapp"), refreshConv(0), QStringLiteral("text"),
                                                             QStringLiteral("Bonjour")));
        QCOMPARE(_sync->refreshQueue().jobCount(), 0);
        await(InboxSyncService::applyOutboundOptimisticPatch(QStringLiteral("whatsapp"), QStringLiteral("c-new"),
                                                             QStringLiteral("text"), QStringLiteral("Bonjour")));
        QVERIFY(!refreshRowOf(_sync->window(_key), QStringLiteral("c-new")));
        QCOMPARE(_sync->refreshQueue().jobCount(), 1);
        advance(500);
        QVERIFY(settled());
        QCOMPARE(lightReads(), QList<QStringList>{QStringList{QStringLiteral("c-new")}});
        QVERIFY(refreshRowOf(_sync->window(_key), QStringLiteral("c-new")));
    }

    // The inbox screen's realtime row changes as refresh requests: a conversation asks for its
    // header, a message for the messages of its conversation; other tables and rows without a
    // conversation ask nothing.
    void realtimeRowChangesBecomeRequests() {
        struct Case {
            const char *table;
            const char *type;
            const char *record;
            const char *oldRecord;
            const char *id; // none: no request
            const char *reason;
            bool messages;
            const char *at;
        };
        const Case cases[] = {
            {"conversations", "UPDATE", R"({"id":"c-1","channel":"whatsapp","updated_at":"2026-03-02T12:00:00Z"})", "{}", "c-1",
             "conv_update", false, "2026-03-02T12:00:00Z"},
            {"conversations", "DELETE", "{}", R"({"id":"c-2"})", "c-2", "conv_delete", false, nullptr},
            {"messages", "INSERT", R"({"id":"m-1","conversation_id":"c-3","created_at":"2026-03-02T12:01:00Z"})", "{}", "c-3",
             "msg_insert", true, "2026-03-02T12:01:00Z"},
            {"messages", "UPDATE", R"({"id":"m-1","created_at":"2026-03-02T12:01:00Z"})", "{}", nullptr, "", true, nullptr},
            {"kavelin_conversation_labels", "INSERT", R"({"conversation_id":"c-4"})", "{}", nullptr, "", false, nullptr},
        };
        for (const Case &c : cases) {
            auto record = std::make_shared<json::DocumentResult>(json::readDocument(QByteArray(c.record)));
            auto old = std::make_shared<json::DocumentResult>(json::readDocument(QByteArray(c.oldRecord)));
            supabase::PostgresChangePayload change;
            change.type = QString::fromLatin1(c.type);
            change.schema = QStringLiteral("chat");
            change.table = QString::fromLatin1(c.table);
            change.record = record->document->root();
            change.oldRecord = old->document->root();
            const auto request = kavelin::mature_workspace::kavelinMatureRefreshRequestOf(change);
            QVERIFY2(request.has_value() == (c.id != nullptr), c.table);
            if (!request) continue;
            QCOMPARE(request->first, QString::fromLatin1(c.id));
            QCOMPARE(request->second.reason, QString::fromLatin1(c.reason));
            QCOMPARE(request->second.requireMessages, c.messages);
            QCOMPARE(request->second.requireHeader, !c.messages);
            const std::optional<Instant> wanted = c.at ? std::optional<Instant>(at(c.at)) : std::nullopt;
            QCOMPARE(c.messages ? request->second.latestMessageUpdatedAt : request->second.conversationUpdatedAt, wanted);
        }
    }

    // Nothing registered: no read at all. Neither part asked: false at once.
    void noWindowNoRead() {
        QVERIFY(_fx.start(Json::array({conversation(refreshConv(0), QStringLiteral("whatsapp"), _now.toIsoUtcMicros())})));
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        _sync = std::make_unique<InboxSyncService>(options);
        QVERIFY(!await(_sync->refreshConversation(refreshConv(0))));
        QVERIFY(!await(_sync->refreshConversation(refreshConv(0), std::nullopt, QStringLiteral("rt"), false, false)));
        QVERIFY(lightReads().isEmpty());
    }
};

KAVELIN_TEST(RefreshQueueTest)
#include "refresh_queue_test.moc"
