/*
 * Checks how the form gets its starting values: queueDelaySeedFromConversation turns a local
 * conversation row into a seed, and mergeQueueDelayLauncherSeeds combines that seed with the one
 * given by the opener. The helpers row and seed build inputs that share the conversation id c001,
 * and the tables alter a few fields of them per case. The merge cases start from a seed made by
 * the first function, so a fault there can show up in both tests.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_seeds.h"
#include "queue_delay_values/relance_values.h"

#include <QTest>

using namespace kavelin::relance;
using kavelin::message::InboxConversationLocalFields;

// The columns of a test table hold their values through Qt's metatype system, and these
// declarations make the two types known to it.
Q_DECLARE_METATYPE(InboxConversationLocalFields)
Q_DECLARE_METATYPE(std::optional<QueueDelayConversationSeed>)

namespace qdseeds {

InboxConversationLocalFields row() {
    InboxConversationLocalFields f;
    f.id = QStringLiteral("c001");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Awa");
    f.phone = QStringLiteral("+225 07 00 00 01");
    f.externalContactId = QStringLiteral("wa-1");
    f.assignedToMemberId = QStringLiteral("m1");
    return f;
}

// Builds the opener's side of a merge. A blank argument leaves a blank field, which is how a case
// says that the other seed must fill it.
QueueDelayConversationSeed seed(const QString &name, const QString &phone, const QString &iso, const QString &country = {}) {
    QueueDelayConversationSeed s;
    s.conversationId = QStringLiteral("c001");
    s.displayName = name;
    s.firstName = name;
    s.phone = phone;
    // Follows the rule for digits without the leading plus: "+237670000001" gives "237670000001".
    s.phoneNorm = phone.startsWith(QLatin1Char('+')) ? phone.mid(1) : phone;
    s.countryIso2 = iso;
    s.countryName = country;
    // Cleared on purpose, so that a channel found after the merge can't have come from this seed.
    s.channel = QString();
    return s;
}

} // namespace qdseeds

class QueueDelaySeedsTest : public QObject {
    Q_OBJECT
private slots:
    // What a local row gives: the phone normalised, its digits, the first name found (the phone
    // when none), the code of the row, else of the phone, else "CM", in upper case.
    void aRowsSeed_data() {
        QTest::addColumn<InboxConversationLocalFields>("row");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("country");
        InboxConversationLocalFields plain = qdseeds::row();
        QTest::newRow("the phone's country") << plain << "+22507000001" << "22507000001" << "Awa" << "CI" << "Cote d'Ivoire";
        // The row's own values beat those worked out from the phone, and the two disagree here to
        // show which was used: the phone is Ivorian, while the digits and the country are
        // Senegalese. The computed name beats the display name and loses its outer blanks and the
        // trailing "12 jours".
        InboxConversationLocalFields named = qdseeds::row();
        named.computedDisplayName = QStringLiteral("  Awa Koné 12 jours ");
        named.countryIso = QStringLiteral("sn");
        named.country = QStringLiteral("Sénégal");
        named.phoneNorm = QStringLiteral("221770000001");
        QTest::newRow("the row's own values") << named << "+22507000001" << "221770000001" << "Awa Koné" << "SN" << "Sénégal";
        // With no name and an unknown prefix, the cleaned phone serves as the name and the country
        // falls back to CM.
        InboxConversationLocalFields bare = qdseeds::row();
        bare.displayName = QString();
        bare.phone = QStringLiteral("+999 1");
        QTest::newRow("nothing but an unknown phone") << bare << "+9991" << "9991" << "+9991" << "CM" << relanceCountryNameForIso2("CM");
    }
    void aRowsSeed() {
        QFETCH(InboxConversationLocalFields, row);
        const QueueDelayConversationSeed s = queueDelaySeedFromConversation(row);
        QTEST(s.phone, "phone");
        QTEST(s.phoneNorm, "digits");
        QTEST(s.displayName, "name");
        // The first name is compared with the same column as the display name: "Awa Koné" is kept
        // whole, not cut at the blank.
        QTEST(s.firstName, "name");
        QTEST(s.countryIso2, "iso");
        QTEST(s.countryName, "country");
        QCOMPARE(s.conversationId, QStringLiteral("c001"));
        QCOMPARE(s.externalContactId, std::optional<QString>(QStringLiteral("wa-1")));
        QCOMPARE(s.assignedToMemberId, std::optional<QString>(QStringLiteral("m1")));
    }

    // The opener's seed wins where it is not blank, the row's fills the rest; the country name
    // is resolved against the merged code; one side absent gives the other.
    void theLauncherMerge_data() {
        QTest::addColumn<std::optional<QueueDelayConversationSeed>>("base");
        QTest::addColumn<std::optional<QueueDelayConversationSeed>>("preferred");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("channel");
        const auto rowSeed = queueDelaySeedFromConversation(qdseeds::row());
        QTest::newRow("the row's phone, the opener's name")
            << std::optional(rowSeed) << std::optional(qdseeds::seed(QStringLiteral("Awa Ngono"), {}, {}))
            << "+22507000001" << "Awa Ngono" << "CI" << "Cote d'Ivoire" << "whatsapp";
        QTest::newRow("the opener's lower-case code")
            << std::optional(rowSeed) << std::optional(qdseeds::seed({}, QStringLiteral("+237670000001"), QStringLiteral("cm")))
            << "+237670000001" << "Awa" << "CM" << "Cote d'Ivoire" << "whatsapp"; // the first name given wins, as it is
        // Two seeds without code or channel still give CM and whatsapp, whereas the lone seed of
        // the next row keeps its blank channel: these defaults belong to the merge of two sides.
        QTest::newRow("no code on either side") << std::optional(qdseeds::seed({}, {}, {})) << std::optional(qdseeds::seed({}, {}, {}))
                                                << "" << "" << "CM" << relanceCountryNameForIso2("CM") << "whatsapp";
        QTest::newRow("no row") << std::optional<QueueDelayConversationSeed>() << std::optional(qdseeds::seed(QStringLiteral("Awa"), {}, QStringLiteral("GA"), QStringLiteral("Gabon")))
                                << "" << "Awa" << "GA" << "Gabon" << "";
    }
    void theLauncherMerge() {
        QFETCH(std::optional<QueueDelayConversationSeed>, base);
        QFETCH(std::optional<QueueDelayConversationSeed>, preferred);
        const std::optional<QueueDelayConversationSeed> merged = mergeQueueDelayLauncherSeeds(base, preferred);
        QVERIFY(merged);
        QTEST(merged->phone, "phone");
        QTEST(merged->displayName, "name");
        QTEST(merged->firstName, "name");
        QTEST(merged->countryIso2, "iso");
        QTEST(merged->countryName, "country");
        QTEST(merged->channel, "channel");
        QCOMPARE(merged->conversationId, QStringLiteral("c001"));
        // Does not depend on the row: with both sides absent there is no seed to give.
        QVERIFY(!mergeQueueDelayLauncherSeeds(std::nullopt, std::nullopt));
    }
};

KAVELIN_TEST(QueueDelaySeedsTest)
#include "queue_delay_seeds_test.moc"
