#include "chat_page_standin.h"
#include "support/test_registry.h"
#include "standin/rpc/messenger_protection_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/row_values.h"

#include "queue_delay/queue_delay_form_dialog.h"

#include "chat_page/chat_assignment_views.h"
#include "chat_page/chat_done_actions.h"
#include "chat_page/chat_header_actions.h"
#include "chat_page/chat_header_conversation_mutations.h"
#include "chat_page/chat_header_support.h"
#include "chat_header_actions/messenger_protection_action.h"
#include "chat_header/chat_conversation_header.h"
#include "partner_loader/partner_loader.h"
#include "assignment_widgets/conversation_assignment_action.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "runtime/diagnostics/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace menu_test {

// Goes with each direct table read, table write and RPC override in this class, so that a test
// changes the same tables and calls that it later checks.
const QString kMenuChat = QStringLiteral("chat");

// The folder lies beside the binary's own directory and is created on demand. The result of mkpath
// is ignored, so a folder that cannot be made shows up only when the picture fails to save. A name
// "x" gives ".../../chat-page-renders/x.png".
QString menuRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The local row before a mutation. Two unread messages are set so that an action which clears the
// count can be told from one which leaves it: archive turns "open|2|-|-" into "closed|0|-|-".
// Name, phone and labels are left at their defaults, and a test that needs them fills a copy of
// the fields.
InboxConversationLocal rowOf(bool blocked = false, bool blacklisted = false, QString status = QStringLiteral("open")) {
    InboxConversationLocalFields f;
    f.id = QString::fromLatin1(kPageConversation);
    f.channel = QStringLiteral("whatsapp");
    f.conversationStatus = std::move(status);
    f.unreadCount = 2;
    f.isBlocked = blocked;
    f.isBlacklisted = blacklisted;
    return InboxConversationLocal(f);
}

} // namespace menu_test

using namespace menu_test;

// The chat page header's conversation menu and the mutations behind it, against the stand-in.
class ChatHeaderMenuTest final : public QObject {
    Q_OBJECT
private:
    // Holds the server, client and clock. They are usable only between start and stop, so the
    // pointers taken from it must not be kept across a restart.
    ChatPageStandin _fx;
    // Notices in the order the hook received them. Tests compare the whole list, so a second or
    // unexpected notice fails as surely as a missing one.
    QStringList _notices;

    // Reads the server's copy, not the local row. When no row has the page's id it gives an empty
    // object rather than null, so callers can still look up a key with a default.
    Json storedConversation() const {
        for (const Json &row : _fx.server->tableRows(QStringLiteral("conversations"), kMenuChat))
            if (standin::rows::columnText(row, "id") == QLatin1String(kPageConversation)) return row;
        return Json::object();
    }

    // The pointer is captured as it is, so the optional must outlive the object that receives
    // these hooks. It stays empty until the hook runs, which lets a test tell "never told" from
    // "told false".
    ChatHeaderPageHooks hooks(std::optional<bool> *screenBlocked = nullptr) {
        ChatHeaderPageHooks h;
        h.notice = [this](const QString &text) { _notices.append(text); };
        h.setScreenBlocked = [screenBlocked](bool blocked) {
            if (screenBlocked) *screenBlocked = blocked;
        };
        return h;
    }

    // Hands out non-owning pointers to the fixture's client and clock, so it has to be called
    // after the fixture has started.
    ChatHeaderSupport::Dependencies supportDeps() {
        ChatHeaderSupport::Dependencies d;
        d.client = _fx.client.get();
        d.clock = _fx.clock.get();
        return d;
    }

private slots:
    // Qt Test runs this before each data row, not once per test function, so notices and stored
    // state never carry over. If the start fails here, the test function is skipped.
    void init() {
        _notices.clear();
        QVERIFY(_fx.start(Json{{"status", "open"}, {"is_blocked", false}, {"is_blacklisted", false}}));
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    // storedKey and storedValue name one server column and its text afterwards, where "*" accepts
    // any non-empty text. rowState is the local row as status|unread|blocked|blacklisted, or
    // "gone" when it is no longer held.
    void mutations_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("ownWorkspace");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("storedValue");
        QTest::addColumn<QString>("rowState");
        QTest::addColumn<QString>("notice");
        // Archiving also clears the local unread count, from 2 to 0, whereas unarchiving leaves it
        // at 2.
        QTest::newRow("archive") << "archive" << true << "status" << "closed" << "closed|0|-|-" << "Conversation archivee.";
        QTest::newRow("unarchive") << "unarchive" << true << "status" << "open" << "open|2|-|-" << "Conversation desarchivee.";
        QTest::newRow("blacklist") << "blacklist" << true << "blacklisted_reason" << "manual_blacklist" << "open|2|-|blacklisted"
                                   << "Ajoute a la liste noire.";
        QTest::newRow("unblacklist") << "unblacklist" << true << "is_blacklisted" << "false" << "open|2|-|-"
                                     << "Contact retire de la liste noire.";
        // Blocking implies blacklisting: the local row gains both flags from one action, and a
        // single notice speaks of both.
        QTest::newRow("block") << "block" << true << "blocked_reason" << "blocked_from_chat_header"
                               << "open|2|blocked|blacklisted" << "Numero bloque et ajoute a la liste noire.";
        QTest::newRow("delete") << "delete" << true << "deleted_at" << "*" << "gone" << "Conversation supprimee localement.";
        // Another workspace's conversation: refused, the row untouched, a French reason.
        QTest::newRow("archive refused") << "archive" << false << "status" << "open" << "open|2|-|-"
                                         << "Archivage impossible : le serveur a refusé l'action.";
        QTest::newRow("block refused") << "block" << false << "is_blocked" << "false" << "open|2|-|-"
                                       << "Blocage impossible : le serveur a refusé l'action.";
        // The empty value means that no deletion time was stored.
        QTest::newRow("delete refused") << "delete" << false << "deleted_at" << "" << "open|2|-|-"
                                        << "Suppression impossible : le serveur a refusé l'action.";
    }

    // Backend first, then the local row, then the notice; a refusal patches nothing.
    void mutations() {
        QFETCH(QString, action);
        QFETCH(bool, ownWorkspace);
        QFETCH(QString, storedKey);
        QFETCH(QString, storedValue);
        QFETCH(QString, rowState);
        QFETCH(QString, notice);
        // Moves the stored rows to another workspace before the action runs. The conversation id
        // stays the same, so storedConversation still finds the row and can show that it was not
        // changed.
        if (!ownWorkspace) {
            Json rows = _fx.server->tableRows(QStringLiteral("conversations"), kMenuChat);
            for (Json &row : rows) row["workspace_id"] = "another-workspace";
            _fx.server->setTable(QStringLiteral("conversations"), rows, kMenuChat);
        }
        // Whatever the action, the local row starts as open, 2 unread, neither blocked nor
        // blacklisted; rowState is always the result from that one start.
        ChatHeaderSupport support(QStringLiteral("whatsapp"), rowOf(), supportDeps());
        std::optional<bool> screenBlocked;
        // The lambda is called on the spot to add a delete confirmation that says yes at once. It
        // ignores its widget argument, which is why deleteConversation can be given a null parent
        // below.
        ChatHeaderConversationMutations m(support, [&] {
            ChatHeaderPageHooks h = hooks(&screenBlocked);
            h.confirmDelete = [](QWidget *) -> Task<bool> { co_return true; };
            return h;
        }(), _fx.client.get());
        const QString id = QString::fromLatin1(kPageConversation);
        if (action == QLatin1String("archive")) await(m.archiveConversation(id));
        else if (action == QLatin1String("unarchive")) await(m.unarchiveConversation(id));
        else if (action == QLatin1String("blacklist")) await(m.blacklistNumber(id));
        else if (action == QLatin1String("unblacklist")) await(m.unblacklistNumber(id));
        else if (action == QLatin1String("block")) await(m.blockNumber(id));
        else await(m.deleteConversation(nullptr, id));

        // A column missing from the stored row falls back to a null value, which has to read as
        // empty text for the refused delete to match its expected "".
        const QString stored = standin::rows::textOf(storedConversation().value(storedKey.toStdString(), Json()));
        if (storedValue == QLatin1String("*")) QVERIFY(!stored.isEmpty());
        else QCOMPARE(stored, storedValue);
        // Peeking gives no value once the row has been dropped locally, and state then keeps its
        // initial "gone".
        const std::optional<InboxConversationLocal> row = support.peekConversationById(id);
        QString state = QStringLiteral("gone");
        if (row) {
            const InboxConversationLocalFields &f = row->fields();
            state = QStringList{f.conversationStatus, QString::number(f.unreadCount),
                                f.isBlocked ? QStringLiteral("blocked") : QStringLiteral("-"),
                                f.isBlacklisted ? QStringLiteral("blacklisted") : QStringLiteral("-")}
                        .join(QLatin1Char('|'));
        }
        QCOMPARE(state, rowState);
        QCOMPARE(_notices, QStringList{notice});
        // The screen's blocked flag is checked only for an accepted block, the one case in the
        // table that must raise it.
        if (action == QLatin1String("block") && ownWorkspace) QCOMPARE(screenBlocked, std::optional<bool>(true));
    }

    // The header's Queue Delay entry against the stand-in: the dialog opens with what the held
    // row knows of the customer; once the server's answer carries the Queue Delay label the held
    // row takes it at once and "Queue Delay mis a jour." shows; an answer without the label
    // leaves the row's labels as they were.
    void queueDelayFromTheHeader_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("labelled");
        QTest::newRow("confirmed") << "" << true;
        QTest::newRow("no label in the answer") << "no_label" << false;
    }
    void queueDelayFromTheHeader() {
        QFETCH(QString, answer);
        QFETCH(bool, labelled);
        // The queue RPCs go onto the server that init started, and the kind of answer is chosen
        // before the dialog can save anything.
        standin::installQueueRpcs(*_fx.server);
        standin::queue_rpcs::setSaveAnswer(*_fx.server, answer);
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        window.resize(1280, 800);
        window.show();
        // Works on a copy of the fields. The label already held shows whether a new one is added
        // or replaces the list: the confirmed case must end with "lbl-vip" followed by the Queue
        // Delay label.
        InboxConversationLocalFields held = rowOf().fields();
        held.displayName = QStringLiteral("Awa Ndiaye");
        held.phone = QStringLiteral("+237690000001");
        held.labelIds = {QStringLiteral("lbl-vip")};
        ChatHeaderSupport support(QStringLiteral("whatsapp"), InboxConversationLocal(held), supportDeps());
        ChatHeaderConversationMutations m(support, hooks(), _fx.client.get());
        const QString id = QString::fromLatin1(kPageConversation);
        // Kept rather than awaited: the task finishes only after the dialog has been dealt with,
        // so waiting here would block before the save button could be clicked.
        Task<void> opening = m.openQueueDelay(&window, id);
        kavelin::relance::QueueDelayFormDialog *dialog = nullptr;
        // The predicate assigns dialog on each poll, so the pointer is set as soon as the wait
        // succeeds. It is found through the window, which must therefore be the dialog's ancestor.
        QVERIFY(spinUntil([&]() { return (dialog = window.findChild<kavelin::relance::QueueDelayFormDialog *>()) != nullptr; }));
        // The conversation and the snapshot load separately. Both must be over and a snapshot
        // present before the fields are compared and the save button is expected to be enabled.
        QVERIFY(spinUntil([&]() {
            const auto &f = dialog->controller().fields();
            return !f.hydratingConversation && !f.snapshotLoading && dialog->controller().hasSnapshot();
        }));
        QCOMPARE(dialog->controller().fields().phone, QStringLiteral("+237690000001"));
        QCOMPARE(dialog->controller().nameController().text(), QStringLiteral("Awa Ndiaye"));
        dialog->controller().commentController().setText(QStringLiteral("Rappeler vendredi"));
        auto *save = dialog->findChild<QAbstractButton *>(QStringLiteral("queue_delay_save_button"));
        // Clicking a disabled button does nothing in Qt, and the await below would then have
        // nothing to end it, so this is checked first.
        QVERIFY(save->isEnabled());
        // Capturing starts before the click, so that the refresh line logged during the save is
        // not missed.
        LogCapture log;
        save->click();
        await(std::move(opening));
        // Expected in both cases: even an answer without the label ends with this patch reason, so
        // the labels compared below are what separates the two.
        QCOMPARE(support.lastPatchReason(), QStringLiteral("chat_header_queue_delay_label_local"));
        QVERIFY(log.contains(QStringLiteral("[InboxSync] mutation-refresh[chat_header_queue_delay_refresh] conv=") + QString::fromLatin1(kPageConversation)));
        const QStringList labels = support.peekConversationById(id)->fields().labelIds;
        const QString queueDelay = standin::queue_rpcs::queueLabelId(QString::fromLatin1(kPageWorkspace), QStringLiteral("Queue Delay"));
        const QStringList expected = labelled ? QStringList{QStringLiteral("lbl-vip"), queueDelay} : QStringList{QStringLiteral("lbl-vip")};
        QCOMPARE(labels, expected);
        // The save itself succeeded in both cases, so the notice is the same with or without the
        // label.
        QCOMPARE(_notices, QStringList{QStringLiteral("Queue Delay mis a jour.")});
    }

    // The backend takes the block call but reads back not blocked: nothing shows blocked.
    void blockReadBackNotBlocked() {
        // Replaces the handler with one that answers without writing to the table, so the later
        // read finds the is_blocked false that init stored.
        _fx.server->onRpc(QStringLiteral("support_blacklist_conversation_v1"),
                          [](const standin::Request &) { return standin::Response::json(nullptr); }, kMenuChat);
        ChatHeaderSupport support(QStringLiteral("whatsapp"), rowOf(), supportDeps());
        std::optional<bool> screenBlocked;
        ChatHeaderConversationMutations m(support, hooks(&screenBlocked), _fx.client.get());
        await(m.blockNumber(QString::fromLatin1(kPageConversation)));
        // Shorter than the refusal's notice, which goes on to say that the server refused: here
        // the call was accepted and only the read-back disagreed.
        QCOMPARE(_notices, QStringList{QStringLiteral("Blocage impossible")});
        QVERIFY(!support.peekConversationById(QString::fromLatin1(kPageConversation))->fields().isBlocked);
        // Must hold false, not be empty: the screen has to be told explicitly that the
        // conversation is not blocked.
        QCOMPARE(screenBlocked, std::optional<bool>(false));
    }

    // A declined confirmation has to end the action before any request: no delete call, the local
    // row still held, and no notice, since giving up is not a failure.
    void cancelledDeleteSendsNothing() {
        int deletes = 0;
        _fx.server->onRpc(QStringLiteral("support_delete_conversation_v1"),
                          [&deletes](const standin::Request &) {
                              ++deletes;
                              return standin::Response::json(nullptr);
                          },
                          kMenuChat);
        ChatHeaderSupport support(QStringLiteral("whatsapp"), rowOf(), supportDeps());
        ChatHeaderPageHooks h = hooks();
        h.confirmDelete = [](QWidget *) -> Task<bool> { co_return false; };
        ChatHeaderConversationMutations m(support, h, _fx.client.get());
        await(m.deleteConversation(nullptr, QString::fromLatin1(kPageConversation)));
        QCOMPARE(deletes, 0);
        QVERIFY(support.peekConversationById(QString::fromLatin1(kPageConversation)));
        QVERIFY(_notices.isEmpty());
    }

    // The re-read through its fallbacks: no `label_ids` on the view, no header v3.
    void policyRefreshFallbacks() {
        _fx.server->setTable(QStringLiteral("support_inbox_view_columns"), Json::array(), kMenuChat);
        Json columns = Json::array();
        // Both label_id and labels_ids are listed although label_ids is not, so a query naming the
        // missing column fails while one using the similar names can still be answered.
        for (const char *name : {"conv_id", "channel", "conversation_status", "is_blacklisted", "is_blocked", "label_id",
                                 "labels_ids", "labels"})
            columns.push_back(Json{{"name", name}});
        _fx.server->setTable(QStringLiteral("support_inbox_view_columns"), columns, kMenuChat);
        Json rows = _fx.server->tableRows(QStringLiteral("conversations"), kMenuChat);
        // The stored rows differ from the local row in all three policy fields: open against
        // closed, and both flags false against true. Each value checked afterwards can therefore
        // only have come from the re-read.
        for (Json &row : rows) {
            row["header_v3_missing"] = true;
            row["is_blocked"] = true;
            row["is_blacklisted"] = true;
            row["conversation_status"] = "closed";
        }
        _fx.server->setTable(QStringLiteral("conversations"), rows, kMenuChat);
        ChatHeaderSupport support(QStringLiteral("whatsapp"), rowOf(), supportDeps());
        std::optional<bool> screenBlocked;
        ChatHeaderConversationMutations m(support, hooks(&screenBlocked), _fx.client.get());
        // The result merges two reads, so a key from the view's row and a key from the header row
        // are both looked for in the one object.
        const std::optional<Json> meta =
            await(m.refreshPolicyState(QString::fromLatin1(kPageConversation), QStringLiteral("test_refresh")));
        QVERIFY(meta);
        QVERIFY(meta->contains("labels_ids"));                // the second column list answered
        QVERIFY(meta->contains("has_archived_messages"));     // the header row, from v2
        const InboxConversationLocalFields f = support.peekConversationById(QString::fromLatin1(kPageConversation))->fields();
        QVERIFY(f.isBlocked);
        QVERIFY(f.isBlacklisted);
        QCOMPARE(f.conversationStatus, QStringLiteral("closed"));
        // The caller's reason is kept as a prefix and the path taken is appended, so
        // "test_refresh" becomes "test_refresh_fallback_meta".
        QCOMPARE(support.lastPatchReason(), QStringLiteral("test_refresh_fallback_meta"));
        // A refresh informs the screen as well as the row, without any block action having been
        // run.
        QCOMPARE(screenBlocked, std::optional<bool>(true));
    }

    // Each case is applied to a row that is blocked, blacklisted and open, so a "false" or
    // "closed" in the expected text must come from the meta.
    void metaReaders_data() {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("expected"); // blocked|blacklisted|status
        QTest::newRow("number one") << R"({"blocked":1})" << "true|true|open";
        // Two keys can carry the block state. is_blocked is present, so its text "False" decides
        // and the true under blocked is not used; the blacklist is not named and stays true.
        QTest::newRow("text False wins over blocked") << R"({"is_blocked":"False","blocked":true})" << "false|true|open";
        // Texts are trimmed and lower-cased before use: " CLOSED " is stored as "closed".
        QTest::newRow("texts") << R"({"is_blacklisted":"true","status":" CLOSED "})" << "true|true|closed";
        // The text "null" counts as no status, so "open" survives, while the number 0 is a real
        // answer and clears the blacklist.
        QTest::newRow("null status") << R"({"conversation_status":"null","is_blacklisted":0})" << "true|false|open";
        // Nothing the meta names changes: the row keeps its block and blacklist.
        QTest::newRow("absent keys") << R"({"channel":"whatsapp"})" << "true|true|open";
    }

    // A key absent from the meta leaves the row's field; the readers fold texts and numbers.
    void metaReaders() {
        QFETCH(QString, meta);
        QFETCH(QString, expected);
        InboxConversationLocalFields f = rowOf(true, true).fields();
        ChatHeaderSupport::applyMeta(f, Json::parse(meta.toStdString()));
        const auto text = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
        QCOMPARE(QStringList({text(f.isBlocked), text(f.isBlacklisted), f.conversationStatus}).join(QLatin1Char('|')),
                 expected);
        // Trimming comes before the test for "null", which ignores case, so " NULL " gives no
        // value while " spam " gives "spam".
        QCOMPARE(ChatHeaderSupport::parseText(Json(" NULL ")), std::nullopt);
        QCOMPARE(ChatHeaderSupport::parseText(Json(" spam ")), std::optional<QString>(QStringLiteral("spam")));
        // A null value reads as false, and a number other than zero reads as true even when it is
        // a fraction.
        QVERIFY(!ChatHeaderSupport::parseBool(Json()));
        QVERIFY(ChatHeaderSupport::parseBool(Json(2.5)));
    }

    // The page's menu: its state from the page's row, archive then the reopened menu offers
    // "unarchive"; the options button and a right click open it.
    void pageMenu() {
        _fx.seedMessages(3);
        std::optional<ConversationContextMenuInputs> shown;
        int opened = 0;
        ChatPage::Dependencies deps = _fx.deps();
        // Takes the place of the real popup: it records what the menu would be given and returns
        // at once. It captures by reference, so shown and opened are declared before the page and
        // outlive it.
        deps.showHeaderMenu = [&](QWidget *, QPoint, ConversationContextMenuInputs inputs) -> Task<void> {
            ++opened;
            shown = inputs;
            co_return;
        };
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps);
        page->resize(1000, 700);
        page->show();
        // The header is built again when the partner's answer arrives, so widgets are looked up
        // only after it has resolved; a pointer taken earlier could refer to the replaced header.
        QVERIFY(spinUntil([&] { return page->header() && page->partnerLoader()->resolved(); }));
        auto *options = page->header()->findChild<QWidget *>(QStringLiteral("chat_page_header_options"));
        QVERIFY(options);
        // The chip is waited for separately, because a resolved header does not yet guarantee that
        // it exists.
        QVERIFY(spinUntil([&] { return page->assignmentChip(); }));
        QVERIFY(page->header()->isAncestorOf(page->assignmentChip()));

        await(page->showHeaderMenu(QPoint(10, 10)));
        QCOMPARE(opened, 1);
        QVERIFY(shown);
        QCOMPARE(shown->status, QStringLiteral("open"));
        // The page has its own row, not the one from rowOf, so the count is 0 here and marking as
        // unread is on offer.
        QCOMPARE(shown->unreadCount, 0);
        QVERIFY(shown->canMarkUnread && !shown->blocked && !shown->blacklisted);
        QVERIFY(shown->archive && shown->blockNumber && shown->deleteConversation && shown->markUnread && shown->assign &&
                shown->unassign && shown->setLabels && shown->queueDelay);
        // An action that does not apply is left as an empty callback. For a conversation that is
        // not blocked, blockNumber is set and unblockNumber is empty.
        QVERIFY(!shown->unblockNumber && !shown->onPurgeConversationCache);
        // Builds the real sections from the recorded inputs. The labels are kept to be compared
        // with those of the reopened menu.
        const QList<ConversationMenuSection> sections = buildConversationMenuSections(*shown);
        QStringList labels;
        for (const ConversationMenuSection &section : sections)
            for (const ConversationMenuItem &item : section.items) labels.append(item.label);
        QVERIFY2(labels.size() >= 6, qPrintable(labels.join(QLatin1Char(','))));

        // Runs the recorded callback just as choosing the menu item would, which takes the page's
        // whole path from the server write to the inline notice.
        await(shown->archive());
        QCOMPARE(standin::rows::columnText(storedConversation(), "status"), QStringLiteral("closed"));
        QVERIFY(spinUntil([&] { return page->inlineNotice() && page->inlineNotice()->text == QLatin1String("Conversation archivee."); }));

        // A right click on the header opens it again, now for a closed conversation.
        QVERIFY(spinUntil([&] { return page->header(); }));
        QWidget *bar = page->header()->header();
        // The event is sent to the inner header bar, with matching local and global positions.
        // Only a press is sent, so the menu has to open without waiting for the release.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 20), bar->mapToGlobal(QPointF(40, 20)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        // sendEvent delivers the press before it returns, but the menu is opened by a task, so the
        // second opening has to be waited for.
        QVERIFY(spinUntil([&] { return opened == 2; }));
        QCOMPARE(shown->status, QStringLiteral("closed"));
        QStringList reopened;
        for (const ConversationMenuSection &section : buildConversationMenuSections(*shown))
            for (const ConversationMenuItem &item : section.items) reopened.append(item.label);
        // The lists are compared whole, so any change of wording, order or number of items is
        // enough.
        QVERIFY2(reopened != labels, qPrintable(reopened.join(QLatin1Char(','))));
        page.reset();
    }

    // A Messenger conversation has its protection beside the options button, read over the
    // page's own client; a change it confirms reads the policy state again. Other channels
    // have none.
    void messengerProtectionBesideTheOptions_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("shown");
        QTest::newRow("messenger") << "messenger" << true;
        // The capitals stay in the stored row, the page arguments and the label row; only the
        // partner's provider is lower-cased. The protection must appear all the same, so the
        // channel is matched without regard to case.
        QTest::newRow("Messenger in capitals") << "Messenger" << true;
        QTest::newRow("whatsapp") << "whatsapp" << false;
    }
    void messengerProtectionBesideTheOptions() {
        QFETCH(QString, channel);
        QFETCH(bool, shown);
        QVERIFY(_fx.stop());
        QVERIFY(_fx.start(Json{{"status", "open"}, {"channel", channel.toStdString()}, {"is_blocked", false}, {"is_blacklisted", false}}));
        standin::installMessengerProtectionRpcs(*_fx.server);
        _fx.seedMessages(2);
        ChatPageArguments args = ChatPageStandin::arguments();
        // The channel is held in three places, the arguments, the partner and the label row, which
        // are set together so that they agree.
        args.channel = channel;
        args.partner.provider = channel.toLower();
        args.labelRow->channel = channel;
        auto page = std::make_unique<ChatPage>(args, _fx.deps());
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] { return page->header() && page->partnerLoader()->resolved(); }));
        auto *options = page->header()->findChild<QWidget *>(QStringLiteral("chat_page_header_options"));
        QVERIFY(options);
        QCOMPARE(page->protectionAction() != nullptr, shown);
        // For other channels the control must not exist at all, not merely be hidden, so the
        // header's children are searched too.
        if (!shown) {
            QVERIFY(!page->header()->findChild<MessengerProtectionAction *>());
            page.reset();
            return;
        }
        MessengerProtectionAction *protection = page->protectionAction();
        QVERIFY(page->header()->isAncestorOf(protection));
        // Both positions are mapped to the page first, since the two widgets may have different
        // parents and their own x values could not be compared.
        QVERIFY(protection->mapTo(page.get(), QPoint()).x() < options->mapTo(page.get(), QPoint()).x());
        // The state is empty until the first read has been answered; it must have a value before
        // it is dereferenced.
        QVERIFY(spinUntil([&] { return protection->controller()->state().has_value(); }));
        QVERIFY(!protection->controller()->state()->blacklisted);

        // The agent blacklists through the policy dialog: written, then the policy state read again.
        Task<void> pressing = protection->controller()->press();
        QPushButton *entry = nullptr;
        // The entries share one object name, so the wanted one is picked by the start of its text.
        // Polling covers the time until the dialog has been built.
        QVERIFY(spinUntil([&] {
            for (QPushButton *button : page->window()->findChildren<QPushButton *>(QStringLiteral("messenger_protection_entry")))
                if (button->text().startsWith(QStringLiteral("Liste noire temporaire"))) entry = button;
            return entry != nullptr;
        }));
        entry->click();
        await(std::move(pressing));
        // The value is tested again before it is read, because the state may be empty while a new
        // read is under way.
        QVERIFY(spinUntil([&] { return protection->controller()->state() && protection->controller()->state()->blacklisted; }));
        QCOMPARE(standin::rows::columnText(storedConversation(), "is_blacklisted"), QStringLiteral("true"));
        // Only the start of the reason is compared, since a refresh can append the path it took,
        // as in "test_refresh_fallback_meta".
        QVERIFY2(spinUntil([&] {
                     return page->headerSupport()->lastPatchReason().startsWith(QStringLiteral("messenger_protection_changed"));
                 }),
                 qPrintable(page->headerSupport()->lastPatchReason()));
        page.reset();
    }

    // A Messenger conversation's header, its protection beside the options, in each look.
    void messengerHeaderRenders() {
        // Restarted once for all three looks; each pass builds a new page against the same stored
        // conversation.
        QVERIFY(_fx.stop());
        QVERIFY(_fx.start(Json{{"status", "open"}, {"channel", "messenger"}, {"is_blocked", false}, {"is_blacklisted", false}}));
        standin::installMessengerProtectionRpcs(*_fx.server);
        _fx.seedMessages(2);
        ChatPageArguments args = ChatPageStandin::arguments();
        args.channel = QStringLiteral("messenger");
        args.partner.provider = QStringLiteral("messenger");
        args.labelRow->channel = QStringLiteral("messenger");
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            QWidget holder;
            KavelinThemeController looks;
            looks.setMode(mode);
            KavelinThemeScope::install(&holder, &looks);
            auto *layout = new QVBoxLayout(&holder);
            layout->setContentsMargins(0, 0, 0, 0);
            // Adding the page to the layout gives it to holder, which deletes it at the end of
            // each pass.
            auto *page = new ChatPage(args, _fx.deps());
            layout->addWidget(page);
            holder.resize(1000, 700);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            // The width test rules out a header that has not been laid out yet, as holder is 1000
            // wide. Waiting for the protection state keeps the control from being pictured before
            // its first answer.
            QVERIFY(spinUntil([&] {
                // The resolved header: the partner's answer builds it once more.
                return page->partnerLoader()->resolved() && page->header() && page->header()->width() > 500 &&
                       page->protectionAction() && page->protectionAction()->controller()->state();
            }));
            // Lets pending layout and paint events run, so that the grab shows the settled header.
            QCoreApplication::processEvents();
            QVERIFY(page->header()->grab().save(menuRenderPath(QStringLiteral("chat-page-messenger-header-") + kavelinThemeModeName(mode))));
        }
    }

    void renders_data() {
        // The look travels as a plain int and is cast back in renders, so the enum itself need not
        // be usable as a test data type.
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    // The page's menu and the delete confirmation, in each look.
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QString name = kavelinThemeModeName(mode);
        ChatHeaderSupport support(QStringLiteral("whatsapp"), rowOf(), supportDeps());
        ChatHeaderMenuActions::Inputs inputs;
        inputs.conversationId = QString::fromLatin1(kPageConversation);
        inputs.support = &support;
        // These callbacks do nothing; they only have to be present for the menu to be built, since
        // it is drawn and never clicked.
        inputs.openAssignPicker = []() -> Task<void> { co_return; };
        inputs.releaseAssignment = []() -> Task<void> { co_return; };
        inputs.openLabels = [](std::optional<QRect>, QPoint) -> Task<void> { co_return; };
        // The temporary actions object is gone after this statement, while support is passed by
        // pointer and has to stay alive for as long as the menu's callbacks may be used.
        const ConversationContextMenuInputs menu = ChatHeaderMenuActions(inputs).menuInputs(nullptr, {}, std::nullopt);
        QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 720), mode,
                                              menuRenderPath(QStringLiteral("chat-page-header-menu-") + name),
                                              [menu](QWidget *window) {
                                                  // Not awaited, here and in the dialogs below: the
                                                  // task would end only when the popup is closed, and
                                                  // the picture must be taken while it is open.
                                                  Task<void> shown = showConversationContextMenu(
                                                      window, window->mapToGlobal(QPoint(380, 40)), menu);
                                                  Q_UNUSED(shown);
                                              }));
        QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 400), mode,
                                              menuRenderPath(QStringLiteral("chat-page-delete-dialog-") + name),
                                              [](QWidget *window) {
                                                  // The dialog is a static function, so it can be
                                                  // drawn without a mutations object or a conversation
                                                  // behind it.
                                                  Task<bool> asked = ChatHeaderConversationMutations::confirmDeleteDialog(window);
                                                  Q_UNUSED(asked);
                                              }));
        // The expired window's finish: its confirmation with FIFO assistance, then the next offer.
        QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 400), mode,
                                              menuRenderPath(QStringLiteral("chat-page-finish-expired-dialog-") + name),
                                              [](QWidget *window) {
                                                  Task<bool> asked = ChatUiDoneActionsController::confirmFinishDialog(
                                                      window, QStringLiteral("Terminer et ouvrir la suivante"));
                                                  Q_UNUSED(asked);
                                              }));
        QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 400), mode,
                                              menuRenderPath(QStringLiteral("chat-page-offer-next-dialog-") + name),
                                              [](QWidget *window) {
                                                  Task<bool> asked = ChatUiDoneActionsController::offerNextDialog(window);
                                                  Q_UNUSED(asked);
                                              }));
    }
};

// Registers the class with the test runner. The .moc include after it is required because a
// Q_OBJECT class is defined in this source file; without it the meta-object through which Qt Test
// finds the slots would not be linked.
KAVELIN_TEST(ChatHeaderMenuTest)
#include "chat_header_menu_test.moc"
