#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "engine_timers.h"

#include "inbox_sync/inbox_sync_service.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QSet>
#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPatchMinute = seconds(60);
const QString kHeadersRpc = u"support_conversation_headers_by_ids_v1"_s;

QString patchConversationId(int i) { return QStringLiteral("e0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

template<typename T>
T awaitEngine(Task<T> task) {
    auto out = started(std::move(task));
    spinUntil([&] { return out->has_value(); });
    return out->value();
}

} // namespace

// Local patches of the sync engine's windows, the queue of patches no window takes yet, and
// single conversations read by id with growing time-outs and timed retries, on the fake clock
// against the stand-in.
class PatchFetchTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<InboxSyncService> _engine;

    // `count` conversations a minute apart, newest first; with `messengerEvery` set, every such
    // row is on Messenger.
    bool startWith(int count, int messengerEvery = 0) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(patchConversationId(i),
                                        messengerEvery > 0 && i % messengerEvery == 1 ? u"messenger"_s : u"whatsapp"_s,
                                        _now.plusMicros(-kPatchMinute * (i + 1)).toIsoUtcMicros()));
        if (!_fx.start(rows)) return false;
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        _engine = std::make_unique<InboxSyncService>(options);
        return true;
    }

    InboxSyncService::SyncArgs argsFor(const QString &preset, const QString &channel = u"whatsapp"_s) {
        InboxSyncService::SyncArgs args;
        args.channel = channel;
        args.dateFilter = SupportInboxDateFilter::byKey(preset);
        return args;
    }

    // Loads the window of `preset` and waits until its read has settled.
    QString load(const QString &preset, const QString &channel = u"whatsapp"_s) {
        const InboxSyncService::SyncArgs args = argsFor(preset, channel);
        const QString key = _engine->windowKeyFor(args);
        _engine->sync(args);
        spinUntil([&] {
            const std::optional<SupportSyncStatus> status = _engine->status(key);
            return !_engine->isBusy(key) && status && status->phase == SupportSyncStatus::Phase::success;
        });
        return key;
    }

    QStringList idsOf(const QString &key) const {
        QStringList ids;
        for (const InboxConversationLocal &row : _engine->window(key)) ids << row.fields().id;
        return ids;
    }

    InboxConversationLocal localRow(const QString &id, Instant at, const QString &channel = u"whatsapp"_s) {
        InboxConversationLocalFields f;
        f.id = id;
        f.source = u"teamSupport"_s;
        f.channel = channel;
        f.displayName = u"Jean Mbarga"_s;
        f.lastText = u"Bonjour"_s;
        f.conversationStatus = u"open"_s;
        f.isUnassigned = true;
        f.lastTime = at;
        f.updateTime = at;
        return InboxConversationLocal(f);
    }

    void drain() { inboxsynctest::fireLeftoverEngineTimers(_fx.clock); }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        _engine.reset();
        drain();
        _fx.stop();
    }

    // A new last message moves the row to the top; the same row again changes nothing; a row
    // that no longer belongs (another channel) leaves the window; every change reaches the
    // window cache, so a reload shows it.
    void aPatchMergesMovesAndRemoves() {
        QVERIFY(startWith(6));
        const QString key = load(u"today"_s);
        QCOMPARE(idsOf(key).size(), 6);
        InboxConversationLocalFields moved = _engine->window(key)[3].fields();
        moved.lastText = u"Nouveau message"_s;
        moved.lastTime = _now;
        moved.updateTime = _now;
        const InboxMutationSummary first =
            awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(moved), u"whatsapp"_s, u"message_insert"_s));
        QCOMPARE(first, (InboxMutationSummary{1, 0}));
        QCOMPARE(idsOf(key).first(), patchConversationId(3));
        QCOMPARE(_engine->window(key).first().fields().lastText, u"Nouveau message"_s);

        const InboxMutationSummary again =
            awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(moved), u"whatsapp"_s, u"message_insert"_s));
        QCOMPARE(again, (InboxMutationSummary{0, 0}));

        InboxConversationLocalFields elsewhere = _engine->window(key)[1].fields();
        elsewhere.channel = u"messenger"_s;
        const QString gone = elsewhere.id;
        const InboxMutationSummary removed =
            awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(elsewhere), u"whatsapp"_s, u"chat_header_archive_local"_s));
        QCOMPARE(removed, (InboxMutationSummary{1, 1}));
        QVERIFY(!idsOf(key).contains(gone));
        QCOMPARE(_engine->pendingConversationPatchCount(), 0);
    }

    // The "all" window keeps the Messenger rows its pages brought: a new message on one moves it
    // to the top, and a re-anchor (the clock has outrun "today"'s range) keeps every one of them.
    void anAllWindowKeepsItsMessengerRows() {
        QVERIFY(startWith(6, 2));
        const QString key = load(u"today"_s, u"all"_s);
        const QStringList messenger = {patchConversationId(1), patchConversationId(3), patchConversationId(5)};
        QCOMPARE(idsOf(key).size(), 6);

        InboxConversationLocalFields news = localRow(patchConversationId(3), _now, u"messenger"_s).fields();
        news.lastText = u"Nouveau message"_s;
        const InboxMutationSummary patched =
            awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(news), u"messenger"_s, u"message_insert"_s));
        QCOMPARE(patched, (InboxMutationSummary{1, 0}));
        QCOMPARE(idsOf(key).value(0), patchConversationId(3));
        QCOMPARE(idsOf(key).size(), 6);

        const Instant anchor = _engine->filter(key)->anchor;
        _fx.clock.advance(seconds(3 * 3600));
        const InboxConversationLocal later = localRow(patchConversationId(0), _fx.clock.now());
        awaitEngine(_engine->applyConversationPatch(later, u"whatsapp"_s, u"message_insert"_s));
        QVERIFY(_engine->filter(key)->anchor != anchor);
        const QStringList ids = idsOf(key);
        QCOMPARE(ids.value(0), patchConversationId(0));
        for (const QString &id : messenger) QVERIFY2(ids.contains(id), qPrintable(id));
        QCOMPARE(ids.size(), 6);
    }

    // A sliding window the change has outrun moves its anchor and takes the row; a calendar
    // window that does not end now keeps its range and does not take it.
    void aRollingWindowIsReanchored_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("reanchored");
        QTest::newRow("2 h") << u"last_2h"_s << true;
        QTest::newRow("16 h") << u"last_16h"_s << true;
        QTest::newRow("7 days") << u"last_7d"_s << true;
        QTest::newRow("today") << u"today"_s << true;
        QTest::newRow("yesterday") << u"yesterday"_s << false;
    }
    void aRollingWindowIsReanchored() {
        QFETCH(QString, preset);
        QFETCH(bool, reanchored);
        QVERIFY(startWith(3));
        const QString key = load(preset);
        const Instant anchor = _engine->filter(key)->anchor;
        _fx.clock.advance(seconds(3 * 3600));
        const Instant later = _fx.clock.now();
        InboxConversationLocalFields f = localRow(patchConversationId(1), later).fields();
        const InboxMutationSummary summary =
            awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(f), u"whatsapp"_s, u"message_insert"_s));
        QCOMPARE(_engine->filter(key)->anchor != anchor, reanchored);
        QCOMPARE(idsOf(key).value(0) == patchConversationId(1), reanchored);
        QCOMPARE(summary.applied(), reanchored);
    }

    // Patches found by the window's id index after every other kind of change to the window:
    // each step keeps one copy per id, the window in time order, and the patched copy on its own
    // id (a stale position would overwrite another row's slot). Steps: "p I M" patches row I to
    // M minutes ago (newer than it shows), "x I" takes row I out (another channel), "d I"
    // removes it by id, "n I M" brings a new row, "r" re-anchors (the clock outruns the range,
    // then row 0 gets a message), "l" reloads the pages, "z" syncs the window again from scratch.
    void patchesStayRightAfterEveryChange_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("patch twice") << u"p 5 0.5; p 9 3; p 5 0.2"_s;
        QTest::newRow("patch in place") << u"p 4 4.5; p 4 4.2; p 7 1"_s;
        QTest::newRow("remove then patch") << u"x 2; p 6 0; x 7; p 8 1; p 1 0.5"_s;
        QTest::newRow("new row then patch") << u"n 50 2.5; p 9 0; n 51 30; p 50 0"_s;
        QTest::newRow("re-anchor then patch") << u"p 3 0; r; p 6 0; p 3 0"_s;
        QTest::newRow("page merge then patch") << u"p 2 0; l; p 8 0; x 4; l; p 5 0"_s;
        QTest::newRow("removal by id then patch") << u"p 7 0.5; d 3; p 9 0.2; d 7; p 1 0.1"_s;
        QTest::newRow("reset then patch") << u"p 6 0.5; x 2; z; p 10 0.2; z; p 6 0.1"_s;
    }
    void patchesStayRightAfterEveryChange() {
        QFETCH(QString, steps);
        QVERIFY(startWith(12));
        const QString key = load(u"last_7d"_s);
        QCOMPARE(idsOf(key).size(), 12);
        int step = 0;
        for (const QString &text : steps.split(u';')) {
            const QStringList words = text.trimmed().split(u' ');
            const QString what = words.value(0);
            const QString id = patchConversationId(words.value(1).toInt());
            const Instant when = _fx.clock.now().plusMicros(qint64(-words.value(2).toDouble() * double(kPatchMinute)) - 1);
            const QString note = QStringLiteral("étape %1").arg(++step);
            std::optional<InboxConversationLocalFields> held;
            for (const InboxConversationLocal &row : _engine->window(key))
                if (row.fields().id == id) held = row.fields();
            if (what == u"p"_s || what == u"x"_s || what == u"d"_s) QVERIFY2(held, qPrintable(text));
            if (what == u"p"_s || what == u"n"_s) {
                InboxConversationLocalFields f = what == u"p"_s ? *held : localRow(id, when).fields();
                f.lastText = note;
                f.lastTime = when;
                f.updateTime = when;
                const InboxMutationSummary summary =
                    awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(f), u"whatsapp"_s, u"conv_update"_s));
                QCOMPARE(summary, (InboxMutationSummary{1, 0}));
            } else if (what == u"x"_s) {
                InboxConversationLocalFields f = *held;
                f.channel = u"messenger"_s;
                awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(f), u"whatsapp"_s, u"chat_header_archive_local"_s));
                QVERIFY2(!idsOf(key).contains(id), qPrintable(text));
            } else if (what == u"r"_s) {
                const Instant anchor = _engine->filter(key)->anchor;
                _fx.clock.advance(seconds(3 * 3600));
                InboxConversationLocalFields f = localRow(patchConversationId(0), _fx.clock.now()).fields();
                f.lastText = note;
                awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(f), u"whatsapp"_s, u"conv_update"_s));
                QVERIFY2(_engine->filter(key)->anchor != anchor, qPrintable(text));
            } else if (what == u"d"_s) {
                const InboxMutationSummary summary = awaitEngine(_engine->removeConversationLocally(id, u"whatsapp"_s, u"archive"_s));
                QVERIFY2(summary.applied(), qPrintable(text));
                QVERIFY2(!idsOf(key).contains(id), qPrintable(text));
            } else if (what == u"l"_s) {
                load(u"last_7d"_s);
            } else if (what == u"z"_s) {
                InboxSyncService::SyncArgs again = argsFor(u"last_7d"_s);
                again.forceReset = true;
                _engine->sync(again);
                spinUntil([&] {
                    const std::optional<SupportSyncStatus> status = _engine->status(key);
                    return !_engine->isBusy(key) && status && status->phase == SupportSyncStatus::Phase::success;
                });
                QVERIFY2(!_engine->window(key).isEmpty(), qPrintable(text));
            }
            const QList<InboxConversationLocal> shown = _engine->window(key);
            QSet<QString> seen;
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const InboxConversationLocalFields &f = shown[i].fields();
                QVERIFY2(!seen.contains(f.id), qPrintable(text + u" twice: "_s + f.id));
                seen.insert(f.id);
                if (i > 0) QVERIFY2(!(*shown[i - 1].fields().lastTime < *f.lastTime), qPrintable(text + u" out of order"_s));
            }
            if (what == u"p"_s || what == u"n"_s) {
                const qsizetype at = idsOf(key).indexOf(id);
                QVERIFY2(at >= 0, qPrintable(text));
                QCOMPARE(shown[at].fields().lastText, note);
                QCOMPARE(*shown[at].fields().lastTime, when);
            }
        }
    }

    // A support patch no window can take waits; the window registered next takes it, unless it
    // waited more than 15 minutes.
    void aQueuedPatchReplaysWhenAWindowIsRegistered_data() {
        QTest::addColumn<qint64>("waited");
        QTest::addColumn<bool>("replayed");
        QTest::newRow("at once") << qint64(0) << true;
        QTest::newRow("exactly 15 minutes") << seconds(900) << true;
        QTest::newRow("over 15 minutes") << seconds(901) << false;
    }
    void aQueuedPatchReplaysWhenAWindowIsRegistered() {
        QFETCH(qint64, waited);
        QFETCH(bool, replayed);
        QVERIFY(startWith(3));
        const QString local = u"e0000000-0000-4000-8000-0000000000aa"_s;
        const InboxMutationSummary queued = awaitEngine(
            _engine->applyConversationPatch(localRow(local, _now.plusMicros(waited - seconds(30))), QString(), u"support_window_local_startup_seed"_s));
        QCOMPARE(queued, InboxMutationSummary{});
        QCOMPARE(_engine->pendingConversationPatchCount(), 1);
        _fx.clock.advance(waited);
        const QString key = load(u"today"_s);
        QCOMPARE(idsOf(key).contains(local), replayed);
        QCOMPARE(_engine->pendingConversationPatchCount(), 0);
    }

    // The queue keeps the newest 300 patches: the oldest go first, and a conversation queued
    // again leaves one entry, the later one. A window registered then takes what is left.
    void theQueueKeepsTheNewestThreeHundred() {
        QVERIFY(startWith(1));
        const auto queue = [&](int i, const QString &text) {
            InboxConversationLocal row = localRow(patchConversationId(1000 + i), _now.plusMicros(-seconds(30) - i));
            InboxConversationLocalFields f = row.fields();
            f.lastText = text;
            return awaitEngine(_engine->applyConversationPatch(InboxConversationLocal(f), QString(), u"support_window_local_startup_seed"_s));
        };
        for (int i = 0; i < 305; ++i) QCOMPARE(queue(i, u"Bonjour"_s), InboxMutationSummary{});
        QCOMPARE(_engine->pendingConversationPatchCount(), 300);
        queue(10, u"Encore moi"_s);
        QCOMPARE(_engine->pendingConversationPatchCount(), 300);
        const QString key = load(u"today"_s);
        const QStringList shown = idsOf(key);
        for (int i = 0; i < 5; ++i) QVERIFY2(!shown.contains(patchConversationId(1000 + i)), qPrintable(QString::number(i)));
        for (int i = 5; i < 305; ++i) QVERIFY2(shown.contains(patchConversationId(1000 + i)), qPrintable(QString::number(i)));
        for (const InboxConversationLocal &row : _engine->window(key))
            if (row.fields().id == patchConversationId(1010)) QCOMPARE(row.fields().lastText, u"Encore moi"_s);
        QCOMPARE(_engine->pendingConversationPatchCount(), 0);
    }

    // By id: every support window's copy is edited and the first returned; a conversation no
    // window shows is read from the backend and edited; one found nowhere gives none. Peek reads
    // no backend; removal takes the row out of every window.
    void operationsById() {
        QVERIFY(startWith(4));
        const QString today = load(u"today"_s);
        const QString recent = load(u"last_2h"_s);
        const QString shown = patchConversationId(1);
        QVERIFY(idsOf(today).contains(shown) && idsOf(recent).contains(shown));
        const auto markRead = [](InboxConversationLocalFields &f) {
            f.unreadCount = 0;
            f.labelIds = {u"l-urgent"_s};
        };
        const std::optional<InboxConversationLocal> edited =
            awaitEngine(_engine->applySupportPatchByConversationId(shown, markRead, u"chat_header_labels_local"_s));
        QVERIFY(edited);
        QCOMPARE(edited->fields().labelIds, QStringList{u"l-urgent"_s});
        QVERIFY(edited->fields().updateTime > std::optional<Instant>(_now.plusMicros(-kPatchMinute * 2)));
        for (const QString &key : {today, recent}) {
            const InboxConversationLocal copy = _engine->window(key)[idsOf(key).indexOf(shown)];
            QCOMPARE(copy.fields().labelIds, QStringList{u"l-urgent"_s});
        }
        QCOMPARE(_engine->peekConversationById(shown)->fields().labelIds, QStringList{u"l-urgent"_s});

        // On the server but in no window: a conversation added after the loads.
        const QString unseen = u"e0000000-0000-4000-8000-0000000000dd"_s;
        Json table = _fx.server->tableRows(u"conversations"_s, QString::fromLatin1(kChat));
        table.push_back(conversation(unseen, u"whatsapp"_s, _now.plusMicros(-seconds(90)).toIsoUtcMicros()));
        _fx.server->setTable(u"conversations"_s, table, QString::fromLatin1(kChat));
        const std::optional<InboxConversationLocal> loaded =
            awaitEngine(_engine->applySupportPatchByConversationId(unseen, markRead, u"assignment_local_takeover"_s));
        QVERIFY(loaded);
        QCOMPARE(loaded->fields().labelIds, QStringList{u"l-urgent"_s});
        QVERIFY(idsOf(today).contains(unseen));

        const QString nowhere = u"e0000000-0000-4000-8000-0000000000cc"_s;
        QCOMPARE(awaitEngine(_engine->applySupportPatchByConversationId(nowhere, markRead, u"assignment_lost"_s)), std::nullopt);

        _fx.server->clearRequests();
        QCOMPARE(_engine->peekConversationById(nowhere), std::nullopt);
        QVERIFY(_fx.server->requests().isEmpty());

        const InboxMutationSummary removed =
            awaitEngine(_engine->removeConversationLocally(shown, u"whatsapp"_s, u"chat_header_delete_local"_s));
        QCOMPARE(removed, (InboxMutationSummary{2, 2}));
        QVERIFY(!idsOf(today).contains(shown) && !idsOf(recent).contains(shown));
        QCOMPARE(awaitEngine(_engine->removeConversationLocally(shown, u"whatsapp"_s, u"chat_header_delete_local"_s)),
                 InboxMutationSummary{});
        QCOMPARE(awaitEngine(_engine->removeConversationLocally(QString(), QString(), u"chat_header_delete_local"_s)),
                 InboxMutationSummary{});
    }

    // The time-out grows per attempt and the delays double up to 30 s.
    void attemptTimeoutsAndRetryDelays() {
        const QList<qint64> timeouts{seconds(2), seconds(3), seconds(5), seconds(8), seconds(8)};
        const QList<qint64> delays{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30)};
        for (int n = 1; n <= timeouts.size(); ++n) QCOMPARE(supportConversationFetchTimeout(n), timeouts[n - 1]);
        for (int n = 1; n <= delays.size(); ++n) QCOMPARE(supportConversationRetryDelay(n), delays[n - 1]);
        QCOMPARE(supportConversationRetryDelay(0), seconds(1));
        QCOMPARE(mergeSupportConversationRetryPriority(SupportConversationRetryPriority::background,
                                                       SupportConversationRetryPriority::visible),
                 SupportConversationRetryPriority::visible);
        QCOMPARE(mergeSupportConversationRetryPriority(SupportConversationRetryPriority::visible,
                                                       SupportConversationRetryPriority::background),
                 SupportConversationRetryPriority::visible);
    }

    // The next retry: visible before background, then the earlier due time, the lower attempt,
    // the state created first; with `dueOnly` only those due.
    void theNextRetry() {
        QHash<QString, SupportConversationRetryState> states;
        const auto add = [&](const QString &id, SupportConversationRetryPriority priority, qint64 dueIn, int attempt, qint64 order) {
            SupportConversationRetryState s;
            s.conversationId = id;
            s.priority = priority;
            s.nextAttemptAt = _now.plusMicros(dueIn);
            s.attempt = attempt;
            s.createdOrder = order;
            states.insert(id, s);
        };
        add(u"background-early"_s, SupportConversationRetryPriority::background, -seconds(10), 1, 1);
        add(u"visible-late"_s, SupportConversationRetryPriority::visible, seconds(5), 1, 2);
        add(u"visible-early-3"_s, SupportConversationRetryPriority::visible, 0, 3, 3);
        add(u"visible-early-2-b"_s, SupportConversationRetryPriority::visible, 0, 2, 5);
        add(u"visible-early-2-a"_s, SupportConversationRetryPriority::visible, 0, 2, 4);
        QCOMPARE(nextSupportConversationRetry(states, _now, false), std::optional<QString>(u"visible-early-2-a"_s));
        states[u"visible-early-2-a"_s].inFlight = true;
        QCOMPARE(nextSupportConversationRetry(states, _now, false), std::optional<QString>(u"visible-early-2-b"_s));
        states.remove(u"visible-early-2-b"_s);
        states.remove(u"visible-early-3"_s);
        QCOMPARE(nextSupportConversationRetry(states, _now, false), std::optional<QString>(u"visible-late"_s));
        QCOMPARE(nextSupportConversationRetry(states, _now, true), std::optional<QString>(u"background-early"_s));
        states.remove(u"background-early"_s);
        QCOMPARE(nextSupportConversationRetry(states, _now, true), std::nullopt);
    }

    // A conversation the backend does not have: retried after 1, 2, 4, 8, 16, then 30 s, 20
    // attempts in all, then dropped.
    void aMissingConversationIsRetriedTwentyTimes() {
        QVERIFY(startWith(2));
        const QString missing = u"e0000000-0000-4000-8000-0000000000ff"_s;
        QCOMPARE(awaitEngine(_engine->fetchSupportConversationById(missing, u"support_light_refresh_fetch"_s, false, {})),
                 std::nullopt);
        for (int attempt = 1; attempt < kSupportConversationMaxAttempts; ++attempt) {
            const std::optional<SupportConversationRetryState> state = _engine->supportConversationRetryState(missing);
            QVERIFY(state);
            QCOMPARE(state->attempt, attempt);
            QCOMPARE(state->nextAttemptAt.microsSince(_fx.clock.now()), supportConversationRetryDelay(attempt));
            _fx.clock.advance(supportConversationRetryDelay(attempt) - 1);
            QCoreApplication::processEvents();
            QCOMPARE(_engine->supportConversationRetryState(missing)->attempt, attempt); // not before its time
            _fx.clock.advance(1);
            QVERIFY(spinUntil([&] {
                const std::optional<SupportConversationRetryState> next = _engine->supportConversationRetryState(missing);
                return !next || (next->attempt == attempt + 1 && !next->inFlight);
            }));
        }
        QVERIFY(!_engine->supportConversationRetryState(missing));
        QCOMPARE(_fx.calls(kHeadersRpc.toLatin1().constData()).size(), kSupportConversationMaxAttempts);
    }

    // A retry that falls due while a window loads waits for it, looking again every 250 ms.
    void aRetryWaitsWhileAWindowLoads() {
        QVERIFY(startWith(2));
        const QString missing = u"e0000000-0000-4000-8000-0000000000fe"_s;
        QCOMPARE(awaitEngine(_engine->fetchSupportConversationById(missing, u"support_light_refresh_fetch"_s, false, {})),
                 std::nullopt);
        QCOMPARE(_fx.calls(kHeadersRpc.toLatin1().constData()).size(), 1);
        const QString window = u"support_inbox_window_keyset_v3"_s;
        standin::StandinServer *server = _fx.server.get();
        auto calls = std::make_shared<int>(0);
        _fx.server->onRpc(window,
                          [server, calls, window](const standin::Request &request) {
                              standin::Response answer = standin::supportInboxWindowAnswer(*server, request, window);
                              if (++*calls == 1) answer.withDelay(seconds(3));
                              return answer;
                          },
                          QString::fromLatin1(kChat));
        const InboxSyncService::SyncArgs args = argsFor(u"today"_s);
        const QString key = _engine->windowKeyFor(args);
        _engine->sync(args);
        QVERIFY(_fx.waitForCalls(window.toLatin1().constData(), 1));
        for (int quarter = 0; quarter < 11; ++quarter) {
            _fx.clock.advance(millis(250));
            QCoreApplication::processEvents();
        }
        // 2.75 s: due since 1 s, still waiting for the window.
        QCOMPARE(_fx.calls(kHeadersRpc.toLatin1().constData()).size(), 1);
        QVERIFY(_engine->isBusy(key));
        _fx.clock.advance(millis(250));
        QVERIFY(spinUntil([&] { return !_engine->isBusy(key); }));
        QCOMPARE(_fx.calls(kHeadersRpc.toLatin1().constData()).size(), 1);
        _fx.clock.advance(millis(250));
        QVERIFY(spinUntil([&] { return _fx.calls(kHeadersRpc.toLatin1().constData()).size() == 2; }));
    }

    // The first attempt times out at 2 s; the retry a second later has 3 s and finds the row
    // (through the older header read), which ends its retries and patches it into the window.
    void aTimedOutReadIsRetriedWithALongerTimeout() {
        QVERIFY(startWith(3));
        const QString key = load(u"today"_s);
        auto calls = std::make_shared<int>(0);
        _fx.server->onRpc(kHeadersRpc,
                          [calls](const standin::Request &) {
                              if (++*calls == 1) return standin::Response::json(Json::array()).withDelay(seconds(3));
                              return standin::Response::postgrestError(404, u"PGRST202"_s, u"Could not find the function"_s);
                          },
                          QString::fromLatin1(kChat));
        const QString id = u"e0000000-0000-4000-8000-0000000000ee"_s;
        Json row = conversation(id, u"whatsapp"_s, _now.toIsoUtcMicros());
        Json table = _fx.server->tableRows(u"conversations"_s, QString::fromLatin1(kChat));
        table.push_back(row);
        _fx.server->setTable(u"conversations"_s, table, QString::fromLatin1(kChat));
        auto first = started(_engine->fetchSupportConversationById(id, u"support_light_refresh_fetch"_s, true, {}));
        QVERIFY(_fx.waitForCalls(kHeadersRpc.toLatin1().constData(), 1));
        _fx.clock.advance(seconds(2));
        QVERIFY(spinUntil([&] { return first->has_value(); }));
        QCOMPARE(**first, std::nullopt);
        QCOMPARE(_engine->supportConversationRetryState(id)->attempt, 1);
        QVERIFY(!idsOf(key).contains(id));
        _fx.clock.advance(seconds(1));
        QVERIFY(spinUntil([&] { return !_engine->supportConversationRetryState(id).has_value(); }));
        QVERIFY(spinUntil([&] { return idsOf(key).value(0) == id; }));
        QCOMPARE(*calls, 2);
    }

    // Two reads of one id in a row: the first answer comes after the second attempt began and
    // is dropped; the second is used, and nothing is retried.
    void anOvertakenAnswerIsDropped() {
        QVERIFY(startWith(3));
        const QString id = patchConversationId(1);
        auto first = started(_engine->fetchSupportConversationById(id, u"support_light_refresh_fetch"_s, false, {}));
        auto second = started(_engine->fetchSupportConversationById(id, u"support_light_refresh_fetch"_s, false, {}));
        QVERIFY(spinUntil([&] { return first->has_value() && second->has_value(); }));
        QCOMPARE(**first, std::nullopt);
        QVERIFY(second->value().has_value());
        QCOMPARE(second->value()->fields().id, id);
        QVERIFY(!_engine->supportConversationRetryState(id));
    }
};

KAVELIN_TEST(PatchFetchTest)
#include "patch_fetch_test.moc"
