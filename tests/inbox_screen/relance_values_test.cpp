/*
 * Pins how loosely typed server JSON becomes values, texts and records, using QtTest slots. Most
 * slots have a twin ending in _data: QtTest runs the slot once per row added there, and QFETCH
 * takes the row's columns by name. Results of different types are turned into text first, so that
 * one column can hold what every row expects. Fixtures are JSON texts parsed just before use, and
 * formatted amounts have their blanks made plain before they are compared.
 */
#include "support/test_registry.h"

#include "queue_delay/relance_records.h"
#include "queue_delay/relances_repository.h"

#include <QTest>

using namespace kavelin::relance;

namespace relancevalues {

Json parsed(const char *text) { return json::readOrThrow(QByteArray(text)); }

// An absent value gets a text of its own, so that a reader returning no value can be told from one
// returning an empty string.
QString shown(const std::optional<QString> &value) { return value ? *value : QStringLiteral("<none>"); }
// Twelve significant digits keep large whole amounts out of exponent notation: 1234567 stays as it
// is, where the default six digits would give 1.23457e+06. The 'g' format also drops trailing
// zeros, so 3.0 is shown as "3".
QString shown(const std::optional<double> &value) { return value ? QString::number(*value, 'g', 12) : QStringLiteral("<none>"); }
QString shown(const std::optional<bool> &value) { return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("<none>"); }

// French grouping uses the locale's own blank: compare with plain spaces.
QString plain(QString text) {
    // Both the narrow no-break space (U+202F) and the no-break space (U+00A0) are replaced, since
    // which of them groups digits depends on the locale data in use. Without this, a row expecting
    // "1 235 FCFA" typed with ordinary spaces would not match.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace relancevalues

// The lenient readers, the formats, the country names and the records read from server maps.
class RelanceValuesTest final : public QObject {
    Q_OBJECT
private slots:
    void readersNeverFail_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("value"); // JSON
        QTest::addColumn<QString>("expected");
        QTest::newRow("bool YES") << "bool" << R"(text:  YES )" << "true";
        QTest::newRow("bool No") << "bool" << R"(text:No)" << "false";
        QTest::newRow("bool 2") << "bool" << R"(text:2)" << "<none>";
        QTest::newRow("bool number 1") << "bool" << "1" << "true";
        QTest::newRow("bool null") << "bool" << "null" << "<none>";
        // A comma counts as the decimal mark, so "1,5" gives 1.5, but a blank between digits makes
        // the text unreadable: "1 000" gives no value at all, neither 1 nor 1000.
        QTest::newRow("double comma") << "double" << R"(text:1,5)" << "1.5";
        QTest::newRow("double grouped") << "double" << R"(text:1 000)" << "<none>";
        QTest::newRow("double empty") << "double" << R"(text:)" << "<none>";
        QTest::newRow("double integer") << "double" << "3" << "3";
        // Common text-to-number conversions accept "inf". The reader has to turn it down, or an
        // infinite amount could go on into prices and formats.
        QTest::newRow("double infinity text") << "double" << R"(text:inf)" << "<none>";
        QTest::newRow("string number") << "string" << "12" << "12";
        QTest::newRow("string blank") << "string" << R"(text:   )" << "<none>";
        QTest::newRow("string trimmed") << "string" << R"(text:  Awa )" << "Awa";
        // This is 2^64 - 1, above the largest signed 64-bit number, 9223372036854775807. Read as
        // signed it would wrap, and read as a double it would lose digits, so the expected text
        // proves that it is kept unsigned.
        QTest::newRow("string above the signed range") << "string" << "18446744073709551615" << "18446744073709551615";
        QTest::newRow("string negative") << "string" << "-42" << "-42";
        QTest::newRow("string real") << "string" << "2.5" << "2.5";
        QTest::newRow("string of a map") << "string" << R"({"a":[1,true]})" << R"({"a":[1,true]})";
        // The same inputs as some rows above, read through the overload that takes the root of a
        // parsed document; both overloads have to agree.
        QTest::newRow("in place above the signed range") << "string in place" << "18446744073709551615" << "18446744073709551615";
        QTest::newRow("in place trimmed") << "string in place" << R"(text:  Awa )" << "Awa";
        QTest::newRow("in place of a map") << "string in place" << R"({"a":[1,true]})" << R"({"a":[1,true]})";
        QTest::newRow("map of JSON text") << "map" << R"(text:{"a":1})" << R"({"a":1})";
        // A string is parsed as JSON, but the result counts only if it is a map. A list, broken
        // text or a bare number all give the empty map.
        QTest::newRow("map of JSON list") << "map" << R"(text:[1,2])" << "{}";
        QTest::newRow("map malformed") << "map" << R"(text:{oops)" << "{}";
        QTest::newRow("map of number") << "map" << "4" << "{}";
        // Items that are not maps are dropped and the order of the others is kept: four items go
        // in, two come out.
        QTest::newRow("list keeps maps") << "list" << R"([{"a":1},2,"x",{"b":2}])" << R"([{"a":1},{"b":2}])";
        QTest::newRow("list of JSON text") << "list" << R"(text:[{"a":1}])" << R"([{"a":1}])";
        QTest::newRow("list malformed") << "list" << R"(text:[oops)" << "[]";
    }
    void readersNeverFail() {
        QFETCH(QString, reader);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // "text:" marks a JSON text sent as a string value.
        const Json input = value.startsWith("text:") ? Json(value.mid(5)) : json::readOrThrow(value.toUtf8());
        QString got;
        // The reader name matches at most one branch. A misspelled name leaves got empty, and as
        // no row expects an empty text, that row fails.
        if (reader == "bool") got = relancevalues::shown(readRelanceBool(input));
        if (reader == "double") got = relancevalues::shown(readRelanceDouble(input));
        if (reader == "string") got = relancevalues::shown(relanceReadString(input));
        if (reader == "string in place") {
            // The input is written out and parsed again, because this overload reads from a
            // document and not from a Json value. The document is a named local so that it lives
            // until the read of its root is over.
            const json::Document document = json::readDocumentOrThrow(json::dump(input));
            got = relancevalues::shown(relanceReadString(document.root()));
        }
        if (reader == "map") got = QString::fromUtf8(json::dump(readRelanceMap(input)));
        if (reader == "list") {
            Json list = Json::array();
            // The returned items are put back into one JSON array, so that their number, order and
            // content are compared as a single text.
            for (const Json &item : readRelanceList(input)) list.push_back(item);
            got = QString::fromUtf8(json::dump(list));
        }
        QCOMPARE(got, expected);
    }

    void datesAndTheirParameters() {
        // A plain day, and a UTC midnight, are the local midnight of that calendar day.
        const QDateTime localMidnight(QDate(2025, 3, 7), QTime(0, 0), Qt::LocalTime);
        QCOMPARE(*readRelanceDate(Json("2025-03-07")), localMidnight);
        QCOMPARE(*readRelanceDate(Json("2025-03-07T00:00:00Z")), localMidnight);
        // QDateTime equality compares instants and ignores the time spec. On a machine set to UTC
        // the comparison above would hold for a UTC value too, so the spec needs its own check.
        QCOMPARE(readRelanceDate(Json("2025-03-07T00:00:00Z"))->timeSpec(), Qt::LocalTime);
        // Any other time stays as sent, UTC included.
        const std::optional<QDateTime> utc = readRelanceDate(Json("2025-03-07T10:15:00Z"));
        QCOMPARE(*utc, QDateTime(QDate(2025, 3, 7), QTime(10, 15), Qt::UTC));
        QCOMPARE(utc->timeSpec(), Qt::UTC);
        // Text that is no date, and null, both give an empty optional instead of an invalid
        // QDateTime.
        QVERIFY(!readRelanceDate(Json("demain")));
        QVERIFY(!readRelanceDate(Json()));
        // The minute of a local time, in UTC; the local day.
        const QDateTime local(QDate(2025, 3, 7), QTime(9, 30, 45, 120), Qt::LocalTime);
        // Seconds and milliseconds are cut, not rounded: 09:30:45.120 is sent as 09:30:00.000. The
        // expected text goes through the machine's own zone, so the check holds anywhere; at UTC+1
        // it is 2025-03-07T08:30:00.000Z.
        QCOMPARE(relanceDateTimeParam(local),
                 QDateTime(QDate(2025, 3, 7), QTime(9, 30), Qt::LocalTime).toUTC().toString("yyyy-MM-ddTHH:mm:ss.000Z"));
        QCOMPARE(relanceDateParam(local), QStringLiteral("2025-03-07"));
        // Here the day is taken in the value's own time spec. Converted to local time at UTC+1,
        // 23:30 UTC on 31 December would already be 1 January 2026.
        QCOMPARE(relanceOwnDateParam(QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::UTC)), QStringLiteral("2025-12-31"));
    }

    void countryNames_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // A name that merely repeats the code, whatever its case, does not count as a name: "sn"
        // beside "SN" gives the built-in "Senegal".
        QTest::newRow("code sent as name") << "resolved" << "sn" << "SN" << "Senegal";
        // With neither a name nor a known code, the code itself is shown, so the result is not
        // blank.
        QTest::newRow("unknown code") << "resolved" << "" << "ZZ" << "ZZ";
        QTest::newRow("accented name kept") << "resolved" << "Côte d’Ivoire" << "CI" << "Côte d’Ivoire";
        // No code at all stands for Cameroun, the same default that a bare entry row gets with
        // country=CM.
        QTest::newRow("empty code") << "iso2" << "" << "" << "Cameroun";
        // The code is trimmed and upper-cased before the lookup, so " fr " finds FR.
        QTest::newRow("built-in code lower") << "iso2" << "" << " fr " << "France";
        QTest::newRow("fallback name") << "fallback" << " Gabon " << "GA" << "Gabon";
        QTest::newRow("fallback CM") << "fallback" << "" << "CM" << "Cameroun";
        // This rule is narrower than the first one: without a name it turns CM into "Cameroun" but
        // leaves SN as it is, although the "resolved" rule knows Senegal.
        QTest::newRow("fallback other code") << "fallback" << "" << "SN" << "SN";
    }
    void countryNames() {
        QFETCH(QString, rule);
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        // A comparison runs just for a rule name that matches, so new rows have to use one of
        // these three. The iso2 rule does not look at the name column.
        if (rule == "resolved") QCOMPARE(relanceResolvedCountryName(name, code), expected);
        if (rule == "iso2") QCOMPARE(relanceCountryNameForIso2(code), expected);
        if (rule == "fallback") QCOMPARE(relanceFallbackCountryName(name, code), expected);
    }

    void theCountryListIsNeverEmpty_data() {
        QTest::addColumn<QString>("server"); // JSON list of country rows
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("check"); // code=name/currency
        // With no server rows the result is the sixteen built-in countries, sorted by name from
        // Benin to Togo.
        QTest::newRow("nothing: the sixteen") << "[]" << "Benin" << "Togo" << 16 << "CA=Canada/CAD";
        // Server rows are merged by code, so a known code leaves the count at 16. A name equal to
        // the code is no improvement, and "Senegal" stays with its currency.
        QTest::newRow("code as name keeps the built-in") << R"([{"code_iso2":"SN","name":"SN"}])" << "Benin" << "Togo" << 16 << "SN=Senegal/FCFA";
        QTest::newRow("no currency keeps the built-in") << R"([{"code_iso2":"CM","name":"Cameroun"}])" << "Benin" << "Togo" << 16 << "CM=Cameroun/FCFA";
        // A code outside the built-in list is added, which makes 17, and is upper-cased. It may
        // lack a currency, since there is no built-in one to keep.
        QTest::newRow("a new code") << R"([{"code_iso2":"gn","name":"Guinée"}])" << "Benin" << "Togo" << 17 << "GN=Guinée/<none>";
        // Names are ordered by character value, not by French alphabetical rules. É is U+00C9,
        // above every plain letter, so Égypte comes after Togo and not next to the other names in
        // E.
        QTest::newRow("an accented initial sorts after Z") << R"([{"code_iso2":"EG","name":"Égypte","currency":"EGP"}])" << "Benin" << "Égypte"
                                                           << 17 << "EG=Égypte/EGP";
    }
    void theCountryListIsNeverEmpty() {
        QFETCH(QString, server);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, count);
        QFETCH(QString, check);
        QList<RelanceCountryOption> rows;
        // Rows take two steps: the answer is first reduced to its list of maps, then each map
        // becomes an option. The fallbacks are merged in only after that.
        for (const Json &row : relanceListFromResponse(json::readOrThrow(server.toUtf8()))) rows << RelanceCountryOption::fromMap(row);
        const QList<RelanceCountryOption> countries = relanceCountryOptionsWithFallbacks(rows);
        QCOMPARE(countries.size(), count);
        QCOMPARE(countries.first().name, first);
        QCOMPARE(countries.last().name, last);
        // section('=', 0, 0) is the part before the first '=', so "CM=Cameroun/FCFA" gives "CM".
        // The country with that code is then written back in the same code=name/currency shape and
        // compared whole, so the code has to be one that the list contains.
        const QString code = check.section('=', 0, 0);
        for (const RelanceCountryOption &country : countries)
            if (country.iso2 == code) QCOMPARE(code + '=' + country.name + '/' + relancevalues::shown(country.currency), check);
    }

    void displayFormats_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // Halves go away from zero: 1234.5 gives 1 235, and -2.5 below gives -3. Rounding halves
        // to even would give 1 234 and -2.
        QTest::newRow("fcfa rounds half away") << "fcfa" << 1234.5 << "1 235 FCFA";
        QTest::newRow("fcfa negative half") << "fcfa" << -2.5 << "-3 FCFA";
        // A rate of 0 cannot be divided by, so the default of 655.96 is used: 655960 / 655.96 =
        // 1000. The next row passes that rate itself, and 1311920 / 655.96 = 2000.
        QTest::newRow("euro with rate 0") << "euro0" << 655960.0 << "~1 000 €";
        QTest::newRow("euro with its rate") << "euro" << 1311920.0 << "~2 000 €";
        QTest::newRow("discount decimals") << "discount" << 12.5 << "12,5%";
        // At most three decimals are kept, so 10.10101 becomes 10,101. Decimals that are zero are
        // not shown, which is why 25.0 gives "25%".
        QTest::newRow("discount three decimals") << "discount" << 10.10101 << "10,101%";
        QTest::newRow("discount whole") << "discount" << 25.0 << "25%";
        QTest::newRow("grouped amount") << "grouped" << 1500000.0 << "1 500 000";
    }
    void displayFormats() {
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QString got;
        if (format == "fcfa") got = formatFcfa(value);
        if (format == "euro0") got = formatEuroApprox(value, 0);
        if (format == "euro") got = formatEuroApprox(value, 655.96);
        if (format == "discount") got = formatDiscount(value);
        if (format == "grouped") got = relanceGroupedAmount(value);
        QCOMPARE(relancevalues::plain(got), expected);
        // These two do not depend on the row and run again with each one: an absent amount or date
        // is shown as a dash, not as zero or an empty text.
        QCOMPARE(formatFcfa(std::nullopt), QStringLiteral("—"));
        QCOMPARE(formatDateTimeShort(std::nullopt), QStringLiteral("—"));
    }

    void statusesAndNames() {
        QCOMPARE(relanceStatusLabel("no_interest"), QStringLiteral("Plus intéressé"));
        // A status that is not recognised is shown as it was sent. "Done" differs from "done" by
        // its case, so it does not become "Terminé".
        QCOMPARE(relanceStatusLabel("Done"), QStringLiteral("Done")); // exact comparison
        QCOMPARE(relanceStatusColor("done", Qt::red), QColor::fromRgba(0xFF0F766E));
        // "active" has no colour of its own and takes the one given by the caller, here red.
        QCOMPARE(relanceStatusColor("active", Qt::red), QColor(Qt::red));
        QCOMPARE(relanceCleanPersonName(QStringLiteral(" Awa 3j ")), QStringLiteral("Awa"));
        // Every day mark at the end goes, not just the last: "2J" is removed, then "12 jours".
        // Case does not matter, but a blank has to come before the number, as the glued name below
        // shows.
        QCOMPARE(relanceCleanPersonName(QStringLiteral("Awa Ngono 12 jours 2J")), QStringLiteral("Awa Ngono"));
        QCOMPARE(relanceCleanPersonName(QStringLiteral("Awa3j")), QStringLiteral("Awa3j")); // glued: kept
    }

    // An entry row read as sent, flat or with its nested snapshot, whatever the value types.
    void entriesFromServerRows_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("expected"); // field=value;…
        // These are the defaults of a row that holds nothing but its id. The snapshot gets a
        // product, a currency and a rate but no price, and counts as missing.
        QTest::newRow("bare row") << R"({"id":"e1"})"
                                  << "status=active;country=CM;product=Formation QVTR 2026;currency=FCFA;price=<none>;rate=655.96;missing=true;"
                                     "due=<none>;source=galbern_auto";
        // A price read from the flat text does not make the snapshot present: price=120000 still
        // goes with missing=true. The nested snapshot further down gives missing=false.
        QTest::newRow("flat price text") << R"({"id":"e1","country_iso2":"sn","galbern_price_text":"120 000 FCFA"})"
                                         << "country=SN;price=120000;missing=true";
        // Price texts are read more freely than plain numbers. The grouping blank and the currency
        // sign are dropped and the comma becomes the decimal mark, so "1 290,50 €" gives 1290.5,
        // where readRelanceDouble finds no value in "1 000".
        QTest::newRow("flat price text with decimals") << R"({"galbern_price_text":"1 290,50 €","galbern_currency":"EUR"})"
                                                       << "price=1290.5;currency=EUR";
        // When both are present the amount field decides: the result is 99000, although the text
        // says 120 000.
        QTest::newRow("flat amount wins over text") << R"({"galbern_price_fcfa":"99000","galbern_price_text":"120 000"})" << "price=99000";
        // The snapshot arrives as JSON text inside a string, and its rate is itself a string. Both
        // layers have to be undone to get rate=700.
        QTest::newRow("nested snapshot") << R"({"galbern_snapshot@text":{"country":"Sénégal","country_iso2":"sn","price_fcfa":890000,"eur_rate":"700"}})"
                                         << "country=SN;price=890000;rate=700;missing=false";
        // Each field is converted by itself, so one bad value does not spoil the row: the
        // unreadable date becomes absent while the id 12 turns into text, "yes" into true and
        // "12,5" into 12.5. The price source is trimmed and lower-cased before it is matched.
        QTest::newRow("mistyped values") << R"({"id":12,"due_date":"plus tard","price_is_manual":"yes","manual_price_fcfa":"12,5","price_source":" Manual_Amount "})"
                                         << "id=12;due=<none>;manual=true;manualPrice=12.5;source=manual_amount";
        QTest::newRow("unknown source") << R"({"price_source":"cadeau"})" << "source=galbern_auto";
        QTest::newRow("names") << R"({"display_name":"Awa 3j","first_name":"Awa"})" << "display=Awa;first=Awa";
        // Without a display name the first name stands in for it, and it is cleaned of its day
        // mark in the same way.
        QTest::newRow("name from first name") << R"({"first_name":"Binta 12 jours"})" << "display=Binta";
        QTest::newRow("label payload as text") << R"({"queue_delay_label_id":"l1","queue_delay_label_payload@text":{"name":"QDL"}})"
                                               << "label=l1;labelName=QDL";
    }
    void entriesFromServerRows() {
        QFETCH(QString, row);
        QFETCH(QString, expected);
        // A key ending in "@text" is sent as the JSON text of its value.
        Json map = Json::object();
        const Json given = json::readOrThrow(row.toUtf8());
        for (auto it = given.begin(); it != given.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            // chopped(5) takes off the five characters of "@text", so the reader sees the real key
            // with a string as its value. The row is rebuilt in a new map so that the marked key
            // does not reach the reader.
            if (key.endsWith("@text")) map[key.chopped(5).toStdString()] = QString::fromUtf8(json::dump(it.value())).toStdString();
            else map[it.key()] = it.value();
        }
        const QueueDelayEntry e = QueueDelayEntry::fromMap(map);
        // Each field is kept as text under a short name, which lets a row list just the fields it
        // is about. A new field needs a line here before a row can name it.
        QHash<QString, QString> got;
        got["id"] = e.id;
        got["status"] = e.status;
        got["country"] = e.priceSnapshot.countryIso2;
        got["product"] = e.priceSnapshot.productName;
        got["currency"] = e.priceSnapshot.currency;
        got["price"] = relancevalues::shown(e.priceSnapshot.priceFcfa);
        got["rate"] = QString::number(e.priceSnapshot.eurRate);
        got["missing"] = e.priceSnapshot.isMissing() ? "true" : "false";
        got["due"] = e.dueDate ? e.dueDate->toString(Qt::ISODate) : "<none>";
        got["source"] = queueDelayPriceSourceWire(e.priceSource);
        got["manual"] = e.priceIsManual ? "true" : "false";
        got["manualPrice"] = relancevalues::shown(e.manualPriceFcfa);
        got["display"] = e.displayName;
        got["first"] = e.firstName;
        got["label"] = relancevalues::shown(e.queueDelayLabelId);
        got["labelName"] = json::string(json::member(e.queueDelayLabelPayload, "name"));
        // Each pair is split at its first '=' and rebuilt with the value found, so a failure shows
        // the field's name beside both values. Fields that the row does not name are not checked.
        // As ';' separates the pairs, an expected value cannot contain one.
        for (const QString &pair : expected.split(';')) QCOMPARE(pair.section('=', 0, 0) + '=' + got.value(pair.section('=', 0, 0)), pair);
    }

    void theOtherRecords() {
        // A candidate's amounts fall back to its parsed map.
        const QueueDelayConversationOfferCandidate offer = QueueDelayConversationOfferCandidate::fromMap(
            relancevalues::parsed(R"({"id":"m1","parsed":{"one_shot_fcfa":95000,"three_x_each_fcfa":"37 000"},"discount_percent":5})"));
        QCOMPARE(offer.messageId, QStringLiteral("m1"));
        QCOMPARE(offer.oneShotFcfa, std::optional<double>(95000));
        QVERIFY(!offer.threeXEachFcfa); // "37 000" does not read
        // The title joins the one-shot amount and the discount. With neither of them, the next
        // line expects a dash in both places.
        QCOMPARE(relancevalues::plain(offer.displayTitle()), QStringLiteral("95 000 FCFA • 5%"));
        QCOMPARE(QueueDelayConversationOfferCandidate().displayTitle(), QStringLiteral("— • —"));
        // The seed: the first key that gives a text.
        const QueueDelayConversationSeed seed = QueueDelayConversationSeed::fromMap(
            relancevalues::parsed(R"({"conversation_id":"c1","phone_e164":"+221770000000","display_name":"Awa 2j","country_iso2":"sn","country":"SN"})"));
        QCOMPARE(seed.conversationId, QStringLiteral("c1"));
        QCOMPARE(seed.phone, QStringLiteral("+221770000000"));
        // The first name comes from display_name, as the map has no first name of its own, and
        // "Awa 2j" loses its day mark.
        QCOMPARE(seed.firstName, QStringLiteral("Awa"));
        QCOMPARE(seed.countryIso2, QStringLiteral("SN"));
        // The country field only repeats the code, so the built-in name replaces it.
        QCOMPARE(seed.countryName, QStringLiteral("Senegal"));
        // The map holds no channel, so this is the default.
        QCOMPARE(seed.channel, QStringLiteral("whatsapp"));
        // Product options: texts read as numbers; a bundle of one is no bundle.
        const QueueDelayProductOption bundle =
            QueueDelayProductOption::fromMap(relancevalues::parsed(R"({"name":" Pack ","unit_price_fcfa":"100000","bundle_quantity":3.7,"bundle_price_fcfa":270000})"));
        // The quantity is cut to a whole number, not rounded: 3.7 gives 3, not 4. The unit price
        // is read although it was sent as text.
        QCOMPARE(bundle.priceSummary(), QStringLiteral("100 000 FCFA • 3 pour 270 000 FCFA"));
        const QueueDelayProductOption single =
            QueueDelayProductOption::fromMap(relancevalues::parsed(R"({"name":"Pack","unit_price_fcfa":100000,"bundle_quantity":1,"bundle_price_fcfa":90000})"));
        QCOMPARE(single.priceSummary(), QStringLiteral("100 000 FCFA"));
        QCOMPARE(QueueDelayProductOption::nameOnly(" Coffret ").unitPriceLabel(), QStringLiteral("Prix à charger"));
    }

    void salesProducts_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("selection");
        // A scale of 0 means that the minor amount is already the price: "2500" gives 2 500,
        // without decimals.
        QTest::newRow("text price, no decimals")
            << R"({"catalog_item_id":"i1","store_id":"s1","source":"kavelin","name":"Pack","sale_price_minor":"2500","minor_scale":0,"currency_code":"XAF"})"
            << "2 500 XAF" << "i1" << R"({"catalog_item_id":"i1","quantity":1,"source":"kavelin","store_id":"s1"})";
        // currency_exponent and currency are accepted in place of minor_scale and currency_code.
        // The amount is divided by 10^2, 1500000 giving 15 000,00, and the scale also sets the
        // number of decimals shown.
        QTest::newRow("minor units") << R"({"catalog_item_id":"i2","store_id":"s1","source":"x","sale_price_minor":1500000,"currency_exponent":2,"currency":"EUR"})"
                                     << "15 000,00 EUR" << "i2" << R"({"catalog_item_id":"i2","quantity":1,"source":"x","store_id":"s1"})";
        // A scale of 5 is refused instead of applied, since a wrong scale would show a wrong
        // price. The empty last column means that the selection is not compared.
        QTest::newRow("scale out of range") << R"({"catalog_item_id":"i3","sale_price_minor":2500,"minor_scale":5,"currency_code":"XAF"})"
                                            << "Prix indisponible" << "i3" << "";
        QTest::newRow("no currency") << R"({"catalog_item_id":"i4","sale_price_minor":2500,"minor_scale":0})" << "Prix indisponible" << "i4" << "";
        // Without a catalogue id, one is composed from the source, the store and the label, and
        // the selection carries product_name in place of catalog_item_id. The price sits in the
        // snapshot and not in minor units, so the label has no price to show.
        QTest::newRow("Galbern product") << R"({"store_id":"s1","source":"galbern","label":"Formation QVTR 2026","price_snapshot":{"price_fcfa":890000}})"
                                         << "Prix indisponible" << "galbern:s1:Formation QVTR 2026"
                                         << R"({"product_name":"Formation QVTR 2026","quantity":1,"source":"galbern","store_id":"s1"})";
    }
    void salesProducts() {
        QFETCH(QString, product);
        QFETCH(QString, label);
        QFETCH(QString, id);
        QFETCH(QString, selection);
        const QueueDelaySalesProduct p{json::readOrThrow(product.toUtf8())};
        QCOMPARE(relancevalues::plain(p.priceLabel()), label);
        QCOMPARE(p.id(), id);
        // The selection is compared as dumped text, so the expected JSON needs the same key order
        // and no blanks.
        if (!selection.isEmpty()) QCOMPARE(QString::fromUtf8(json::dump(p.selection())), selection);
        // A snapshot exists exactly when the product uses Galbern. The amount checked below is
        // fixed, so any further Galbern row needs a snapshot price of 890000.
        QCOMPARE(p.galbernSnapshot().has_value(), p.usesGalbern());
        if (p.usesGalbern()) QCOMPARE(p.galbernSnapshot()->priceFcfa, std::optional<double>(890000));
    }

    void answerShapes() {
        // A single map counts as a list of one. Items that are not maps are left out, and null
        // gives an empty list.
        QCOMPARE(relanceListFromResponse(relancevalues::parsed(R"({"a":1})")).size(), 1);
        QCOMPARE(relanceListFromResponse(relancevalues::parsed(R"([{"a":1},3,{"b":2}])")).size(), 2);
        QCOMPARE(relanceListFromResponse(Json()).size(), 0);
        QVERIFY(relanceMapFromResponse(Json()) == Json::object());
        // A map may also arrive as JSON text inside a string and is then parsed. Null, just above,
        // becomes an empty map instead of an error.
        QVERIFY(relanceMapFromResponse(Json(R"({"a":1})")) == relancevalues::parsed(R"({"a":1})"));
        // Four answers that cannot be a map: a list, a number, an empty text and a text holding a
        // list. Unlike the lenient readers, this function refuses them, so that an unexpected
        // answer is not taken for an empty one.
        for (const QString &shape : {QStringLiteral("[1]"), QStringLiteral("3"), QStringLiteral("text:"), QStringLiteral("text:[1]")}) {
            bool refused = false;
            try {
                // The result is dropped because only the exception matters. If nothing is thrown,
                // or the message begins differently, refused stays false and the check below names
                // the shape.
                relanceMapFromResponse(shape.startsWith("text:") ? Json(shape.mid(5)) : json::readOrThrow(shape.toUtf8()));
            } catch (const RelanceStateError &error) {
                refused = error.message().startsWith(QStringLiteral("Réponse RPC inattendue: "));
            }
            QVERIFY2(refused, qPrintable(shape));
        }
        // Text that is not JSON at all fails with the parser's own error type, not with
        // RelanceStateError, so a caller has to be ready for both.
        QVERIFY_THROWS_EXCEPTION(json::ParseError, relanceMapFromResponse(Json("{oops")));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included after
// it, as below; without it the class's meta-object code would be missing at link time.
KAVELIN_TEST(RelanceValuesTest)
#include "relance_values_test.moc"
