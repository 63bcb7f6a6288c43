#include "chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_repository/chat_repo.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::message;

class ChatRepoTest final : public QObject {
    Q_OBJECT
private:
    // One fixture serves the whole class. Tests compare the full list of RPC calls and exact row
    // counts, so they depend on a stop and a new start leaving no calls or rows from the round
    // before.
    ChatVmStandin _fx;

    // Passes the client as a plain pointer and the clock by reference, so the repository must end
    // before the fixture stops. Where a test keeps it in a local variable this happens by itself,
    // because QtTest runs cleanup() after the test function has returned.
    std::unique_ptr<ChatRepo> repoFor(const QString &channel, const QString &conversation = QString::fromLatin1(kVmConversation)) {
        return std::make_unique<ChatRepo>(_fx.client.get(), conversation, channel, *_fx.clock);
    }

private slots:
    // QtTest calls this after each test function and each data row, even when a QVERIFY has
    // returned early. The window test has already stopped the fixture in its loop by then, so a
    // second stop must do no harm.
    void cleanup() { _fx.stop(); }

    // Which window RPC each channel reads, with its fallback and its limits.
    void theWindowRpcFollowsTheChannel() {
        // The order of calls is part of the expectation: the first entry is the RPC made to fail
        // when failFirst is set, and the last is the one whose parameters are checked. With a
        // single entry both roles fall on the same RPC.
        struct Case {
            const char *name;
            QString channel;
            bool archived;
            bool failFirst;
            int limit;
            QStringList calls;
            int rows;
            bool sendsWindowDays;
            int sentLimit;
        };
        // The limits are chosen on both sides of the 30 seeded rows. A limit of 8 gives 8 rows,
        // while 120 gives all 30 and shows in sentLimit whether the repository cut the number
        // before sending: support sends 120, the archive sends 100.
        const QList<Case> cases{
            {"whatsapp reads v2", "whatsapp", false, false, 8, {"fetch_messages_window_v2"}, 8, true, 8},
            {"a failing v2 falls back to v1", "whatsapp", false, true, 8,
             {"fetch_messages_window_v2", "fetch_messages_window_v1"}, 8, true, 8},
            {"support reads the keyset window, unclamped", "support", false, false, 120,
             {"fetch_messages_window_keyset_v1"}, 30, false, 120},
            {"a failing keyset window has no fallback", "members", false, true, 8, {"fetch_messages_window_keyset_v1"}, 0,
             false, 8},
            {"the archive is clamped to 100", "whatsapp", true, false, 120, {"fetch_messages_window_archive_v1"}, 30, true, 100},
        };
        for (const Case &c : cases) {
            QVERIFY(_fx.start(c.channel));
            // Only the table the case reads is filled, so a read that went to the other one would
            // come back with too few rows.
            _fx.seedMessages(30, c.archived ? "messages_archive" : "messages");
            if (c.failFirst)
                _fx.server->onRpc(c.calls.first(),
                                  [](const standin::Request &) {
                                      return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
                                  },
                                  QStringLiteral("chat"));
            auto repo = repoFor(c.channel);
            // The cursor lies past the newest seeded row, so it cuts nothing off: the cases with a
            // limit of 120 still expect all 30 rows.
            const Instant cursor = ChatVmStandin::at(31);
            const ChatWindowResult page = c.archived ? await(repo->fetchArchivedWindow(c.limit, 3650, cursor))
                                                     : await(repo->fetchWindow(cursor, ChatRepo::Scope::recent, c.limit, 30));
            // Compares the whole list, so a repeated, additional or reordered call fails as much
            // as a missing one.
            QVERIFY2(_fx.rpcCalls() == c.calls, c.name);
            QVERIFY2(page.messages.size() == c.rows, c.name);
            // After a fallback the last call is the one that produced the page, so its parameters
            // are the ones that count.
            const Json params = _fx.lastParams(c.calls.last());
            // The keyset RPC must not carry a day window at all, so the presence of the key is
            // tested and not its value.
            QVERIFY2(params.contains("p_window_days") == c.sendsWindowDays, c.name);
            QVERIFY2(params["p_limit"].get<int>() == c.sentLimit, c.name);
            if (c.rows == 0) {
                // A failed read keeps the caller's cursor and is not exhausted.
                QVERIFY2(page.nextBefore == std::optional<Instant>(cursor) && !page.exhausted, c.name);
            } else {
                QVERIFY2(page.messages.first().createdAt < page.messages.last().createdAt, c.name); // oldest first
            }
            // Archived rows never enter the memory list.
            QVERIFY2(repo->rows().size() == (c.archived ? 0 : c.rows), c.name);
            // The repository goes first because stopping the fixture ends the client and the clock
            // it points to.
            repo.reset();
            _fx.stop();
        }
    }

    // With 25 rows and pages of 10 the reads bring 10, 10 and 5 rows, and the third says the end.
    // Rows pile up in the repository over the three reads, sorted with the oldest first.
    void keysetPagesWalkTheWholeConversation() {
        QVERIFY(_fx.start(QStringLiteral("members")));
        _fx.seedMessages(25);
        auto repo = repoFor(QStringLiteral("members"));
        std::optional<Instant> before;
        // The time alone can't separate rows created at the same instant, so a keyset cursor pairs
        // it with the message id. Both start empty, which asks for the newest page, and both must
        // move on together.
        std::optional<QString> beforeId;
        int pages = 0;
        for (;;) {
            const ChatWindowResult page = await(repo->fetchWindow(before, ChatRepo::Scope::recent, 10, 30, beforeId));
            ++pages;
            // A missing cursor has to end the loop too: passing it on would ask for the newest
            // page again and the walk would start over.
            if (page.exhausted || !page.nextBefore) break;
            before = page.nextBefore;
            beforeId = page.nextBeforeMessageId;
        }
        QCOMPARE(pages, 3);
        QCOMPARE(repo->rows().size(), 25);
        QCOMPARE(repo->rows().first().id, QStringLiteral("m000001"));
    }

    // The two refusals answer differently. Without a conversation id the page is empty and
    // exhausted, so a caller stops paging. A conversation of another workspace gives an empty page
    // that is not exhausted, the same shape as a failed read.
    void noReadWithoutAConversationAndNoneOutsideTheWorkspace() {
        QVERIFY(_fx.start());
        _fx.seedMessages(5);
        auto empty = repoFor(QStringLiteral("whatsapp"), QString());
        QVERIFY(await(empty->fetchWindow(std::nullopt, ChatRepo::Scope::recent, 10, 30)).exhausted);
        QVERIFY(await(empty->fetchArchivedWindow(10, 30)).exhausted);
        // Watching without an id must be accepted quietly and open no channel.
        empty->watchConversation();
        QVERIFY(!empty->hasChannel());
        QVERIFY(await(empty->sync(QStringLiteral("visitors"))).isEmpty());
        QVERIFY(_fx.rpcCalls().isEmpty());
        QVERIFY(_fx.server->requests().isEmpty() || !_fx.server->requests().last().path.contains(QStringLiteral("messages_ui_v1")));

        auto foreign = repoFor(QStringLiteral("whatsapp"), QString::fromLatin1(kVmForeignConversation));
        const ChatWindowResult refused = await(foreign->fetchWindow(std::nullopt, ChatRepo::Scope::recent, 10, 30));
        QVERIFY(refused.messages.isEmpty());
        QVERIFY(!refused.exhausted);
    }

    // After a window read the sync asks only for what changed since, in UTC.
    void theSyncIsIncrementalInUtc() {
        QVERIFY(_fx.start());
        _fx.seedMessages(3);
        auto repo = repoFor(QStringLiteral("whatsapp"));
        // Reads two of the three seeded rows. The four rows expected after the sync therefore
        // include the one this window left out as well as the late one.
        await(repo->fetchWindow(std::nullopt, ChatRepo::Scope::recent, 2, 30));
        _fx.clock->advance(seconds(60));
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"),
                                      ChatVmStandin::messageRow(QStringLiteral("late"), 10'000, QStringLiteral("Nouveau")),
                                      QStringLiteral("chat")));
        // The request is taken from the end of the record straight after this await. Another
        // request in between, such as the second sync below, would take its place.
        const QList<ChatMessageLocal> all = await(repo->sync(QStringLiteral("whatsapp")));
        const standin::Request sync = _fx.server->requests().last();
        QVERIFY(sync.path.endsWith(QStringLiteral("messages_ui_v1")));
        const QString orFilter = sync.queryValue(QStringLiteral("or"));
        QVERIFY2(orFilter.contains(QStringLiteral("created_at.gte.")) && orFilter.contains(QLatin1Char('Z')), qPrintable(orFilter));
        QCOMPARE(sync.queryValue(QStringLiteral("conversation_id")), QStringLiteral("eq.%1").arg(kVmConversation));
        // The memory list: every row changed since the window read (all four here), one per key.
        QCOMPARE(all.size(), 4);
        QCOMPARE(all.last().id, QStringLiteral("late"));
        // The repository keeps its rows after handing them out.
        QCOMPARE(repo->rows().size(), 4);
        // Repeating the sync may fetch rows that are already held. They merge by key, so the count
        // stays at four.
        QCOMPARE(await(repo->sync(QStringLiteral("whatsapp"))).size(), 4);
    }

    // Realtime rows are emitted once per distinct content; after 256 others a content is new again.
    void realtimeRowsAreEmittedOncePerContent() {
        QVERIFY(_fx.start());
        auto repo = repoFor(QStringLiteral("whatsapp"));
        QList<ChatMessageLocal> heard;
        repo->listen([&heard](const ChatMessageLocal &row) { heard.append(row); });
        Json row = ChatVmStandin::messageRow(QStringLiteral("r1"), 5, QStringLiteral("Allô"));
        row["status"] = "delivered";
        // The same payload twice gives one emission, because the second has the content already
        // heard.
        repo->handleRealtimePayload(row, Json::object());
        repo->handleRealtimePayload(row, Json::object());
        QCOMPARE(heard.size(), 1);
        // A new read time makes the content differ, so the row is emitted again, yet it replaces
        // the held row instead of adding one. The status field still says delivered, and the
        // result must be read: the read time outranks it.
        row["read_at"] = ChatVmStandin::at(6).toIsoUtc();
        repo->handleRealtimePayload(row, Json::object());
        QCOMPARE(heard.size(), 2);
        QCOMPARE(repo->rows().size(), 1);
        QCOMPARE(repo->rows().first().status, DeliveryStatus::read);
        // These 256 rows have ids of their own, so each is new: 2 + 256 = 258 emissions. They also
        // push the content of r1 out of the remembered set, and the unchanged row sent next is
        // heard as number 259.
        for (int i = 0; i < 256; ++i)
            repo->handleRealtimePayload(ChatVmStandin::messageRow(QStringLiteral("o%1").arg(i), 7, QStringLiteral("x")),
                                        Json::object());
        QCOMPARE(heard.size(), 258);
        repo->handleRealtimePayload(row, Json::object());
        QCOMPARE(heard.size(), 259);
        // Every re-read keeps to the conversation and quotes the key.
        QVERIFY(ChatVmStandin::spinUntil([&]() { int reads = 0;
            // Payloads handed in: 2 identical, 1 changed, 256 others and 1 repeated make 260. The
            // duplicate counts here although it was not emitted, so suppressing an emission
            // doesn't suppress the re-read.
            for (const auto &r : _fx.server->requests()) reads += r.path.endsWith(QStringLiteral("messages_ui_v1"));
            return reads >= 260; }));
        for (const auto &request : _fx.server->requests()) {
            if (!request.path.endsWith(QStringLiteral("messages_ui_v1"))) continue;
            QCOMPARE(request.queryValue(QStringLiteral("conversation_id")), QStringLiteral("eq.%1").arg(kVmConversation));
            // In a PostgREST "or" filter commas, dots and parentheses are syntax. The quotes keep
            // a key that contains one of them in one piece.
            QVERIFY(request.queryValue(QStringLiteral("or")).contains(QStringLiteral("id.eq.\"")));
        }
    }

    // The clock the repository was handed ends while its sync is under way; whatever the late
    // answer, the sync ends without reading the freed clock (the sanitizer run catches a read of
    // it) and answers the rows it holds.
    void aSyncOutlivingItsClockReadsNoFreedClock_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("the rows") << 200;
        QTest::newRow("a server fault") << 500;
    }
    void aSyncOutlivingItsClockReadsNoFreedClock() {
        QFETCH(int, status);
        QVERIFY(_fx.start());
        // Both answers leave the repository without rows: an empty array for 200, an error for
        // 500. The expected result is thus 0 in either case.
        _fx.server->onTable(QStringLiteral("messages_ui_v1"),
                            [status](const standin::Request &) {
                                standin::Response answer = status == 200 ? standin::Response::json(Json::array())
                                                                         : standin::Response::postgrestError(500, QStringLiteral("XX000"),
                                                                                                             QStringLiteral("internal error"));
                                return answer.withDelay(seconds(5)); // on the stand-in's clock, which lives on
                            },
                            QStringLiteral("chat"));
        // A second clock showing the same time, so that it can be destroyed while the fixture's
        // clock lives on to deliver the delayed answer.
        auto ownClock = std::make_unique<FakeClock>(_fx.clock->now());
        ChatRepo repo(_fx.client.get(), QString::fromLatin1(kVmConversation), QStringLiteral("whatsapp"), *ownClock);
        auto answered = std::make_shared<std::optional<qsizetype>>();
        // The lambda captures nothing and takes its arguments by value. A coroutine copies its
        // parameters into its own frame, whereas captures would stay in the closure object. The
        // shared pointer keeps the result slot alive for whichever side ends last.
        const auto keep = [](Task<QList<ChatMessageLocal>> task, std::shared_ptr<std::optional<qsizetype>> out) -> Task<void> {
            *out = (co_await std::move(task)).size();
        };
        // The returned task is dropped, so the work has to carry on without an owner. Completion
        // is seen only through the shared slot.
        keep(repo.sync(QStringLiteral("whatsapp")), answered);
        // The request must have reached the server before the clock goes, or the sync would not
        // yet be waiting for an answer.
        QVERIFY(ChatVmStandin::spinUntil([&] {
            for (const standin::Request &request : _fx.server->requests())
                if (request.path.endsWith(QStringLiteral("messages_ui_v1"))) return true;
            return false;
        }));
        // The order is the point of the test: first the repository's clock ends, then five seconds
        // on the other clock release the answer, so everything the sync does afterwards runs
        // without its clock.
        ownClock.reset();
        _fx.clock->advance(seconds(5));
        QVERIFY(ChatVmStandin::spinUntil([&] { return answered->has_value(); }));
        QCOMPARE(**answered, 0);
    }

    // The page goes while its window read is on the wire: the late rows are mapped without
    // reading the freed repository (the sanitizer run catches a read of it), for the recent
    // window and the archive alike.
    void aWindowReadOutlivingItsRepositoryReadsNoFreedRepository_data() {
        QTest::addColumn<bool>("archived");
        QTest::newRow("recent window") << false;
        QTest::newRow("archive") << true;
    }
    void aWindowReadOutlivingItsRepositoryReadsNoFreedRepository() {
        QFETCH(bool, archived);
        QVERIFY(_fx.start());
        const QString rpc = archived ? QStringLiteral("fetch_messages_window_archive_v1") : QStringLiteral("fetch_messages_window_v2");
        // One fixed row, held back for five seconds, leaves time to destroy the repository between
        // request and answer.
        _fx.server->onRpc(rpc,
                          [](const standin::Request &) {
                              const Json row{{"id", "m000001"},          {"conversation_id", kVmConversation},
                                             {"direction", "inbound"},   {"type", "text"},
                                             {"text", "Toujours là ?"}, {"created_at", "2026-01-01T00:01:00Z"}};
                              return standin::Response::json(Json{{"messages", Json::array({row})}, {"exhausted", true}})
                                  .withDelay(seconds(5));
                          },
                          QStringLiteral("chat"));
        auto repo = repoFor(QStringLiteral("whatsapp"));
        auto answered = std::make_shared<std::optional<qsizetype>>();
        const auto keep = [](Task<ChatWindowResult> task, std::shared_ptr<std::optional<qsizetype>> out) -> Task<void> {
            *out = (co_await std::move(task)).messages.size();
        };
        keep(archived ? repo->fetchArchivedWindow(10, 30, std::nullopt)
                      : repo->fetchWindow(std::nullopt, ChatRepo::Scope::recent, 10, 30),
             answered);
        // Waits for the RPC to be on record. Resetting the repository earlier could end it before
        // the read had left.
        QVERIFY(ChatVmStandin::spinUntil([&] { return _fx.rpcCalls().contains(rpc); }));
        repo.reset();
        _fx.clock->advance(seconds(5));
        QVERIFY(ChatVmStandin::spinUntil([&] { return answered->has_value(); }));
        // The caller still gets its mapped row, so a read that outlives its repository finishes
        // with its result and is not dropped or emptied.
        QCOMPARE(**answered, 1);
    }

    void aRetryScheduledBeforeAStopDoesNothing() {
        QVERIFY(_fx.start());
        // No UUID: the set-up throws and schedules a retry in 2 s.
        auto repo = repoFor(QStringLiteral("whatsapp"), QStringLiteral("not-a-uuid"));
        repo->watchConversation();
        QVERIFY(!repo->hasChannel());
        QCOMPARE(_fx.clock->pendingTimers() > 0, true);
        // Taken before the stop so that the later comparison covers both the stop and the two
        // seconds after it. The token must rise by exactly one over that whole stretch: the stop
        // moves it, and the retry coming due must not move it again.
        const int token = repo->watchToken();
        repo->stopRealtime();
        _fx.clock->advance(seconds(2));
        QCOMPARE(repo->watchToken(), token + 1);
        QVERIFY(!repo->hasChannel());
    }
};

// Registers the class with the test runner. The .moc include that follows is needed because a
// Q_OBJECT class defined in a .cpp file gets its meta-object code from there.
KAVELIN_TEST(ChatRepoTest)
#include "repo_test.moc"
