#include "assignment_fixture.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "agents/support_agent_repository.h"
#include "assignment_widgets/agent_picker_option.h"
#include "assignment_widgets/agent_picker_sheet.h"
#include "assignment_widgets/agent_picker_surface.h"
#include "assignment_widgets/conversation_assignment_action.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "text_rules/masking_rules.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "app_widgets/app_avatar.h"

#include <QDir>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
namespace fx = assignment_fixture;

namespace {

namespace pickertest {

// A null pointer leaves its field as the default option has it, so a missing e-mail, badge or
// colour stays distinct from an empty one.
AgentPickerOption option(const char *id, const char *name, const char *email = nullptr, const char *badge = nullptr,
                         bool onShift = true, const char *color = nullptr) {
    AgentPickerOption o;
    o.memberId = QString::fromLatin1(id);
    // Names need UTF-8 because some hold accents, such as "Zoé"; the ids, e-mails and colours
    // passed here are plain ASCII, so Latin-1 is enough for them.
    o.name = QString::fromUtf8(name);
    if (email) o.email = QString::fromLatin1(email);
    if (badge) o.badgeText = QString::fromLatin1(badge);
    if (color) o.colorHex = QString::fromLatin1(color);
    o.onShift = onShift;
    return o;
}

// Tests address these agents by position as well as by id, so the order matters: index 2 must stay
// the one agent off shift, without e-mail, with a badge and with a reference.
QList<AgentPickerOption> team() {
    QList<AgentPickerOption> options{
        option("m-1", "Awa Ndiaye", "awa@kavelin.test", nullptr, true, "#7c3aed"),
        option("m-2", "Jean Mbarga", "jean@kavelin.test", nullptr, true, "#f59e0b"),
        option("m-3", "Boris Eto", nullptr, "BE", false, "#0ea5e9"),
        option("m-4", "Chantal Ngo", "chantal@kavelin.test", nullptr, true),
        option("m-5", "Agent Local", "agent@kavelin.test", nullptr, true, "#10b981"),
    };
    // The helper takes no reference, so it is set afterwards on m-3, which sits at index 2.
    options[2].dorvikRef = QStringLiteral("DV-0042");
    return options;
}

// Puts the unassigned row in the same list as the ids, under "-", so one comparison covers which
// rows exist and the order of the agents. The "-" is placed first by this function, so it says
// nothing of where that row is drawn.
QStringList shownIds(const AgentPickerSurface &surface) {
    QStringList ids;
    if (surface.unassignedTile()) ids.append(QStringLiteral("-"));
    for (const AgentPickerAgentTile *tile : surface.agentTiles()) ids.append(tile->option().memberId);
    return ids;
}

// The sheet's messages and the lines the assignment wrote, once the assignment has answered.
bool assignmentAnswered(const LogCapture &log) {
    // Either line ends the wait, so a caller learns that an answer came but not whether it was a
    // success.
    return log.contains(QStringLiteral("[ASSIGN][assign_sheet]")) ||
           log.contains(QStringLiteral("[ASSIGN][rpc][assign_conversation] ERROR"));
}

} // namespace pickertest

} // namespace

// The agent picker: the search, avatar and colour rules, the surface's rows, the sheet's flows
// against the stand-in, and renders in the three looks.
class AgentPickerTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the other tests of the class. With motion instant, no test
    // has to wait for an animation to end.
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        kavelin::ui::motion::setInstant(true);
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // A query of blanks alone counts as no query, so the whole team matches.
        QTest::newRow("empty: all") << "   " << QStringList{"m-1", "m-2", "m-3", "m-4", "m-5"};
        // Two capitals with blanks: inside names in lower case, and inside an e-mail only.
        QTest::newRow("names, any case") << "  AN " << QStringList{"m-2", "m-4"};
        QTest::newRow("an e-mail, any case") << " WA@ " << QStringList{"m-1"};
        // Only m-3 has a reference, "DV-0042", which starts with the query when case is ignored.
        QTest::newRow("the reference") << "dv-00" << QStringList{"m-3"};
        // No name or e-mail of the team holds "be" ("Boris Eto" has the two letters apart), so
        // only the badge "BE" can match.
        QTest::newRow("the badge") << "be" << QStringList{"m-3"};
        QTest::newRow("nobody") << "zzz" << QStringList{};
    }

    // The matches are collected in team order, so the expected ids must be written in that order
    // too.
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        QStringList found;
        for (const AgentPickerOption &o : pickertest::team())
            if (o.matches(query)) found.append(o.memberId);
        QCOMPARE(found, ids);
        // The name "Zoé" does not hold "super", so only the extra search term can match. This
        // check does not depend on the data row and repeats with each one.
        AgentPickerOption extra = pickertest::option("m-9", "Zoé");
        extra.searchTerms = {QStringLiteral("Superviseur")};
        QVERIFY(extra.matches(QStringLiteral("SUPER")));
    }

    // The rows fix an order of precedence: given initials, then the badge, then the name. An empty
    // badge or given column means that the field is not set.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("initials");
        // The first letters of the first two words are used, and the third word is left out.
        QTest::newRow("three words") << "jean paul sartre" << "" << "" << "JP";
        // With a single word, its first two letters stand in for the missing second word.
        QTest::newRow("one word") << "alice" << "" << "" << "AL";
        QTest::newRow("one letter") << "z" << "" << "" << "Z";
        // Leading and repeated blanks make no empty words, and upper-casing has to work beyond
        // ASCII: é becomes É.
        QTest::newRow("blank runs") << "  élodie    morel " << "" << "" << "ÉM";
        QTest::newRow("nothing") << "   " << "" << "" << "?";
        // The badge is trimmed and upper-cased like a name: "  ab " gives "AB", not the "JP" of
        // the name.
        QTest::newRow("badge wins over the name") << "Jean Paul" << "  ab " << "" << "AB";
        QTest::newRow("given initials win") << "Jean Paul" << "ab" << " xy " << "XY";
    }

    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, badge);
        QFETCH(QString, given);
        QFETCH(QString, initials);
        AgentPickerOption o;
        o.name = name;
        // Set only when the column has text, so that the other rows test an option without a badge
        // instead of one with a blank badge.
        if (!badge.isEmpty()) o.badgeText = badge;
        if (!given.isEmpty()) o.initials = given;
        QCOMPARE(agentPickerInitials(o), initials);
    }

    void colours_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("colour");
        // Must stay equal to the fallback passed in colours(), since the rejected rows expect
        // exactly this colour back.
        const QColor fallback(1, 2, 3);
        QTest::newRow("six lower-case digits") << "#a1b2c3" << QColor(0xa1, 0xb2, 0xc3, 255);
        // With eight digits the alpha comes first: 80 is 128, then ff, 00 and 00 are red, green
        // and blue.
        QTest::newRow("eight digits, half alpha") << "80ff0000" << QColor(255, 0, 0, 128);
        // Once the blanks and both # are gone, six digits remain, which give an opaque colour.
        QTest::newRow("every # removed, blanks") << " ##00ff00 " << QColor(0, 255, 0);
        // The three-digit shorthand of CSS is not expanded; it counts as a wrong length.
        QTest::newRow("three digits") << "#fff" << fallback;
        QTest::newRow("not hexadecimal") << "#gg0000" << fallback;
        // This text has eight characters, so a check of the length alone would let it through, as
        // would a number parser that accepts a leading plus.
        QTest::newRow("a sign is no digit") << "+1234567" << fallback;
        QTest::newRow("none") << "<none>" << fallback;
    }

    void colours() {
        QFETCH(QString, hex);
        QFETCH(QColor, colour);
        const auto given = hex == QLatin1String("<none>") ? std::nullopt : std::optional(hex);
        const QColor got = agentPickerSafeColor(given, QColor(1, 2, 3));
        // Compares eight bits a channel, alpha included. QColor's own equality also compares the
        // colour model and the finer stored components, which could differ for the same visible
        // colour.
        QCOMPARE(got.rgba(), colour.rgba());
    }

    void readableForeground() {
        QCOMPARE(agentPickerReadableForegroundOn(Qt::white), QColor(Qt::black));
        QCOMPARE(agentPickerReadableForegroundOn(Qt::black), QColor(Qt::white));
        // Mid grey: the larger ratio wins (black, ~5.3 against ~4.0 for white).
        QCOMPARE(agentPickerReadableForegroundOn(QColor(128, 128, 128)), QColor(Qt::black));
        QVERIFY(agentPickerContrastRatio(Qt::black, QColor(128, 128, 128)) >
                agentPickerContrastRatio(Qt::white, QColor(128, 128, 128)));
        // The grey where the two ratios meet goes to white (ties: white).
        QColor tie;
        // Starts at black, where white text is clearly better, and goes up until black text is
        // strictly better. The grey kept is the one just before, the last on white's side.
        for (int v = 0; v < 256; ++v) {
            const QColor grey(v, v, v);
            if (agentPickerContrastRatio(Qt::white, grey) < agentPickerContrastRatio(Qt::black, grey)) break;
            tie = grey;
        }
        // A default QColor is invalid, so this fails if the loop stopped at its first grey without
        // keeping one.
        QVERIFY(tie.isValid());
        QCOMPARE(agentPickerReadableForegroundOn(tie), QColor(Qt::white));
        // A tenth lighter is enough to cross the meeting point, so the answer flips to black and
        // the switch is pinned from both sides.
        QCOMPARE(agentPickerReadableForegroundOn(tie.lighter(110)), QColor(Qt::black));
        // This purple and the amber below are the avatar colours of m-1 and m-2, one on each side
        // of the switch.
        QCOMPARE(agentPickerReadableForegroundOn(QColor("#7c3aed")), QColor(Qt::white));
        QCOMPARE(agentPickerReadableForegroundOn(QColor("#f59e0b")), QColor(Qt::black));
    }

    // Takes one surface through a chain of inputs. The same input struct is altered and handed
    // over again, so each step builds on the values left by the one before.
    void surfaceRows() {
        AgentPickerSurfaceInputs in;
        in.options = pickertest::team();
        in.showUnassignedOption = true;
        in.emptyText = QStringLiteral("Aucun agent ne correspond");
        AgentPickerSurface surface(in);
        QCOMPARE(surface.body(), AgentPickerSurface::Body::list);
        QCOMPARE(pickertest::shownIds(surface), (QStringList{"-", "m-1", "m-2", "m-3", "m-4", "m-5"}));
        // No holder: only the unassigned row is selected.
        QVERIFY(surface.unassignedTile()->isSelected());
        for (const auto *tile : surface.agentTiles()) QVERIFY(!tile->isSelected());
        // m-3 has the badge "BE" of its own, yet its row shows "Off": the row's badge tells the
        // shift, while the option's badge serves the search and the initials.
        QCOMPARE(surface.agentTiles()[2]->badgeText(), QStringLiteral("Off"));
        QCOMPARE(surface.agentTiles()[0]->badgeText(), QStringLiteral("Assigner"));
        QCOMPARE(surface.agentTiles()[2]->subtitle(), QStringLiteral("DV-0042")); // no e-mail: the reference
        QCOMPARE(surface.agentTiles()[0]->avatar()->shownInitials(), QStringLiteral("AN"));

        // A query nobody matches keeps the unassigned row, not the empty text.
        surface.setQuery(QStringLiteral("zzz"));
        QCOMPARE(surface.body(), AgentPickerSurface::Body::list);
        QCOMPARE(pickertest::shownIds(surface), QStringList{"-"});
        // The surface is never shown, so isVisible() would be false for its children.
        // isVisibleTo() asks whether the button would show if the surface did.
        QVERIFY(surface.clearButton()->isVisibleTo(&surface));
        surface.clearButton()->click();
        QCOMPARE(surface.query(), QString());
        // The unassigned row and the five agents are back.
        QCOMPARE(pickertest::shownIds(surface).size(), 6);

        // Without the unassigned row: the empty text; a holder no option has selects nothing.
        in.showUnassignedOption = false;
        in.emptyText = QStringLiteral("Aucun agent disponible dans ce workspace.");
        // No option has this id, so the holder cannot be marked; the surface must accept that
        // without selecting some other row.
        in.currentAssigneeId = QStringLiteral("m-404");
        surface.setInputs(in);
        surface.setQuery(QStringLiteral("zzz"));
        QCOMPARE(surface.body(), AgentPickerSurface::Body::empty);
        QCOMPARE(surface.emptyLabel()->text(), QStringLiteral("Aucun agent disponible dans ce workspace."));
        surface.setQuery(QString());
        for (const auto *tile : surface.agentTiles()) QVERIFY(!tile->isSelected());

        // Taps: an agent row hands its id; while busy no row passes a tap, and the clear button is off.
        in.currentAssigneeId = QStringLiteral("m-2");
        in.showUnassignedOption = true;
        surface.setInputs(in);
        // m-2 is at index 1 of the team, and the query is empty here, so the tile index equals the
        // team index.
        QVERIFY(surface.agentTiles()[1]->isSelected());
        QList<AgentPickerSelection> chosen;
        connect(&surface, &AgentPickerSurface::selected, this, [&chosen](const AgentPickerSelection &s) { chosen.append(s); });
        // This row is already the selected one; a tap on it is still handed on, and what to do
        // with it is left to the listener.
        QTest::mouseClick(surface.agentTiles()[1], Qt::LeftButton);
        QTest::mouseClick(surface.unassignedTile(), Qt::LeftButton);
        // A release is an unset id together with the flag. The flag is needed because an unset id
        // alone does not mean a release.
        QCOMPARE(chosen, (QList<AgentPickerSelection>{{QStringLiteral("m-2"), false}, {std::nullopt, true}}));
        in.busy = true;
        surface.setInputs(in);
        // The query gives the clear button something to clear, so it is the busy state that
        // disables it. Of the team, "a" leaves out only m-3, so a first agent row remains to be
        // tapped.
        surface.setQuery(QStringLiteral("a"));
        QVERIFY(!surface.clearButton()->isEnabled());
        QVERIFY(surface.busyMark()->isVisibleTo(&surface));
        QTest::mouseClick(surface.agentTiles()[0], Qt::LeftButton);
        QTest::mouseClick(surface.unassignedTile(), Qt::LeftButton);
        // The two are the taps made before the surface became busy.
        QCOMPARE(chosen.size(), 2);
        in.busy = false;
        in.loading = true;
        surface.setInputs(in);
        // Loading comes before the rows: the options are still in the inputs, yet the body is not
        // the list.
        QCOMPARE(surface.body(), AgentPickerSurface::Body::loading);

        // The three widths agree with the window's width less 24, kept between 320 and 620: 1280
        // is cut to 620, 500 gives 476, and 200 would give 176 and is raised to 320.
        QCOMPARE(AgentPickerSurface::widthFor(1280), 620);
        QCOMPARE(AgentPickerSurface::widthFor(500), 476);
        QCOMPARE(AgentPickerSurface::widthFor(200), 320);
        // Three quarters of the height: 720 gives 540.
        QCOMPARE(AgentPickerSurface::maxHeightFor(720), 540);
    }

    // The directory, a choice, the backend's answer, the sheet's messages.
    void sheetAssignsAndReleases() {
        // Declared before the sheet, and so destroyed after it. The repository gets a raw pointer
        // to this backend's client and must not outlive it.
        fx::Backend backend;
        AgentPickerSheetInputs in;
        in.conversationId = QStringLiteral("c-theirs");
        in.currentAssigneeId = QString::fromLatin1(fx::kColleague);
        in.repository = std::make_shared<SupportAgentRepo>(backend.client.get());
        AgentPickerSheet sheet(in);
        // The sheet counts as loading even before load() is called, so the wait below cannot end
        // on a sheet that has not started.
        QVERIFY(sheet.isLoading());
        sheet.load();
        QVERIFY(spinUntil([&sheet]() { return !sheet.isLoading(); }));
        QCOMPARE(sheet.agents().size(), 3);
        QCOMPARE(sheet.surface()->agentTiles().size(), 3);
        QVERIFY(sheet.surface()->agentTiles()[1]->isSelected()); // the colleague holds it

        // A member id nobody loaded does nothing.
        sheet.select(AgentPickerSelection{QStringLiteral("m-404"), false});
        // A selection with neither an id nor the unassigned flag is ignored as well; without this
        // rule a missing id could release the conversation by mistake.
        sheet.select(AgentPickerSelection{std::nullopt, false});
        QVERIFY(!sheet.isBusy());

        // The spy has to listen before the choice is made, or it could miss the signal.
        QSignalSpy assigned(&sheet, &AgentPickerSheet::assigned);
        sheet.select(AgentPickerSelection{QString::fromLatin1(fx::kMe), false});
        // Busy is set within select() itself, before the event loop runs again, and is passed on
        // to the surface, so a second tap finds the rows already blocked.
        QVERIFY(sheet.isBusy());
        QVERIFY(sheet.surface()->inputs().busy);
        QVERIFY(spinUntil([&assigned]() { return assigned.size() == 1; }));
        QCOMPARE(backend.holderOf("c-theirs"), QString::fromLatin1(fx::kMe));
        QCOMPARE(sheet.result()->assigneeId.value_or(QString()), QString::fromLatin1(fx::kMe));
        QVERIFY(sheet.messages().isEmpty());
    }

    // An agent of two workspaces: a conversation's picker offers its own workspace's agents only,
    // whether the caller names the workspace or the conversation's row tells it.
    void sheetOffersTheConversationsWorkspaceOnly_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<bool>("callerNamesWorkspace");
        QTest::addColumn<QStringList>("names");
        // The expected names are in sorted order because the shown ones are sorted before the
        // comparison; the order of the rows is not tested here.
        const QStringList first{"Agent Local", "Awa Ndiaye", "Boris Eto"};
        const QStringList second{"Agent Local", "Hervé Atangana"};
        QTest::newRow("first workspace, read from the row") << "c-free" << false << first;
        QTest::newRow("second workspace, read from the row") << "c-other" << false << second;
        QTest::newRow("second workspace, named by the caller") << "c-other" << true << second;
    }

    void sheetOffersTheConversationsWorkspaceOnly() {
        QFETCH(QString, conversation);
        QFETCH(bool, callerNamesWorkspace);
        QFETCH(QStringList, names);
        // Stands for the second workspace throughout: two agents and one conversation are added to
        // it below, next to the fixture's own rows.
        const char *const otherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
        const char *const meThere = "b0000000-0000-4000-8000-000000000001";
        const char *const hostThere = "b0000000-0000-4000-8000-000000000002";
        fx::Backend backend;
        Json agents = backend.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        // Takes the user of the first agent row and gives the same user a second agent row below,
        // so one person is an agent in both workspaces under two member ids.
        const QString me = json::string(agents[0]["user_id"]);
        agents.push_back(Json{{"id", meThere}, {"user_id", me}, {"workspace_id", otherWorkspace}, {"display_name", "Agent Local"}});
        agents.push_back(Json{{"id", hostThere}, {"user_id", nullptr}, {"workspace_id", otherWorkspace},
                              {"display_name", "Hervé Atangana"}});
        // The rows were read, extended and are now written back whole, so the fixture's own agents
        // stay in the table.
        backend.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        Json conversations = backend.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        Json other = fx::conversationRow("c-other", "open", "2026-01-01T10:00:00Z", nullptr);
        // Replaces the workspace that the row helper gave, which makes this the only conversation
        // added to the second workspace.
        other["workspace_id"] = otherWorkspace;
        conversations.push_back(other);
        backend.server->setTable(QStringLiteral("conversations"), conversations, QStringLiteral("chat"));
        standin::installAssignmentRpcs(*backend.server);

        AgentPickerSheetInputs in;
        in.conversationId = conversation;
        // Left unset in the other rows, where the sheet has to find the workspace from the
        // conversation.
        if (callerNamesWorkspace) in.workspaceId = QString::fromLatin1(otherWorkspace);
        in.repository = std::make_shared<SupportAgentRepo>(backend.client.get());
        AgentPickerSheet sheet(in);
        sheet.load();
        QVERIFY(spinUntil([&sheet]() { return !sheet.isLoading(); }));
        QStringList shown;
        for (const SupportAgent &agent : sheet.agents()) shown.append(agent.fullName);
        shown.sort();
        QCOMPARE(shown, names);
        QCOMPARE(sheet.surface()->agentTiles().size(), names.size());
        // A named workspace saves the read of the conversation; otherwise exactly one request
        // fetches it. The count is taken before the direct assignment below, so it covers the
        // picker alone.
        QCOMPARE(backend.server->requestsTo(QStringLiteral("/rest/v1/conversations")).size(), callerNamesWorkspace ? 0 : 1);

        // The backend refuses an assignee of another workspace all the same.
        SupportAgentRepo repo(backend.client.get());
        // Picks an agent from the workspace the conversation is not in: for "c-free" the host of
        // the second one, for "c-other" the colleague of the first.
        const char *const stranger = conversation == QLatin1String("c-free") ? hostThere : fx::kColleague;
        bool refused = false;
        try {
            // Goes straight to the repository, past the picker's filtered list, so that the
            // refusal has to come from the backend. A refusal arrives as an exception thrown
            // through await().
            await(repo.assignConversation(QString::fromLatin1(stranger), conversation));
        } catch (const std::exception &) {
            refused = true;
        }
        QVERIFY(refused);
        // Neither conversation had a holder, so an empty holder shows that the refused call
        // changed nothing.
        QCOMPARE(backend.holderOf(conversation.toLatin1().constData()), QString());
    }

    // Takes one sheet through four failures. Messages pile up from one step to the next, so the
    // later checks look at the last message or compare counts, and each step first sets the answer
    // it needs.
    void sheetFailures() {
        fx::Backend backend;
        // Every directory source fails: no agent row, the unassigned row still releases.
        for (const char *rpc : {"support_agents_overview_v6", "support_agents_overview_v5"})
            backend.server->onRpc(QString::fromLatin1(rpc),
                                  [](const standin::Request &) {
                                      return standin::Response::postgrestError(
                                          500, QStringLiteral("XX000"), QStringLiteral("select * from chat.agents failed at /srv/db.sql:12"));
                                  },
                                  QStringLiteral("chat"));
        // The third directory source is read as a table and not called as an RPC, so it needs its
        // own kind of handler.
        backend.server->onTable(QStringLiteral("support_agents_directory_v1"),
                                [](const standin::Request &) {
                                    return standin::Response::postgrestError(503, QStringLiteral("PGRST002"),
                                                                             QStringLiteral("schema cache at https://db.internal/x"));
                                },
                                QStringLiteral("chat"));
        AgentPickerSheetInputs in;
        in.conversationId = QStringLiteral("c-theirs");
        in.currentAssigneeId = QString::fromLatin1(fx::kColleague);
        in.repository = std::make_shared<SupportAgentRepo>(backend.client.get());
        QStringList guardDialogs;
        // Stands in for the guard dialog and notes the blocking conversation and the picker's own,
        // joined by ">". It returns at once, so no dialog has to be closed for the flow to go on.
        in.guard = SupportGuardBlocker([&guardDialogs](QWidget *, std::optional<QString> blocker, std::optional<QString>,
                                                       QString conversation) -> Task<void> {
            guardDialogs.append(blocker.value_or(QString()) + QLatin1Char('>') + conversation);
            co_return;
        });
        AgentPickerSheet sheet(in);
        sheet.load();
        QVERIFY(spinUntil([&sheet]() { return !sheet.isLoading(); }));
        QVERIFY(sheet.agents().isEmpty());
        QCOMPARE(sheet.surface()->agentTiles().size(), 0);
        QVERIFY(sheet.surface()->unassignedTile());
        // Three sources failed, yet the user gets a single message.
        QCOMPARE(sheet.messages().size(), 1);
        QVERIFY(sheet.messages().first().startsWith(QStringLiteral("Erreur chargement agents: ")));
        QVERIFY(!sheet.messages().first().contains(QLatin1String("https://")));

        // The backend answers no row, and the re-read none either: the sheet stays open.
        backend.answer("support_unassign_conversation_core_v5", Json::array());
        backend.answer("support_assignment_state_v5", Json::array());
        QSignalSpy assigned(&sheet, &AgentPickerSheet::assigned);
        sheet.select(AgentPickerSelection{std::nullopt, true});
        QVERIFY(spinUntil([&sheet]() { return !sheet.isBusy(); }));
        QCOMPARE(sheet.messages().last(), QStringLiteral("Assignation non confirmée. Réessayez."));
        // Without confirmation there is no signal, so a listener does not take the release for
        // done.
        QCOMPARE(assigned.size(), 0);

        // An older-pending guard, its code in lower case: the guard dialog, no message.
        backend.server->onRpc(QStringLiteral("support_unassign_conversation_core_v5"),
                              [](const standin::Request &) {
                                  return standin::Response::postgrestError(400, QStringLiteral("P0001"),
                                                                           QStringLiteral("older_pending_conversation_first"),
                                                                           QStringLiteral("c-old"));
                              },
                              QStringLiteral("chat"));
        // Messages of earlier attempts are kept, so only an unchanged count can show that the
        // guard added none.
        const int before = int(sheet.messages().size());
        sheet.select(AgentPickerSelection{std::nullopt, true});
        QVERIFY(spinUntil([&sheet]() { return !sheet.isBusy(); }));
        // The blocking conversation, "c-old", comes from the details of the error; "c-theirs" is
        // the one the sheet was opened for.
        QCOMPARE(guardDialogs, QStringList{QStringLiteral("c-old>c-theirs")});
        QCOMPARE(int(sheet.messages().size()), before);

        // A refusal without a guard code: its own message, sanitised.
        backend.server->onRpc(QStringLiteral("support_unassign_conversation_core_v5"),
                              [](const standin::Request &) {
                                  return standin::Response::postgrestError(
                                      400, QStringLiteral("42501"), QStringLiteral("permission denied at https://db.internal/rpc"));
                              },
                              QStringLiteral("chat"));
        sheet.select(AgentPickerSelection{std::nullopt, true});
        QVERIFY(spinUntil([&sheet]() { return !sheet.isBusy(); }));
        QVERIFY(!sheet.messages().last().contains(QLatin1String("https://")));
        // Taking the address out must still leave the user some text to read.
        QVERIFY(!sheet.messages().last().isEmpty());
        QCOMPARE(assigned.size(), 0);
    }

    // Closed while the assignment runs: no message, no result handed back.
    void closedMidAssignment() {
        fx::Backend backend;
        // The answer is held back for 1,000,000 on the fixture's clock, so it cannot come until
        // the test moves that clock by the same amount. This fixes the order: call sent, sheet
        // closed, answer received.
        backend.server->onRpc(QStringLiteral("assign_conversation_v5"),
                              [](const standin::Request &) {
                                  return standin::Response::postgrestError(400, QStringLiteral("P0001"),
                                                                           QStringLiteral("ALREADY_ASSIGNED"), QStringLiteral("x"))
                                      .withDelay(1'000'000);
                              },
                              QStringLiteral("chat"));
        AgentPickerSheetInputs in;
        in.conversationId = QStringLiteral("c-free");
        in.repository = std::make_shared<SupportAgentRepo>(backend.client.get());
        AgentPickerSheet sheet(in);
        sheet.load();
        QVERIFY(spinUntil([&sheet]() { return !sheet.isLoading(); }));
        LogCapture log;
        QSignalSpy assigned(&sheet, &AgentPickerSheet::assigned);
        sheet.select(AgentPickerSelection{QString::fromLatin1(fx::kColleague), false});
        // Waits until the call has reached the server; closing earlier could test a sheet whose
        // assignment had not been sent.
        QVERIFY(spinUntil([&backend]() { return backend.calls("assign_conversation_v5") == 1; }));
        sheet.markClosed();
        backend.clock.advance(1'000'000);
        // A closed sheet gives neither a message nor a signal, so the log is what tells that the
        // answer has arrived.
        QVERIFY(spinUntil([&log]() { return pickertest::assignmentAnswered(log); }));
        // Lets work still queued after the log line run, so that the checks for "nothing happened"
        // below are not made too early.
        QCoreApplication::processEvents();
        QVERIFY(sheet.messages().isEmpty());
        QCOMPARE(assigned.size(), 0);
        QVERIFY(sheet.isBusy()); // left as it was
    }

    void surfaceRenders() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/assignment"));
        // Saving a picture does not create missing folders, so the path is made first.
        QDir().mkpath(dir);
        struct Case {
            const char *name;
            bool loading, busy, unassigned;
            const char *query;
        };
        // Only "no-match" goes without the unassigned row: with that row present, a query nobody
        // matches still shows a list and not the empty text.
        const Case cases[] = {{"loading", true, false, true, ""},
                              {"list", false, false, true, ""},
                              {"no-match", false, false, false, "zzz"},
                              {"busy", false, true, true, "a"}};
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const Case &c : cases) {
                AgentPickerSurfaceInputs in;
                in.options = pickertest::team();
                in.currentAssigneeId = QStringLiteral("m-2");
                in.loading = c.loading;
                in.busy = c.busy;
                in.showUnassignedOption = c.unassigned;
                in.emptyText = c.unassigned ? QStringLiteral("Aucun agent ne correspond")
                                            : QStringLiteral("Aucun agent disponible dans ce workspace.");
                auto *surface = new AgentPickerSurface(in);
                surface->setQuery(QString::fromLatin1(c.query));
                auto *page = new QWidget;
                auto *layout = new QVBoxLayout(page);
                layout->setContentsMargins(12, 12, 12, 12);
                // Adding it to the layout makes the page its parent, so the surface is deleted
                // along with the page.
                layout->addWidget(surface);
                const QString path = dir + QStringLiteral("/agent-picker-%1-%2.png")
                                               .arg(QString::fromLatin1(c.name), kavelinThemeModeName(mode));
                // A failed check leaves the function at once, so the pictures after it are not
                // made.
                QVERIFY(offscreen_render::renderToPng(page, QSize(560, 560), mode, path));
            }
        }
    }

    // The sheet as the chat panel opens it, over a page, after the directory loaded.
    void sheetRenders() {
        fx::Backend backend;
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/assignment"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *page = new QWidget;
            const QString path = dir + QStringLiteral("/agent-picker-sheet-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
            // The callback opens the sheet in the window being rendered and returns once the
            // directory has loaded, so that the picture shows agents and not the loading state.
            QVERIFY(offscreen_render::renderToPng(page, QSize(900, 700), mode, path, [&backend](QWidget *window) {
                AgentPickerSheetInputs in;
                in.conversationId = QStringLiteral("c-theirs");
                in.currentAssigneeId = QString::fromLatin1(fx::kColleague);
                in.repository = std::make_shared<SupportAgentRepo>(backend.client.get());
                // The task is held but not awaited, because the sheet has to be open still when
                // the picture is taken.
                auto shown = showAgentPickerSheet(window, in);
                spinUntil([window]() {
                    // Searched again on each turn, since the sheet may not exist yet when the wait
                    // begins.
                    const auto sheets = window->findChildren<AgentPickerSheet *>();
                    return !sheets.isEmpty() && !sheets.first()->isLoading();
                });
            }));
        }
    }
};

// The row menu's agent picker: a modal bottom sheet three quarters of the window high over the
// shared surface, selectable agents only, no current assignee, masked names under the privacy
// mode; a chosen row answers its agent.
class RowAgentPickerSheetTest final : public QObject {
    Q_OBJECT

    static kavelin::workspace_actions::KavelinSupportAgent agent(const char *id, const char *name, bool active) {
        // The active flag decides whether the picker offers the agent; the tests below rely on an
        // inactive one being left out.
        kavelin::workspace_actions::KavelinSupportAgent a;
        a.agentId = QString::fromLatin1(id);
        a.displayName = QString::fromUtf8(name);
        a.isActive = active;
        a.emailMasked = QStringLiteral("a***@kavelin.test");
        return a;
    }

private slots:
    // Each test class has its own setup, so this one does not depend on another class having run
    // first.
    void initTestCase() { kavelin::ui::motion::setInstant(true); }

    void theSheetListsAndAnswers_data() {
        QTest::addColumn<bool>("masked");
        QTest::addColumn<bool>("empty");
        QTest::newRow("names") << false << false;
        QTest::newRow("privacy mode") << true << false;
        QTest::newRow("no selectable agent") << false << true;
    }
    void theSheetListsAndAnswers() {
        QFETCH(bool, masked);
        QFETCH(bool, empty);
        TestServices root(Clock::system());
        // Set before the picker opens, so the names are already masked when its rows are built.
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(masked));
        QWidget window;
        window.resize(900, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The second agent is always inactive. In the "no selectable agent" row the first is
        // inactive too, so the picker gets two agents and has to leave out both; the list itself
        // is not empty.
        QList<kavelin::workspace_actions::KavelinSupportAgent> agents{agent("a-1", "Awa Ndiaye", !empty),
                                                                     agent("a-2", "Jean Mbarga", false)};
        std::optional<kavelin::workspace_actions::KavelinSupportAgent> chosen;
        bool done = false;
        // The lambda captures nothing on purpose. It is a temporary that is gone after this
        // statement, while the coroutine goes on, so captures would dangle; parameters are kept in
        // the coroutine's frame. The two references point to locals declared above, which must
        // live until the task has been awaited.
        auto picking = [](QWidget *context, QList<kavelin::workspace_actions::KavelinSupportAgent> list,
                          std::optional<kavelin::workspace_actions::KavelinSupportAgent> &out, bool &finished) -> Task<void> {
            out = co_await kavelin::mature_workspace::showKavelinMatureAgentPicker(context, std::move(list));
            finished = true;
        }(&window, agents, chosen, done);
        QWidget *sheet = nullptr;
        // The search also stores what it finds, so the pointer is ready for use once the wait
        // succeeds.
        QVERIFY(spinUntil([&] { return (sheet = window.findChild<QWidget *>(QStringLiteral("kavelin.agentPickerSheet"))) != nullptr; }));
        // Three quarters of the window's 800.
        QCOMPARE(sheet->height(), 600);
        auto *surface = sheet->findChild<AgentPickerSurface *>();
        QVERIFY(surface);
        QVERIFY(!surface->inputs().currentAssigneeId);
        if (empty) {
            QCOMPARE(surface->body(), AgentPickerSurface::Body::empty);
            QCOMPARE(surface->emptyLabel()->text(), QStringLiteral("Aucun agent disponible dans ce workspace."));
            // Closing the overlay without a choice still ends the coroutine, and it then answers
            // with no agent.
            kavelin::ui::OverlayHost::of(&window)->closeTop();
            await(std::move(picking));
            // Both are needed: an empty choice alone would look the same while the picker was
            // still open.
            QVERIFY(done && !chosen);
        } else {
            // The inactive a-2 is missing, and there is no "-", so this picker offers no
            // unassigned row.
            QCOMPARE(pickertest::shownIds(*surface), QStringList{QStringLiteral("a-1")});
            const AgentPickerAgentTile *tile = surface->agentTiles().first();
            QCOMPARE(tile->option().name, masked ? kavelin::utils::tutorialMaskWords(QStringLiteral("Awa Ndiaye"))
                                                 : QStringLiteral("Awa Ndiaye"));
            // Under the privacy mode the e-mail is dropped altogether, even though the agent
            // carries only a masked one.
            QCOMPARE(tile->option().email.has_value(), !masked);
            emit surface->agentTiles().first()->tapped();
            await(std::move(picking));
            QVERIFY(done && chosen);
            // The answer has the real id under the privacy mode too: masking changes what the row
            // shows, not which agent it stands for.
            QCOMPARE(chosen->agentId, QStringLiteral("a-1"));
        }
        // The controller is one instance for the whole process, so the mode is switched off again
        // for the tests that follow.
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false));
    }

    void theSheetRendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/assignment"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *page = new QWidget;
            const QString path = dir + QStringLiteral("/row-agent-picker-sheet-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
            QVERIFY(offscreen_render::renderToPng(page, QSize(900, 700), mode, path, [](QWidget *window) {
                // Not awaited: as the test above shows, the task ends only with a choice or a
                // close, and neither happens here.
                auto shown = kavelin::mature_workspace::showKavelinMatureAgentPicker(
                    window, {agent("a-1", "Awa Ndiaye", true), agent("a-3", "Boris Eto", true)});
                spinUntil([window]() { return window->findChild<QWidget *>(QStringLiteral("kavelin.agentPickerSheet")) != nullptr; });
            }));
        }
    }
};

// The assignment control of the open conversation: the take runs the preflight and shows the
// optimistic states, refusals show their French text or the guard dialog.
class AssignmentActionTest final : public QObject {
    Q_OBJECT

    static ConversationAssignment heldBy(const char *conversation, const char *holder) {
        // Keeps the two fields in step: with a null holder the id stays unset and the unassigned
        // flag is true; otherwise it is the reverse.
        ConversationAssignment a;
        a.conversationId = QString::fromLatin1(conversation);
        if (holder) a.assigneeId = QString::fromLatin1(holder);
        a.isUnassigned = !holder;
        return a;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Records each state while the take runs, because the pending one is gone by the time take()
    // has ended.
    void takeShowsPendingThenConfirmed() {
        fx::Backend backend;
        int reloads = 0;
        ConversationAssignmentAction action(heldBy("c-theirs", fx::kColleague),
                                            std::make_shared<SupportAgentRepo>(backend.client.get()),
                                            [&reloads]() -> Task<void> {
                                                ++reloads;
                                                co_return;
                                            });
        // The row names the holder by id only: the directory lends the name.
        QVERIFY(spinUntil([&action]() { return action.holderText() == QStringLiteral("Assignée à Awa Ndiaye"); }));
        auto &optimistic = KavelinOptimisticAssignmentController::instance();
        QStringList seen;
        // The context is the test object, which outlives this function, so the connection would
        // not end by itself when the captured locals go. That is why it is kept for disconnecting.
        const QMetaObject::Connection listening =
            connect(&optimistic, &KavelinOptimisticAssignmentController::changed, this, [&]() {
            const auto state = optimistic.stateFor(QStringLiteral("c-theirs"));
            // Reads the holder's text inside the signal, which pairs each status with the text
            // shown at that moment.
            seen.append(kavelinOptimisticAssignmentStatusText(state->status) + QLatin1Char(' ') + action.holderText());
        });
        await(action.take());
        disconnect(listening); // the listener goes with this case's locals
        // Exactly two changes, in this order; a repeated or skipped state would fail the
        // comparison.
        QCOMPARE(seen, (QStringList{QStringLiteral("KavelinOptimisticAssignmentStatus.pending Assignation à Moi…"),
                                    QStringLiteral("KavelinOptimisticAssignmentStatus.confirmed Assignée à moi")}));
        QCOMPARE(action.holderText(), QStringLiteral("Assignée à moi"));
        QCOMPARE(backend.holderOf("c-theirs"), QString::fromLatin1(fx::kMe));
        // The caller's reload runs once for the whole take, not once for each state.
        QCOMPARE(reloads, 1);
        QVERIFY(action.messages().isEmpty());
        // There is nothing left to take once the conversation is held by the user.
        QVERIFY(!action.takeButton()->isVisibleTo(&action));
    }

    // Three refusals in a row on one control. The message count goes 1, 1, 2, because the guard
    // dialog in the middle replaces its message.
    void takeRefusals() {
        fx::Backend backend;
        QStringList guardDialogs;
        int reloads = 0;
        ConversationAssignmentAction action(heldBy("c-theirs", fx::kColleague),
                                            std::make_shared<SupportAgentRepo>(backend.client.get()),
                                            [&reloads]() -> Task<void> {
                                                ++reloads;
                                                co_return;
                                            });
        action.setGuard(SupportGuardBlocker([&guardDialogs](QWidget *, std::optional<QString> blocker,
                                                            std::optional<QString>, QString) -> Task<void> {
            guardDialogs.append(blocker.value_or(QString()));
            co_return;
        }));
        // Sets the answer of the next take. The texts are copied into strings which the handler
        // holds by value, as it runs after this helper has returned.
        const auto refuse = [&backend](const char *message, const char *details) {
            const QString text = QString::fromLatin1(message), blocker = QString::fromLatin1(details);
            backend.server->onRpc(QStringLiteral("set_conversation_assignee_v5"),
                                  [text, blocker](const standin::Request &) {
                                      return standin::Response::postgrestError(400, QStringLiteral("P0001"), text, blocker);
                                  },
                                  QStringLiteral("chat"));
        };
        // A guard without its dialog: the French text, the optimistic state failed.
        refuse("AGENT_OFF_SHIFT", "");
        await(action.take());
        QCOMPARE(action.messages().size(), 1);
        // The user must not see the raw code of the backend.
        QVERIFY(!action.messages().first().contains(QLatin1String("AGENT_OFF_SHIFT")));
        // The failed state stays in the controller after the take has ended and can still be read
        // there.
        QCOMPARE(KavelinOptimisticAssignmentController::instance().stateFor(QStringLiteral("c-theirs"))->status,
                 KavelinOptimisticAssignmentStatus::failed);
        QCOMPARE(action.holderText().startsWith(QStringLiteral("Assignée à")), true); // back to the row's holder

        // The older-pending guard opens its dialog instead of a message.
        refuse("OLDER_PENDING_CONVERSATION_FIRST", "c-old");
        await(action.take());
        QCOMPARE(guardDialogs, QStringList{QStringLiteral("c-old")});
        QCOMPARE(action.messages().size(), 1);

        // No guard code: the backend's message, sanitised.
        refuse("permission denied for https://db.internal/rpc", "");
        // This refusal has the same P0001 code as the two guards before it, so the message text is
        // what tells a guard from a plain refusal.
        await(action.take());
        QCOMPARE(action.messages().size(), 2);
        QVERIFY(!action.messages().last().contains(QLatin1String("https://")));
        // None of the three refused takes asked the caller to reload.
        QCOMPARE(reloads, 0);
        // The running state is cleared after a refusal as well, so the user can try again.
        QVERIFY(!action.isRunning());
    }
};

// The classes with Q_OBJECT are defined in a .cpp, so the generated .moc has to be included here,
// and only after their full definitions; without it the link fails for want of their meta-object
// code.
KAVELIN_TEST(AgentPickerTest)
KAVELIN_TEST(AssignmentActionTest)
KAVELIN_TEST(RowAgentPickerSheetTest)
#include "agent_picker_test.moc"
