/*
 * Checks the rules behind the agents page without a page or a server: filtering, counting, labels,
 * colours, card permissions, the profile dialog's draft and the optimistic change runner. Agents
 * are built from JSON rows through the same fromMap parser, so defaults and missing fields take
 * part in the results. Card rules are checked twice, as plain flags and on a real grid, to keep
 * the drawn controls in step with them. The runner gets callbacks over local variables and
 * hand-completed answers, which lets a test stop between the optimistic display and the server's
 * reply.
 */
#include "management/management_fixture.h"
#include "support/test_registry.h"

#include "management/kavelin_agent_card.h"
#include "management/kavelin_agent_mutations.h"
#include "management/kavelin_agent_profile_dialog.h"
#include "management/kavelin_agent_rules.h"
#include "runtime/async/shared_completion.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace managementtest;
using namespace kavelin::management;
using namespace kavelin::workspace_actions;

namespace agentsrulestest {

// Starts from an active agent and lets extra replace or add keys: with {"is_active", false} the
// default true is overwritten. No profile_id is set, so the result is a legacy agent whose
// identity key is its bare id.
KavelinSupportAgent agent(const char *id, const char *name, Json extra = Json::object()) {
    Json row{{"agent_id", id}, {"display_name", name}, {"is_active", true}, {"member_id", id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return KavelinSupportAgent::fromMap(row);
}

// Keeps the order of the list, so comparisons also catch agents that were moved.
QStringList ids(const QList<KavelinSupportAgent> &agents) {
    QStringList out;
    for (const KavelinSupportAgent &a : agents) out << a.agentId;
    return out;
}

// One row for each case the filter and the counters must tell apart: a1 carries several searchable
// fields, a2 a masked address, a3 is archived, a4 is hidden by zephyrel_active, and a5 is merely
// inactive.
QList<KavelinSupportAgent> directory() {
    return {agent("a1", "Joël Fouda", Json{{"role_code", "co_owner"}, {"bill_ref", "FAC-2026-0077"}, {"badge_text", "Joël"}}),
            agent("a2", "Carine Eyenga", Json{{"email_masked", "ca***@kavelin.test"}}),
            agent("a3", "Didier Mvogo", Json{{"archived_at", "2026-02-10T09:00:00Z"}, {"is_active", false}}),
            agent("a4", "Sidonie Abena", Json{{"zephyrel_active", false}}),
            agent("a5", "Brice", Json{{"is_active", false}})};
}

} // namespace agentsrulestest

// The directory's pure rules and its optimistic change runner.
class AgentsRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void filterRows_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QStringList>("kept");
        // An inactive agent such as a5 stays in the list; being archived or hidden is what removes
        // a row.
        QTest::newRow("all but archived and hidden") << "" << false << QStringList{"a1", "a2", "a5"};
        // The query is trimmed first, so two spaces mean no query at all rather than a search for
        // spaces.
        QTest::newRow("archived shown, hidden never") << "  " << true << QStringList{"a1", "a2", "a3", "a5"};
        // Case is ignored for accented letters as well: "JOËL" finds "Joël".
        QTest::newRow("accented name") << "JOËL" << false << QStringList{"a1"};
        QTest::newRow("role code") << "co_owner" << false << QStringList{"a1"};
        QTest::newRow("invoice reference") << "fac-2026" << false << QStringList{"a1"};
        QTest::newRow("masked e-mail") << "ca***" << false << QStringList{"a2"};
        QTest::newRow("badge text") << " joël " << false << QStringList{"a1"};
        // a2 exists and has this very id, also as its member id, yet neither is searched.
        QTest::newRow("never the agent id") << "a2" << false << QStringList{};
        // Matching the name is not enough: a3 is archived and the filter is off, so the result is
        // empty.
        QTest::newRow("archived needs the filter") << "didier" << false << QStringList{};
        QTest::newRow("hidden even with the filter") << "sidonie" << true << QStringList{};
    }
    void filterRows() {
        QFETCH(QString, query);
        QFETCH(bool, archived);
        QFETCH(QStringList, kept);
        QCOMPARE(agentsrulestest::ids(filterKavelinSupportAgents(agentsrulestest::directory(), archived, query)), kept);
    }

    void countersIgnoreTheFilters() {
        // Of the five agents, hidden a4 is left out of the total and counted apart, giving 4 and a
        // final 1. Among the other four, a1 and a2 are active while a3 and a5 are inactive;
        // archived a3 still counts as inactive.
        QCOMPARE(KavelinAgentsDirectoryCounts::of(agentsrulestest::directory()), (KavelinAgentsDirectoryCounts{4, 2, 2, 1}));
        QCOMPARE(KavelinAgentsDirectoryCounts::of({}), (KavelinAgentsDirectoryCounts{}));
    }

    void gridColumns() {
        struct Width {
            int width, columns;
        };
        // Each threshold is tested on both sides: 1380, 980 and 620 are the smallest widths for 4,
        // 3 and 2 columns, and one pixel less loses a column.
        for (const Width &w : {Width{1380, 4}, Width{1379, 3}, Width{980, 3}, Width{979, 2}, Width{620, 2}, Width{619, 1}})
            QCOMPARE(kavelinAgentsGridColumns(w.width), w.columns);
    }

    void namesAndColours() {
        QCOMPARE(kavelinAgentInitials(QStringLiteral("Carine")), QStringLiteral("C"));
        // Runs of spaces and tabs separate words, and the first two words count: "marie" and
        // "claire" give MC, "dupont" is ignored.
        QCOMPARE(kavelinAgentInitials(QStringLiteral("  marie   claire\tdupont  ")), QStringLiteral("MC"));
        // A blank name still yields a letter, so the avatar is not left empty.
        QCOMPARE(kavelinAgentInitials(QStringLiteral("   ")), QStringLiteral("A"));
        // The emoji is several code points joined into one visible character. It must be taken
        // whole, since cutting by code unit would leave a broken glyph.
        QCOMPARE(kavelinAgentInitials(QStringLiteral("élise 👩🏽‍💻")), QStringLiteral("É👩🏽‍💻"));
        QCOMPARE(kavelinAgentPresent(QStringLiteral("  ")), QStringLiteral("Agent support"));
        struct Role {
            bool owner;
            const char *code;
            const char *card;
            const char *dialog;
        };
        // The owner flag wins over the role code, as the first row shows with "co_owner". An
        // unknown code such as "supervisor" falls back to the member label. The card and the
        // dialog word the owner and the member differently.
        for (const Role &r : {Role{true, "co_owner", "Propriétaire", "Propriétaire du workspace"},
                              Role{false, "app_owner", "Support Kavelin", "Support Kavelin"},
                              Role{false, "co_owner", "Copropriétaire", "Copropriétaire"},
                              Role{false, "member", "Membre", "Membre du workspace"},
                              Role{false, "supervisor", "Membre", "Membre du workspace"}}) {
            const KavelinSupportAgent a = agentsrulestest::agent("x", "X", Json{{"is_owner", r.owner}, {"role_code", r.code}});
            QCOMPARE(kavelinAgentRoleLabel(a), QString::fromUtf8(r.card));
            QCOMPARE(KavelinAgentProfileDialog::roleLabel(a), QString::fromUtf8(r.dialog));
        }
        // Black on a light card, white on a dark one, so that the text stays readable.
        QCOMPARE(kavelinAgentTextColor(QColor("#FFFFFF")), QColor(Qt::black));
        QCOMPARE(kavelinAgentTextColor(QColor("#1E293B")), QColor(Qt::white));
        const QColor fallback(Qt::magenta);
        // A malformed or empty colour gives the caller's fallback, while a missing "#" and
        // lower-case digits are accepted.
        QCOMPARE(kavelinAgentCardColor(QStringLiteral("#12ZZ99"), fallback), fallback);
        QCOMPARE(kavelinAgentCardColor(QStringLiteral("#8b5cf6"), fallback), QColor("#8B5CF6"));
        QCOMPARE(kavelinAgentCardColor(QStringLiteral("8B5CF6"), fallback), QColor("#8B5CF6"));
        QCOMPARE(kavelinAgentCardColor(QString(), fallback), fallback);
    }

    void cardRules_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canManage");
        QTest::addColumn<QString>("expected"); // active, shift, tile, archive shown, read-only, archived chip
        QTest::newRow("plain") << false << false << true << false << true << "111100";
        QTest::newRow("inactive: no shift") << false << false << false << false << true << "101100";
        // The owner cannot be deactivated or archived, but its shift and its settings remain
        // editable.
        QTest::newRow("owner") << true << false << true << false << true << "011000";
        QTest::newRow("archived") << false << true << false << false << true << "000101";
        // While a change is being saved the archive control stays visible, although the other
        // controls are disabled.
        QTest::newRow("busy") << false << false << true << true << true << "000100";
        QTest::newRow("read-only") << false << false << true << false << false << "000010";
    }
    void cardRules() {
        QFETCH(bool, owner);
        QFETCH(bool, archived);
        QFETCH(bool, active);
        QFETCH(bool, busy);
        QFETCH(bool, canManage);
        QFETCH(QString, expected);
        Json extra{{"is_owner", owner}, {"is_active", active}};
        // The key is added for archived agents alone; its presence in the row is what makes the
        // agent archived.
        if (archived) extra["archived_at"] = "2026-02-10T09:00:00Z";
        const KavelinSupportAgent a = agentsrulestest::agent("a1", "Agent", extra);
        const KavelinAgentCardRules rules = KavelinAgentCardRules::of(a, canManage, busy);
        QString got;
        // The order of this list must match the digits of the expected column: the first digit is
        // activeEnabled, the last is archivedChip.
        for (bool b : {rules.activeEnabled, rules.shiftEnabled, rules.tileEnabled, rules.archiveShown, rules.readOnlyChip, rules.archivedChip})
            got += b ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(got, expected);
        KavelinAgentsModel model;
        // The model receives the busy agents as bare identity keys, without the workspace prefix
        // that the runner puts on its pending keys.
        model.setAgents({a}, canManage, busy ? QSet<QString>{a.identityKey()} : QSet<QString>{});
        std::unique_ptr<KavelinCardGrid> grid(kavelinAgentsGrid(&model));
        // The zones need a real size to be laid out. 420 is below 620, so the grid has one column,
        // which is why its height can be compared with that of a single card below.
        grid->resize(420, 600);
        const CardAt<KavelinAgentCardAction> card{grid.get(), 0};
        using Action = KavelinAgentCardAction;
        QCOMPARE(card.enabled(Action::active), rules.activeEnabled);
        QCOMPARE(card.enabled(Action::shift), rules.shiftEnabled);
        QCOMPARE(card.enabled(Action::edit), rules.tileEnabled);
        // Archive differs from the other controls: when not allowed it is absent from the card
        // instead of being shown disabled.
        QCOMPARE(card.has(Action::archive), rules.archiveShown);
        if (card.has(Action::archive))
            QCOMPARE(card.zone(Action::archive)->tooltip,
                     archived ? QStringLiteral("Réafficher cet agent sans réactiver automatiquement ses accès.")
                              : QStringLiteral("Masquer cet agent et désactiver son accès Kavelin."));
        // Every control lies inside the card, and the card is as tall as its rows.
        for (Action action : {Action::active, Action::shift, Action::edit, Action::archive})
            if (card.has(action)) QVERIFY(grid->cardRect(0).contains(card.zone(action)->rect));
        QCOMPARE(grid->heightForWidth(420), grid->cardRect(0).height());
        // The tooltip gives one reason, in order of priority: saving comes before missing rights,
        // and missing rights before being archived.
        QCOMPARE(card.zone(Action::edit)->tooltip, busy ? QStringLiteral("Enregistrement en cours.")
                                                   : !canManage ? QStringLiteral("Lecture seule : la gestion des agents est requise.")
                                                   : archived   ? QStringLiteral("Désarchivez cet agent avant de modifier sa couleur.")
                                                                : QStringLiteral("Modifier la couleur et la configuration de cet agent."));
    }

    void profileDialogDraftRules() {
        using namespace agentsrulestest;
        // Blank badge: the display name; malformed colour: the default one.
        KavelinAgentProfileDialog legacy(agent("a1", "Joël Fouda", Json{{"badge_text", "  "}, {"badge_color", "#12ZZ99"},
                                                                        {"is_on_shift", true}, {"tovardine_access_enabled", true}}));
        QCOMPARE(legacy.badgeField()->text(), QStringLiteral("Joël Fouda"));
        QCOMPARE(legacy.colorField()->text(), QStringLiteral("#2E91F2"));
        QCOMPARE(legacy.avatarColor(), QColor("#2E91F2"));
        QVERIFY(legacy.badgeField()->isReadOnly()); // no public-name revision
        QCOMPARE(legacy.badgeHint()->text(), QStringLiteral("Identité partagée non reliée. Couleur et accès restent modifiables."));
        // Five digits are not a colour: saving is blocked and an error shown, while the avatar
        // keeps a valid colour instead of following the typed text.
        legacy.colorField()->setText(QStringLiteral("#12345"));
        QVERIFY(!legacy.saveButton()->isEnabled());
        QVERIFY(legacy.colorError()->isVisibleTo(&legacy));
        QCOMPARE(legacy.avatarColor(), QColor("#2E91F2"));
        legacy.colorField()->setText(QStringLiteral("#a1b2c3"));
        QVERIFY(legacy.saveButton()->isEnabled());
        // Shift and access both started as true. Deactivating the agent clears them along with the
        // active flag, so the last three values of the draft are false.
        legacy.setActive(false);
        // The colour typed as #a1b2c3 enters the draft in upper case.
        QCOMPARE(legacy.draft(), (KavelinAgentProfileDraft{QStringLiteral("Joël Fouda"), QStringLiteral("#A1B2C3"), false, false, false}));
        QCOMPARE(legacy.controls()->explanation(),
                 QStringLiteral("Tovardine reste autorisé uniquement pendant un shift Zephyrandel valide. Hors service, l’accès est refusé."));
        // A profile keeps its screen-time access, managed with the employees.
        KavelinAgentProfileDialog profile(KavelinSupportAgent::fromMap(
            Json{{"agent_id", "p1"}, {"profile_id", "p1"}, {"user_uid", "u1"}, {"identity_kind", "uid_profile"}, {"is_active", true},
                 {"is_on_shift", true}, {"public_name_revision", "2"}, {"tovardine_access_enabled", true}, {"badge_color", "#8B5CF6"}}));
        // The public-name revision in this row, here 2, is what makes the badge editable, unlike
        // in the legacy dialog above.
        QVERIFY(!profile.badgeField()->isReadOnly());
        QVERIFY(!profile.controls()->tovardineSwitch()->isEnabled());
        QCOMPARE(profile.controls()->explanation(), QStringLiteral("L’accès Tovardine se gère dans la rubrique Employés."));
        profile.setActive(false);
        QCOMPARE(profile.draft().tovardineAccessEnabled, false);
        QCOMPARE(profile.draft().isOnShift, false);
        // The owner stays active with its access.
        KavelinAgentProfileDialog owner(agent("o1", "Owner", Json{{"is_owner", true}, {"is_active", false}, {"tovardine_access_enabled", false}}));
        // The row says inactive and without access, yet the dialog shows both switches on and
        // locked, and the draft follows the switches, not the row.
        QVERIFY(!owner.controls()->activeSwitch()->isEnabled() && owner.controls()->activeSwitch()->isChecked());
        QVERIFY(!owner.controls()->tovardineSwitch()->isEnabled() && owner.controls()->tovardineSwitch()->isChecked());
        QVERIFY(owner.draft().isActive && owner.draft().tovardineAccessEnabled);
    }

    void theRunnerShowsAtOnceAndRollsBack() {
        using namespace agentsrulestest;
        QString workspace = QStringLiteral("w1");
        quint64 generation = 1;
        QStringList snacks;
        int reloads = 0, redraws = 0;
        // The callbacks refer to the locals above, so changing workspace or generation later in
        // the test changes what the runner sees while an answer is still outstanding.
        KavelinAgentMutations::Host host{[&]() { return workspace; }, [&]() { return generation; },
                                         [&](const QString &text) { snacks << text; }, [&]() { ++reloads; }, [&]() { ++redraws; }};
        KavelinAgentMutations runner(host);
        const KavelinSupportAgent joel = agent("a1", "Joël");
        SharedCompletion<std::optional<KavelinSupportAgent>> answer;
        int sent = 0;
        KavelinAgentMutations::Mutation held = [&sent, answer]() -> Task<std::optional<KavelinSupportAgent>> {
            ++sent;
            co_return co_await answer;
        };
        // The call runs up to the held answer before returning, so the pending key and the
        // optimistic copy can be checked before anything is awaited.
        Task<void> first = runner.run(held, joel, QStringLiteral("ok"), joel.copyWith(true), workspace);
        QVERIFY(runner.pendingKeys().contains(QStringLiteral("w1:a1")));
        QVERIFY(runner.shown(workspace, joel).isOnShift);
        // The workspace must match in full: "w" is a prefix of the key "w1:a1" but has nothing
        // pending.
        QVERIFY(runner.hasPending(QStringLiteral("w1")) && !runner.hasPending(QStringLiteral("w")));
        // A second change of the same agent is ignored while the first runs.
        await(runner.run(held, joel, QStringLiteral("ok"), joel, workspace));
        QCOMPARE(sent, 1);
        // The server's row differs from the optimistic copy by its colour, so the checks below can
        // tell which of the two is displayed.
        KavelinSupportAgent server = joel.copyWith(true);
        server.badgeColor = QStringLiteral("#FFFFFF");
        answer.complete(server);
        await(std::move(first));
        QCOMPARE(snacks, QStringList{QStringLiteral("ok")});
        // The old joel is passed in, yet the confirmed row comes out: the override outlives the
        // change that created it.
        QCOMPARE(runner.shown(workspace, joel).badgeColor, QStringLiteral("#FFFFFF"));
        QVERIFY(runner.pendingKeys().isEmpty());

        // A refusal puts the card back, reloads and says why.
        KavelinAgentMutations::Mutation refused = []() -> Task<std::optional<KavelinSupportAgent>> {
            // The co_return after the throw is unreachable but necessary: it makes the lambda a
            // coroutine, so the error travels in the task instead of escaping from the call
            // itself.
            throw KavelinWorkspaceStateError(QStringLiteral("KAVELIN_PROFILE_REVISION_CONFLICT"));
            co_return std::nullopt;
        };
        await(runner.run(refused, joel, QStringLiteral("ok"), joel.copyWith(false), workspace));
        QCOMPARE(reloads, 1);
        QCOMPARE(snacks.last(), QStringLiteral("Ce profil a changé. La liste a été rechargée ; réessayez."));
        // The override kept from the earlier success is gone as well, so the reloaded list decides
        // what the card shows.
        QVERIFY(!runner.overrides().contains(QStringLiteral("w1:a1")));

        // An answer after a workspace switch changes nothing on screen.
        SharedCompletion<std::optional<KavelinSupportAgent>> late;
        KavelinAgentMutations::Mutation slow = [late]() -> Task<std::optional<KavelinSupportAgent>> { co_return co_await late; };
        Task<void> switched = runner.run(slow, joel, QStringLiteral("late"), joel.copyWith(true), workspace);
        // Both values change while the answer is outstanding, as in a real switch of workspace,
        // and the answer then arrives for a screen that is no longer shown.
        workspace = QStringLiteral("w2");
        ++generation;
        late.complete(joel.copyWith(true));
        await(std::move(switched));
        QVERIFY(!snacks.contains(QStringLiteral("late")));
        // The key is released even though the answer is not announced; otherwise this agent would
        // stay locked on returning to its workspace.
        QVERIFY(runner.pendingKeys().isEmpty());
        QVERIFY(redraws > 0);
    }

    void optimisticCopies() {
        using namespace agentsrulestest;
        const KavelinSupportAgent legacy = agent("a1", "A", Json{{"is_on_shift", true}, {"tovardine_access_enabled", true}});
        // Deactivating a legacy agent also ends its shift and its access, both of which were on.
        const KavelinSupportAgent off = KavelinAgentMutations::activeCopy(legacy, false);
        QVERIFY(!off.isActive && !off.isOnShift && !off.tovardineAccessEnabled);
        const KavelinSupportAgent owner = agent("o1", "O", Json{{"is_owner", true}, {"is_on_shift", true}});
        // The request to deactivate an owner is ignored in the copy, in line with its locked
        // switch.
        QVERIFY(KavelinAgentMutations::activeCopy(owner, false).isActive);
        const KavelinSupportAgent profile = KavelinSupportAgent::fromMap(
            Json{{"agent_id", "p1"}, {"profile_id", "p1"}, {"user_uid", "u"}, {"identity_kind", "uid_profile"}, {"is_active", true},
                 {"tovardine_access_enabled", true}});
        // For an agent with a profile the copy leaves this access as it was, whereas the legacy
        // copy above loses it.
        QVERIFY(KavelinAgentMutations::activeCopy(profile, false).tovardineAccessEnabled);
        // The caller supplies the archive date; archiving also makes the agent inactive and takes
        // it off shift.
        const KavelinSupportAgent archived = KavelinAgentMutations::archivedCopy(legacy, true, QStringLiteral("2026-03-01T00:00:00Z"));
        QVERIFY(!archived.isActive && !archived.isOnShift && archived.archivedAt == QStringLiteral("2026-03-01T00:00:00Z"));
        // Restoring empties the date, which is what brings the agent out of the archived state.
        QVERIFY(KavelinAgentMutations::archivedCopy(archived, false, {}).archivedAt.isEmpty());
    }
};

// Registers the class with the test runner; the moc include after it serves the Q_OBJECT class
// declared in this source file.
KAVELIN_TEST(AgentsRulesTest)
#include "agents_rules_test.moc"
