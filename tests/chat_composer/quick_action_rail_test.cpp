#include "support/test_registry.h"

#include "chat_composer/quick_action_fixture.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_composer_actions.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "inbox_screen/kavelin_mature_quick_action_tools.h"
#include "composer/chat_composer_mobile_actions.h"
#include "composer/chat_composer_tool_row.h"
#include "composer/composer_icon_button.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_controller.h"
#include "composer/composer_text_field.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/async/shared_completion.h"
#include "app_services/session_user_source.h"
#include "standin/rpc/commerce_rpcs.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <deque>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::services;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace quickactionrailtest {

using Actions = QList<KavelinWorkspaceQuickAction>;

// Makes the folder if it is missing. The look is part of the name, so the same scene drawn in
// several themes gives separate files.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../quick-action-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The ids are those of the fixture's first workspace, the one the signed-in agent belongs to, so
// calls made for this row concern data that agent has on the server.
KavelinWorkspaceInboxItem row() {
    KavelinWorkspaceConversationFields fields;
    fields.id = QuickActionStandin::conversation();
    fields.channel = QStringLiteral("whatsapp");
    fields.title = QStringLiteral("Awa Ndiaye");
    fields.confidentialProjection.workspaceId = QuickActionStandin::workspace();
    fields.confidentialProjection.workspaceMatches = true;
    KavelinWorkspaceInboxItem item;
    item.conversation = KavelinWorkspaceConversation(fields);
    return item;
}

// The privacy mode, off unless a test switches it on.
struct MaskingMode {
    std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
    ManualSessionUserSource users;
    // The controller keeps a closure over this struct and a pointer to users. Both members are
    // therefore declared before it, and the struct has to stay where it was made.
    KavelinPrivacyMaskingController controller{{[this] { return store; }, &users, {}, {}}};
    // Waits until the switch is done, so that labels can be checked right after the call.
    void set(bool on) { await(controller.setEnabled(on)); }
};

// The composer section of one conversation in a window of a given width, its quick actions
// read from the stand-in (or given), its submissions recorded and held when asked.
struct RailHarness {
    // Declared before notices, which takes this backend's clock as it is initialised.
    QuickActionStandin backend;
    MaskingMode masking;
    KavelinMatureNoticeController notices{backend.clock.get()};
    QList<KavelinMatureComposerDraft> drafts;
    // Looked up at each submission and not at build time, so it can be set before or after the
    // section is shown.
    bool hold = false;
    // One entry for each held submission, oldest first, so front() belongs to the first press.
    std::deque<SharedCompletion<bool>> held;
    std::optional<Actions> given; // none: the stand-in's list
    int jumps = 0;
    // Deleted by the harness, and the section goes with it as its child. A test that hands the
    // window to the renderer sets this to null, so that it is not deleted twice.
    QWidget *window = nullptr;
    KavelinConfidentialComposerSection *section = nullptr;

    bool start() {
        if (!backend.start()) return false;
        // The payment countries pass the workspace's commerce tool first.
        standin::installCommerceRpcs(*backend.server);
        return true;
    }

    // Several closures below point back to the harness, so it has to outlive the window. The
    // destructor sees to that: its body deletes the window before the members are destroyed.
    KavelinConfidentialComposerSectionInputs inputs() {
        KavelinConfidentialComposerSectionInputs in;
        in.row = row();
        in.workspaceId = QuickActionStandin::workspace();
        in.notices = &notices;
        in.mayReplyHere = true;
        in.canAssign = []() { return false; };
        in.sessionKey = []() { return QStringLiteral("user-1"); };
        in.submit = [this](KavelinMatureComposerDraft draft) -> Task<bool> {
            // Recorded before any waiting, so a test can read what was submitted while the action
            // is still running.
            drafts.append(draft);
            if (!hold) co_return true;
            held.emplace_back();
            // The coroutine waits on a copy that shares its state with the entry in held:
            // completing held.front() resumes it with the value given there.
            SharedCompletion<bool> gate = held.back();
            co_return co_await gate;
        };
        in.extras.clock = backend.clock.get();
        in.extras.backend = backend.client.get();
        in.extras.stableActorKey = []() { return QStringLiteral("uid:user-1|role:member"); };
        in.extras.signedInUserId = []() { return std::optional<QString>(QStringLiteral("user-1")); };
        in.extras.jumpToLatest = [this]() { ++jumps; };
        // The workspace's quick replies, as the composer's quick-reply source gives them.
        in.extras.searchQuickReplies = [](QString, std::optional<QString>) -> Task<QList<Json>> {
            co_return QList<Json>{Json{{"id", "4c1d9f0e-0000-4e8c-9d3f-00000000a001"},
                                       {"shortcut", "appel"},
                                       {"title", "Proposer un appel"},
                                       {"content", "Souhaitez-vous que nous vous appelions ?"},
                                       {"channel", "all"},
                                       {"is_active", true},
                                       {"media", Json::array()}}};
        };
        in.extras.quickActions.schemaRpc = backend.rpc();
        in.extras.quickActions.privacy = &masking.controller;
        // A loader is set only when a list was given, and an empty list counts as given. The list
        // is copied into the closure, so a later change to given does not reach a section already
        // built.
        if (given) {
            const Actions list = *given;
            in.extras.quickActions.load = [list](QString) -> Task<Actions> { co_return list; };
        }
        return in;
    }

    // Builds and shows the section at `width`, waiting for the list when it comes from the stand-in.
    bool show(int width) {
        build(width);
        window->show();
        // False if the list has not loaded by the time spinUntil gives up, so callers wrap show()
        // in QVERIFY.
        return spinUntil([this]() { return actions()->isLoaded(); });
    }
    // The same, not shown (for the renderer, which themes it first).
    void build(int width) {
        window = new QWidget;
        window->resize(width, 240);
        // Installed before the section is created, and enabled from the start, so notices raised
        // inside the window land in the harness's controller and not in a floating bar.
        KavelinMatureNoticeScope::install(window, &notices, true);
        auto *column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        section = new KavelinConfidentialComposerSection(inputs());
        column->addWidget(section);
    }
    // The seeded list of the workspace, given without a backend read.
    void giveSeededList() {
        Actions list;
        for (const Json &map : standin::seededQuickActions(QuickActionStandin::workspace()))
            list.append(KavelinWorkspaceQuickAction::fromMap(map));
        given = list;
    }
    ~RailHarness() { delete window; }

    KavelinMatureComposerInput *input() const { return section->composer()->input(); }
    KavelinMatureComposerActions *actions() const { return input()->actions(); }
    ChatInputBar *bar() const { return input()->bar(); }
    KavelinMatureQuickActionTools *tools() const { return input()->quickActionTools(); }
    // Looks below the bar, which covers the rail. In the narrow layout, with the sheet not yet
    // opened, the list is empty.
    QList<KavelinMatureQuickActionButton *> buttons() const {
        return bar()->findChildren<KavelinMatureQuickActionButton *>();
    }
    // Found by object name, a fixed prefix followed by the action's code; null when no such button
    // exists.
    KavelinMatureQuickActionButton *button(const QString &code) const {
        return bar()->findChild<KavelinMatureQuickActionButton *>(QStringLiteral("kavelin_quick_action_") + code);
    }
    void resize(int width) {
        window->resize(width, 240);
        // The first call delivers what the resize has posted, such as layout requests, and the
        // second handles what those set off, so the new layout stands when this returns.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The narrow layout: unfolds the tool row, opens the tool menu's sheet and answers the
    // action buttons it shows, in order.
    QList<KavelinMatureQuickActionButton *> openSheet() {
        ChatComposerToolRow *row = bar()->toolRow();
        auto *fold = row->findChild<QAbstractButton *>(QStringLiteral("chat_composer_tools_visibility"));
        // Clicks the fold only while the tools are hidden, since a click on an open row would fold
        // it again.
        if (fold && fold->isVisible() && !row->toolsVisible()) fold->click();
        ChatComposerMobileActions *mobile = input()->mobileActions();
        // The wide layout has no mobile actions, so the answer there is an empty list.
        if (!mobile || !mobile->menu()) return {};
        mobile->menu()->toggle()->click();
        QCoreApplication::processEvents();
        // Looked up from the window and not from the bar, because the sheet opens in the window's
        // overlay.
        auto *palette = bar()->window()->findChild<QWidget *>(QStringLiteral("chat_mobile_actions_palette"));
        return palette ? palette->findChildren<KavelinMatureQuickActionButton *>() : QList<KavelinMatureQuickActionButton *>{};
    }
    // Reads the menu's entries and not its widgets, so the labels are there without opening the
    // sheet. The list is empty when there is no menu.
    QStringList menuLabels() const {
        QStringList labels;
        if (ChatComposerMobileActions *mobile = input()->mobileActions())
            if (mobile->menu())
                for (const ChatComposerMobileActionItem &item : mobile->menu()->actions()) labels << item.label;
        return labels;
    }
};

} // namespace quickactionrailtest

// The workspace quick actions beside the composer's input: a rail in the tool row on wide
// windows, the narrow tool menu below 600 px, one action at a time.
class QuickActionRailTest final : public QObject {
    Q_OBJECT
private slots:
    // With motion made instant, folds and sheets reach their end state at once, and tests can look
    // for widgets right after a click.
    void initTestCase() { motion::setInstant(true); }

    // 599 and 600 stand on either side of the switch: narrow means strictly less than 600 px.
    void railOrNarrowMenuByWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("phone 360") << 360 << true;
        QTest::newRow("599") << 599 << true;
        QTest::newRow("600") << 600 << false;
        QTest::newRow("desktop 1280") << 1280 << false;
    }
    void railOrNarrowMenuByWindowWidth() {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        QVERIFY(h.show(width));
        // The order in which the server lists the actions; the rail and the sheet are both
        // compared with it.
        const QStringList order{"call", "web", "country_sequence", "payment_options", "ombrevo", "next_pending", "done"};
        QCOMPARE(h.input()->isNarrow(), narrow);
        QCOMPARE(h.bar()->toolRow()->isCompact(), narrow);
        KavelinMatureQuickActionTools *tools = h.tools();
        QVERIFY(tools);
        if (!narrow) {
            // The rail in the tool row; each action is one button, in the server's order.
            QVERIFY(!h.input()->mobileActions());
            QCOMPARE(tools->parentWidget(), h.bar()->toolRow());
            QVERIFY(tools->rail()->isVisibleTo(tools));
            QCOMPARE(tools->rail()->objectName(), QStringLiteral("kavelin_quick_action_rail"));
            QStringList codes;
            for (KavelinMatureQuickActionButton *b : tools->buttons()) codes << b->action().code();
            QCOMPARE(codes, order);
            QCOMPARE(h.buttons().size(), 7);
            QVERIFY(h.button(QStringLiteral("call")));
        } else {
            // The tool menu's scope around the bar: its apps button in the tool row, the actions
            // listed by label and built as buttons when its sheet opens; nothing on a rail.
            ChatComposerMobileActions *mobile = h.input()->mobileActions();
            QVERIFY(mobile);
            QCOMPARE(ChatComposerToolScope::maybeOf(h.bar()), mobile->scope());
            QVERIFY(h.buttons().isEmpty());
            QVERIFY(tools->rail()->buttons().isEmpty());
            // The labels can be read although no button exists yet; the buttons come with
            // openSheet().
            const QStringList labels = h.menuLabels();
            QCOMPARE(labels.size(), 7);
            QCOMPARE(labels.first(), QStringLiteral("Proposer un appel"));
            const QList<KavelinMatureQuickActionButton *> shown = h.openSheet();
            QCOMPARE(mobile->menu()->parentWidget(), h.bar()->toolRow());
            QStringList codes;
            for (KavelinMatureQuickActionButton *b : shown) codes << b->action().code();
            QCOMPARE(codes, order);
            // The sheet is closed, and its closing processed, before the jump button is pressed,
            // so that no overlay lies over the tool row.
            OverlayHost::of(h.window)->closeAll();
            QCoreApplication::processEvents();
            // The narrow menu carries the jump to the latest message.
            auto *jump = h.bar()->toolRow()->findChild<QAbstractButton *>(QStringLiteral("chat_scroll_to_bottom_button"));
            QVERIFY(jump && jump->isVisibleTo(h.bar()->toolRow()));
            jump->click();
            QCOMPARE(h.jumps, 1);
        }
        // The seeded "ombrevo" has its button, the input's commerce tools and the offer product.
        if (!narrow) QVERIFY(h.button(QStringLiteral("ombrevo")));
        // Checked at both widths, because the input's tools follow from "ombrevo" being in the
        // list and not from where its button is drawn.
        QVERIFY(h.bar()->composer()->bar().ombrevoEnabled);
        QVERIFY(h.bar()->composer()->bar().ombrevoTools);
    }

    // A button of the open sheet runs its action through the bar, and shows it running.
    void theNarrowSheetRunsAnAction() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        h.hold = true;
        QVERIFY(h.show(480));
        QList<KavelinMatureQuickActionButton *> shown = h.openSheet();
        QCOMPARE(shown.size(), 7);
        shown.first()->click();
        // Once the submission is held, the action stays in its running state until the test
        // completes it.
        QVERIFY(spinUntil([&]() { return h.held.size() == 1; }));
        QCOMPARE(h.drafts.first().text, QStringLiteral("Souhaitez-vous que nous vous appelions ?"));
        QVERIFY(shown.first()->isBusy());
        // The whole sheet is locked while an action runs, the pressed button included.
        for (KavelinMatureQuickActionButton *b : shown) QVERIFY(!b->isEnabled());
        h.held.front().complete(true);
        // The action finishes through the event loop some time after the submission is completed,
        // so the test waits for the code to clear before it looks at the buttons.
        QVERIFY(spinUntil([&]() { return !h.actions()->runningCode(); }));
        for (KavelinMatureQuickActionButton *b : shown) QVERIFY(b->isEnabled() && !b->isBusy());
    }

    void crossingTheWidthMovesTheActionsBetweenRailAndMenu() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        QVERIFY(h.show(900));
        QVERIFY(!h.input()->isNarrow());
        QCOMPARE(h.buttons().size(), 7);
        // The field has the focus before the first resize, so both switches can be checked for
        // taking it away.
        h.bar()->textField()->setFocus();
        h.resize(480);
        QVERIFY(h.input()->isNarrow());
        // The window's own focusWidget() is asked, because application-wide focus also depends on
        // the window being active, which a test run cannot count on.
        QCOMPARE(h.window->focusWidget(), static_cast<QWidget *>(h.bar()->textField())); // the agent keeps typing
        QVERIFY(h.input()->mobileActions());
        QCOMPARE(h.menuLabels().size(), 7);
        // Checked twice, on the rail and over everything below the bar, so that no button of the
        // wide layout is left behind.
        QCOMPARE(h.tools()->rail()->buttons().size(), 0);
        QVERIFY(h.buttons().isEmpty());
        QVERIFY(h.bar()->isVisible());
        h.resize(700);
        QVERIFY(!h.input()->isNarrow());
        QCOMPARE(h.window->focusWidget(), static_cast<QWidget *>(h.bar()->textField()));
        QVERIFY(!h.input()->mobileActions());
        // Once the window is wide again, a lookup from the bar has to lead back to the section's
        // own tools, after the mobile actions' scope stood in that place.
        QCOMPARE(ChatComposerToolScope::maybeOf(h.bar())->tools(), h.tools());
        QCOMPARE(h.tools()->rail()->buttons().size(), 7);
        QCOMPARE(h.buttons().size(), 7);
        QVERIFY(h.bar()->isVisible());
    }

    void anEmptyListLeavesTheToolRowWithoutActions() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        h.given = quickactionrailtest::Actions{};
        QVERIFY(h.show(900));
        QVERIFY(h.buttons().isEmpty());
        // Three outcomes are accepted: no tools, tools placed outside the tool row, or tools that
        // are hidden. The null check stands first, so the later parts run only when there are
        // tools.
        QVERIFY(!h.tools() || h.tools()->parentWidget() != h.bar()->toolRow() || !h.tools()->isVisibleTo(h.bar()));
        // Without "ombrevo" in the list, the input's own tools for it stay off as well.
        QVERIFY(!h.bar()->composer()->bar().ombrevoEnabled);
    }

    // The bar's own dispatcher sends the shortcut's reply through the composer's submission;
    // while it runs every button is disabled and the running one shows its ring; the call is
    // then recorded on the backend.
    void theCallActionSendsThroughTheBarAndIsRecorded() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        h.hold = true;
        QVERIFY(h.show(900));
        h.button(QStringLiteral("call"))->click();
        QVERIFY(spinUntil([&]() { return h.held.size() == 1; }));
        QCOMPARE(h.drafts.first().text, QStringLiteral("Souhaitez-vous que nous vous appelions ?"));
        QCOMPARE(h.actions()->runningCode(), std::optional<QString>(QStringLiteral("call")));
        for (KavelinMatureQuickActionButton *b : h.buttons()) {
            QVERIFY(!b->isEnabled());
            // Each button is disabled, but the ring belongs to "call" alone.
            QCOMPARE(b->isBusy(), b->action().code() == QLatin1String("call"));
        }
        // A second press while it runs does nothing.
        h.button(QStringLiteral("web"))->click();
        // The press on "web" left no draft, so the count still stands at the one from "call".
        QCOMPARE(h.drafts.size(), 1);
        h.held.front().complete(true);
        QVERIFY(spinUntil([&]() { return !h.actions()->runningCode(); }));
        // The record is read from the server's table as soon as the running code clears, so
        // recording has to be part of the action and not something that follows it.
        QCOMPARE(h.backend.callRows().size(), size_t(1));
        for (KavelinMatureQuickActionButton *b : h.buttons()) QVERIFY(b->isEnabled() && !b->isBusy());
    }

    void aShortcutTheWorkspaceLacksEndsInTheSendNotice() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        // A list of one action, whose shortcut is "whatsappsupport". The reply source offers only
        // "appel", so there is nothing to send.
        h.given = quickactionrailtest::Actions{KavelinWorkspaceQuickAction(
            QStringLiteral("support_contact"), QStringLiteral("Support WhatsApp"), QStringLiteral("support"), 0,
            QStringLiteral("whatsappsupport"))};
        QVERIFY(h.show(900));
        h.button(QStringLiteral("support_contact"))->click();
        QVERIFY(spinUntil([&]() { return !h.actions()->runningCode(); }));
        // The failure comes before the submission, so no draft is recorded. The notice names the
        // action by its label, and no call is recorded either.
        QVERIFY(h.drafts.isEmpty());
        QVERIFY(h.notices.current());
        QCOMPARE(h.notices.current()->message, QStringLiteral("Support WhatsApp : envoi impossible."));
        QVERIFY(h.backend.callRows().empty());
    }

    void privacyModeLabelsEveryButtonAlike() {
        // 900 gives the rail and 480 the menu; the same masking has to hold in both.
        for (const int width : {900, 480}) {
            quickactionrailtest::RailHarness h;
            QVERIFY(h.start());
            QVERIFY(h.show(width));
            // Switched on after the section was built, so the labels have to follow the mode and
            // cannot be fixed at creation.
            h.masking.set(true);
            const QList<KavelinMatureQuickActionButton *> shown = width < 600 ? h.openSheet() : h.buttons();
            QCOMPARE(shown.size(), 7);
            for (KavelinMatureQuickActionButton *b : shown) {
                QCOMPARE(b->toolTip(), QStringLiteral("Action Kavelin"));
                // The accessible name is checked besides the tooltip, since a screen reader would
                // still speak the action's name if the tooltip alone were masked.
                QCOMPARE(b->accessibleName(), QStringLiteral("Action Kavelin"));
            }
            if (width < 600) {
                // The menu's entries are compared first, then the rows the open sheet has built
                // from them.
                QCOMPARE(h.menuLabels(), QStringList(7, QStringLiteral("Action Kavelin")));
                for (ChatComposerMobileAction *row : h.window->findChildren<ChatComposerMobileAction *>())
                    QCOMPARE(row->label(), QStringLiteral("Action Kavelin"));
            }
            // The button objects collected while masked are read again here, so their text has to
            // change in place. The last one is "done", and its real label comes back.
            h.masking.set(false);
            QCOMPARE(shown.last()->toolTip(), QStringLiteral("Terminer la conversation"));
            if (width < 600) QCOMPARE(h.menuLabels().last(), QStringLiteral("Terminer la conversation"));
        }
    }

    void aHeldButtonOpensItsMenuInsteadOfRunning() {
        quickactionrailtest::RailHarness h;
        QVERIFY(h.start());
        QVERIFY(h.show(900));
        // The bar hands over its own openers: a held "Moyens de paiement" bursts the payment
        // countries instead of sending the detected country's block.
        KavelinMatureQuickActionButton *payment = h.button(QStringLiteral("payment_options"));
        QVERIFY(payment && payment->offersLongPress());
        // An opened payment list shows as the composer's slash mode, so the test reads that state
        // and does not search for a widget.
        const auto paymentBurst = [&h]() { return h.bar()->composer()->state().slashMode == SlashMode::payment; };
        // Pressed without a release. The hold is timed on the fixture's clock, so one microsecond
        // short of the limit opens nothing and the next one opens the list.
        QTest::mousePress(payment, Qt::LeftButton, {}, QPoint(20, 20));
        h.backend.clock->advance(KavelinMatureQuickActionButton::kLongPressMicros - 1);
        QVERIFY(!paymentBurst());
        h.backend.clock->advance(1);
        QVERIFY(spinUntil(paymentBurst));
        // The release that ends a long press must not count as a click as well: no action runs and
        // no draft follows.
        QTest::mouseRelease(payment, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!h.actions()->runningCode());
        QVERIFY(h.drafts.isEmpty());
        // A button without a menu never opens one.
        KavelinMatureQuickActionButton *done = h.button(QStringLiteral("done"));
        QVERIFY(!done->offersLongPress());
        QTest::mousePress(done, Qt::LeftButton, {}, QPoint(20, 20));
        h.backend.clock->advance(KavelinMatureQuickActionButton::kLongPressMicros);
        // "done" has no menu, so the long hold changes nothing and the release is an ordinary
        // click that runs the action.
        QTest::mouseRelease(done, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(spinUntil([&]() { return !h.actions()->runningCode(); }));
        QVERIFY(h.drafts.isEmpty());
        // "done" has no completion scope here: its failure names it.
        QVERIFY(h.notices.current());
        QCOMPARE(h.notices.current()->message, QStringLiteral("Terminer la conversation : action impossible."));
    }

    void rendersTheComposerWithItsQuickActionsInEveryLook() {
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            for (const QString &name : {QStringLiteral("rail"), QStringLiteral("rail-running"), QStringLiteral("menu"),
                                        QStringLiteral("menu-open")}) {
                quickactionrailtest::RailHarness h;
                QVERIFY(h.start());
                // Keeps the submission of "call" open, so that "rail-running" is drawn in the
                // middle of the action. The other scenes submit nothing.
                h.hold = true;
                const bool narrow = name.startsWith(QLatin1String("menu"));
                h.giveSeededList();
                h.build(narrow ? 480 : 760);
                // The given list is ready as soon as build() returns, with the window not yet
                // shown and no turn of the event loop needed.
                QVERIFY(h.actions()->isLoaded());
                QWidget *window = h.window;
                h.window = nullptr; // the renderer takes it over
                // The open menu gets a taller picture, so that its sheet has room above the bar.
                const QSize size = name == QLatin1String("menu-open") ? QSize(480, 640)
                                   : narrow                            ? QSize(480, 240)
                                                                       : QSize(760, 200);
                QVERIFY(offscreen_render::renderToPng(window, size, look, quickactionrailtest::renderPath(name, look),
                                                     [&h, &name, narrow](QWidget *) {
                                                         QCoreApplication::processEvents();
                                                         if (name == QLatin1String("rail-running"))
                                                             h.button(QStringLiteral("call"))->click();
                                                         if (name == QLatin1String("menu-open")) {
                                                             // Unfolds the tool row and opens the sheet; the
                                                             // plain "menu" scene below stops after the
                                                             // unfolding.
                                                             h.openSheet();
                                                         } else if (narrow) {
                                                             auto *toggle = h.bar()->toolRow()->findChild<QAbstractButton *>(
                                                                 QStringLiteral("chat_composer_tools_visibility"));
                                                             if (toggle) toggle->click();
                                                         }
                                                         // In "rail-running" this waits until the press has
                                                         // led to a held submission; in the other scenes the
                                                         // condition is true at once.
                                                         spinUntil([&h, &name]() {
                                                             return name != QLatin1String("rail-running") || !h.held.empty();
                                                         });
                                                         QCoreApplication::processEvents();
                                                     }));
                // Completes the submission that is still waiting, so its coroutine is not left
                // suspended when the harness goes. The value false reports a message that was not
                // sent.
                if (!h.held.empty()) h.held.front().complete(false);
            }
        }
    }
};

KAVELIN_TEST(QuickActionRailTest)
#include "quick_action_rail_test.moc"
