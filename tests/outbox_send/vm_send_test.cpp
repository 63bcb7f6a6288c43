#include "support/test_registry.h"

#include "send_attempt_fixture.h"

#include "chat_view_model/chat_view_model.h"
#include "chat_view_model/chat_vm_message_merge.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/chat_rpcs.h"

#include <QFile>
#include <QTest>

namespace {

// The server row, the default view model and the outbox lookups share this id; a different one in
// any of them would leave the view model without its conversation row or the lookups empty.
constexpr const char *kVmDirect = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0021";

// The view model over the real outbox of the send-attempt fixture, on the stand-in that also
// serves the chat's message windows: what a send hands over, stored on disk and sent by the
// queue loop through the real attempt.
struct VmSendFixture : SendAttemptFixture {
    QStringList snacks;
    std::optional<QList<PlatformPickedFile>> picked;

    VmSendFixture() {
        standin::installChatRpcs(*server);
        // The tables start out empty, so no archive, block or open-conversation row affects a test
        // that did not add one.
        for (const char *table : {"messages_archive", "member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server->setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
        server->insertRow(QStringLiteral("conversations"),
                          Json{{"id", kVmDirect}, {"workspace_id", SendFixture::workspace}, {"channel", "members"}, {"kind", "direct"}},
                          QStringLiteral("chat"));
    }

    // Sends the queue started end before the service and the stand-in do.
    ~VmSendFixture() {
        // A derived destructor's body runs before the base class members are destroyed, so the
        // service and the server still exist during this wait. A stopped loop is not enough: an
        // entry still marked as sending also keeps the wait going. The outcome is not checked,
        // since a destructor has no good way to fail a test.
        spinUntilOutbox([&] {
            if (service->queue().isRunning()) return false;
            for (const OutboxEntry &entry : repository().entries())
                if (entry.message.status == OutboxMessageStatus::sending) return false;
            return true;
        });
    }

    std::unique_ptr<ChatViewModel> makeVm(const QString &channel = QStringLiteral("members"),
                                          const QString &conversation = QString::fromLatin1(kVmDirect)) {
        // The callbacks capture the fixture, so it must live longer than the view model. The tests
        // get this by declaring the fixture first, as locals are destroyed in reverse order. The
        // role and the picked files are read at call time, so a test may change them after the
        // view model is made.
        ChatViewModel::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.sendOutbox = service.get();
        d.actorRole = [this]() -> std::optional<QString> { return role; };
        d.showSnackBar = [this](const QString &text) { snacks.append(text); };
        d.hideSnackBar = [] {};
        d.pickFiles = [this](bool) -> Task<std::optional<QList<PlatformPickedFile>>> { co_return picked; };
        return std::make_unique<ChatViewModel>(channel, conversation, d);
    }
    // Runs the whole of init() and then reports whether the open came to rest: the network part
    // settled and the loading flag down. Tests that need a loaded conversation check this before
    // they send.
    bool opened(ChatViewModel &vm) {
        run(vm.init());
        return vm.networkSettled && !vm.loading;
    }
    QList<OutboxEntry> entriesOf(const QString &conversation) { return repository().snapshotForConversation(conversation); }
    template<typename T>
    T value(Task<T> task) {
        // Starts the task, turns the event loop until it ends and hands back its result. The order
        // of the checks matters: the value may be read only once the task is done and has no
        // error. A stored exception is thrown again here, so it surfaces in the test that asked
        // for the value.
        auto running = start(std::move(task));
        spinUntilOutbox([&]() { return running->done; });
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return *running->value;
    }
    // Writes a real file of the given size, because the view model is handed paths on disk. The
    // same name gives the same path and overwrites what was there, which the "two alike" case
    // relies on.
    QString file(const QString &name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) out.write(QByteArray(size, 'p'));
        return path;
    }
    // Waits for the queue loop to stop running; it says nothing about whether the entries were
    // sent, so callers check their status separately.
    void idle() { spinUntilOutbox([&] { return !service->queue().isRunning(); }); }
};

} // namespace

// The view model's sends: the checks before anything is queued and their texts, the refused
// repeat, attachments with their limits, and the open sequence end to end through the outbox.
class ChatViewModelSendTest final : public QObject {
    Q_OBJECT
private slots:
    // Turns off just the echo to stderr; the lines themselves must still reach LogCapture in the
    // log test.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Each check ends the send before the outbox hears of it, in this order: window, block,
    // conversation; spaces alone end it silently.
    void theChecksBeforeASend_data() {
        // The setup is read by its parts: a leading "window" means a WhatsApp chat with its window
        // closed, "blocked" anywhere sets the block, and "noid" leaves the conversation id empty.
        // "window+blocked" therefore fails two checks at once, and the expected text shows which
        // one comes first.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("error");
        const QString blocked = QStringLiteral("Conversation bloquee. Envoi impossible.");
        const QString window = QStringLiteral("Fenêtre WhatsApp expirée : impossible d'envoyer un message.");
        QTest::newRow("blocked text") << "blocked" << "text" << blocked;
        QTest::newRow("blocked quick reply") << "blocked" << "quick" << blocked;
        QTest::newRow("blocked voice") << "blocked" << "voice" << blocked;
        // The attachment road has its own text for a block, which differs from the other three by
        // an accent. The comparison is exact, so the two must not be merged here alone.
        QTest::newRow("blocked attachments") << "blocked" << "attachments" << "Conversation bloquée. Envoi impossible.";
        QTest::newRow("window closed before the block") << "window+blocked" << "text" << window;
        QTest::newRow("no conversation: text") << "noid" << "text" << "Conversation introuvable pour envoyer le message.";
        QTest::newRow("no conversation: voice") << "noid" << "voice" << "Conversation introuvable pour l'envoi de la piece jointe.";
        QTest::newRow("no conversation: attachments") << "noid" << "attachments" << "Conversation introuvable pour envoyer le fichier.";
        QTest::newRow("spaces only") << "" << "spaces" << "";
    }
    void theChecksBeforeASend() {
        QFETCH(QString, setup);
        QFETCH(QString, route);
        QFETCH(QString, error);
        VmSendFixture fx;
        const bool whatsapp = setup.startsWith(QLatin1String("window"));
        const QString conversation = setup == QLatin1String("noid") ? QString() : QString::fromLatin1(kVmDirect);
        // The view model is never opened in this test. The flags that the checks look at are set
        // by hand, so no load can change them before the send.
        auto vm = fx.makeVm(whatsapp ? QStringLiteral("whatsapp") : QStringLiteral("members"), conversation);
        vm->blocked = setup.contains(QLatin1String("blocked"));
        if (whatsapp) vm->whatsappServerWindowOpen = false;
        if (route == QLatin1String("attachments")) {
            // The file has to be in the tray before the send, as the composer takes its
            // attachments from there. An empty result means it was accepted without a message.
            const std::optional<QString> added =
                fx.value(vm->addPendingDroppedFiles({ChatMediaFile::onDisk(fx.file(QStringLiteral("a.pdf"), 10))}));
            QVERIFY(!added);
        }
        bool clean = false;
        if (route == QLatin1String("voice")) {
            OutboxAttachmentDraft draft;
            draft.path = fx.file(QStringLiteral("voice.webm"), 10);
            draft.kind = QStringLiteral("voice");
            fx.run(vm->sendMedia(draft));
        } else if (route == QLatin1String("quick")) {
            fx.run(vm->sendQuickReply({Json{{"url", "https://x/y.png"}}}, QStringLiteral("Voici"), QStringLiteral("image")));
        } else {
            // The "attachments" case comes through here too, with both a file in the tray and the
            // text "Bonjour". Its expected errors are the attachment ones, so the tray is dealt
            // with before the text.
            clean = fx.value(vm->sendFromComposer({}, route == QLatin1String("spaces") ? QStringLiteral("   ") : QStringLiteral("Bonjour"),
                                                 QStringLiteral("text")));
        }
        QCOMPARE(vm->errorMessage.value_or(QString()), error);
        // Spaces alone count as a clean end although nothing is queued. The voice and quick reply
        // roads return no flag, so for them the value stays false as initialised.
        QCOMPARE(clean, route == QLatin1String("spaces"));
        QVERIFY(fx.repository().entries().isEmpty());
        // A refused send must leave the file in the tray, so that it is not lost to the user.
        if (route == QLatin1String("attachments")) QCOMPARE(vm->pendingAttachments().size(), 1);
        // Without a conversation the attachment road also shows a short snack, besides the longer
        // text in errorMessage.
        if (setup == QLatin1String("noid") && route == QLatin1String("attachments"))
            QCOMPARE(fx.snacks, QStringList({QStringLiteral("Conversation introuvable.")}));
    }

    // The same text again before the customer answered is a notice, not an error, handed out once.
    void aRepeatedTextIsANoticeHandedOutOnce() {
        VmSendFixture fx;
        auto vm = fx.makeVm();
        QVERIFY(fx.opened(*vm));
        QVERIFY(fx.value(vm->sendFromComposer({}, QStringLiteral("Bonjour, une question"), QStringLiteral("text"))));
        // The refusal shows in the returned false and in the notice, while errorMessage stays
        // unset. The single entry counted at the end proves that the second text was never queued.
        QVERIFY(!fx.value(vm->sendFromComposer({}, QStringLiteral("Bonjour, une question"), QStringLiteral("text"))));
        QVERIFY(!vm->errorMessage);
        const QString notice = QStringLiteral("Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu.");
        QCOMPARE(vm->takeDuplicateSendNotice().value_or(QString()), notice);
        // Taking the notice also clears it, so a second take finds nothing and the same notice
        // cannot be shown twice.
        QVERIFY(!vm->takeDuplicateSendNotice());
        QCOMPARE(fx.entriesOf(QString::fromLatin1(kVmDirect)).size(), 1);
    }

    // What an agent writes never reaches the debug log: the send logs ids and lengths.
    void theTextOfASendStaysOutOfTheLog() {
        VmSendFixture fx;
        // The capture starts before the view model exists, so the lines logged while opening are
        // searched as well.
        LogCapture log;
        auto vm = fx.makeVm();
        QVERIFY(fx.opened(*vm));
        const QString secret = QStringLiteral("Mon code client est 4242-secret");
        fx.run(vm->sendText(secret));
        fx.run(vm->sendText(secret)); // the refused repeat logs too
        bool sawSend = false;
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(QLatin1String("4242-secret")), qPrintable(line));
            sawSend |= line.contains(QLatin1String("[ChatVM] sendText conv="));
        }
        // Without this the test would pass on an empty log, as the loop above would have nothing
        // to look at.
        QVERIFY(sawSend);
    }

    // Attachments with a text are two entries: the attachments (no text), then the text. An
    // attachment added while the send is prepared stays in the tray.
    void attachmentsThenTheirTextAndALateAttachmentStays() {
        VmSendFixture fx;
        auto vm = fx.makeVm();
        QVERIFY(fx.opened(*vm));
        QVERIFY(!fx.value(vm->addPendingDroppedFiles({ChatMediaFile::onDisk(fx.file(QStringLiteral("grand.pdf"), 24'000'000))})));
        // The view model is passed as a parameter instead of being captured. A coroutine copies
        // its parameters into its own frame, whereas captures stay in the lambda object, and this
        // one is a temporary destroyed at the end of the statement while the coroutine may still
        // be suspended.
        auto sending = fx.start([](ChatViewModel *v) -> Task<bool> {
            const bool clean = co_await v->sendFromComposer({}, QStringLiteral("Le devis"), QStringLiteral("text"));
            co_return clean;
        }(vm.get()));
        // The wait also ends when the send is already over, since the flag may rise and fall
        // between two looks at it.
        QVERIFY(spinUntilOutbox([&] { return vm->sendingAttachments || sending->done; }));
        // This must be read before the next add: value() turns the event loop, and the send may
        // finish during it. Whether the second file comes in time depends on how long the
        // 24,000,000 bytes take to prepare, so the tray is checked further down only when it did.
        const bool late = !sending->done;
        QVERIFY(!fx.value(vm->addPendingDroppedFiles({ChatMediaFile::onDisk(fx.file(QStringLiteral("tard.pdf"), 5))})));
        QVERIFY(spinUntilOutbox([&] { return sending->done; }));
        QVERIFY(!sending->error);
        QVERIFY(*sending->value);
        const QList<OutboxEntry> entries = fx.entriesOf(QString::fromLatin1(kVmDirect));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).attachments.size(), 1);
        QCOMPARE(entries.at(0).message.bodyText.value_or(QString()), QString());
        QCOMPARE(entries.at(1).message.bodyText.value_or(QString()), QStringLiteral("Le devis"));
        if (late) {
            QCOMPARE(vm->pendingAttachments().size(), 1);
            QCOMPARE(vm->pendingAttachments().first().displayName(), QStringLiteral("tard.pdf"));
        }
        // Both the flag and the status text must be gone after the send, or the view would go on
        // showing an upload in progress.
        QVERIFY(!vm->sendingAttachments);
        QVERIFY(!vm->attachmentStatusText);
    }

    // The tray's limits: 30 files, 80 MiB in all (exactly is accepted), a file already pending
    // skipped, two alike in one drop both kept.
    void theTrayLimits_data() {
        QTest::addColumn<int>("pendingBefore");
        // Positive numbers are file sizes in bytes. The negative ones are markers: -1 drops the
        // already pending avant-0.pdf again, and -2 drops pareil.pdf.
        QTest::addColumn<QList<qint64>>("drop");
        QTest::addColumn<int>("pendingAfter");
        QTest::addColumn<QString>("result");
        const qint64 mib = 1024 * 1024;
        // With 28 pending there is room for 30 - 28 = 2, so the files of 1 and 2 bytes are taken
        // and the other three are left out with the message.
        QTest::newRow("28 pending, 5 dropped: 2 considered") << 28 << QList<qint64>{1, 2, 3, 4, 5} << 30
                                                             << "Limite de fichiers atteinte, certains ajouts ignorés.";
        QTest::newRow("30 pending: nothing prepared") << 30 << QList<qint64>{1} << 30 << "Maximum 30 fichiers par message.";
        QTest::newRow("exactly 80 MiB") << 0 << QList<qint64>{40 * mib, 40 * mib} << 2 << "";
        // 80 MiB is 83,886,080 bytes. The first file takes 41,943,040 of them and stays; the
        // second would bring the sum to 83,886,081 and is refused by itself.
        QTest::newRow("one byte more: refused, earlier kept") << 0 << QList<qint64>{40 * mib, 40 * mib + 1} << 1
                                                              << "Limite totale de 80 Mo dépassée.";
        // The duplicate is skipped, which leaves the drop with no file to add, and that gives the
        // "no valid file" text.
        QTest::newRow("the same name and size as one pending") << 1 << QList<qint64>{-1} << 1 << "Aucun fichier valide.";
        QTest::newRow("two alike in one drop") << 0 << QList<qint64>{-2, -2} << 2 << "";
    }
    void theTrayLimits() {
        QFETCH(int, pendingBefore);
        QFETCH(QList<qint64>, drop);
        QFETCH(int, pendingAfter);
        QFETCH(QString, result);
        VmSendFixture fx;
        auto vm = fx.makeVm();
        QList<ChatMediaFile> before;
        for (int i = 0; i < pendingBefore; ++i)
            before.append(ChatMediaFile::onDisk(fx.file(QStringLiteral("avant-%1.pdf").arg(i), 7)));
        if (!before.isEmpty()) fx.value(vm->addPendingDroppedFiles(before));
        QCOMPARE(vm->pendingAttachments().size(), pendingBefore);
        QList<ChatMediaFile> files;
        for (int i = 0; i < drop.size(); ++i) {
            const qint64 size = drop.at(i);
            // This takes the path without writing the file again, so name and size match the
            // pending one. It needs at least one file pending beforehand, otherwise avant-0.pdf
            // would not exist.
            if (size == -1) files.append(ChatMediaFile::onDisk(fx.dir.filePath(QStringLiteral("avant-0.pdf"))));
            else if (size == -2) files.append(ChatMediaFile::onDisk(fx.file(QStringLiteral("pareil.pdf"), 9)));
            else files.append(ChatMediaFile::onDisk(fx.file(QStringLiteral("f-%1.pdf").arg(i), size)));
        }
        const std::optional<QString> message = fx.value(vm->addPendingDroppedFiles(files));
        // No message and an empty expected text count as equal here, so "" in the table means that
        // the drop was accepted in silence.
        QCOMPARE(message.value_or(QString()), result);
        QCOMPARE(vm->pendingAttachments().size(), pendingAfter);
    }

    // The file dialog: a cancel adds nothing and says nothing; picked files join the tray.
    void thePickedFilesJoinTheTray() {
        VmSendFixture fx;
        auto vm = fx.makeVm();
        // An empty optional from the dialog is a cancel, which is different from a list with no
        // files in it.
        fx.picked.reset();
        QVERIFY(!fx.value(vm->pickFilesToPending()));
        QVERIFY(vm->pendingAttachments().isEmpty());
        // The second picked file has a name and a size but no path. It is left out without a
        // message, so one attachment joins the tray and the call still returns nothing.
        fx.picked = QList<PlatformPickedFile>{{fx.file(QStringLiteral("photo.pdf"), 12), QStringLiteral("photo.pdf"), 12, std::nullopt},
                                               {QString(), QStringLiteral("sans-chemin.pdf"), 3, std::nullopt}};
        QVERIFY(!fx.value(vm->pickFilesToPending(false)));
        QCOMPARE(vm->pendingAttachments().size(), 1);
        vm->removePendingAttachment(vm->pendingAttachments().first().id());
        QVERIFY(vm->pendingAttachments().isEmpty());
    }

    // Open, send a text and a file: both bubbles shown as outbox rows before the send returns,
    // then sent by the queue loop through the member road, and settled by the server's rows
    // without a second bubble. The queue loop may settle a bubble before the send returns, so
    // the first copy of each bubble is recorded as the list changes.
    void openSendAndSettleEndToEnd() {
        VmSendFixture fx;
        auto vm = fx.makeVm();
        QVERIFY(fx.opened(*vm));
        QVERIFY(vm->messages().isEmpty());
        QHash<QString, bool> firstShownAsOutbox;
        QObject::connect(vm.get(), &ChatViewModel::changed, vm.get(), [&] {
            // A key is stored only the first time it appears. When a server row later takes over a
            // bubble, the value recorded for that bubble does not change.
            for (const Message &m : vm->messages())
                if (const QString key = chatVmMessageKey(m); !firstShownAsOutbox.contains(key)) firstShownAsOutbox.insert(key, m.isOutbox());
        });
        QVERIFY(!fx.value(vm->addPendingDroppedFiles({ChatMediaFile::onDisk(fx.file(QStringLiteral("plan.pdf"), 2048))})));
        QVERIFY(fx.value(vm->sendFromComposer({}, QStringLiteral("Voici le plan"), QStringLiteral("text"))));
        const QList<OutboxEntry> queued = fx.entriesOf(QString::fromLatin1(kVmDirect));
        QCOMPARE(queued.size(), 2);
        // Two keys in all means that a bubble keeps its key if it settles this early; a changed
        // key would show up as a third.
        QCOMPARE(firstShownAsOutbox.size(), 2);
        for (const OutboxEntry &entry : queued)
            QVERIFY2(firstShownAsOutbox.value(entry.message.localId, false), qPrintable(entry.message.localId));
        fx.idle();
        // The loop having stopped does not prove success, so the status of both entries is awaited
        // as well.
        QVERIFY(spinUntilOutbox([&] {
            const QList<OutboxEntry> entries = fx.entriesOf(QString::fromLatin1(kVmDirect));
            return entries.size() == 2 && entries.at(0).message.status == OutboxMessageStatus::sent &&
                   entries.at(1).message.status == OutboxMessageStatus::sent;
        }));
        // Entry 1 is the text, since the attachments are queued first. Exactly one server row may
        // carry its localId as client id; a second would mean that it was sent twice.
        QCOMPARE(fx.rowsWithClientId(fx.entriesOf(QString::fromLatin1(kVmDirect)).at(1).message.localId), 1);
        // Loading again brings in the server's rows for messages that the outbox also holds. The
        // merge must pair them up: one bubble with the text, and two bubbles in all with the file.
        fx.run(vm->ensureConversationMessagesLoadedOnOpen(QStringLiteral("test"), true));
        QVERIFY(spinUntilOutbox([&] { return vm->networkSettled && !vm->networkFetchInFlight; }));
        int texts = 0;
        for (const Message &m : vm->messages())
            texts += m.text() == QLatin1String("Voici le plan");
        QCOMPARE(texts, 1);
        QCOMPARE(vm->messages().size(), 2);
    }

    // A catch-up hands back a copy of the repository's memory and keeps it: the next open
    // starts from it (the memory list was once moved out by the catch-up's answer).
    void aCatchUpKeepsTheRepositorysMemory() {
        VmSendFixture fx;
        for (int i = 1; i <= 3; ++i)
            fx.server->insertRow(QStringLiteral("messages"),
                                 Json{{"id", QStringLiteral("srv-%1").arg(i)}, {"conversation_id", kVmDirect}, {"direction", "inbound"},
                                      {"type", "text"}, {"body", QStringLiteral("Question %1").arg(i)}, {"text", QStringLiteral("Question %1").arg(i)},
                                      {"created_at", Instant::fromMicros(fx.clock.now().micros() - i * 60'000'000LL).toIsoUtc()}},
                                 QStringLiteral("chat"));
        auto vm = fx.makeVm();
        QVERIFY(fx.opened(*vm));
        QVERIFY(spinUntilOutbox([&] { return vm->repo()->getAll().size() == 3; }));
        const QList<ChatMessageLocal> answered = fx.value(vm->repo()->sync(QStringLiteral("members")));
        QCOMPARE(answered.size(), 3);
        // The answer is held in its own list while the repository is counted again: three in both
        // shows that nothing was moved from one to the other.
        QCOMPARE(vm->repo()->getAll().size(), 3);
        fx.run(vm->ensureConversationMessagesLoadedOnOpen(QStringLiteral("again")));
        QVERIFY(vm->loadedFromCache);
    }

    // No id: nothing of its own to load, watch or catch up on; the open still ends.
    void anOpenWithoutConversationIdSyncsNothing() {
        VmSendFixture fx;
        auto vm = fx.makeVm(QStringLiteral("members"), QString());
        // Counted after the view model is made, so the loop below looks just at the requests that
        // the open itself causes.
        const int before = int(fx.server->requests().size());
        // opened() stands first so that init() runs. Its result may be false here, since with no
        // conversation the network part need not settle; what has to hold is that loading has
        // ended.
        QVERIFY(fx.opened(*vm) || !vm->loading);
        QVERIFY(!vm->loading);
        for (qsizetype i = before; i < fx.server->requests().size(); ++i)
            QVERIFY2(!fx.server->requests().at(i).path.contains(QLatin1String("messages_ui_v1")),
                     qPrintable(fx.server->requests().at(i).path));
    }
};

KAVELIN_TEST(ChatViewModelSendTest)
#include "vm_send_test.moc"
