/*
 * Checks the helpers that turn loosely filled row texts into an agent's colour seed, short label,
 * presence and tooltip. Each test is a pair of slots: the _data slot fills a table, and Qt Test
 * runs the slot of the same name once per row, which fetches its columns by name. One rule runs
 * through the tables: a blank text, or the word null in either case, counts as absent, and the
 * next candidate or a fallback takes its place.
 */
#include "support/test_registry.h"

#include "workspace_actions/kavelin_agent_identity.h"

#include <QTest>

using namespace kavelin::workspace_actions;

// How an assigned agent is named, coloured and described from loose row texts.
class AgentDisplayTest final : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the priority: agent id, member id, badge, name. The first usable text wins
    // after trimming, so a null agent id with the member id "  m1 " gives m1.
    void theColourSeed_data() {
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("seed");
        QTest::newRow("agent id first") << "a1" << "m1" << "AN" << "Awa" << "a1";
        QTest::newRow("null agent, padded member") << "null" << "  m1 " << "AN" << "Awa" << "m1";
        QTest::newRow("NULL and blanks, badge") << " NULL " << "  " << "AN" << "Awa" << "AN";
        QTest::newRow("the name last") << "" << "" << "Null" << " Awa " << "Awa";
        // With no usable text the seed is a fixed word, so such agents share one seed.
        QTest::newRow("nothing usable") << "" << "null" << " " << "" << "agent-assigne";
    }
    void theColourSeed() {
        QFETCH(QString, agentId);
        QFETCH(QString, memberId);
        QFETCH(QString, badge);
        QFETCH(QString, name);
        QFETCH(QString, seed);
        // The argument order is not the priority order: memberId is passed last but is tried
        // second.
        QCOMPARE(kavelinAgentColorSeed(agentId, badge, name, memberId), seed);
    }

    // The badge is tried before the name, and leading titles are dropped one after another: "M.
    // Monsieur Brice" loses both and becomes Brice.
    void theShortLabel_data() {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("badge with a title") << "Mme Awa" << "Awa Ndiaye" << "Awa";
        QTest::newRow("several titles") << "M. Monsieur Brice" << "" << "Brice";
        QTest::newRow("null badge, the name") << "null" << "  Madame  Chantal Biya " << "Chantal Biya";
        // A title alone stays: the shared compact name removes a title only before a name.
        QTest::newRow("a title alone") << "null" << "Monsieur " << "Monsieur";
        QTest::newRow("nothing") << "" << "NULL" << "Agent";
        // A title has to be a whole word, so the opening M of Mehdi is kept.
        QTest::newRow("a name that starts like a title") << "Mehdi" << "" << "Mehdi";
    }
    void theShortLabel() {
        QFETCH(QString, badge);
        QFETCH(QString, name);
        QFETCH(QString, label);
        // The last argument is the text returned when neither badge nor name is usable.
        QCOMPARE(kavelinAgentShortLabel(badge, name, QStringLiteral("Agent")), label);
    }

    // The flag is enough by itself. Without it, one usable text decides, and four absent texts
    // mean that no agent is assigned.
    void whetherAnAgentIsNamed_data() {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QStringList>("texts"); // agent id, badge, name, member id
        QTest::addColumn<bool>("named");
        QTest::newRow("only the flag") << true << QStringList{"", "", "", ""} << true;
        QTest::newRow("all null or blank") << false << QStringList{"NULL", " ", "null", ""} << false;
        QTest::newRow("a member id") << false << QStringList{"null", "", "", "m1"} << true;
        QTest::newRow("a badge") << false << QStringList{"", "AN", "", ""} << true;
    }
    void whetherAnAgentIsNamed() {
        QFETCH(bool, mine);
        QFETCH(QStringList, texts);
        QFETCH(bool, named);
        // The flag goes second, between the agent id and the badge, so the list's indexes do not
        // match the argument positions.
        QCOMPARE(kavelinHasAssignedAgentIdentity(texts[0], mine, texts[1], texts[2], texts[3]), named);
    }

    // The name is added only when it says more than the label. " AWA " equals Awa once trimmed and
    // compared without case, so the label stands alone.
    void theTooltip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("same but case") << " AWA " << "Awa" << "Awa";
        QTest::newRow("blank") << "  " << "Awa" << "Awa";
        QTest::newRow("null") << "null" << "Agent assigné" << "Agent assigné";
        QTest::newRow("full name") << "Awa Ndiaye " << "Awa" << "Awa — Awa Ndiaye";
    }
    void theTooltip() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QCOMPARE(kavelinAgentTooltip(name, label), tooltip);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
KAVELIN_TEST(AgentDisplayTest)
#include "agent_display_test.moc"
