#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"
#include "../inbox_sync/engine_timers.h"

#include "chat_page/chat_header_support.h"
#include "inbox_sync/inbox_sync_service.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

// Used for the server's conversation, the opening row and every lookup: the header can find the
// engine's copy only if the ids agree.
const QString kEngineConv = QStringLiteral("c-01");

// Gives null when the list has no such row, which lets the test tell a window that lacks the
// conversation from one holding old values.
const InboxConversationLocalFields *engineRowOf(const QList<InboxConversationLocal> &rows, const QString &id) {
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id) return &row.fields();
    return nullptr;
}

// Turns a task without a result into one that yields true, so that the holder returned by
// started() has a value to report once the work is over. The task is taken by value and so lives
// in this coroutine's frame while it is awaited.
Task<bool> engineDone(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace

// The chat header's row is the engine's: its windows' copy shown, local patches landing in
// them, and the refresh by id going through the engine's single-conversation refresh.
class ChatHeaderEngineTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    // A fixed time keeps the date filter and the timestamps the same on every run.
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<InboxSyncService> _sync;
    QString _key;

    // The engine with one support window over the stand-in's conversation (or none).
    bool startEngine(bool withWindow) {
        // The conversation is dated 60 s before the clock, at 11:59:00, which is well inside the
        // two-hour filter used below; an older one could be left out of the window.
        if (!_fx.start(Json::array({conversation(kEngineConv, QStringLiteral("whatsapp"),
                                                 _now.plusMicros(-seconds(60)).toIsoUtcMicros())})))
            return false;
        standin::installSupportByIdRpcs(*_fx.server);
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        _sync = std::make_unique<InboxSyncService>(options);
        // Stops with a working engine that has synchronised no list, so _key stays empty.
        if (!withWindow) return true;
        InboxSyncService::SyncArgs args;
        args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        // The key is derived from the same arguments that sync() receives; a key made from others
        // would name a different window.
        _key = _sync->windowKeyFor(args);
        const auto finished = started(engineDone(_sync->sync(args)));
        // Waits for the task to end and for the engine to leave its busy state, so that no test
        // starts while the window may still change.
        return spinUntil([&] { return finished->has_value() && !_sync->isBusy(_key); });
    }

    // The row the page was opened with: older than the server's.
    static InboxConversationLocal openingRow() {
        InboxConversationLocalFields f;
        f.id = kEngineConv;
        f.source = QStringLiteral("teamSupport");
        f.channel = QStringLiteral("whatsapp");
        // Differs from the name on the server, and that difference is how the tests tell which
        // copy is being shown.
        f.displayName = QStringLiteral("Nom de l'ouverture");
        return InboxConversationLocal(f);
    }

    ChatHeaderSupport::Dependencies deps() {
        ChatHeaderSupport::Dependencies d;
        d.client = _fx.client.get();
        d.clock = &_fx.clock;
        d.inboxSync = _sync.get();
        return d;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Set before startEngine(), which hands this clock to the engine.
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        if (_sync) inboxsynctest::fireLeftoverEngineTimers(_fx.clock);
        _sync.reset();
        _fx.stop();
    }

    // A window shows the conversation: the header reads that copy, patches it there, and a
    // refresh brings the server's later label through the engine.
    void theHeaderReadsAndPatchesTheEnginesRow() {
        QVERIFY(startEngine(true));
        QVERIFY(engineRowOf(_sync->window(_key), kEngineConv));
        ChatHeaderSupport support(QStringLiteral("whatsapp"), openingRow(), deps());
        // The server's name and not the opening one: the window's copy wins although the support
        // was built with another row.
        QCOMPARE(support.peekConversationById(kEngineConv)->fields().displayName, QStringLiteral("Client c-01"));

        support.applySupportPatchByConversationId(QStringLiteral("whatsapp"), kEngineConv,
                                                  [](InboxConversationLocalFields &row, Instant) { row.unreadCount = 5; },
                                                  QStringLiteral("chat_header_labels_local"));
        QVERIFY(spinUntil([&] {
            // Looks in the engine's window and not in the support, which proves that the patch was
            // written there and not kept beside it.
            const InboxConversationLocalFields *row = engineRowOf(_sync->window(_key), kEngineConv);
            return row && row->unreadCount == 5;
        }));
        QCOMPARE(support.peekConversationById(kEngineConv)->fields().unreadCount, 5);

        // Changes the server only. The new updated_at is 60 s later than the first one, so the
        // refreshed row counts as newer than the engine's copy.
        _fx.server->updateRows(
            QStringLiteral("conversations"), [](const Json &) { return true; },
            Json{{"label_ids", Json::array({"lbl-qd"})}, {"updated_at", _now.toIsoUtcMicros().toStdString()}},
            QString::fromLatin1(kChat));
        // Attached after the local patch, so the single signal expected below is the one caused by
        // the refresh.
        QSignalSpy changed(&support, &ChatHeaderSupport::rowChanged);
        LogCapture log;
        QVERIFY(await(support.refreshConversationById(kEngineConv, QStringLiteral("whatsapp"),
                                                      QStringLiteral("chat_header_queue_delay_refresh"))));
        QCOMPARE(support.peekConversationById(kEngineConv)->fields().labelIds, QStringList{QStringLiteral("lbl-qd")});
        QCOMPARE(engineRowOf(_sync->window(_key), kEngineConv)->labelIds, QStringList{QStringLiteral("lbl-qd")});
        QCOMPARE(changed.size(), 1);
        QVERIFY(log.contains(QStringLiteral("[InboxSync] mutation-refresh[chat_header_queue_delay_refresh] conv=c-01 ok=true")));
    }

    // No window shows it (the page's own engine reads no list): the refresh reads nothing and
    // answers false, the row the page holds stays shown and takes the local patches.
    void withoutAWindowThePagesRowStays() {
        QVERIFY(startEngine(false));
        ChatHeaderSupport support(QStringLiteral("whatsapp"), openingRow(), deps());
        // Drops the requests made so far, so that the empty list checked below speaks for the
        // refresh alone.
        _fx.server->clearRequests();
        LogCapture log;
        QVERIFY(!await(support.refreshConversationById(kEngineConv, QStringLiteral("whatsapp"), QStringLiteral("assignment_lost"))));
        QVERIFY(log.contains(QStringLiteral("[InboxSync] mutation-refresh[assignment_lost] conv=c-01 ok=false")));
        QVERIFY(_fx.calls("support_conversation_headers_by_ids_v1").isEmpty());
        // There is no engine row to receive this patch, so it goes to the row the support holds.
        // Its reason is recorded, and the opening name must survive since only the unread count is
        // touched.
        support.applySupportPatchByConversationId(QStringLiteral("whatsapp"), kEngineConv,
                                                  [](InboxConversationLocalFields &row, Instant) { row.unreadCount = 0; },
                                                  QStringLiteral("chat_header_archive_local"));
        QCOMPARE(support.peekConversationById(kEngineConv)->fields().displayName, QStringLiteral("Nom de l'ouverture"));
        QCOMPARE(support.lastPatchReason(), QStringLiteral("chat_header_archive_local"));
    }
};

KAVELIN_TEST(ChatHeaderEngineTest)
#include "chat_header_engine_test.moc"
