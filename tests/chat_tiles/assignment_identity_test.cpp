/*
 * Checks that a conversation's owner name, badge text and colour are filled in from a list of
 * agents, and that generic words do not pass for a name. A data row is a JSON fragment that
 * becomes a conversation, goes through the resolver with a fixed set of agents, and comes out with
 * three optional texts to compare. The second pair of slots tests the word rule alone, which the
 * first pair relies on for its generic row name.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_assignment_identity.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

// Badge and colour may be left out, which gives an agent with empty texts; the tests use that to
// see what replaces a missing badge.
KavelinSupportAgent assignmentAgent(const char *agentId, const char *memberId, const char *profileId, const char *name,
                                    const char *badge = "", const char *color = "") {
    KavelinSupportAgent agent;
    agent.agentId = QString::fromLatin1(agentId);
    agent.memberId = QString::fromLatin1(memberId);
    agent.profileId = QString::fromLatin1(profileId);
    agent.displayName = QString::fromUtf8(name);
    agent.badgeText = QString::fromUtf8(badge);
    agent.badgeColor = QString::fromLatin1(color);
    return agent;
}

} // namespace

// Who a list row or the take-over question names as the conversation's owner when the row
// carries only ids.
class AssignmentIdentityTest final : public QObject {
    Q_OBJECT
private slots:
    void theOwnerIsCompletedFromTheAgents_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("color");
        // The id is written "A-2" while the agent has "a-2", so this row holds only if ids match
        // regardless of case.
        QTest::newRow("by agent id") << R"({"assigned_agent_id":"A-2"})" << "Awa Ndiaye" << "AN" << "#22C55E";
        // Brice has no badge text, so his full name serves as the badge, while his missing colour
        // stays empty.
        QTest::newRow("by member id") << R"({"assigned_to_member_id":"m-3"})" << "Brice Djou" << "Brice Djou" << "";
        QTest::newRow("agent id naming a member") << R"({"assigned_agent_id":"m-3"})" << "Brice Djou" << "Brice Djou" << "";
        // The profile id outranks the agent id: p-9 gives Chantal although a-2 alone would give
        // Awa Ndiaye.
        QTest::newRow("by profile id only") << R"({"assigned_profile_id":"p-9","assigned_agent_id":"a-2"})"
                                            << "Chantal" << "Chantal" << "";
        // Only the name comes from the row here; badge and colour are still taken from agent a-2.
        QTest::newRow("row's own name wins") << R"({"assigned_agent_id":"a-2","assigned_display_name":"Awa N."})"
                                             << "Awa N." << "AN" << "#22C55E";
        QTest::newRow("generic row name ignored") << R"({"assigned_agent_id":"a-2","assigned_display_name":"Agent assigné"})"
                                                  << "Awa Ndiaye" << "AN" << "#22C55E";
        QTest::newRow("no owner") << R"({"assigned_display_name":"Awa N."})" << "Awa N." << "" << "";
        QTest::newRow("unknown owner") << R"({"assigned_agent_id":"a-404"})" << "" << "" << "";
        // A profile id without a match ends the search. Falling back to a-2 would name the wrong
        // owner.
        QTest::newRow("profile that matches nobody") << R"({"assigned_profile_id":"p-404","assigned_agent_id":"a-2"})"
                                                     << "" << "" << "";
    }
    void theOwnerIsCompletedFromTheAgents() {
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(QString, badge);
        QFETCH(QString, color);
        const QList<KavelinSupportAgent> agents{
            assignmentAgent("a-2", "m-2", "", "Awa Ndiaye", "AN", "#22C55E"),
            assignmentAgent("a-3", "m-3", "", "Brice Djou"),
            assignmentAgent("a-9", "m-9", "p-9", "Chantal"),
            // The default name of an agent without one is generic, never shown.
            assignmentAgent("a-5", "m-5", "", "Agent support"),
        };
        Json fields = Json::parse(row.toStdString());
        // Set here for all rows, so that the data lists only the assignment fields.
        fields["id"] = "c-1";
        const KavelinWorkspaceConversation conversation =
            resolveKavelinMatureAssignmentIdentity(KavelinWorkspaceConversation::fromMap(fields, QStringLiteral("w")), agents);
        // An unset value and an empty one count as equal here, which lets the data write "" for no
        // owner.
        QCOMPARE(conversation->assignedDisplayName.value_or(QString()), name);
        QCOMPARE(conversation->assignedBadgeText.value_or(QString()), badge);
        QCOMPARE(conversation->assignedColorHex.value_or(QString()), color);
    }

    void genericWordsAreNotNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        // Case, hyphens, outer spaces and the feminine ending must not turn a generic word into a
        // name.
        for (const char *word : {"Agent", " agent assigné ", "AGENT-SUPPORT", "Support agent", "Non assigné", "non-assignée",
                                 "unassigned", "", "   "})
            QTest::newRow(word) << QString::fromUtf8(word) << false;
        // The whole text has to be generic: "Agent 007" starts with a generic word and still
        // counts as a name.
        for (const char *word : {"Awa", "Agent 007", "Agence Douala"}) QTest::newRow(word) << QString::fromUtf8(word) << true;
    }
    void genericWordsAreNotNames() {
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QCOMPARE(isKavelinVisibleAssignmentText(text), visible);
    }
};

KAVELIN_TEST(AssignmentIdentityTest)
#include "assignment_identity_test.moc"
