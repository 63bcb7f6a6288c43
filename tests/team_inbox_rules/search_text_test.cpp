/*
 * Pins down how search text is prepared: folding of names, extraction of phone digits, the test
 * for phone-like input, and the rewriting of a phone query before it is sent. The tests are
 * independent and hold no state; each table row gives an input and its exact result. Two results
 * are checked per phone query, since the text sent and the digits used for comparison follow
 * different rules.
 */
#include "support/test_registry.h"

#include "inbox_search/kavelin_search_normalization.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

class SearchTextTest final : public QObject {
    Q_OBJECT
private slots:
    void folding_data() {
        QTest::addColumn<OptionalText>("text");
        QTest::addColumn<QString>("folded");
        // The ampersand and the blanks around it become one space, and the outer blanks vanish, so
        // four visible pieces end as three words.
        QTest::newRow("accents and ampersand") << OptionalText(u" Crème Brûlée & Cie "_s) << u"creme brulee cie"_s;
        QTest::newRow("ligature oe") << OptionalText(u"Œuvre"_s) << u"oeuvre"_s;
        QTest::newRow("ligature ae and cedilla") << OptionalText(u"Æsop Façade"_s) << u"aesop facade"_s;
        QTest::newRow("every vowel") << OptionalText(u"àáâäãå èéêë ìíîï òóôöõ ùúûü ýÿ ñ"_s)
                                     << u"aaaaaa eeee iiii ooooo uuuu yy n"_s;
        QTest::newRow("at sign stays, dots part") << OptionalText(u"awa.ngono@mail.com"_s) << u"awa ngono@mail com"_s;
        QTest::newRow("plus stays") << OptionalText(u"+225 07-08"_s) << u"+225 07 08"_s;
        // The emoji separates words although no blank stands beside it, and a trailing one leaves
        // no space behind.
        QTest::newRow("emoji parts words") << OptionalText(u"Awa😀Ngono 🎉"_s) << u"awa ngono"_s;
        QTest::newRow("punctuation runs") << OptionalText(u"--Awa__,, Ngono!!"_s) << u"awa ngono"_s;
        // Names of any script keep their letters and digits, lower-cased.
        QTest::newRow("greek") << OptionalText(u"ΚΑΛΗΜΈΡΑ Νίκο"_s) << u"καλημέρα νίκο"_s;
        QTest::newRow("cyrillic") << OptionalText(u"Иван-Петров"_s) << u"иван петров"_s;
        // Arabic digits stay as they are and are not turned into 0 to 9.
        QTest::newRow("arabic with arabic digits") << OptionalText(u"محمد ٣٤"_s) << u"محمد ٣٤"_s;
        QTest::newRow("han") << OptionalText(u"李明，北京"_s) << u"李明 北京"_s;
        // The vowel signs and the virama are combining marks, not letters; treating them as
        // separators would break the word apart.
        QTest::newRow("devanagari marks") << OptionalText(u"नमस्ते"_s) << u"नमस्ते"_s;
        // These characters take two UTF-16 units each, so the text must be read by code point.
        // Unlike the emoji above, they are letters and stay.
        QTest::newRow("letters beyond the first plane") << OptionalText(u"𠀀𠀁 x"_s) << u"𠀀𠀁 x"_s;
        // Each "Œuf; " grows by one for the ligature and shrinks by one for the separator, so 600
        // units stay 600 until the last space is dropped, leaving 599.
        QTest::newRow("a long text of folds") << OptionalText(u"Œuf; "_s.repeated(120)) << u"oeuf "_s.repeated(120).chopped(1);
        // Plain ASCII is lowered on the way: every upper-case letter, edges and digits included.
        QTest::newRow("ascii upper case") << OptionalText(u"\tAZaz@[`{09 ZAWADI-KONE\n"_s) << u"azaz@ 09 zawadi kone"_s;
        QTest::newRow("ascii then one accent") << OptionalText(u"CLIENT ÉLODIE"_s) << u"client elodie"_s;
        QTest::newRow("blank") << OptionalText(u"   "_s) << QString();
        // An absent text and a blank one give the same empty result.
        QTest::newRow("absent") << OptionalText() << QString();
    }
    void folding() {
        QFETCH(OptionalText, text);
        QFETCH(QString, folded);
        QCOMPARE(normalizeKavelinSearchText(text), folded);
    }

    void digits() {
        QCOMPARE(normalizeKavelinPhoneDigits(u"+237 6-99 (00)"_s), u"23769900"_s);
        QCOMPARE(normalizeKavelinPhoneDigits(std::nullopt), QString());
        QCOMPARE(normalizeKavelinPhoneDigits(u"Awa"_s), QString());
    }

    void phoneish_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("phoneish");
        QTest::newRow("four digits") << u"1234"_s << false;
        QTest::newRow("five digits") << u"12345"_s << true;
        // The count is of digits, not characters: 2, 3, 4 and 5 make four, one below the limit of
        // five.
        QTest::newRow("four digits spread") << u"+2 3-4 5"_s << false;
        QTest::newRow("five digits spread") << u"Awa 1 2 3 4 5"_s << true;
        QTest::newRow("name") << u"Boutique"_s << false;
    }
    void phoneish() {
        QFETCH(QString, text);
        QFETCH(bool, phoneish);
        QCOMPARE(isKavelinPhoneishInput(text), phoneish);
    }

    void backendQuery_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("canonicalDigits");
        // The digits are 00241012345678. Dropping the 00 leaves 241012345678, and dropping the
        // zero after 241 gives 24112345678, which is sent with a plus.
        QTest::newRow("gabon with 00 and old zero") << u"00 241 0 12 34 56 78"_s << u"+24112345678"_s << u"24112345678"_s;
        QTest::newRow("gabon without 00, old zero") << u"2410 1234 5678"_s << u"+24112345678"_s << u"24112345678"_s;
        // Nothing needs rewriting, so the typed spacing survives and just the outer blanks go.
        QTest::newRow("gabon already canonical") << u" +241 12 34 56 78 "_s << u"+241 12 34 56 78"_s << u"24112345678"_s;
        // For another country the 00 stays in the text sent but is removed from the comparison
        // digits.
        QTest::newRow("other country with 00") << u"00237699000000"_s << u"00237699000000"_s << u"237699000000"_s;
        QTest::newRow("cameroon as typed") << u"+237 6-99-00-00-00"_s << u"+237 6-99-00-00-00"_s << u"237699000000"_s;
        // The old Gabon form has twelve digits after any 00; with thirteen the zero is kept and
        // nothing is rewritten.
        QTest::newRow("thirteen digits 2410") << u"2410123456789"_s << u"2410123456789"_s << u"2410123456789"_s;
        QTest::newRow("name only trimmed") << u"  Boutique "_s << u"Boutique"_s << QString();
        QTest::newRow("short number") << u" 2410 "_s << u"2410"_s << u"2410"_s;
    }
    void backendQuery() {
        QFETCH(QString, query);
        QFETCH(QString, sent);
        QFETCH(QString, canonicalDigits);
        QCOMPARE(canonicalKavelinPhoneSearchQuery(query), sent);
        QCOMPARE(canonicalKavelinInternationalPhoneDigits(query), canonicalDigits);
    }
};

KAVELIN_TEST(SearchTextTest)

#include "search_text_test.moc"
