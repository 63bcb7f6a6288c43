#include "support/test_registry.h"
#include "support_inbox_fixture.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "inbox_sync/inbox_sync_service.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

std::optional<QString> optionalText(const QString &text) {
    return text == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// The names of the engine's windows for both sources, the texts derived from a filter, and how
// syncing one preset makes the sibling presets' running work stale.
class SyncKeysTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    // The service gets plain pointers to the fixture's client and clock. Call this after start(),
    // and let the service go before cleanup() stops the fixture, as a local in the test body does.
    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        return std::make_unique<InboxSyncService>(options);
    }

    // All other arguments keep their defaults, so two results for one channel differ only in the
    // preset, which is what makes their windows siblings.
    static InboxSyncService::SyncArgs argsOf(const char *preset, const char *channel = "whatsapp") {
        InboxSyncService::SyncArgs a;
        a.channel = QString::fromLatin1(channel);
        a.dateFilter = SupportInboxDateFilter::byKey(QString::fromLatin1(preset));
        return a;
    }

    // A Task<void> leaves no value to look at. The wrapper returns true once the inner task has
    // ended, so a test can poll for it.
    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() { _fx.stop(); }

    void windowKeys_data() {
        QTest::addColumn<bool>("personal");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("week"); // -1: none
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("tail"); // the key after "viewer:uid:U::"
        const QStringList none;
        // The channel is lowercased, and "open" under a bounded preset is widened to status:all.
        QTest::newRow("support open, bounded") << false << "WhatsApp" << "last_2h" << "open" << -1 << none
                                               << "teamSupport::whatsapp::all::label:all::status:all::visibility:active::date:last_2h::tz:Africa/Douala::week:all";
        // The counterpart: with the preset "all" the status stays open and the visibility turns to
        // history.
        QTest::newRow("support open, all") << false << "whatsapp" << "all" << "open" << -1 << none
                                           << "teamSupport::whatsapp::all::label:all::status:open::visibility:history::date:all::tz:Africa/Douala::week:all";
        // The status is trimmed and lowercased, and blacklisted then overrides the rest: last_2h
        // becomes date:all and week 2 becomes week:all.
        QTest::newRow("support blacklist") << false << "whatsapp" << "last_2h" << " Blacklisted " << 2 << none
                                           << "teamSupport::whatsapp::all::label:all::status:blacklisted::visibility:history::date:all::tz:Africa/Douala::week:all";
        // Unlike blacklisted, closed keeps its preset and the active visibility.
        QTest::newRow("support closed, active preset") << false << "whatsapp" << "today" << "closed" << -1 << none
                                                       << "teamSupport::whatsapp::all::label:all::status:closed::visibility:active::date:today::tz:Africa/Douala::week:all";
        // "visitors" is renamed to webvisitor, and the label ids are joined with a plus sign.
        QTest::newRow("support week and labels") << false << "visitors" << "this_week" << "open" << 1
                                                 << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                                 << "teamSupport::webvisitor::all::label:a+b::status:all::visibility:history::date:this_week::tz:Africa/Douala::week:1";
        // The channel is not trimmed, unlike the status, so a leading blank names another window.
        QTest::newRow("support channel with a blank") << false << " whatsapp" << "last_2h" << "open" << -1 << none
                                                      << "teamSupport:: whatsapp::all::label:all::status:all::visibility:active::date:last_2h::tz:Africa/Douala::week:all";
        // The personal source swaps the given channel for members; a missing preset reads
        // "default" and a missing status "all".
        QTest::newRow("personal without preset") << true << "whatsapp" << "<none>" << "<none>" << -1 << none
                                                 << "personal::members::all::label:all::status:all::visibility:active::date:default::tz:Africa/Douala::week:all";
        // Here open survives a bounded preset, where team support would widen it to all.
        QTest::newRow("personal keeps open") << true << "members" << "last_7d" << "Open" << -1 << none
                                             << "personal::members::all::label:all::status:open::visibility:active::date:last_7d::tz:Africa/Douala::week:all";
    }
    void windowKeys() {
        QFETCH(bool, personal);
        QFETCH(QString, channel);
        QFETCH(QString, preset);
        QFETCH(QString, status);
        QFETCH(int, week);
        QFETCH(QStringList, labels);
        QFETCH(QString, tail);
        QVERIFY(_fx.start(Json::array()));
        InboxSyncWindowArgs args;
        args.source = personal ? InboxSource::personal : InboxSource::teamSupport;
        // The key is built from the channel returned here, so the channel rules in the rows cover
        // both functions together.
        args.channel = inboxSyncEffectiveChannel(args.source, channel);
        args.datePreset = optionalText(preset);
        args.statusFilter = optionalText(status);
        // Zero is a real offset, the current week, so only -1 leaves it unset.
        if (week >= 0) args.weekOffset = week;
        if (!labels.isEmpty()) args.labelIds = labels;
        QCOMPARE(inboxSyncWindowKey(QStringLiteral("uid:U"), args), QStringLiteral("viewer:uid:U::") + tail);
    }

    // The signature and the run id of a filter, and a zone change naming every window anew.
    void derivedTexts() {
        QVERIFY(_fx.start(Json::array()));
        const InboxSyncFilter f = buildInboxSyncFilter(
            QStringLiteral("uid:U"), {QStringLiteral("uid:U|role:agent"), _now, QStringLiteral("all"), QStringLiteral("whatsapp"),
                                      SupportInboxDateFilter::byKey(QStringLiteral("last_2h")), 4, std::nullopt,
                                      InboxSource::teamSupport, QStringLiteral("open"), std::nullopt});
        // The two-hour range ends at the anchor, so it runs from 10:00 to 12:00. The signature
        // leaves the generation out, while the run id below includes it as gen:4, so a new
        // generation changes the run id even when the range is the same.
        QCOMPARE(f.windowSignature, QStringLiteral("source:teamSupport|scope:whatsapp|visibility:active|preset:last_2h|"
                                                   "tz:Africa/Douala|week:none|start:2026-03-02T10:00:00.000Z|"
                                                   "end:2026-03-02T12:00:00.000Z"));
        QCOMPARE(f.queryRunId, f.key + QStringLiteral("|gen:4|visibility:active|tz:Africa/Douala|"
                                                      "start:2026-03-02T10:00:00.000Z|end:2026-03-02T12:00:00.000Z"));
        // The same widening of open that the window keys show.
        QCOMPARE(f.runtimeStatusFilter, QStringLiteral("all"));
        // Given in lower case; the key below must carry the usual spelling. This changes a shared
        // instance, so the Douala texts have to be checked before it.
        KavelinTimezoneContract::instance().updateCurrent(QStringLiteral("europe/paris"));
        InboxSyncWindowArgs args{InboxSource::teamSupport, QStringLiteral("whatsapp"), QStringLiteral("all"),
                                 QStringLiteral("last_2h"), std::nullopt, QStringLiteral("open"), std::nullopt};
        QVERIFY(inboxSyncWindowKey(QStringLiteral("uid:U"), args).contains(QStringLiteral("::tz:Europe/Paris::")));
    }

    // Syncing "today" raises the generation of the registered "last_2h" window of the same view
    // (not of another channel's), rebuilt at its own anchor: work that captured the old filter
    // is no longer current.
    void siblingGenerationsAndTheCurrentFilter() {
        // Two minutes old, so it lies inside both the two-hour range and today.
        QVERIFY(_fx.start(Json::array({conversation(QStringLiteral("c-1"), QStringLiteral("whatsapp"),
                                                     _now.plusMicros(-seconds(120)).toIsoUtcMicros())})));
        auto sync = engine();
        const QString twoHours = sync->windowKeyFor(argsOf("last_2h"));
        const QString messenger = sync->windowKeyFor(argsOf("last_2h", "messenger"));
        // Both windows are synced to the end first. Waiting for the task and for the window to be
        // idle keeps leftover work from disturbing the values read next.
        for (const QString &key : {twoHours, messenger}) {
            const auto done = started(completed(sync->sync(argsOf("last_2h", key == messenger ? "messenger" : "whatsapp"))));
            QVERIFY(spinUntil([&] { return done->has_value() && !sync->isBusy(key); }));
        }
        // A copy, so it keeps the old state when the engine rebuilds its own filter.
        const InboxSyncFilter before = *sync->filter(twoHours);
        const qint64 messengerGeneration = sync->generation(messenger);
        QVERIFY(sync->isCurrentSupportFilter(twoHours, before));
        // Without this step a filter wrongly rebuilt at the present time would have the same
        // anchor; now it would be 30 seconds off.
        _fx.clock.advance(seconds(30));
        const QString today = sync->windowKeyFor(argsOf("today"));
        const auto done = started(completed(sync->sync(argsOf("today"))));
        QVERIFY(spinUntil([&] { return done->has_value() && !sync->isBusy(today); }));
        // The number is raised in the engine's count and in the stored filter alike, by exactly
        // one.
        QCOMPARE(sync->generation(twoHours), before.generation + 1);
        const InboxSyncFilter after = *sync->filter(twoHours);
        QCOMPARE(after.generation, before.generation + 1);
        QCOMPARE(after.anchor, before.anchor);
        // Key and anchor are unchanged, yet the old filter no longer passes, which is how work
        // that captured it finds out that it is stale.
        QVERIFY(!sync->isCurrentSupportFilter(twoHours, before));
        QVERIFY(sync->isCurrentSupportFilter(twoHours, after));
        // Another channel is another view, so its running work must not be made stale.
        QCOMPARE(sync->generation(messenger), messengerGeneration);
        // A key the engine does not know is never current, even with a filter that is current
        // under its own key.
        QVERIFY(!sync->isCurrentSupportFilter(QStringLiteral("no-such-key"), after));
    }
};

KAVELIN_TEST(SyncKeysTest)
#include "sync_keys_test.moc"
