#include "chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_view_model/chat_view_model.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "standin/rpc/support_inbox_rpcs.h"

#include <QTest>

using namespace kavelin::message;

class ChatViewModelTest final : public QObject {
    Q_OBJECT
private:
    ChatVmStandin _fx;
    std::unique_ptr<FakeOutboxSource> _outboxOwner;
    // The reference is good until the next init() replaces the outbox, so it must not be kept from
    // one test to the next.
    FakeOutboxSource &_outbox() { return *_outboxOwner; }

    // All pointers in the dependencies are borrowed from the fixture and the outbox owner. The
    // role callback matters as well: with a role the WhatsApp open prefetches the sender identity,
    // and without one it doesn't.
    std::unique_ptr<ChatViewModel> makeVm(const QString &channel = QStringLiteral("whatsapp"),
                                          const QString &conversation = QString::fromLatin1(kVmConversation)) {
        ChatViewModel::Dependencies deps;
        deps.client = _fx.client.get();
        deps.clock = _fx.clock.get();
        deps.outbox = _outboxOwner.get();
        deps.actorRole = []() { return std::optional<QString>(QStringLiteral("assistant")); };
        return std::make_unique<ChatViewModel>(channel, conversation, deps);
    }

    // All three conditions are needed. A settled network flag alone would let a test go on while a
    // fetch or the identity prefetch could still add calls or change state during its checks.
    static bool settled(const ChatViewModel &vm) {
        return vm.networkSettled && !vm.networkFetchInFlight && !vm.senderIdentityPrefetchRunning();
    }

    // The minute is on the same scale as the seeded rows, so it decides where the bubble sorts.
    // The local id is what a server row must repeat in client_message_id to be matched with this
    // entry.
    static OutboxEntry entry(const QString &localId, const QString &text, int minute) {
        OutboxEntry e;
        e.message.localId = localId;
        e.message.conversationId = QString::fromLatin1(kVmConversation);
        e.message.chatContext = QStringLiteral("whatsapp");
        e.message.bodyText = text;
        e.message.createdAtMs = ChatVmStandin::at(minute).millis();
        return e;
    }

private slots:
    // QtTest runs this before each test function, so the outbox exists before makeVm() takes its
    // address, and no entries or watchers carry over.
    void init() { _outboxOwner = std::make_unique<FakeOutboxSource>(); }
    void cleanup() { _fx.stop(); }

    // The open reads growing windows (2, 4, 8…) until the backend says the end, drawing each.
    void openingLoadsEveryPageInOrder() {
        QVERIFY(_fx.start());
        _fx.seedMessages(40);
        auto vm = makeVm();
        QList<int> counts;
        // Connected before init() so that the first draw is not missed. Each change records how
        // many messages were visible, which later proves that two rows were shown before all 40
        // had arrived.
        connect(vm.get(), &ChatViewModel::changed, [&]() { counts.append(int(vm->messages().size())); });
        vm->init();
        QVERIFY(vm->loading);
        // Waits for the row count together with the settled state, since what is checked next
        // describes the finished load and not one of its intermediate pages.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm) && vm->messages().size() == 40; }));
        QVERIFY(!vm->loading);
        QVERIFY(vm->historyExhausted);
        QCOMPARE(vm->messages().first().id(), QStringLiteral("m000001"));
        QCOMPARE(vm->messages().last().id(), QStringLiteral("m000040"));
        QCOMPARE(vm->kavelinMessageLoadState().source, KavelinMessageLoadSource::networkRecent);
        // The first page showed the two newest at once.
        QVERIFY(counts.contains(2));
        QStringList windows;
        // The open also calls other RPCs, such as the conversation header, so only the window
        // reads are kept before the first one is examined.
        for (const QString &call : _fx.rpcCalls())
            if (call.startsWith(QStringLiteral("fetch_messages_window"))) windows.append(call);
        QCOMPARE(windows.first(), QStringLiteral("fetch_messages_window_v2"));
        QCOMPARE(_fx.lastParams(QStringLiteral("fetch_messages_window_v2"))["p_window_days"].get<int>(), 30);
        QVERIFY(_fx.rpcCalls().contains(QStringLiteral("support_conversation_header_v3")));
        QCOMPARE(_fx.clock->pendingTimers() > 0, true); // only the repository's own, no failsafe left
    }

    // Opening a WhatsApp conversation as an agent reads its business number ahead of the first
    // send; without a role (nothing will be sent) it reads nothing.
    void aWhatsappOpenPrefetchesTheSenderIdentity() {
        QVERIFY(_fx.start());
        standin::installSupportInboxRpcs(*_fx.server);
        const QString rpc = QStringLiteral("support_sender_identity_by_conversation_ids_v1");
        {
            // No role and no outbox are set here. The inner scope ends this model before the
            // second one opens, so the calls recorded later belong to the model with a role.
            ChatViewModel::Dependencies deps;
            deps.client = _fx.client.get();
            deps.clock = _fx.clock.get();
            ChatViewModel anonymous(QStringLiteral("whatsapp"), QString::fromLatin1(kVmConversation), deps);
            anonymous.init();
            // Settled includes the prefetch being over, which gives the check for a missing call
            // its meaning: nothing is still about to send it.
            QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(anonymous); }));
            QVERIFY(!_fx.rpcCalls().contains(rpc));
        }
        auto vm = makeVm();
        vm->init();
        QVERIFY(ChatVmStandin::spinUntil([&]() {
            // The cache is a process-wide singleton, so finding an entry is not enough. The wait
            // also asks for the source that names the RPC.
            const auto entry = SupportSenderIdentityCache::instance().entry(QString::fromLatin1(kVmConversation));
            return entry && entry->source == QLatin1String("support_sender_identity_rpc");
        }));
        QVERIFY(_fx.lastParams(rpc)["p_conv_ids"] == Json::array({kVmConversation}));
        QVERIFY(SupportSenderIdentityCache::instance().entry(QString::fromLatin1(kVmConversation))->hasRoutingIdentity());
    }

    // An empty conversation settles through the sync fallback and shows the empty state.
    void anEmptyConversationSettlesEmpty() {
        QVERIFY(_fx.start());
        auto vm = makeVm();
        vm->init();
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm); }));
        // Feeds the model's own load state and loading flag to the decision function, so the test
        // covers what the screen would show and not just the flags. Empty must be the only one of
        // the three outcomes.
        const ChatOpenMessagesLoadDecision decision =
            decideChatOpenMessagesLoad(false, false, false, vm->kavelinMessageLoadState(), vm->loading);
        QVERIFY(decision.showEmpty);
        QVERIFY(!decision.showLoader && !decision.showError);
        bool synced = false;
        // Looks through all requests and not just the last, because others may follow the sync.
        for (const auto &request : _fx.server->requests()) synced |= request.path.endsWith(QStringLiteral("messages_ui_v1"));
        QVERIFY(synced);
    }

    // A backend that never answers: the failsafes start no second read of the same load, every
    // read ends on its time-out, and the load settles with no raw error on screen.
    void aSilentBackendSettlesWithoutARawError() {
        QVERIFY(_fx.start());
        // Counts v2 requests only. The same handler also serves the v1 window and the table read,
        // which must not raise the number.
        int windowReads = 0;
        const auto held = [&windowReads](const standin::Request &request) {
            windowReads += request.path.endsWith(QStringLiteral("fetch_messages_window_v2"));
            return standin::Response::held();
        };
        // The fallback RPC and the sync table are held as well. If either answered, the load could
        // settle through it and the time-outs would not be tested to the end.
        _fx.server->onRpc(QStringLiteral("fetch_messages_window_v2"), held, QStringLiteral("chat"));
        _fx.server->onRpc(QStringLiteral("fetch_messages_window_v1"), held, QStringLiteral("chat"));
        _fx.server->onTable(QStringLiteral("messages_ui_v1"), held, QStringLiteral("chat"));
        auto vm = makeVm();
        vm->init();
        // The first read must be on the wire before time moves, so that the clock steps act on a
        // load that is really waiting.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return windowReads == 1; }));
        QVERIFY(ChatVmStandin::spinUntil([&]() {
            // Time moves in steps of half a second with the event loop running in between. A
            // time-out can start another read with a timer of its own, and such a timer only
            // exists once the earlier one has been handled.
            if (vm->networkSettled) return true;
            _fx.clock->advance(millis(500));
            return false;
        }));
        QVERIFY(!vm->errorMessage);
        QVERIFY(!vm->loading);
        // Still one after all the time-outs: the failsafes that fired on the way did not repeat
        // the read.
        QCOMPARE(windowReads, 1);
        QVERIFY(decideChatOpenMessagesLoad(false, false, false, vm->kavelinMessageLoadState(), vm->loading).showEmpty);
    }

    // A second open-time load (the send path) finds the rows read so far as a cache hit, still
    // waits for the network, and the first load's late answers change nothing.
    void aLaterLoadStartsFromTheCacheAndWins() {
        QVERIFY(_fx.start());
        _fx.seedMessages(6);
        auto vm = makeVm();
        vm->init();
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm) && vm->messages().size() == 6; }));
        // Kept from before the second load, which must raise the generation by exactly one.
        const int generation = vm->openLoadGeneration;
        vm->ensureConversationMessagesLoadedOnOpen(QStringLiteral("send_path_sendText"), true);
        QCOMPARE(vm->openLoadGeneration, generation + 1);
        // Checked without spinning, so the cache hit and the six rows have to be in place when the
        // call returns. The list must not go blank while the network is asked again.
        QVERIFY(vm->loadedFromCache);
        QCOMPARE(vm->messages().size(), 6);
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm); }));
        QCOMPARE(vm->messages().size(), 6);
        // The source still names the cache after the network has answered, unlike the first open,
        // which ends as networkRecent.
        QCOMPARE(vm->kavelinMessageLoadState().source, KavelinMessageLoadSource::cacheFull);
    }

    // An outbox bubble meets its realtime row: one bubble, the entry pruned, the server's id.
    void anOutboxBubbleGivesWayToItsRealtimeRow() {
        QVERIFY(_fx.start());
        _fx.seedMessages(2);
        auto vm = makeVm();
        vm->init();
        // Waits for the realtime channel to be joined too. A row inserted earlier could be missed,
        // as this test does not reload.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm) && vm->repo()->realtimeJoined(); }));
        const QString localId = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
        _outbox().setEntries(QString::fromLatin1(kVmConversation), {entry(localId, QStringLiteral("Votre commande"), 3)});
        // No spin between setting the entries and this check: the bubble must appear in the same
        // call, 2 + 1 = 3.
        QCOMPARE(vm->messages().size(), 3);
        QVERIFY(vm->messages().last().isOutbox());
        Json row = ChatVmStandin::messageRow(QStringLiteral("srv-1"), 3, QStringLiteral("Votre commande"), "outbound");
        // This is the link between the two: the server row has an id of its own and names the
        // bubble through its local id. Without it the list would hold four messages.
        row["client_message_id"] = localId;
        row["status"] = "sent";
        QVERIFY(_fx.server->insertRow(QStringLiteral("messages"), row, QStringLiteral("chat")));
        // The pruned entry is the signal that the realtime row has arrived and been matched, so
        // the counts are compared only after it.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return vm->keptOutboxEntries().isEmpty(); }));
        QCOMPARE(vm->messages().size(), 3);
        QCOMPARE(vm->messages().last().id(), QStringLiteral("srv-1"));
        QVERIFY(!vm->messages().last().isOutbox());
        // The server row still reports a queue time, equal to the creation time of the outbox
        // entry at minute 3.
        QCOMPARE(vm->messages().last().clientQueuedAt(), std::optional<Instant>(ChatVmStandin::at(3)));
        // The outbox lists the entry again (it keeps it until reconciled): the server copy has sent, so it stays out.
        _outbox().setEntries(QString::fromLatin1(kVmConversation), {entry(localId, QStringLiteral("Votre commande"), 3)});
        QCOMPARE(vm->messages().size(), 3);
        QVERIFY(vm->keptOutboxEntries().isEmpty());
    }

    // Older pages, then the archive with the oldest message's time as cursor.
    void olderHistoryPagesIntoTheArchive() {
        QVERIFY(_fx.start());
        Json live = Json::array(), archived = Json::array();
        // Rows 1 to 120 go to the archive and 121 to 150 stay live. Ids are padded to six digits,
        // so row 7 becomes m000007.
        for (int i = 1; i <= 150; ++i)
            (i <= 120 ? archived : live)
                .push_back(ChatVmStandin::messageRow(QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')), i,
                                                     QStringLiteral("n°%1").arg(i)));
        _fx.server->setTable(QStringLiteral("messages"), live, QStringLiteral("chat"));
        _fx.server->setTable(QStringLiteral("messages_archive"), archived, QStringLiteral("chat"));
        auto vm = makeVm();
        vm->init();
        // The archive flag is awaited as well as the settled load, because the paging below
        // depends on it.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm) && vm->hasArchivedMessages; }));
        QCOMPARE(vm->messages().size(), 30);
        QVERIFY(vm->hasOlderHistory());
        // The 30 live rows are all visible, so this page comes from the archive: 100 more rows
        // make 130, which leaves 20 for the next call.
        await(vm->loadOlder());
        QCOMPARE(vm->messages().size(), 130);
        QCOMPARE(_fx.lastParams(QStringLiteral("fetch_messages_window_archive_v1"))["p_limit"].get<int>(), 100);
        const QString cursor = QString::fromStdString(
            _fx.lastParams(QStringLiteral("fetch_messages_window_archive_v1"))["p_before"].get<std::string>());
        // The oldest visible row is number 121 at minute 121, and the cursor is one microsecond
        // later. With an exclusive bound, an archived row of exactly the same time is then still
        // included.
        QCOMPARE(Instant::parseIso8601(cursor), std::optional<Instant>(ChatVmStandin::at(121).plusMicros(1)));
        // Only 20 rows remain for a page of 100, so this read completes the 150 and marks the
        // archive as exhausted.
        await(vm->loadOlder());
        QCOMPARE(vm->messages().size(), 150);
        QVERIFY(vm->archiveExhausted);
        // An exhausted archive has nothing older to offer, cursor or not.
        QVERIFY(!vm->hasOlderHistory());
        QVERIFY(!vm->canLoadOlderHistory());
    }

    // The WhatsApp window from the server's status and from the visible rows.
    void theWhatsappWindowFollowsTheCustomer() {
        QVERIFY(_fx.start());
        // The customer wrote at minute -600, ten hours before the base time. WhatsApp allows
        // replies for 24 hours, so the window ends at -600 + 1440 = 840 minutes, which is the 14 *
        // 60 expected below.
        _fx.server->setTable(QStringLiteral("messages"),
                             Json::array({ChatVmStandin::messageRow(QStringLiteral("in1"), -600, QStringLiteral("Bonjour"))}),
                             QStringLiteral("chat"));
        auto vm = makeVm();
        vm->init();
        QVERIFY(ChatVmStandin::spinUntil([&]() { return settled(*vm) && vm->whatsappServerExpiresAt; }));
        QCOMPARE(vm->whatsappWindowExpiresAt(), std::optional<Instant>(ChatVmStandin::at(14 * 60)));
        QVERIFY(!vm->whatsappWindowExpired());
        // A true result from the guard means that sending is barred. While the window is open it
        // returns false.
        QVERIFY(!vm->guardWhatsappWindow());
        // The additional second takes the clock beyond the limit, so the result doesn't depend on
        // how the exact instant of expiry is counted.
        _fx.clock->advance(seconds(14 * 3600 + 1));
        QVERIFY(vm->whatsappWindowExpired());
        // Besides returning true the guard leaves the sentence for the user in errorMessage, so it
        // is called before that text is read.
        QVERIFY(vm->guardWhatsappWindow());
        QCOMPARE(vm->errorMessage.value_or(QString()), QStringLiteral("Fenêtre WhatsApp expirée : impossible d'envoyer un message."));
    }

    // Blocking: empty ids answer at once; a customer conversation is not direct and keeps its state.
    void blockingAnswersAndDirectStatus() {
        QVERIFY(_fx.start());
        auto vm = makeVm();
        // The result is an optional error text: a value is a message to show, and no value means
        // success. An empty id is refused before any RPC.
        QCOMPARE(await(vm->blockMember(QString())).value_or(QString()), QStringLiteral("Membre introuvable."));
        QVERIFY(_fx.rpcCalls().isEmpty());
        QVERIFY(!await(vm->blockMember(QStringLiteral("mem-9"))));
        QCOMPARE(_fx.server->tableRows(QStringLiteral("member_blocks"), QStringLiteral("chat")).size(), size_t(1));
        // A block on a member now exists, but this conversation is not a direct one, so the
        // refresh must leave both kind and blocked state untouched.
        await(vm->refreshDirectBlockStatus());
        QVERIFY(!vm->conversationKind);
        QVERIFY(!vm->blocked);
        // The model has to go before the stop, because the second half restarts the fixture with
        // another channel.
        vm.reset();
        _fx.stop();

        // The header gives the block as the text "t", PostgreSQL's short form of true, and not as
        // a JSON boolean. The model must still read it as blocked.
        QVERIFY(_fx.start(QStringLiteral("members"),
                          Json{{"kind", "direct"}, {"other_member_id", "mem-2"}, {"blocked_by_other", "t"}}));
        auto direct = makeVm(QStringLiteral("members"));
        await(direct->refreshDirectBlockStatus());
        QCOMPARE(direct->conversationKind.value_or(QString()), QStringLiteral("direct"));
        QVERIFY(direct->blocked);
        QVERIFY(!await(direct->unblockDirectCounterpart()));
    }

    void disposalStopsEverything() {
        QVERIFY(_fx.start());
        _fx.seedMessages(40);
        auto vm = makeVm();
        int after = 0;
        vm->init();
        // Waits for the first rows only and not for the settled state, so that disposal can fall
        // in the middle of the load.
        QVERIFY(ChatVmStandin::spinUntil([&]() { return vm->messages().size() >= 2; }));
        await(vm->setOpenSessionActive(true));
        QVERIFY(_fx.rpcCalls().contains(QStringLiteral("support_touch_open_conversation_v5")));
        vm->dispose();
        // Connected after dispose() so that the counter sees only signals that should no longer
        // come. The object itself lives to the end of the test, so late answers meet a disposed
        // model and not a destroyed one.
        connect(vm.get(), &ChatViewModel::changed, [&]() { ++after; });
        QCOMPARE(_outbox().watcherCount(), 0);
        // Closing the session is the one call disposal still has to make. Spinning for it also
        // gives answers on their way a chance to arrive and be ignored.
        QVERIFY(ChatVmStandin::spinUntil([&]() {
            return _fx.rpcCalls().contains(QStringLiteral("support_close_open_conversation_v5"));
        }));
        // A minute of clock time lets timers left over from the load come due before the counter
        // is compared with zero.
        _fx.clock->advance(seconds(60));
        QCOMPARE(after, 0);
    }
};

KAVELIN_TEST(ChatViewModelTest)
#include "view_model_test.moc"
