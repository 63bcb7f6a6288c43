#include "support/test_registry.h"

#include "../outbox_send/send_attempt_fixture.h"

#include "access_records/kavelin_access_context.h"
#include "chat_page/blank_area_double_tap_tracker.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "product/kavelin_route_map.h"
#include "chat_page/chat_header_support.h"
#include "chat_page/chat_page.h"
#include "chat_page/chat_page_assignment.h"
#include "chat_page/chat_page_composer.h"
#include "chat_page/chat_page_expired_banner.h"
#include "chat_page/chat_ui_ai_feedback_controller.h"
#include "chat_rules/support_channel.h"
#include "chat_page/chat_scroll_tracking.h"
#include "chat_page/chat_viewport_placement.h"
#include "outbox/outbox_queue_service.h"
#include "conversation_list/message_list.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_input_bar.h"
#include "chat_kit/typing_indicator.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "composer/composer_controller.h"
#include "voice_recorder/recorder_page_send.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/time/current_workspace_zone.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QTimeZone>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The chat page over the real outbox: the stand-in serves the chat's reads and its send roads;
// the WhatsApp conversation had a customer message an hour ago (its window is open).
struct PageSendFixture : SendAttemptFixture {
    // The argument is the age of the customer's last message in microseconds: 3'600'000'000 is one
    // hour, inside the 24 h window. The expiry tests pass 25 times that, which puts the window's
    // end one hour in the past.
    explicit PageSendFixture(qint64 inboundAgoMicros = 3'600'000'000LL) {
        standin::installChatRpcs(*server);
        standin::installPartnerRpcs(*server);
        for (const char *table : {"messages_archive", "member_blocks", "open_conversation_touches", "open_conversation_closes",
                                  "external_contacts"})
            server->setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
        // Counted back from the fixture's clock and not from the machine's, so the message has the
        // same age on every run.
        const QString at = clock.now().plusMicros(-inboundAgoMicros).toIsoUtc();
        // This is the one message in the conversation before a test sends. Later checks rest on
        // that: one bubble on the page at first, and two messages in the view model after one
        // send.
        server->insertRow(QStringLiteral("messages"),
                          Json{{"id", "in-1"}, {"conversation_id", SendFixture::whatsapp}, {"workspace_id", SendFixture::workspace},
                               {"direction", "inbound"}, {"type", "text"}, {"text", "Bonjour, ma commande ?"},
                               {"body", "Bonjour, ma commande ?"}, {"channel", "whatsapp"}, {"created_at", at.toStdString()}},
                          QStringLiteral("chat"));
    }
    // Runs before the base fixture's own teardown, while service and server still exist. The loop
    // goes on as long as the queue runs or an entry is still marked sending, so a send is not cut
    // off halfway.
    ~PageSendFixture() {
        spinUntilOutbox([&] {
            if (service->queue().isRunning()) return false;
            for (const OutboxEntry &entry : repository().entries())
                if (entry.message.status == OutboxMessageStatus::sending) return false;
            return true;
        });
    }

    // Read through a hook each time the page asks, unlike webShortcut, which open copies. The
    // tests set both before open, so that the page's first gates already see them.
    bool owner = false;
    QString webShortcut;
    // The finish hooks write here: confirmations and confirmLabels for the confirmation, offers
    // for the question about the next conversation, infos for message boxes. The two flags, agree
    // and openTheNext, are the answers the hooks give back.
    int confirmations = 0;
    bool agree = true;
    QStringList confirmLabels;
    int offers = 0;
    bool openTheNext = false;
    QStringList infos;

    // Builds the page with the fixture's hooks and returns it once it has settled. The hooks
    // capture the fixture and the clock and outbox are passed as plain pointers, so the page has
    // to be destroyed first; declaring the fixture above the page in a test ensures it.
    std::unique_ptr<ChatPage> open(const char *conversation = SendFixture::whatsapp, const char *channel = "whatsapp") {
        ChatPageArguments a;
        a.channel = QString::fromLatin1(channel);
        a.conversationId = QString::fromLatin1(conversation);
        a.partner.name = QStringLiteral("Awa");
        ChatPage::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.sendOutbox = service.get();
        d.actorRole = [this]() -> std::optional<QString> { return role; };
        // A fixed day, so nothing that depends on the date changes with the day the tests run.
        d.today = [] { return QDate(2026, 12, 16); };
        // The store is a member of the fixture. The empty deleter lets the page hold a shared
        // pointer to it without ever deleting it.
        d.preferences = [this]() -> std::shared_ptr<PreferencesStore> {
            return std::shared_ptr<PreferencesStore>(&preferences, [](PreferencesStore *) {});
        };
        d.actorKey = [] { return QStringLiteral("uid:a-1|role:agent"); };
        d.isOwner = [this] { return owner; };
        d.webQuickReplyShortcut = webShortcut;
        // Stands in for the confirmation dialog: it notes the label that would be on the button
        // and answers at once with agree, so no modal window stops the test.
        d.confirmFinish = [this](QWidget *, QString label) -> Task<bool> {
            ++confirmations;
            confirmLabels.append(label);
            co_return agree;
        };
        d.offerNextAfterFinish = [this](QWidget *) -> Task<bool> {
            ++offers;
            co_return openTheNext;
        };
        // Title and message are joined by a bar into one string, so a test can compare both in one
        // go, as in "title|message".
        d.showInfo = [this](QWidget *, QString title, QString message) { infos.append(title + QLatin1Char('|') + message); };
        auto page = std::make_unique<ChatPage>(std::move(a), std::move(d));
        page->resize(900, 650);
        page->show();
        // Three things have to hold: the content is shown, the list has been placed and is no
        // longer hidden, and the network reads are over. Pressing or measuring earlier would meet
        // a list that still moves. The result is not checked here; a page that never settles shows
        // up in the test's own assertions.
        spinUntilOutbox([&] {
            return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled;
        });
        quiet(*page);
        return page;
    }
    // The sender-identity read of the open ends before the client can go.
    static void quiet(ChatPage &page) {
        spinUntilOutbox([&] { return !page.viewModel().senderIdentityPrefetchRunning(); });
    }

    // The page as the chat page route builds it once the gate let the actor through: the actor
    // is an agent or owner of each workspace as `owned` says, with `selected` selected. The
    // route decides the owner rule; the page runs over this fixture's client and outbox.
    std::unique_ptr<ChatPage> openThroughRoute(const QString &selected, const QStringList &owned) {
        auto context = std::make_shared<kavelin::access::KavelinAccessContext>();
        // One assignment sets the three flags the gate would have set for an actor it let through.
        context->fromServer = context->ok = context->allowed = true;
        // Both workspaces are in the context whichever is selected. With `owned` holding just the
        // other one and this one selected, the actor is "agent" here and "owner" there, which is
        // the case where a rule that looks at any workspace would go wrong.
        for (const char *id : {SendFixture::workspace, SendFixture::otherWorkspace}) {
            kavelin::access::KavelinWorkspaceContext workspace;
            workspace.workspaceId = QString::fromLatin1(id);
            workspace.isOwner = owned.contains(workspace.workspaceId);
            workspace.role = workspace.isOwner ? QStringLiteral("owner") : QStringLiteral("agent");
            context->workspaces.append(workspace);
        }
        context->selectedWorkspaceId = selected;
        kavelin::shell::KavelinGatedPageInputs inputs;
        inputs.selectedWorkspaceId = selected;
        inputs.context = std::move(context);
        SupportGuardConversationRow row;
        row.id = QString::fromLatin1(SendFixture::whatsapp);
        row.channel = QStringLiteral("whatsapp");
        row.workspaceId = selected;
        row.partner.name = QStringLiteral("Awa");
        // Unlike in open, isOwner is left unset, so the fixture's owner flag plays no part and the
        // answer comes from the route.
        ChatPage::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.sendOutbox = service.get();
        d.actorRole = [this]() -> std::optional<QString> { return role; };
        d.today = [] { return QDate(2026, 12, 16); };
        d.preferences = [this]() -> std::shared_ptr<PreferencesStore> {
            return std::shared_ptr<PreferencesStore>(&preferences, [](PreferencesStore *) {});
        };
        // The route returns a more general type, so the cast checks that it really made a chat
        // page. The caller gets null otherwise and has to test for it before use.
        std::unique_ptr<ChatPage> page(qobject_cast<ChatPage *>(kavelin::shell::KavelinRouteMap::chatPageFor(row, inputs, std::move(d))));
        if (!page) return page;
        page->resize(900, 650);
        page->show();
        spinUntilOutbox([&] {
            return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled;
        });
        quiet(*page);
        return page;
    }
    // Who holds the WhatsApp conversation on the stand-in (empty: nobody).
    QString holder() {
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == QLatin1String(SendFixture::whatsapp)) return json::string(row.value("assigned_agent_id", Json("")));
        return {};
    }
    // The agent's row names a role; "owner" makes the backend's principal-owner answer yes.
    void setAgentRole(const QString &agentRole) {
        Json agents = server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        for (Json &agent : agents) agent["role"] = agentRole.toStdString();
        server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
    }

    // What the agent does: types the text in the page's composer and presses send.
    bool typeAndSend(ChatPage &page, const QString &text) {
        page.composer()->text()->setText(text);
        return value(page.composer()->bar()->composer()->send());
    }
    // Runs a task to its end from ordinary code by spinning until it reports done, then hands out
    // its value. An exception thrown inside the task is thrown again here, so it fails the test at
    // the place that waited.
    template<typename T>
    T value(Task<T> task) {
        auto running = start(std::move(task));
        spinUntilOutbox([&]() { return running->done; });
        // The wait can also end by giving up. Without this check the next lines would read a value
        // that was never written.
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return *running->value;
    }
    QList<OutboxEntry> entriesOf(const char *conversation) {
        return repository().snapshotForConversation(QString::fromLatin1(conversation));
    }
};

// Puts the pictures in a folder beside the one the program runs from. mkpath also succeeds when
// the folder exists, so each call may repeat it.
QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

// Writing on the chat page: the composer's send reaches the stand-in through the outbox and its
// bubble moves from queued to sent; refusals, the repeated text, the lock, the preview rules.
class ChatPageSendTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test. Nothing later turns instant motion off, so it
    // holds for the whole class.
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        motion::setInstant(true);
    }

    // Typed and sent from the composer: the outbox stores it, the bubble shows at once, the
    // stand-in receives it once, its ticks move to sent; the list is at the bottom, the draft
    // cleared, the preview is the text.
    void aMessageSentFromThePageReachesTheStandin() {
        PageSendFixture fx;
        auto page = fx.open();
        QCOMPARE(page->view(), ChatPage::View::content);
        QVERIFY(!page->composerLocked());
        // Keeps the run of different statuses of this one text: a status is added only when it
        // differs from the last one kept, so ten change signals with the same status leave one
        // item.
        QStringList statuses;
        // Connected before the send, because the first status may be gone again by the time the
        // send returns.
        QObject::connect(&page->viewModel(), &ChatViewModel::changed, [&]() {
            for (const Message &m : page->viewModel().messages())
                if (m.text() == QLatin1String("Votre commande part demain.") &&
                    (statuses.isEmpty() || statuses.last() != m.status()))
                    statuses.append(m.status());
        });
        // The spy also has to exist before the send, or a scroll made during it would go
        // uncounted.
        QSignalSpy scrolled(page->scrollTracker(), &ChatScrollTracker::ownSendScrolled);
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Votre commande part demain.")));
        QCOMPARE(page->lastSendPreview(), QStringLiteral("Votre commande part demain."));
        QCOMPARE(page->composer()->text()->text(), QString());
        QVERIFY(spinUntilOutbox([&] {
            const QList<OutboxEntry> entries = fx.entriesOf(SendFixture::whatsapp);
            return entries.size() == 1 && entries.first().message.status == OutboxMessageStatus::sent;
        }));
        // The server's rows are counted by the entry's local id, which shows that the outbox did
        // not deliver the same message twice.
        QCOMPARE(fx.rowsWithClientId(fx.entriesOf(SendFixture::whatsapp).first().message.localId), 1);
        // Two statuses are asked for, not one: a bubble that appeared only after delivery would
        // have "sent" alone. The statuses seen are printed if the wait fails.
        QVERIFY2(spinUntilOutbox([&] { return statuses.size() >= 2 && statuses.last() == QLatin1String("sent"); }),
                 qPrintable(statuses.join(QLatin1Char(','))));
        QVERIFY(spinUntilOutbox([&] { return scrolled.size() >= 1; }));
        const QScrollBar *bar = page->messageList()->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Typing took the free conversation: once the claim is confirmed the page's row names
        // the agent and is read again for that reason.
        QVERIFY2(spinUntilOutbox([&] { return !page->ownershipRefreshReason().isEmpty(); }),
                 qPrintable(page->headerSupport()->lastPatchReason()));
        // The reason names the text edit, so the claim came from typing and not from the send that
        // followed.
        QCOMPARE(page->ownershipRefreshReason(), QStringLiteral("ownership_textEdit_confirm"));
        // Reads the row the page holds already, without a new request: the claim must have reached
        // the local copy too.
        const auto row = page->headerSupport()->peekConversationById(QString::fromLatin1(SendFixture::whatsapp));
        QVERIFY(row);
        QVERIFY(row->fields().isAssignedToMe);
        QVERIFY(!row->fields().isUnassigned);
    }

    // A short conversation sits at the bottom of the list; the first own send keeps it there
    // (the list's spacer shrinks by the new row) instead of dropping it to the top.
    void aShortConversationStaysAtTheBottomAfterTheFirstSend() {
        PageSendFixture fx;
        auto page = fx.open();
        MessageList *list = page->messageList();
        // Pixels between the newest row and the lower edge of the viewport. QRect::bottom() is the
        // last pixel inside the rectangle, hence the + 1: in a viewport 400 px high, a row from
        // 340 with height 60 has bottom() 399 and a gap of 0. A negative gap means the row is cut
        // off below.
        const auto lastRowGap = [list] {
            const QModelIndex last = list->listModel()->index(list->listModel()->rowCount() - 1);
            return list->viewport()->height() - (list->visualRect(last).bottom() + 1);
        };
        // One pixel of slack is allowed because the spacer's height is a double while the row's
        // rectangle has whole pixels. The spacer must be above zero, or the conversation would not
        // be a short one and the test would prove nothing.
        QVERIFY(spinUntilOutbox([&] { return list->inputs().topSpacerHeight > 0 && lastRowGap() >= 0 && lastRowGap() <= 1; }));
        const double spacer = list->inputs().topSpacerHeight;
        QSignalSpy scrolled(page->scrollTracker(), &ChatScrollTracker::ownSendScrolled);
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Votre commande part demain.")));
        QVERIFY(spinUntilOutbox([&] { return scrolled.size() >= 1; }));
        // The scroll after an own send is repeated as time passes. Each turn moves the clock by
        // 120'000 µs, that is 120 ms, and waits for one more signal: two after the first turn,
        // three after the second. The layout is judged after that, when no later repeat counted
        // here can move it.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            fx.clock.advance(120'000);
            QVERIFY(spinUntilOutbox([&] { return scrolled.size() >= attempt + 1; }));
        }
        // The two messages are the customer's and the new one. The spacer has to be smaller than
        // before but still there, as it gives up the height the new row takes.
        QVERIFY2(spinUntilOutbox([&] {
                     return page->viewModel().messages().size() == 2 && list->inputs().topSpacerHeight > 0 &&
                            list->inputs().topSpacerHeight < spacer && lastRowGap() >= 0 && lastRowGap() <= 1;
                 }),
                 qPrintable(QStringLiteral("spacer %1, gap under the newest row %2 px")
                                .arg(list->inputs().topSpacerHeight)
                                .arg(lastRowGap())));
        // No scroll range at all: spacer and rows together fill the viewport and do not exceed it.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    }

    // A text over the channel's limit is not sent; the notice says so whole, on every line it
    // needs, and the draft stays.
    void anOverLongTextIsToldWhole() {
        PageSendFixture fx;
        auto page = fx.open();
        // 5000 characters against a limit of 4096, the two numbers that the notice and the counter
        // have to show.
        const QString text = QString(5000, QLatin1Char('a'));
        QVERIFY(!fx.typeAndSend(*page, text));
        QCOMPARE(page->composer()->text()->text(), text);
        QVERIFY(spinUntilOutbox([&] { return page->findChild<QWidget *>(QStringLiteral("kavelin.chat.inlineNotice")); }));
        QWidget *card = page->findChild<QWidget *>(QStringLiteral("kavelin.chat.inlineNotice"));
        QLabel *label = card->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Le message contient 5000 caractères ; maximum 4096 pour ce canal. Raccourcissez "
                                               "le texte. Le brouillon est conservé."));
        // The narrow width forces the same text onto more lines, so a notice with a fixed height
        // would pass at 900 and fail at 420.
        for (int width : {900, 420}) {
            page->resize(width, 650);
            // After a resize the layout needs events to settle, so they are processed inside the
            // wait. Two things are then asked: the label is at least as high as its wrapped text
            // needs, and its rectangle, in the page's coordinates, lies wholly within the page.
            QVERIFY(spinUntilOutbox([&] {
                QCoreApplication::processEvents();
                return label->isVisible() && label->height() >= label->heightForWidth(label->width()) &&
                       QRect(QPoint(), page->size()).contains(QRect(label->mapTo(page.get(), QPoint()), label->size()));
            }));
            // The field's count says it too, whole: nothing around it cuts it.
            const QLabel *count = page->findChild<QLabel *>(QStringLiteral("chat_composer_counter_chip"));
            QVERIFY(count && count->isVisible());
            QCOMPARE(count->text(), QStringLiteral("5000/4096"));
            // visibleRegion leaves out what parent widgets clip. Equal to the label's own
            // rectangle, it means that no part of the count is hidden.
            QVERIFY(spinUntilOutbox([&] { return count->visibleRegion().boundingRect() == count->rect(); }));
            const QImage shot = page->grab().toImage();
            QVERIFY(shot.save(renderPath(QStringLiteral("over-long-notice-%1").arg(width))));
        }
    }

    // Writing takes a free conversation for whoever is not the owner of the selected workspace,
    // whatever the backend says of workspaces owned elsewhere; the owner of the selected one
    // writes without taking it once the backend confirmed the owner's rights.
    void writingTakesTheConversationUnlessOwnerOfTheSelectedWorkspace_data() {
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<QString>("backendRole");
        QTest::addColumn<bool>("taken");
        const QString here = QString::fromLatin1(SendFixture::workspace);
        const QString elsewhere = QString::fromLatin1(SendFixture::otherWorkspace);
        // The decisive row: the backend answers that this actor is an owner, yet the conversation
        // is taken, because the owned workspace is not the selected one.
        QTest::newRow("agent here, owner elsewhere") << QStringList{elsewhere} << "owner" << true;
        QTest::newRow("agent everywhere") << QStringList{} << "agent" << true;
        // Ownership of the selected workspace and the backend's yes come together here; this is
        // the one row that expects no claim.
        QTest::newRow("owner of the selected") << QStringList{here} << "owner" << false;
    }
    void writingTakesTheConversationUnlessOwnerOfTheSelectedWorkspace() {
        QFETCH(QStringList, owned);
        QFETCH(QString, backendRole);
        QFETCH(bool, taken);
        PageSendFixture fx;
        fx.setAgentRole(backendRole);
        auto page = fx.openThroughRoute(QString::fromLatin1(SendFixture::workspace), owned);
        QVERIFY(page);
        const QString principal = QStringLiteral("kavelin_current_principal_owner_v1");
        // Held by reference, so the wait below sees isOwner change when the backend's answer
        // arrives.
        const ChatInputBarConfig &config = page->composer()->bar()->composer()->bar();
        // The owner has to wait for the confirmed rights before typing, since an edit made earlier
        // could still claim the conversation.
        if (!taken) QVERIFY(spinUntilOutbox([&] { return config.isOwner && config.isOwner(); }));
        else QCOMPARE(fx.rpcCalls(principal), 0); // never asked: the selected workspace decided
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Je m’en occupe.")));
        QVERIFY(spinUntilOutbox([&] {
            const QList<OutboxEntry> entries = fx.entriesOf(SendFixture::whatsapp);
            return entries.size() == 1 && entries.first().message.status == OutboxMessageStatus::sent;
        }));
        const QString claim = QStringLiteral("support_claim_conversation_v5");
        if (taken) {
            // The claim and the send end independently, so a sent message does not yet mean that
            // the server knows the holder.
            QVERIFY(spinUntilOutbox([&] { return fx.holder() == QLatin1String("a-1"); }));
            // One call for the edit and the send together: writing on must not claim again what is
            // already held.
            QCOMPARE(fx.rpcCalls(claim), 1);
            QVERIFY(page->assignment()->assignment().isAssignedToMe);
        } else {
            // Counted once the message is sent, when both the typing and the send had their chance
            // to claim.
            QCOMPARE(fx.rpcCalls(claim), 0);
            QCOMPARE(fx.holder(), QString());
        }
    }

    // The send guard, first match: each refusal tells why and queues nothing.
    void refusedSends_data() {
        QTest::addColumn<bool>("byMe");
        QTest::addColumn<bool>("byOther");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("notice");
        QTest::newRow("blocked by me first") << true << true << true << "You blocked this user. Unblock to message.";
        QTest::newRow("blocked by the other member") << false << true << true << "You cannot message this user.";
        QTest::newRow("blocked") << false << false << true << "User is blocked. Sending disabled.";
    }
    void refusedSends() {
        QFETCH(bool, byMe);
        QFETCH(bool, byOther);
        QFETCH(bool, blocked);
        QFETCH(QString, notice);
        // The rule is checked by itself first, then through the page, so a failure tells whether
        // the choice of text or its use went wrong.
        QCOMPARE(ChatPageSendRules::sendRefusal(byMe, byOther, blocked), std::optional<QString>(notice));
        PageSendFixture fx;
        auto page = fx.open();
        // Set straight on the view model after the page opened, which keeps the refusal apart from
        // how blocks are loaded.
        page->viewModel().blockedByMe = byMe;
        page->viewModel().blockedByOther = byOther;
        page->viewModel().blocked = blocked;
        QVERIFY(!fx.value(page->handleSendMessage(QStringLiteral("Bonjour"))));
        QCOMPARE(page->inlineNotice()->text, notice);
        QVERIFY(fx.entriesOf(SendFixture::whatsapp).isEmpty());
        // The other end of the table: with no flag set there is no refusal text, which is what
        // lets a send go on.
        QVERIFY(!ChatPageSendRules::sendRefusal(false, false, false));
    }

    // The same text twice before the customer answers: the second is the duplicate notice on
    // the page, not a failure, and nothing more is queued.
    void aRepeatedTextShowsTheDuplicateNotice() {
        PageSendFixture fx;
        auto page = fx.open();
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Une question")));
        // The second try goes to the page directly, not through the text field, and must return
        // false without throwing.
        QVERIFY(!fx.value(page->handleSendMessage(QStringLiteral("Une question"))));
        QCOMPARE(page->inlineNotice()->text,
                 QStringLiteral("Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu."));
        QCOMPARE(page->view(), ChatPage::View::content);
        // Still one entry: the repeated text was stopped before the outbox stored it.
        QCOMPARE(fx.entriesOf(SendFixture::whatsapp).size(), 1);
    }

    // The page's microphone sends a recorded note as one "voice" attachment of the outbox: taken
    // only when the outbox stored it (its acceptance names the note's file); a blocked page, a
    // refused authorisation or the view model's own refusal send nothing and say why. The file
    // written for the outbox's copy never stays behind.
    void aRecordedNoteGoesThroughTheOutbox_data() {
        QTest::addColumn<bool>("pageBlocked");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<bool>("modelBlocked");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("notice");
        QTest::newRow("taken") << false << true << false << true << QString();
        QTest::newRow("sending not allowed") << true << true << false << false << QString();
        QTest::newRow("authorisation refused") << false << false << false << false << QString();
        QTest::newRow("refused by the view model") << false << true << true << false << "Conversation bloquee. Envoi impossible.";
    }
    void aRecordedNoteGoesThroughTheOutbox() {
        QFETCH(bool, pageBlocked);
        QFETCH(bool, authorized);
        QFETCH(bool, modelBlocked);
        QFETCH(bool, taken);
        QFETCH(QString, notice);
        PageSendFixture fx;
        auto page = fx.open();
        QVERIFY(page->composer()->bar()->composer()->canRecordVoice());
        page->viewModel().blocked = modelBlocked;
        QTemporaryDir folder;
        QStringList shown;
        // The inputs are filled by hand with the gates from the table and a notice hook that
        // records, while the view model and its outbox are those of the open page.
        ChatPageVoiceSendInputs in;
        in.viewModel = &page->viewModel();
        in.sendBlocked = [pageBlocked]() { return pageBlocked; };
        in.authorize = [authorized]() -> Task<bool> { co_return authorized; };
        in.notice = [&shown](const QString &text) { shown << text; };
        // A folder of the test's own, so the last check can tell whether the send left a file in
        // it.
        in.folder = folder.path();
        VoiceNotePayload payload;
        payload.fileName = QStringLiteral("voice_3f2a9c1e-7b4d-4e8f-9a0b-1c2d3e4f5a6b.m4a");
        // The content does not matter; the length does, as the same 4096 must come back as the
        // attachment's bytesLength.
        payload.bytes = QByteArray(4096, '\x2a');
        payload.durationMs = 3200;
        // The attempt carries the note's file name, and its accepted flag is compared below with
        // the answer of the send: the two must agree in each row.
        auto attempt = std::make_shared<RecorderSendAttempt>(payload.fileName);
        const VoiceNoteSend send = chatPageVoiceSend(in);
        // The attempt passes itself to the send, which can report acceptance and notice on it. The
        // lambda borrows send and payload from this function; that holds because value does not
        // return before the task is done.
        const bool answer = fx.value(attempt->run([&](std::shared_ptr<RecorderSendAttempt> a) { return send(payload, a); }));
        QCOMPARE(answer, taken);
        QCOMPARE(attempt->accepted(), taken);
        QCOMPARE(attempt->notice().value_or(QString()), notice);
        // The same text must arrive on both ways, on the attempt and through the notice hook, and
        // must be shown once.
        QCOMPARE(shown, notice.isEmpty() ? QStringList() : QStringList{notice});
        const QList<OutboxEntry> entries = fx.entriesOf(SendFixture::whatsapp);
        QCOMPARE(entries.size(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(entries.first().message.type, QStringLiteral("voice"));
            QCOMPARE(entries.first().attachments.size(), 1);
            const OutboxAttachment &voice = entries.first().attachments.first();
            QCOMPARE(voice.kind, QStringLiteral("voice"));
            QCOMPARE(voice.fileName, payload.fileName);
            QCOMPARE(voice.mimeType, QStringLiteral("audio/m4a"));
            QCOMPARE(voice.durationMs, std::optional<qint64>(3200));
            QCOMPARE(voice.bytesLength, qint64(4096));
            QVERIFY(QFileInfo::exists(voice.localPath)); // the outbox's own copy
        }
        // Checked for accepted and refused notes alike. Together with the existing file above, it
        // shows that the outbox keeps its copy outside this folder.
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    }

    // Blocked: the composer is dimmed to 55 % and deaf to the pointer; unblocked it is live.
    void theComposerLocksWhileBlocked() {
        PageSendFixture fx;
        auto page = fx.open();
        ChatInputBar *bar = page->composer()->bar();
        // The live state is checked first, so that the lock seen below is known to come from the
        // block.
        QVERIFY(!bar->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Goes through the page's own setter and not the view model's flag, since the setter is
        // what leads to the lock. The lock may follow a little later, hence the wait.
        page->setBlockedState(true, QStringLiteral("spam"));
        QVERIFY(spinUntilOutbox([&] { return page->composer()->locked(); }));
        QVERIFY(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The effect is read only after the lock is confirmed, because the cast takes for granted
        // that the input bar carries an opacity effect by then.
        QCOMPARE(static_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect())->opacity(), ChatPageComposer::lockedOpacity);
        page->setBlockedState(false);
        QVERIFY(spinUntilOutbox([&] { return !page->composer()->locked(); }));
        QVERIFY(!bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // The composer section's gates from the conversation and the actor.
    void composerGates_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("offers");
        QTest::addColumn<bool>("mirlak");
        QTest::addColumn<bool>("contact");
        QTest::newRow("owner, WhatsApp support") << true << "whatsapp" << "support" << "c1" << false << true << true << true;
        QTest::newRow("owner, Messenger support") << true << "messenger" << "support" << "c1" << false << true << true << true;
        QTest::newRow("owner, locked") << true << "whatsapp" << "support" << "c1" << true << true << true << false;
        QTest::newRow("agent, not the owner") << false << "whatsapp" << "support" << "c1" << false << false << false << false;
        QTest::newRow("owner, direct") << true << "whatsapp" << "direct" << "c1" << false << false << true << false;
        QTest::newRow("owner, group") << true << "whatsapp" << "group" << "c1" << false << false << true << false;
        QTest::newRow("owner, not a support channel") << true << "sms" << "support" << "c1" << false << false << true << false;
        // Two spaces and not an empty string: an id made of blanks has to count as no
        // conversation, and it closes all three gates even for the owner.
        QTest::newRow("owner, no conversation") << true << "whatsapp" << "support" << "  " << false << false << false << false;
    }
    void composerGates() {
        QFETCH(bool, owner);
        QFETCH(QString, channel);
        QFETCH(QString, kind);
        QFETCH(QString, conversation);
        QFETCH(bool, locked);
        QFETCH(bool, offers);
        QFETCH(bool, mirlak);
        QFETCH(bool, contact);
        ChatComposerGateInputs in;
        in.conversationId = conversation;
        // Access and ownership both follow the one column, so these rows do not tell which of the
        // two a gate looks at.
        in.hasKavelinAccess = owner;
        in.isOwner = owner;
        in.isSupportChannel = isKavelinSupportChannel(channel);
        // The kind "support" sets neither flag; it is what remains when a conversation is not
        // direct and not a group.
        in.isDirect = kind == QLatin1String("direct");
        in.isGroup = kind == QLatin1String("group");
        in.locked = locked;
        QCOMPARE(ChatComposerGateLogic::canUseOmbrevo(in), offers);
        QCOMPARE(ChatComposerGateLogic::canSeeMirlak(in), mirlak);
        QCOMPARE(ChatComposerGateLogic::canUseSupportContactAction(in), contact);
    }

    // A gate that closes drops the hooks of its tools; the quick offer and the payment
    // countries keep their last action; a disposed controller runs nothing.
    void hookRegistrations_data() {
        QTest::addColumn<bool>("offers");
        QTest::addColumn<int>("kept");
        QTest::newRow("offers allowed: all six kept") << true << 6;
        QTest::newRow("offers closed: two kept") << false << 2;
    }
    void hookRegistrations() {
        QFETCH(bool, offers);
        QFETCH(int, kept);
        ChatUiAiFeedbackController controller;
        // One counter for all six hooks. Each adds one, so the total alone tells how many of them
        // really ran.
        int ran = 0;
        controller.openOffer = [&ran] { ++ran; };
        controller.openQuickOffer = [&ran](QPointF) { ++ran; };
        controller.openCountrySequence = [&ran] { ++ran; };
        controller.openPaymentOptions = [&ran] { ++ran; };
        controller.openPaymentCountries = [&ran] { ++ran; };
        controller.dispatchQuickReply = [&ran](QString) -> Task<bool> {
            ++ran;
            co_return true;
        };
        ChatComposerGateInputs in;
        in.conversationId = QStringLiteral("c1");
        // Access is the one input that changes between the rows; the channel and the conversation
        // would allow the offers in both.
        in.hasKavelinAccess = offers;
        in.isSupportChannel = true;
        ChatComposerGateLogic::syncAiRegistrations(in, controller);
        QCOMPARE(controller.hooksSet(), kept);
        QVERIFY(bool(controller.openQuickOffer) && bool(controller.openPaymentCountries));
        // Running an action whose hook was dropped must simply do nothing. The five calls
        // therefore count 5 with the gate open and 2 with it closed, the quick offer and the
        // payment countries.
        controller.runOpenOffer();
        controller.runOpenQuickOffer({});
        controller.runOpenCountrySequence();
        controller.runOpenPaymentOptions();
        controller.runOpenPaymentCountries();
        QCOMPARE(ran, offers ? 5 : 2);
        // Without its hook the shortcut is answered with false, which tells the caller that
        // nothing was sent.
        const bool sent = await(ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(controller, QStringLiteral("/prix")));
        QCOMPARE(sent, offers);
        // dispose also removes the two hooks that outlive a closed gate, so the count goes to 0 in
        // both rows and a late shortcut finds nothing to run.
        controller.dispose();
        QCOMPARE(controller.hooksSet(), 0);
        QVERIFY(!await(ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(controller, QStringLiteral("/prix"))));
    }

    // The page's input bar hands its six actions (the offer sheet and the quick offer among them)
    // to the AI tray's hooks for the owner of a support conversation only.
    void theComposerRegistersItsHooksForTheOwner_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("hooks");
        QTest::newRow("owner") << true << 6;
        // Zero and not two: the pair that survives a closing gate was set beforehand in the test
        // above, whereas an agent's page ends up with no hook at all.
        QTest::newRow("agent") << false << 0;
    }
    void theComposerRegistersItsHooksForTheOwner() {
        QFETCH(bool, owner);
        QFETCH(int, hooks);
        PageSendFixture fx;
        fx.owner = owner;
        auto page = fx.open();
        QVERIFY(spinUntilOutbox([&] { return page->aiController().hooksSet() == hooks; }));
        QCOMPARE(page->aiController().hooksSet(), hooks);
    }

    // Presses on the blank area, on the screen's clock: each row is a run of presses ("delay
    // ms, x, b(ubble) or blank" from the previous one) and the presses that fire.
    void blankAreaDoubleTaps_data() {
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QString>("fired");
        QTest::newRow("300 ms, 20 px apart") << "0:0 300:20" << "2";
        QTest::newRow("400 ms apart") << "0:0 400:0" << "";
        QTest::newRow("30 px apart") << "0:0 100:30" << "";
        QTest::newRow("third 100 ms after the fire") << "0:0 100:0 100:0" << "2";
        QTest::newRow("fourth 500 ms after the fire") << "0:0 100:0 200:0 300:0" << "2 4";
        QTest::newRow("a bubble between two blank presses") << "0:0 100:0:b 100:0" << "";
        QTest::newRow("three quick presses fire once") << "0:0 100:0 100:0 100:0" << "2";
    }
    void blankAreaDoubleTaps() {
        QFETCH(QString, presses);
        QFETCH(QString, fired);
        FakeClock clock;
        BlankAreaDoubleTapTracker tracker(clock);
        QStringList fires;
        int n = 0;
        for (const QString &press : presses.split(QLatin1Char(' '))) {
            const QStringList parts = press.split(QLatin1Char(':'));
            // The rows give milliseconds and the clock takes microseconds, so "300:20" moves it by
            // 300'000 before the press.
            clock.advance(parts[0].toLongLong() * 1000);
            ++n;
            // A third part marks a press on a bubble, so fewer than three parts means blank.
            // Presses are numbered from 1, and the numbers of those that fire are joined to be
            // compared with the "fired" column.
            if (tracker.registerPointerDown(QPointF(parts[1].toDouble(), 0), parts.size() < 3)) fires << QString::number(n);
        }
        QCOMPARE(fires.join(QLatin1Char(' ')), fired);
    }

    // On the page: two presses on blank space send the web quick reply through the composer's
    // dispatch hook, once while it runs; a press on a bubble is no blank press; an agent who
    // is not the owner sends nothing.
    void theBlankAreaDoubleTapSendsTheWebQuickReply_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("dispatches");
        QTest::newRow("owner") << true << 1;
        QTest::newRow("agent") << false << 0;
    }
    void theBlankAreaDoubleTapSendsTheWebQuickReply() {
        QFETCH(bool, owner);
        QFETCH(int, dispatches);
        PageSendFixture fx;
        fx.owner = owner;
        // Has to be set before open, which copies it into the page's dependencies.
        fx.webShortcut = QStringLiteral("boutique.example");
        auto page = fx.open();
        QStringList sent;
        // Replaces the hook after the page has opened, so nothing real is sent. It is set for the
        // agent as well, so zero dispatches there come from the owner rule and not from a missing
        // hook.
        page->aiController().dispatchQuickReply = [&sent](QString shortcut) -> Task<bool> {
            sent << shortcut;
            co_return true;
        };
        MessageList *list = page->messageList();
        const QPointF blank(12, 12); // above the only bubble: the short conversation's spacer
        QVERIFY(!page->isBubbleAt(blank));
        // A point on the customer's bubble, found along its row.
        const QRect row = list->visualRect(list->listModel()->index(list->listModel()->rowCount() - 1));
        std::optional<QPointF> bubble;
        // Tries the middle height of the row every 4 px from the left and stops at the first hit,
        // so the test does not depend on the bubble's side or width.
        for (int x = row.left(); x < row.right() && !bubble; x += 4)
            if (page->isBubbleAt(QPointF(x, row.center().y()))) bubble = QPointF(x, row.center().y());
        QVERIFY(bubble);
        // Four presses, 100 ms apart: blank, bubble, blank, blank. The third is near enough to the
        // first in time and place, but the bubble press has broken the pair. The fourth pairs with
        // the third and returns true.
        QVERIFY(!page->handleMessageAreaPress(blank));
        fx.clock.advance(100'000);
        QVERIFY(!page->handleMessageAreaPress(*bubble));
        fx.clock.advance(100'000);
        QVERIFY(!page->handleMessageAreaPress(blank));
        fx.clock.advance(100'000);
        // True for the agent too: the gesture is recognised in both rows, and whether something is
        // sent is decided after it.
        QVERIFY(page->handleMessageAreaPress(blank));
        QCOMPARE(page->blankAreaDispatches(), dispatches);
        QCOMPARE(sent, dispatches ? QStringList{QStringLiteral("boutique.example")} : QStringList());
    }

    // The pair as the window system delivers it to the list: a press, then a double click.
    void aRealDoubleClickOnBlankSpaceSendsTheWebQuickReply() {
        PageSendFixture fx;
        fx.owner = true;
        fx.webShortcut = QStringLiteral("boutique.example");
        auto page = fx.open();
        QStringList sent;
        page->aiController().dispatchQuickReply = [&sent](QString shortcut) -> Task<bool> {
            sent << shortcut;
            co_return true;
        };
        QWidget *viewport = page->messageList()->viewport();
        const QPointF blank(12, 12);
        QVERIFY(!page->isBubbleAt(blank));
        // A hand-made mouse event needs the global position as well as the local one; both name
        // the same point.
        const QPointF global = viewport->mapToGlobal(blank);
        QMouseEvent press(QEvent::MouseButtonPress, blank, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        // The pair is judged by the fixture's clock, so it has to move between the events; 100 ms
        // is well under the limit.
        fx.clock.advance(100'000);
        // Qt delivers the second press of a double click as this event type and not as another
        // press. A list that listened to presses alone would never see the pair.
        QMouseEvent twice(QEvent::MouseButtonDblClick, blank, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &twice);
        // sendEvent returns after the event was handled, and the recording hook ends at once, so
        // the result can be read without waiting.
        QCOMPARE(page->blankAreaDispatches(), 1);
        QCOMPARE(sent, QStringList{QStringLiteral("boutique.example")});
    }

    // An owner's rail shows the country sequence, the payment block and the offer action; the AI
    // tray gets the offer hooks and the composer the offer product.
    void anOwnersRailHasTheOfferAction() {
        PageSendFixture fx;
        fx.owner = true;
        auto page = fx.open();
        QStringList labels;
        // The search goes through all levels below the page, so the test does not depend on where
        // the rail sits. The joined labels are printed if one is missing.
        for (const ChatComposerRailAction *action : page->findChildren<ChatComposerRailAction *>()) labels << action->label();
        QVERIFY2(labels.contains(QStringLiteral("Moyens de paiement")), qPrintable(labels.join(QLatin1Char(','))));
        QVERIFY2(labels.contains(QStringLiteral("Ombrevo")), qPrintable(labels.join(QLatin1Char(','))));
        QVERIFY(page->aiController().openCountrySequence);
        QVERIFY(page->aiController().openPaymentCountries);
        QVERIFY(page->aiController().openOffer);
        QVERIFY(page->aiController().openQuickOffer);
        QVERIFY(page->composer()->bar()->composer()->bar().ombrevoTools);
    }

    // Who is typing shows over the list's bottom, and goes with the last name.
    void theTypingLineNamesWhoTypes() {
        PageSendFixture fx;
        auto page = fx.open();
        QVERIFY(!page->typingLine()->isVisible());
        page->setTypingNames({QStringLiteral("Awa")});
        QVERIFY(spinUntilOutbox([&] { return page->typingLine()->isVisible(); }));
        QCOMPARE(page->typingLine()->label(), QStringLiteral("Awa écrit..."));
        const QPoint centre = page->typingLine()->rect().center();
        // The line floats above the list, so its centre is taken to screen coordinates and back
        // into the viewport's, which isBubbleAt expects. It has to count as a bubble there, or a
        // double tap on it would be a tap on blank space.
        QVERIFY(page->isBubbleAt(page->messageList()->viewport()->mapFromGlobal(page->typingLine()->mapToGlobal(centre))));
        page->setTypingNames({});
        QVERIFY(spinUntilOutbox([&] { return !page->typingLine()->isVisible(); }));
    }

    // Fresh failures, previews and hints as tables of the pure rules.
    void freshFailures_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("none after") << "" << "" << false;
        QTest::newRow("same as before") << "Envoi impossible pour le moment. Reessayez." << "Envoi impossible pour le moment. Reessayez." << false;
        QTest::newRow("new send failure") << "" << "Envoi impossible pour le moment. Reessayez." << true;
        QTest::newRow("blocked") << "" << "Conversation bloquee. Envoi impossible." << true;
        QTest::newRow("window") << "" << "Fenetre expiree" << true;
        QTest::newRow("unrelated text") << "" << "Chargement lent" << false;
    }
    void freshFailures() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, fresh);
        // An empty cell in the table stands for no text at all, which the rule takes as an empty
        // optional.
        const auto opt = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
        QCOMPARE(ChatPageSendRules::looksLikeFreshSendFailure(opt(before), opt(after)), fresh);
    }
    // Order of the sources: a text wins and is trimmed, even on an image message. Without text,
    // the media entry can overrule the message's type: {"type":"video"} under type "text" gives
    // the video line. A name ending in .webp makes a sticker even when both types say image.
    void previews_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("preview");
        QTest::newRow("text wins") << "  Bonjour  " << "image" << "" << "Bonjour";
        QTest::newRow("image type") << "" << "photo" << "" << "Image envoyee";
        QTest::newRow("video type") << "" << "clip" << "" << "Video envoyee";
        QTest::newRow("voice type") << "" << "ptt" << "" << "Note vocale envoyee";
        QTest::newRow("document type") << "" << "pdf" << "" << "Fichier envoye";
        QTest::newRow("sticker type") << "" << "webp" << "" << "Sticker envoye";
        QTest::newRow("other type") << "" << "location" << "" << "Message envoye";
        QTest::newRow("media type") << "" << "text" << R"({"type":"video"})" << "Video envoyee";
        QTest::newRow("media sticker name") << "" << "image" << R"({"name":"smile.webp","type":"image"})" << "Sticker envoye";
        QTest::newRow("media mime") << "" << "text" << R"({"mime":"image"})" << "Image envoyee";
    }
    void previews() {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, media);
        QFETCH(QString, preview);
        QList<Json> entries;
        // The parsed result is used without a check, so a new row must hold valid JSON or leave
        // the cell empty for no media.
        if (!media.isEmpty()) entries.append(*json::parse(media.toUtf8()));
        QCOMPARE(ChatPageSendRules::preview(entries, text, type, {}), preview);
    }
    void hints() {
        QCOMPARE(ChatPageSendRules::hint(false, QStringLiteral("Awa")), QStringLiteral("Chatter avec Awa..."));
        // A name made of blanks counts as none and gives the general hint, not one with a hole in
        // it.
        QCOMPARE(ChatPageSendRules::hint(false, QStringLiteral("  ")), QStringLiteral("Ecrire un message..."));
    }

    // Durations: whole seconds, the two largest parts, an optional sign.
    void windowDurations_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("signedText");
        QTest::addColumn<QString>("text");
        QTest::newRow("a day and an hour") << qint64(90061) << false << "1 j 1 h";
        QTest::newRow("seconds only") << qint64(59) << false << "59 s";
        QTest::newRow("zero") << qint64(0) << true << "0 s";
        QTest::newRow("minus an hour, signed") << qint64(-3600) << true << "-1 h";
        QTest::newRow("plus, signed") << qint64(3725) << true << "+1 h 2 min";
        QTest::newRow("minus, unsigned") << qint64(-125) << false << "2 min 5 s";
    }
    void windowDurations() {
        QFETCH(qint64, seconds);
        QFETCH(bool, signedText);
        QFETCH(QString, text);
        // Adds 0.4 s away from zero, which must not change the text: 59.4 s stays "59 s" and
        // -125.4 s stays "2 min 5 s". Rounding down instead of towards zero would turn the latter
        // into 126 s.
        QCOMPARE(WhatsappWindowText::duration(seconds * 1'000'000 + (seconds >= 0 ? 400'000 : -400'000), signedText), text);
    }

    // Moments on a fixed zone (Douala, UTC+1): relative words by calendar day, the weekday up
    // to six days, then the date alone.
    void windowMoments_data() {
        QTest::addColumn<int>("daysBack");
        QTest::addColumn<QString>("text");
        // now: Wednesday 16/12/2026 10:30 in Douala.
        QTest::newRow("today") << 0 << "Aujourd'hui 10:30 (16/12/2026 10:30)";
        QTest::newRow("yesterday") << 1 << "Hier 10:30 (15/12/2026 10:30)";
        QTest::newRow("two days") << 2 << "Avant-hier 10:30 (14/12/2026 10:30)";
        // A negative count lies ahead: minus one day back is tomorrow.
        QTest::newRow("tomorrow") << -1 << "Demain 10:30 (17/12/2026 10:30)";
        QTest::newRow("six days") << 6 << "Jeudi 10:30 (10/12/2026 10:30)";
        // Seven days back falls on the same weekday as now, so a weekday's name would be
        // ambiguous; the date stands alone from here on.
        QTest::newRow("seven days") << 7 << "09/12/2026 10:30";
        QTest::newRow("three days ahead") << -3 << "Samedi 10:30 (19/12/2026 10:30)";
    }
    void windowMoments() {
        QFETCH(int, daysBack);
        QFETCH(QString, text);
        const QTimeZone zone("Africa/Douala");
        const Instant now = Instant::fromMicros(QDateTime(QDate(2026, 12, 16), QTime(10, 30), zone).toMSecsSinceEpoch() * 1000);
        // Moves by whole days of 86'400 s. This zone has no clock change, so the time stays 10:30
        // and just the day differs.
        const Instant moment = now.plusMicros(-qint64(daysBack) * 86'400'000'000LL);
        QCOMPARE(WhatsappWindowText::moment(moment, now, zone), text);
    }

    // The banner's lines: only the clock without times; zero remaining at the exact expiry; the
    // overrun after it; never a formula.
    void windowDetails() {
        const QTimeZone zone("Africa/Douala");
        const Instant now = Instant::fromMicros(QDateTime(QDate(2026, 12, 16), QTime(10, 30), zone).toMSecsSinceEpoch() * 1000);
        QCOMPARE(WhatsappWindowText::details(std::nullopt, std::nullopt, now, zone),
                 QStringList{QStringLiteral("Heure de l'ordinateur : Aujourd'hui 10:30 (16/12/2026 10:30)")});
        // With an expiry but no customer message, that one line is left out and three remain. At
        // the exact moment of expiry the text is still about the time remaining, with 0 s, and not
        // about an overrun.
        const QStringList atExpiry = WhatsappWindowText::details(std::nullopt, now, now, zone);
        QCOMPARE(atExpiry.size(), 3);
        QCOMPARE(atExpiry.last(), QStringLiteral("Temps restant avant 24 h : 0 s"));
        // 5400 s before 10:30 is 09:00, and the customer's message lies 24 h before that, at 09:00
        // on the 15th. The overrun is those 5400 s again, 1 h 30 min.
        const Instant expired = now.plusMicros(-5400 * 1'000'000LL);
        const QStringList full = WhatsappWindowText::details(expired.plusMicros(-86'400'000'000LL), expired, now, zone);
        QCOMPARE(full, (QStringList{QStringLiteral("Dernier message client : Hier 09:00 (15/12/2026 09:00)"),
                                    QStringLiteral("Expiration 24 h : Aujourd'hui 09:00 (16/12/2026 09:00)"),
                                    QStringLiteral("Heure de l'ordinateur : Aujourd'hui 10:30 (16/12/2026 10:30)"),
                                    QStringLiteral("Dépassement après 24 h : 1 h 30 min")}));
    }

    // The banner reads its times in the inbox's zone, as the bubbles do, whatever the machine's
    // zone; under its title come the times alone, neither the rule nor the computation.
    void theExpiredBannerReadsTheInboxZone() {
        // Picks a zone that is not the machine's. Were the two the same, a banner reading the
        // machine's zone would pass unnoticed.
        const QString inbox = QTimeZone::systemTimeZoneId() == "Asia/Tokyo" ? QStringLiteral("America/New_York")
                                                                            : QStringLiteral("Asia/Tokyo");
        setCurrentWorkspaceTimeZone(inbox);
        const QTimeZone zone(inbox.toLatin1());
        const Instant now = Instant::fromMicros(QDateTime(QDate(2026, 12, 16), QTime(15, 6), zone).toMSecsSinceEpoch() * 1000);
        // 26 h before 15:06 is 13:06 on the day before, so the window has been over for two hours.
        const Instant last = now.plusMicros(-26LL * 3'600'000'000LL);
        ChatPageExpiredBanner banner;
        banner.update(last, last.plusMicros(24LL * 3'600'000'000LL), now, {}, false);
        // The zone is shared with the other tests. It is reset before the first assertion, because
        // a failed one leaves the function and would carry this zone into the tests that follow.
        setCurrentWorkspaceTimeZone(QString());
        const QStringList shown = banner.shownTexts();
        // Order of the lines: title, customer's message, expiry, computer's clock. value() gives
        // an empty string past the end, so a missing line fails the comparison and does not crash.
        QCOMPARE(shown.value(0), ChatPageExpiredBanner::title);
        QCOMPARE(shown.value(1), QStringLiteral("Dernier message client : Hier 13:06 (15/12/2026 13:06)"));
        QCOMPARE(shown.value(3), QStringLiteral("Heure de l'ordinateur : Aujourd'hui 15:06 (16/12/2026 15:06)"));
        for (const QString &line : shown) {
            QVERIFY2(!line.startsWith(QStringLiteral("Calcul")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("maintenant -")), qPrintable(line));
        }
    }

    // A customer silent for 25 h: the banner above the locked composer; closed, it stays closed
    // while the times hold and comes back with new ones; no "Terminer" for an agent without access.
    void theExpiredBannerLocksAndCanBeClosed() {
        PageSendFixture fx(25LL * 3'600'000'000LL);
        auto page = fx.open();
        QVERIFY(page->viewModel().whatsappWindowExpired());
        QVERIFY(spinUntilOutbox([&] { return page->composer()->locked(); }));
        ChatPageExpiredBanner *banner = page->expiredBanner();
        QCOMPARE(banner->shownTexts().value(0), ChatPageExpiredBanner::title);
        // The fixture's owner flag is false by default, so the button for finishing must be
        // missing while the one for closing is there.
        QVERIFY(!banner->findChild<QPushButton *>(QStringLiteral("chat_page_expired_finish")));
        auto *close = banner->findChild<QAbstractButton *>(QStringLiteral("chat_page_expired_close"));
        QVERIFY(close);
        close->click();
        QVERIFY(banner->shownTexts().isEmpty());
        // A minute later the overrun has grown, but the customer's message and the expiry are the
        // same. Those two decide, not the clock, so the banner stays closed.
        fx.clock.advance(60 * 1'000'000LL);
        banner->update(page->viewModel().whatsappLastInboundAt(), page->viewModel().whatsappWindowExpiresAt(), fx.clock.now(), {},
                       false);
        QVERIFY(banner->shownTexts().isEmpty());
        // Both times moved by one second, as a newer message would move them. The closing held for
        // the earlier pair, so the banner is back.
        banner->update(page->viewModel().whatsappLastInboundAt().value().plusMicros(1'000'000),
                       page->viewModel().whatsappWindowExpiresAt().value().plusMicros(1'000'000), fx.clock.now(), {}, false);
        QCOMPARE(banner->shownTexts().value(0), ChatPageExpiredBanner::title);
    }

    // The owner finishes an expired conversation: confirmed, marked done with its reason once
    // (a second press while it runs sends nothing); a refused confirmation sends nothing.
    void theOwnerFinishesAnExpiredConversation() {
        PageSendFixture fx(25LL * 3'600'000'000LL);
        fx.owner = true;
        auto page = fx.open();
        QVERIFY(page->expiredBanner()->findChild<QPushButton *>(QStringLiteral("chat_page_expired_finish")));
        // First the refused confirmation: the question was asked, so the counter goes to 1, but no
        // call may reach the server.
        fx.agree = false;
        fx.run(page->finishExpiredConversation());
        QCOMPARE(fx.confirmations, 1);
        QCOMPARE(fx.rpcCalls(QStringLiteral("support_mark_done_v5")), 0);
        fx.agree = true;
        // Started without waiting, so that a second press can come while it runs. The page is
        // passed as a parameter, not captured: the lambda object is gone after this statement,
        // whereas a coroutine keeps its own copy of its parameters.
        auto first = fx.start([](ChatPage *p) -> Task<int> {
            co_await p->finishExpiredConversation();
            co_return 0;
        }(page.get()));
        QVERIFY(page->finishingExpired());
        // The second press returns without asking. The counter below shows it: 2 confirmations,
        // one refused and one agreed, and not 3.
        fx.run(page->finishExpiredConversation());
        QVERIFY(spinUntilOutbox([&] { return first->done; }));
        QCOMPARE(fx.confirmations, 2);
        QCOMPARE(fx.rpcCalls(QStringLiteral("support_mark_done_v5")), 1);
        QVERIFY(!page->finishingExpired());
        bool done = false;
        // The server's row is read as well, since a counted call alone does not show that the
        // conversation was marked done.
        for (const Json &row : fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == QLatin1String(SendFixture::whatsapp)) done = json::string(row["status"]) == QLatin1String("done");
        QVERIFY(done);
        QVERIFY(!page->inlineNotice());
    }

    // With FIFO assistance the confirmation offers the next conversation, and once finished the
    // agent may open it; with none waiting the queue is said empty. Without it: "Terminer" alone.
    void finishingOffersTheNextConversation_data() {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<bool>("openTheNext");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("offers");
        QTest::addColumn<QString>("info");
        // The agent would say yes to the next conversation here, yet with the assistance off the
        // question is not put, so offers stays 0.
        QTest::newRow("assistance off") << false << true << "Terminer" << 0 << "";
        QTest::newRow("stay here") << true << false << "Terminer et ouvrir la suivante" << 1 << "";
        // The info cell is title and message with a bar between them, the form in which the
        // showInfo hook records them.
        QTest::newRow("open the next, none waits")
            << true << true << "Terminer et ouvrir la suivante" << 1
            << "File d’attente vide|Terminée. Aucune autre conversation chaude en attente pour le moment.";
    }
    void finishingOffersTheNextConversation() {
        QFETCH(bool, fifo);
        QFETCH(bool, openTheNext);
        QFETCH(QString, label);
        QFETCH(int, offers);
        QFETCH(QString, info);
        PageSendFixture fx(25LL * 3'600'000'000LL);
        // Written before the page opens, so the setting is there when the page needs it.
        fx.server->setTable(QStringLiteral("support_inbox_settings"),
                            Json::array({Json{{"fifo_helper_enabled", fifo}, {"support_fifo_mode", "soft"}}}),
                            QStringLiteral("chat"));
        fx.owner = true;
        fx.openTheNext = openTheNext;
        auto page = fx.open();
        fx.run(page->finishExpiredConversation());
        QCOMPARE(fx.confirmLabels, QStringList{label});
        QCOMPARE(fx.offers, offers);
        QCOMPARE(fx.infos.join(QLatin1Char(';')), info);
        QCOMPARE(fx.rpcCalls(QStringLiteral("support_mark_done_v5")), 1);
        // The page's own row was patched with this reason, so the list can show the conversation
        // as done in all three rows, whatever was answered about the next one.
        QCOMPARE(page->headerSupport()->lastPatchReason(), QStringLiteral("whatsapp_expired_done_local"));
        QVERIFY(!page->finishingExpired());
        QVERIFY(!page->inlineNotice());
    }

    // The composer unlocked with a notice above it, and locked, in each look.
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        PageSendFixture fx;
        // Both states are drawn for each look, which makes six pictures over the three rows.
        for (const bool locked : {false, true}) {
            auto *holder = new QWidget;
            auto *controller = new KavelinThemeController(holder);
            controller->setMode(mode);
            // The scope sits on the holder, and the page is placed under it, so the look applies
            // to the page and not to the whole application.
            KavelinThemeScope::install(holder, controller);
            auto *layout = new QVBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            ChatPageArguments a;
            a.channel = QStringLiteral("whatsapp");
            a.conversationId = QString::fromLatin1(SendFixture::whatsapp);
            a.partner.name = QStringLiteral("Awa");
            // The page is built by hand here because it has to live inside the themed holder.
            // Hooks for the owner and for finishing are left unset, as these pictures need
            // neither.
            ChatPage::Dependencies d;
            d.client = fx.client;
            d.clock = &fx.clock;
            d.sendOutbox = fx.service.get();
            d.today = [] { return QDate(2026, 12, 16); };
            d.actorKey = [] { return QStringLiteral("uid:a-1|role:agent"); };
            auto *page = new ChatPage(std::move(a), std::move(d));
            layout->addWidget(page);
            holder->resize(820, 560);
            holder->show();
            // The same wait as in open, needed here since this page did not come from it; a
            // picture taken earlier could show a list still hidden.
            QVERIFY(spinUntilOutbox([&] {
                return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled;
            }));
            PageSendFixture::quiet(*page);
            if (locked) {
                page->setBlockedState(true, QStringLiteral("spam"));
                QVERIFY(spinUntilOutbox([&] { return page->composer()->locked(); }));
            } else {
                page->composer()->text()->setText(QStringLiteral("Votre commande part demain matin."));
                page->showChatInlineNotice(QStringLiteral("Numero WhatsApp copie : +237690000001"));
            }
            // Lets the pending layout and notice changes happen before the picture is taken.
            QCoreApplication::processEvents();
            // State and look are both part of the name, so no picture overwrites another one.
            const QString name = QStringLiteral("chat-page-composer-%1-%2")
                                     .arg(locked ? QStringLiteral("locked") : QStringLiteral("unlocked"), kavelinThemeModeName(mode));
            QVERIFY(offscreen_render::render(holder, QSize(820, 560), mode).save(renderPath(name)));
        }
    }

    // The expired banner over the locked composer, with the owner's "Terminer", in each look.
    void expiredBannerRenders_data() { renders_data(); }
    void expiredBannerRenders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // 25 h of silence brings up the banner and locks the composer without a block; the owner
        // flag adds the button for finishing.
        PageSendFixture fx(25LL * 3'600'000'000LL);
        fx.owner = true;
        auto page = fx.open();
        QVERIFY(page->expiredBanner()->isVisible());
        auto *holder = new QWidget;
        auto *controller = new KavelinThemeController(holder);
        controller->setMode(mode);
        KavelinThemeScope::install(holder, controller);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page.release());
        QVERIFY(offscreen_render::render(holder, QSize(820, 640), mode)
                    .save(renderPath(QStringLiteral("chat-page-expired-banner-") + kavelinThemeModeName(mode))));
    }
};

// Registers the class with the test runner. The .moc include has to come after the class, because
// a Q_OBJECT class defined in a .cpp gets its meta-object code from there.
KAVELIN_TEST(ChatPageSendTest)
#include "chat_page_send_test.moc"
