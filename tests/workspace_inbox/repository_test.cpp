#include "support/test_registry.h"
#include "inbox_standin_fixture.h"
#include "inbox_test_support.h"
#include "page_store_fakes.h"

#include "workspace_inbox/kavelin_workspace_identity_merge.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

using namespace kavelin::workspace_inbox;

using standin::Request;
using standin::Response;

namespace repositorytest {

const QString kChat = QStringLiteral("chat");

// Builds the row used both as table content and as an RPC answer. Without a name the display_name
// key is absent, not null, which leaves the phone as the only identity in the row.
Json conversationRow(const QString &id, const char *workspace = kWorkspaceA, const char *name = nullptr) {
    Json row{{"id", id}, {"workspace_id", workspace}, {"channel", "whatsapp"}, {"status", "open"},
             {"last_message_at", "2026-01-10T09:00:00Z"}, {"phone", "+237670000001"}};
    if (name) row["display_name"] = name;
    return row;
}

// A list row whose only identity is the phone: the inbox screen sends it for a reload.
KavelinWorkspaceInboxItem weakItem(const QString &id) {
    // Neither the conversation nor the contact carries a name here, and
    // kavelinInboxIdentityNeedsHydration must say yes for such an item; the hydration test checks
    // that before relying on it.
    return KavelinWorkspaceInboxItem::fromMap(
        Json{{"conversation", conversationRow(id)}, {"contact", Json{{"phone_e164", "+237670000001"}}}}, kA);
}

// The message names conversation c1 whatever page it ends up in. One test stores such a page under
// c2 and reads it back, so in the memory cache the address comes from the arguments, not from the
// messages.
KavelinWorkspaceMessage messageAt(const char *id, const char *at) {
    KavelinWorkspaceMessage m;
    m.id = QString::fromLatin1(id);
    m.workspaceId = kA;
    m.conversationId = QStringLiteral("c1");
    m.createdAt = inboxAt(at);
    // The payload names the same workspace as the message and the scope passed beside it.
    m.confidentialProjection = KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, kA);
    return m;
}

KavelinWorkspaceMessagePage pageOf(std::initializer_list<KavelinWorkspaceMessage> messages) {
    KavelinWorkspaceMessagePage page;
    for (const auto &m : messages) page.messages.append(m);
    return page;
}

// A missing page and a page without messages both give an empty list, so tests that expect a miss
// compare the optional with std::nullopt instead.
QStringList idsOf(const std::optional<KavelinWorkspaceMessagePage> &page) {
    QStringList ids;
    if (page)
        for (const auto &m : page->messages) ids.append(m.id);
    return ids;
}

} // namespace repositorytest

// Covers the repository with pages in memory only: counters, list windows, identity hydration,
// time-outs and message pages. Qt Test runs init and cleanup around each test function and each
// data row, so a test starts with a new repository and cannot inherit cached entries from the one
// before.
class InboxRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(_fx.start());
        const QString agent = _fx.addAgent(QStringLiteral("agent@kavelin.test"));
        _fx.addAgent(QStringLiteral("autre@kavelin.test"));
        // The agents row ties the first user to workspace A. The second user gets no such row, and
        // the tests that sign that user in afterwards look only at local caches and revisions, not
        // at server data.
        _fx.server->setTable(QStringLiteral("agents"),
                             Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspaceA}}}), repositorytest::kChat);
        // One named conversation is the whole table: this is why counters give 1, a list window
        // has one item and hydration finds the name Jean.
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({repositorytest::conversationRow(QStringLiteral("c1"), kWorkspaceA, "Jean")}), repositorytest::kChat);
        _fx.signIn(QStringLiteral("agent@kavelin.test"));
        _repository = std::make_unique<KavelinWorkspaceInboxRepository>(KavelinWorkspaceInboxRepository::Dependencies{
            .client = _fx.client.get(), .clock = _fx.clock.get(), .persistentPages = false});
    }
    void cleanup() {
        // The repository goes first because it still points at the client and clock that the
        // fixture owns.
        _repository.reset();
        _fx.stop();
    }

    void countsCachedUntilRefresh() {
        // The same default query is reused, so each call asks for the same cached counters.
        const KavelinWorkspaceInboxQuery query;
        QCOMPARE(await(_repository->counts(kA, query)).total, 1);
        // Emptying the table after the first read makes the two sources tell themselves apart: a
        // cached answer still says 1, a new one says 0.
        _fx.server->setTable(QStringLiteral("conversations"), Json::array(), repositorytest::kChat);
        QCOMPARE(await(_repository->counts(kA, query)).total, 1);
        // Two calls so far but one request, so the second total of 1 came from the cache.
        QCOMPARE(calls("kavelin_confidential_support_inbox_counts_v2"), 1);
        // Passing true skips the cached counters. Both refreshes reach the server even though the
        // first has just stored a new answer, which makes 1 + 2 = 3 requests.
        QCOMPARE(await(_repository->counts(kA, query, true)).total, 0);
        QCOMPARE(await(_repository->counts(kA, query, true)).total, 0);
        QCOMPARE(calls("kavelin_confidential_support_inbox_counts_v2"), 3);
    }

    // The revision moves with clears and data invalidations, never with ordinary reads.
    void cacheRevision() {
        // The starting revision is the baseline; two list reads, an exact read and a counters read
        // follow and must leave the string as it was.
        const QString start = _repository->inboxCacheRevision(kA);
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30)).size(), 1);
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30)).size(), 1);
        QVERIFY(await(_repository->getInboxItem(kA, QStringLiteral("c1"))).has_value());
        (void)await(_repository->counts(kA, {}));
        QCOMPARE(_repository->inboxCacheRevision(kA), start);

        // A clear has two visible effects: the revision changes, so holders of the old string can
        // notice, and the windows and counters filled by the reads above are gone.
        _repository->clearWorkspace(kA);
        const QString cleared = _repository->inboxCacheRevision(kA);
        QVERIFY(cleared != start);
        QVERIFY(_repository->cacheStore().maps().windows.isEmpty());
        QVERIFY(_repository->cacheStore().maps().counts.isEmpty());

        // The same conversation now answered as another workspace's client: a changed projection.
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                          [](const Request &) {
                              Json row = repositorytest::conversationRow(QStringLiteral("c1"));
                              // The row is read for workspace A but names workspace B as the
                              // client's, so the projection to record for c1 differs from the one
                              // seen earlier.
                              row["confidential_client_workspace_id"] = kWorkspaceB;
                              return Response::json(Json::array({row}));
                          },
                          repositorytest::kChat);
        // The final argument forces a server read; without it the second and third calls could be
        // answered from the window cache and would record no projection.
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30, true)).size(), 1);
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30, true)).size(), 1);
        // Taken after two reads, so the test does not fix which of them moved the revision. What
        // it does fix is that a third identical answer leaves it alone: only a change counts, not
        // a repeat.
        const QString invalidated = _repository->inboxCacheRevision(kA);
        QVERIFY(invalidated != cleared);
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30, true)).size(), 1);
        QCOMPARE(_repository->inboxCacheRevision(kA), invalidated);

        // Another user has another revision for the same workspace.
        _fx.signIn(QStringLiteral("autre@kavelin.test"));
        // No read happens after the sign-in; the user alone is enough to make the revision differ.
        QVERIFY(_repository->inboxCacheRevision(kA) != invalidated);
    }

    void hydrationFromCacheBeginsNoRead() {
        const QList<KavelinWorkspaceInboxItem> weak{repositorytest::weakItem(QStringLiteral("c1"))};
        // Guards the premise: if the item already counted as identified, the request counts below
        // would prove nothing.
        QVERIFY(kavelinInboxIdentityNeedsHydration(weak.first()));
        const auto first = await(_repository->hydrateIdentities(kA, weak));
        // loadedItems holds what this call fetched from the server, while items holds the full
        // result, so the first run reports c1 in both.
        QCOMPARE(first.loadedItems.size(), 1);
        QVERIFY(!first.hasFailures());
        QCOMPARE(first.items.first().resolvedIdentity().displayName, QStringLiteral("Jean"));
        QCOMPARE(calls("kavelin_confidential_conversation_v2"), 1);

        // Puts a window in the cache, so the last check can show that the second hydration does
        // not drop it.
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30)).size(), 1);
        const QString revision = _repository->inboxCacheRevision(kA);
        const auto again = await(_repository->hydrateIdentities(kA, weak));
        QCOMPARE(again.items.size(), 1);
        // The weak item goes in again and an item comes out, but nothing is loaded: the exact RPC
        // stays at one call and the revision does not move. A screen that repeats hydration
        // therefore does not invalidate itself.
        QVERIFY(again.loadedItems.isEmpty());
        QCOMPARE(calls("kavelin_confidential_conversation_v2"), 1);
        QCOMPARE(_repository->inboxCacheRevision(kA), revision);
        QCOMPARE(_repository->cacheStore().maps().windows.size(), 1);
    }

    // One failed row clears the workspace's caches although the other rows were read.
    void hydrationFailureClearsWorkspace() {
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                          [](const Request &request) {
                              const QString id = json::string((*request.json())["p_conversation_id"]);
                              // c2 is answered with a row of workspace B although A asked for it.
                              // That mismatch is what makes c2 fail; the request itself succeeds.
                              if (id == QLatin1String("c2"))
                                  return Response::json(Json{{"row", repositorytest::conversationRow(id, kWorkspaceB)}});
                              return Response::json(Json{{"row", repositorytest::conversationRow(id, kWorkspaceA, "Jean")}});
                          },
                          repositorytest::kChat);
        // Fills the window cache first, otherwise the later check for an empty map would hold
        // without any clear.
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30)).size(), 1);
        const QString revision = _repository->inboxCacheRevision(kA);
        const auto result = await(_repository->hydrateIdentities(
            kA, {repositorytest::weakItem(QStringLiteral("c1")), repositorytest::weakItem(QStringLiteral("c2"))}));
        // A failed row is reported by id and not thrown. Two items go in, c1 comes back in items
        // and c2 appears only in failedIds.
        QCOMPARE(result.failedIds, QSet<QString>{QStringLiteral("c2")});
        QCOMPARE(result.items.size(), 1);
        QVERIFY(_repository->cacheStore().maps().windows.isEmpty());
        // The changed revision tells other holders about the clear, just as the emptied window map
        // shows it here.
        QVERIFY(_repository->inboxCacheRevision(kA) != revision);
    }

    // A read that fails after the identity read began clears the workspace and passes the failure on.
    void hydrationReadInvalidatedClears() {
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                          [](const Request &request) {
                              // The answer is correct but one second late, which leaves time to
                              // clear the workspace while the read is in flight.
                              const QString id = json::string((*request.json())["p_conversation_id"]);
                              return Response::json(Json{{"row", repositorytest::conversationRow(id, kWorkspaceA, "Jean")}})
                                  .withDelay(seconds(1));
                          },
                          repositorytest::kChat);
        Task<KavelinWorkspaceIdentityHydrationResult> task =
            _repository->hydrateIdentities(kA, {repositorytest::weakItem(QStringLiteral("c1"))});
        // The request must have reached the server before the clear. Clearing earlier would test a
        // read that starts after the invalidation, which is a different case.
        QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2"), 1));
        // This is what overtakes the read; advancing the clock then lets the now unwanted answer
        // arrive.
        _repository->clearWorkspace(kA);
        _fx.clock->advance(seconds(1));
        // The exception text carries the error code. A hydration that ends normally gives an empty
        // string, so the comparison fails instead of passing silently.
        const QString code = [&] {
            try {
                (void)await(std::move(task));
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        }();
        // The code arrives as the transport defines it, so a caller can tell an overtaken read
        // from a row that merely failed and is listed in failedIds.
        QCOMPARE(code, QString::fromLatin1(workspace_codes::cacheInvalidated));
    }

    // Each read through the repository gives up after its own time with its own code.
    void readTimeouts_data() {
        // Each row names the call to make, the RPC that will be left unanswered, the limit in
        // seconds and the expected code.
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<int>("limitSeconds");
        QTest::addColumn<QString>("code");
        QTest::newRow("window") << "window" << "kavelin_confidential_support_inbox_window_v2" << 30
                                << "KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT";
        QTest::newRow("search") << "search" << "kavelin_confidential_support_inbox_search_v2" << 30
                                << "KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT";
        QTest::newRow("exact") << "exact" << "kavelin_confidential_conversation_v2" << 30
                               << "KAVELIN_WORKSPACE_EXACT_REQUEST_TIMEOUT";
        QTest::newRow("counts") << "counts" << "kavelin_confidential_support_inbox_counts_v2" << 35
                                << "KAVELIN_WORKSPACE_COUNTS_REQUEST_TIMEOUT";
        // The page read and the list read use the same RPC and the same 15 seconds but report
        // different codes, so the code tells which entry point gave up.
        QTest::newRow("message page") << "page" << "kavelin_confidential_messages_v2" << 15
                                      << "KAVELIN_WORKSPACE_MESSAGE_PAGE_TIMEOUT";
        QTest::newRow("message list") << "messages" << "kavelin_confidential_messages_v2" << 15
                                      << "KAVELIN_WORKSPACE_MESSAGES_REQUEST_TIMEOUT";
    }
    void readTimeouts() {
        QFETCH(QString, read);
        QFETCH(QString, rpc);
        QFETCH(int, limitSeconds);
        QFETCH(QString, code);
        // The server receives the request but sends no answer, so the repository's own limit is
        // what ends the read.
        _fx.server->onRpc(rpc, [](const Request &) { return Response::held(); }, repositorytest::kChat);
        const QString conversation = QStringLiteral("c1");
        // The lambda captures nothing and takes what it needs as parameters, since the closure is
        // a temporary that is gone after this statement while the coroutine may still be
        // suspended. Parameters are copied into the coroutine frame and stay valid; captures would
        // dangle.
        Task<void> task = [](KavelinWorkspaceInboxRepository *repository, QString read, QString conversation) -> Task<void> {
            if (read == QLatin1String("window")) (void)co_await repository->listWindow(kA, {}, {}, {}, 30);
            else if (read == QLatin1String("search")) (void)co_await repository->searchInbox(kA, QStringLiteral("Jean"));
            else if (read == QLatin1String("exact")) (void)co_await repository->getInboxItem(kA, conversation);
            else if (read == QLatin1String("counts")) (void)co_await repository->counts(kA, {});
            else if (read == QLatin1String("page"))
                (void)co_await repository->messageReader().listMessagePage(kA, conversation, {}, {});
            else (void)co_await repository->listMessages(kA, conversation, 20);
        }(_repository.get(), read, conversation);
        // Waits until the read is really in flight before moving the clock, so that the time
        // advanced counts against this read.
        QVERIFY(_fx.waitForRequests(QStringLiteral("/rest/v1/rpc/") + rpc, 1));
        // Stops one second short of the limit. For counters that is 34 of 35 seconds: the task
        // must still be pending, and the next single second must end it.
        _fx.clock->advance(seconds(limitSeconds - 1));
        // Lets queued events run first, so a time-out that fired too early would show up in the
        // check that follows.
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        _fx.clock->advance(seconds(1));
        // An empty string means that the read ended without an error, and it cannot equal any of
        // the expected codes.
        const QString failed = [&] {
            try {
                await(std::move(task));
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        }();
        QCOMPARE(failed, code);
    }

    void readersBuiltOnceAndShared() {
        // Addresses are compared, not contents: repeated calls must hand out the same reader
        // object.
        QCOMPARE(&_repository->listReader(), &_repository->listReader());
        QCOMPARE(&_repository->messageReader(), &_repository->messageReader());
        // Two repositories never share caches.
        KavelinWorkspaceInboxRepository other(
            {.client = _fx.client.get(), .clock = _fx.clock.get(), .persistentPages = false});
        // One list read fills a window in this repository and leaves the other one's map empty,
        // although both use the same client.
        QCOMPARE(await(_repository->listWindow(kA, {}, {}, {}, 30)).size(), 1);
        QCOMPARE(other.cacheStore().maps().windows.size(), 0);
        // With the same user and workspace both revisions start equal. Clearing one repository
        // makes them differ, which could not happen if they shared one counter.
        QVERIFY(other.inboxCacheRevision(kA) == _repository->inboxCacheRevision(kA));
        _repository->clearWorkspace(kA);
        QVERIFY(other.inboxCacheRevision(kA) != _repository->inboxCacheRevision(kA));
    }

    // Pages are kept per cursor and revision; a time in any zone names the same page.
    void memoryPagesByAddress() {
        // Nothing is recorded for c1, so its plain revision is the one that both storing and
        // looking up must present.
        const QString revision = plainRevision();
        const auto newest = repositorytest::pageOf({repositorytest::messageAt("m2", "2026-01-10T09:00:00Z")});
        const auto older = repositorytest::pageOf({repositorytest::messageAt("m1", "2026-01-09T09:00:00Z")});
        // The cursor is the time of m2, the message just after the older page; the newest page has
        // no cursor at all.
        const Instant cursor = inboxAt("2026-01-10T09:00:00Z");
        // Conversation and message ids are matched without regard to case or outer spaces: the
        // page stored for "C1 " is found as "c1", and the one stored with cursor id "M2" is found
        // with " m2".
        _repository->rememberMessagePage(kA, QStringLiteral("C1 "), newest, {}, {}, revision);
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), older, cursor, QStringLiteral("M2"), revision);
        QCOMPARE(repositorytest::idsOf(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision)),
                 QStringList{QStringLiteral("m2")});
        // 10:00 at +01:00 is 09:00 UTC, the same instant as the cursor, so the lookup must reach
        // the older page.
        const Instant sameInParis = *Instant::parseIso8601(QStringLiteral("2026-01-10T10:00:00+01:00"));
        QCOMPARE(repositorytest::idsOf(
                     _repository->cachedMessagePage(kA, QStringLiteral("c1"), sameInParis, QStringLiteral(" m2"), revision)),
                 QStringList{QStringLiteral("m1")});
        // A cursor id without its time matches neither page, not even the newest. The miss removes
        // nothing either, so two pages remain.
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, QStringLiteral("m2"), revision), std::nullopt);
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 2);
    }

    // Asking under a stale revision, or for a confidential conversation, drops the conversation's pages.
    void projectionRefusesCaching() {
        // Both conversations share this revision because nothing has been recorded for either of
        // them yet.
        const QString revision = plainRevision();
        const auto page = repositorytest::pageOf({repositorytest::messageAt("m1", "2026-01-10T09:00:00Z")});
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page, {}, {}, revision);
        _repository->rememberMessagePage(kA, QStringLiteral("c2"), page, {}, {}, revision);
        // The wrong revision is not just a miss: c1's page is deleted, taking the map from 2
        // entries to 1, while c2 under the right revision is still served.
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, QStringLiteral("autre")), std::nullopt);
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 1);
        QVERIFY(_repository->cachedMessagePage(kA, QStringLiteral("c2"), {}, {}, revision).has_value());

        // c2 recorded as confidential: neither read nor remembered any more.
        auto protectedProjection = _repository->cacheStore().maps().projections.projectionFor(
            QStringLiteral("c2"), _repository->transport().projectionScope(kA));
        // Only the flag changes on the projection; it is then recorded under the signed-in user's
        // scope, where the page lookups will find it.
        protectedProjection.isProtected = true;
        _repository->cacheStore().maps().projections.remember(QStringLiteral("c2"), protectedProjection, 1,
                                                              _repository->transport().projectionScope(kA));
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c2"), {}, {}, revision), std::nullopt);
        // The refused lookup removes the page that was stored while c2 was still an ordinary
        // conversation.
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 0);
        // Presents the revision of the confidential projection itself rather than the old one, so
        // that a revision mismatch is not what turns the page away.
        _repository->rememberMessagePage(kA, QStringLiteral("c2"), page, {}, {}, protectedProjection.securityRevision());
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 0);
    }

    // Another signed-in user finds none of the previous user's pages; an age purge is the actor's only.
    void actorChangeAndAgePurge() {
        const QString revision = plainRevision();
        // The two messages lie on either side of the cutoff used below, midnight UTC on 10
        // January: m1 is 15 hours older, m2 is 9 hours newer.
        const auto page = repositorytest::pageOf({repositorytest::messageAt("m1", "2026-01-09T09:00:00Z"),
                                                  repositorytest::messageAt("m2", "2026-01-10T09:00:00Z")});
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page, {}, {}, revision);
        // The session key names the actor that owns the pages, so the purge needs exactly this
        // value.
        const QString actor = _repository->transport().sessionKey();
        // The actor named here is not the signed-in one, so the purge must leave both messages in
        // place.
        await(_repository->messagePageCache().pruneBefore(kA, inboxAt("2026-01-10T00:00:00Z"), QStringLiteral("autre")));
        // The expected list of two stands in parentheses because the preprocessor would otherwise
        // split the macro arguments at the comma between the braces' elements.
        QCOMPARE(repositorytest::idsOf(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision)),
                 (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        // With the right actor the page is trimmed, not dropped: m1 goes and m2 stays readable at
        // the same address.
        await(_repository->messagePageCache().pruneBefore(kA, inboxAt("2026-01-10T00:00:00Z"), actor));
        QCOMPARE(repositorytest::idsOf(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision)),
                 QStringList{QStringLiteral("m2")});

        _fx.signIn(QStringLiteral("autre@kavelin.test"));
        // Taken again after the sign-in, since the scope depends on the current user; the miss is
        // then not caused by the first user's revision.
        const QString otherRevision = plainRevision();
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, otherRevision), std::nullopt);
        // The lookup also removes the first user's page from memory instead of leaving it behind
        // unreachable.
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 0);
    }

private:
    // Counts requests that reached the server for one RPC, so an answer from a cache leaves the
    // number unchanged.
    int calls(const char *rpc) const {
        return int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc)).size());
    }
    // The revision of a conversation nothing has been recorded for.
    QString plainRevision() const {
        // The scope is computed on each call from the signed-in user, so a value taken before a
        // sign-in must not be reused afterwards.
        return _repository->cacheStore()
            .maps()
            .projections.projectionFor(QStringLiteral("c1"), _repository->transport().projectionScope(kA))
            .securityRevision();
    }

    // Members are destroyed in reverse order, so the repository would go before the fixture even
    // without cleanup.
    InboxStandin _fx;
    std::unique_ptr<KavelinWorkspaceInboxRepository> _repository;
};

// The policy between the memory pages, the pages on disk and the conversation's projection.
class MessagePageDiskPolicyTest final : public QObject {
    Q_OBJECT
private slots:
    // The fake backend stands for the disk and is new for each test. The persistent cache is built
    // over it with the fixture's clock, and the repository comes last because it needs both.
    void init() {
        QVERIFY(_fx.start());
        _fx.addAgent(QStringLiteral("agent@kavelin.test"));
        _fx.addAgent(QStringLiteral("autre@kavelin.test"));
        _fx.signIn(QStringLiteral("agent@kavelin.test"));
        _backend = std::make_shared<HeldPageBackend>();
        _disk = std::make_shared<KavelinWorkspaceMessagePersistentCache>(_backend, *_fx.clock);
        _repository = makeRepository();
    }
    void cleanup() {
        // A failed check returns from the test at once, possibly while reads are still held.
        // Releasing them first keeps a suspended read from outlasting the objects it uses.
        _backend->releaseReads();
        _repository.reset();
        _disk.reset();
        _fx.stop();
    }

    void diskOnlyOnceTheProjectionIsRecorded() {
        const QString revision = revisionOf(*_repository);
        // Without a recorded projection the page is kept in memory but not written to disk,
        // because it is not yet known whether the conversation is confidential.
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        QVERIFY(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision).has_value());
        QCOMPARE(pageEntries(), 0);
        // The disk lookup does not fall back on memory: it misses although the line above has just
        // found the page there.
        QCOMPARE(await(_repository->persistentCachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision)), std::nullopt);

        // Recording an unprotected projection leaves the revision as it was, so the string taken
        // at the start stays valid for the rest of the test.
        record(*_repository, QStringLiteral("c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        QCOMPARE(pageEntries(), 1);
        // Another screen's repository finds it on disk, and keeps it in its memory afterwards.
        auto other = makeRepository();
        // Projections belong to one repository, so the second one has to learn about c1 itself
        // before it may use the disk.
        record(*other, QStringLiteral("c1"));
        // Shows that the second repository's memory is empty, so the hit that follows can only
        // come from the disk.
        QCOMPARE(other->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision), std::nullopt);
        QCOMPARE(repositorytest::idsOf(await(other->persistentCachedMessagePage(kA, QStringLiteral("C1"), {}, {}, revision))),
                 QStringList{QStringLiteral("m1")});
        // The disk hit has been copied to memory, where the synchronous lookup now finds it.
        QVERIFY(other->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision).has_value());
        // Under another revision nothing is served and the conversation leaves the disk.
        QCOMPARE(await(other->persistentCachedMessagePage(kA, QStringLiteral("c1"), {}, {}, QStringLiteral("r2"))),
                 std::nullopt);
        QCOMPARE(pageEntries(), 0);
    }

    void confidentialConversationLeavesBothCaches() {
        // The page is stored while c1 is unprotected and the flag is raised afterwards, so both
        // caches really hold something to remove.
        const QString revision = revisionOf(*_repository);
        record(*_repository, QStringLiteral("c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        QCOMPARE(pageEntries(), 1);
        // Replaces the unprotected projection. The next lookup then serves nothing and deletes the
        // page from memory and disk alike.
        record(*_repository, QStringLiteral("c1"), true);
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision), std::nullopt);
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 0);
        QCOMPARE(pageEntries(), 0);
    }

    // A disk read still waiting when the page is remembered again, or an age purge starts, is not served.
    void waitingDiskReadOvertaken_data() {
        // Both rows hold the same disk read and differ in what overtakes it: a newer page for the
        // same address, or a purge by age.
        QTest::addColumn<bool>("agePurge");
        QTest::newRow("remember") << false;
        QTest::newRow("age purge") << true;
    }
    void waitingDiskReadOvertaken() {
        QFETCH(bool, agePurge);
        const QString revision = revisionOf(*_repository);
        record(*_repository, QStringLiteral("c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        // A second repository has nothing in memory, so its read must go to the disk that the
        // first one filled.
        auto reader = makeRepository();
        record(*reader, QStringLiteral("c1"));
        // Set before the read begins, otherwise the read could finish before anything overtakes
        // it.
        _backend->holdReads = true;
        Task<std::optional<KavelinWorkspaceMessagePage>> read =
            reader->persistentCachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision);
        // Proves that the read is waiting inside the backend when the next step runs.
        QCOMPARE(_backend->heldCount(), 1);
        const auto fresh = repositorytest::pageOf({repositorytest::messageAt("m2", "2026-01-10T10:00:00Z")});
        // An already finished task by default, so the await further down works in both rows.
        Task<void> purge = [] () -> Task<void> { co_return; }();
        // The cutoff of 1 January is older than m1 of 10 January, so the purge has no reason to
        // remove that message. The waiting read is refused because a purge began, not because its
        // page was too old.
        if (agePurge) purge = reader->messagePageCache().pruneBefore(kA, inboxAt("2026-01-01T00:00:00Z"), _fx.client->auth().currentSession()->userId());
        else reader->rememberMessagePage(kA, QStringLiteral("c1"), fresh, {}, {}, revision);
        // Turns holding off before releasing, so that reads made from here on are not held in
        // their turn.
        _backend->holdReads = false;
        _backend->releaseReads();
        // The disk still had m1 to offer, but its answer is discarded instead of being served as
        // current.
        QCOMPARE(await(std::move(read)), std::nullopt);
        // Awaited so that the purge does not run on into cleanup.
        await(std::move(purge));
        // The newer page must survive: the late disk answer with m1 may not overwrite m2 in
        // memory.
        if (!agePurge)
            QCOMPARE(repositorytest::idsOf(reader->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, revision)),
                     QStringList{QStringLiteral("m2")});
    }

    // The next operation after another user signs in drops the last user's pages from memory and disk.
    void actorChangeDropsPreviousPages() {
        const QString revision = revisionOf(*_repository);
        record(*_repository, QStringLiteral("c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        QCOMPARE(pageEntries(), 1);
        _fx.signIn(QStringLiteral("autre@kavelin.test"));
        // The lookup names c9, which has no page, so c1's page is dropped because the user changed
        // and not because someone asked for c1. The revision is computed anew for the second user.
        QCOMPARE(_repository->cachedMessagePage(kA, QStringLiteral("c9"), {}, {}, revisionOf(*_repository)), std::nullopt);
        QCOMPARE(_repository->cacheStore().maps().messagePages.size(), 0);
        QCOMPARE(pageEntries(), 0);
    }

    // Clearing a workspace deletes its pages on disk as well.
    void clearWorkspaceReachesDisk() {
        const QString revision = revisionOf(*_repository);
        record(*_repository, QStringLiteral("c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page(), {}, {}, revision);
        QCOMPARE(pageEntries(), 1);
        // The disk entry is gone as soon as the call returns; the test awaits nothing in between.
        _repository->clearWorkspace(kA);
        QCOMPARE(pageEntries(), 0);
    }

private:
    // Repositories made here share one disk cache but have separate memory and projections, which
    // is how the tests play two screens.
    std::unique_ptr<KavelinWorkspaceInboxRepository> makeRepository() {
        return std::make_unique<KavelinWorkspaceInboxRepository>(KavelinWorkspaceInboxRepository::Dependencies{
            .client = _fx.client.get(), .clock = _fx.clock.get(), .persistentCache = _disk});
    }
    static KavelinWorkspaceMessagePage page() {
        return repositorytest::pageOf({repositorytest::messageAt("m1", "2026-01-10T09:00:00Z")});
    }
    // Reads the projection of c1 for the user signed in at the moment of the call, so it has to be
    // called again after a sign-in.
    static QString revisionOf(const KavelinWorkspaceInboxRepository &repository) {
        return repository.cacheStore()
            .maps()
            .projections.projectionFor(QStringLiteral("c1"), repository.transport().projectionScope(kA))
            .securityRevision();
    }
    // What a list read of the conversation would have recorded.
    static void record(const KavelinWorkspaceInboxRepository &repository, const QString &conversation,
                       bool confidential = false) {
        const QString scope = repository.transport().projectionScope(kA);
        // Starts from the projection that a lookup would use and changes only the flag, so the
        // rest of its content stays equal.
        auto projection = repository.cacheStore().maps().projections.projectionFor(conversation, scope);
        projection.isProtected = confidential;
        repository.cacheStore().maps().projections.remember(conversation, projection, std::nullopt, scope);
    }
    int pageEntries() const {
        int count = 0;
        // Adds 1 for each key with this prefix and 0 otherwise, so other entries in the backend do
        // not disturb the count.
        for (const QString &key : _backend->entries.keys()) count += key.startsWith(QStringLiteral("kvwmp:1:"));
        return count;
    }

    // Declared from the bottom layer up: destruction runs the other way, so the repository goes
    // before the disk cache, the backend and the fixture.
    InboxStandin _fx;
    std::shared_ptr<HeldPageBackend> _backend;
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> _disk;
    std::unique_ptr<KavelinWorkspaceInboxRepository> _repository;
};

// Both classes use Q_OBJECT in a .cpp file, so the moc output has to be included at the end for
// their slots to be defined.
KAVELIN_TEST(InboxRepositoryTest)
KAVELIN_TEST(MessagePageDiskPolicyTest)
#include "repository_test.moc"
