#include "support/test_registry.h"

#include "queue_forms_fixture.h"

#include "queue_forms/pending_payment.h"
#include "queue_forms/pending_payment_repository.h"

#include <QDateTime>
#include <QTest>

using namespace kavelin::queue_forms;
using namespace queueformstest;

// The Queue Form's pages as the backend gives them: the call and its scope, the strict reader of
// a page and its rows, and a row's country and times.
class PendingPaymentTest final : public QObject {
    Q_OBJECT
    Backend _fx;

private slots:
    // Qt Test runs this before every data row, not once per slot, and skips the row if it fails.
    // The request check below takes the first recorded body, so it relies on no earlier row's call
    // being in the log.
    void init() { QVERIFY(_fx.start()); }

    void aPageIsReadInItsScope_data() {
        QTest::addColumn<bool>("workspaceMode");
        QTest::addColumn<QString>("country");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("answer"); // "": the stand-in's; else a scripted echo
        QTest::addColumn<QString>("failure");
        QTest::newRow("workspace, first page") << true << "" << 0 << "" << "";
        QTest::newRow("workspace, second page") << true << "" << 100 << "" << "";
        QTest::newRow("workspace, one country") << true << " 237 " << 0 << "" << "";
        QTest::newRow("integrated, every workspace") << false << "" << 0 << "" << "";
        // Without a workspace there is nothing to match the echo against, so a page naming some
        // workspace is accepted. In workspace mode the echo must be present and equal, as the next
        // two rows show.
        QTest::newRow("integrated, any echo") << false << "" << 0 << "other workspace" << "";
        QTest::newRow("workspace, no echo") << true << "" << 0 << "no workspace" << "PENDING_PAYMENT_SCOPE_INVALID";
        QTest::newRow("workspace, another echo") << true << "" << 0 << "other workspace" << "PENDING_PAYMENT_SCOPE_INVALID";
        QTest::newRow("not an object") << false << "" << 0 << "array" << "PENDING_PAYMENT_SCOPE_INVALID";
        QTest::newRow("blank country sent as null") << true << "   " << 0 << "" << "";
    }
    void aPageIsReadInItsScope() {
        QFETCH(bool, workspaceMode);
        QFETCH(QString, country);
        QFETCH(int, offset);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        if (!answer.isEmpty())
            _fx.server->onRpc(
                QStringLiteral("kavelin_queue_form_v1"),
                [answer](const standin::Request &) {
                    // "no workspace" matches neither branch, so its page goes out without a
                    // workspace_id.
                    if (answer == QLatin1String("array")) return standin::Response::json(Json::array());
                    Json page{{"total", 0}, {"rows", Json::array()}};
                    if (answer == QLatin1String("other workspace")) page["workspace_id"] = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
                    return standin::Response::json(page);
                },
                QStringLiteral("chat"));
        const QString workspace = workspaceMode ? QString::fromLatin1(kDouala) : QString();
        const PendingPaymentRepository repository(workspace, _fx.client, &_fx.clock);
        std::optional<PendingPaymentPage> page;
        // The coroutine reaches its captures through the temporary closure, which lives only to
        // the end of this statement. The task therefore has to finish inside awaitError and cannot
        // be stored and awaited later.
        const std::exception_ptr error = awaitError([&]() -> Task<void> { page = co_await repository.load(country, 0, offset); }());
        // A mismatch leaves the slot here, so page is dereferenced further down only after a load
        // that raised no error.
        QCOMPARE(failureOf(error), failure);
        // The request is checked for the failing rows too: a scope failure concerns the answer,
        // and the call has already gone out with the right parameters.
        const Json sent = _fx.bodiesTo("kavelin_queue_form_v1").first();
        QCOMPARE(sent["p_workspace_id"].is_null(), !workspaceMode);
        // The filter is trimmed before it is sent: " 237 " goes out as "237", and three spaces
        // become null, not an empty string.
        QCOMPARE(sent["p_country"].is_null(), country.trimmed().isEmpty());
        if (!country.trimmed().isEmpty()) QCOMPARE(json::string(sent["p_country"]), country.trimmed());
        QCOMPARE(sent["p_offset"].get<int>(), offset);
        QCOMPARE(sent["p_limit"].get<int>(), 100);
        QCOMPARE(sent["p_hours"].get<int>(), 0);
        QCOMPARE(json::string(sent["p_sort"]), QStringLiteral("date_asc"));
        // Scripted pages stop here, because their total of 0 and empty rows cannot meet the checks
        // on seeded data.
        if (!failure.isEmpty() || !answer.isEmpty()) return;
        // The seeded forms: more than one page, oldest first, every row pending.
        QVERIFY2(page->total > 100 || !country.trimmed().isEmpty(), qPrintable(QString::number(page->total)));
        // A full page holds 100 rows and the last one the remainder: with a total of 130, offset 0
        // gives 100 rows and offset 100 gives 30.
        QCOMPARE(page->rows.size(), qMin(100, page->total - offset));
        QVERIFY(page->checkedAt.has_value());
        // Equal times pass. The seed must give every row a signalAt, since both sides are
        // dereferenced.
        for (qsizetype i = 1; i < page->rows.size(); ++i) QVERIFY(*page->rows[i - 1].signalAt <= *page->rows[i].signalAt);
        for (const PendingPayment &row : page->rows) {
            QVERIFY(row.hasFormLabel);
            // An implication: a row whose identity is recognized may be pending only because its
            // PDF is missing.
            QVERIFY(!row.identityRecognized || row.missingPdf);
            if (!country.trimmed().isEmpty()) QCOMPARE(pendingCountryName(row.phone), QStringLiteral("Cameroun"));
        }
    }

    void theReaderIsStrictWhereItMatters_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("failure"); // "": read
        QTest::addColumn<QString>("read");    // what the first row reads as
        // The total is inserted as raw text, so a row can pass a fraction such as 2.9; %2 becomes
        // the content of the rows array.
        const QString ok = QStringLiteral(R"({"total":%1,"rows":[%2]})");
        QTest::newRow("no total") << R"({"rows":[]})" << "Total absent." << "";
        QTest::newRow("total as text") << R"({"total":"3","rows":[]})" << "Total absent." << "";
        QTest::newRow("total past an int") << R"({"total":1e308,"rows":[]})" << "Total invalide." << "";
        // 2147483648 is one more than the largest 32-bit int, so this row pins the exact upper
        // bound.
        QTest::newRow("total of 2^31") << R"({"total":2147483648,"rows":[]})" << "Total invalide." << "";
        QTest::newRow("negative total") << R"({"total":-1,"rows":[]})" << "Total invalide." << "";
        QTest::newRow("no rows") << R"({"total":3})" << "Lignes absentes." << "";
        QTest::newRow("rows not an array") << R"({"total":3,"rows":{}})" << "Lignes absentes." << "";
        QTest::newRow("author badge a number") << ok.arg("1", R"({"author_badge_text":7})") << "Champ author_badge_text invalide." << "";
        QTest::newRow("author name an object") << ok.arg("1", R"({"author_display_name":{}})") << "Champ author_display_name invalide." << "";
        QTest::newRow("author colour a boolean") << ok.arg("1", R"({"author_color_hex":true})") << "Champ author_color_hex invalide." << "";
        QTest::newRow("labels a text") << ok.arg("1", R"({"labels":"Form"})") << "Champ labels invalide." << "";
        QTest::newRow("products an object") << ok.arg("1", R"({"products":{}})") << "Champ products invalide." << "";
        // The fraction is cut, 2.9 to 2, and the numeric id 12 becomes text. Null labels and
        // products read as empty lists, where a wrong type is refused. An absent name reads as
        // Contact and an absent PDF flag as missing.
        QTest::newRow("defaults") << ok.arg("2.9", R"(7,{"conversation_id":12,"labels":null,"products":null})") << ""
                                  << "total=2 id=12 name=Contact phone= assigned=- pdf=missing labels= products= colours=";
        // The text "true" does not count as a boolean, so assigned stays unset. Label names keep
        // their spaces and duplicates, while colour keys are trimmed and the last VIP colour wins.
        // The lone colon is a colour entry with an empty key and value. Among products the blank
        // is dropped and 5 becomes text.
        QTest::newRow("kinds kept or dropped")
            << ok.arg("1", R"({"display_name":"Awa","author_assigned":"true","missing_pdf":false,"has_form_label":"true",)"
                           R"("identity_recognized":true,"labels":[{"name":" Form ","color":"#9B51E0"},{"name":"  "},"x",)"
                           R"({"name":"VIP","color_hex":"#111111","color":"#222222"},{"name":"VIP","color_hex":"#333333"}],)"
                           R"("products":[" ","Formation QVTR 2026",5]})")
            << "" << "total=1 id= name=Awa phone= assigned=- pdf=found labels= Form |VIP|VIP products=Formation QVTR 2026|5 colours=:|Form:#9B51E0|VIP:#333333";
    }
    void theReaderIsStrictWhereItMatters() {
        QFETCH(QString, page);
        QFETCH(QString, failure);
        QFETCH(QString, read);
        std::optional<PendingPaymentPage> result;
        QString error;
        // Only the reader's own format error is caught; malformed JSON in a row would escape the
        // slot instead of being compared as a failure.
        try {
            result = PendingPaymentPage::fromMap(json::readOrThrow(page.toUtf8()));
        } catch (const PendingPaymentFormatError &e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, failure);
        if (!result) return;
        const PendingPayment &row = result->rows.first();
        QStringList colours;
        for (auto it = row.labelColors.begin(); it != row.labelColors.end(); ++it) colours << it.key() + QLatin1Char(':') + it.value();
        // Sorting makes the text independent of the map's iteration order.
        colours.sort();
        // The total fills %1 first, then a single call fills %2 to %9 together, so a percent sign
        // in a field is not taken for a marker.
        const QString seen = QStringLiteral("total=%1 id=%2 name=%3 phone=%4 assigned=%5 pdf=%6 labels=%7 products=%8 colours=%9")
                                 .arg(result->total)
                                 .arg(row.conversationId, row.displayName, row.phone,
                                      row.authorAssigned ? (*row.authorAssigned ? "yes" : "no") : "-", row.missingPdf ? "missing" : "found",
                                      row.labels.join(QLatin1Char('|')), row.products.join(QLatin1Char('|')), colours.join(QLatin1Char('|')));
        QCOMPARE(seen, read);
        QCOMPARE(result->rows.size(), 1); // the element that is not an object is skipped
    }

    void theCountryOfAPhone_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("iso"); // "": none
        QTest::newRow("Cameroon") << "+237 6 70 00 00 01" << "Cameroun" << "CM";
        QTest::newRow("Mauritania") << "+222 22 00 00 00" << "Mauritanie" << "MR";
        QTest::newRow("Côte d'Ivoire") << "+225 07 00 00 00 00" << "Côte d’Ivoire" << "CI";
        QTest::newRow("Senegal") << "+221770000000" << "Sénégal" << "SN";
        // The name falls back to the ISO code when the table has no entry for the number.
        QTest::newRow("Germany, not in the table") << "+49 151 0000000" << "DE" << "DE";
        // With the 00 prefix the ISO code is still found but the table name is not, so the name is
        // CM where +237 gives Cameroun.
        QTest::newRow("Cameroon through 00") << "00237670000001" << "CM" << "CM";
        QTest::newRow("United Arab Emirates, the longer code first") << "+971 50 000 0000" << "Émirats arabes unis" << "AE";
        QTest::newRow("empty") << "" << "Pays non renseigné" << "";
    }
    void theCountryOfAPhone() {
        QFETCH(QString, phone);
        QFETCH(QString, name);
        QFETCH(QString, iso);
        QCOMPARE(pendingCountryName(phone), name);
        QCOMPARE(pendingCountryIso(phone).value_or(QString()), iso);
    }

    void theTimesOfARow() {
        PendingPayment row;
        QCOMPARE(pendingPaymentTime(row), QStringLiteral("—"));
        QCOMPARE(pendingPaymentDate(row), QStringLiteral("—"));
        // Built in local time, so the expected 09:03 does not depend on the machine's time zone.
        // The 5th of January also shows that the day comes before the month.
        row.signalAt = Instant::fromDateTime(QDateTime(QDate(2024, 1, 5), QTime(9, 3), Qt::LocalTime));
        QCOMPARE(pendingPaymentTime(row), QStringLiteral("09:03"));
        QCOMPARE(pendingPaymentDate(row), QStringLiteral("05/01/2024 09:03"));
        QCOMPARE(pendingCountries().first().label, QStringLiteral("Tous les pays"));
        // The count includes the leading "Tous les pays" entry, so 29 others follow it; adding a
        // country means changing this number.
        QCOMPARE(pendingCountries().size(), 30);
    }
};

// Because the Q_OBJECT class is defined in a .cpp, its generated moc code has to be included after
// the class, as the next line does.
KAVELIN_TEST(PendingPaymentTest)
#include "pending_payment_test.moc"
