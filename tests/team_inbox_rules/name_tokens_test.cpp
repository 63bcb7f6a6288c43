/*
 * Checks hand-written name scanners against the regular expressions they stand for, over thousands
 * of generated texts plus fixed edge cases. The first test demands equal answers from each token
 * reader and its pattern. The second is one-sided: when a quick check says no, the matching
 * patterns must find nothing, while a yes is not judged. Both draw their texts from the same
 * generator with different seeds, and both count hits so that a run which exercised nothing cannot
 * pass.
 */
#include "support/test_registry.h"

#include "inbox_rules/kavelin_name_tokens.h"

#include <QRegularExpression>
#include <QTest>
#include <random>

using namespace kavelin::message;

namespace nametokenstest {

// Texts of the characters the tokens turn on, and the ones that look like them: digits,
// letters of each case (the Kelvin sign and the long s beside "k" and "s"), blanks of every kind,
// brackets, dashes, the phone's punctuation, accents.
QStringList texts(std::uint32_t seed, int count) {
    static const QString alphabet = QStringLiteral("0129aAbBcCdDeEfFgGiIkKlLmMnNrRsStTwWyYzZ -[]+().#_\t\n\x0B\u00a0\u00e9\u00ef\u212a\u017f\u2013\ufeff");
    // The standard fixes the sequence of mt19937 for a given seed, and plain remainders are used
    // in place of library distributions, whose results vary between implementations. A failing
    // text therefore comes back on the next run.
    std::mt19937 random(seed);
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString text;
        // Lengths run from 0 to 15, so empty texts are part of the corpus.
        const int length = int(random() % 16);
        for (int j = 0; j < length; ++j) text.append(alphabet[qsizetype(random() % alphabet.size())]);
        out.append(text);
    }
    // Shapes the random texts rarely reach.
    out << QStringLiteral("AB-12 -CM- x") << QStringLiteral("x -CM- y") << QStringLiteral("12Jan24 3d")
        << QStringLiteral("[a] 12Jan24") << QStringLiteral("[]]") << QStringLiteral("+237 699 00 11 22")
        << QStringLiteral("(699)-001.122") << QStringLiteral("-3d") << QStringLiteral("a 12m b") << QStringLiteral("12m_")
        << QStringLiteral("Cameroun") << QStringLiteral("C\u00f4te d\u2019Ivoire") << QStringLiteral("dr congo")
        << QStringLiteral("S\u00e9n\u00e9gal") << QStringLiteral("Burkina Faso") << QStringLiteral("B\u00e9nin")
        << QStringLiteral("TCHAD") << QStringLiteral("  123 -CM- Awa") << QStringLiteral("A1B2 - Awa")
        << QStringLiteral("12B34 Awa") << QStringLiteral("-cm Awa") << QStringLiteral("CM- Awa")
        << QStringLiteral("Facture 1234") << QStringLiteral("invoice #123") << QStringLiteral("A12345")
        << QStringLiteral("123 cm") << QStringLiteral("\u212aM Awa") << QStringLiteral("\ufeff 123 -cm- Awa");
    return out;
}

QString withoutSpaces(const QString &value) {
    QString result;
    for (const QChar c : value)
        if (!c.isSpace()) result.append(c);
    return result;
}

QRegularExpression ascii(const char *pattern) {
    // With no options set, \d, \s and \b keep to ASCII, so a no-break space does not count as a
    // blank in these patterns.
    return QRegularExpression(QString::fromLatin1(pattern));
}

// The display-name rules' patterns: ECMAScript's blanks for \s, and case-blind where they are.
QRegularExpression ecma(const QString &pattern, bool caseInsensitive) {
    // The separator class Zs covers the no-break space but not U+FEFF or the two line separators,
    // which are therefore listed by hand. The default \s of the engine would miss them.
    static const QString blanks = QStringLiteral("[\\t\\n\\x{0B}\\f\\r\\p{Zs}\\x{2028}\\x{2029}\\x{FEFF}]");
    QString rewritten = pattern;
    rewritten.replace(QStringLiteral("\\s"), blanks);
    return QRegularExpression(rewritten, caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                         : QRegularExpression::NoPatternOption);
}

} // namespace nametokenstest

using namespace nametokenstest;

class NameTokensTest final : public QObject {
    Q_OBJECT
private slots:
    // Each token reads as its pattern does, on the trimmed texts the gate gives it (the phone's
    // without any blank).
    void tokensMatchAsTheirPatterns() {
        // Pairs each reader with its pattern as the reference answer. The compact flag marks the
        // phone, whose text loses its inner blanks too: "+237 699 00 11 22" becomes
        // "+237699001122" before either side sees it.
        const struct {
            const char *name;
            QRegularExpression pattern;
            bool (*read)(QStringView);
            bool compact;
        } tokens[] = {
            {"framed code", ascii("\\s-[A-Z]{2}-\\s"), name_tokens::hasFramedCountryCode, false},
            {"bracket", ascii("\\[[^\\]]+\\]"), name_tokens::hasBracketedText, false},
            {"leading code", ascii("^[A-Za-z0-9][A-Za-z0-9-]{2,}\\s-[A-Z]{2}-\\s"), name_tokens::startsWithStructuredCode, false},
            {"date", ascii("\\b\\d{2}[A-Za-z]{3}\\d{2}\\b"), name_tokens::hasDateToken, false},
            {"age", ascii("(^| )-?\\d+[DdWwMmYy]($| )"), name_tokens::hasAgeToken, false},
            {"phone", ascii("^\\+?\\d[\\d().-]{6,}$"), name_tokens::isPhoneLike, true},
        };
        // The fixed shapes sit on the patterns' edges. "AB-12 -CM- x" has a leading code, but in
        // "x -CM- y" the lead is too short, as three characters are needed, so just the framed
        // code matches. "[]]" holds no bracketed text, since at least one character other than "]"
        // must follow the "[". "-3d" is an age while "12m_" is not, because a space or the end
        // must come next.
        const QStringList corpus = texts(11, 20000);
        for (const auto &token : tokens) {
            int matched = 0;
            for (const QString &raw : corpus) {
                const QString text = token.compact ? withoutSpaces(raw) : raw.trimmed();
                const bool expected = token.pattern.match(text).hasMatch();
                matched += expected ? 1 : 0;
                // The message gives the token's name and the exact text, enough to replay the
                // mismatch alone.
                QVERIFY2(token.read(text) == expected, qPrintable(QStringLiteral("%1: \"%2\"").arg(QLatin1String(token.name), text)));
            }
            QVERIFY2(matched > 0, token.name); // both answers are exercised
        }
    }

    // What the quick checks rule out, the patterns they stand before never match.
    void quickChecksRuleOutOnlyWhatThePatternsMiss() {
        QStringList countryNames;
        // Accented letters are written as \x{...} escapes, which keeps these strings in ASCII and
        // the Latin-1 conversion exact.
        for (const char *name : {"c(?:o|\\x{00f4}|\\x{00d4})te\\s+d['\\x{2019}]ivoire", "cote\\s+d\\s+ivoire", "ivory\\s+coast",
                                 "cameroun", "cameroon", "congo(?:\\s+brazzaville)?",
                                 "(?:rdc|r\\x{00e9}publique\\s+d\\x{00e9}mocratique\\s+du\\s+congo|republique\\s+democratique\\s+du\\s+congo|dr\\s+congo)",
                                 "s(?:e|\\x{00e9})n(?:e|\\x{00e9})gal", "burkina\\s+faso", "b(?:e|\\x{00e9})nin", "togo", "mali",
                                 "gabon", "france", "belgique", "belgium", "canada", "tchad", "chad"})
            countryNames << QString::fromLatin1(name);
        // There are no word boundaries, so a country name inside a longer word counts: "normalize"
        // contains "mali". The quick check has to let such texts through as well.
        const QRegularExpression country = ecma(QStringLiteral("(?:") + countryNames.join(QLatin1Char('|')) + QStringLiteral(")"), true);
        const QString dash = QStringLiteral("[-\\x{2013}\\x{2014}]");
        const QString cc = QStringLiteral("(?:BF|BJ|CA|CD|CG|CI|CM|FR|GA|GN|ML|NE|SN|TD|TG)");
        // A letter, a digit, then one to eight letters or digits, so "A1B" is the shortest match
        // and ten characters the longest.
        const QString code = QStringLiteral("[A-Z]\\d[A-Z0-9]{1,8}");
        const QString digitsCode = QStringLiteral("\\d+[A-Z][A-Z0-9]{1,8}");
        // Blanks are optional on both sides of each dash, so "-CM-" and " – CM — " are both framed
        // codes, and the two dashes may differ.
        const QString framed = QStringLiteral("\\s*") + dash + QStringLiteral("\\s*") + cc + QStringLiteral("\\s*") + dash + QStringLiteral("\\s*");
        QList<QRegularExpression> invoiceTokens;
        for (const QString &source : {QStringLiteral("^\\s*\\d{3,}") + framed, QStringLiteral("^\\s*") + code + framed,
                                      QStringLiteral("^\\s*") + digitsCode + framed,
                                      QStringLiteral("^\\s*\\d{3,}\\s*(?:") + dash + QStringLiteral("\\s*") + cc + QStringLiteral("\\s*") + dash +
                                          QStringLiteral("?|") + dash + QStringLiteral(")\\s*"),
                                      QStringLiteral("^\\s*") + code + QStringLiteral("\\s*") + dash + QStringLiteral("\\s*"),
                                      QStringLiteral("^\\s*") + digitsCode + QStringLiteral("\\s*[-\\s]+"),
                                      QStringLiteral("^\\s*-?") + cc + QStringLiteral("(?:\\s*") + dash + QStringLiteral("\\s*|\\s+)")})
            invoiceTokens << ecma(source, true);
        // These patterns span the text from start to end, and they differ in case handling:
        // "A12345" matches while "a12345" does not, yet "123 cm" matches the last one. In this
        // engine $ also accepts a final newline, so the untrimmed "123\n" is a match that the
        // quick check may not rule out.
        const QList<QRegularExpression> invoiceOnly{ecma(QStringLiteral("^\\d{3,}$"), false),
                                                    ecma(QStringLiteral("^(facture|invoice)\\s*#?\\s*\\d{3,}$"), true),
                                                    ecma(QStringLiteral("^[A-Z]\\d[A-Z0-9]{1,8}$"), false),
                                                    ecma(QStringLiteral("^\\d{3,}\\s*-?[A-Z]{2}-?$"), true)};
        // Everything after the word is optional, so a text that merely begins with "facture"
        // already matches.
        const QRegularExpression invoiceWord = ecma(
            QStringLiteral("^\\s*(?:facture|invoice)\\s*(?:no\\.?|n[\\x{00b0}o]\\.?|#)?\\s*[:\\-]?\\s*"), true);
        const auto anyMatches = [](const QList<QRegularExpression> &patterns, const QString &text) {
            for (const QRegularExpression &pattern : patterns)
                if (pattern.match(text).hasMatch()) return true;
            return false;
        };
        // Counts the texts refused by the country check. Without the final threshold, a check that
        // answered "maybe" to everything would pass.
        int ruledOut = 0;
        for (const QString &text : texts(12, 20000)) {
            const QString trimmed = text.trimmed();
            if (!name_tokens::mayHoldCountryName(text)) {
                ++ruledOut;
                QVERIFY2(!country.match(text).hasMatch(), qPrintable(text));
            }
            // The start and whole-text checks are tried on the raw and the trimmed form, because
            // leading blanks change what stands first.
            for (const QString &form : {text, trimmed}) {
                if (!name_tokens::mayStartWithInvoiceToken(form)) QVERIFY2(!anyMatches(invoiceTokens, form), qPrintable(form));
                if (!name_tokens::mayBeInvoiceOnly(form)) QVERIFY2(!anyMatches(invoiceOnly, form), qPrintable(form));
                if (!name_tokens::mayStartWithInvoiceWord(form)) QVERIFY2(!invoiceWord.match(form).hasMatch(), qPrintable(form));
            }
        }
        QVERIFY(ruledOut > 1000);
    }
};

KAVELIN_TEST(NameTokensTest)

#include "name_tokens_test.moc"
