/*
 * Runs the catalog's amount, terms and revision functions on literal inputs and compares their
 * results, with no server, client or clock involved. A table-driven slot takes its rows from the
 * _data slot of the same name, and outcome() folds a result and a format failure into one string,
 * so one expected column covers both. Most JSON results are compared as dumped text, which pins
 * key order and keeps a number apart from a string. The terms tests chain reading and saving, so
 * stored minor units have to survive the way through the editor's text.
 */
#include "support/test_registry.h"

#include "catalog_fixture.h"

#include <QTest>

using kavelin::commerce::KavelinCatalogAmount;
using kavelin::commerce::KavelinCatalogFormatError;

namespace {

// The answer of an amount operation: its text, or "!" and the failure's message.
template <typename F> QString outcome(F operation) {
    // Only a format error becomes text; an exception of an unrelated type leaves the function and
    // cannot pass for an expected refusal. An expected value such as "!Devise inconnue." therefore
    // demands a throw.
    try {
        return operation();
    } catch (const KavelinCatalogFormatError &error) {
        return QStringLiteral("!") + error.message();
    }
}

// Parsing a text lets the row choose the JSON kind: 1500 is an integer, 1500.0 a real number and a
// quoted "1500.00" a string.
Json jsonOf(const char *text) { return json::readOrThrow(QByteArray(text)); }

} // namespace

// Money between typed text and minor units, the price-terms codec and the expected revision.
class CatalogAmountTest final : public QObject {
    Q_OBJECT
private slots:
    void formatsMinorUnits_data() {
        QTest::addColumn<QString>("value"); // JSON text of the value
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XAF integer") << "1500" << "XAF" << "1500";
        // Real numbers and texts count as minor units too, as long as their fraction is zero.
        QTest::newRow("fractional zero") << "1500.0" << "XAF" << "1500";
        QTest::newRow("text with zeros") << "\"1500.00\"" << "XAF" << "1500";
        QTest::newRow("USD") << "1550" << "USD" << "15.50";
        // Two-decimal currencies are padded to one digit before the point, and the sign stays in
        // front: 5 gives 0.05 and -5 gives -0.05.
        QTest::newRow("small EUR") << "5" << "EUR" << "0.05";
        QTest::newRow("negative EUR") << "-5" << "EUR" << "-0.05";
        QTest::newRow("zero EUR") << "0" << "EUR" << "0.00";
        // This value exceeds a 64-bit integer and has more digits than a double keeps, so any
        // detour through either type would change it. The last two digits, 01, become the cents.
        QTest::newRow("beyond a double") << "\"123456789012345678901\"" << "USD" << "1234567890123456789.01";
        // A double would round this to 9223372036854775808. JPY has no decimals, so the digits
        // come back as they are.
        QTest::newRow("largest int64") << "9223372036854775807" << "JPY" << "9223372036854775807";
        // Half a minor unit does not exist, so the value is refused, not rounded, and the message
        // quotes it.
        QTest::newRow("real fraction") << "12.5" << "XAF" << "!Montant illisible : 12.5";
        QTest::newRow("not a number") << "\"douze\"" << "XAF" << "!Montant illisible : douze";
        QTest::newRow("unknown code") << "1500" << "ZAR" << "!Devise inconnue.";
    }
    void formatsMinorUnits() {
        QFETCH(QString, value);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        const Json minor = jsonOf(value.toUtf8().constData());
        QCOMPARE(outcome([&] { return KavelinCatalogAmount::format(minor, currency); }), expected);
    }

    void parsesTypedAmounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("expected");
        // The first refusal is for text the currency does not admit, the second for text that
        // reads well but gives zero or more than 9007199254740991 minor units.
        const QString invalid = QStringLiteral("!Montant invalide pour cette devise.");
        const QString precision = QStringLiteral("!Montant hors précision exacte.");
        QTest::newRow("comma") << "15,5" << "USD" << "1550";
        QTest::newRow("point, spaces around") << "  15.50 " << "USD" << "1550";
        QTest::newRow("XAF whole") << "1500" << "XAF" << "1500";
        QTest::newRow("leading zeros") << "007" << "XAF" << "7";
        QTest::newRow("XAF fraction") << "1.5" << "XAF" << invalid;
        // Surplus decimals are not rounded away: 1.555 USD would be 155.5 cents.
        QTest::newRow("three digits") << "1.555" << "USD" << invalid;
        QTest::newRow("sign") << "-15" << "USD" << invalid;
        QTest::newRow("plus sign") << "+15" << "USD" << invalid;
        QTest::newRow("thousands separator") << "1 500" << "XAF" << invalid;
        QTest::newRow("thousands point") << "1.500.000" << "XAF" << invalid;
        QTest::newRow("empty") << "" << "XAF" << invalid;
        QTest::newRow("zero XAF") << "0" << "XAF" << precision;
        QTest::newRow("zero EUR") << "0,00" << "EUR" << precision;
        QTest::newRow("largest exact") << "9007199254740991" << "XAF" << "9007199254740991";
        QTest::newRow("2^53") << "9007199254740992" << "XAF" << precision;
        // The limit of 2^53 - 1 applies to the minor units, not to the typed figure:
        // 90071992547409.92 USD is 9007199254740992 cents, one too many.
        QTest::newRow("2^53 in cents") << "90071992547409.92" << "USD" << precision;
        QTest::newRow("unknown code") << "15" << "ZAR" << "!Devise inconnue.";
    }
    void parsesTypedAmounts() {
        QFETCH(QString, text);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return KavelinCatalogAmount::parse(text, currency); }), expected);
    }

    void theTableHoldsFifteenCodes() {
        const QStringList codes = KavelinCatalogAmount::currencies();
        QCOMPARE(codes.size(), 15);
        QCOMPARE(codes.first(), QStringLiteral("USD"));
        QStringList none;
        for (const QString &code : codes)
            if (KavelinCatalogAmount::digits(code) == 0) none.append(code);
        // The codes are collected in the order currencies() gives them, so moving an entry of the
        // table can fail this even when no digit count changes.
        QCOMPARE(none, (QStringList{"XAF", "XOF", "GNF", "JPY"}));
    }

    void theExpectedRevision_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << R"({"revision": 4})" << "4";
        QTest::newRow("text of an integer") << R"({"revision": "7"})" << "7";
        // Text that is no integer counts as no revision, the same as a missing or null one, and
        // raises no failure.
        QTest::newRow("text of no integer") << R"({"revision": "v7"})" << "null";
        QTest::newRow("missing") << R"({"id": "x"})" << "null";
        QTest::newRow("null") << R"({"revision": null})" << "null";
    }
    void theExpectedRevision() {
        QFETCH(QString, product);
        QFETCH(QString, expected);
        // The dump would print a string with its quotes, so the row with "7" passes only if the
        // text has become a number.
        QCOMPARE(QString::fromUtf8(json::dump(kavelin::commerce::catalogExpectedRevision(jsonOf(product.toUtf8().constData())))), expected);
    }

    void termsGoBothWays() {
        using namespace kavelin::commerce;
        const Json plan{{"count", 3}, {"fixed_each_fcfa", 550}, {"discount_percent", 5}};
        const Json editable = catalogTermsForEditor(plan, QStringLiteral("USD"));
        // Despite the key's name, the amount is in minor units of the currency passed in: 550 is
        // read as US cents and shown as 5.50. The percentage is no amount and stays an integer.
        QCOMPARE(json::string(editable.at("fixed_each_fcfa")), QStringLiteral("5.50"));
        QCOMPARE(editable.at("discount_percent").get<int>(), 5);
        // An empty total stays an empty string, although parse() refuses empty text, and the
        // unknown key "note" is carried through.
        const Json offer{{"quantity", 3}, {"total_fcfa", ""}, {"note", "gardée"}};
        const Json stored = catalogTermsForSave({editable}, {offer}, QStringLiteral("USD"));
        QCOMPARE(QString::fromUtf8(json::dump(stored)),
                 QStringLiteral(R"({"installments":[{"count":3,"fixed_each_fcfa":550,"discount_percent":5}],)"
                                R"("bundles":[{"quantity":3,"total_fcfa":"","note":"gardée"}]})"));
        // One amount that does not convert fails the whole.
        const Json bad{{"quantity", 2}, {"total_fcfa", "12.5"}};
        // The second bundle causes the refusal, since 12.5 has a decimal and XAF takes none. The
        // empty return is reached only if nothing was thrown, and then the comparison fails.
        QCOMPARE(outcome([&] {
                     catalogTermsForSave({}, {offer, bad}, QStringLiteral("XAF"));
                     return QString();
                 }),
                 QStringLiteral("!Montant invalide pour cette devise."));
    }

    void storedTermsAreReadForTheEditor() {
        using namespace kavelin::commerce;
        const Json both = jsonOf(R"({"metadata": {"pricing_terms_v2": {"bundles": [{"quantity": 2, "total_fcfa": 3000}]}},
                                    "three_installment_each_fcfa": 900, "bundle_quantity": 5, "bundle_price_fcfa": 100})");
        const KavelinCatalogTerms newer = catalogTermsOfProduct(both, QStringLiteral("EUR"));
        // Once pricing_terms_v2 is there, the older keys are ignored altogether: it names no
        // installments, and the 900 beside it does not fill the gap.
        QVERIFY(newer.installments.isEmpty());
        QCOMPARE(newer.bundles.size(), 1);
        QCOMPARE(json::string(newer.bundles.first().at("total_fcfa")), QStringLiteral("30.00"));
        // The older keys are minor units of the product's currency too.
        const Json older = jsonOf(R"({"three_installment_each_fcfa": 900, "bundle_quantity": 5, "bundle_price_fcfa": 10000})");
        const KavelinCatalogTerms read = catalogTermsOfProduct(older, QStringLiteral("USD"));
        // The older key holds only the amount, so the count of 3 and the discount of 0 are
        // supplied by the reading.
        QCOMPARE(QString::fromUtf8(json::dump(read.installments.first())),
                 QStringLiteral(R"({"count":3,"fixed_each_fcfa":"9.00","discount_percent":0})"));
        QCOMPARE(QString::fromUtf8(json::dump(read.bundles.first())), QStringLiteral(R"({"quantity":5,"total_fcfa":"100.00"})"));
        // Saving must restore the stored numbers, 900 from "9.00" and 10000 from "100.00". A
        // conversion on one side only would shift the price by a factor of 100.
        const Json saved = catalogTermsForSave(read.installments, read.bundles, QStringLiteral("USD"));
        QCOMPARE(saved.at("installments").at(0).at("fixed_each_fcfa").get<qint64>(), 900);
        QCOMPARE(saved.at("bundles").at(0).at("total_fcfa").get<qint64>(), 10000);
    }
};

KAVELIN_TEST(CatalogAmountTest)
#include "catalog_amount_test.moc"
