#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "inbox_sync/inbox_sync_service.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

constexpr const char *kSupportRead = "support_mark_read_v5";
constexpr const char *kSupportUnread = "support_mark_unread_v5";
constexpr const char *kPersonalRead = "mark_read_v2";
constexpr const char *kPersonalUnread = "mark_unread_v2";

qint64 readStateUnreadOf(const QList<InboxConversationLocal> &rows, const QString &id) {
    for (const InboxConversationLocal &row : rows)
        if (row.fields().id == id) return row.fields().unreadCount;
    return -1;
}

} // namespace

// "Marquer comme lu" and "Marquer comme non lu" through the sync engine, against the stand-in:
// the function and parameters of each source, the badge of the default window (a new row, the
// published one untouched), the one-shot skip of an automatic read after an unread, the held
// send, refusals that change nothing, and ids that are never sent.
class ReadStateTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::shared_ptr<bool> _held = std::make_shared<bool>(false);
    QStringList _suppressed;

    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        std::shared_ptr<bool> held = _held;
        options.hasBlockingGuardHold = [held](QString) -> Task<bool> {
            const bool answer = *held;
            co_return answer;
        };
        options.suppressAutoRead = [this](const QString &id) { _suppressed.append(id); };
        return std::make_unique<InboxSyncService>(options);
    }

    static InboxSyncService::SyncArgs whatsapp() {
        InboxSyncService::SyncArgs a;
        a.channel = QStringLiteral("whatsapp");
        a.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        return a;
    }

    qint64 storedUnread(const QString &id) const {
        for (const Json &row : _fx.server->tableRows(QStringLiteral("conversations"), QString::fromLatin1(kChat)))
            if (row.value("id", std::string()) == id.toStdString()) return row.value("unread_count", qint64(-1));
        return -1;
    }

    // The personal functions answer as the hosted ones do when they took the mark.
    void scriptPersonal() {
        for (const char *rpc : {kPersonalRead, kPersonalUnread})
            _fx.server->onRpc(QString::fromLatin1(rpc), [](const standin::Request &) { return standin::Response::json(nullptr); },
                              QString::fromLatin1(kChat));
    }

    int readCalls() const {
        return int(_fx.calls(kSupportRead).size() + _fx.calls(kSupportUnread).size() + _fx.calls(kPersonalRead).size() +
                   _fx.calls(kPersonalUnread).size());
    }

    template<typename T>
    static T awaitValue(Task<T> task) {
        const auto out = started(std::move(task));
        if (!spinUntil([&] { return out->has_value(); })) throw std::runtime_error("task did not end");
        return **out;
    }

    static Task<bool> completed(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _fx.clock.setNow(_now);
        *_held = false;
        _suppressed.clear();
        Json rows = Json::array();
        rows.push_back(conversation(QStringLiteral("c-1"), QStringLiteral("whatsapp"),
                                    _now.plusMicros(-seconds(120)).toIsoUtcMicros(), Json{{"unread_count", 3}}));
        rows.push_back(conversation(QStringLiteral("c-2"), QStringLiteral("whatsapp"),
                                    _now.plusMicros(-seconds(240)).toIsoUtcMicros(), Json{{"unread_count", 0}}));
        rows.push_back(conversation(QStringLiteral("c-foreign"), QStringLiteral("whatsapp"),
                                    _now.plusMicros(-seconds(300)).toIsoUtcMicros(),
                                    Json{{"unread_count", 2}, {"workspace_id", "99999999-9999-4999-8999-999999999999"}}));
        QVERIFY(_fx.start(rows));
        standin::installSupportReadStateRpcs(*_fx.server);
    }
    void cleanup() { _fx.stop(); }

    // Each source and direction sends its own function with only its own parameters; the
    // support ones change the stored count; a personal read time is UTC with "Z".
    void eachSourceSendsItsFunction() {
        scriptPersonal();
        auto sync = engine();
        struct Case {
            InboxSource source;
            bool read;
            const char *rpc;
            QStringList keys;
        };
        const Case cases[] = {
            {InboxSource::teamSupport, true, kSupportRead, {"p_conversation_id"}},
            {InboxSource::teamSupport, false, kSupportUnread, {"p_conversation_id"}},
            {InboxSource::personal, true, kPersonalRead, {"conversation_id", "read_at"}},
            {InboxSource::personal, false, kPersonalUnread, {"conversation_id"}},
        };
        for (const Case &c : cases) {
            _fx.server->clearRequests();
            const InboxReadOutcome outcome =
                c.read ? awaitValue(sync->markRead(QStringLiteral("c-1"), QStringLiteral("whatsapp"), c.source))
                       : awaitValue(sync->markUnread(QStringLiteral("c-1"), QStringLiteral("whatsapp"), c.source));
            QCOMPARE(outcome, InboxReadOutcome::done);
            const QList<Json> bodies = _fx.bodies(c.rpc);
            QCOMPARE(bodies.size(), 1);
            QStringList keys;
            for (auto it = bodies.first().begin(); it != bodies.first().end(); ++it) keys.append(QString::fromStdString(it.key()));
            keys.sort();
            QCOMPARE(keys, c.keys);
            QCOMPARE(QString::fromStdString(bodies.first()[c.keys.first().toStdString()].get<std::string>()), QStringLiteral("c-1"));
            if (c.keys.contains(QStringLiteral("read_at")))
                QCOMPARE(QString::fromStdString(bodies.first()["read_at"].get<std::string>()), _now.toIsoUtc());
            if (c.source == InboxSource::teamSupport) QCOMPARE(storedUnread(QStringLiteral("c-1")), c.read ? 0 : 1);
            // The automatic read that follows an unread is skipped once; clear it for the next case.
            InboxMarkReadGuard::shared().consume(QStringLiteral("c-1"));
        }
        QVERIFY(_now.toIsoUtc().endsWith(QLatin1Char('Z')));
    }

    // The badge of the default window changes in a new row; the list handed out before keeps
    // its row; a conversation the window lacks still reaches the backend.
    void theDefaultWindowGetsANewBadge() {
        auto sync = engine();
        const QString key = sync->windowKeyFor(whatsapp());
        QCOMPARE(sync->defaultWindowKey(InboxSource::teamSupport, QStringLiteral("whatsapp")), key);
        const auto synced = started(completed(sync->sync(whatsapp())));
        QVERIFY(spinUntil([&] { return synced->has_value() && !sync->isBusy(key); }));
        const QList<InboxConversationLocal> before = sync->window(key);
        QCOMPARE(readStateUnreadOf(before, QStringLiteral("c-1")), 3);

        QList<QList<InboxConversationLocal>> published;
        sync->setWindowListener([&](const QString &k, const QList<InboxConversationLocal> &rows) {
            if (k == key) published.append(rows);
        });
        QCOMPARE(awaitValue(sync->markRead(QStringLiteral("c-1"), QStringLiteral("whatsapp"), InboxSource::teamSupport)),
                 InboxReadOutcome::done);
        QVERIFY(!published.isEmpty());
        QCOMPARE(readStateUnreadOf(published.first(), QStringLiteral("c-1")), 0);
        QCOMPARE(readStateUnreadOf(before, QStringLiteral("c-1")), 3);
        // The resync of the window reads it again.
        QVERIFY(spinUntil([&] { return !sync->isBusy(key); }));
        QCOMPARE(readStateUnreadOf(sync->window(key), QStringLiteral("c-1")), 0);

        QCOMPARE(awaitValue(sync->markUnread(QStringLiteral("c-2"), QStringLiteral("whatsapp"), InboxSource::teamSupport)),
                 InboxReadOutcome::done);
        QCOMPARE(readStateUnreadOf(sync->window(key), QStringLiteral("c-2")), 1);
        QCOMPARE(_suppressed, QStringList{QStringLiteral("c-2")});
        QVERIFY(spinUntil([&] { return !sync->isBusy(key); }));
    }

    // After an unread, the next automatic read is skipped once (no call) and the one after is
    // sent; an explicit read is always sent. An unread without a channel sets both skips and
    // changes no window.
    void anAutomaticReadAfterAnUnreadIsSkippedOnce() {
        auto sync = engine();
        const auto read = [&](InboxReadTrigger trigger) {
            return awaitValue(sync->markRead(QStringLiteral("c-1"), QStringLiteral("whatsapp"), InboxSource::teamSupport, trigger));
        };
        QCOMPARE(awaitValue(sync->markUnread(QStringLiteral("c-1"), std::nullopt, InboxSource::teamSupport)), InboxReadOutcome::done);
        QCOMPARE(_suppressed, QStringList{QStringLiteral("c-1")});
        QVERIFY(sync->window(sync->defaultWindowKey(InboxSource::teamSupport, QStringLiteral("whatsapp"))).isEmpty());
        _fx.server->clearRequests();
        QCOMPARE(read(InboxReadTrigger::automatic), InboxReadOutcome::skippedOnce);
        QCOMPARE(readCalls(), 0);
        QCOMPARE(read(InboxReadTrigger::automatic), InboxReadOutcome::done);
        QCOMPARE(readCalls(), 1);

        QCOMPARE(awaitValue(sync->markUnread(QStringLiteral("c-1"), std::nullopt, InboxSource::teamSupport)), InboxReadOutcome::done);
        _fx.server->clearRequests();
        QCOMPARE(read(InboxReadTrigger::explicitAction), InboxReadOutcome::done);
        QCOMPARE(readCalls(), 1);
        // The explicit read used up the skip.
        QCOMPARE(read(InboxReadTrigger::automatic), InboxReadOutcome::done);
        QCOMPARE(readCalls(), 2);
    }

    // A read while a send of the conversation is held by a support guard sends nothing.
    void aHeldSendKeepsTheConversationUnread() {
        auto sync = engine();
        *_held = true;
        QCOMPARE(awaitValue(sync->markRead(QStringLiteral("c-1"), QStringLiteral("whatsapp"), InboxSource::teamSupport)),
                 InboxReadOutcome::heldBySend);
        QCOMPARE(readCalls(), 0);
        QCOMPARE(storedUnread(QStringLiteral("c-1")), 3);
    }

    // A refusal, a foreign conversation or a silent backend change nothing locally; a failed
    // unread leaves no skip behind.
    void refusalsChangeNothing() {
        auto sync = engine();
        const QString key = sync->windowKeyFor(whatsapp());
        const auto synced = started(completed(sync->sync(whatsapp())));
        QVERIFY(spinUntil([&] { return synced->has_value() && !sync->isBusy(key); }));

        QCOMPARE(awaitValue(sync->markRead(QStringLiteral("c-foreign"), QStringLiteral("whatsapp"), InboxSource::teamSupport)),
                 InboxReadOutcome::refused);
        QCOMPARE(storedUnread(QStringLiteral("c-foreign")), 2);

        _fx.server->onRpc(QString::fromLatin1(kSupportUnread),
                          [](const standin::Request &) {
                              return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("internal error"));
                          },
                          QString::fromLatin1(kChat));
        QCOMPARE(awaitValue(sync->markUnread(QStringLiteral("c-2"), QStringLiteral("whatsapp"), InboxSource::teamSupport)),
                 InboxReadOutcome::refused);
        QCOMPARE(readStateUnreadOf(sync->window(key), QStringLiteral("c-2")), 0);
        QVERIFY(_suppressed.isEmpty());
        QVERIFY(!InboxMarkReadGuard::shared().isSuppressed(QStringLiteral("c-2")));

        // A backend that never answers: the read gives up at its time-out.
        _fx.server->onRpc(QString::fromLatin1(kSupportRead), [](const standin::Request &) { return standin::Response::held(); },
                          QString::fromLatin1(kChat));
        const auto outcome = started(sync->markRead(QStringLiteral("c-1"), QStringLiteral("whatsapp"), InboxSource::teamSupport));
        QVERIFY(_fx.waitForCalls(kSupportRead, 1));
        _fx.clock.advance(seconds(10));
        QVERIFY(spinUntil([&] { return outcome->has_value(); }));
        QCOMPARE(**outcome, InboxReadOutcome::refused);
        QCOMPARE(readStateUnreadOf(sync->window(key), QStringLiteral("c-1")), 3);
    }

    // Blank, padded and malformed ids are never sent.
    void badIdsAreNotSent() {
        auto sync = engine();
        for (const QString &id : {QString(), QStringLiteral(" "), QStringLiteral(" c-1"), QStringLiteral("c-1;drop"),
                                  QStringLiteral("c/1")}) {
            QCOMPARE(awaitValue(sync->markRead(id, QStringLiteral("whatsapp"), InboxSource::teamSupport)), InboxReadOutcome::invalidId);
            QCOMPARE(awaitValue(sync->markUnread(id, QStringLiteral("whatsapp"), InboxSource::personal)), InboxReadOutcome::invalidId);
        }
        QCOMPARE(readCalls(), 0);
    }
};

KAVELIN_TEST(ReadStateTest)
#include "read_state_test.moc"
