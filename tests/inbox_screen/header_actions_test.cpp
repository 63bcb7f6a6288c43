#include "support/test_registry.h"
#include "inbox_page_fixture.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_chat_header.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_header_controls.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "fake_kavelin_sales_catalog_dialogs.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "management/kavelin_label_edit_dialog.h"
#include "management/kavelin_management_kit.h"
#include "widgets/qz_glass_button.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "assignment_widgets/conversation_labels_sheet.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "support/test_services.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "text_rules/masking_rules.h"

#include <QDir>
#include <QMap>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace headeractionstest {

// Must stay equal to the id that rows() gives to index 1, since openRow() and open() find the
// conversation by it.
const QString kOpenConversation = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000002");
// Used as a conversation's holder, as an extra row of the agents table and as the agent whom the
// fake picker chooses, so a hand-over can be checked by comparing with this one id.
const QString kColleague = QStringLiteral("a9a9a9a9-0000-4000-8000-000000000002");

// Puts the images in a folder next to the program's own directory and creates it when needed. The
// look is part of the file name, so the data rows of one test do not overwrite each other's
// images.
QString headerActionsRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Grants the six rights the usual menu depends on. canDeleteRequest is left at its default, and
// accordingly the lists expected with this grant have no "Supprimer la conversation".
KavelinActionCapabilities everything() {
    KavelinActionCapabilities can;
    can.canReply = can.canAssign = can.canLabel = can.canArchive = can.canBlock = can.canMarkUnread = true;
    return can;
}

// Three conversations with the backend's ids; the second one ("Client 2") is opened, read,
// and held by `holder` (none: nobody).
Json rows(const std::optional<QString> &holder, const QString &holderName = QStringLiteral("Mme Awa Diallo")) {
    Json list = screenConversations(3);
    // The index plus one is padded to twelve digits: i = 1 gives "000000000002", the tail of
    // kOpenConversation.
    for (int i = 0; i < 3; ++i) list[i]["id"] = QStringLiteral("0c0c0c0c-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0'));
    // A read conversation makes the menu offer "Marquer comme non lue", and lets a test see the
    // count rise from 0 on the server.
    list[1]["unread_count"] = 0;
    if (holder) {
        list[1]["assigned_agent_id"] = *holder;
        list[1]["assigned_display_name"] = holderName;
    }
    return list;
}

// The row is wrapped under a "conversation" key, because the item is parsed from an inbox entry
// and not from a bare table row.
KavelinWorkspaceInboxItem itemOf(const Json &row) {
    const Json wrapped{{"conversation", row}};
    return KavelinWorkspaceInboxItem::fromMap(json::View(wrapped), kScreenWs);
}

// The stand-in's row of the open conversation.
Json openRow(standin::StandinServer &server) {
    // The table is read afresh at each call, so a wait that calls this sees the backend's latest
    // write. If no row has the id, an empty Json comes back.
    for (const Json &row : server.tableRows(QStringLiteral("conversations"), kScreenChat))
        if (json::string(row["id"]) == kOpenConversation) return row;
    return Json();
}

// A missing or non-integer count is taken as 0, so waiting for a value above 0 can't succeed on a
// malformed row.
qint64 unreadOf(const Json &row) {
    return json::isInteger(json::member(row, "unread_count")) ? row["unread_count"].get<qint64>() : 0;
}

// The rows of the menu open on top of the window.
QList<KavelinHeaderMenuRow *> menuRows(QWidget *window) {
    // Looks only at the topmost overlay. No host, no overlay, or an overlay that isn't a menu all
    // give an empty list, which lets the tests poll this until a menu appears.
    OverlayHost *overlays = OverlayHost::of(window);
    if (!overlays || overlays->count() == 0) return {};
    return overlays->topContent()->findChildren<KavelinHeaderMenuRow *>();
}

// The label has to match exactly. The null result doubles as "not there yet" in the waits, so wait
// for the row before clicking it.
KavelinHeaderMenuRow *menuRow(QWidget *window, const QString &label) {
    for (KavelinHeaderMenuRow *row : menuRows(window))
        if (row->item().label == label) return row;
    return nullptr;
}

} // namespace headeractionstest

using namespace headeractionstest;

// Qt Test runs each private slot as a test, once per row of the matching _data slot, with init()
// and cleanup() around each run. The members are therefore rebuilt for every row, and a test that
// opens several pages in one run has to stop the fixture between them itself.
class HeaderActionsTest final : public QObject {
    Q_OBJECT
private slots:
    // The test services are set up before any page or server exists. Motion is made instant so
    // that the waits depend on state and not on animation time.
    void init() {
        motion::setInstant(true);
        _root = std::make_unique<TestServices>(Clock::system());
    }
    // The page goes first because its services hold raw pointers to the fixture's clock and
    // client. After a rendering test _page is already empty and the reset does nothing.
    void cleanup() {
        _page.reset();
        _fx.stop();
        _root.reset();
    }

    // Which actions the menu (and the expanded list) offers, and with which words.
    void entriesFollowTheAgentAndTheConversation_data() {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<int>("grant"); // 0 everything, 1 reply only, 2 nothing, 3 delete request only
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QStringList>("texts");
        // The lists are compared with their order, so this is also the order in which the menu has
        // to show its entries.
        const QStringList all = {"Étiqueter / créer une étiquette", "Queue Delay / QDL", "Marquer comme non lue", "Archiver",
                                 "Bloquer", "Ajouter à la liste noire"};
        QTest::newRow("read, everything") << "{}" << 0 << true << false << false << all;
        // Each flag turns one entry round: two unread messages give "Marquer comme lue", and the
        // archive, block and blacklist entries take their undo wording. The first two entries
        // depend on none of the flags.
        QTest::newRow("unread, archived, blocked, blacklisted")
            << R"({"unread_count":2,"is_archived":true,"is_blocked":true,"is_blacklisted":true})" << 0 << true << false << false
            << QStringList{"Étiqueter / créer une étiquette", "Queue Delay / QDL", "Marquer comme lue", "Désarchiver", "Débloquer",
                           "Retirer de la liste noire"};
        // A WhatsApp conversation without a phone: nothing to block.
        QTest::newRow("no number to manage") << "{}" << 0 << false << false << false
                                             << QStringList{"Étiqueter / créer une étiquette", "Queue Delay / QDL",
                                                            "Marquer comme non lue", "Archiver"};
        // Being foreign removes Queue Delay and both number entries, even though managing the
        // number is granted in this row.
        QTest::newRow("foreign") << "{}" << 0 << false << true << false
                                 << QStringList{"Étiqueter / créer une étiquette", "Marquer comme non lue", "Archiver"};
        // Together with the next row this shows that replying alone brings Queue Delay: without
        // any right the list is empty.
        QTest::newRow("reply only") << "{}" << 1 << true << false << false << QStringList{"Queue Delay / QDL"};
        QTest::newRow("nothing") << "{}" << 2 << true << false << false << QStringList{};
        QTest::newRow("delete request only") << "{}" << 3 << true << false << false << QStringList{"Supprimer la conversation"};
        // The expanded list puts the assignment entries before the menu's entries and the cache
        // purge after them. "Retirer l’assignation" needs a holder, here ag9, and "Prendre la
        // conversation" is offered as long as the holder isn't the agent.
        QTest::newRow("expanded, held by a colleague")
            << R"({"assigned_agent_id":"ag9"})" << 0 << true << false << true
            << (QStringList{"Prendre la conversation", "Assigner", "Retirer l’assignation"} + all +
                QStringList{"Purger le cache de cette conversation"});
        QTest::newRow("expanded, mine") << R"({"assigned_agent_id":"ag1","is_assigned_to_me":true})" << 0 << true << false << true
                                        << (QStringList{"Assigner", "Retirer l’assignation"} + all +
                                            QStringList{"Purger le cache de cette conversation"});
        QTest::newRow("expanded, free") << "{}" << 0 << true << false << true
                                        << (QStringList{"Prendre la conversation", "Assigner"} + all +
                                            QStringList{"Purger le cache de cette conversation"});
    }
    void entriesFollowTheAgentAndTheConversation() {
        QFETCH(QString, patch);
        QFETCH(int, grant);
        QFETCH(bool, manage);
        QFETCH(bool, foreign);
        QFETCH(bool, expanded);
        QFETCH(QStringList, texts);
        // Index 1 is the read conversation, and with no holder given the patch decides alone who
        // holds it.
        Json row = rows(std::nullopt)[1];
        const Json changes = *json::parse(patch.toUtf8());
        // Keys of the patch replace those of the row and the others stay, so "{}" tests the row as
        // rows() made it.
        for (auto it = changes.begin(); it != changes.end(); ++it) row[it.key()] = it.value();
        // Grant 2 matches none of the conditions and keeps the default capabilities, which is how
        // the "nothing" row gets its empty list.
        KavelinActionCapabilities can;
        if (grant == 0) can = everything();
        if (grant == 1) can.canReply = true;
        if (grant == 3) can.canDeleteRequest = true;
        QStringList shown;
        for (const KavelinMatureHeaderEntry &entry : kavelinMatureHeaderEntries(itemOf(row), can, manage, foreign, expanded))
            shown.append(entry.text);
        QCOMPARE(shown, texts);
        // The menu exists exactly when it has something to offer.
        QCOMPARE(KavelinMatureChatHeader::hasConversationActions(can, manage), !texts.isEmpty());
    }

    void badges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("badge");
        // Several words give the capitals of the first two, so "diallo" is left out here. A single
        // word of up to three letters is kept whole with its case unchanged, a longer one gives
        // its capital initial, and a name without letters gives "?".
        QTest::newRow("three words") << "awa marie diallo" << "AM";
        QTest::newRow("short word whole") << "Sy" << "Sy";
        QTest::newRow("three letters whole") << "ama" << "ama";
        QTest::newRow("long word") << "moussa" << "M";
        QTest::newRow("accented first letter") << "élodie" << "É";
        QTest::newRow("blank") << "   " << "?";
        QTest::newRow("empty") << "" << "?";
    }
    void badges() {
        QFETCH(QString, name);
        QFETCH(QString, badge);
        QCOMPARE(kavelinMatureAssignmentBadge(name), badge);
    }

    // The menu button sits last in the header; each item runs its action on the backend, and the
    // read entry says the other way once the row came back.
    void theMenuRunsItsActionOnTheBackend() {
        // Nobody holds the conversation, so the header has both the actions menu and an assignment
        // control, as the two flags in its object name confirm further down.
        KavelinMatureChatHeader *header = open(rows(std::nullopt), everything());
        QVERIFY(header);
        KavelinMatureHeaderConversationActions *actions = header->conversationActions();
        QVERIFY(actions);
        QCOMPARE(actions->objectName(), QStringLiteral("kavelin-header-conversation-actions"));
        QCOMPARE(actions->button()->toolTip(), QStringLiteral("Actions de la conversation"));
        QVERIFY(header->header()->actionsBlock()->isAncestorOf(actions));
        QVERIFY(header->objectName().contains(QStringLiteral("|actions=true")));
        QVERIFY(header->objectName().contains(QStringLiteral("|assignment=true")));

        QTest::mouseClick(actions->button(), Qt::LeftButton);
        // The menu doesn't have to be there when the click returns, so the event loop is run until
        // the top overlay holds rows.
        QVERIFY(_fx.spinUntil([&]() { return !menuRows(_page.get()).isEmpty(); }));
        QStringList labels;
        for (KavelinHeaderMenuRow *row : menuRows(_page.get())) {
            labels.append(row->item().label);
            // The width check below adds 50 px (12 + 16 + 10 + 12) to the label's advance in the
            // row's own font: a label 150 px long needs a row of at least 200 px.
            QCOMPARE(row->sizeHint().height(), 48);
            // Each entry is shown whole.
            QVERIFY2(row->width() >= 12 + 16 + 10 + 12 + QFontMetricsF(row->rowFont()).horizontalAdvance(row->item().label),
                     qPrintable(row->item().label));
        }
        QCOMPARE(labels, (QStringList{"Étiqueter / créer une étiquette", "Queue Delay / QDL", "Marquer comme non lue", "Archiver",
                                      "Bloquer", "Ajouter à la liste noire"}));
        QTest::mouseClick(menuRow(_page.get(), QStringLiteral("Marquer comme non lue")), Qt::LeftButton);
        // The count starts at 0 in rows(), so a positive value on the server can only come from
        // this click.
        QVERIFY(_fx.spinUntil([&]() { return unreadOf(openRow(*_fx.server)) > 0; }));
        // The actions widget is asked for again on each turn, so the check looks at the one the
        // header has at that moment. Index 2 is the reading toggle, after the label and Queue
        // Delay entries.
        QVERIFY(_fx.spinUntil([&]() {
            KavelinMatureHeaderConversationActions *now = header->conversationActions();
            return now && !now->entries().isEmpty() && now->entries()[2].text == QStringLiteral("Marquer comme lue");
        }));
    }

    // A conversation of a colleague (or of nobody) offers "Prendre"; the agent's own shows the
    // chip, whose menu releases it or hands it on through the agent picker.
    void theChipTakesReleasesAndHandsOn() {
        // A conversation held by someone else has a take button and no chip; the agent's own has
        // the reverse. The test goes through both states by waiting for one or the other to
        // appear.
        KavelinMatureChatHeader *header = open(rows(kColleague), everything());
        QVERIFY(header);
        KavelinMatureHeaderAssignmentControl *control = header->assignmentControl();
        QVERIFY(control && control->takeButton() && !control->chip());
        QCOMPARE(control->takeButton()->text(), QStringLiteral("Prendre"));
        QCOMPARE(control->takeButton()->toolTip(), QStringLiteral("Prendre la conversation"));
        QTest::mouseClick(control->takeButton(), Qt::LeftButton);
        QVERIFY(_fx.spinUntil([&]() {
            KavelinMatureHeaderAssignmentControl *now = header->assignmentControl();
            return now && now->chip();
        }));
        // Compared without another wait, so the chip must not appear before the backend has stored
        // the agent ag1 as holder.
        QCOMPARE(json::string(openRow(*_fx.server)["assigned_agent_id"]), QStringLiteral("ag1"));

        // Fetched after the change, since the control kept above belongs to the state in which the
        // conversation was not yet the agent's.
        KavelinMatureAssignmentChip *chip = header->assignmentControl()->chip();
        QVERIFY(chip->maximumWidth() <= 170);
        QVERIFY(chip->toolTip().endsWith(QStringLiteral(" — Libérer la conversation")));
        QTest::mouseClick(chip, Qt::LeftButton);
        // Waits for exactly two rows, so an additional entry in the chip's menu would fail the
        // test here.
        QVERIFY(_fx.spinUntil([&]() { return menuRows(_page.get()).size() == 2; }));
        QVERIFY(menuRow(_page.get(), QStringLiteral("Choisir un agent")));
        QCOMPARE(menuRow(_page.get(), QStringLiteral("Libérer"))->sizeHint().height(), 48);
        QTest::mouseClick(menuRow(_page.get(), QStringLiteral("Libérer")), Qt::LeftButton);
        // Released means that the holder reads as an empty string in the backend's row. The header
        // is checked separately, by the return of the take button.
        QVERIFY(_fx.spinUntil([&]() { return json::string(openRow(*_fx.server)["assigned_agent_id"]).isEmpty(); }));
        QVERIFY(_fx.spinUntil([&]() {
            KavelinMatureHeaderAssignmentControl *now = header->assignmentControl();
            return now && now->takeButton();
        }));

        // Taken again, "Choisir un agent" asks for a colleague and hands the conversation on.
        QTest::mouseClick(header->assignmentControl()->takeButton(), Qt::LeftButton);
        QVERIFY(_fx.spinUntil([&]() { return header->assignmentControl() && header->assignmentControl()->chip(); }));
        QTest::mouseClick(header->assignmentControl()->chip(), Qt::LeftButton);
        QVERIFY(_fx.spinUntil([&]() { return menuRow(_page.get(), QStringLiteral("Choisir un agent")); }));
        QTest::mouseClick(menuRow(_page.get(), QStringLiteral("Choisir un agent")), Qt::LeftButton);
        // No dialog has to be answered: the pickAgent prompt installed by open() returns the
        // colleague at once. It also counts its calls, which shows below that the agent was asked
        // for exactly once.
        QVERIFY(_fx.spinUntil([&]() { return json::string(openRow(*_fx.server)["assigned_agent_id"]) == kColleague; }));
        QCOMPARE(_picked, 1);
    }

    // The agent's own conversation opened from a search hit (search rows carry the holder, not
    // whether it is the agent) shows the agent's chip, as from the list.
    void aSearchHitShowsTheHolderAsTheListDoes_data() { renders_data(); }
    void aSearchHitShowsTheHolderAsTheListDoes() {
        QFETCH(int, look);
        // Has to be set before open(), which copies the value into the function that supplies the
        // workspace's agents.
        _withSignedInAgent = true;
        // A web chat: the WhatsApp window's own read would outlive the page into the next look.
        Json list = rows(QStringLiteral("ag1"), QStringLiteral("Awa Diallo"));
        list[1]["channel"] = "webvisitor";
        // Opened without being shown, because the page is later handed to the renderer.
        KavelinMatureChatHeader *header = open(list, everything(), false);
        QVERIFY(header);
        QVERIFY(header->assignmentControl() && header->assignmentControl()->chip());
        KavelinMatureWorkspaceController *controller = _page->controller();
        // Drops the selection made by open(), so that the header examined below comes from
        // selecting the search hit.
        controller->clearSelection();
        _page->filters()->setSearch(QStringLiteral("Client 2"));
        // The page was given the fixture's clock, so the test moves that clock by 180 ms itself
        // instead of sleeping.
        _fx.clock->advance(millis(180));
        // The size is tested before first() is called, which must not be done on an empty list.
        // The id then makes sure that the single item is the conversation searched for.
        QVERIFY(_fx.spinUntil([&]() {
            return !controller->loading && controller->items.size() == 1 && controller->items.first().conversation->id == kOpenConversation;
        }));
        controller->select(controller->items.first());
        // Looked up from the page on each turn, because selecting the hit may change the chat
        // pane. Each step allows for a null result until the header and its assignment control
        // exist.
        KavelinMatureChatHeader *hit = nullptr;
        QVERIFY(_fx.spinUntil([&]() {
            QWidget *pane = _page->chatPanel();
            auto *panel = pane ? pane->findChild<KavelinMatureChatPanel *>() : nullptr;
            hit = panel ? panel->findChild<KavelinMatureChatHeader *>() : nullptr;
            return hit && hit->assignmentControl();
        }));
        QVERIFY2(hit->assignmentControl()->chip() && !hit->assignmentControl()->takeButton(), "the search hit offers Prendre");
        QCOMPARE(hit->assignmentControl()->chip()->name(), QStringLiteral("Awa Diallo"));
        const auto mode = KavelinThemeMode(look);
        // release() gives up the page, so _page is empty from here on, and the pointers into it,
        // such as hit and controller, must not be used after the call.
        QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(1280, 720), mode,
                                             headerActionsRenderPath(QStringLiteral("inbox-header-search-hit"), mode),
                                             [](QWidget *) { QCoreApplication::processEvents(); }));
    }

    // The chip names the agent (courtesy title dropped), masked word by word in the privacy mode,
    // tooltip included.
    void theChipNamesTheAgent_data() {
        QTest::addColumn<bool>("masked");
        QTest::newRow("plain") << false;
        QTest::newRow("masked") << true;
    }
    void theChipNamesTheAgent() {
        QFETCH(bool, masked);
        // Awaited before the page is opened, so the header is built with the privacy mode already
        // in its final state.
        await(KavelinPrivacyMaskingController::instance().setEnabled(masked));
        KavelinMatureChatHeader *header = open(rows(QStringLiteral("ag1"), QStringLiteral("Mme Awa Diallo")), everything());
        QVERIFY(header);
        KavelinMatureAssignmentChip *chip = header->assignmentControl() ? header->assignmentControl()->chip() : nullptr;
        QVERIFY(chip);
        // The title "Mme" is dropped before masking. Unmasked, the expected tooltip is "Awa Diallo
        // — Mme Awa Diallo — Libérer la conversation"; masked, the part with the full name is left
        // out, as it would reveal what the mask hides.
        const QString name = masked ? kavelin::utils::tutorialMaskWords(QStringLiteral("Awa Diallo")) : QStringLiteral("Awa Diallo");
        QCOMPARE(chip->name(), name);
        // The short name, then the full one when it says more.
        QCOMPARE(chip->toolTip(), (masked ? name : name + QStringLiteral(" — Mme Awa Diallo")) + QStringLiteral(" — Libérer la conversation"));
        // Two words give two initials, by the rule that badges() checks. The masked run makes no
        // claim about the badge.
        if (!masked) QCOMPARE(chip->badge(), QStringLiteral("AD"));
    }

    // A right click on the header opens the conversation's context menu there; a press of both
    // buttons opens nothing.
    void aRightClickOpensTheConversationMenu() {
        KavelinMatureChatHeader *header = open(rows(std::nullopt), everything());
        QVERIFY(header);
        ChatHeader *chat = header->header();
        OverlayHost *overlays = OverlayHost::of(_page.get());
        const QPoint at(chat->width() / 2, chat->height() / 2);
        // Built by hand so that the event reports the right button as pressed while the left one
        // is held too, a combination the simple QTest press does not express.
        QMouseEvent both(QEvent::MouseButtonPress, QPointF(at), chat->mapToGlobal(QPointF(at)), Qt::RightButton,
                         Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chat, &both);
        QCoreApplication::processEvents();
        // The events were processed just before, so a menu opened from a queued call would be
        // counted here as well.
        QCOMPARE(overlays->count(), 0);
        // The left button is let go first, so that the next press is one of the right button
        // alone.
        QTest::mouseRelease(chat, Qt::LeftButton, {}, at);
        QTest::mousePress(chat, Qt::RightButton, {}, at);
        // Only a press has been sent up to here, so the menu has to open on the press and not wait
        // for the release.
        QVERIFY(_fx.spinUntil([&]() { return overlays->count() == 1; }));
        // The row's own menu: it offers the same reading toggle as the list's rows.
        bool toggle = false;
        // Both the visible text and the accessible name are searched, which also finds a button
        // that shows no text. "non lu" without regard to case covers "non lue" as well.
        for (QAbstractButton *button : overlays->topContent()->findChildren<QAbstractButton *>())
            toggle = toggle || button->text().contains(QStringLiteral("non lu"), Qt::CaseInsensitive) ||
                     button->accessibleName().contains(QStringLiteral("non lu"), Qt::CaseInsensitive);
        QVERIFY(toggle);
    }

    // The starred and pinned messages have their buttons in the wide header, before the chip.
    void theSavedMessagesButtons() {
        KavelinMatureChatHeader *header = open(rows(std::nullopt), everything());
        QVERIFY(header);
        auto *star = header->findChild<QAbstractButton *>(QStringLiteral("kavelin-open-important-messages"));
        auto *pin = header->findChild<QAbstractButton *>(QStringLiteral("kavelin-open-pinned-messages"));
        QVERIFY(star && pin);
        QCOMPARE(star->toolTip(), QStringLiteral("Messages importants"));
        QCOMPARE(pin->toolTip(), QStringLiteral("Messages épinglés"));
        QVERIFY(star->isEnabled() && pin->isEnabled());
        // Lets pending layout work finish, as the positions compared below are not meaningful
        // before it.
        QCoreApplication::processEvents();
        // The widgets have different parents, so their origins are mapped to the header before the
        // x values are compared. The required order from left to right is star, assignment
        // control, actions menu.
        QVERIFY(star->mapTo(header, QPoint()).x() < header->assignmentControl()->mapTo(header, QPoint()).x());
        QVERIFY(header->assignmentControl()->mapTo(header, QPoint()).x() <
                header->conversationActions()->mapTo(header, QPoint()).x());
        OverlayHost *overlays = OverlayHost::of(_page.get());
        QTest::mouseClick(pin, Qt::LeftButton);
        QVERIFY(_fx.spinUntil([&]() { return overlays->count() == 1; }));
    }

    // The saved messages and the catalogue's shortcuts show once at every width: in the header,
    // or below 820 px in the strip under it (which holds them too), blocked or not.
    void eachShortcutShowsOnceAtEveryWidth_data() { renders_data(); }
    void eachShortcutShowsOnceAtEveryWidth() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // Lives until the end of the test, so the fake catalogue is installed before the first
        // page is opened and stays for all four combinations of state and width.
        kavelin::commerce::ScopedFakeSalesCatalog catalog;
        for (const bool blocked : {false, true})
            for (const int width : {1280, 700}) {
                Json list = rows(std::nullopt);
                if (blocked) list[1]["is_blocked"] = true;
                QVERIFY(open(list, everything(), false));
                QMap<QString, int> shown;
                // Set in the callback and checked after the render, because a failing QVERIFY
                // inside the lambda would leave only the lambda. It starts as false, so a callback
                // that never ran fails too.
                bool stripFollowed = false;
                InboxScreenStandin &fx = _fx;
                const auto decorate = [&](QWidget *window) {
                    auto *strip = window->findChild<QWidget *>(QStringLiteral("kavelin-mobile-conversation-actions"));
                    // At 700 px the strip has to be visible and at 1280 px hidden. If the strip
                    // isn't found, the condition is never met and the wait gives up with false.
                    stripFollowed = fx.spinUntil([&]() { return strip && strip->isVisible() == (width < 820); });
                    QCoreApplication::processEvents();
                    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                        if (!button->isVisible()) continue;
                        // The saved-message buttons are recognised by their tooltip and the
                        // catalogue's by their object name. Counting visible buttons in the whole
                        // window means that one shown in both the header and the strip counts 2.
                        for (const QString &key : {button->toolTip(), button->objectName()})
                            if (key == QStringLiteral("Messages importants") || key == QStringLiteral("Messages épinglés") ||
                                key == QLatin1String("kavelin-conversation-commerce") ||
                                key == QLatin1String("kavelin-conversation-waitlist"))
                                ++shown[key];
                    }
                };
                // State and width are both in the name, so each look produces four separate
                // images.
                const QString name = QStringLiteral("inbox-chat-%1-%2").arg(blocked ? "blocked" : "open").arg(width);
                QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(width, 720), mode, headerActionsRenderPath(name, mode), decorate));
                QVERIFY2(stripFollowed, qPrintable(name));
                const QMap<QString, int> once{{QStringLiteral("Messages importants"), 1},
                                              {QStringLiteral("Messages épinglés"), 1},
                                              {QStringLiteral("kavelin-conversation-commerce"), 1},
                                              {QStringLiteral("kavelin-conversation-waitlist"), 1}};
                // Comparing whole maps catches both mistakes: a missing shortcut has no key, and a
                // doubled one has the value 2.
                QCOMPARE(shown, once);
                // The next turn calls open(), which starts the fixture again with a fresh list.
                _fx.stop();
            }
    }

    // "Étiqueter / créer une étiquette" opens the conversation's labels with "Créer une
    // étiquette": the new label is written, read back with the workspace's labels, shown in the
    // dialog and ticked; a refused creation says so and leaves the dialog as it was.
    void aLabelIsCreatedFromThePicker() {
        KavelinMatureChatHeader *header = open(rows(std::nullopt), everything());
        QVERIFY(header);
        // Installed on the page before anything is clicked, so that the snack bar of the refused
        // creation can be read from it later.
        KavelinFeedbackRoot *feedback = KavelinFeedbackRoot::install(_page.get());
        QTest::mouseClick(header->conversationActions()->button(), Qt::LeftButton);
        QVERIFY(_fx.spinUntil([&]() { return menuRow(_page.get(), QStringLiteral("Étiqueter / créer une étiquette")); }));
        QTest::mouseClick(menuRow(_page.get(), QStringLiteral("Étiqueter / créer une étiquette")), Qt::LeftButton);
        OverlayHost *overlays = OverlayHost::of(_page.get());
        ConversationLabelsSheet *sheet = nullptr;
        // The sheet replaces the menu as top content at some later moment and then loads its
        // labels. The count is checked first so that topContent() is asked for only when an
        // overlay is open.
        QVERIFY(_fx.spinUntil([&]() {
            sheet = overlays->count() ? overlays->topContent()->findChild<ConversationLabelsSheet *>() : nullptr;
            return sheet && !sheet->isLoading();
        }));
        QAbstractButton *create = sheet->surface()->createButton();
        QVERIFY(create->isVisibleTo(sheet));
        QCOMPARE(create->text(), QStringLiteral("Créer une étiquette"));
        QVERIFY(create->isEnabled());

        // Creates one label through the edit dialog. False means that the dialog never came, that
        // its starting colour wasn't #22D3EE, or that the creation didn't end in time. True says
        // only that it ended, not that it succeeded, which is why the refused creation below uses
        // the same helper.
        const auto createNamed = [&](const QString &name) {
            QTest::mouseClick(create, Qt::LeftButton);
            kavelin::management::KavelinLabelEditDialog *dialog = nullptr;
            if (!_fx.spinUntil([&]() {
                    dialog = overlays->topContent()->findChild<kavelin::management::KavelinLabelEditDialog *>();
                    return dialog != nullptr;
                }))
                return false;
            if (dialog->hexField()->text().compare(QStringLiteral("#22D3EE"), Qt::CaseInsensitive) != 0) return false;
            dialog->nameField()->setText(name);
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
            return _fx.spinUntil([&]() { return !sheet->isCreating(); });
        };
        QVERIFY(createNamed(QStringLiteral("Relance J+1")));
        // Read back with the workspace's labels, the new one is in the dialog and ticked.
        QString createdId;
        // open() empties the labels table, so an owned label of this name in the controller must
        // be the one just created and read back. Its id is what the dialog is checked against.
        for (const KavelinWorkspaceLabel &label : _page->controller()->labels)
            if (label.name == QLatin1String("Relance J+1") && label.isWorkspaceOwned()) createdId = label.id;
        QVERIFY(!createdId.isEmpty());
        QVERIFY(sheet->selected().contains(createdId));
        bool listed = false;
        // Being ticked and being listed are separate conditions, so the dialog's groups are
        // searched for the same id and name.
        for (const ConversationLabelGroup &group : sheet->groups())
            for (const ConversationLabel &label : group.labels)
                listed = listed || (label.id == createdId && label.name == QLatin1String("Relance J+1"));
        QVERIFY(listed);

        // The backend refuses the next one: the snack bar, and the dialog keeps what it showed.
        const QStringList before = sheet->selected();
        // Installed only after the first creation, since from here on this function refuses
        // whatever it is asked.
        _fx.server->onFunction(QStringLiteral("kavelin-workspace-actions"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "invalid_label"}});
        });
        QVERIFY(createNamed(QStringLiteral("Autre")));
        QVERIFY(_fx.spinUntil([&]() { return feedback->currentSnackBar(); }));
        QCOMPARE(feedback->currentSnackBar()->bar().text, QStringLiteral("Création refusée. Réessayez."));
        QCOMPARE(feedback->currentSnackBar()->bar().durationMicros, seconds(4));
        QCOMPARE(sheet->selected(), before);
        // The button has to be usable again after the refusal, so that the agent can retry as the
        // message suggests.
        QVERIFY(create->isEnabled());
    }

    // The header's menu and chip menu open over the inbox, in every look.
    void renders_data() {
        // The look travels as an int and is cast back to KavelinThemeMode in the tests. Two other
        // tests take their rows from here, so a look added below runs in all three.
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // The actions menu, the chip's menu, the labels dialog opened from the menu.
        for (const int shot : {0, 1, 2}) {
            const bool chipMenu = shot == 1;
            // The chip exists only when the agent holds the conversation, so the second shot gives
            // it to ag1 and the others leave it free. Each shot opens its own page, because
            // rendering uses up the previous one.
            KavelinMatureChatHeader *header =
                open(rows(chipMenu ? std::optional<QString>(QStringLiteral("ag1")) : std::nullopt), everything(), false);
            QVERIFY(header);
            bool opened = false;
            InboxScreenStandin &fx = _fx;
            // The clicks are made in this callback because the page wasn't shown before. The
            // header pointer is used while the renderer still has the window, and the outcome is
            // stored in opened for the check afterwards.
            const auto decorate = [&](QWidget *window) {
                QCoreApplication::processEvents();
                if (chipMenu) QTest::mouseClick(header->assignmentControl()->chip(), Qt::LeftButton);
                else QTest::mouseClick(header->conversationActions()->button(), Qt::LeftButton);
                opened = fx.spinUntil([&]() { return !menuRows(window).isEmpty(); });
                // The labels dialog is reached through the menu opened above. The second wait
                // overwrites the result of the first, so opened ends up describing the dialog that
                // the image is meant to show.
                if (shot == 2) {
                    QTest::mouseClick(menuRow(window, QStringLiteral("Étiqueter / créer une étiquette")), Qt::LeftButton);
                    OverlayHost *overlays = OverlayHost::of(window);
                    opened = fx.spinUntil([&]() {
                        auto *sheet = overlays->count() ? overlays->topContent()->findChild<ConversationLabelsSheet *>() : nullptr;
                        return sheet && !sheet->isLoading();
                    });
                }
                QCoreApplication::processEvents();
            };
            // Indexed by shot, so the order of the names must follow the order of the cases:
            // actions menu, chip menu, labels dialog.
            const QString name = QStringList{QStringLiteral("inbox-header-actions-menu"), QStringLiteral("inbox-header-chip-menu"),
                                             QStringLiteral("inbox-header-labels-create")}[shot];
            QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(1280, 720), mode, headerActionsRenderPath(name, mode), decorate));
            QVERIFY(opened);
            _fx.stop();
        }
    }

private:
    // Starts the backend with the given rows, builds the page and selects kOpenConversation.
    // Returns null when the fixture doesn't start, when the granted capabilities don't arrive or
    // when there is no chat panel, so callers verify the result first. The header belongs to the
    // page. With show false the page stays hidden, for tests that pass it to the renderer.
    KavelinMatureChatHeader *open(const Json &list, KavelinActionCapabilities granted, bool show = true) {
        if (!_fx.start(list)) return nullptr;
        // Comes before the page is built, so its first requests already find the workspace
        // actions.
        standin::installWorkspaceActionRpcs(*_fx.server);
        // The signed-in agent (an owner) and a colleague to hand conversations to.
        Json agents = _fx.server->tableRows(QStringLiteral("agents"), kScreenChat);
        agents[0]["role"] = "owner";
        agents[0]["display_name"] = "Awa Diallo";
        agents.push_back(Json{{"id", kColleague.toStdString()}, {"workspace_id", kScreenWorkspace}, {"display_name", "Moussa Diop"}});
        // The rows were edited in a copy, so the whole table is written back to make the changes
        // visible to the server.
        _fx.server->setTable(QStringLiteral("agents"), agents, kScreenChat);
        // Starting without labels makes a label found later the one that the test created.
        _fx.server->setTable(QStringLiteral("labels"), Json::array(), kScreenChat);
        KavelinMatureWorkspaceServices services;
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        // The transport keeps working on the fixture's client and clock, which therefore have to
        // outlive the page and its services.
        services.actionsService = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(_fx.client.get(), _fx.clock.get()));
        std::shared_ptr<KavelinWorkspaceActionsService> actionsService = services.actionsService;
        // The workspace's labels as the backend holds them; capabilities and colleagues as given.
        const bool withSelf = _withSignedInAgent;
        // The captures of a coroutine lambda live in the lambda and not in the running task, so
        // the function stored in services must outlive the tasks it starts. They are taken by
        // value because open() returns long before the page has finished with them.
        services.meta = [granted, actionsService, withSelf](QString workspace,
                                                            KavelinMatureWorkspaceMeta previous) -> Task<KavelinMatureWorkspaceMeta> {
            // The metadata is first loaded through the actions service, which keeps the labels
            // real. Capabilities and agents are then replaced by what the test asked for.
            previous = co_await loadKavelinMatureMeta(previous, actionsService, workspace);
            previous.capabilities = granted;
            // Copied before the list is replaced, because the signed-in agent may have to be taken
            // from it again.
            const QList<KavelinSupportAgent> read = previous.agents;
            KavelinSupportAgent colleague;
            colleague.agentId = kColleague;
            colleague.displayName = QStringLiteral("Moussa Diop");
            colleague.isActive = true;
            // By default the colleague is the only agent. With withSelf, ag1 as read from the
            // backend is put in front, giving ag1 and then Moussa Diop.
            previous.agents = {colleague};
            if (withSelf)
                for (const KavelinSupportAgent &agent : read)
                    if (agent.agentId == QLatin1String("ag1")) previous.agents.prepend(agent);
            co_return previous;
        };
        // The conversation gets the same rights as the workspace, so neither source limits the
        // header more than the test intended.
        services.conversationCapabilities = [granted](QString, QString) -> Task<KavelinActionCapabilities> { co_return granted; };
        int *picked = &_picked;
        // Answers the prompts without a window: confirmations are accepted, and the picker returns
        // the colleague. If the colleague isn't among the agents offered, it returns nothing, as
        // if the choice had been cancelled, but the call is still counted.
        services.actionPrompts = [picked](KavelinMatureActionPrompts &prompts) {
            prompts.confirm = [](QWidget *, QString, QString, QString) -> Task<bool> { co_return true; };
            prompts.pickAgent = [picked](QWidget *, QList<KavelinSupportAgent> agents) -> Task<std::optional<KavelinSupportAgent>> {
                ++*picked;
                for (const KavelinSupportAgent &agent : agents)
                    if (agent.agentId == kColleague) co_return agent;
                co_return std::nullopt;
            };
        };
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        // A width of 1280 lies above the 820 px limit, so the tests that don't resize the page see
        // the wide header with its own buttons.
        _page->resize(1280, 720);
        if (show) _page->show();
        KavelinMatureWorkspaceController *controller = _page->controller();
        // Not loading alone isn't enough, since the list may be ready before the metadata. Equal
        // capabilities show that the function above has delivered its result.
        if (!_fx.spinUntil([&]() { return !controller->loading && controller->capabilities == granted; })) return nullptr;
        for (const KavelinWorkspaceInboxItem &item : controller->items)
            if (item.conversation->id == kOpenConversation) controller->select(item);
        QWidget *pane = _page->chatPanel();
        auto *panel = pane ? pane->findChild<KavelinMatureChatPanel *>() : nullptr;
        if (!panel) return nullptr;
        // Waits until the first messages are no longer loading, so that the tests don't start
        // clicking in the middle of that change.
        _fx.spinUntil([&]() { return panel->messageArea()->state() != KavelinMatureMessageArea::State::loading; });
        return panel->findChild<KavelinMatureChatHeader *>();
    }

    // Members are destroyed in reverse order, which gives the same sequence as cleanup(): page,
    // fixture, then services. Keep this order when adding members.
    std::unique_ptr<TestServices> _root;
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
    // The picker's prompt increments this through a pointer taken in open(), so the test object
    // has to outlive the page.
    int _picked = 0;
    bool _withSignedInAgent = false; // the signed-in agent among the workspace's agents
};

// The class has Q_OBJECT in a source file and not in a header, so the moc output is included
// below, after the class definition it needs.
KAVELIN_TEST(HeaderActionsTest)
#include "header_actions_test.moc"
