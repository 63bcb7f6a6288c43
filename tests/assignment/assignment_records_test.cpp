/*
 * Checks how single JSON rows become ConversationAssignment and SupportAgent values, and which
 * texts the fixed SupportAgentException values carry. No server is involved: each data row goes
 * through json::readOrThrow and then through the type's fromMap. The two readers treat bad input
 * differently, since an assignment row always gives a value with the doubtful fields left empty,
 * while an agent row with a missing id or a wrong type gives nothing. The `shown` helpers turn
 * optional fields into text, so an absent value can be written in a data table.
 */
#include "support/test_registry.h"

#include "inbox_rules/conversation_assignment.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The marker keeps an absent value apart from an empty string, which a plain value_or(QString())
// would merge.
QString shown(const std::optional<QString> &value) {
    return value.value_or(QStringLiteral("<none>"));
}

// Three outcomes, because a missing customer flag and a false one are different results in the
// table below.
QString shown(const std::optional<bool> &value) {
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("<none>");
}

QString shown(const std::optional<qint64> &value) {
    return value ? QString::number(*value) : QStringLiteral("<none>");
}

} // namespace

// The two readers: the tolerant assignment row and the strict directory row.
class AssignmentRecordsTest final : public QObject {
    Q_OBJECT

private slots:
    // The rows also vary the key names (conversation_id, conv_id, id; assigned_to,
    // assigned_to_member_id, assigned_to_uuid), so they cover the accepted spellings along with
    // the values.
    void assignmentRows_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("assignee");
        QTest::addColumn<bool>("unassigned");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("unread");
        QTest::addColumn<QString>("customerLast");
        // The text "NULL" is read as no assignee at all. Without an assignee the row is
        // unassigned, and the true flag can't make it mine.
        QTest::newRow("null text beats the mine flag")
            << QByteArray(R"({"conversation_id":"c-1","assigned_to":"NULL","is_assigned_to_me":true})") << "c-1" << "<none>"
            << true << false << "<none>" << "<none>";
        // is_assigned decides the state, but the id is still kept: assigneeId being set does not
        // prove that the conversation is held.
        QTest::newRow("not assigned, yet an id") << QByteArray(R"({"conv_id":"c-2","assigned_to_member_id":"m-1","is_assigned":false})")
                                                 << "c-2" << "m-1" << true << false << "<none>" << "<none>";
        QTest::newRow("mine as the number 1") << QByteArray(R"({"id":"c-3","assigned_to_uuid":"m-1","is_assigned_to_me":1})")
                                              << "c-3" << "m-1" << false << true << "<none>" << "<none>";
        // Text flags are compared without regard to case. The row has no conversation id, which
        // gives an empty string rather than a failure.
        QTest::newRow("mine as TRUE text") << QByteArray(R"({"assigned_to":"m-1","is_assigned_to_me":"TRUE"})") << "" << "m-1"
                                           << false << true << "<none>" << "<none>";
        QTest::newRow("yes is not true") << QByteArray(R"({"assigned_to":"m-1","is_assigned_to_me":"yes"})") << "" << "m-1"
                                         << false << false << "<none>" << "<none>";
        // Without is_assigned_to_me, should_takeover decides: no takeover needed means the
        // conversation is already mine, and the next row shows the opposite.
        QTest::newRow("no takeover needed") << QByteArray(R"({"assigned_to":"m-1","should_takeover":false})") << "" << "m-1"
                                            << false << true << "<none>" << "<none>";
        QTest::newRow("takeover needed") << QByteArray(R"({"assigned_to":"m-1","should_takeover":true})") << "" << "m-1" << false
                                         << false << "<none>" << "<none>";
        // 3.9 is cut to 3, not rounded to 4. A customer_last key that is present but null reads as
        // false, whereas a missing key stays absent.
        QTest::newRow("unread real and null customer") << QByteArray(R"({"unread_count":3.9,"customer_last":null})") << "" << "<none>"
                                                       << true << false << "3" << "false";
        QTest::newRow("unread text") << QByteArray(R"({"unread_count":"12","last_message_from_customer":"true"})") << "" << "<none>"
                                     << true << false << "12" << "true";
        // Text that is no number leaves the count absent instead of turning it into 0.
        QTest::newRow("unread no number") << QByteArray(R"({"unread_count":"douze"})") << "" << "<none>" << true << false << "<none>"
                                          << "<none>";
        // The explicit flag wins over both the assignee id and the mine flag.
        QTest::newRow("explicit unassigned flag") << QByteArray(R"({"assigned_to":"m-1","is_unassigned":true,"is_assigned_to_me":true})")
                                                  << "" << "m-1" << true << false << "<none>" << "<none>";
    }

    void assignmentRows() {
        QFETCH(QByteArray, row);
        QFETCH(QString, conversation);
        QFETCH(QString, assignee);
        QFETCH(bool, unassigned);
        QFETCH(bool, mine);
        QFETCH(QString, unread);
        QFETCH(QString, customerLast);
        const ConversationAssignment a = ConversationAssignment::fromMap(json::readOrThrow(row));
        QCOMPARE(a.conversationId, conversation);
        QCOMPARE(shown(a.assigneeId), assignee);
        QCOMPARE(a.isUnassigned, unassigned);
        QCOMPARE(a.isAssignedToMe, mine);
        QCOMPARE(shown(a.unreadCount), unread);
        QCOMPARE(shown(a.lastMessageFromCustomer), customerLast);
        // Holds for each row, whatever the flags say: an unassigned conversation is never mine.
        // The contradictory rows above put this to the test.
        QVERIFY(!(a.isUnassigned && a.isAssignedToMe));
    }

    void assignmentDecorations() {
        const QString hex = QString(QChar(0x23)) + QStringLiteral("FF8800"); // spelt apart: moc misreads it in a string
        // The name comes from assistant_name and loses its surrounding blanks: " Awa " becomes
        // "Awa".
        const ConversationAssignment a = ConversationAssignment::fromMap(Json{{"assigned_to", "m-1"},
                                                                               {"assistant_name", " Awa "},
                                                                               {"badge_text", "AW"},
                                                                               {"assigned_color_hex", hex},
                                                                               {"assigned_at", "2026-03-02T10:00:00Z"}});
        QCOMPARE(shown(a.assigneeName), QStringLiteral("Awa"));
        QCOMPARE(shown(a.badgeText), QStringLiteral("AW"));
        QCOMPARE(shown(a.colorHex), hex);
        // The time is written back with milliseconds, so the expected text is longer than the
        // input although the instant is the same.
        QCOMPARE(a.assignedAt->toIsoUtc(), QStringLiteral("2026-03-02T10:00:00.000Z"));
        // An unreadable date only leaves assignedAt empty; the rest of the row is still read.
        QVERIFY(!ConversationAssignment::fromMap(json::readOrThrow(R"({"assigned_at":"hier"})")).assignedAt);
    }

    // Where `read` is false the last three columns are fillers, because the test returns before
    // comparing them.
    void agentRows_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onShift");
        QTest::addColumn<QString>("avatar");
        // member_id is the only key a row must have. The name defaults to empty and the shift to
        // false, so an agent counts as on shift only when the row says so.
        QTest::newRow("minimal") << QByteArray(R"({"member_id":"m-1"})") << true << "" << false << "<none>";
        // The open count is given as the text "3" and does not get the row refused, unlike a wrong
        // type in the rows further down.
        QTest::newRow("full") << QByteArray(R"({"member_id":"m-1","full_name":"Awa Ndiaye","on_shift":true,"photo_url":"p.png","assigned_open_count":"3","is_active":true,"auth_id":"u-1"})")
                              << true << "Awa Ndiaye" << true << "p.png";
        // avatar_url is preferred to avatar when both are present; the row above shows photo_url
        // accepted on its own.
        QTest::newRow("first avatar key wins") << QByteArray(R"({"member_id":"m-1","avatar_url":"a.png","avatar":"b.png"})") << true
                                               << "" << false << "a.png";
        QTest::newRow("no member id") << QByteArray(R"({"full_name":"Awa"})") << false << "" << false << "<none>";
        // Numbers are not converted to text for an id. The directoryFallbacks test relies on this
        // refusal to push the directory on to its view.
        QTest::newRow("member id as a number") << QByteArray(R"({"member_id":12})") << false << "" << false << "<none>";
        // A 1 is refused here, although the assignment reader takes it as true for
        // is_assigned_to_me.
        QTest::newRow("active as a number") << QByteArray(R"({"member_id":"m-1","is_active":1})") << false << "" << false << "<none>";
        QTest::newRow("shift as text") << QByteArray(R"({"member_id":"m-1","on_shift":"true"})") << false << "" << false << "<none>";
        QTest::newRow("name as a number") << QByteArray(R"({"member_id":"m-1","full_name":7})") << false << "" << false << "<none>";
    }

    void agentRows() {
        QFETCH(QByteArray, row);
        QFETCH(bool, read);
        QFETCH(QString, name);
        QFETCH(bool, onShift);
        QFETCH(QString, avatar);
        const std::optional<SupportAgent> agent = SupportAgent::fromMap(json::readOrThrow(row));
        QCOMPARE(bool(agent), read);
        // A refused row has no fields to compare, and going on would dereference an empty
        // optional.
        if (!agent) return;
        QCOMPARE(agent->fullName, name);
        QCOMPARE(agent->onShift, onShift);
        QCOMPARE(shown(agent->avatarUrl), avatar);
    }

    // Pins the codes and French texts of errors built without a server answer, so a changed
    // wording shows up here.
    void fixedErrors() {
        const SupportAgentException offShift = SupportAgentException::agentOffShift();
        QCOMPARE(shown(offShift.code), QStringLiteral("AGENT_OFF_SHIFT"));
        QCOMPARE(offShift.message, QStringLiteral("Agent hors shift ou inactif. Prends la main ou choisis un autre agent."));
        // This error has no code, so code that handles refusals must not assume one is present.
        QVERIFY(!SupportAgentException::conversationNotFound().code);
        QCOMPARE(SupportAgentException::authIdentityChanged().message,
                 QStringLiteral("La connexion a changé. Réessayez avec le compte actif."));
    }
};

KAVELIN_TEST(AssignmentRecordsTest)
#include "assignment_records_test.moc"
