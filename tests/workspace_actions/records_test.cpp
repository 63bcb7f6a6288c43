/*
 * Checks how JSON answers become agents, labels, quick replies and capabilities, and how workspace
 * entries replace others of the same name. The value readers come first, because the record tests
 * repeat their rules: texts are trimmed, blanks give way to defaults and odd types are tolerated.
 * Agents are stricter, since a contradictory identity throws instead of being repaired. The
 * override tests then work on ready-made records and write each survivor as name@source, which
 * makes order and origin visible in one comparison.
 */
#include "support/test_registry.h"

#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_actions/kavelin_action_values.h"
#include "workspace_actions/kavelin_quick_reply.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QTest>

using namespace kavelin::workspace_actions;

// Both declarations must stand at global scope, outside any namespace. They let these list types
// be used as table columns and fetched again by QFETCH.
Q_DECLARE_METATYPE(QList<kavelin::workspace_actions::KavelinWorkspaceLabel>)
Q_DECLARE_METATYPE(QList<kavelin::workspace_actions::KavelinQuickReply>)

namespace recordstest {

Json parse(const char *text) { return Json::parse(text); }

// The text joins the untouched name and the source, so a comparison fails on a wrong survivor, a
// wrong order or a name that was rewritten on the way.
QStringList names(const QList<KavelinWorkspaceLabel> &labels) {
    QStringList out;
    for (const KavelinWorkspaceLabel &label : labels) out << label.name + QLatin1Char('@') + label.source;
    return out;
}

QStringList shortcuts(const QList<KavelinQuickReply> &replies) {
    QStringList out;
    for (const KavelinQuickReply &reply : replies) out << reply.shortcut + QLatin1Char('@') + reply.source;
    return out;
}

// Name and source are what the override tests vary; the id merely repeats the name.
KavelinWorkspaceLabel label(const char *name, const char *source) {
    KavelinWorkspaceLabel l;
    l.id = QString::fromUtf8(name);
    l.name = QString::fromUtf8(name);
    l.source = QString::fromUtf8(source);
    return l;
}

// No id or body is set. The override tests tell replies apart by shortcut, title and source.
KavelinQuickReply reply(const char *shortcut, const char *title, const char *source) {
    KavelinQuickReply r;
    r.shortcut = QString::fromUtf8(shortcut);
    r.title = QString::fromUtf8(title);
    r.source = QString::fromUtf8(source);
    return r;
}

} // namespace recordstest

// The records of the workspace actions and the lenient readers they share.
class RecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void theValueReaders_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // The column has three states because one call cannot show whether a value was understood:
        // 1 is a clear true, 0 a clear false, and -1 means the caller's fallback decides.
        QTest::addColumn<int>("flag"); // with the fallback false; -1 when the fallback shows
        QTest::addColumn<qint64>("integer");
        QTest::newRow("missing") << QByteArray("null") << "" << -1 << qint64(0);
        QTest::newRow("real") << QByteArray("3.9") << "3.9" << -1 << qint64(3);
        // Reals are cut towards zero, so -3.9 gives -3 and not -4. A number is no flag either,
        // which leaves the flag column at -1.
        QTest::newRow("negative real") << QByteArray("-3.9") << "-3.9" << -1 << qint64(-3);
        QTest::newRow("integer text") << QByteArray(R"(" 12 ")") << "12" << -1 << qint64(12);
        QTest::newRow("other text") << QByteArray(R"("x")") << "x" << -1 << qint64(0);
        // Case and outer blanks do not matter to a flag given as text, but only true and false
        // count. The rows "yes" and "text one" fall back.
        QTest::newRow("TRUE with blanks") << QByteArray(R"("  TRUE ")") << "TRUE" << 1 << qint64(0);
        QTest::newRow("false text") << QByteArray(R"("False")") << "False" << 0 << qint64(0);
        QTest::newRow("yes") << QByteArray(R"("yes")") << "yes" << -1 << qint64(0);
        QTest::newRow("text one") << QByteArray(R"("1")") << "1" << -1 << qint64(1);
        QTest::newRow("boolean") << QByteArray("true") << "true" << 1 << qint64(0);
        QTest::newRow("blank") << QByteArray(R"("   ")") << "" << -1 << qint64(0);
        // An object is not turned into text: it reads as missing for the three readers instead of
        // failing.
        QTest::newRow("object") << QByteArray(R"({"a":1})") << "" << -1 << qint64(0);
    }
    void theValueReaders() {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QFETCH(int, flag);
        QFETCH(qint64, integer);
        const Json json = Json::parse(value.toStdString());
        QCOMPARE(values::text(json), text);
        // A text that is empty after trimming also yields the fallback, so "   " gives "fb" just
        // as null does.
        QCOMPARE(values::text(json, QStringLiteral("fb")), text.isEmpty() ? QStringLiteral("fb") : text);
        // The same value is read with both fallbacks. For -1 the results must be false and then
        // true, for 1 true twice, for 0 false twice.
        QCOMPARE(values::flag(json, false), flag == 1);
        QCOMPARE(values::flag(json, true), flag != 0);
        QCOMPARE(values::integer(json), integer);
    }

    // Two shapes are accepted. A uid_profile needs a profile id, a user uid and an agent id equal
    // to the profile id, with no member id; a legacy member, or a row without a kind, must carry
    // no profile id.
    void agentIdentities_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("accepted");
        // The fragment has no braces, so that a row can append further members before closing the
        // object.
        const QByteArray profile = R"("identity_kind":"uid_profile","profile_id":"p1","user_uid":"u1","agent_id":"p1")";
        QTest::newRow("legacy without kind") << QByteArray(R"({"agent_id":"a1","member_id":"m1"})") << true;
        QTest::newRow("legacy member") << QByteArray(R"({"identity_kind":"legacy_member","agent_id":"a1"})") << true;
        QTest::newRow("profile") << "{" + profile + "}" << true;
        // A member id made of blanks counts as absent, so this profile passes while the next one,
        // with m1, is refused.
        QTest::newRow("profile with blank member") << "{" + profile + R"(,"member_id":"  "})" << true;
        QTest::newRow("profile with member") << "{" + profile + R"(,"member_id":"m1"})" << false;
        QTest::newRow("profile without user")
            << QByteArray(R"({"identity_kind":"uid_profile","profile_id":"p1","agent_id":"p1"})") << false;
        QTest::newRow("profile without profile id")
            << QByteArray(R"({"identity_kind":"uid_profile","user_uid":"u1","agent_id":"p1"})") << false;
        QTest::newRow("profile whose agent differs")
            << QByteArray(R"({"identity_kind":"uid_profile","profile_id":"p1","user_uid":"u1","agent_id":"a1"})") << false;
        // The agent id is compared before trimming: " p1" differs from p1 and is refused, although
        // agentDefaultsAndReaders shows that a padded legacy id is accepted and trimmed.
        QTest::newRow("profile id padded in agent")
            << QByteArray(R"({"identity_kind":"uid_profile","profile_id":"p1","user_uid":"u1","agent_id":" p1"})") << false;
        QTest::newRow("profile id without kind") << QByteArray(R"({"agent_id":"a1","profile_id":"p1"})") << false;
        QTest::newRow("profile id on a legacy member")
            << QByteArray(R"({"identity_kind":"legacy_member","agent_id":"a1","profile_id":"p1"})") << false;
        QTest::newRow("unknown kind") << QByteArray(R"({"identity_kind":"guest","agent_id":"a1"})") << false;
    }
    void agentIdentities() {
        QFETCH(QByteArray, row);
        QFETCH(bool, accepted);
        // The flag starts as not refused and only the format error sets it. An exception of
        // another type is not caught here, so it cannot pass for a refusal.
        bool refused = false;
        try {
            KavelinSupportAgent::fromMap(Json::parse(row.toStdString()));
        } catch (const KavelinWorkspaceFormatError &error) {
            refused = true;
            // The exact code is part of the contract: the refused rows all have to give this same
            // text, whichever identity rule they break.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("KAVELIN_AGENT_IDENTITY_INVALID"));
        }
        QCOMPARE(!refused, accepted);
    }

    void agentDefaultsAndReaders() {
        const KavelinSupportAgent bare = KavelinSupportAgent::fromMap(recordstest::parse(R"({"agent_id":" a1 "})"));
        QCOMPARE(bare.agentId, QStringLiteral("a1"));
        QCOMPARE(bare.displayName, QStringLiteral("Agent support"));
        QCOMPARE(bare.roleCode, QStringLiteral("member"));
        // Missing flags do not share one default. Owner, active, shift and access start as false,
        // while the two on the next line start as true.
        QVERIFY(!bare.isOwner && !bare.isActive && !bare.isOnShift && !bare.tovardineAccessEnabled);
        QVERIFY(bare.membershipActive && bare.zephyrelActive);
        // A legacy agent is keyed by its bare agent id. A profile gets the prefix "profile:", as
        // checked further down, which keeps the two kinds of key apart even when the ids are
        // equal.
        QCOMPARE(bare.identityKey(), QStringLiteral("a1"));
        // An agent is not selectable unless is_active is given as true, because the default is
        // false.
        QVERIFY(!bare.isSelectable());

        const KavelinSupportAgent owner = KavelinSupportAgent::fromMap(recordstest::parse(
            R"({"agent_id":"p1","identity_kind":"uid_profile","profile_id":"p1","user_uid":"u1","is_owner":"true",
                "is_active":true,"assigned_open_count":3.9,"assigned_pending_count":"12","assigned_customer_last_count":"x",
                "badge_color":"  ","display_name":"  Awa  "})"));
        QVERIFY(owner.tovardineAccessEnabled); // follows the owner flag given as text
        // The counts follow the integer reader: 3.9 is cut to 3, the text "12" gives 12 and the
        // text "x" gives 0.
        QCOMPARE(owner.assignedOpenCount, 3);
        QCOMPARE(owner.assignedPendingCount, 12);
        QCOMPARE(owner.assignedCustomerLastCount, 0);
        // A blank colour is stored as empty and not as two spaces, so it can be tested with
        // isEmpty().
        QVERIFY(owner.badgeColor.isEmpty());
        QCOMPARE(owner.displayName, QStringLiteral("Awa"));
        QCOMPARE(owner.identityKey(), QStringLiteral("profile:p1"));
        QVERIFY(owner.isSelectable());
        // Being active is not enough: an archive date alone takes the agent out of selection.
        QVERIFY(!KavelinSupportAgent::fromMap(recordstest::parse(R"({"agent_id":"a","is_active":true,"archived_at":"2026-01-01"})"))
                     .isSelectable());
    }

    void agentCopies() {
        KavelinSupportAgent agent = KavelinSupportAgent::fromMap(
            recordstest::parse(R"({"agent_id":"a1","is_active":true,"is_on_shift":true,"archived_at":"2026-01-02","badge_text":"AN"})"));
        // The changes name a new archive date and ask for it to be cleared at once. Clearing wins,
        // so the copy ends up with no date.
        KavelinSupportAgent::Changes changes;
        changes.archivedAt = QStringLiteral("2026-02-02");
        changes.clearArchivedAt = true;
        changes.badgeText = QStringLiteral("Awa");
        const KavelinSupportAgent copy = agent.copyWith(false, changes);
        QVERIFY(!copy.isOnShift);
        QVERIFY(copy.archivedAt.isEmpty());
        QCOMPARE(copy.badgeText, QStringLiteral("Awa"));
        QCOMPARE(copy.agentId, agent.agentId);
        // Without a set of changes the other fields are carried over, here the archive date; only
        // the shift state comes from the first argument.
        QCOMPARE(agent.copyWith(true).archivedAt, QStringLiteral("2026-01-02"));

        // An agent with a profile keeps its own screen-time access.
        KavelinAgentProfileEdit edit;
        edit.agent = agent;
        // The values are given by position, with three booleans in a row, so a change in the order
        // of the fields would still compile and alter the meaning. The last one is the only true.
        edit.draft = {QStringLiteral("B"), QStringLiteral("#22C55E"), false, false, true};
        // The agent was read without an access flag and without is_owner, so its own access is
        // false. The true seen here can only come from the draft.
        QVERIFY(edit.updated().tovardineAccessEnabled);
        edit.agent.profileId = QStringLiteral("p1");
        // With a profile id the draft's true is ignored and the agent's own false stays. Badge
        // colour and activity are still taken from the draft, as the next lines check.
        QVERIFY(!edit.updated().tovardineAccessEnabled);
        QCOMPARE(edit.updated().badgeColor, QStringLiteral("#22C55E"));
        QVERIFY(!edit.updated().isActive);
    }

    void labelAndQuickReplyReaders() {
        const KavelinWorkspaceLabel label = KavelinWorkspaceLabel::fromMap(
            recordstest::parse("{\"id\":\"x\",\"label_id\":7,\"name\":\"  \",\"color\":\" #22d3ee \",\"can_edit\":\"FALSE\"}"));
        // The id is read from label_id, where the number 7 becomes the text "7". A plain "id" is
        // ignored, even when it is the only one given, which then leaves the id empty.
        QCOMPARE(label.id, QStringLiteral("7"));
        // A name of blanks counts as missing and gets the default. The colour is only trimmed and
        // keeps its lower case.
        QCOMPARE(label.name, QStringLiteral("Etiquette"));
        QCOMPARE(label.color, QStringLiteral("#22d3ee"));
        QCOMPARE(label.groupName, QStringLiteral("Workspace"));
        QVERIFY(label.isWorkspaceOwned() && !label.canEdit);
        QVERIFY(KavelinWorkspaceLabel::fromMap(recordstest::parse(R"({"id":"x"})")).id.isEmpty());

        const KavelinQuickReply bare = KavelinQuickReply::fromMap(recordstest::parse(R"({"reply_id":"r1"})"));
        QCOMPARE(bare.shortcut, QStringLiteral("/reponse"));
        // A missing title takes the shortcut, which here is itself the default. The legacy reply
        // below shows the same step with "/merci".
        QCOMPARE(bare.title, QStringLiteral("/reponse"));
        QCOMPARE(bare.channel, QStringLiteral("all"));
        QVERIFY(bare.isActive && bare.canEdit && bare.media.isEmpty() && !bare.mediaUrl);

        const KavelinQuickReply notList = KavelinQuickReply::fromMap(
            recordstest::parse(R"({"reply_id":"r1","media":{"path":"a"},"quick_reply_media":[{"path":"b"}]})"));
        // A media value that is present but not a list gives no media at all. The reader does not
        // turn to quick_reply_media in that case.
        QVERIFY(notList.media.isEmpty());
        const KavelinQuickReply legacy = KavelinQuickReply::fromMap(recordstest::parse(
            R"({"reply_id":"r1","shortcut":"/merci","media":null,"quick_reply_media":[{"path":"b"},3,{"path":"c"}],
                "sort_order":"4","is_active":"false","can_edit":false,"last_used_at":"2026-01-01T10:00:00Z"})"));
        QCOMPARE(legacy.title, QStringLiteral("/merci"));
        // With media null, quick_reply_media is read instead. Entries that are not objects are
        // skipped, so the list b, 3, c leaves two.
        QCOMPARE(legacy.media.size(), 2);
        QCOMPARE(legacy.sortOrder, 4);
        QVERIFY(!legacy.isActive && !legacy.canEdit);
        QCOMPARE(legacy.lastUsedAt, std::optional<QString>(QStringLiteral("2026-01-01T10:00:00Z")));
    }

    void capabilitiesAtEitherLevel() {
        // The flags are kept without braces, so that the same fragment can be placed at the top
        // level or inside "capabilities".
        const char *flags = R"("can_reply":true,"can_assign":"true","can_label":" TRUE ","can_archive":1,"can_block":"yes")";
        for (const QByteArray &answer : {QByteArray("{") + flags + "}", QByteArray(R"({"ok":true,"capabilities":{)") + flags + "}}"}) {
            const KavelinActionCapabilities c = KavelinActionCapabilities::fromMap(Json::parse(answer.toStdString()));
            QVERIFY(c.canReply && c.canAssign && c.canLabel);
            // Neither the number 1 nor "yes" grants anything, and a flag that is missing stays
            // false, so unclear answers lead to fewer rights and not more.
            QVERIFY(!c.canArchive && !c.canBlock && !c.canMarkUnread && !c.canDeleteRequest);
        }
        // An answer that is not an object gives no capabilities instead of an error.
        QCOMPARE(KavelinActionCapabilities::fromMap(Json::array()), KavelinActionCapabilities::none());
    }

    void theWorkspacesLabelsWin_data() {
        QTest::addColumn<QList<KavelinWorkspaceLabel>>("labels");
        QTest::addColumn<QStringList>("kept");
        using recordstest::label;
        // Labels are compared without accents, case, outer blanks or repeated spaces, so both
        // names come down to "reclamation client". The workspace entry survives with its own
        // spelling, leading blank included.
        QTest::newRow("accents, case and spaces")
            << QList{label("Réclamation  Client", "kavelin"), label(" reclamation client", "workspace"), label("Autre", "kavelin")}
            << QStringList{" reclamation client@workspace", "Autre@kavelin"};
        QTest::newRow("no workspace label") << QList{label("Urgent", "kavelin"), label("Suivi", "kavelin")}
                                            << QStringList{"Urgent@kavelin", "Suivi@kavelin"};
        // The workspace entry hides a later "URGENT ", whereas in the first row it hides an
        // earlier one, so its place in the list does not matter.
        QTest::newRow("a blank catalogue name stays")
            << QList{label(" ", "kavelin"), label("Urgent", "workspace"), label("URGENT ", "kavelin")}
            << QStringList{" @kavelin", "Urgent@workspace"};
        // Blank names would all be equal after folding. A blank workspace name is therefore no
        // key, and the other blank label stays.
        QTest::newRow("blank workspace name hides nothing")
            << QList{label("", "workspace"), label("", "kavelin")} << QStringList{"@workspace", "@kavelin"};
    }
    void theWorkspacesLabelsWin() {
        QFETCH(QList<KavelinWorkspaceLabel>, labels);
        QFETCH(QStringList, kept);
        // The copy lets the last line prove that the caller's list was not reordered or shortened.
        const QList<KavelinWorkspaceLabel> given = labels;
        QCOMPARE(recordstest::names(KavelinLabelOverrides::preferWorkspace(labels)), kept);
        QCOMPARE(labels, given);
    }

    void theWorkspacesQuickRepliesWin_data() {
        QTest::addColumn<QList<KavelinQuickReply>>("replies");
        QTest::addColumn<QStringList>("kept");
        using recordstest::reply;
        // The shortcut of one reply can be hidden by the title of another: "/Bonjour" and the
        // workspace title "bonjour" are equal once slash and case are gone.
        QTest::newRow("shortcut against title") << QList{reply("/Bonjour", "Salut", "kavelin"), reply("/b", "bonjour", "workspace")}
                                                << QStringList{"/b@workspace"};
        // Unlike labels, replies keep their accents when compared, so é and e make two different
        // shortcuts and both replies stay.
        QTest::newRow("accents are not folded")
            << QList{reply("/Réponse", "x", "kavelin"), reply("/reponse", "y", "workspace")}
            << QStringList{"/Réponse@kavelin", "/reponse@workspace"};
        // The titles t and u differ, so the match must come from the shortcuts, which are equal
        // after leading slashes and repeated blanks are removed.
        QTest::newRow("slashes and blanks") << QList{reply("// merci   beaucoup", "t", "kavelin"), reply("merci beaucoup", "u", "workspace")}
                                            << QStringList{"merci beaucoup@workspace"};
        QTest::newRow("no workspace reply") << QList{reply("/a", "a", "kavelin")} << QStringList{"/a@kavelin"};
    }
    void theWorkspacesQuickRepliesWin() {
        QFETCH(QList<KavelinQuickReply>, replies);
        QFETCH(QStringList, kept);
        QCOMPARE(recordstest::shortcuts(KavelinQuickReplyOverrides::preferWorkspace(replies)), kept);
    }
};

KAVELIN_TEST(RecordsTest)
#include "records_test.moc"
