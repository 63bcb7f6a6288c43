#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_sync/inbox_sync_lookup.h"
#include "inbox_sync/inbox_sync_service.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

// A minute in the unit plusMicros takes, so rows can be dated by whole minutes before _now.
constexpr qint64 kLookupMinute = seconds(60);
// Every copy in these tests carries this id unless another is passed, so rows in different windows
// count as copies of one conversation.
const QString kLookupId = u"f0000000-0000-4000-8000-000000000001"_s;

// Open and unassigned, to agree with the "open" status and "all" assignment that filterOf asks
// for. The activity time goes into both lastTime and updateTime, so the two cannot disagree about
// which copy is newer.
InboxConversationLocal lookupRow(const QString &channel, const QString &source, Instant last, const QString &id = kLookupId) {
    InboxConversationLocalFields f;
    f.id = id;
    f.source = source;
    f.channel = channel;
    f.displayName = u"Awa Ndiaye"_s;
    f.conversationStatus = u"open"_s;
    f.isUnassigned = true;
    f.lastTime = last;
    f.updateTime = last;
    return InboxConversationLocal(std::move(f));
}

// Any name but "personal" gives teamSupport, the empty one too; a column that may mean "no source"
// has to go through lookupOptionalSource.
InboxSource lookupSourceOf(const QString &name) {
    return name == QLatin1String("personal") ? InboxSource::personal : InboxSource::teamSupport;
}

// An empty table cell stands for no source at all, both as an input and as an expected answer.
std::optional<InboxSource> lookupOptionalSource(const QString &name) {
    if (name.isEmpty()) return std::nullopt;
    return lookupSourceOf(name);
}

// Runs the event loop until the task has ended and hands out its value. QVERIFY cannot be used
// here because it returns without a value, so the outcome of the wait is not checked at this
// point: the result is simply taken from the holder.
template<typename T>
T awaitLookup(Task<T> task) {
    auto out = started(std::move(task));
    spinUntil([&] { return out->has_value(); });
    return out->value();
}

} // namespace

// Where the engine finds a conversation it is asked about: the scored copies of its published
// windows, the source a channel hint points at, whether a support window shows it, the channel a
// seeded row gets, and the order of the backend reads when no window holds it.
class SyncLookupTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    // Noon leaves room on both sides: rows a few minutes older still fall on the same UTC day and
    // within the last two hours, so they suit both the "today" and the "last_2h" windows.
    const Instant _now = at("2026-03-02T12:00:00Z");

    // Only channel, source and date preset vary; user, assignment and status stay fixed. Two
    // filters of one channel and source can therefore differ by preset alone, as today and recent
    // do in copiesComeBestFirstAndOnce.
    InboxSyncFilter filterOf(const QString &channel, const QString &source = u"teamSupport"_s,
                             const QString &preset = u"today"_s) {
        return buildInboxSyncFilter(u"uid:U"_s, {u"uid:U|role:agent"_s, _now, u"all"_s, channel,
                                                 SupportInboxDateFilter::byKey(preset), 1, std::nullopt,
                                                 lookupSourceOf(source), u"open"_s, std::nullopt});
    }
    QList<InboxSyncFilter> filtersOf(const QStringList &specs) {
        // "source:channel" each, e.g. "teamSupport:whatsapp".
        QList<InboxSyncFilter> filters;
        // The channel is everything after the first colon and the source the part before it, so
        // "personal:all" becomes filterOf("all", "personal").
        for (const QString &spec : specs) filters.append(filterOf(spec.section(u':', 1), spec.section(u':', 0, 0)));
        return filters;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Runs before each data row as well as each plain test, which undoes the minute by which the
    // previous cleanup moved the clock.
    void init() {
        _fx.clock.setNow(_now);
        _fx.root.emplace(_fx.clock, TestServices::Plugins::none);
    }
    void cleanup() {
        // The timers must fire while the client still exists; stopping the fixture first would
        // leave pending reads without it.
        inboxsynctest::fireLeftoverEngineTimers(_fx.clock);
        _fx.stop();
    }

    void scores_data() {
        QTest::addColumn<QString>("filterSource");
        QTest::addColumn<QString>("filterChannel");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("rowSource");
        QTest::addColumn<QString>("rowChannel");
        QTest::addColumn<int>("score");
        // This row and the next two differ only in the hint and so show its weight: 130 when the
        // window admits it, 105 when there is none, 110 when it names a channel outside the
        // window.
        QTest::newRow("support whatsapp, hint whatsapp: the most") << u"teamSupport"_s << u"whatsapp"_s << u"whatsapp"_s
                                                                   << u"teamSupport"_s << u"teamSupport"_s << u"whatsapp"_s << 130;
        QTest::newRow("no hint") << u"teamSupport"_s << u"whatsapp"_s << QString() << u"teamSupport"_s << u"teamSupport"_s
                                 << u"whatsapp"_s << 105;
        QTest::newRow("hint outside the window") << u"teamSupport"_s << u"whatsapp"_s << u"webvisitor"_s << u"teamSupport"_s
                                                 << u"teamSupport"_s << u"whatsapp"_s << 110;
        // The hint's capitals do not matter, and an "all" window scores the same 130 as one of
        // whatsapp alone.
        QTest::newRow("all admits a whatsapp hint and row") << u"teamSupport"_s << u"all"_s << u"WhatsApp"_s
                                                            << u"teamSupport"_s << u"teamSupport"_s << u"whatsapp"_s << 130;
        // A hint that fits the window cannot make up for the wrong source: the score is 0, not a
        // reduced one.
        QTest::newRow("personal copy, support wanted") << u"personal"_s << u"messenger"_s << u"messenger"_s
                                                       << u"teamSupport"_s << u"personal"_s << u"messenger"_s << 0;
        // The members hint is not the window's messenger channel, yet the wanted source gives 120:
        // below the 130 of a full support match, above the 110 of a support window with a hint
        // outside it.
        QTest::newRow("personal copy, personal wanted") << u"personal"_s << u"messenger"_s << u"members"_s
                                                        << u"personal"_s << u"personal"_s << u"messenger"_s << 120;
        // The same as the "no hint" row but for the wanted source; without it 105 drops to 0.
        QTest::newRow("no source wanted") << u"teamSupport"_s << u"whatsapp"_s << QString() << QString() << u"teamSupport"_s
                                          << u"whatsapp"_s << 0;
        // A blank row source is not a mismatch: the result is the same 105 as for a row that says
        // teamSupport.
        QTest::newRow("a row without source is its window's") << u"teamSupport"_s << u"whatsapp"_s << QString()
                                                              << u"teamSupport"_s << QString() << u"whatsapp"_s << 105;
    }
    void scores() {
        QFETCH(QString, filterSource);
        QFETCH(QString, filterChannel);
        QFETCH(QString, hint);
        QFETCH(QString, preferred);
        QFETCH(QString, rowSource);
        QFETCH(QString, rowChannel);
        QFETCH(int, score);
        const InboxConversationLocal row = lookupRow(rowChannel, rowSource, _now);
        QCOMPARE(inboxSyncScoreCachedConversationMatch(filterOf(filterChannel, filterSource), hint,
                                                       lookupOptionalSource(preferred), row),
                 score);
    }

    void preferredSource_data() {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("source");
        // The personal window comes first in the list and "all" is its channel, yet support wins,
        // so registration order does not decide.
        QTest::newRow("support window of the hint") << QStringList{u"personal:all"_s, u"teamSupport:whatsapp"_s}
                                                    << u"whatsapp"_s << u"teamSupport"_s;
        QTest::newRow("only a personal window admits it") << QStringList{u"teamSupport:whatsapp"_s, u"personal:all"_s}
                                                          << u"members"_s << u"personal"_s;
        QTest::newRow("no window admits it") << QStringList{u"teamSupport:whatsapp"_s} << u"webvisitor"_s << QString();
        // Spaces count as blank. A blank hint picks support when a support window exists, but with
        // personal windows only it picks nothing rather than personal.
        QTest::newRow("blank hint, a support window") << QStringList{u"teamSupport:webvisitor"_s} << u"  "_s
                                                      << u"teamSupport"_s;
        QTest::newRow("blank hint, personal windows only") << QStringList{u"personal:all"_s} << QString() << QString();
        QTest::newRow("nothing registered") << QStringList{} << u"whatsapp"_s << QString();
    }
    void preferredSource() {
        QFETCH(QStringList, filters);
        QFETCH(QString, hint);
        QFETCH(QString, source);
        QCOMPARE(inboxSyncPreferredSourceForChannelHint(filtersOf(filters), hint), lookupOptionalSource(source));
    }

    // The support copy before the personal one; two support windows of one channel answer one
    // copy (the later activity at equal scores); with nothing to score, activity then visible
    // order decides.
    void copiesComeBestFirstAndOnce() {
        const InboxSyncFilter today = filterOf(u"whatsapp"_s);
        const InboxSyncFilter recent = filterOf(u"whatsapp"_s, u"teamSupport"_s, u"last_2h"_s);
        const InboxSyncFilter personal = filterOf(u"all"_s, u"personal"_s);
        const InboxConversationLocal older = lookupRow(u"whatsapp"_s, u"teamSupport"_s, _now.plusMicros(-kLookupMinute * 5));
        const InboxConversationLocal newer = lookupRow(u"whatsapp"_s, u"teamSupport"_s, _now.plusMicros(-kLookupMinute));
        const InboxConversationLocal mine = lookupRow(u"members"_s, u"personal"_s, _now);
        // The personal copy is put first and has the latest activity, so neither window order nor
        // time can bring a support copy to the front; only the score can.
        const QList<InboxSyncPublishedWindow> windows{{personal.key, personal, {mine}},
                                                      {today.key, today, {older}},
                                                      {recent.key, recent, {newer}}};
        const QList<InboxSyncFilter> filters{personal, today, recent};

        const QList<InboxConversationLocal> support =
            inboxSyncLookupConversations(windows, filters, kLookupId, u"whatsapp"_s, InboxSource::teamSupport);
        // Three windows hold the id but two copies come back: older and newer share source and
        // channel and both fit the hint, so the tie goes to newer, one minute old against five.
        QCOMPARE(support.size(), 2);
        QCOMPARE(support[0].fields().source, u"teamSupport"_s);
        QCOMPARE(support[0].fields().lastTime, newer.fields().lastTime);
        QCOMPARE(support[1].fields().source, u"personal"_s);

        const QList<InboxConversationLocal> personalFirst =
            inboxSyncLookupConversations(windows, filters, kLookupId, QString(), InboxSource::personal);
        QCOMPARE(personalFirst.first().fields().source, u"personal"_s);

        // Nothing wanted and no hint: all score 0, the latest activity leads.
        const QList<InboxConversationLocal> unscored =
            inboxSyncLookupConversations(windows, {personal}, kLookupId, QString(), std::nullopt);
        // Only the personal copy is dated exactly _now, so this time identifies it.
        QCOMPARE(unscored.first().fields().lastTime, std::optional<Instant>(_now));
        QVERIFY(inboxSyncLookupConversations(windows, filters, u"f0000000-0000-4000-8000-0000000000ff"_s, QString(),
                                             InboxSource::teamSupport)
                    .isEmpty());
    }

    void presence_data() {
        QTest::addColumn<QString>("windowSource");
        QTest::addColumn<QString>("windowChannel");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("present");
        QTest::newRow("support window of the hint") << u"teamSupport"_s << u"whatsapp"_s << u"whatsapp"_s << true;
        QTest::newRow("blank hint admits every support window") << u"teamSupport"_s << u"webvisitor"_s << QString() << true;
        QTest::newRow("another channel's window") << u"teamSupport"_s << u"webvisitor"_s << u"whatsapp"_s << false;
        QTest::newRow("a personal window never counts") << u"personal"_s << u"all"_s << QString() << false;
    }
    void presence() {
        QFETCH(QString, windowSource);
        QFETCH(QString, windowChannel);
        QFETCH(QString, hint);
        QFETCH(bool, present);
        const InboxSyncFilter filter = filterOf(windowChannel, windowSource);
        // The row always has its window's own channel and source, so a false answer comes from the
        // window being ruled out, not from a row that is missing or does not fit.
        const QList<InboxSyncPublishedWindow> windows{{filter.key, filter, {lookupRow(windowChannel, windowSource, _now)}}};
        QCOMPARE(inboxSyncConversationPresentInRelevantCaches(windows, kLookupId, hint), present);
        QVERIFY(!inboxSyncConversationPresentInRelevantCaches(windows, u"f0000000-0000-4000-8000-0000000000ff"_s, hint));
        QVERIFY(!inboxSyncConversationPresentInRelevantCaches({}, kLookupId, hint));
    }

    void seedChannel_data() {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("hint"); // "-" for none
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("channel"); // "-" for none
        // The record's value is trimmed and lower-cased before use, and it wins although both the
        // hint and the only window say webvisitor.
        QTest::newRow("the record's channel first") << QStringList{u"teamSupport:webvisitor"_s} << u"webvisitor"_s
                                                    << u"WhatsApp "_s << u"whatsapp"_s;
        // "all" names no single channel, so the record is passed over; the hint "Visitors" then
        // resolves to webvisitor.
        QTest::newRow("then the hint's") << QStringList{} << u"Visitors"_s << u"all"_s << u"webvisitor"_s;
        // "global" gives no channel either, and the "all" window is not counted as one, which
        // leaves whatsapp as the only candidate.
        QTest::newRow("else the one channel of the support windows")
            << QStringList{u"teamSupport:whatsapp"_s, u"teamSupport:all"_s} << u"global"_s << u"-"_s << u"whatsapp"_s;
        // With two candidates no channel is picked, since either could be wrong for the row.
        QTest::newRow("two channels: none") << QStringList{u"teamSupport:whatsapp"_s, u"teamSupport:webvisitor"_s}
                                            << u"-"_s << u"-"_s << u"-"_s;
        QTest::newRow("personal windows do not count") << QStringList{u"personal:messenger"_s} << u"-"_s << u" "_s << u"-"_s;
        QTest::newRow("no support window: none") << QStringList{} << u"-"_s << u"-"_s << u"-"_s;
    }
    void seedChannel() {
        QFETCH(QStringList, filters);
        QFETCH(QString, hint);
        QFETCH(QString, record);
        QFETCH(QString, channel);
        // A marker is needed because an empty string is itself an input here: the " " record is
        // present but blank, which differs from no record.
        const auto optional = [](const QString &text) {
            return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
        };
        QCOMPARE(inboxSyncResolveSeedChannel(filtersOf(filters), optional(hint), optional(record)), optional(channel));
    }

    // With no window holding it, a support-like hint reads the support inbox first and the
    // personal inbox only when that finds nothing; any other hint the personal inbox first.
    void aLoadReadsTheHintsSourceFirst_data() {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("personalHasIt");
        QTest::addColumn<QStringList>("reads");
        QTest::addColumn<QString>("answer"); // the source of the row answered, empty for none
        // Both inboxes have the conversation and only support is read, which shows that the search
        // stops at the first find.
        QTest::newRow("blank, on the server") << QString() << true << true << QStringList{u"support"_s} << u"teamSupport"_s;
        QTest::newRow("members, unknown to support") << u"members"_s << false << true
                                                     << QStringList{u"support"_s, u"personal"_s} << u"personal"_s;
        QTest::newRow("messenger: personal first") << u"messenger"_s << true << true << QStringList{u"personal"_s}
                                                   << u"personal"_s;
        QTest::newRow("messenger, unknown to personal") << u"messenger"_s << true << false
                                                        << QStringList{u"personal"_s, u"support"_s} << u"teamSupport"_s;
        QTest::newRow("found nowhere") << u"whatsapp"_s << false << false << QStringList{u"support"_s, u"personal"_s}
                                       << QString();
    }
    void aLoadReadsTheHintsSourceFirst() {
        QFETCH(QString, hint);
        QFETCH(bool, onServer);
        QFETCH(bool, personalHasIt);
        QFETCH(QStringList, reads);
        QFETCH(QString, answer);
        Json rows = Json::array();
        // The stored row is whatsapp whatever the hint says, so the "messenger, unknown to
        // personal" case is answered by id and not by channel.
        if (onServer) rows.push_back(conversation(kLookupId, u"whatsapp"_s, _now.plusMicros(-kLookupMinute).toIsoUtcMicros()));
        QVERIFY(_fx.start(rows));
        standin::installSupportByIdRpcs(*_fx.server);
        // The reads in the order they were made: the support read shows as requests to the stand-in.
        QStringList seen;
        int before = 0;
        // Called when the personal read begins and again after the load. For "members" the count
        // has already grown at the first call, giving support, personal; for "messenger" it grows
        // only afterwards, giving personal, support. The contains check keeps a read of several
        // requests to one entry.
        const auto noteSupportRead = [&] {
            if (!seen.contains(u"support"_s) && _fx.server->requestsTo(u"/rest/v1/rpc/"_s).size() > before)
                seen << u"support"_s;
        };
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        // The id is taken by value so that the coroutine frame keeps its own copy, even if the
        // body runs after the caller's argument is gone.
        options.fetchPersonalConversation = [&, personalHasIt](QString id) -> Task<std::optional<InboxConversationLocal>> {
            noteSupportRead();
            seen << u"personal"_s;
            if (!personalHasIt) co_return std::nullopt;
            co_return lookupRow(u"members"_s, u"personal"_s, _now, id);
        };
        InboxSyncService engine(options);
        // Counted once the engine exists, so requests made while starting up are not taken for the
        // support read. noteSupportRead holds the variable by reference and sees this value.
        before = int(_fx.server->requestsTo(u"/rest/v1/rpc/"_s).size());
        const std::optional<InboxConversationLocal> row = awaitLookup(engine.loadConversationFromAnySource(kLookupId, hint));
        noteSupportRead();
        QCOMPARE(seen, reads);
        QCOMPARE(row ? row->fields().source : QString(), answer);
        // Nothing was patched in: no window was registered, none was published.
        QVERIFY(engine.lookupConversations(kLookupId).isEmpty());
        QCOMPARE(engine.pendingConversationPatchCount(), 0);
    }

    // A patch by id whose conversation only another channel's window shows edits that copy and
    // reads nothing from the backend.
    void aPatchByIdUsesACopyOfAnotherChannelsWindow() {
        Json rows = Json::array();
        rows.push_back(conversation(kLookupId, u"whatsapp"_s, _now.plusMicros(-kLookupMinute).toIsoUtcMicros()));
        QVERIFY(_fx.start(rows));
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        InboxSyncService engine(options);
        InboxSyncService::SyncArgs args;
        args.channel = u"whatsapp"_s;
        args.dateFilter = SupportInboxDateFilter::byKey(u"today"_s);
        // Made from the same arguments as the sync, so status, isBusy and window below all speak
        // of the window that sync fills.
        const QString key = engine.windowKeyFor(args);
        engine.sync(args);
        // Not being busy is not enough, as a window that has not started or has failed may be idle
        // too; the success phase shows that the rows came from a completed read.
        spinUntil([&] {
            const std::optional<SupportSyncStatus> status = engine.status(key);
            return !engine.isBusy(key) && status && status->phase == SupportSyncStatus::Phase::success;
        });
        QCOMPARE(engine.window(key).size(), 1);
        QVERIFY(engine.conversationPresentInRelevantCaches(kLookupId, u"whatsapp"_s));
        QVERIFY(!engine.conversationPresentInRelevantCaches(kLookupId, u"webvisitor"_s));
        // With neither record nor hint, the single registered support window supplies the channel.
        QCOMPARE(engine.resolveSeedChannel(std::nullopt, std::nullopt), std::optional<QString>(u"whatsapp"_s));

        // Forgets the sync's own requests, so that the empty list checked below speaks for the
        // patch alone.
        _fx.server->clearRequests();
        const auto label = [](InboxConversationLocalFields &f) { f.labelIds = {u"l-vip"_s}; };
        // The hint names webvisitor, for which the engine has just denied having the conversation.
        // The edit must therefore reach the whatsapp copy by id, and the new label on the returned
        // row shows that it did.
        const std::optional<InboxConversationLocal> edited =
            awaitLookup(engine.applySupportPatchByConversationId(kLookupId, label, u"chat_header_labels_local"_s, u"webvisitor"_s));
        QVERIFY(edited);
        QCOMPARE(edited->fields().labelIds, QStringList{u"l-vip"_s});
        QVERIFY(_fx.server->requestsTo(u"/rest/v1/rpc/"_s).isEmpty());
        QCOMPARE(engine.peekConversationById(kLookupId)->fields().id, kLookupId);
    }
};

KAVELIN_TEST(SyncLookupTest)
#include "lookup_test.moc"
