/*
 * Feeds fixed JSON, text and phone numbers to the offer's readers, records, calculator, error
 * texts and country resolver, and compares what comes back with written-out results. Qt Test runs
 * a slot ending in _data first, then the slot of the same base name once per row it added. QFETCH
 * finds a column by its name and type, so a column renamed or retyped in one slot has to change in
 * the other. The helpers in ombrevovalues turn results into text, so that one QString column can
 * hold a value, its kind or its absence. The test class has no data members, and each slot builds
 * the objects it checks.
 */
#include "support/test_registry.h"

#include "pricing/galbern_country.h"
#include "offers/ombrevo_arithmetic.h"
#include "offers/ombrevo_conversation_country.h"
#include "offers/ombrevo_records.h"
#include "offers/ombrevo_rpc_errors.h"
#include "offers/ombrevo_values.h"
#include "runtime/clock/fake_clock.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::ombrevo;
namespace galbern = kavelin::galbern;

namespace ombrevovalues {

Json parse(const char *text) { return json::readOrThrow(QByteArray(text)); }

// The JSON text of a number read back, "none" when absent: tells 3 from 3.0.
QString numberText(const std::optional<Json> &value) { return value ? QString::fromUtf8(json::dump(*value)) : QStringLiteral("none"); }

// Puts the kind in front of the number because the value alone can't show it: 120000/3 gives "real
// 40000", while 2*-3 gives "int -6".
QString arithmeticText(const std::optional<OmbrevoArithmeticValue> &value) {
    if (!value) return QStringLiteral("none");
    // With 'g' and 15 digits, trailing zeros disappear and 151600 stays in plain digits; a value
    // of 1e15 or more would print with an exponent.
    return (value->real ? QStringLiteral("real ") : QStringLiteral("int ")) + QString::number(value->value, 'g', 15);
}

// Goes through fromMap, so the test countries are read from the same keys as a row. The dial code
// is passed on as written, and the callers use both "237" and "+221".
galbern::GalbernCountry country(const char *iso, const char *dial, bool active = true) {
    return galbern::GalbernCountry::fromMap(Json{{"code_iso2", iso}, {"phone_code", dial}, {"is_active", active}});
}

} // namespace ombrevovalues

// The offer's tolerant readers, records, amount arithmetic, failure texts and the country of a
// conversation, from fixed inputs.
class OmbrevoValuesTest final : public QObject {
    Q_OBJECT
private slots:
    // A reader name has to match one of the branches in the test slot below. The expected "<fb>"
    // and "-1" are the fallbacks which that slot passes to the string and int readers.
    void readersTakeAnyValueWithoutThrowing_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("input"); // JSON text
        QTest::addColumn<QString>("expected");
        QTest::newRow("string trimmed") << "string" << "\"  Douala \"" << "Douala";
        QTest::newRow("string blank gives fallback") << "string" << "\"   \"" << "<fb>";
        QTest::newRow("string null gives fallback") << "string" << "null" << "<fb>";
        // A JSON number is accepted where text is wanted and becomes its digits, not the fallback.
        QTest::newRow("string of a number") << "string" << "12" << "12";
        // The number keeps its kind: text " 40 " reads as the integer 40, since a real would be
        // dumped as 40.0.
        QTest::newRow("num of text integer") << "num" << "\" 40 \"" << "40";
        QTest::newRow("num of text real") << "num" << "\"7.5\"" << "7.5";
        QTest::newRow("num unreadable") << "num" << "\"abc\"" << "none";
        QTest::newRow("num null") << "num" << "null" << "none";
        // Halves round away from zero in both directions: 2.5 gives 3, and the next row's -2.5
        // gives -3.
        QTest::newRow("int of 2.5") << "int" << "2.5" << "3";
        QTest::newRow("int of -2.5") << "int" << "-2.5" << "-3";
        // Text is held to a stricter rule than a JSON number: 2.5 is rounded, but "7.0" and "12.5"
        // as text are refused and give the fallback -1.
        QTest::newRow("int of text 7.0") << "int" << "\"7.0\"" << "-1";
        QTest::newRow("int of text 12.5") << "int" << "\"12.5\"" << "-1";
        // A flag isn't counted as 1 or 0, so true gives the fallback.
        QTest::newRow("int of a flag") << "int" << "true" << "-1";
        QTest::newRow("int of text 45") << "int" << "\" 45 \"" << "45";
        // "fallback" means that the reader recognised nothing and returned whichever default it
        // was handed.
        QTest::newRow("bool of text yes") << "bool" << "\"yes\"" << "fallback";
        QTest::newRow("bool of 0.0") << "bool" << "0.0" << "false";
        QTest::newRow("bool of text TRUE") << "bool" << "\" TRUE \"" << "true";
        QTest::newRow("bool of text 0") << "bool" << "\"0\"" << "false";
        // The input is a JSON string whose content is itself an object, hence the double escaping.
        // The reader decodes that inner text.
        QTest::newRow("map of an object text") << "map" << "\"{\\\"a\\\":1}\"" << "{\"a\":1}";
        QTest::newRow("map of a broken object text") << "map" << "\"{oops\"" << "{}";
        // The same input as the "map of an object text" row, with the opposite result: rpcAsMap
        // doesn't decode text, so it gives an empty map.
        QTest::newRow("rpc map of an object text") << "rpcmap" << "\"{\\\"a\\\":1}\"" << "{}";
        QTest::newRow("list of a broken array text") << "list" << "\"[1,\"" << "[]";
        QTest::newRow("list of a number") << "list" << "5" << "[]";
        QTest::newRow("list of an array text") << "list" << "\" [1,2] \"" << "[1,2]";
        // Of the four elements, {} is dropped as empty and 3 as no map, while the text {"b":2} is
        // decoded and kept, which leaves two.
        QTest::newRow("list of maps keeps the non-empty maps") << "listofmap" << "[{\"a\":1},{},3,\"{\\\"b\\\":2}\"]" << "[{\"a\":1},{\"b\":2}]";
        // One broken object text fails the whole list, although {"a":1} before it is good. The
        // single-map reader gives {} for such text instead.
        QTest::newRow("list of maps of a broken object text fails") << "listofmap" << "[{\"a\":1},\"{nope\"]" << "format error";
        QTest::newRow("rpc num of text") << "rpcnum" << "\"150000\"" << "150000";
    }
    void readersTakeAnyValueWithoutThrowing() {
        QFETCH(QString, reader);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Parsed outside the try block, so a badly written input row fails the test and can't pass
        // as the "format error" a reader is expected to raise.
        const Json value = json::readOrThrow(input.toUtf8());
        QString got;
        try {
            if (reader == "string") got = ombrevoAsString(value, QStringLiteral("<fb>"));
            if (reader == "num") got = ombrevovalues::numberText(ombrevoAsNumber(value));
            if (reader == "int") got = QString::number(ombrevoAsInt(value, -1));
            if (reader == "bool") {
                // Reads the value twice with opposite defaults. If the reader decides for itself,
                // both answers agree; if they differ, it returned the default. For "yes" the
                // answers are true and false, so the row reads "fallback".
                const bool t = ombrevoAsBool(value, true), f = ombrevoAsBool(value, false);
                got = t != f ? QStringLiteral("fallback") : (t ? QStringLiteral("true") : QStringLiteral("false"));
            }
            if (reader == "map") got = QString::fromUtf8(json::dump(ombrevoAsMap(value)));
            if (reader == "rpcmap") got = QString::fromUtf8(json::dump(rpcAsMap(value)));
            if (reader == "list") got = QString::fromUtf8(json::dump(ombrevoAsList(value)));
            if (reader == "listofmap") got = QString::fromUtf8(json::dump(ombrevoAsListOfMap(value)));
            if (reader == "rpcnum") got = ombrevovalues::numberText(rpcAsNum(value));
        } catch (const OmbrevoFormatError &) {
            got = QStringLiteral("format error");
        }
        // A reader name that matches no branch leaves got empty. No row expects an empty text, so
        // a misspelt name fails here.
        QCOMPARE(got, expected);
    }

    // Codes are read without regard to case or outer spaces, and the absent or unknown ones tried
    // here give a default instead of an error.
    void enumerationsReadTheirWireCodes() {
        QCOMPARE(OmbrevoTrancheModeX::fromDb(QStringLiteral("  all ")), OmbrevoTrancheMode::all);
        // "6T" names no tranche mode and falls back to t1, as the absent code does.
        QCOMPARE(OmbrevoTrancheModeX::fromDb(QStringLiteral("6T")), OmbrevoTrancheMode::t1);
        QCOMPARE(OmbrevoTrancheModeX::fromDb(QStringLiteral("3t")), OmbrevoTrancheMode::t3);
        QCOMPARE(OmbrevoTrancheModeX::fromDb(std::nullopt), OmbrevoTrancheMode::t1);
        QCOMPARE(OmbrevoPersonaX::fromDb(std::nullopt), OmbrevoPersona::beginner);
        QCOMPARE(OmbrevoPersonaX::fromDb(QStringLiteral(" Student")), OmbrevoPersona::student);
        QCOMPARE(OmbrevoTargetKindX::fromDb(QStringLiteral("SubModule ")), OmbrevoTargetKind::submodule);
        // An unknown target kind becomes a formation.
        QCOMPARE(OmbrevoTargetKindX::fromDb(QStringLiteral("bundle")), OmbrevoTargetKind::formation);
        QCOMPARE(ombrevoEnumText(OmbrevoTargetKind::module), QStringLiteral("OmbrevoTargetKind.module"));
        QCOMPARE(ombrevoEnumText(OmbrevoTrancheMode::all), QStringLiteral("OmbrevoTrancheMode.all"));
        // Writing gives the upper-case form, whereas reading also accepts "3t" and "  all ".
        QCOMPARE(OmbrevoTrancheModeX::wire(OmbrevoTrancheMode::t4), QStringLiteral("4T"));
        QCOMPARE(OmbrevoTrancheModeX::wire(OmbrevoTrancheMode::all), QStringLiteral("ALL"));
        // Paying all at once counts as one tranche, so the count isn't zero for the mode without a
        // number.
        QCOMPARE(OmbrevoTrancheModeX::trancheCount(OmbrevoTrancheMode::all), 1);
    }

    // The title's year is the one of UTC plus one hour, read on the clock it was given.
    void aTargetRowReadsItsIdsAndRendersItsYear_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("title");
        QTest::newRow("mid-year") << "2026-06-15T12:00:00Z" << "Formation START 2026";
        // 23:30 UTC plus one hour is 00:30 on 1 January 2027, so the title already shows the new
        // year.
        QTest::newRow("late on the 31st in UTC") << "2026-12-31T23:30:00Z" << "Formation START 2027";
        // 22:59 UTC plus one hour is 23:59 on the 31st, the last minute that still belongs to
        // 2026.
        QTest::newRow("early on the 31st") << "2026-12-31T22:59:00Z" << "Formation START 2026";
    }
    void aTargetRowReadsItsIdsAndRendersItsYear() {
        QFETCH(QString, at);
        QFETCH(QString, title);
        FakeClock clock;
        clock.setNow(Instant::fromDateTime(QDateTime::fromString(at, Qt::ISODate)));
        // Covers several loose forms in one row: a numeric id that must become "12", a padded
        // title with spaces inside the placeholder, and two ways of saying "no id", the text
        // "NULL" and blanks.
        const Json row{{"id", 12}, {"title", "  Formation START {{ YEAR }}  "}, {"formation_id", "NULL"}, {"module_id", "  "}};
        // The lambda holds the clock by reference, so the clock must outlive the option. Declaring
        // it first ensures that, as locals are destroyed in reverse order.
        const OmbrevoTargetOption option = OmbrevoTargetOption::fromMap(row, [&clock] { return clock.now().toDateTime(); });
        QCOMPARE(option.id, QStringLiteral("12"));
        QCOMPARE(option.title(), title);
        QVERIFY(!option.formationId && !option.moduleId);
        // With both keys present, title_template wins over title. No clock is passed, and the
        // template has no year placeholder, so the result doesn't depend on the date.
        const OmbrevoTargetOption plain = OmbrevoTargetOption::fromMap(Json{{"title_template", "Atelier"}, {"title", "ignored"}});
        QCOMPARE(plain.title(), QStringLiteral("Atelier"));
    }

    void aPreviewReadsItsTextAndAmounts_data() {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("copyText");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<double>("maximumAdvance");
        QTest::addColumn<bool>("preserves");
        // The lines win over message_text "M". The blank line is kept as an empty line in the
        // copied text, giving "A\n\nB", but is left out of the list, which holds A and B. Without
        // max_advance_fcfa the maximum is the selected total, 90000.
        QTest::newRow("blank copy text falls back to the lines")
            << "{\"copy_text\":\"  \",\"message_text\":\"M\",\"message_blocks\":{\"lines\":[\"A\",\" \",\"B\"]},\"selected_total_fcfa\":90000}" << "A\n\nB"
            << QStringList{"A", "B"} << 90000.0 << false;
        // With neither copy text nor lines, message_text is used. The maximum arrives as text and
        // reads as 120000, and this advance_policy value is what makes preservesRequestedAdvance
        // true.
        QTest::newRow("no copy text uses the message text")
            << "{\"message_text\":\"Offre\",\"max_advance_fcfa\":\"120000\",\"advance_policy\":\"initial_payment_total_v1\"}" << "Offre"
            << QStringList{} << 120000.0 << true;
        // The blocks come as JSON text and are decoded. A line keeps its outer spaces and the
        // number 7 becomes "7", while copy_text is trimmed. With no amount given, the maximum
        // advance is 0.
        QTest::newRow("blocks as JSON text, untrimmed lines")
            << "{\"copy_text\":\" Texte \",\"message_blocks\":\"{\\\"lines\\\":[\\\" A \\\",7]}\"}" << "Texte" << QStringList{" A ", "7"} << 0.0 << false;
    }
    void aPreviewReadsItsTextAndAmounts() {
        QFETCH(QString, map);
        QFETCH(QString, copyText);
        QFETCH(QStringList, lines);
        QFETCH(double, maximumAdvance);
        QFETCH(bool, preserves);
        const OmbrevoPreview preview = OmbrevoPreview::fromMap(json::readOrThrow(map.toUtf8()));
        QCOMPARE(preview.copyText, copyText);
        QCOMPARE(preview.lines, lines);
        QCOMPARE(preview.maximumAdvanceFcfa(), maximumAdvance);
        QCOMPARE(preview.preservesRequestedAdvance(), preserves);
        // A default-constructed preview must be empty in its fields, not hold leftovers or sample
        // text. It doesn't use the row, so the check repeats for each one.
        const OmbrevoPreview empty;
        QVERIFY(empty.raw.empty() && empty.copyText.isEmpty() && empty.lines.isEmpty() && empty.settlementPreview.empty());
    }

    void settingsCatalogAndSnapshotsRead() {
        // The input mixes the shapes the readers accept: settings as an object, advance_rules as
        // JSON text with a number written as text inside it, and a flag given as "0".
        const OmbrevoComposerSettings settings = OmbrevoComposerSettings::fromMap(
            ombrevovalues::parse("{\"settings\":{\"default_currency_code\":\" EUR \",\"require_persona_over_49\":\"0\"},\n                                     \"advance_rules\":\"{\\\"max_delay_days\\\":\\\"45\\\",\\\"day_step_days\\\":7.6}\",\"price_ladder\":[]}"));
        QCOMPARE(settings.maxDelayDays, 45);
        // 7.6 is rounded to the nearest whole day, not cut down to 7.
        QCOMPARE(settings.dayStepDays, 8);
        QCOMPARE(settings.currencyCode, QStringLiteral("EUR"));
        // The persona flag is switched off by the text "0". The quick actions flag isn't in the
        // input, so it shows its default, true.
        QVERIFY(!settings.requirePersonaOver49 && settings.settlementQuickActionsEnabled);
        // Not in the input either: 14 is the default.
        QCOMPARE(settings.minDelayMultiTrancheDays, 14);
        // raw keeps keys that have no field checked here, such as price_ladder.
        QVERIFY(settings.raw.contains("price_ladder"));
        // Compares addresses, not contents: defaults() must return a reference to one lasting
        // object, so that callers may hold on to it.
        QCOMPARE(&OmbrevoComposerSettings::defaults(), &OmbrevoComposerSettings::defaults());
        QVERIFY(OmbrevoComposerSettings::defaults().raw.empty());

        // The submodule is given as JSON text inside the list, so this also checks that list
        // elements are decoded.
        const OmbrevoCatalog catalog = OmbrevoCatalog::fromMap(ombrevovalues::parse(
            "{\"formations\":[{\"id\":\"f1\",\"title\":\"F\"}],\"modules\":[{\"id\":\"m1\",\"formation_id\":\"f1\"},{\"id\":\"m2\",\"formation_id\":\"f2\"}],\n                \"submodules\":[\"{\\\"id\\\":\\\"s1\\\",\\\"module_id\\\":\\\"m1\\\"}\"]}"));
        QCOMPARE(catalog.modulesForFormation(QStringLiteral("f1")).size(), 1);
        // value(0) returns a default-constructed item when the list is empty, so a lookup that
        // finds nothing fails the comparison instead of reading out of range.
        QCOMPARE(catalog.submodulesForModule(QStringLiteral("m1")).value(0).id, QStringLiteral("s1"));
        // No formation chosen gives no modules, not all of them.
        QVERIFY(catalog.modulesForFormation(std::nullopt).isEmpty());

        const OmbrevoSnapshot snapshot = OmbrevoSnapshot::fromMap(ombrevovalues::parse(
            "{\"discount_percent\":\"12.5\",\"tranche_count\":3.0,\"created_at\":\"2026-12-01T10:00:00Z\",\"pricing_payload\":\"{\\\"input_payload\\\":{}}\"}"));
        QCOMPARE(snapshot.discountPercent, 12.5);
        QCOMPARE(snapshot.trancheCount, 3);
        // value_or turns a missing date into an invalid QDateTime, which fails the comparison
        // instead of throwing. Both sides are in UTC, so the machine's time zone has no effect.
        QCOMPARE(snapshot.createdAt.value_or(QDateTime()).toUTC(), QDateTime(QDate(2026, 12, 1), QTime(10, 0), QTimeZone::utc()));
        QVERIFY(snapshot.pricingPayload.contains("input_payload"));
        // A date that can't be read leaves createdAt empty and doesn't fail the whole snapshot.
        QVERIFY(!OmbrevoSnapshot::fromMap(ombrevovalues::parse("{\"created_at\":\"hier\"}")).createdAt);
        // Without tranche_count a snapshot has one tranche, not zero.
        QCOMPARE(OmbrevoSnapshot::fromMap(Json::object()).trancheCount, 1);
    }

    // Each expected text states the kind as well as the value; "none" means that the input was
    // refused as a whole, with no partial result.
    void arithmeticEvaluatesWhatAnAgentTypes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The space groups thousands, so this is 75800 × 2 = 151600, not two separate numbers.
        QTest::newRow("spaces and times") << "75 800 × 2" << "int 151600";
        QTest::newRow("no-break spaces") << QStringLiteral("75\u00a0800\u202fx 2") << "int 151600";
        // A division gives a real even when it comes out whole: 120000/3 is "real 40000".
        QTest::newRow("leading equals, division") << "=120000/3" << "real 40000";
        // A comma before a group of three digits separates thousands, so 1,234 is 1234. In the
        // next row, 0,25 has a decimal comma and gives 0.25.
        QTest::newRow("thousands commas") << "1,234" << "int 1234";
        QTest::newRow("decimal comma") << "0,25" << "real 0.25";
        QTest::newRow("thousands and point") << "1,234.50" << "real 1234.5";
        QTest::newRow("commas that are neither") << "12,5,3" << "none";
        QTest::newRow("negative operand") << "2*-3" << "int -6";
        // The second minus is the sign of the operand: 2 - (-3) = 5.
        QTest::newRow("double minus") << "2--3" << "int 5";
        // The sign applies to the whole parenthesis: -(2+3) is -5, and times 2 gives -10.
        QTest::newRow("signed parentheses") << "-(2+3)x2" << "int -10";
        QTest::newRow("capital X") << "3X2" << "int 6";
        QTest::newRow("unicode minus and divide") << QStringLiteral("10\u22124\u00f72") << "real 8";
        QTest::newRow("division by zero") << "5/0" << "none";
        // The divisor is zero only once evaluated, so a check for a written 0 wouldn't be enough.
        QTest::newRow("division by a zero sum") << "5/(2-2)" << "none";
        QTest::newRow("division by a half") << "5/0.5" << "real 10";
        QTest::newRow("leading point") << ".5" << "real 0.5";
        QTest::newRow("trailing point") << "5." << "real 5";
        QTest::newRow("two points") << "1.5.2" << "none";
        QTest::newRow("unclosed") << "(1+2" << "none";
        QTest::newRow("unopened") << "1+2)" << "none";
        QTest::newRow("empty") << "" << "none";
        QTest::newRow("blank") << "   " << "none";
        QTest::newRow("lone equals") << "=" << "none";
        // One leading equals sign is accepted; a second is an error.
        QTest::newRow("double equals") << "==5" << "none";
        QTest::newRow("implicit product") << "2(3)" << "none";
        // Marks the nesting limit from both sides: 31 pairs of parentheses are evaluated, 32 are
        // refused.
        QTest::newRow("31 pairs") << QString(31, QLatin1Char('(')) + QStringLiteral("7") + QString(31, QLatin1Char(')')) << "int 7";
        QTest::newRow("32 pairs") << QString(32, QLatin1Char('(')) + QStringLiteral("7") + QString(32, QLatin1Char(')')) << "none";
        // The length limit counts the blanks too. One digit and 255 spaces make 256 characters and
        // pass; one more space is refused, although the sum is the same.
        QTest::newRow("256 characters") << QStringLiteral("1") + QString(255, QLatin1Char(' ')) << "int 1";
        QTest::newRow("257 characters") << QStringLiteral("1") + QString(256, QLatin1Char(' ')) << "none";
    }
    void arithmeticEvaluatesWhatAnAgentTypes() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ombrevovalues::arithmeticText(parseOmbrevoArithmetic(text)), expected);
    }

    // The text column is the message shown in place of the backend's, and safeDetails is what may
    // remain of its details.
    void backendFailuresBecomeFixedTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safeDetails");
        // Only the maximum survives, rewritten from 150000.00 to 150000; the requested amount is
        // dropped.
        QTest::newRow("advance exceeds, whole maximum") << "22023" << "OMBREVO_ADVANCE_EXCEEDS_TOTAL"
                                                        << "maximum_advance_fcfa=150000.00; requested_advance_fcfa=200000"
                                                        << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "maximum_advance_fcfa=150000";
        QTest::newRow("advance exceeds, fractional maximum") << "22023" << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "maximum_advance_fcfa=1500.5"
                                                             << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "maximum_advance_fcfa=1500.5";
        // An implausibly large maximum is left out, but the message still names the failure.
        QTest::newRow("advance exceeds, maximum too large")
            << "22023" << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "maximum_advance_fcfa=1000000000001" << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "";
        // Details that don't hold the expected maximum are dropped whole, not passed on.
        QTest::newRow("advance exceeds, other details") << "22023" << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "token=abc"
                                                        << "OMBREVO_ADVANCE_EXCEEDS_TOTAL" << "";
        QTest::newRow("schema not exposed") << "PGRST106" << "The schema must be one of the following" << ""
                                            << "Ombrevo RPC failed (PGRST106) for \"ombrevo_settings_v1\": the client attempted to use a "
                                               "non-exposed schema. Use public wrappers only, apply the latest migration, then reload API "
                                               "schema cache."
                                            << "";
        QTest::newRow("wrapper missing") << "42883" << "function does not exist" << ""
                                         << "Ombrevo wrapper RPC \"ombrevo_settings_v1\" was not found. Migration may be missing or "
                                            "PostgREST schema cache is stale."
                                         << "";
        QTest::newRow("refused") << "42501" << "permission denied" << "secret" << "Accès Ombrevo refusé pour ce compte." << "";
        // The marker is found inside a longer message, so the surrounding x and y don't matter.
        QTest::newRow("missing weights") << "23514" << "x OMBREVO_MISSING_TARGET_WEIGHTS y" << ""
                                         << "Aucun tarif positif n’est défini pour cette sélection. Choisissez un autre élément ou saisissez "
                                            "un prix de base manuel dans Ombrevo."
                                         << "";
        // Shares code 22023 with the advance rows, so the message decides between the two: this
        // one gets the general text.
        QTest::newRow("other invalid input") << "22023" << "OMBREVO_INVALID_DELAY" << ""
                                             << "Paramètres Ombrevo invalides. Vérifiez la cible, les montants et les options." << "";
        // A code without a text of its own is named along with the function, in the letter case it
        // came in. The backend's message doesn't appear.
        QTest::newRow("anything else") << "p0001" << "GALBERN_MISSING_FX_RATE: GNF" << ""
                                       << "Ombrevo RPC \"ombrevo_settings_v1\" failed with code p0001." << "";
    }
    void backendFailuresBecomeFixedTexts() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(QString, text);
        QFETCH(QString, safeDetails);
        // The hint is filled in so that the empty hint checked below shows it was removed.
        const supabase::PostgrestException safe = rpcOmbrevoSafeException(
            supabase::PostgrestException(code, message, details, QStringLiteral("hint"), 400), QStringLiteral("ombrevo_settings_v1"));
        QCOMPARE(safe.message, text);
        QCOMPARE(safe.code, code);
        QCOMPARE(safe.details, safeDetails);
        QVERIFY(safe.hint.isEmpty());
        // A 1 with 300 zeros still fits in a double, so it has to be refused for its size, not for
        // failing to parse.
        QVERIFY(!ombrevoSafeAdvanceMaximum(QStringLiteral("maximum_advance_fcfa=1") + QString(300, QLatin1Char('0'))));
    }

    // The customer's country: the hint when a match or an active country agrees, the one
    // longest dial-code match, the phone lookup, then Cameroon when allowed.
    void theConversationsCountryResolves_data() {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("expected");
        // A leading 00 stands for the plus sign and spaces are ignored, which leaves the dial code
        // 237.
        QTest::newRow("00 prefix, Cameroon") << "" << "" << "00 237 6 99 00 11 22" << true << "CM";
        // The two numbers belong to different countries, +221 and +237, so the result shows which
        // one was used.
        QTest::newRow("normalized phone first") << "" << "+221 77 000 00 00" << "+237 699001122" << false << "CM";
        QTest::newRow("shared code, hint among matches") << "CA" << "+1 514 555 0100" << "" << false << "CA";
        // Two countries match code 1 and nothing chooses between them, so the result is empty
        // rather than a guess.
        QTest::newRow("shared code, no hint, no fallback") << "" << "+1 514 555 0100" << "" << false << "";
        QTest::newRow("shared code, no hint, fallback: the lookup's active country") << "" << "+1 514 555 0100" << "" << true << "US";
        // +225 begins with both XX's 22 and CI's 225; the three-digit code wins.
        QTest::newRow("longest code wins") << "" << "+2250700000000" << "" << false << "CI";
        QTest::newRow("no phone, active hint") << " sn " << "" << "" << false << "SN";
        // An inactive country can't be chosen by hint alone, so the result is the Cameroon
        // fallback; the next row, without the fallback, gives nothing.
        QTest::newRow("no phone, inactive hint") << "ML" << "" << "" << true << "CM";
        QTest::newRow("no phone, inactive hint, no fallback") << "ML" << "" << "" << false << "";
        QTest::newRow("a country not offered") << "" << "+33 6 00 00 00 00" << "" << true << "CM";
        QTest::newRow("hint that is no code") << "Cameroun" << "" << "" << false << "";
    }
    void theConversationsCountryResolves() {
        QFETCH(QString, hint);
        QFETCH(QString, phone);
        QFETCH(QString, normalized);
        QFETCH(bool, fallback);
        QFETCH(QString, expected);
        using ombrevovalues::country;
        // Each entry serves a case: US and CA share code 1, XX's 22 is a prefix of CI's 225, and
        // ML is the inactive one. Dial codes come with and without a plus sign.
        const QList<galbern::GalbernCountry> countries{country("CM", "237"), country("SN", "+221"), country("CI", "225"),
                                                       country("US", "1"),   country("CA", "1"),    country("ML", "223", false),
                                                       country("XX", "22")};
        // An empty column stands for an absent value, so the rows test a missing hint or phone,
        // not an empty one.
        const auto opt = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
        const OmbrevoConversationCountry context{opt(hint), opt(phone), opt(normalized)};
        QCOMPARE(context.resolve(countries, fallback), expected);
    }

    void thePromoDatesRead() {
        // A blank date counts as absent, like the unreadable "plus tard" checked further down;
        // neither raises an error.
        const galbern::GalbernPromoData promo(Json{{"country_updated_at", "2026-11-30T08:00:00Z"}, {"config_updated_at", "  "}});
        QCOMPARE(promo.countryUpdatedAt().value_or(QDateTime()).toUTC(), QDateTime(QDate(2026, 11, 30), QTime(8, 0), QTimeZone::utc()));
        QVERIFY(!promo.configUpdatedAt());
        QVERIFY(!galbern::GalbernPromoData(Json{{"config_updated_at", "plus tard"}}).configUpdatedAt());
    }
};

// The .moc include has to follow the class: Q_OBJECT is used in a .cpp file here, and the
// generated code needs the full class definition.
KAVELIN_TEST(OmbrevoValuesTest)
#include "ombrevo_values_test.moc"
