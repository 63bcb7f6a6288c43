/*
 * Checks how a team row becomes the values that the generic tile draws. The tests fill a
 * TeamConversationTile, pass it through teamConversationTileInputs() with the privacy flag on or
 * off, and compare the resulting ConversationTile with the row. The unassigned decision and the
 * agent label also have functions of their own, which are tested directly. No widget, event loop
 * or backend is involved, so the cases share no state and can run in any order.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_team_conversation_tile.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace Qt::StringLiterals;

namespace teamtiletest {

// The phone carries outer blanks on purpose of the trimming checks, and both a sender code and a
// sender label are set so that tests can see which one wins. Callers get their own copy and may
// change it freely.
TeamConversationTile customerRow() {
    TeamConversationTile row;
    ConversationTile &v = row.values;
    v.conversationId = u"c1"_s;
    v.channel = u"whatsapp"_s;
    v.title = u"Jean Mbarga"_s;
    v.contactTitle = u"Jean Mbarga"_s;
    v.phone = u" +237 699 11 22 33 "_s;
    v.avatarUrl = u"https://cdn.test/a.png"_s;
    v.previewText = u"Mon adresse est rue 12"_s;
    v.assignedDisplayName = u"Marie Ngo"_s;
    v.agentLabel = u"Marie"_s;
    v.senderBadgeCode = u"WA2"_s;
    v.senderLabel = u"Boutique Douala"_s;
    v.unassigned = false;
    return row;
}

} // namespace teamtiletest

// The team tile: the never-unassigned rule and the privacy mode applied to a row's personal
// values before the generic tile draws them.
class TeamTileTest final : public QObject {
    Q_OBJECT
private slots:
    void shownUnassigned_data() {
        QTest::addColumn<QString>("shortLabel");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unassigned");
        QTest::addColumn<bool>("showAssignment");
        QTest::addColumn<bool>("shown");
        // The text "null", in either case and with blanks around it, counts as no name at all, so
        // the flag still decides in these two rows.
        QTest::newRow("null label, no name") << u"null"_s << QString() << true << true << true;
        QTest::newRow("NULL name") << QString() << u" NULL "_s << true << true << true;
        QTest::newRow("label wins over the flag") << u"Marie"_s << QString() << true << true << false;
        QTest::newRow("name wins over the flag") << QString() << u"Marie Ngo"_s << true << true << false;
        // With assignment switched off the label "Marie" is ignored and the flag alone decides,
        // the reverse of the two rows above.
        QTest::newRow("without assignment the flag decides") << u"Marie"_s << QString() << true << false << true;
        // Missing names never make a row unassigned by themselves: with the flag off it stays
        // assigned.
        QTest::newRow("assigned stays assigned") << QString() << QString() << false << true << false;
    }
    void shownUnassigned() {
        QFETCH(QString, shortLabel);
        QFETCH(QString, name);
        QFETCH(bool, unassigned);
        QFETCH(bool, showAssignment);
        QFETCH(bool, shown);
        TeamConversationTile row;
        row.values.agentLabel = shortLabel;
        row.values.assignedDisplayName = name;
        row.values.unassigned = unassigned;
        row.showAssignment = showAssignment;
        QCOMPARE(teamConversationTileShowsUnassigned(row), shown);
        // The tile inputs must agree with the direct answer in both modes; masking or clearing the
        // names must not turn an assigned row into an unassigned one.
        QCOMPARE(teamConversationTileInputs(row, false).unassigned, shown);
        QCOMPARE(teamConversationTileInputs(row, true).unassigned, shown);
    }

    void agentLabel_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty stays empty") << QString() << true << QString();
        // Fixed wording names nobody, so it escapes the mask, but it is still trimmed.
        QTest::newRow("fixed text unmasked") << u" Agent assigné "_s << true << u"Agent assigné"_s;
        QTest::newRow("other fixed text unmasked") << u"Non assignée"_s << true << u"Non assignée"_s;
        // The first two letters stay and the rest become asterisks, keeping the length: five
        // letters give "Ma***".
        QTest::newRow("a name masked") << u"Marie"_s << true << u"Ma***"_s;
        QTest::newRow("a name shown trimmed") << u" Marie "_s << false << u"Marie"_s;
    }
    void agentLabel() {
        QFETCH(QString, value);
        QFETCH(bool, privacy);
        QFETCH(QString, expected);
        QCOMPARE(teamConversationTileAgentLabel(value, privacy), expected);
    }

    void privacyMasksEveryPersonalValue() {
        const TeamConversationTile row = teamtiletest::customerRow();
        const ConversationTile masked = teamConversationTileInputs(row, true);
        // Masking keeps the length, so the eleven characters of the title stay eleven.
        QCOMPARE(masked.title.size(), row.values.title.size());
        QVERIFY(masked.title != row.values.title);
        // Some values are emptied instead of masked: the titles here, the avatar address and the
        // assigned name.
        QVERIFY(masked.contactTitle.isEmpty());
        QVERIFY(masked.memberTitle.isEmpty());
        QVERIFY(masked.avatarUrl.isEmpty());
        QVERIFY(masked.assignedDisplayName.isEmpty());
        QVERIFY(!masked.phone.contains(u"11 22 33"_s));
        // The country prefix stays readable, and it comes first only because the leading blank of
        // the row's phone was trimmed.
        QVERIFY(masked.phone.startsWith(u"+237"_s));
        QVERIFY(!masked.previewText.contains(u"rue 12"_s));
        QCOMPARE(masked.previewText.size(), row.values.previewText.size());
        QVERIFY(!masked.agentLabel.contains(u"Marie"_s));
        // A plain WhatsApp code is no personal value: it stays, and stands for the sender label.
        QCOMPARE(masked.senderBadgeCode, u"WA2"_s);
        QCOMPARE(masked.senderLabel, u"WA2"_s);
        // Untouched: what is no personal value.
        QCOMPARE(masked.conversationId, row.values.conversationId);
        QCOMPARE(masked.unassigned, false);

        // Without a sender code the sender label itself is masked.
        TeamConversationTile noCode = row;
        noCode.values.senderBadgeCode.clear();
        const ConversationTile label = teamConversationTileInputs(noCode, true);
        QVERIFY(label.senderLabel != row.values.senderLabel);
        QCOMPARE(label.senderLabel.size(), row.values.senderLabel.size());
        // A sender code that is not a plain WhatsApp code is masked too.
        TeamConversationTile ownCode = row;
        // Only the difference is checked here: a code made of ordinary words must not reach the
        // sender label as it stands.
        ownCode.values.senderBadgeCode = u"Douala Centre"_s;
        QVERIFY(teamConversationTileInputs(ownCode, true).senderLabel != u"Douala Centre"_s);
    }

    void privacyOffShowsTrimmedValues() {
        const TeamConversationTile row = teamtiletest::customerRow();
        const ConversationTile plain = teamConversationTileInputs(row, false);
        QCOMPARE(plain.title, u"Jean Mbarga"_s);
        QCOMPARE(plain.contactTitle, u"Jean Mbarga"_s);
        QCOMPARE(plain.phone, u"+237 699 11 22 33"_s);
        QCOMPARE(plain.avatarUrl, row.values.avatarUrl);
        QCOMPARE(plain.previewText, row.values.previewText);
        QCOMPARE(plain.assignedDisplayName, u"Marie Ngo"_s);
        QCOMPARE(plain.agentLabel, u"Marie"_s);
        // With privacy off the sender label keeps its own text although a code is present; under
        // privacy the same row shows "WA2" in its place.
        QCOMPARE(plain.senderLabel, u"Boutique Douala"_s);
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc output has to be included after it
// for the slots to be found and the test to link.
KAVELIN_TEST(TeamTileTest)
#include "team_tile_test.moc"
