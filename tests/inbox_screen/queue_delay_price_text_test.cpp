/*
 * Checks the texts written about a queue delay price. One group covers splitting a text into runs
 * (plain, amount, old price, saving, percent) and the rich text made from it. The other covers the
 * wording of a discount or surcharge and the lines of the details text. Inputs are mostly written
 * with ordinary spaces while the expected amounts have no-break spaces, so the helper nb() is
 * needed wherever a marked run contains a space.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_price_text.h"
#include "queue_delay_values/relance_values.h"
#include "theme/kavelin_theme_scope.h"

#include <QTest>

using namespace kavelin::relance;
using Kind = QueueDelayPriceTextSpan::Kind;

// Needed so that a list of spans can be a column of the test table.
Q_DECLARE_METATYPE(QList<QueueDelayPriceTextSpan>)

namespace pricetext {

// Marked runs come back with U+00A0 in place of ordinary spaces, so an amount cannot wrap in the
// middle. Only ordinary spaces are replaced; a narrow U+202F stays as it is. The text is taken by
// value, so the caller's string is untouched.
QString nb(QString text) { return text.replace(QLatin1Char(' '), QChar(0x00A0)); }

} // namespace pricetext

class QueueDelayPriceTextTest : public QObject {
    Q_OBJECT
private slots:
    // The French format groups with a narrow no-break space: the whole amount is one run.
    void aFormattedAmountIsOneRun() {
        const QString amount = formatFcfa(990000);
        // Either kind of no-break space is accepted, because the grouping character may be one or
        // the other. An ordinary space alone would leave the next checks without the case they are
        // for.
        QVERIFY2(amount.contains(QChar(0x202F)) || amount.contains(QChar(0x00A0)), qPrintable(amount));
        const QString text = QStringLiteral("Prix actuel: ") + amount + QStringLiteral(" (~1 509 €)");
        const auto spans = queueDelayPriceTextSpans(text);
        // Three runs: the text before, the amount, the text after. The euro value in brackets does
        // not become an amount of its own.
        QCOMPARE(spans.size(), 3);
        QCOMPARE(spans.at(1).kind, Kind::amount);
        QCOMPARE(spans.at(1).text, pricetext::nb(amount));
        // The plain runs must be returned unchanged, including their ordinary spaces.
        QCOMPARE(spans.at(0).text + spans.at(2).text, QStringLiteral("Prix actuel: ") + QStringLiteral(" (~1 509 €)"));
    }

    void theSpansOfAText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QueueDelayPriceTextSpan>>("spans");
        // The words before an amount decide its kind: after "Ancien prix:" it is an old price. The
        // words themselves stay plain.
        QTest::newRow("an old price") << QStringLiteral("Ancien prix: 990 000 FCFA (~1 509 €)")
                                      << QList<QueueDelayPriceTextSpan>{{QStringLiteral("Ancien prix: "), Kind::plain},
                                                                        {pricetext::nb(QStringLiteral("990 000 FCFA")), Kind::comparedOldPrice},
                                                                        {QStringLiteral(" (~1 509 €)"), Kind::plain}};
        // Only the amount after "au lieu de" is the old price; the one before it stays a normal
        // amount.
        QTest::newRow("au lieu de") << QStringLiteral("850 000 FCFA au lieu de 990 000 FCFA")
                                    << QList<QueueDelayPriceTextSpan>{{pricetext::nb(QStringLiteral("850 000 FCFA")), Kind::amount},
                                                                      {QStringLiteral(" au lieu de "), Kind::plain},
                                                                      {pricetext::nb(QStringLiteral("990 000 FCFA")), Kind::comparedOldPrice}};
        // "économisez" directly before the amount makes it a saving.
        QTest::newRow("a saving, capitals") << QStringLiteral("Vous économisez 140 000 FCFA")
                                            << QList<QueueDelayPriceTextSpan>{{QStringLiteral("Vous économisez "), Kind::plain},
                                                                              {pricetext::nb(QStringLiteral("140 000 FCFA")), Kind::saving}};
        // The same word, but with 29 characters between it and the amount instead of a single
        // space, so the amount is no longer read as a saving.
        QTest::newRow("a saving too far back") << QStringLiteral("Vous économisez, sur la formation complète, 140 000 FCFA")
                                               << QList<QueueDelayPriceTextSpan>{{QStringLiteral("Vous économisez, sur la formation complète, "), Kind::plain},
                                                                                 {pricetext::nb(QStringLiteral("140 000 FCFA")), Kind::amount}};
        // A range is one run, with its decimal comma, dash and inner spaces; the closing full stop
        // stays outside.
        QTest::newRow("a range of percents") << QStringLiteral("Rabais 10,5 - 12%.")
                                             << QList<QueueDelayPriceTextSpan>{{QStringLiteral("Rabais "), Kind::plain},
                                                                               {pricetext::nb(QStringLiteral("10,5 - 12%")), Kind::percent},
                                                                               {QStringLiteral("."), Kind::plain}};
        // The minus sign belongs to the percent run and is not split off as plain text.
        QTest::newRow("a negative percent") << QStringLiteral("-5%") << QList<QueueDelayPriceTextSpan>{{QStringLiteral("-5%"), Kind::percent}};
        QTest::newRow("nothing to mark") << QStringLiteral("Produit: Formation") << QList<QueueDelayPriceTextSpan>{{QStringLiteral("Produit: Formation"), Kind::plain}};
        // An empty text gives no runs at all, not one empty plain run.
        QTest::newRow("empty") << QString() << QList<QueueDelayPriceTextSpan>{};
    }
    void theSpansOfAText() {
        QFETCH(QString, text);
        QFETCH(QList<QueueDelayPriceTextSpan>, spans);
        QCOMPARE(queueDelayPriceTextSpans(text), spans);
    }

    void theRichTextEscapesAndColours() {
        const auto look = kavelin::theme::kavelinThemeOf(nullptr);
        // One input covers three needs: markup that must be escaped, a line break that must become
        // a tag, and two amounts of different kinds.
        const QString html = queueDelayPriceTextHtml(QStringLiteral("<b>Ancien prix: 990 000 FCFA\nPrix actuel: 891 000 FCFA"), look);
        QVERIFY(html.startsWith(QStringLiteral("&lt;b&gt;")));
        QVERIFY(html.contains(QStringLiteral("<br>")));
        // Exactly one strike-through: the old price gets it, the current price on the second line
        // does not.
        QCOMPARE(html.count(QStringLiteral("line-through")), 1);
        QVERIFY(html.contains(kQueueDelayAmountBlue.name()));
    }

    void theAdjustmentTexts_data() {
        QTest::addColumn<double>("percent");
        // A double column cannot say "no value", so this flag does; the percent is ignored when it
        // is false.
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("estimated");
        // Whole numbers lose their decimals, 12.5 is written with a comma, and 3.14159 is cut down
        // to 3,14.
        QTest::newRow("10") << 10.0 << true << QStringLiteral("10 %") << QStringLiteral("Rabais estimé 10 %");
        QTest::newRow("12.5") << 12.5 << true << QStringLiteral("12,5 %") << QStringLiteral("Rabais estimé 12,5 %");
        // A negative discount is a surcharge: the sign is turned round, so -5 reads "+5 %" and the
        // wording changes to "Majoration estimée".
        QTest::newRow("a surcharge of 5") << -5.0 << true << QStringLiteral("+5 %") << QStringLiteral("Majoration estimée +5 %");
        QTest::newRow("two decimals at most") << 3.14159 << true << QStringLiteral("3,14 %") << QStringLiteral("Rabais estimé 3,14 %");
        QTest::newRow("none") << 0.0 << false << QStringLiteral("—") << QStringLiteral("Rabais estimé —");
        QTest::newRow("not a number") << std::nan("") << true << QStringLiteral("—") << QStringLiteral("Rabais estimé —");
        // Values that are not finite are treated like a missing one. The sign is not looked at
        // either: minus infinity still reads "Rabais", not "Majoration".
        QTest::newRow("infinite") << -double(INFINITY) << true << QStringLiteral("—") << QStringLiteral("Rabais estimé —");
    }
    void theAdjustmentTexts() {
        QFETCH(double, percent);
        QFETCH(bool, given);
        QFETCH(QString, value);
        QFETCH(QString, estimated);
        const std::optional<double> p = given ? std::optional<double>(percent) : std::nullopt;
        QCOMPARE(queueDelayAdjustmentValue(p), value);
        QCOMPARE(queueDelayEstimatedAdjustment(p), estimated);
    }

    void theDetailsText_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<QString>("firstLine");
        // Galbern's automatic price counts as agreed only when the manual flag is set, as the next
        // row shows. The other sources count as agreed with the flag off. An agreed price puts its
        // own line before the product.
        QTest::newRow("Galbern's own price") << QStringLiteral("galbern_auto") << false << false << QStringLiteral("Produit: Formation QVTR 2026");
        QTest::newRow("Galbern marked manual") << QStringLiteral("galbern_auto") << true << true << QStringLiteral("Prix accorde: Galbern actuel");
        QTest::newRow("a conversation's offer") << QStringLiteral("conversation_message") << false << true << QStringLiteral("Prix accorde: Prix de la discussion");
        QTest::newRow("a typed discount") << QStringLiteral("manual_discount") << false << true << QStringLiteral("Prix accorde: Rabais manuel");
        QTest::newRow("a typed amount") << QStringLiteral("manual_amount") << false << true << QStringLiteral("Prix accorde: Montant manuel");
    }
    void theDetailsText() {
        QFETCH(QString, source);
        QFETCH(bool, manual);
        QFETCH(bool, agreed);
        QFETCH(QString, firstLine);
        QueueDelayPriceSnapshot s = QueueDelayPriceSnapshot::empty(QStringLiteral("CM"), QStringLiteral("Cameroun"), QStringLiteral("Formation QVTR 2026"));
        s.priceSource = source;
        s.priceIsManual = manual;
        s.priceText = formatFcfa(891000);
        s.priceFcfa = 891000;
        // Blanks only, to show that such a text is handled as missing and not printed as an empty
        // old price.
        s.oldPriceText = QStringLiteral("  ");
        s.discountPercent = 10;
        s.threeXText = formatFcfa(297000);
        // 3 × 297 000 = 891 000, so the total equals the cash price here.
        s.threeXTotalFcfa = 891000;
        QCOMPARE(queueDelaySnapshotIsAgreed(s), agreed);
        const QStringList lines = queueDelayPriceDetailsText(s).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), firstLine);
        // The ninth line is the "Prix accorde" line, present only for an agreed price.
        QCOMPARE(lines.size(), agreed ? 9 : 8); // no old price, no 5x
        QVERIFY(lines.contains(QStringLiteral("Pays: Cameroun (CM)")));
        // The details text writes "10%" without a space, unlike the "10 %" of the adjustment texts
        // above.
        QVERIFY(lines.contains(QStringLiteral("Rabais Galbern enregistre: 10%")));
        QVERIFY(!lines.join(QString()).contains(QStringLiteral("Ancien prix"))); // blank: left out
        // The euro value uses the rate held by the snapshot, so the expected text has to be built
        // with that same rate.
        QVERIFY(lines.contains(QStringLiteral("3x: ") + formatFcfa(297000) + QStringLiteral(" chacun, total ") + formatFcfa(891000) +
                               QStringLiteral(" (") + formatEuroApprox(891000, s.eurRate) + QStringLiteral(")")));
        // The configuration line is always last here and is kept with a dash when there is no
        // value, whereas a missing old price drops its line.
        QCOMPARE(lines.last(), QStringLiteral("Config Galbern: —"));
    }
};

KAVELIN_TEST(QueueDelayPriceTextTest)
#include "queue_delay_price_text_test.moc"
