/*
 * Checks how a message's metadata and type decide its automation badge: whether the bubble counts
 * as automated, which label texts it gets, and where the badge sits among the small items around
 * the timestamp. Both tests are table-driven: Qt runs a _data slot first, then calls the test slot
 * of the same name once per row. Every row is turned into a message by messageWith before the
 * functions from chat_rules see it.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_rules/automation_badges.h"

#include <QTest>

using namespace kavelin::message;

using presentation::messageWith;

// The expected slots travel through Qt's meta-type system as a table column. The macro must stand
// at global scope, after the using directive that makes BubbleMetaSlot visible without its
// namespace.
Q_DECLARE_METATYPE(QList<BubbleMetaSlot>)

class AutomationBadgesTest final : public QObject {
    Q_OBJECT
private slots:
    void labels_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("automated");
        QTest::addColumn<QStringList>("labels");

        // AUTO is the fallback text and comes back even for a message that is not automated, so
        // the label list alone does not tell the two apart.
        QTest::newRow("plain message") << QByteArray("{}") << "text" << false << QStringList{"AUTO"};
        // The template name begins like the one that yields MIRLAK in the last row; the support AI
        // fields have to win over it.
        QTest::newRow("support AI, never a product")
            << QByteArray(R"({"message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply","template_name":"mirlak_x"})")
            << "text" << true << QStringList{"Support AI"};
        QTest::newRow("follow-up family outside the inbox") << QByteArray(R"({"relance_family":"off_4m"})") << "template" << true
                                                             << QStringList{"TOVARDINE", "OFF 4M"};
        // This family has a wording of its own. Plain capitals, the way off_4m becomes OFF 4M,
        // would give GRACE 6.
        QTest::newRow("grace 6 is the lock family") << QByteArray(R"({"relance_family":"grace_6"})") << "template" << true
                                                    << QStringList{"TOVARDINE", "+6 LOCK"};
        // A family alone marks no template: the badge slot stays off, the labels still name it.
        QTest::newRow("workspace follow-up as text") << QByteArray(R"({"workspace_scoped":true,"relance_family":"payment_ldate"})")
                                             << "text" << false << QStringList{"TOVARDINE", "PAIEMENT"};
        QTest::newRow("workspace sequence with label")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"workspace_sequence","automation_sender_label":"Relances Yaoundé"})")
            << "text" << true << QStringList{"KAVELIN — RELANCES YAOUNDÉ"};
        QTest::newRow("workspace sequence with unsafe label")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"workspace_sequence","automation_sender_label":"a\u0007b"})")
            << "text" << true << QStringList{"KAVELIN — SÉQUENCE AUTOMATIQUE"};
        QTest::newRow("sequence outside the inbox keeps the label's case")
            << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":"Relances Yaoundé"})") << "text"
            << true << QStringList{"Relances Yaoundé"};
        QTest::newRow("sequence outside the inbox with unsafe label")
            << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":""})") << "text" << true
            << QStringList{"Profil émetteur non résolu"};
        QTest::newRow("country job only") << QByteArray(R"({"country_yes_job_id":" 812 "})") << "text" << true
                                          << QStringList{"AUTO"};
        // An automation kind marks the message, which then reads as a WhatsApp template.
        QTest::newRow("country sequence") << QByteArray(R"({"automation_kind":"country_yes_sequence"})") << "text" << true
                                          << QStringList{"TEMPLATE WA"};
        QTest::newRow("ombrevo automation") << QByteArray(R"({"ombrevo_is_automation":true})") << "text" << true
                                            << QStringList{"AUTO RELANCE"};
        // For this flag only a JSON true counts; the string leaves the message unmarked, unlike
        // the row above.
        QTest::newRow("ombrevo flag as text") << QByteArray(R"({"ombrevo_is_automation":"true"})") << "text" << false
                                              << QStringList{"AUTO"};
        QTest::newRow("system reply") << QByteArray(R"({"automation_source":"kavelin_workspace_system_reply"})") << "text"
                                      << false << QStringList{"KAVELIN"};
        QTest::newRow("whatsapp template") << QByteArray(R"({"template_name":"order_update"})") << "template" << true
                                           << QStringList{"TEMPLATE WA"};
        QTest::newRow("quendo template") << QByteArray(R"({"source_module":"quendo"})") << "template" << true
                                         << QStringList{"QUENDO"};
        QTest::newRow("queue delay") << QByteArray(R"({"source_kind":" Queue_Delay_Ombrevo "})") << "template" << true
                                     << QStringList{"TOVARDINE", "QUEUE DELAY"};
        QTest::newRow("incoming workspace template answers by kind")
            << QByteArray(R"({"workspace_scoped":true,"workspace_direction":"inbound","template_name":"mirlak_promo"})")
            << "template" << true << QStringList{"MIRLAK"};
    }

    void labels() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(bool, automated);
        QFETCH(QStringList, labels);
        const Message message = messageWith(metadata, type);
        QCOMPARE(isAutomationBubble(message), automated);
        QCOMPARE(automationBubbleLabels(message), labels);
        // The single label must equal the first of the list. constFirst needs a non-empty list, so
        // each row has to expect at least one label.
        QCOMPARE(automationBubbleLabel(message), labels.constFirst());
    }

    // Row values are matched to columns by position, and four bools stand side by side, so a
    // swapped pair still compiles. Keep the order copy, status, copy before time, uploading.
    void slotOrder_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("showCopy");
        QTest::addColumn<bool>("showStatus");
        QTest::addColumn<bool>("copyBeforeTime");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<QList<BubbleMetaSlot>>("expected");
        using S = BubbleMetaSlot;

        QTest::newRow("every flag off") << QByteArray("{}") << "text" << false << false << false << false
                                        << QList<S>{S::timestamp};
        // With everything shown, the upload indicator goes between the copy button and the status
        // icon, so the status stays last.
        QTest::newRow("every flag on, copy after the time")
            << QByteArray(R"({"automation_kind":"country_yes_sequence"})") << "text" << true << true << false << true
            << QList<S>{S::automationBadge, S::timestamp, S::copyButton, S::uploadIndicator, S::statusIcon};
        QTest::newRow("copy before the time") << QByteArray("{}") << "text" << true << true << true << false
                                              << QList<S>{S::copyButton, S::timestamp, S::statusIcon};
        // The same metadata and type count as automated in labels_data, so the badge slot cannot
        // follow isAutomationBubble alone: this inbound workspace message goes without one.
        QTest::newRow("incoming workspace template has no badge")
            << QByteArray(R"({"workspace_scoped":true,"workspace_direction":"inbound","template_name":"mirlak_promo"})")
            << "template" << false << false << false << false << QList<S>{S::timestamp};
        QTest::newRow("outbound workspace automation has a badge")
            << QByteArray(R"({"workspace_scoped":true,"workspace_direction":"outbound","automation_kind":"country_yes_sequence"})")
            << "text" << false << true << false << false << QList<S>{S::automationBadge, S::timestamp, S::statusIcon};
        // Compared with the row above, automation_kind is gone: the outbound direction alone earns
        // no badge.
        QTest::newRow("outbound workspace message by an agent")
            << QByteArray(R"({"workspace_scoped":true,"workspace_direction":"outbound"})") << "text" << false << false
            << false << false << QList<S>{S::timestamp};
    }

    void slotOrder() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(bool, showCopy);
        QFETCH(bool, showStatus);
        QFETCH(bool, copyBeforeTime);
        QFETCH(bool, uploading);
        QFETCH(QList<BubbleMetaSlot>, expected);
        QCOMPARE(resolveBubbleMetaSlots(showCopy, showStatus, messageWith(metadata, type), copyBeforeTime, uploading), expected);
    }
};

// A Q_OBJECT class defined in a .cpp file needs moc's output included after it, as the next line
// does. That name follows the source file's name, so rename both together.
KAVELIN_TEST(AutomationBadgesTest)
#include "automation_badges_test.moc"
