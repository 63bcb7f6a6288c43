/*
 * Checks the preview cards built from a price snapshot, the cards built from raw commercial terms,
 * and the widget block that shows both with its references. The first two tests are tables of JSON
 * input and expected cards: snapshot cards go through QueueDelayPriceSnapshot::fromMap first,
 * terms cards read the JSON directly. The last test builds the real block and reads the titles
 * back from its child cards, so the order of the cards counts throughout.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_price_preview.h"
#include "queue_delay/queue_delay_pricing_card.h"
#include "queue_delay_values/relance_values.h"

#include <QTest>

using namespace kavelin::relance;

// Qt Test stores columns as QVariant, so the list type must be declared as a metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<QueueDelayPreviewCard>)

namespace pricepreview {

// Adds the country and product that the rows leave out. These three keys overwrite the same keys
// in the map, so a row cannot vary them.
QueueDelayPriceSnapshot snapshot(const Json &map) {
    Json full = map;
    full["country_iso2"] = "CM";
    full["country_name"] = "Cameroun";
    full["product_name"] = "Formation QVTR 2026";
    return QueueDelayPriceSnapshot::fromMap(full);
}

QStringList titles(const QList<QueueDelayPreviewCard> &cards) {
    QStringList out;
    for (const QueueDelayPreviewCard &card : cards) out << card.title;
    return out;
}

} // namespace pricepreview

class QueueDelayPricePreviewTest : public QObject {
    Q_OBJECT
private slots:
    // The snapshot's cards: "--" where a price is missing, "Majoration" for a negative discount,
    // the counted offer only when no list of offers is there.
    void theSnapshotCards_data() {
        QTest::addColumn<Json>("map");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("texts");
        const QString price = formatFcfa(990000);
        // A missing price does not suppress the discount: the first three cards show "--" and the
        // fourth still shows 10 %.
        QTest::newRow("no price") << Json::object({{"discount_percent", 10}}) << QStringList{"Prix actuel", "3x", "5x", "Rabais"}
                                  << QStringList{"--", "--", "--", "10 %"};
        // A discount of -12 turns the fourth title into "Majoration" and its text into "+12 %".
        // The current price gets its approximate euro value in brackets, and 3x gets its total
        // after a bullet.
        QTest::newRow("a surcharge and three payments")
            << Json{{"price", price.toStdString()}, {"price_fcfa", 990000}, {"discount_percent", -12},
                    {"three_x", "330 000 FCFA"}, {"three_x_total_fcfa", 990000}}
            << QStringList{"Prix actuel", "3x", "5x", "Majoration"}
            << QStringList{price + QStringLiteral(" (") + formatEuroApprox(990000, kRelanceDefaultEurRate) + QLatin1Char(')'),
                           QStringLiteral("330 000 FCFA • total ") + price, "--", "+12 %"};
        // The quantity 3.7 is cut to 3, not rounded to 4. With no discount given, the fourth card
        // keeps the title "Rabais" and shows a dash.
        QTest::newRow("one counted offer")
            << Json{{"commercial_offer", {{"quantity", 3.7}, {"total_fcfa", 45000}, {"unit_effective_fcfa", 15000}}}}
            << QStringList{"Prix actuel", "3x", "5x", "Rabais", "Offre x3"}
            << QStringList{"--", "--", "--", "—", formatFcfa(45000) + QStringLiteral(" • ") + formatFcfa(15000) + QStringLiteral(" / produit")};
        // The mere presence of commercial_offers counts: even an empty array hides the single
        // offer.
        QTest::newRow("a list of offers hides the counted one")
            << Json{{"commercial_offer", {{"quantity", 3}, {"total_fcfa", 45000}}}, {"commercial_offers", Json::array()}}
            << QStringList{"Prix actuel", "3x", "5x", "Rabais"} << QStringList{"--", "--", "--", "—"};
        // Without a total there is nothing to show for the offer, so its card is dropped instead
        // of being filled with a dash.
        QTest::newRow("a counted offer without total")
            << Json{{"commercial_offer", {{"quantity", 3}}}} << QStringList{"Prix actuel", "3x", "5x", "Rabais"}
            << QStringList{"--", "--", "--", "—"};
    }
    void theSnapshotCards() {
        QFETCH(Json, map);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, texts);
        const QList<QueueDelayPreviewCard> cards = queueDelayPricePreviewCards(pricepreview::snapshot(map));
        QCOMPARE(pricepreview::titles(cards), titles);
        QStringList shown;
        // Texts are compared in card order, so a text under the wrong title fails as well.
        for (const QueueDelayPreviewCard &card : cards) shown << card.text;
        QCOMPARE(shown, texts);
    }

    // Offers and plans as stored, other entries skipped, a missing value written "—"; neither
    // list gives no card.
    void theTermsCards_data() {
        QTest::addColumn<Json>("raw");
        QTest::addColumn<QList<QueueDelayPreviewCard>>("cards");
        QTest::newRow("neither list") << Json::object() << QList<QueueDelayPreviewCard>{};
        // The string "x" among the offers is skipped without an error. Amounts stay ungrouped
        // here, 30000 and not 30 000. The plan has no discount_percent, so its title reads "rabais
        // — %", and its differing last payment goes on a second line.
        QTest::newRow("an offer and a plan")
            << Json{{"commercial_offers", Json::array({Json{{"quantity", 2}, {"total_fcfa", 30000}, {"unit_effective_fcfa", 15000}}, Json("x")})},
                    {"installment_plans", Json::array({Json{{"count", 3}, {"each_fcfa", 330000}, {"last_fcfa", 330001}}})}}
            << QList<QueueDelayPreviewCard>{
                   {QueueDelayFormIcon::inventory, QStringLiteral("Offre ×2"), QStringLiteral("30000 FCFA • 15000 FCFA / produit")},
                   {QueueDelayFormIcon::calendar, QStringLiteral("3 tranches · rabais — %"),
                    QStringLiteral("330000 FCFA / tranche\nDernière : 330001 FCFA")}};
    }
    void theTermsCards() {
        QFETCH(Json, raw);
        QFETCH(QList<QueueDelayPreviewCard>, cards);
        QCOMPARE(queueDelayProductTermsCards(raw), cards);
    }

    // The block shows the cards, the terms when there are some, and the three references.
    void theBlock() {
        // This snapshot has a price, a capture time and one plan of two payments, but no
        // configuration, so the block needs both the fixed cards and a terms card.
        const QueueDelayPriceSnapshot shown = pricepreview::snapshot(
            Json{{"price", "990 000 FCFA"}, {"captured_at", "2026-03-02T09:30:00Z"},
                 {"installment_plans", Json::array({Json{{"count", 2}, {"discount_percent", 5}, {"each_fcfa", 470250}, {"last_fcfa", 470250}}})}});
        // The test owns the block; deleting it also deletes the cards inside it.
        std::unique_ptr<QWidget> block(buildQueueDelayPricePreviewCards(shown));
        QStringList titles;
        // findChildren also searches nested widgets, so the cards are found wherever the layout
        // puts them.
        for (const QueueDelayPricingCard *card : block->findChildren<QueueDelayPricingCard *>()) titles << card->title();
        // The four fixed cards come first and the plan's card follows them.
        QCOMPARE(titles, (QStringList{"Prix actuel", "3x", "5x", "Rabais", "2 tranches · rabais 5 %"}));
        const QStringList references = queueDelayPreviewReferences(shown);
        QCOMPARE(references.first(), QStringLiteral("Cameroun (CM)"));
        // Only the date is compared; the time after it is left open.
        QVERIFY(references[1].startsWith(QStringLiteral("Capturé le 02/03/2026 ")));
        // The references have a fixed order: country, capture date, configuration. A missing
        // configuration is written as a dash.
        QCOMPARE(references[2], QStringLiteral("Config —"));
    }
};

KAVELIN_TEST(QueueDelayPricePreviewTest)
#include "queue_delay_price_preview_test.moc"
