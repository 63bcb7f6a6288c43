#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "cache/memory_cache_store.h"
#include "inbox_sync/inbox_sync_service.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_window_cache.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

QStringList outboundIdsOf(const QList<InboxConversationLocal> &rows) {
    QStringList ids;
    for (const InboxConversationLocal &row : rows) ids.append(row.fields().id);
    return ids;
}

// Gives a pointer into the list passed in, not a copy, so it may be used only while that list's
// rows live. Null when no row has the id.
const InboxConversationLocalFields *outboundRowOf(const QList<InboxConversationLocal> &rows, const QString &id) {
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id) return &row.fields();
    return nullptr;
}

} // namespace

// A message the agent sends moves its conversation to the top of every live engine at once:
// read, with the new preview and type, stamped now; the lists handed out before keep their
// rows; windows of another channel and engines gone meanwhile are left alone.
class OutboundPatchTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    // Declared before the cache because the cache is constructed on *_loader; members are
    // destroyed in reverse order, so the cache goes first here too.
    std::unique_ptr<SafeCacheChunkLoader> _loader;
    std::shared_ptr<TeamInboxWindowCache> _cache;

    // Every engine over one window cache, as the program's engines share theirs.
    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.windowCache = _cache;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        return std::make_unique<InboxSyncService>(options);
    }

    // Channel and preset together pick the window; the other arguments keep their defaults. Both
    // strings are read as Latin-1, so keep them to plain ASCII keys.
    static InboxSyncService::SyncArgs window(const char *channel, const char *preset) {
        InboxSyncService::SyncArgs a;
        a.channel = QString::fromLatin1(channel);
        a.dateFilter = SupportInboxDateFilter::byKey(QString::fromLatin1(preset));
        return a;
    }

    bool synced(InboxSyncService &sync, const InboxSyncService::SyncArgs &args) {
        const QString key = sync.windowKeyFor(args);
        const auto finished = started(completed(sync.sync(args)));
        // Waits for two things: the sync task has ended and the engine no longer reports the
        // window busy. False means the wait ended without both, which the callers' QVERIFY turns
        // into a failure.
        return spinUntil([&] { return finished->has_value() && !sync.isBusy(key); });
    }

    // A Task<void> yields nothing to look at when it ends. Wrapping it to return true lets the
    // tests poll has_value() on the started result. The task is taken by value so that the
    // coroutine owns it until it finishes.
    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _fx.clock.setNow(_now);
        // Row i is 2·i minutes old with i unread: c-1 at 11:58, c-2 at 11:56, c-3 at 11:54. The
        // order newest first is therefore c-1, c-2, c-3, and c-3 starts last with 3 unread.
        Json rows = Json::array();
        for (int i = 1; i <= 3; ++i)
            rows.push_back(conversation(QStringLiteral("c-%1").arg(i), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-seconds(120) * i).toIsoUtcMicros(),
                                        Json{{"unread_count", i}, {"last_message_preview", "Question " + std::to_string(i)}}));
        rows.push_back(conversation(QStringLiteral("w-1"), QStringLiteral("webvisitor"), _now.plusMicros(-seconds(60)).toIsoUtcMicros()));
        QVERIFY(_fx.start(rows));
        _loader = std::make_unique<SafeCacheChunkLoader>(_fx.clock);
        _cache = std::make_shared<TeamInboxWindowCache>(std::make_unique<kavelin::cache::MemoryCacheStore>(_fx.clock), *_loader,
                                                        _fx.clock);
    }
    void cleanup() {
        // The cache was built on the loader, so it is released first.
        _cache.reset();
        _loader.reset();
        _fx.stop();
    }

    void aSentMessageMovesItsConversationToTheTopOfEveryEngine() {
        auto first = engine();
        auto second = engine();
        auto gone = engine();
        const InboxSyncService::SyncArgs recent = window("whatsapp", "last_2h");
        const InboxSyncService::SyncArgs today = window("whatsapp", "today");
        const InboxSyncService::SyncArgs web = window("webvisitor", "last_2h");
        QVERIFY(synced(*first, recent));
        QVERIFY(synced(*first, web));
        QVERIFY(synced(*second, today));
        QVERIFY(synced(*gone, recent));
        // This engine had loaded the same window as the first, so the patch below runs after an
        // engine with a matching window has been destroyed.
        gone.reset();
        const QList<InboxConversationLocal> before = first->window(first->windowKeyFor(recent));
        QCOMPARE(outboundIdsOf(before), (QStringList{"c-1", "c-2", "c-3"}));

        // Moves the clock to 12:00:05, so the patch's stamp differs from every time loaded so far.
        // Clearing the requests makes the later count of zero cover the patch alone.
        _fx.clock.advance(seconds(5));
        _fx.server->clearRequests();
        // The type and preview carry spaces on both sides; the checks below expect them trimmed to
        // "text" and "Bonjour".
        const auto patched = started(completed(InboxSyncService::applyOutboundOptimisticPatch(
            QStringLiteral("whatsapp"), QStringLiteral("c-3"), QStringLiteral(" text "), QStringLiteral(" Bonjour "))));
        QVERIFY(spinUntil([&] { return patched->has_value(); }));
        for (InboxSyncService *sync : {first.get(), second.get()}) {
            // The two engines hold the conversation under different presets, so each has its own
            // window key.
            const QString key = sync == first.get() ? sync->windowKeyFor(recent) : sync->windowKeyFor(today);
            const QList<InboxConversationLocal> rows = sync->window(key);
            QCOMPARE(outboundIdsOf(rows), (QStringList{"c-3", "c-1", "c-2"}));
            const InboxConversationLocalFields &f = rows.first().fields();
            QCOMPARE(f.lastText, QStringLiteral("Bonjour"));
            QCOMPARE(f.lastType, std::optional<QString>(QStringLiteral("text")));
            QCOMPARE(f.unreadCount, 0);
            QVERIFY(!f.lastMessageFromCustomer);
            QCOMPARE(f.lastTime, std::optional<Instant>(_fx.clock.now()));
            QCOMPARE(f.updateTime, std::optional<Instant>(_fx.clock.now()));
            QCOMPARE(f.storageBucket, std::optional<QString>(QStringLiteral("hot")));
        }
        // The list handed out before is untouched; the web visitors' window does not hold it.
        QCOMPARE(outboundIdsOf(before), (QStringList{"c-1", "c-2", "c-3"}));
        QCOMPARE(outboundRowOf(before, QStringLiteral("c-3"))->unreadCount, 3);
        QCOMPARE(outboundIdsOf(first->window(first->windowKeyFor(web))), QStringList{QStringLiteral("w-1")});
        // Nothing was read from the backend for it.
        QCOMPARE(_fx.server->requests().size(), 0);

        // The window cache holds the patched copy.
        const auto cached = started(_cache->readEntity(first->filter(first->windowKeyFor(recent))->queryState, QStringLiteral("c-3")));
        QVERIFY(spinUntil([&] { return cached->has_value(); }));
        // Two optionals are nested here: the outer one says the read has ended, the inner one that
        // the cache had the row.
        QVERIFY(cached->value().has_value());
        QCOMPARE(cached->value()->fields().lastText, QStringLiteral("Bonjour"));
        QCOMPARE(cached->value()->fields().unreadCount, 0);
    }

    // A voice note without preview, a clock not past the row's time, an empty id.
    void theEditOfOtherSends() {
        auto sync = engine();
        const InboxSyncService::SyncArgs recent = window("whatsapp", "last_2h");
        QVERIFY(synced(*sync, recent));
        const QString key = sync->windowKeyFor(recent);
        // The clock went back: the change still sorts after what the row showed.
        const Instant shown = *outboundRowOf(sync->window(key), QStringLiteral("c-2"))->lastTime;
        // c-2 showed 11:56:00 and the clock now says 11:55:30. The patch must stamp 11:56:00.001,
        // one millisecond (1000 µs) past the shown time, instead of the clock's time. The row is
        // still expected first, although c-1 shows 11:58.
        _fx.clock.setNow(shown.plusMicros(-seconds(30)));
        auto patched = started(completed(InboxSyncService::applyOutboundOptimisticPatch(
            QString(), QStringLiteral("c-2"), QStringLiteral("voice"), QString(), qint64(4200))));
        QVERIFY(spinUntil([&] { return patched->has_value(); }));
        const InboxConversationLocalFields &f = sync->window(key).first().fields();
        QCOMPARE(f.id, QStringLiteral("c-2"));
        // With an empty preview the row keeps its old text; no fallback preview replaces it. The
        // empty channel did not stop the patch from reaching the WhatsApp window either.
        QCOMPARE(f.lastText, QStringLiteral("Question 2"));
        QCOMPARE(f.lastDurationMs, std::optional<qint64>(4200));
        QCOMPARE(f.lastTime, std::optional<Instant>(shown.plusMicros(1000)));

        // Keeps the order from before the call: a patch with an empty id must still complete, and
        // leave the rows where they were.
        const QList<InboxConversationLocal> held = sync->window(key);
        patched = started(completed(InboxSyncService::applyOutboundOptimisticPatch(QStringLiteral("whatsapp"), QString(),
                                                                                   QStringLiteral("text"), QStringLiteral("x"))));
        QVERIFY(spinUntil([&] { return patched->has_value(); }));
        QCOMPARE(outboundIdsOf(sync->window(key)), outboundIdsOf(held));
    }

    void fallbackPreviews() {
        // "image/webp" has to come out as a sticker, not as an image, and "Image" shows that case
        // does not matter. An empty type gets the same text as "text". The previews hold accented
        // letters, hence fromUtf8 below, while the types are plain ASCII.
        const std::pair<const char *, const char *> cases[] = {
            {"sticker", "Sticker envoyé"}, {"image/webp", "Sticker envoyé"}, {"Image", "Image envoyée"},
            {"photo", "Image envoyée"},    {"video", "Vidéo envoyée"},      {"ptt", "Note vocale envoyée"},
            {"voice_note", "Note vocale envoyée"}, {"reaction", "Emoji envoyé"}, {"pdf", "PDF envoyé"},
            {"document", "Fichier envoyé"}, {"text", "Message envoyé"},       {"", "Message envoyé"},
        };
        for (const auto &[type, preview] : cases)
            QCOMPARE(InboxSyncService::outboundFallbackPreview(QString::fromLatin1(type)), QString::fromUtf8(preview));
    }
};

KAVELIN_TEST(OutboundPatchTest)
#include "outbound_patch_test.moc"
