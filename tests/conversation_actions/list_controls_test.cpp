#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/offscreen_render.h"
#include "text_rules/masking_rules.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QApplication>
#include <QTest>

using namespace kavelin::theme;
using kavelin::privacy::KavelinPrivacyMaskingController;
using kavelin::utils::tutorialMaskWords;

namespace listcontrolstest {


// Builds a path such as <name>-<look>.png in a folder beside the one holding the test binary. The
// folder is created on demand, and mkpath() also succeeds when it already exists, so repeated
// calls are fine.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Gives six rows numbered 1 to 6, with a second argument rising by three (0, 3, 6 up to 15).
// Whatsapp comes three times, the other channels once. No row says "norvane", yet the width test
// expects a pill of that id; webchat is the one channel here without a pill of its own name there.
Json mixedRows() {
    Json rows = Json::array();
    const char *channels[] = {"whatsapp", "messenger", "whatsapp", "webchat", "whatsapp", "members"};
    for (int i = 0; i < 6; ++i) rows.push_back(screenConversation(i + 1, i * 3, QString::fromLatin1(channels[i])));
    return rows;
}

} // namespace listcontrolstest

using namespace listcontrolstest;

// The list's controls: count texts, search help, which pills show, one count read per
// availability key, and how it all looks.
class ListControlsTest final : public QObject {
    Q_OBJECT
private slots:
    // The count reads loaded/total. An unknown total becomes an ellipsis, and then a loaded count
    // of zero is dropped as well: 3 gives "3/…" but 0 gives "…" alone. The search help depends on
    // the trimmed text: one letter is below the minimum of 2, the two digits "06" fall under the
    // separate minimum of 3, and blanks count as no search even with 50 results.
    void countAndHelpTexts() {
        QCOMPARE(kavelinMatureChannelCountText(3, std::nullopt), QStringLiteral("3/…"));
        QCOMPARE(kavelinMatureChannelCountText(0, std::nullopt), QStringLiteral("…"));
        QCOMPARE(kavelinMatureChannelCountText(3, 12), QStringLiteral("3/12"));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("a"), 0),
                 QStringLiteral("Saisissez au moins 2 caractères. Les filtres sont suspendus."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("06"), 0),
                 QStringLiteral("Saisissez au moins 3 chiffres. Les filtres sont suspendus."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("Awa"), 50),
                 QStringLiteral("Recherche globale : filtres et tri suspendus. 50 résultats maximum : affinez la recherche."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("   "), 50), QString());
    }

    // A pill shows when its channel is either counted or loaded: messenger has one loaded row and
    // no count, whatsapp has a count of 4 and no loaded row, and both appear. The loaded channels
    // sit in a QHash, which has no fixed order, so the order expected here has to come from the
    // function itself.
    void pillsShowWhatIsCountedOrLoaded() {
        KavelinWorkspaceInboxCounts counts;
        counts.channels = {{QStringLiteral("all"), 4}, {QStringLiteral("whatsapp"), 4}};
        QHash<QString, int> loaded{{QStringLiteral("messenger"), 1}};
        QCOMPARE(visibleKavelinMatureChannelQueries(loaded, counts),
                 (QStringList{QStringLiteral("all"), QStringLiteral("messenger"), QStringLiteral("whatsapp")}));
        // With nothing loaded, messenger loses its only reason to show and the counted channels
        // remain.
        QCOMPARE(visibleKavelinMatureChannelQueries({}, counts), (QStringList{QStringLiteral("all"), QStringLiteral("whatsapp")}));
    }

    void countsReadOncePerAvailabilityKey() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        // Date and channel are set before initialize(), so the controls meet settled filters and
        // the single count read below isn't followed by one for a changed key.
        fx.filters->setChannel(QStringLiteral("whatsapp"));
        await(fx.controller->initialize());
        KavelinMatureListControls controls(fx.controller.get(), nullptr, false, {});
        // The first count read is asynchronous; waiting for its result keeps it from being mixed
        // up with a read caused by the filter changes that follow.
        QVERIFY(fx.spinUntil([&]() { return controls.fetchedCounts().has_value(); }));
        const int reads = controls.countReads();
        QCOMPARE(reads, 1);
        // Local filters leave the key alone; the status changes it.
        fx.filters->setAssignment(QStringLiteral("assigned"));
        fx.filters->setLabels({QStringLiteral("l1")});
        QCOMPARE(controls.countReads(), reads);
        fx.filters->setStatus(QStringLiteral("closed"));
        // The status change must start its read at once, as nothing spins the event loop between
        // the two lines. That read's answer isn't awaited, which is why the request check below
        // asks for at least one request and not for two.
        QCOMPARE(controls.countReads(), reads + 1);
        QVERIFY(fx.requestCount(::kCountsPath) >= 1);
    }

    // The privacy mode: the search field stays in place and usable, shows the search masked and
    // edits the real search; the diagnostics strip gives way to its label.
    void thePrivacyModeMasksTheSearchAndTheDiagnostics() {
        // A root of its own keeps the privacy mode in its memory preferences.
        TestServices root(Clock::system());
        // Declared after the root, so it is destroyed first and the root's preferences outlive the
        // whole screen.
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        // Awaits the change, so the controls can be checked right on the next line.
        const auto masking = [](bool on) { await(KavelinPrivacyMaskingController::instance().setEnabled(on)); };
        masking(false);
        // QCOMPARE and QVERIFY leave the function on failure, so the guard is what turns the mode
        // off again in the shared controller instance. It is declared before the window, hence it
        // runs after the widgets are gone but while the root still lives.
        const auto off = qScopeGuard([&] { masking(false); });
        QWidget window;
        auto *controls = new KavelinMatureListControls(fx.controller.get(), nullptr, true, {}, &window);
        window.resize(500, 400);
        controls->resize(500, 400);
        fx.filters->toggleSearch();
        fx.filters->toggleDebug();
        window.show();
        QLineEdit *search = controls->searchField();
        QTest::keyClicks(search, QStringLiteral("Awa Diallo"));
        QCOMPARE(fx.filters->search(), QStringLiteral("Awa Diallo"));
        // Looks the label up by its text and asks isVisibleTo(), so a label that exists but is
        // hidden inside the window doesn't count as shown.
        const auto labelShown = [&](const QString &text) {
            for (auto *label : controls->findChildren<QLabel *>())
                if (label->text() == text && label->isVisibleTo(&window)) return true;
            return false;
        };
        QVERIFY(!labelShown(QStringLiteral("Diagnostics masqués en mode tutoriel")));

        masking(true);
        QVERIFY(search->isVisibleTo(&window));
        QCOMPARE(search->text(), tutorialMaskWords(QStringLiteral("Awa Diallo")));
        // The comparison above would also hold if the masking function returned its input
        // unchanged; this line rules that out.
        QVERIFY(!search->text().contains(QLatin1String("Diallo")));
        // Masking changes only what the field displays. If the masked text flowed back into the
        // filters, the list would be searched for asterisks.
        QCOMPARE(fx.filters->search(), QStringLiteral("Awa Diallo"));
        // Typing goes on into the real search, never with the asterisks.
        QTest::keyClicks(search, QStringLiteral("x"));
        QCOMPARE(fx.filters->search(), QStringLiteral("Awa Diallox"));
        QVERIFY(labelShown(QStringLiteral("Diagnostics masqués en mode tutoriel")));
        // A search set from elsewhere (a reset) reaches the field, still masked.
        fx.filters->setSearch(QStringLiteral("Moussa"));
        QCOMPARE(search->text(), tutorialMaskWords(QStringLiteral("Moussa")));

        masking(false);
        // The masked text can't be turned back into the name, so this passes only when the field
        // is filled again from the filters.
        QCOMPARE(search->text(), QStringLiteral("Moussa"));
        QVERIFY(!labelShown(QStringLiteral("Diagnostics masqués en mode tutoriel")));
    }

    // Opening the search gives it the keyboard: the first letters typed land in it.
    void openingTheSearchTakesTheKeyboard() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        QWidget window;
        auto *controls = new KavelinMatureListControls(fx.controller.get(), nullptr, true, {}, &window);
        window.resize(500, 400);
        controls->resize(500, 400);
        // Closes the search if it starts open, so that the toggle further down is certain to open
        // it.
        if (fx.filters->searchVisible()) fx.filters->toggleSearch();
        window.show();
        window.activateWindow();
        // Qt gives keyboard focus only within the active window, so hasFocus() below would fail
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!controls->searchField()->isVisible());
        fx.filters->toggleSearch();
        QVERIFY(controls->searchField()->isVisible());
        QVERIFY(controls->searchField()->hasFocus());
        // Types into whatever widget holds the focus instead of naming the field. Letters sent
        // straight to the field would arrive even if opening the search had left the focus
        // elsewhere.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Awa"));
        QCOMPARE(fx.filters->search(), QStringLiteral("Awa"));
    }

    // At the list's width beside an open conversation, every pill, tool and filter control is
    // whole and in view: pills shrink, the tools and the filter bar wrap.
    void controlsFitTheListWidth_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("two panes at 1280") << 500;
        QTest::newRow("narrow list") << 320;
        QTest::newRow("wide list") << 760;
    }
    void controlsFitTheListWidth() {
        QFETCH(int, width);
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        // Set by hand after initialize() and before the panel takes the controller; the label
        // filter is among the controls looked for below.
        fx.controller->capabilities.canLabel = true;
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = fx.controller.get();
        // Must outlive the panel, which keeps a pointer to it; being declared before the window,
        // it is destroyed after the window and its children.
        KavelinMatureActionCoordinator coordinator(std::move(in));
        QWidget window;
        window.resize(1280, 800);
        auto *panel = new KavelinMatureListPanel(nullptr, coordinator.conversationActions(nullptr), true, &window, fx.clock.get());
        panel->setController(fx.controller.get());
        panel->setCoordinator(&coordinator);
        // The panel is narrower than its 1280 pixel window, so the width under test is the panel's
        // own and not one forced by the window.
        panel->setGeometry(0, 0, width, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets pending layout and rebuild events run, since the checks below measure real
        // positions.
        QCoreApplication::processEvents();
        QStringList checked;
        // Returns an empty string when the control is fine and otherwise a message for QVERIFY2.
        // Several children may carry the same name, so hidden ones are passed over.
        const auto whole = [&](const QString &name) {
            QWidget *control = nullptr;
            for (QWidget *candidate : panel->findChildren<QWidget *>(name))
                if (candidate->isVisibleTo(panel)) control = candidate;
            if (!control) return QStringLiteral("%1 missing").arg(name);
            // Positions are mapped to the panel because controls sit in nested containers.
            // QRect::right() is the last pixel inside the box: at width 500, a control at 480 that
            // is 20 wide ends at 499 and fits, while one 21 wide ends at 500 and fails.
            const QRect box(control->mapTo(panel, QPoint()), control->size());
            checked << name;
            if (box.left() < 0 || box.right() >= width) return QStringLiteral("%1 out of view at %2..%3").arg(name).arg(box.left()).arg(box.right());
            // A pill may be drawn smaller as a whole; a chip keeps its own width.
            if (!name.startsWith(QLatin1String("kavelin-channel-pill-")) && control->width() < control->sizeHint().width())
                return QStringLiteral("%1 cut to %2 of %3").arg(name).arg(control->width()).arg(control->sizeHint().width());
            return QString();
        };
        for (const char *name : {"kavelin-channel-pill-all", "kavelin-channel-pill-messenger", "kavelin-channel-pill-norvane",
                                 "kavelin-channel-pill-whatsapp", "kavelin-channel-pill-members"}) {
            const QString fault = whole(QString::fromLatin1(name));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        for (const char *name : {"list.label-filter", "list.assignment.mine", "list.assignment.not-mine", "list.assignment.assigned",
                                 "list.assignment.unassigned", "list.assignment.all", "list.status.open", "list.status.archived",
                                 "list.status.blacklisted", "list.reset", "list.sort.newest", "list.sort.oldest", "list.search",
                                 "list.local-filter", "list.scroll", "list.assignment-tint", "list.cache-purge", "list.debug",
                                 "list.refresh", "list.date-filter"}) {
            const QString fault = whole(QStringLiteral("kavelin.control.v2|") + QLatin1String(name));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // The pills scale together: same height, in order, not overlapping.
        int right = -1;
        // Starting from -1 lets the first pill sit at 0. The comparison allows pills that touch:
        // one at 0 with width 60 ends at 59, and the next may start at 60. The lookup needs no
        // null check, because the loop above has already failed if a pill was missing.
        for (const char *id : {"all", "messenger", "norvane", "whatsapp", "members"}) {
            auto *pill = panel->findChild<QAbstractButton *>(QStringLiteral("kavelin-channel-pill-") + QLatin1String(id));
            QVERIFY(pill->x() > right);
            right = pill->geometry().right();
        }
        // Five pills and twenty other controls were found visible; a name added to or removed from
        // the lists above changes this total.
        QCOMPARE(checked.size(), 25);
    }

    // The purge tool: the dialog's answer decides; while the purge runs the tool shows the
    // hourglass and takes no second press; a purge ends in one reload through to the backend.
    void cachePurgeRunsOnceAndReloads_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void cachePurgeRunsOnceAndReloads() {
        QFETCH(bool, confirmed);
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        QWidget window;
        window.resize(1280, 800);
        KavelinMatureListControls controls(fx.controller.get(), nullptr, false, {}, &window);
        int asked = 0;
        Clock *clock = fx.clock.get();
        // The agent answers one second after the dialog opens (fake time).
        controls.setCachePurgeDialog([&asked, confirmed, clock](QWidget *) -> Task<std::optional<CachePurgeRequest>> {
            ++asked;
            co_await clock->sleep(seconds(1));
            std::optional<CachePurgeRequest> answer;
            // An empty optional stands for a cancelled dialog; a default request is enough to
            // confirm.
            if (confirmed) answer = CachePurgeRequest{};
            co_return answer;
        });
        // A rebuild hides the old tools at once and deletes them later: the tool is the shown one.
        const auto shown = [&controls]() -> QAbstractButton * {
            for (QAbstractButton *button : controls.findChildren<QAbstractButton *>(QStringLiteral("kavelin.control.v2|list.cache-purge")))
                if (button->isVisibleTo(&controls)) return button;
            return nullptr;
        };
        // The reload after the purge answers two seconds late, so the busy tool can be seen.
        fx.scriptWindow([](const Json &) { return mixedRows(); }, seconds(2));
        // Taken after the initial load, so the later checks count only the reloads that a purge
        // causes.
        const int windows = fx.requestCount(::kWindowPath);
        shown()->click();
        // The dialog coroutine runs up to its sleep inside click() itself, so the count has
        // already risen here without spinning.
        QCOMPARE(asked, 1);
        shown()->click(); // a second press while the dialog is open asks nothing
        QCOMPARE(asked, 1);
        fx.clock->advance(seconds(1));
        if (confirmed) {
            // Waits for both signs together: the purge still marked as running and its reload
            // already sent. The reload's answer is held back by the fake clock, so this state
            // lasts until the test advances it.
            QVERIFY(fx.spinUntil([&]() { return controls.purging() && fx.requestCount(::kWindowPath) == windows + 1; }));
            // The tools are rebuilt when the busy state changes, and shown() can be null in
            // between, so the checks below wait for the new button.
            QVERIFY(fx.spinUntil([&]() { return shown() != nullptr; }));
            QVERIFY(!shown()->isEnabled());
            QCOMPARE(shown()->toolTip(), QStringLiteral("Purge du cache local en cours..."));
            fx.clock->advance(seconds(2));
        }
        // Both cases meet here. After a cancel there is no reload to wait for; after a
        // confirmation the answer released by the advance above must have been taken in.
        QVERIFY(fx.spinUntil([&]() { return !controls.purging() && !fx.controller->loading && !fx.controller->refreshing; }));
        QVERIFY(fx.spinUntil([&]() { return shown() && shown()->isEnabled(); }));
        QCOMPARE(shown()->toolTip(), QStringLiteral("Purger le cache local"));
        // A confirmed purge costs exactly one window request and a cancelled one costs none.
        QCOMPARE(fx.requestCount(::kWindowPath), windows + (confirmed ? 1 : 0));
        // Once it is over the tool asks again.
        shown()->click();
        QCOMPARE(asked, 2);
        fx.clock->advance(seconds(1));
        if (confirmed) {
            // The second purge must have sent its reload before the clock moves on, or the two
            // seconds would pass before there was an answer to release.
            QVERIFY(fx.waitForRequests(::kWindowPath, windows + 2));
            fx.clock->advance(seconds(2));
        }
        QVERIFY(fx.spinUntil([&]() { return !controls.purging() && !fx.controller->loading && !fx.controller->refreshing; }));
        fx.stop();
    }

    // The labels manager opened from the label filter: once it closes the screen reads its meta
    // again and reloads its list past the cache; a screen that left the workspace meanwhile
    // reads nothing.
    void closingTheLabelsManagerReloadsTheScreen() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        int metaReads = 0;
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        // Stands in for the meta read: it counts the call and hands the previous meta back
        // unchanged.
        inputs.meta = [&metaReads](QString, KavelinMatureWorkspaceMeta previous) -> Task<KavelinMatureWorkspaceMeta> {
            ++metaReads;
            co_return previous;
        };
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        // The baselines below are only sound once the screen is idle; a late startup request would
        // otherwise be counted as a reload.
        QVERIFY(fx.spinUntil([&]() { return !fx.controller->loading && !fx.controller->refreshing; }));
        const int windows = fx.requestCount(::kWindowPath);
        const int metas = metaReads;
        QStringList opened;
        // Records the workspace and returns at once, as if the manager had been opened and closed
        // straight away.
        const auto manager = [&opened](QWidget *, QString workspaceId) -> Task<void> {
            opened << workspaceId;
            co_return;
        };
        await(manageKavelinMatureWorkspaceLabels(nullptr, kScreenWs, fx.controller.get(), manager));
        QCOMPARE(opened, QStringList{kScreenWs});
        QCOMPARE(metaReads, metas + 1);
        QCOMPARE(fx.requestCount(::kWindowPath), windows + 1);
        // A different workspace id plays the screen that has moved on. The manager still opens, so
        // opened grows to 2, but the controller serves kScreenWs and neither its meta nor its list
        // is read again.
        await(manageKavelinMatureWorkspaceLabels(nullptr, QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0009"),
                                                 fx.controller.get(), manager));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(metaReads, metas + 1);
        QCOMPARE(fx.requestCount(::kWindowPath), windows + 1);
        fx.stop();
    }

    void rendersInEveryLook() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        fx.controller->capabilities.canLabel = true;
        // Puts the controls into a partial failure, so that the warning checked in the loop below
        // has something to show.
        fx.controller->controlsError = KavelinMatureInboxError::state(QStringLiteral("KAVELIN_WORKSPACE_CONTROLS_PARTIAL"));
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = fx.controller.get();
        in.service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(fx.client.get(), fx.clock.get()));
        KavelinMatureActionCoordinator coordinator(std::move(in));
        fx.filters->toggleSearch();
        fx.filters->setSearch(QStringLiteral("a"));
        fx.filters->setSearch(QString());
        fx.filters->setLocalFilter(QStringLiteral("unread"));
        // One label has no group and the other belongs to one, so the picker is drawn with both
        // kinds.
        KavelinWorkspaceLabel label;
        label.id = QStringLiteral("l1");
        label.name = QStringLiteral("VIP");
        KavelinWorkspaceLabel other;
        other.id = QStringLiteral("l2");
        other.name = QStringLiteral("Relance");
        other.groupName = QStringLiteral("Suivi");
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            // The render takes the widget over.
            auto *panel = new KavelinMatureListPanel(nullptr, coordinator.conversationActions(nullptr), true, nullptr, fx.clock.get());
            panel->setController(fx.controller.get());
            panel->setCoordinator(&coordinator);
            // Every control carries its tooltip and its probe.
            QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("kavelin.control.v2|list.search")));
            QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("kavelin-channel-pill-whatsapp")));
            QVERIFY(panel->findChild<QWidget *>(QStringLiteral("kavelin.control.v2|list.label-filter")));
            // The panel hasn't been shown yet, so isVisible() would be false for all its children;
            // isVisibleTo(panel) tells whether the warning would appear along with it.
            QVERIFY(panel->findChild<QWidget *>(QStringLiteral("kavelin-meta-warning"))->isVisibleTo(panel));
            // Checks that the render succeeds, not its pixels. The look is part of the file name,
            // so the three rounds don't overwrite one another.
            QVERIFY(offscreen_render::renderToPng(panel, QSize(560, 640), look, renderPath(QStringLiteral("list-controls"), look)));
            auto *picker = new KavelinMatureLabelPickerContent({label, other}, {QStringLiteral("l2")}, {});
            QVERIFY(offscreen_render::renderToPng(picker, QSize(420, 260), look, renderPath(QStringLiteral("label-picker"), look)));
        }
    }
};

KAVELIN_TEST(ListControlsTest)
#include "list_controls_test.moc"
