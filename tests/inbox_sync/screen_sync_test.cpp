#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_sync/inbox_sync_service.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QWidget>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

constexpr const char *kScreenWindowRpc = "support_inbox_window_keyset_v3";
constexpr qint64 kScreenMinute = seconds(60);

QString screenConversationId(int i) { return QStringLiteral("c0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

// A screen as a page holds its engine: created with the page, given only the backend client and
// the clock (its window cache, user and actor are the engine's own), a sync started and not
// awaited when the page loads, every publication painted, the engine destroyed with the page.
class SyncHostScreen final : public QWidget {
public:
    SyncHostScreen(supabase::SupabaseClient *client, Clock *clock) {
        InboxSyncService::Options options;
        options.client = client;
        options.clock = clock;
        engine = std::make_unique<InboxSyncService>(options);
        engine->setWindowListener([this](const QString &key, const QList<InboxConversationLocal> &rows) {
            if (key != shownKey) return;
            shown = rows;
            ++paints;
            paintRows();
        });
    }

    void load(const QString &preset, bool forceReset = false) {
        InboxSyncService::SyncArgs args;
        args.channel = QStringLiteral("whatsapp");
        args.dateFilter = SupportInboxDateFilter::byKey(preset);
        args.forceReset = forceReset;
        shownKey = engine->windowKeyFor(args);
        engine->sync(args); // the page goes on; the rows come through the listener
    }

    // What the page's list delegate draws of each row.
    void paintRows() {
        QPixmap canvas(320, 24 * std::max<qsizetype>(1, shown.size()));
        QPainter painter(&canvas);
        int y = 0;
        for (const InboxConversationLocal &row : shown) {
            painter.drawText(4, y + 16, row.fields().displayName + QStringLiteral(" · ") + row.fields().lastText);
            y += 24;
        }
    }

    bool settled() const { return !engine->isBusy(shownKey) && engine->status(shownKey).has_value() &&
                                  engine->status(shownKey)->phase == SupportSyncStatus::Phase::success; }

    std::unique_ptr<InboxSyncService> engine;
    QString shownKey;
    QList<InboxConversationLocal> shown;
    int paints = 0;
};

} // namespace

// The engine as a screen owns it, run under the sanitizers: opened, loaded again from its own
// window cache, switched between presets, forced, marked read, and closed while its reads,
// restores and timers are still under way.
class ScreenSyncTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    Json conversations(int count) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(screenConversationId(i), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-kScreenMinute - kScreenMinute * 3 * i).toIsoUtcMicros()));
        return rows;
    }

    std::unique_ptr<SyncHostScreen> screen() { return std::make_unique<SyncHostScreen>(_fx.client.get(), &_fx.clock); }

    // Fires every timer the closed screens left (retries, time-outs, the first-paint wait) and
    // runs what they posted; the next page's load then carries their late answers.
    void drain() { inboxsynctest::fireLeftoverEngineTimers(_fx.clock); }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() { _fx.stop(); }

    // Open, paint, load again from the engine's own window cache, another preset, a forced
    // reload, a mark-read with its resync: every step ends with the rows painted.
    void aScreenLoadsAgainAndAgain() {
        QVERIFY(_fx.start(conversations(30)));
        standin::installSupportReadStateRpcs(*_fx.server);
        auto page = screen();
        page->load(QStringLiteral("last_2h"));
        QVERIFY(spinUntil([&] { return page->settled() && page->shown.size() == 30; }));
        page->load(QStringLiteral("today"));
        QVERIFY(spinUntil([&] { return page->settled() && page->shown.size() == 30; }));
        page->load(QStringLiteral("last_2h"));
        QVERIFY(spinUntil([&] { return page->settled(); }));
        page->load(QStringLiteral("last_2h"), true);
        QVERIFY(spinUntil([&] { return page->settled() && page->shown.size() == 30; }));
        // A second page of the same program: its own engine, its own cache.
        auto other = screen();
        other->load(QStringLiteral("last_2h"));
        QVERIFY(spinUntil([&] { return other->settled() && other->shown.size() == 30; }));
        bool marked = false;
        [](InboxSyncService &engine, bool &out) -> Task<void> {
            const InboxReadOutcome outcome =
                co_await engine.markRead(screenConversationId(4), QStringLiteral("whatsapp"), InboxSource::teamSupport);
            out = outcome == InboxReadOutcome::done;
        }(*page->engine, marked);
        QVERIFY(spinUntil([&] { return marked && page->settled(); }));
        other.reset();
        page.reset();
        drain();
    }

    // Pages closed at each stage of a load: before the first page answers, during the 6 s
    // first-paint wait, after the first paint while the drain goes on, and with a retry armed.
    void aScreenClosesWhileItLoads_data() {
        QTest::addColumn<qint64>("firstAnswerDelay");
        QTest::addColumn<qint64>("closeAfter");
        QTest::newRow("at once") << qint64(0) << qint64(0);
        QTest::newRow("first page slow, closed at 3 s") << seconds(8) << seconds(3);
        QTest::newRow("first page slow, closed after the first paint") << seconds(8) << seconds(7);
        QTest::newRow("answers, closed while draining") << qint64(0) << qint64(1);
    }
    void aScreenClosesWhileItLoads() {
        QFETCH(qint64, firstAnswerDelay);
        QFETCH(qint64, closeAfter);
        QVERIFY(_fx.start(conversations(60)));
        standin::StandinServer *server = _fx.server.get();
        auto calls = std::make_shared<int>(0);
        _fx.server->onRpc(QString::fromLatin1(kScreenWindowRpc),
                          [server, calls, firstAnswerDelay](const standin::Request &request) {
                              standin::Response answer =
                                  standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kScreenWindowRpc));
                              if (++*calls == 1 && firstAnswerDelay > 0) answer.withDelay(firstAnswerDelay);
                              return answer;
                          },
                          QString::fromLatin1(kChat));
        auto page = screen();
        page->load(QStringLiteral("today"));
        if (closeAfter > 0) {
            QVERIFY(_fx.waitForCalls(kScreenWindowRpc, 1));
            _fx.clock.advance(closeAfter);
            QCoreApplication::processEvents();
        }
        page.reset();
        drain();
        // A new page after it works as the first did.
        auto next = screen();
        next->load(QStringLiteral("last_2h"));
        QVERIFY(spinUntil([&] { return next->settled() && !next->shown.isEmpty(); }));
        next.reset();
        drain();
    }
};

KAVELIN_TEST(ScreenSyncTest)
#include "screen_sync_test.moc"
