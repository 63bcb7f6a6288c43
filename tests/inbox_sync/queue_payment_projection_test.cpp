#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "cache/actor_cache_key.h"
#include "cache/memory_cache_store.h"
#include "queue_forms/kavelin_queue_payment_selection.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_window_cache.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

const InboxConversationLocalFields *projectedRowOf(const QList<InboxConversationLocal> &rows, const QString &id) {
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id) return &row.fields();
    return nullptr;
}

} // namespace

// A confirmed Queue Payment label reaches every live engine of the signed-in actor that holds the
// conversation, and no other.
class QueuePaymentProjectionTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<SafeCacheChunkLoader> _loader;
    std::shared_ptr<TeamInboxWindowCache> _cache;

    std::unique_ptr<InboxSyncService> engine(QString actorKey) {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.windowCache = _cache;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [actorKey] { return actorKey; };
        return std::make_unique<InboxSyncService>(options);
    }
    static InboxSyncService::SyncArgs window(const char *preset) {
        InboxSyncService::SyncArgs a;
        a.channel = QStringLiteral("whatsapp");
        a.dateFilter = SupportInboxDateFilter::byKey(QString::fromLatin1(preset));
        return a;
    }
    bool synced(InboxSyncService &sync, const InboxSyncService::SyncArgs &args) {
        const QString key = sync.windowKeyFor(args);
        const auto finished = started(completed(sync.sync(args)));
        return spinUntil([&] { return finished->has_value() && !sync.isBusy(key); });
    }
    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _fx.clock.setNow(_now);
        Json rows = Json::array();
        for (int i = 1; i <= 3; ++i)
            rows.push_back(conversation(QStringLiteral("c-%1").arg(i), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-seconds(600) * i).toIsoUtcMicros()));
        QVERIFY(_fx.start(rows));
        _loader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(_fx.clock), *_loader,
                                                        _fx.clock);
    }
    void cleanup() {
        _cache.reset();
        _loader.reset();
        _fx.stop();
    }

    void theLabelReachesEveryEngineOfTheActor() {
        const QString actor = kavelin::cache::ActorCacheKey::resolveStable();
        auto page = engine(actor);
        auto other = engine(actor);
        auto foreign = engine(QStringLiteral("uid:someone-else|role:agent"));
        auto empty = engine(actor); // no window loaded: nothing to patch
        QVERIFY(synced(*page, window("last_2h")));
        QVERIFY(synced(*other, window("today")));
        QVERIFY(synced(*foreign, window("last_2h")));
        const Json paid{{"id", "qp"}, {"name", "Queue Payment"}, {"color_hex", "#22C55E"}};
        _fx.server->clearRequests();
        const auto done = started(completed(kavelin::queue_forms::projectQueuePaymentSelection(
            page.get(), QStringLiteral("c-2"), {paid}, []() { return true; })));
        QVERIFY(spinUntil([&] { return done->has_value(); }));
        for (InboxSyncService *sync : {page.get(), other.get()}) {
            const QString key = sync == page.get() ? sync->windowKeyFor(window("last_2h")) : sync->windowKeyFor(window("today"));
            const InboxConversationLocalFields *row = projectedRowOf(sync->window(key), QStringLiteral("c-2"));
            QVERIFY(row);
            QCOMPARE(row->labelIds, QStringList{"qp"});
            QCOMPARE(row->labelName, std::optional<QString>(QStringLiteral("Queue Payment")));
        }
        const InboxConversationLocalFields *untouched = projectedRowOf(foreign->window(foreign->windowKeyFor(window("last_2h"))), QStringLiteral("c-2"));
        QVERIFY(untouched);
        QVERIFY(untouched->labelIds.isEmpty());
        // An engine that does not hold the conversation fetches nothing.
        const auto absent = started(completed(kavelin::queue_forms::projectQueuePaymentSelection(
            empty.get(), QStringLiteral("c-9"), {paid}, []() { return true; })));
        QVERIFY(spinUntil([&] { return absent->has_value(); }));
        QCOMPARE(int(_fx.server->requests().size()), 0);
        // Gone stale before it starts: no engine is patched.
        const auto stale = started(completed(kavelin::queue_forms::projectQueuePaymentSelection(
            page.get(), QStringLiteral("c-3"), {paid}, []() { return false; })));
        QVERIFY(spinUntil([&] { return stale->has_value(); }));
        QVERIFY(projectedRowOf(page->window(page->windowKeyFor(window("last_2h"))), QStringLiteral("c-3"))->labelIds.isEmpty());
    }
};

KAVELIN_TEST(QueuePaymentProjectionTest)
#include "queue_payment_projection_test.moc"
