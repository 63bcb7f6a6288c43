/*
 * Checks how a confirmed queue delay label is written onto an inbox conversation row, and which
 * label names count as that label. Qt Test runs a slot once for each row of the matching _data
 * slot. The patch test builds a conversation and an entry from those columns, applies the patch,
 * and compares the return value, the label ids, the primary label and the stored label list. Rows
 * where the patch must refuse end early, once ids and labels are seen to be untouched.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_label_patch.h"

#include <QTest>

using namespace kavelin::relance;
using kavelin::message::InboxConversationLocalFields;

namespace qdlabel {

QueueDelayEntry entry(const QString &conversationId, const Json &payload, const QString &labelId = QStringLiteral("qd1"),
                      const QString &status = QStringLiteral("active")) {
    QueueDelayEntry e;
    e.id = QStringLiteral("e1");
    e.conversationId = conversationId;
    e.status = status;
    // An empty labelId leaves the field as the entry was constructed, which is not the same as
    // storing an empty id.
    if (!labelId.isEmpty()) e.queueDelayLabelId = labelId;
    e.queueDelayLabelPayload = payload;
    return e;
}

} // namespace qdlabel

class QueueDelayLabelPatchTest final : public QObject {
    Q_OBJECT
private slots:
    // The confirmed label and the row it lands on: an old "qdl" label of another id is
    // replaced, another primary label stays, anything not confirmed leaves the row as it was.
    void theLabelPatch_data() {
        QTest::addColumn<QString>("conversationId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("labels");
        // labelIds and primary describe the row before the patch, while idsAfter, primaryAfter and
        // colourAfter describe it afterwards. changed is the expected return value.
        QTest::addColumn<QStringList>("labelIds");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QStringList>("idsAfter");
        QTest::addColumn<QString>("primaryAfter");
        QTest::addColumn<QString>("colourAfter");
        // "old" carries a queue delay name under another id, so the patch must drop it; "vip" is
        // unrelated and must survive.
        const QString qdl = QStringLiteral(R"([{"id":"old","name":"QDL"},{"id":"vip","name":"Client VIP"}])");
        // The ids go from vip, old to vip, qd1: the old one is removed and the confirmed one
        // appended. The primary label was "QDL", itself a queue delay name, so it takes the new
        // name and the payload's colour.
        QTest::newRow("an old qdl label replaced")
            << "c1" << "active" << R"({"name":"Queue Delay","color_hex":"#123456"})" << qdl << QStringList{"vip", "old"} << "QDL" << true
            << QStringList{"vip", "qd1"} << "Queue Delay" << "#123456";
        // Here "old" stands in the labels text but not in the ids. The primary label has an
        // unrelated name and stays; the empty colour means that the colour is not compared.
        QTest::newRow("another primary label kept")
            << "c1" << "active" << R"({"name":"queue delay"})" << qdl << QStringList{"vip"} << "Client VIP" << true
            << QStringList{"vip", "qd1"} << "Client VIP" << "";
        QTest::newRow("no name: Queue Delay, default colour")
            << "c1" << "active" << R"({})" << "" << QStringList{} << "" << true << QStringList{"qd1"} << "Queue Delay" << "#F97316";
        // Labels that cannot be parsed do not block the patch: the list is built anew with the
        // confirmed label alone.
        QTest::newRow("unreadable labels: only the confirmed one")
            << "c1" << "active" << R"({"name":"QDL"})" << "{oops" << QStringList{} << "" << true << QStringList{"qd1"} << "QDL" << "#F97316";
        // The name is checked before anything is written: "Urgent" is no queue delay name, so the
        // row stays as it was even though conversation and status fit.
        QTest::newRow("another label's name") << "c1" << "active" << R"({"name":"Urgent"})" << qdl << QStringList{"vip"} << "" << false
                                              << QStringList{"vip"} << "" << "";
        QTest::newRow("another conversation") << "c2" << "active" << R"({"name":"QDL"})" << qdl << QStringList{"vip"} << "" << false
                                              << QStringList{"vip"} << "" << "";
        QTest::newRow("an inactive entry") << "c1" << "done" << R"({"name":"QDL"})" << qdl << QStringList{"vip"} << "" << false
                                           << QStringList{"vip"} << "" << "";
    }
    void theLabelPatch() {
        QFETCH(QString, conversationId);
        QFETCH(QString, status);
        QFETCH(QString, payload);
        QFETCH(QString, labels);
        QFETCH(QStringList, labelIds);
        QFETCH(QString, primary);
        QFETCH(bool, changed);
        QFETCH(QStringList, idsAfter);
        QFETCH(QString, primaryAfter);
        QFETCH(QString, colourAfter);
        InboxConversationLocalFields row;
        // The row is always c1, so the conversationId column alone decides whether the entry
        // belongs to it.
        row.id = QStringLiteral("c1");
        row.labels = labels;
        row.labelIds = labelIds;
        // An empty column means a row without a primary label, so labelName is left unset instead
        // of being set to an empty string.
        if (!primary.isEmpty()) row.labelName = primary;
        // The parsed payload is dereferenced at once, so payloads in the table must be valid JSON.
        // Broken text belongs in the labels column, which is handed over as a plain string.
        const QueueDelayEntry e = qdlabel::entry(conversationId, *json::parse(payload.toUtf8()), QStringLiteral("qd1"), status);
        QCOMPARE(applyQueueDelayLabelPatchToConversation(row, e), changed);
        QCOMPARE(row.labelIds, idsAfter);
        // A refused patch must leave the labels text identical, not merely equivalent. The
        // remaining columns are only fillers for these rows, hence the return.
        if (!changed) {
            QCOMPARE(row.labels, labels);
            return;
        }
        QCOMPARE(row.labelName.value_or(QString()), primaryAfter);
        if (!colourAfter.isEmpty()) QCOMPARE(row.labelColor.value_or(QString()), colourAfter);
        // After a successful patch the labels must parse, even when they started out empty or
        // broken.
        const Json list = *json::parse(row.labels.toUtf8());
        int confirmed = 0;
        for (const Json &label : list) {
            // No label other than qd1 may still bear a queue delay name. The default passed to
            // value() covers labels stored without a name.
            QVERIFY(!isQueueDelayLabelName(json::string(label.value("name", Json()))) || json::string(label["id"]) == QStringLiteral("qd1"));
            if (json::string(label["id"]) == QStringLiteral("qd1")) {
                ++confirmed;
                // The confirmed label holds its id under both "id" and "label_id", and the same
                // colour under both "color" and "color_hex".
                QCOMPARE(json::string(label["label_id"]), QStringLiteral("qd1"));
                QCOMPARE(json::string(label["color"]), json::string(label["color_hex"]));
            }
        }
        // Exactly one: neither lost nor added twice.
        QCOMPARE(confirmed, 1);
    }

    void queueDelayLabelNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("Queue Delay") << "Queue Delay" << true;
        // Case and surrounding blanks are ignored, but the whole name must match, as the "Queue
        // Delays" row shows.
        QTest::newRow("qdl, blanks") << "  qDl " << true;
        QTest::newRow("Queue Delays") << "Queue Delays" << false;
        QTest::newRow("empty") << "" << false;
    }
    void queueDelayLabelNames() {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(isQueueDelayLabelName(name), matches);
        QVERIFY(!isQueueDelayLabelName(std::nullopt));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included after it or
// its meta-object is not linked in.
KAVELIN_TEST(QueueDelayLabelPatchTest)
#include "queue_delay_label_patch_test.moc"
