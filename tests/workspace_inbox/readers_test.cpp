#include "support/test_registry.h"
#include "inbox_standin_fixture.h"
#include "inbox_test_support.h"

#include "workspace_inbox/kavelin_workspace_identity_hydration.h"
#include "workspace_inbox/kavelin_workspace_identity_merge.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_exact_reader.h"
#include "workspace_inbox/kavelin_workspace_inbox_list_reader.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include <QCoreApplication>

using namespace kavelin::workspace_inbox;

using standin::Request;
using standin::Response;

namespace {

const QString kChatSchema = QStringLiteral("chat");

// Reduces an error to the text of what(), since the readers' failures are compared by their code
// string. A null pointer is handled first because std::rethrow_exception must not be given one.
// Anything not derived from std::exception becomes "?".
QString readerCode(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("?");
}

// Without a name the display_name key is left out entirely, not set to null or an empty string.
// The identity tests rely on this to build rows that carry a phone number but no name.
Json conversationRow(const char *id, const char *at, const char *name = nullptr) {
    Json row{{"id", id}, {"workspace_id", kWorkspaceA}, {"channel", "whatsapp"}, {"status", "open"},
             {"last_message_at", at}, {"phone", "+237670000001"}};
    if (name) row["display_name"] = name;
    return row;
}

// The text repeats the id, and the conversation defaults to c1. Passing another conversation gives
// a row that does not belong to the one being read, as the scope check needs.
Json messageRow(const char *id, const char *at, const char *conversation = "c1") {
    return Json{{"id", id}, {"conversation_id", conversation}, {"workspace_id", kWorkspaceA}, {"type", "text"},
                {"text", id}, {"created_at", at}};
}

// Lets the loop run what is ready without waiting for anything new.
void drainEvents() {
    // One pass can queue work for the next, so several are made; the fixed count guarantees an
    // end. Call it before asserting that something has not happened, otherwise the check could
    // pass merely because the event was still waiting.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

// Qt Test runs init before and cleanup after each test slot, so no cache entry, table or replaced
// function is meant to carry over from one test to another.
class ReadersTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(_fx.start());
        const QString agent = _fx.addAgent(QStringLiteral("agent@kavelin.test"));
        // Ties the new user to workspace A through its user_id. The row needs the id returned by
        // addAgent, so the agent is created first.
        _fx.server->setTable(QStringLiteral("agents"),
                             Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspaceA}}}), kChatSchema);
        _fx.signIn(QStringLiteral("agent@kavelin.test"));
        // Transport and store are replaced before anything is built on them. The list reader comes
        // after the reconciler because it is handed a reference to it.
        _transport = KavelinWorkspaceInboxRpcTransport(_fx.client.get());
        _store = KavelinWorkspaceInboxCacheStore(*_fx.clock);
        _reconciler = std::make_unique<KavelinWorkspaceCacheReconciler>(_store, _transport);
        _list = std::make_unique<KavelinWorkspaceInboxListReader>(_transport, _store, *_reconciler, *_fx.clock);
        _messages = std::make_unique<KavelinWorkspaceMessageReader>(_transport, _store, *_fx.clock);
    }
    void cleanup() {
        // The list reader goes before the reconciler it was built with, and all three go before
        // the fixture whose client and clock they were given is stopped.
        _list.reset();
        _messages.reset();
        _reconciler.reset();
        _fx.stop();
    }

    void windowCachedUntilForced() {
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversationRow("c1", "2026-01-10T09:00:00Z", "Jean")}), kChatSchema);
        const KavelinWorkspaceInboxQuery root;
        QCOMPARE(await(_list->listWindow(kA, root, {}, {}, 30)).size(), 1);
        // The number is taken after the first read and used as a baseline. An unchanged count
        // after the second read shows that the page came from the cache.
        const int calls = windowCalls();
        QCOMPARE(await(_list->listWindow(kA, root, {}, {}, 30)).size(), 1);
        QCOMPARE(windowCalls(), calls);
        // A forced refresh in flight keeps the cached page from being served.
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                          [](const Request &) {
                              // The delay runs on the test clock, so the answer stays in flight
                              // until the clock is advanced below. That leaves room to try a
                              // second read in between.
                              return Response::json(Json::array({conversationRow("c1", "2026-01-10T09:00:00Z", "Jean")}))
                                  .withDelay(seconds(1));
                          },
                          kChatSchema);
        Task<QList<KavelinWorkspaceInboxItem>> refresh = _list->listWindow(kA, root, {}, {}, 30, true);
        // The refresh must have reached the server before the plain read is tried; otherwise that
        // read might run before the refresh counts as pending.
        QVERIFY(_fx.waitForRequests(windowPath(), calls + 1));
        // The plain read is refused with the pending code. It neither returns the old page nor
        // waits for the refresh; once the refresh has finished, the same call succeeds again.
        QCOMPARE(readerCode(awaitError(_list->listWindow(kA, root, {}, {}, 30))), QString::fromLatin1(workspace_codes::readPending));
        _fx.clock->advance(seconds(1));
        QCOMPARE(await(std::move(refresh)).size(), 1);
        QCOMPARE(await(_list->listWindow(kA, root, {}, {}, 30)).size(), 1);
    }

    // The first page of the unfiltered list coming back empty drops every cache of the workspace.
    void emptyRootPageClears() {
        _fx.server->setTable(QStringLiteral("conversations"), Json::array(), kChatSchema);
        // The revision is compared because the windows map alone would not show a clear: it holds
        // the new empty answer afterwards.
        const QString before = _transport.cacheRevision(kA);
        QVERIFY(await(_list->listWindow(kA, {}, {}, {}, 30)).isEmpty());
        QVERIFY(_transport.cacheRevision(kA) != before);
        // The answer is still stored and served.
        QVERIFY(_store.maps().windows.size() == 1);
    }

    void conversationLeftThePage() {
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversationRow("c1", "2026-01-10T09:00:00Z"), conversationRow("c2", "2026-01-10T10:00:00Z")}),
                             kChatSchema);
        KavelinWorkspaceInboxQuery filtered;
        // The rows say "whatsapp" while the filter says "wa", and both rows still match.
        filtered.channel = QStringLiteral("wa");
        QCOMPARE(await(_list->listWindow(kA, filtered, {}, {}, 30)).size(), 2);
        const QString before = _transport.cacheRevision(kA);
        _fx.server->setTable(QStringLiteral("conversations"), Json::array({conversationRow("c2", "2026-01-10T10:00:00Z")}), kChatSchema);
        // The forced page still holds c2, so the rule for an empty first page cannot explain the
        // new revision. What changed is that c1, listed before, is now missing.
        QCOMPARE(await(_list->listWindow(kA, filtered, {}, {}, 30, true)).size(), 1);
        QVERIFY(_transport.cacheRevision(kA) != before);
    }

    void listTimeout() {
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                          [](const Request &) { return Response::held(); }, kChatSchema);
        // A planted entry that serves as a witness: it must survive until the deadline and be gone
        // after it, which shows that a list time-out also drops cached counts.
        _store.maps().counts.insert(_transport.cacheKey(kA, QStringLiteral("counts_v2"), QStringLiteral("k")), {});
        Task<QList<KavelinWorkspaceInboxItem>> task = _list->listWindow(kA, {}, {}, {}, 30);
        QVERIFY(_fx.waitForRequests(windowPath(), 1));
        // The deadline is 30 s. At 29 s the planted entry must still be there, and one more second
        // ends the read.
        _fx.clock->advance(seconds(29));
        // Gives a timer that fired too early the chance to run, so the check on the next line
        // means something.
        drainEvents();
        QCOMPARE(_store.maps().counts.size(), 1);
        _fx.clock->advance(seconds(1));
        const std::exception_ptr error = awaitError(std::move(task));
        QCOMPARE(readerCode(error), QStringLiteral("KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT"));
        try {
            // Rethrown to check the type and the duration as well as the code. Only TimeoutError
            // is caught, so another type would escape and not pass unnoticed.
            std::rethrow_exception(error);
        } catch (const TimeoutError &timeout) {
            QCOMPARE(timeout.micros(), seconds(30));
        }
        QCOMPARE(_store.maps().counts.size(), 0);
        // No assertion surrounds this call: it passes by returning without throwing, which shows
        // that the timed-out read left this key usable.
        _transport.ensureLaneStable(kA, _transport.cacheKey(kA, QStringLiteral("item_family"), QStringLiteral("root::")));
    }

    void search() {
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversationRow("c1", "2026-01-10T09:00:00Z", "Jean Mbarga")}), kChatSchema);
        // A query that is blank once trimmed gives an empty list without a request.
        QVERIFY(await(_list->searchInbox(kA, QStringLiteral("   "))).isEmpty());
        QCOMPARE(searchCalls(), 0);
        QCOMPARE(await(_list->searchInbox(kA, QStringLiteral(" Jean "))).size(), 1);
        // " Jean " and "JEAN" share one cached answer, so the lookup ignores outer spaces and
        // case. The text sent to the server is only trimmed: the request below carries "Jean" with
        // its capital.
        QCOMPARE(await(_list->searchInbox(kA, QStringLiteral("JEAN"))).size(), 1);
        QCOMPARE(searchCalls(), 1);
        const auto sent = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_search_v2"));
        COMPARE_INBOX_JSON(*sent.first().json(), (Json{{"p_workspace_id", kWorkspaceA}, {"p_query", "Jean"}, {"p_limit", 50}}));
        // Text that looks like a phone number is sent in international form. Here the spaces go,
        // the leading 00 becomes +, and the 0 after 241 is dropped, which turns 00241 0 77 12 34
        // 56 into +24177123456.
        await(_list->searchInbox(kA, QStringLiteral("00241 0 77 12 34 56")));
        const auto phone = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_search_v2")).last();
        QCOMPARE(json::string((*phone.json())["p_query"]), QStringLiteral("+24177123456"));
    }

    void exactItem() {
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversationRow("c1", "2026-01-10T09:00:00Z", "Jean")}), kChatSchema);
        // The id is passed with spaces and in upper case on purpose: " C1 " must find the row
        // stored as c1. The row's display_name arrives as the conversation title.
        const auto item = await(getKavelinWorkspaceInboxItemExact(_store, QStringLiteral(" C1 "), *_reconciler, false,
                                                                  _transport, kA, _fx.clock.get()));
        QCOMPARE(item->conversation->title, QStringLiteral("Jean"));
        // Not visible is cached too: the second ask makes no call.
        const auto missing = await(getKavelinWorkspaceInboxItemExact(_store, QStringLiteral("c9"), *_reconciler, false,
                                                                     _transport, kA, _fx.clock.get()));
        QCOMPARE(missing, std::nullopt);
        // Baseline for the repeated question. "C9 " differs from "c9" only in case and spacing, so
        // it must hit the same cached absence.
        const int calls = int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2")).size());
        QCOMPARE(await(getKavelinWorkspaceInboxItemExact(_store, QStringLiteral("C9 "), *_reconciler, false, _transport, kA,
                                                         _fx.clock.get())),
                 std::nullopt);
        QCOMPARE(int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2")).size()), calls);
        // A list answer is no conversation.
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                          [](const Request &) { return Response::json(Json::array({conversationRow("c1", "2026-01-10T09:00:00Z")})); },
                          kChatSchema);
        // The read is forced because c1 was already fetched above, and its cached item would hide
        // the array answer. An array gives nullopt, not an error, even though it contains a
        // matching row.
        QCOMPARE(await(getKavelinWorkspaceInboxItemExact(_store, QStringLiteral("c1"), *_reconciler, true, _transport, kA,
                                                         _fx.clock.get())),
                 std::nullopt);
    }

    void countsReads() {
        _fx.server->setTable(QStringLiteral("conversations"), Json::array({conversationRow("c1", "2026-01-10T09:00:00Z")}), kChatSchema);
        const KavelinWorkspaceInboxQuery query;
        QCOMPARE(await(readKavelinWorkspaceCounts(_store, query, false, _transport, kA, _fx.clock.get())).total, 1);
        _fx.server->setTable(QStringLiteral("conversations"), Json::array(), kChatSchema);
        // The table is empty by now, yet the total is still 1 because the cached counts are
        // served. The forced read that follows sees the change and returns 0.
        QCOMPARE(await(readKavelinWorkspaceCounts(_store, query, false, _transport, kA, _fx.clock.get())).total, 1);
        QCOMPARE(await(readKavelinWorkspaceCounts(_store, query, true, _transport, kA, _fx.clock.get())).total, 0);
        // A time-out after 35 s keeps other cached counts.
        _fx.server->onRpc(QStringLiteral("kavelin_workspace_inbox_counts_multi_v1"), [](const Request &) { return Response::held(); },
                          kChatSchema);
        KavelinWorkspaceInboxQuery labelled;
        // With two labels the read goes to the multi-label counts function; the query without
        // labels in the next test uses the plain one. The held reply must therefore be registered
        // under the multi-label name.
        labelled.labelIds = {QStringLiteral("l1"), QStringLiteral("l2")};
        Task<KavelinWorkspaceInboxCounts> task = readKavelinWorkspaceCounts(_store, labelled, false, _transport, kA, _fx.clock.get());
        QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_workspace_inbox_counts_multi_v1"), 1));
        _fx.clock->advance(seconds(35));
        QCOMPARE(readerCode(awaitError(std::move(task))), QStringLiteral("KAVELIN_WORKSPACE_COUNTS_REQUEST_TIMEOUT"));
        // The one entry left belongs to the query without labels. The timed-out read adds nothing
        // and removes nothing, unlike a list time-out, which empties the counts.
        QCOMPARE(_store.maps().counts.size(), 1);
    }

    void countsDataInvalidated() {
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                          [](const Request &) {
                              // The answer is well formed and arrives in time, so the failure
                              // below can only come from what happens while it is on its way.
                              return Response::json(inboxJson(R"({"ok":true,"contract_version":"kavelin_confidential_counts_v2",
                                  "counts":{"total":0,"unread":0,"assigned":0,"mine":0,"unassigned":0,"open":0,"archived":0,
                                  "blacklisted":0,"channels":{"all":0}}})")).withDelay(seconds(1));
                          },
                          kChatSchema);
        Task<KavelinWorkspaceInboxCounts> task = readKavelinWorkspaceCounts(_store, {}, false, _transport, kA, _fx.clock.get());
        QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_counts_v2"), 1));
        // A list answer shows a changed projection.
        const auto confidential = KavelinWorkspaceInboxItem::fromMap(
            Json{{"conversation", Json{{"id", "c7"}, {"workspace_id", kWorkspaceB}}}}, kA);
        QVERIFY(_reconciler->acceptItems(kA, {confidential}, 99));
        _fx.clock->advance(seconds(1));
        QCOMPARE(readerCode(awaitError(std::move(task))), QString::fromLatin1(workspace_codes::dataInvalidated));
        // The late answer is dropped as well as refused: storing it would bring back counts from
        // before the invalidation.
        QCOMPARE(_store.maps().counts.size(), 0);
    }

    void messagePages() {
        _fx.server->setTable(QStringLiteral("conversations"), Json::array({conversationRow("c1", "2026-01-10T12:00:00Z")}), kChatSchema);
        Json live = Json::array();
        // Live messages at 10:00, 11:00 and 12:00, so m2 is the newest of the whole conversation.
        for (int i = 0; i < 3; ++i)
            live.push_back(messageRow(qPrintable(QStringLiteral("m%1").arg(i)), qPrintable(QStringLiteral("2026-01-10T1%1:00:00Z").arg(i))));
        Json archived = Json::array();
        for (int i = 0; i < 150; ++i) {
            // Archived rows step back one minute each (60,000,000 microseconds) from midnight on 9
            // January, so a000 is the newest and a149 the oldest. The zero padding keeps the text
            // order of the ids in line with their numbers.
            Json row = messageRow(qPrintable(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0'))),
                                  qPrintable(Instant::fromMicros(inboxAt("2026-01-09T00:00:00Z").micros() - qint64(i) * 60'000'000)
                                                 .toIsoUtc()));
            archived.push_back(row);
        }
        _fx.server->setTable(QStringLiteral("messages"), live, kChatSchema);
        _fx.server->setTable(QStringLiteral("messages_archive"), archived, kChatSchema);
        const auto first = await(_messages->listMessagePage(kA, QStringLiteral("C1"), {}, {}));
        // The page joins the 3 live messages with the 97 newest archived ones, a000 to a096. It is
        // sorted oldest first, so m2 comes last.
        QCOMPARE(first.messages.size(), 100);
        QCOMPARE(first.messages.last().id, QStringLiteral("m2"));
        QVERIFY(first.hasMore);
        // The cursor is the pair of time and id from the first page. The remaining 53 rows are
        // a097 to a149, and 100 + 53 covers all 153 without a repeat or a gap.
        const auto second = await(_messages->listMessagePage(kA, QStringLiteral("c1"), first.nextBeforeCreatedAt, first.nextBeforeId));
        QCOMPARE(second.messages.size(), 53);
        QVERIFY(!second.hasMore);
        QCOMPARE(second.messages.first().id, QStringLiteral("a149"));
        // The limits sent: page size 100 and the archive window.
        const auto archiveCall = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_archive_v2")).first();
        QCOMPARE((*archiveCall.json())["p_window_days"].get<int>(), 3650);
        // The archive is asked for a full 100 rows although 3 live messages already count towards
        // the page, so the surplus is cut after merging.
        QCOMPARE((*archiveCall.json())["p_limit"].get<int>(), 100);
    }

    void messageList() {
        _fx.server->setTable(QStringLiteral("conversations"), Json::array({conversationRow("c1", "2026-01-10T12:00:00Z")}), kChatSchema);
        _fx.server->setTable(QStringLiteral("messages"),
                             Json::array({messageRow("m1", "2026-01-10T10:00:00Z"), messageRow("m2", "2026-01-10T11:00:00Z")}),
                             kChatSchema);
        QCOMPARE(await(_messages->listMessages(kA, QStringLiteral("c1"), 20)).size(), 2);
        QCOMPARE(await(_messages->listMessages(kA, QStringLiteral("c1"), 500)).size(), 2);
        // The key keeps the limit as asked, 500, while the request below is capped at 100. The
        // entry for limit 20 is gone, so the larger read replaced it.
        QCOMPARE(_store.maps().messages.keys(), QStringList{_transport.cacheKey(kA, QStringLiteral("messages"), QStringLiteral("c1:500"))});
        const auto live = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2")).last();
        QCOMPARE((*live.json())["p_limit"].get<int>(), 100);
    }

    void messageScopeAndTimeouts() {
        // A row of another conversation fails the read.
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                          [](const Request &) { return Response::json(Json::array({messageRow("x", "2026-01-10T10:00:00Z", "c2")})); },
                          kChatSchema);
        QCOMPARE(readerCode(awaitError(_messages->listMessagePage(kA, QStringLiteral("c1"), {}, {}))),
                 QStringLiteral("KAVELIN_MESSAGE_CONVERSATION_SCOPE_MISMATCH"));
        // 10 s for the live answer and 10 s for the archive exceed the one 15 s deadline.
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                          [](const Request &) {
                              return Response::json(Json::array({messageRow("m", "2026-01-10T10:00:00Z")})).withDelay(seconds(10));
                          },
                          kChatSchema);
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_archive_v2"),
                          [](const Request &) {
                              return Response::json(Json{{"messages", Json::array()}, {"exhausted", true}}).withDelay(seconds(10));
                          },
                          kChatSchema);
        // The page read and the list read run against the same slow answers, but each has its own
        // time-out code.
        for (const bool page : {true, false}) {
            // Read anew in each round, since the server counts requests over the whole test.
            const int archiveCalls = int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_archive_v2")).size());
            std::exception_ptr error;
            if (page) {
                Task<KavelinWorkspaceMessagePage> task = _messages->listMessagePage(kA, QStringLiteral("c1"), {}, {});
                // The scope check above sent the first live request, so the page read sends the
                // second and the list read the third.
                QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2"), page ? 2 : 3));
                _fx.clock->advance(seconds(10));
                // The archive request must be out before the last 5 s pass. The read then fails 15
                // s after its start, halfway through the archive delay, which shows that the
                // second request gets no fresh deadline.
                QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_archive_v2"), archiveCalls + 1));
                _fx.clock->advance(seconds(5));
                error = awaitError(std::move(task));
                QCOMPARE(readerCode(error), QStringLiteral("KAVELIN_WORKSPACE_MESSAGE_PAGE_TIMEOUT"));
            } else {
                Task<QList<KavelinWorkspaceMessage>> task = _messages->listMessages(kA, QStringLiteral("c1"), 10);
                QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2"), 3));
                _fx.clock->advance(seconds(10));
                QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_archive_v2"), archiveCalls + 1));
                _fx.clock->advance(seconds(5));
                error = awaitError(std::move(task));
                QCOMPARE(readerCode(error), QStringLiteral("KAVELIN_WORKSPACE_MESSAGES_REQUEST_TIMEOUT"));
            }
            _fx.clock->advance(seconds(10)); // the aborted archive answer, if any, finds nobody
        }
        // Neither the scope mismatch nor the two time-outs may leave a cached message list behind.
        QVERIFY(_store.maps().messages.isEmpty());
    }

    void identityHydration() {
        Json rows = Json::array();
        for (int i = 0; i < 10; ++i) rows.push_back(conversationRow(qPrintable(QStringLiteral("c%1").arg(i)), "2026-01-10T09:00:00Z",
                                                                    qPrintable(QStringLiteral("Client %1").arg(i))));
        Json other = conversationRow("c3", "2026-01-10T09:00:00Z", "Autre");
        other["workspace_id"] = kWorkspaceB;
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                          [rows, other](const Request &request) {
                              const QString id = json::string((*request.json())["p_conversation_id"]);
                              if (id == QLatin1String("c3")) return Response::json(Json{{"row", other}}).withDelay(seconds(1));
                              if (id == QLatin1String("c4")) return Response::json(Json::object()).withDelay(seconds(1));
                              return Response::json(Json{{"row", rows[std::size_t(id.mid(1).toInt())]}}).withDelay(seconds(1));
                          },
                          kChatSchema);
        QList<KavelinWorkspaceInboxItem> weak;
        // Built from c9 down to c0, so the check on the result can tell input order from id order.
        for (int i = 9; i >= 0; --i)
            weak.append(KavelinWorkspaceInboxItem::fromMap(
                Json{{"conversation", conversationRow(qPrintable(QStringLiteral("c%1").arg(i)), "2026-01-10T09:00:00Z")},
                     {"contact", Json{{"phone_e164", "+237670000001"}}}},
                kA));
        QVERIFY(kavelinInboxIdentityNeedsHydration(weak.first()));
        KavelinWorkspaceIdentityHydrationCache cache(*_fx.clock);
        const QString path = QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2");
        // The cache is given only a clock, so this callback is its way to the server: it opens a
        // projection read on the transport for each load that needs one.
        KavelinWorkspaceIdentityHydrationCache::BeginRead begin = [this]() { return _transport.beginProjectionRead(kA, QStringLiteral("identity")); };
        Task<KavelinWorkspaceIdentityHydrationResult> task = cache.load(begin, weak, kA);
        // Ten items with at most four reads at a time give running totals of 4, 8 and 10. Each
        // advance of one second completes a batch and lets the next begin.
        for (const int expected : {4, 8, 10}) {
            QVERIFY(_fx.waitForRequests(path, expected));
            drainEvents();
            QCOMPARE(int(_fx.server->requestsTo(path).size()), expected); // never more than 4 in flight
            _fx.clock->advance(seconds(1));
        }
        const auto result = await(std::move(task));
        QStringList ids;
        for (const auto &item : result.items) ids.append(item.conversation->id);
        // Eight of the ten come back, in input order. c3 counts as failed because of its foreign
        // workspace; c4 counts as completed but has no item to show, which is what the
        // hidden-items check reports.
        QCOMPARE(ids, (QStringList{QStringLiteral("c9"), QStringLiteral("c8"), QStringLiteral("c7"), QStringLiteral("c6"),
                                   QStringLiteral("c5"), QStringLiteral("c2"), QStringLiteral("c1"), QStringLiteral("c0")}));
        QCOMPARE(result.failedIds, QSet<QString>{QStringLiteral("c3")});
        QVERIFY(result.completedIds.contains(QStringLiteral("c4")));
        QVERIFY(result.hasCompletedHiddenItems());
        QCOMPARE(result.items.first().resolvedIdentity().displayName, QStringLiteral("Client 9"));
        // Within 30 minutes the same rows come from the cache, without a call.
        const int calls = int(_fx.server->requestsTo(path).size());
        QList<KavelinWorkspaceInboxItem> cachedOnly = {weak.first()};
        const auto again = await(cache.load(begin, cachedOnly, kA));
        QCOMPARE(again.items.size(), 1);
        QCOMPARE(int(_fx.server->requestsTo(path).size()), calls);
        // After a data purge above their token, they are read again.
        cache.purgeWorkspaceEntries(kA, 1000);
        Task<KavelinWorkspaceIdentityHydrationResult> reread = cache.load(begin, cachedOnly, kA);
        QVERIFY(_fx.waitForRequests(path, calls + 1));
        _fx.clock->advance(seconds(1));
        // The purge mark also covers this read, although it began after the purge: the request
        // goes out, but its answer is refused as superseded.
        QCOMPARE(readerCode(awaitError(std::move(reread))), QStringLiteral("KAVELIN_WORKSPACE_IDENTITY_READ_SUPERSEDED"));
        // A full clear while reads are in flight stores nothing.
        KavelinWorkspaceIdentityHydrationCache fresh(*_fx.clock);
        Task<KavelinWorkspaceIdentityHydrationResult> cleared = fresh.load(begin, cachedOnly, kA);
        // One request came from the reread and one from the fresh cache, hence two above the
        // earlier number.
        QVERIFY(_fx.waitForRequests(path, calls + 2));
        fresh.clearWorkspace(kA);
        _fx.clock->advance(seconds(1));
        QCOMPARE(readerCode(awaitError(std::move(cleared))), QString::fromLatin1(workspace_codes::cacheInvalidated));
        QCOMPARE(fresh.entryCount(), 0);
    }

    void identityMerge() {
        const auto strong = KavelinWorkspaceInboxItem::fromMap(
            Json{{"conversation", conversationRow("c1", "2026-01-10T09:00:00Z", "Jean")},
                 {"contact", Json{{"display_name", "Jean Mbarga"}}}},
            kA);
        Json weakRow = conversationRow("c1", "2026-01-10T10:00:00Z");
        weakRow["unread_count"] = 3;
        // The empty sender name and the missing title in the newer row must not displace the names
        // already known.
        weakRow["sender_display_name"] = "";
        const auto weak = KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", weakRow}, {"contact", Json{{"phone_e164", "+237"}}}}, kA);
        // Identity and state come from different sides: the name stays that of the first item,
        // while the unread count of 3 is taken from the second.
        const auto merged = mergeKavelinWorkspaceInboxIdentity(strong, weak);
        QCOMPARE(merged.resolvedIdentity().displayName, QStringLiteral("Jean Mbarga"));
        QCOMPARE(merged.conversation->unreadCount, 3);
        const auto confidential = KavelinWorkspaceInboxItem::fromMap(
            Json{{"conversation", Json{{"id", "c1"}, {"workspace_id", kWorkspaceB}}}}, kA);
        // Confidentiality wins from either side, so merging can never uncover a conversation by
        // swapping the arguments.
        QVERIFY(mergeKavelinWorkspaceInboxIdentity(strong, confidential).conversation.isConfidential());
        QVERIFY(mergeKavelinWorkspaceInboxIdentity(confidential, strong).conversation.isConfidential());
        const auto untitled = KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversationRow("c1", "2026-01-10T09:00:00Z")}}, kA);
        // With the last argument true, a missing title in the second item counts as a real answer
        // and clears "Jean"; it is not filled in from the first.
        QCOMPARE(mergeKavelinWorkspaceInboxIdentity(strong, untitled, true).conversation->title, std::nullopt);
        // Both items come from identical rows, and only the letter case of the workspace id passed
        // in differs. That alone is enough to change the fingerprint.
        QVERIFY(kavelinInboxIdentityFingerprint(strong) != kavelinInboxIdentityFingerprint(
                                                               KavelinWorkspaceInboxItem::fromMap(
                                                                   Json{{"conversation", conversationRow("c1", "2026-01-10T09:00:00Z", "Jean")},
                                                                        {"contact", Json{{"display_name", "Jean Mbarga"}}}},
                                                                   QString::fromLatin1(kWorkspaceA).toUpper())));
    }

private:
    // Requests are looked up by their full path, while replies are registered under the bare
    // function name. The two must name the same function, or waiting for a request will not see
    // it.
    QString windowPath() const { return QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_window_v2"); }
    int windowCalls() const { return int(_fx.server->requestsTo(windowPath()).size()); }
    int searchCalls() const {
        return int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_search_v2")).size());
    }

    // Declared first and therefore destroyed last, because the transport is built on a raw pointer
    // to the fixture's client.
    InboxStandin _fx;
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    std::unique_ptr<KavelinWorkspaceCacheReconciler> _reconciler;
    std::unique_ptr<KavelinWorkspaceInboxListReader> _list;
    std::unique_ptr<KavelinWorkspaceMessageReader> _messages;
};

// The moc include has to follow the class, since a Q_OBJECT type defined in a source file needs
// its generated code in the same file.
KAVELIN_TEST(ReadersTest)
#include "readers_test.moc"
