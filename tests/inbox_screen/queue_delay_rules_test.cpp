/*
 * Feeds fixed numbers, typed texts and hand-built exceptions to the helper functions of the form
 * and compares the answers with values written out in tables. A slot with a partner named after it
 * plus _data runs once per row of that partner, so a new case is a new row, filled in the order of
 * the addColumn calls. Failures take a longer path: a row names a kind, errorOf turns it into an
 * exception, and QueueDelayFormErrorSupport reads that one exception for the message, the class
 * name and the technical details.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_form_errors.h"
#include "queue_delay/queue_delay_price_math.h"
#include "queue_delay/relances_repository.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::relance;

namespace qdlrules {

// An error of each kind the form meets, from a short description.
std::exception_ptr errorOf(const QString &kind, const QString &text, const QString &code = {}) {
    // The code reaches the backend kind alone, and the contract kind drops the text as well. A
    // kind that matches no line, such as the "other" of the tables, ends as a plain
    // std::runtime_error, so a mistyped kind does not fail here.
    if (kind == "timeout") return std::make_exception_ptr(TimeoutError(text, seconds(10)));
    if (kind == "backend") return std::make_exception_ptr(supabase::PostgrestException(code, text, QString(), QString(), 400));
    if (kind == "state") return std::make_exception_ptr(RelanceStateError(text));
    if (kind == "transport") return std::make_exception_ptr(supabase::TransportException(text));
    if (kind == "contract") return std::make_exception_ptr(kavelin::mature_workspace::KavelinQdlSaveContractException());
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

QString plain(QString text) {
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace qdlrules

// The price arithmetic of the Queue Delay form, and how every failure is told to the agent.
class QueueDelayRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // The rows fit two steps. Under 10 000 the amount goes to the nearest hundred: 4940 gives
    // 4900. From 10 000 on it goes to the nearest ten thousand, less one thousand: 14999 gives
    // 10000 - 1000 = 9000 and 15000 gives 20000 - 1000 = 19000. A negative amount mirrors the
    // positive one.
    void marketingRounding_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("rounded");
        // The row name comes from %g, which keeps six significant digits. Amounts below a million
        // stay readable and distinct; 1000000 would be named 1e+06.
        for (const auto &[amount, rounded] : QList<std::pair<double, double>>{{49, 0},           {50, 100},         {4940, 4900},
                                                                             {9950, 10000},     {10000, 9000},     {14999, 9000},
                                                                             {15000, 19000},    {25000, 29000},    {250000, 249000},
                                                                             {990000, 989000},  {995000, 999000},  {-25000, -29000},
                                                                             {0, 0}})
            QTest::addRow("%g", amount) << amount << rounded;
    }
    void marketingRounding() {
        QFETCH(double, amount);
        QFETCH(double, rounded);
        QCOMPARE(marketingRoundFcfa(amount), rounded);
    }

    // The answer is the whole percent whose rounded price lies closest to the target. For 700 000,
    // 29 % leaves 702900, rounded to 700000 - 1000 = 699000, which is 1000 away; 28 % gives 709000
    // and 30 % gives 689000, both further off.
    void discountsAndTheirInference_data() {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("base");
        QTest::addColumn<double>("computed");
        QTest::addColumn<double>("distance");
        QTest::addColumn<int>("percent");
        QTest::newRow("the base") << 990000.0 << 990000.0 << 989000.0 << 1000.0 << 0;
        QTest::newRow("700 000") << 700000.0 << 990000.0 << 699000.0 << 1000.0 << 29;
        QTest::newRow("500 000") << 500000.0 << 990000.0 << 499000.0 << 1000.0 << 49;
        QTest::newRow("free") << 0.0 << 990000.0 << 0.0 << 0.0 << 100;
        // No discount can reach a target above the base, so 0 % stays the closest: 1200000 -
        // 989000 = 211000.
        QTest::newRow("above the base") << 1200000.0 << 990000.0 << 989000.0 << 211000.0 << 0;
        // From 66 % (34000 left) to 75 % (25000 left) the rounded price is 29000, an exact hit,
        // and the smallest of these percents must be reported.
        QTest::newRow("tie keeps the smaller") << 29000.0 << 100000.0 << 29000.0 << 0.0 << 66;
    }
    void discountsAndTheirInference() {
        QFETCH(double, target);
        QFETCH(double, base);
        QFETCH(double, computed);
        QFETCH(double, distance);
        QFETCH(int, percent);
        // The outer parentheses keep the preprocessor from splitting the braced value at its
        // commas.
        QCOMPARE(inferDiscountPercent(target, base), (QueueDelayDiscountInference{computed, distance, percent}));
        QCOMPARE(discountPriceFcfa(990000, 10), 889000.0);
        QCOMPARE(discountPriceFcfa(990000, 25), 739000.0);
    }

    // An instalment is the price with a surcharge, divided by the count, rounded to a whole
    // thousand and lowered by 100. For five payments 250000 * 1.29 / 5 = 64500, rounded to 65000,
    // gives 64900. The three-payment column fits 18 %: 990000 * 1.18 / 3 = 389400, so 389000 - 100
    // = 388900.
    void instalments_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("three");
        QTest::addColumn<double>("five");
        QTest::newRow("100 000") << 100000.0 << 38900.0 << 25900.0;
        QTest::newRow("250 000") << 250000.0 << 97900.0 << 64900.0;
        QTest::newRow("500 000") << 500000.0 << 196900.0 << 128900.0;
        QTest::newRow("990 000") << 990000.0 << 388900.0 << 254900.0;
    }
    void instalments() {
        QFETCH(double, price);
        QFETCH(double, three);
        QFETCH(double, five);
        QCOMPARE(installmentEachFcfa(3, price), three);
        QCOMPARE(installmentEachFcfa(5, price), five);
        // Four payments have no column, so the formula is repeated here and must change with the
        // rate: 100000 * 1.29 / 4 = 32250 gives 32000 - 100 = 31900.
        QCOMPARE(installmentEachFcfa(4, price), relanceRound(price * 1.29 / 4 / 1000) * 1000 - 100); // every count but 3: 29 %
    }

    void typedAmounts_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("grouped FCFA") << "fcfa" << "990 000 FCFA" << "990000";
        QTest::newRow("no-break blanks") << "fcfa" << QString("1\u00A0500\u202F000") << "1500000";
        QTest::newRow("decimal comma") << "fcfa" << "1,5" << "1.5";
        // A single comma is read as the decimal sign, but with two points the text is refused and
        // not taken for grouped thousands.
        QTest::newRow("two points") << "fcfa" << "1.000.000" << "none";
        QTest::newRow("letters only") << "fcfa" << "gratuit" << "none";
        QTest::newRow("lone minus") << "fcfa" << "-" << "none";
        QTest::newRow("minus inside") << "fcfa" << "12-3" << "none";
        // A percentage out of range is pulled back to 0 or 100, where an unreadable amount gives
        // no value at all.
        QTest::newRow("percent above") << "percent" << "150" << "100";
        QTest::newRow("percent below") << "percent" << "-5" << "0";
        QTest::newRow("percent decimal") << "percent" << "12,5" << "12.5";
        // 24.9995 lies 0.0005 from 25 and is shown whole; 24.99 lies 0.01 away and keeps its
        // decimals.
        QTest::newRow("input near integer") << "input" << "24.9995" << "25";
        QTest::newRow("input decimal") << "input" << "24.99" << "24.99";
        QTest::newRow("input large") << "input" << "990000" << "990000";
    }
    void typedAmounts() {
        QFETCH(QString, reader);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Twelve significant digits are asked for because the default six would print 1500000 as
        // 1.5e+06.
        const auto shown = [](std::optional<double> v) { return v ? QString::number(*v, 'g', 12) : QStringLiteral("none"); };
        // A reader name that fits none of these three lines would let its row pass with nothing
        // checked.
        if (reader == "fcfa") QCOMPARE(shown(parseFcfaInput(text)), expected);
        if (reader == "percent") QCOMPARE(shown(parsePercentInput(text)), expected);
        if (reader == "input") QCOMPARE(formatNumberInput(text.toDouble()), expected);
    }

    void anAgreedPriceOfTheWorkspaceCatalog_data() {
        QTest::addColumn<bool>("withThreeX");
        QTest::addColumn<double>("agreed");
        QTest::newRow("both plans") << true << 890000.0;
        QTest::newRow("no 3-payment total") << false << 890000.0;
        QTest::newRow("above the catalog") << true << 1100000.0;
    }
    void anAgreedPriceOfTheWorkspaceCatalog() {
        QFETCH(bool, withThreeX);
        QFETCH(double, agreed);
        // The 3-payment plan is known by its total alone and is missing from the list. The totals
        // are instalments times their count: 5 * 254900 = 1274500 and 3 * 388900 = 1166700.
        Json raw{{"catalog_mode", "workspace"}, {"price_fcfa", 990000}, {"five_x_total_fcfa", 1274500},
                 {"installment_plans", Json::array({Json{{"count", 5}, {"label", "5 fois"}}, Json{{"count", 2}}})}};
        if (withThreeX) raw["three_x_total_fcfa"] = 1166700;
        const QDateTime now(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC);
        const QueueDelayPriceSnapshot out =
            workspaceQueueDelayAgreedPrice(QueueDelayPriceSnapshot::fromMap(raw), QueueDelayPriceSource::manualAmount, agreed, now);
        QCOMPARE(out.priceFcfa, std::optional<double>(agreed));
        QCOMPARE(out.oldPriceFcfa, std::optional<double>(990000));
        QCOMPARE(out.priceSource, QStringLiteral("manual_amount"));
        QVERIFY(out.priceIsManual);
        // A price agreed above the catalog is kept and gives a negative discount: (990000 -
        // 1100000) / 990000 is about -11.1 %.
        QCOMPARE(*out.discountPercent < 0, agreed > 990000);
        QVERIFY(json::member(out.raw, "catalog_snapshot") == raw);
        const Json &plans = out.raw["installment_plans"];
        // Plan totals follow the price in proportion: 1274500 * 890000 / 990000 = 1145762.6,
        // rounded to 1145763. The instalment is cut down, not rounded: 1145763 / 5 = 229152.6
        // gives 229152.
        if (agreed == 890000) {
            QVERIFY(qAbs(*out.discountPercent - 10.1010101) < 1e-6);
            QCOMPARE(out.fiveXTotalFcfa, std::optional<double>(1145763));
            QCOMPARE(out.fiveXEachFcfa, std::optional<double>(229152));
            if (withThreeX) {
                QCOMPARE(out.threeXTotalFcfa, std::optional<double>(1048852));
                QCOMPARE(out.threeXEachFcfa, std::optional<double>(349617));
                // The last payment takes up what the cut leaves, so that the three add up to the
                // total: 1048852 - 2 * 349617 = 349618.
                QCOMPARE(plans[0]["last_fcfa"].get<qint64>(), 349618);
            }
        }
        // At most the 3- and 5-payment plans, in that order; other counts dropped, labels kept.
        QCOMPARE(int(plans.size()), withThreeX ? 2 : 1);
        QVERIFY(plans[plans.size() - 1]["label"] == Json("5 fois"));
        if (!withThreeX) {
            // With no 3-payment total in the catalog, none may be worked out from the agreed
            // price.
            QVERIFY(out.raw["three_x_total_fcfa"].is_null() && out.raw["three_x_each_fcfa"].is_null() && out.raw["three_x"].is_null());
            QVERIFY(!out.threeXText);
        }
    }

    void everyFailureIsToldInFrench_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<bool>("details");
        // Must stay the same text as the fallback passed in everyFailureIsToldInFrench, since rows
        // that match no rule expect it back.
        const QString fallback = QStringLiteral("Impossible de charger le prix du produit.");
        // The type of the exception counts before its text: in a backend error PHONE_REQUIRED has
        // a message of its own.
        QTest::newRow("time-out wins") << "timeout" << "PHONE_REQUIRED" << "" << false
                                       << "Le serveur met plus de temps que prévu. Réessayez." << "timeout" << true;
        QTest::newRow("schema not exposed") << "backend" << "The schema must be one of the following: public" << "PGRST106" << false
                                            << "Le module Relance n’est pas encore disponible côté serveur." << "schema_exposure" << false;
        QTest::newRow("host lookup") << "other" << "Failed Host Lookup: 'x'" << "" << false << "Connexion indisponible" << "network" << true;
        QTest::newRow("transport") << "transport" << "Connection refused" << "" << false << "Connexion indisponible" << "network" << true;
        // Code and words together give the class "permission"; the code alone, in the next row,
        // gives "postgrest:42501". The message is the same for both.
        QTest::newRow("privilege by code and words") << "backend" << "permission denied for function x" << "42501" << false
                                                     << "Permission serveur insuffisante pour charger ces informations." << "permission" << true;
        QTest::newRow("privilege by code") << "backend" << "refusé" << "42501" << false
                                           << "Permission serveur insuffisante pour charger ces informations." << "postgrest:42501" << true;
        // Outside a backend error the words still set the class, but the message stays the
        // fallback.
        QTest::newRow("words outside the backend") << "other" << "permission denied" << "" << false << fallback << "permission" << true;
        QTest::newRow("phone, manual") << "backend" << "PHONE_REQUIRED" << "P0001" << true
                                       << "Veuillez saisir le numéro de téléphone du prospect." << "postgrest:P0001" << true;
        QTest::newRow("phone, conversation") << "backend" << "PHONE_REQUIRED" << "P0001" << false
                                             << "Téléphone introuvable pour cette conversation." << "postgrest:P0001" << true;
        // PHONE_REQUIRED is matched in its exact case, unlike the words for a missing product in
        // the next row.
        QTest::newRow("code word in lower case") << "backend" << "phone_required" << "P0001" << false << "Erreur serveur." << "postgrest:P0001" << true;
        QTest::newRow("missing product, any case") << "backend" << "Missing Product" << "P0001" << false
                                                   << "Aucun produit configuré pour cette workspace." << "postgrest:P0001" << true;
        QTest::newRow("Galbern price") << "backend" << "GALBERN_PRICE_NOT_FOUND" << "P0001" << false
                                       << "Configuration Galbern introuvable pour ce pays ou produit." << "postgrest:P0001" << true;
        QTest::newRow("save contract") << "contract" << "" << "" << false
                                       << "Queue Delay n'a pas été confirmé par le serveur. Aucune réussite n'est affichée."
                                       << "KavelinQdlSaveContractException" << true;
        QTest::newRow("workspace mismatch") << "backend" << "RELANCE_QDL_WORKSPACE_MISMATCH" << "P0001" << false
                                            << "Cette conversation ne correspond pas au workspace actif." << "postgrest:P0001" << true;
        QTest::newRow("label missing") << "state" << "QUEUE_DELAY_LABEL_MISSING" << "" << false
                                       << "Étiquette Queue Delay introuvable côté serveur." << "StateError" << true;
        QTest::newRow("unknown backend error") << "backend" << "boom" << "XX000" << false << "Erreur serveur." << "postgrest:XX000" << true;
        QTest::newRow("backend error without code") << "backend" << "boom" << "" << false << "Erreur serveur." << "postgrest:null" << true;
        QTest::newRow("unknown failure") << "other" << "boom" << "" << false << fallback << "runtime_error" << true;
        QTest::newRow("blank failure") << "other" << "  " << "" << false << fallback << "runtime_error" << false;
    }
    void everyFailureIsToldInFrench() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(bool, manual);
        QFETCH(QString, message);
        QFETCH(QString, errorClass);
        QFETCH(bool, details);
        const std::exception_ptr error = qdlrules::errorOf(kind, text, code);
        QCOMPARE(QueueDelayFormErrorSupport::friendlyErrorMessage(error, QStringLiteral("Impossible de charger le prix du produit."), manual),
                 message);
        QCOMPARE(QueueDelayFormErrorSupport::errorClass(error), errorClass);
        QCOMPARE(QueueDelayFormErrorSupport::technicalErrorDetails(error).has_value(), details);
    }

    // The service's name is replaced by "serveur" whatever its case, which is why "serveur
    // refused" is looked for, and the host of the address must not reach the agent.
    void technicalDetailsAreCleaned() {
        const std::exception_ptr error = qdlrules::errorOf("backend", "SUPABASE refused: postgrest rule at https://abc.supabase.co/rest", "XX000");
        const QString details = *QueueDelayFormErrorSupport::technicalErrorDetails(error);
        QVERIFY2(details.startsWith(QStringLiteral("Erreur serveur(")), qPrintable(details));
        QVERIFY2(!details.contains(QStringLiteral("supabase"), Qt::CaseInsensitive), qPrintable(details));
        QVERIFY2(!details.contains(QStringLiteral("postgrest"), Qt::CaseInsensitive), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("serveur refused"), Qt::CaseInsensitive), qPrintable(details));
        QVERIFY2(!details.contains(QStringLiteral("abc.")), qPrintable(details));
    }
};

KAVELIN_TEST(QueueDelayRulesTest)
#include "queue_delay_rules_test.moc"
