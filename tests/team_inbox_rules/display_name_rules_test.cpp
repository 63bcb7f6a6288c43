/*
 * Checks the text rules that decide whether a contact name is usable and how it is tidied for
 * display. The tables cover placeholders, country spellings, age suffixes and invoice prefixes,
 * and several of them run two related functions on the same input to show where their results
 * part. Cleaning gives the country-normalised text without a trailing age, and the canonical
 * member name is the stripped name unless nothing but invoice data remains. The tooltip and
 * identity checks at the end apply these rules to a member's name.
 */
#include "support/test_registry.h"

#include "inbox_rules/kavelin_display_name_rules.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

// Accented and non-Latin names stand directly in the literals, so the file has to stay encoded as
// UTF-8.
class DisplayNameRulesTest final : public QObject {
    Q_OBJECT
private slots:
    void placeholders_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("invalid");
        // A country-only name is also an invalid one in these rows, but not the reverse: `Client`
        // is invalid without being a country.
        QTest::addColumn<bool>("countryOnly");
        // The last entry is spelled out in bytes, so `fromUtf8` is needed; Latin-1 would make a
        // character of each byte. The empty entry gets a row name of its own, since its text
        // cannot serve as one.
        for (const char *none : {"", "   ", "null", "NuLL", "???", "--", "...", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89"})
            QTest::newRow(none[0] ? none : "empty") << QString::fromUtf8(none) << true << false;
        QTest::newRow("image envoyee accent") << u"Image envoyée"_s << true << false;
        QTest::newRow("image envoyee") << u"image envoyee"_s << true << false;
        QTest::newRow("support upper") << u"SUPPORT"_s << true << false;
        // Runs of blanks shrink to one before the comparison, so spacing cannot hide a
        // placeholder.
        QTest::newRow("nouveau message") << u"  Nouveau   message "_s << true << false;
        QTest::newRow("client") << u"Client"_s << true << false;
        // A number followed by `d`, `w` or `y` is an age, not a name, in either case and with or
        // without a blank between.
        QTest::newRow("age 3D") << u"3D"_s << true << false;
        QTest::newRow("age 12 w") << u"12 w"_s << true << false;
        QTest::newRow("age 7y") << u"7y"_s << true << false;
        QTest::newRow("CM") << u"CM"_s << true << true;
        QTest::newRow("cm") << u" cm "_s << true << true;
        QTest::newRow("-CI-") << u"-CI-"_s << true << true;
        QTest::newRow("-tg-") << u"-tg-"_s << true << true;
        // Not every country code is a placeholder. `BE` stays a name here even though the country
        // table below produces it from `Belgique`.
        QTest::newRow("FR is a name") << u"FR"_s << false << false;
        QTest::newRow("CA is a name") << u"CA"_s << false << false;
        QTest::newRow("BE is a name") << u"BE"_s << false << false;
        QTest::newRow("-FRA-") << u"-FRA-"_s << false << false;
        // A frame needs both dashes; with one missing, even a code that is rejected bare or fully
        // framed passes as a name.
        QTest::newRow("half framed") << u"-CM"_s << false << false;
        // A real name with an age behind it stays valid; removing the age is the job of the
        // cleaning functions below.
        QTest::newRow("age suffix after a name") << u"Boutique Plus 3d"_s << false << false;
        QTest::newRow("single letter") << u"A"_s << false << false;
        // White space of every kind is simplified first; a character outside ASCII is cased by
        // the full rules (a dotless i upper-cases to I, a long s to S).
        QTest::newRow("tab inside") << u"Contact\tSupport"_s << true << false;
        QTest::newRow("no-break space after") << u"WhatsApp\u00A0"_s << true << false;
        QTest::newRow("dotless i code") << u"c\u0131"_s << true << true;
        QTest::newRow("long s code") << u"\u017Fn"_s << true << true;
        // The inner no-break space counts as a blank and is not removed, so the letters stay apart
        // and do not form the code `SN`.
        QTest::newRow("spaced code") << u"S\u00A0N"_s << false << false;
        QTest::newRow("a name") << u"Jean"_s << false << false;
        // Letters and digits of any script make a name.
        QTest::newRow("greek") << u"Νίκος"_s << false << false;
        QTest::newRow("arabic") << u"محمد"_s << false << false;
        QTest::newRow("han") << u"李明"_s << false << false;
        QTest::newRow("arabic digits") << u"٣٤٥"_s << false << false;
    }
    void placeholders() {
        QFETCH(QString, name);
        QFETCH(bool, invalid);
        QFETCH(bool, countryOnly);
        QCOMPARE(isInvalidKavelinDisplayPlaceholder(name), invalid);
        QCOMPARE(isCountryChannelOnlyName(name), countryOnly);
    }

    void firstValidCandidate() {
        // Skips the blank and the placeholder, then returns the third candidate trimmed, not as it
        // was passed in.
        QCOMPARE(firstValidDisplayCandidate({u"  "_s, u"Client"_s, u"  Boutique Plus  "_s}), OptionalText(u"Boutique Plus"_s));
        // An absent entry, an age and a framed country are all passed over. Running out of
        // candidates gives no value, not an empty text.
        QCOMPARE(firstValidDisplayCandidate({std::nullopt, u"3D"_s, u"-CM-"_s}), OptionalText());
        QCOMPARE(firstValidDisplayCandidate({}), OptionalText());
        QCOMPARE(firstValidDisplayCandidate({u"Awa"_s, u"Bella"_s}), OptionalText(u"Awa"_s));
    }

    void countries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("cleaned");
        // The blanks inside the dashes go and one is kept on each side: ` - cameroun - ` becomes `
        // -CM- `.
        QTest::newRow("framed name") << u"Boutique Plus - cameroun - 4521"_s << u"Boutique Plus -CM- 4521"_s
                                     << u"Boutique Plus -CM- 4521"_s;
        // At the start of the text a country name needs no dashes when a number follows, and its
        // code is then written without them.
        QTest::newRow("leading name and number") << u"Cameroun 0612"_s << u"CM 0612"_s << u"CM 0612"_s;
        QTest::newRow("leading name and plus") << u"Sénégal +221 77"_s << u"SN +221 77"_s << u"SN +221 77"_s;
        QTest::newRow("framed code upper-cased") << u"Boutique Plus -ci-"_s << u"Boutique Plus -CI-"_s << u"Boutique Plus -CI-"_s;
        // Long dashes are accepted as a frame and come out as plain hyphens; the curly apostrophe
        // in the name matches as well.
        QTest::newRow("en and em dashes") << u"Awa – Côte d’Ivoire — 12"_s << u"Awa -CI- 12"_s << u"Awa -CI- 12"_s;
        QTest::newRow("capital o circumflex") << u"Awa - CÔTE D'IVOIRE - 12"_s << u"Awa -CI- 12"_s << u"Awa -CI- 12"_s;
        QTest::newRow("ivory coast") << u"Awa -ivory  coast- 12"_s << u"Awa -CI- 12"_s << u"Awa -CI- 12"_s;
        QTest::newRow("rdc") << u"Jean - rdc - Kin"_s << u"Jean -CD- Kin"_s << u"Jean -CD- Kin"_s;
        QTest::newRow("long congo name") << u"Marie - République démocratique du Congo - 12"_s << u"Marie -CD- 12"_s
                                         << u"Marie -CD- 12"_s;
        // The two Congos must stay apart: `congo brazzaville` gives `CG`, while `rdc` and the long
        // name above give `CD`.
        QTest::newRow("congo brazzaville") << u"Marie - congo brazzaville - 12"_s << u"Marie -CG- 12"_s << u"Marie -CG- 12"_s;
        QTest::newRow("belgium is BE") << u"Luc - Belgique - 3"_s << u"Luc -BE- 3"_s << u"Luc -BE- 3"_s;
        // A country word in the middle of a name without dashes is left alone, otherwise `Chez
        // Mali Mode` would lose part of its name.
        QTest::newRow("name inside words untouched") << u"Chez Mali Mode"_s << u"Chez Mali Mode"_s << u"Chez Mali Mode"_s;
        QTest::newRow("no-break spaces") << u"Boutique\u00a0Plus  - togo -"_s << u"Boutique Plus -TG-"_s << u"Boutique Plus -TG-"_s;
        // The two columns part here: normalising tidies blanks but keeps the age, and cleaning
        // removes it too.
        QTest::newRow("age suffix stripped") << u"  Jean   Test 3d "_s << u"Jean Test 3d"_s << u"Jean Test"_s;
        QTest::newRow("country then age") << u"Awa -cameroun- 12 W"_s << u"Awa -CM- 12 W"_s << u"Awa -CM-"_s;
        // An age with nothing before it is kept, since stripping it would leave an empty name.
        QTest::newRow("age alone stays") << u"3d"_s << u"3d"_s << u"3d"_s;
        // A four-digit number is not cut down to a shorter age either; the whole `1234d` stays.
        QTest::newRow("four digits are no age") << u"Awa 1234d"_s << u"Awa 1234d"_s << u"Awa 1234d"_s;
        // Both results are empty text. QString compares null and empty as equal, so this row does
        // not tell them apart.
        QTest::newRow("blank") << u"   "_s << QString() << QString();
    }
    void countries() {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QFETCH(QString, cleaned);
        QCOMPARE(normalizeKavelinCountryDisplayText(text), normalized);
        QCOMPARE(cleanKavelinDisplayName(text), cleaned);
    }

    void ageSuffix() {
        QCOMPARE(stripContactAgeSuffix(u"Boutique Plus 3d"_s), u"Boutique Plus"_s);
        QCOMPARE(stripContactAgeSuffix(u" Awa 12 W "_s), u"Awa"_s);
        QCOMPARE(stripContactAgeSuffix(u"3d"_s), u"3d"_s);
    }

    void invoiceOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("invoiceOnly");
        QTest::newRow("invoice hash") << u"invoice #98765"_s << true;
        QTest::newRow("facture") << u"Facture #004512"_s << true;
        QTest::newRow("digits") << u"004512"_s << true;
        // Capitals decide for mixed codes: `A1B2C3` reads as an invoice code, while the same
        // letters in lower case in the next row read as a name.
        QTest::newRow("invoice code") << u"A1B2C3"_s << true;
        QTest::newRow("lower-case code is a name") << u"a1b2c3"_s << false;
        QTest::newRow("digits and country") << u"12345 cm"_s << true;
        QTest::newRow("digits dash country") << u"12345-CM-"_s << true;
        // Placeholders and blank text count as invoice-only too, so true means that no usable name
        // is present, not that an invoice number was found.
        QTest::newRow("placeholder") << u"Client"_s << true;
        QTest::newRow("blank") << u" "_s << true;
        QTest::newRow("name") << u"Boutique Plus"_s << false;
        // The leading plus marks a phone number, which is kept as a name although it consists of
        // digits and blanks.
        QTest::newRow("phone with plus") << u"+237 699 00 00 00"_s << false;
    }
    void invoiceOnly() {
        QFETCH(QString, name);
        QFETCH(bool, invoiceOnly);
        QCOMPARE(isInvoiceOnlyDisplayName(name), invoiceOnly);
    }

    void invoicePrefixes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<OptionalText>("canonical");
        QTest::newRow("facture number country") << u"Facture n° 12345 - CM - Boutique Plus"_s << u"Boutique Plus"_s
                                                << OptionalText(u"Boutique Plus"_s);
        // Prefix parts are removed repeatedly, not once: `123`, `CI`, `45AB` and `SN` all go
        // before the name is reached.
        QTest::newRow("repeated tokens") << u"Facture 123 - CI - 45AB - SN - Boutique Plus"_s << u"Boutique Plus"_s
                                         << OptionalText(u"Boutique Plus"_s);
        QTest::newRow("invoice code and dash") << u"B7K2X - Awa Ngono"_s << u"Awa Ngono"_s << OptionalText(u"Awa Ngono"_s);
        QTest::newRow("number and dash") << u"Facture 004512 - Awa Ngono"_s << u"Awa Ngono"_s << OptionalText(u"Awa Ngono"_s);
        QTest::newRow("framed country") << u"004512 -CM- Awa Ngono"_s << u"Awa Ngono"_s << OptionalText(u"Awa Ngono"_s);
        // A code that begins with digits is dropped even without a dash between it and the name.
        QTest::newRow("digits then letters") << u"12AB34 Awa"_s << u"Awa"_s << OptionalText(u"Awa"_s);
        QTest::newRow("invoice colon") << u"Invoice No.: 777 - Awa"_s << u"Awa"_s << OptionalText(u"Awa"_s);
        // A leading two-letter word equal to an invoice country goes too.
        QTest::newRow("ne pas oublier") << u"Ne Pas Oublier"_s << u"Pas Oublier"_s << OptionalText(u"Pas Oublier"_s);
        QTest::newRow("markers removed") << u"⛔ 12345 - CM - Awa"_s << u"Awa"_s << OptionalText(u"Awa"_s);
        // The two results part here: stripping drops the word and leaves `004512`, but digits
        // alone are invoice-only, so there is no canonical name.
        QTest::newRow("invoice only") << u"facture 004512"_s << u"004512"_s << OptionalText();
        QTest::newRow("plain name") << u"Awa Ngono"_s << u"Awa Ngono"_s << OptionalText(u"Awa Ngono"_s);
    }
    void invoicePrefixes() {
        QFETCH(QString, name);
        QFETCH(QString, stripped);
        QFETCH(OptionalText, canonical);
        QCOMPARE(stripInvoicePrefixFromMemberName(name), stripped);
        QCOMPARE(canonicalKavelinMemberName(name), canonical);
    }

    void memberTooltip() {
        QCOMPARE(memberTooltipFromCanonicalIdentity(std::nullopt), QString());
        // The word `null`, whatever its case or outer blanks, is treated like an absent identity
        // and gives an empty tooltip.
        QCOMPARE(memberTooltipFromCanonicalIdentity(u" null "_s), QString());
        QCOMPARE(memberTooltipFromCanonicalIdentity(u"   "_s), QString());
        // The tooltip normalises the country but keeps the invoice prefix, which the canonical
        // name would drop.
        QCOMPARE(memberTooltipFromCanonicalIdentity(u"Facture 12345 - cameroun - Awa"_s), u"Facture 12345 -CM- Awa"_s);
        QCOMPARE(kavelinMemberIdentityText(u"NULL"_s), OptionalText());
        // The identity text also loses its age suffix and doubled blanks: ` Awa  Ngono 3d `
        // becomes `Awa Ngono`.
        QCOMPARE(kavelinMemberIdentityText(u" Awa  Ngono 3d "_s), OptionalText(u"Awa Ngono"_s));
    }
};

KAVELIN_TEST(DisplayNameRulesTest)

#include "display_name_rules_test.moc"
