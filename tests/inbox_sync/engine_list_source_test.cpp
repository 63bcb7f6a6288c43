#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_screen/kavelin_mature_engine_inbox_data.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::mature_workspace;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kavelin::workspace_inbox::KavelinWorkspaceInboxQuery)

namespace {

constexpr const char *kEngineWindowRpc = "support_inbox_history_window_keyset_v1"; // the window of "all"
constexpr const char *kListWindowRpc = "kavelin_confidential_support_inbox_window_v2";
constexpr qint64 kListMinute = seconds(60);

QString listConversationId(int i) { return QStringLiteral("d0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

using Rows = QList<KavelinWorkspaceInboxItem>;

// A list read kept when it ends; a read that throws ends with no rows and `failed` set.
struct ListRead {
    std::optional<Rows> rows;
    bool failed = false;
    bool done() const { return rows.has_value(); }
};

Task<void> keepListRead(Task<Rows> task, std::shared_ptr<ListRead> out) {
    try {
        Rows rows = co_await std::move(task);
        out->rows = std::move(rows);
    } catch (...) {
        out->failed = true;
        out->rows = Rows{};
    }
}

Task<void> keepFlag(Task<bool> task, std::shared_ptr<std::optional<bool>> out) {
    try {
        *out = co_await std::move(task);
    } catch (...) {
        *out = false;
    }
}

} // namespace

// The inbox screen's list read through the sync engine: what it hands out, of which workspace,
// in which order, and where it leaves the reads to the plain repository.
class EngineListSourceTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    static QString channelOf(int i) { return i % 5 == 1 ? QStringLiteral("messenger") : QStringLiteral("whatsapp"); }

    // `count` conversations a minute apart, newest first, every fifth on Messenger; every fourth
    // of the other workspace.
    Json conversations(int count) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i) {
            Json extra{{"last_message_preview", QStringLiteral("Bonjour %1").arg(i)}, {"unread_count", i % 3}};
            if (i % 4 == 3) extra["workspace_id"] = kOtherWorkspace;
            rows.push_back(conversation(listConversationId(i), channelOf(i),
                                        _now.plusMicros(-kListMinute * (i + 1)).toIsoUtcMicros(), extra));
        }
        return rows;
    }

    std::unique_ptr<KavelinMatureEngineInboxData> source(bool sharedWindowCache = false) {
        KavelinMatureEngineInboxData::Options options;
        options.clock = &_fx.clock;
        options.sharedWindowCache = sharedWindowCache;
        options.engine.client = _fx.client.get();
        options.engine.clock = &_fx.clock;
        return std::make_unique<KavelinMatureEngineInboxData>(
            makeKavelinMatureInboxData(_fx.client.get(), _fx.clock, false), options);
    }

    std::shared_ptr<ListRead> read(KavelinMatureEngineInboxData &data, KavelinWorkspaceInboxQuery query,
                                              int limit, bool refresh = false, std::optional<Instant> cursorAt = {},
                                              std::optional<QString> cursorId = {}) {
        auto out = std::make_shared<ListRead>();
        keepListRead(data.listWindow(QString::fromLatin1(kWorkspace), std::move(query), cursorAt, cursorId, limit, refresh), out);
        return out;
    }

    // Fires every timer a closed source left (the engine's retries and time-outs) and runs what
    // they posted, so no read outlives the test's client.
    void drain() { inboxsynctest::fireLeftoverEngineTimers(_fx.clock); }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() { _fx.stop(); }

    // The first page and the next come from the engine's window: only this workspace's rows,
    // newest first, with their previews and badges, and no plain list read at all.
    void pagesComeFromTheEngineWithOnlyTheWorkspacesRows() {
        QVERIFY(_fx.start(conversations(40)));
        auto data = source();
        auto first = read(*data, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return first->done(); }));
        QCOMPARE(first->rows->size(), 24);
        auto next = read(*data, KavelinWorkspaceInboxQuery::root(), 48, false, first->rows->last().conversation->lastMessageAt,
                         first->rows->last().conversation->id);
        QVERIFY(spinUntil([&] { return next->done(); }));
        Rows all = *first->rows + *next->rows;
        QCOMPARE(all.size(), 30); // 40 conversations, 10 of them of the other workspace
        int expected = 0;
        for (const KavelinWorkspaceInboxItem &item : std::as_const(all)) {
            while (expected % 4 == 3) ++expected;
            QCOMPARE(item.conversation->id, listConversationId(expected));
            QVERIFY(!item.conversation.isConfidential());
            QCOMPARE(item.conversation->channel, channelOf(expected));
            QCOMPARE(item.conversation->lastMessagePreview.value_or(QString()), QStringLiteral("Bonjour %1").arg(expected));
            QCOMPARE(item.conversation->unreadCount, qint64(expected % 3));
            QCOMPARE(item.conversation->lastMessageAt, std::optional<Instant>(_now.plusMicros(-kListMinute * (expected + 1))));
            QVERIFY(!item.title(_now).isEmpty());
            ++expected;
        }
        QCOMPARE(data->engineReads(), 2);
        // A row of a conversation no window read named is no row of this workspace.
        InboxConversationLocalFields unknown;
        unknown.id = listConversationId(99);
        unknown.channel = u"whatsapp"_s;
        unknown.displayName = u"Jean Mbarga"_s;
        QVERIFY(!KavelinMatureEngineInboxData::itemOf(InboxConversationLocal(unknown), QString::fromLatin1(kWorkspace)));
        QVERIFY(_fx.calls(kListWindowRpc).isEmpty());
        QVERIFY(!_fx.calls(kEngineWindowRpc).isEmpty());
        data.reset();
        drain();
    }

    // What the engine serves, and what it leaves to the plain read.
    void whichQueriesTheEngineServes_data() {
        QTest::addColumn<KavelinWorkspaceInboxQuery>("query");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("channel");
        const KavelinWorkspaceInboxQuery root = KavelinWorkspaceInboxQuery::root();
        QTest::newRow("root") << root << true << u"all"_s;
        QTest::newRow("WhatsApp, mine") << root.copyWith([](auto &q) { q.channel = u"whatsapp"_s; q.assignment = u"assigned_to_me"_s; })
                                        << true << u"whatsapp"_s;
        QTest::newRow("unassigned") << root.copyWith([](auto &q) { q.assignment = u"unassigned"_s; }) << true << u"all"_s;
        QTest::newRow("search") << root.copyWith([](auto &q) { q.search = u"jean"_s; }) << false << QString();
        QTest::newRow("unread only") << root.copyWith([](auto &q) { q.unreadOnly = true; }) << false << QString();
        QTest::newRow("a label") << root.copyWith([](auto &q) { q.labelIds = {u"l1"_s}; }) << false << QString();
        QTest::newRow("oldest first") << root.copyWith([](auto &q) { q.sortOldestFirst = true; }) << false << QString();
        QTest::newRow("a range") << root.copyWith([this](auto &q) { q.from = _now.plusMicros(-seconds(3600)); }) << false
                                 << QString();
        QTest::newRow("closed") << root.copyWith([](auto &q) { q.status = u"closed"_s; }) << false << QString();
        QTest::newRow("an unknown channel") << root.copyWith([](auto &q) { q.channel = u"fax"_s; }) << false << QString();
    }
    void whichQueriesTheEngineServes() {
        QFETCH(KavelinWorkspaceInboxQuery, query);
        QFETCH(bool, engine);
        QFETCH(QString, channel);
        const std::optional<InboxSyncService::SyncArgs> args = KavelinMatureEngineInboxData::engineArgsFor(query);
        QCOMPARE(args.has_value(), engine);
        if (!args) return;
        QCOMPARE(args->channel, channel);
        QCOMPARE(args->assignment, query.assignment);
        QCOMPARE(args->dateFilter->key, u"all"_s);
        QCOMPARE(args->statusFilter.value_or(QString()), u"open"_s);
    }

    // A refresh goes to the plain list read; so does a first read the engine cannot answer (its
    // window function refuses the agent).
    void refreshesAndEngineRefusalsUseThePlainRead() {
        QVERIFY(_fx.start(conversations(8)));
        _fx.server->onRpc(QString::fromLatin1(kEngineWindowRpc),
                          [](const standin::Request &) {
                              return standin::Response::postgrestError(403, u"42501"_s, u"permission denied"_s);
                          },
                          QString::fromLatin1(kChat));
        auto data = source();
        auto refresh = read(*data, KavelinWorkspaceInboxQuery::root(), 24, true);
        QVERIFY(spinUntil([&] { return refresh->done(); }));
        QCOMPARE(_fx.calls(kListWindowRpc).size(), 1);
        QVERIFY(_fx.calls(kEngineWindowRpc).isEmpty());
        auto first = read(*data, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return first->done(); }));
        QVERIFY(!_fx.calls(kEngineWindowRpc).isEmpty());
        QCOMPARE(_fx.calls(kListWindowRpc).size(), 2);
        QCOMPARE(data->engineReads(), 0);
        data.reset();
        drain();
    }

    // The screen closes while a read waits for the engine's first page: the read ends with
    // nothing, and a new source after it reads as the first did.
    void aSourceClosedWhileItsReadWaits() {
        QVERIFY(_fx.start(conversations(12)));
        standin::StandinServer *server = _fx.server.get();
        auto calls = std::make_shared<int>(0);
        _fx.server->onRpc(QString::fromLatin1(kEngineWindowRpc),
                          [server, calls](const standin::Request &request) {
                              standin::Response answer =
                                  standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kEngineWindowRpc));
                              if (++*calls == 1) answer.withDelay(seconds(20));
                              return answer;
                          },
                          QString::fromLatin1(kChat));
        auto data = source();
        auto waiting = read(*data, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(_fx.waitForCalls(kEngineWindowRpc, 1));
        _fx.clock.advance(seconds(7)); // past the engine's first-paint wait, the read still waits
        QCoreApplication::processEvents();
        QVERIFY(!waiting->done());
        data.reset();
        QVERIFY(spinUntil([&] { return waiting->done(); }));
        QVERIFY(waiting->rows->isEmpty());
        drain();
        auto again = source();
        auto page = read(*again, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return page->done(); }));
        QCOMPARE(page->rows->size(), 9);
        QCOMPARE(again->engineReads(), 1);
        again.reset();
        drain();
    }

    // A screen made again whose workspace has fewer cached rows than a page: they go out as the
    // first page before the backend answers, and the screen hears when the first read behind
    // them ended (to read its list again); a page that waited for the backend asks for nothing.
    void aShortCachedFirstPageGoesOutAndIsReadAgain() {
        QVERIFY(_fx.start(conversations(40)));
        auto data = source(true);
        const QString key = data->engine().windowKeyFor(*KavelinMatureEngineInboxData::engineArgsFor(KavelinWorkspaceInboxQuery::root()));
        auto first = read(*data, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return first->done() && !data->engine().isBusy(key); }));
        auto waited = std::make_shared<std::optional<bool>>();
        keepFlag(data->localFirstPageReadEnded(QString::fromLatin1(kWorkspace)), waited);
        QVERIFY(spinUntil([&] { return waited->has_value(); }));
        QCOMPARE(**waited, false);
        data.reset();
        drain();

        // The engine's window answers 20 s late from now on.
        standin::StandinServer *server = _fx.server.get();
        _fx.server->onRpc(QString::fromLatin1(kEngineWindowRpc),
                          [server](const standin::Request &request) {
                              return standin::supportInboxWindowAnswer(*server, request, QString::fromLatin1(kEngineWindowRpc))
                                  .withDelay(seconds(20));
                          },
                          QString::fromLatin1(kChat));
        auto again = source(true);
        auto painted = read(*again, KavelinWorkspaceInboxQuery::root(), 200);
        QVERIFY(spinUntil([&] { return painted->done(); }));
        QVERIFY(!painted->rows->isEmpty());
        QVERIFY(painted->rows->size() < 30);
        QVERIFY(again->engine().isBusy(key));
        auto ended = std::make_shared<std::optional<bool>>();
        keepFlag(again->localFirstPageReadEnded(QString::fromLatin1(kWorkspace)), ended);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QVERIFY(!ended->has_value());
        // Each late answer brings the next page's read, until the window is read.
        for (int step = 0; step < 20 && !ended->has_value(); ++step) {
            const qsizetype calls = _fx.calls(kEngineWindowRpc).size();
            _fx.clock.advance(seconds(20));
            QVERIFY(spinUntil([&] { return ended->has_value() || _fx.calls(kEngineWindowRpc).size() > calls; }));
        }
        QVERIFY(spinUntil([&] { return ended->has_value(); }));
        QCOMPARE(**ended, true);
        again.reset();
        drain();
    }

    // A screen made again (another workspace and back) paints its first page from the window
    // cache the earlier screen's engine filled, while the backend does not answer; after a purge
    // nothing of it is painted and the read waits for the backend.
    void aScreenMadeAgainPaintsFromTheCacheBeforeTheBackendAnswers() {
        QVERIFY(_fx.start(conversations(40)));
        auto data = source(true);
        const QString key = data->engine().windowKeyFor(*KavelinMatureEngineInboxData::engineArgsFor(KavelinWorkspaceInboxQuery::root()));
        auto first = read(*data, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return first->done() && !data->engine().isBusy(key); }));
        QCOMPARE(first->rows->size(), 24);
        data.reset();
        drain();

        // From now on the engine's window function never answers.
        _fx.server->onRpc(QString::fromLatin1(kEngineWindowRpc),
                          [](const standin::Request &) { return standin::Response::held(); }, QString::fromLatin1(kChat));
        auto again = source(true);
        auto painted = read(*again, KavelinWorkspaceInboxQuery::root(), 24);
        QVERIFY(spinUntil([&] { return painted->done(); }));
        QCOMPARE(painted->rows->size(), 24);
        // The very page the earlier screen showed, its Messenger rows with it (the window cache
        // keeps none under "all"), with their titles.
        for (qsizetype i = 0; i < painted->rows->size(); ++i) {
            QCOMPARE(painted->rows->at(i).conversation->id, first->rows->at(i).conversation->id);
            QCOMPARE(painted->rows->at(i).title(_now), first->rows->at(i).title(_now));
        }
        QCOMPARE(again->engineReads(), 1);
        QVERIFY(_fx.calls(kListWindowRpc).isEmpty());

        // A purge drops the shared cache too: the next read has nothing local to paint.
        again->clearWorkspace(QString::fromLatin1(kWorkspace));
        auto afterPurge = read(*again, KavelinWorkspaceInboxQuery::root(), 24);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QVERIFY(!afterPurge->done());
        _fx.clock.advance(seconds(6)); // the engine's first paint comes empty
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        _fx.clock.advance(seconds(8)); // its page wait ends: the plain read answers
        QVERIFY(spinUntil([&] { return afterPurge->done(); }));
        QCOMPARE(again->engineReads(), 1);
        QCOMPARE(_fx.calls(kListWindowRpc).size(), 1);
        again.reset();
        drain();
    }

    // Back to a workspace already read (another screen and back), every row the window cache holds
    // goes out in the engine's first publication of the window, before its search index and the
    // backend: the first page is read on the next event-loop pass, not after a ladder of batches
    // each waiting for a pass of its own (slow under load).
    void aVisitedWorkspacesCachedPageComesInItsFirstPublication() {
        QVERIFY(_fx.start(conversations(80)));
        auto data = source(true);
        const QString key = data->engine().windowKeyFor(*KavelinMatureEngineInboxData::engineArgsFor(KavelinWorkspaceInboxQuery::root()));
        auto first = read(*data, KavelinWorkspaceInboxQuery::root(), 48);
        QVERIFY(spinUntil([&] { return first->done() && !data->engine().isBusy(key); }));
        QCOMPARE(first->rows->size(), 48);
        data.reset();
        drain();

        _fx.server->onRpc(QString::fromLatin1(kEngineWindowRpc),
                          [](const standin::Request &) { return standin::Response::held(); }, QString::fromLatin1(kChat));
        auto again = source(true);
        auto painted = read(*again, KavelinWorkspaceInboxQuery::root(), 48);
        QVERIFY(spinUntil([&] { return !again->engine().window(key).isEmpty(); }));
        // The pass that brought the first rows brought every cached row of the window (Messenger
        // rows are no members of an "all" window in the cache), and the page goes out on the next.
        QVERIFY(again->engine().localRestoreSettled(key));
        QCOMPARE(again->engine().window(key).size(), 64);
        QCoreApplication::processEvents();
        QVERIFY(painted->done());
        QCOMPARE(painted->rows->size(), 48);
        QVERIFY(again->engine().isBusy(key)); // the backend's read still runs behind it
        again.reset();
        drain();
    }
};

KAVELIN_TEST(EngineListSourceTest)
#include "engine_list_source_test.moc"
