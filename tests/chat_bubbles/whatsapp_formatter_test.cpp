/*
 * Checks how buildWhatsAppStyledTextSpans cuts a message into styled text runs and flags. Each
 * table row pairs a message with the runs it must give; spelled() turns the actual runs into short
 * tagged strings, joining neighbours of one style, so both sides compare as plain string lists.
 * Two further tests read the raw runs instead: one nests markers deeply, the other feeds messages
 * of about 64,000 characters, and both require that the run texts together are no longer than the
 * message.
 */
#include "support/test_registry.h"

#include "bubbles/whatsapp_text_formatter.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A compact spelling of runs: "text" plain, "B:text" bold, "I:" italic, "S:" strike, "Q:" quote,
// "C:" inline code, "K:" code block, "F:XX" a flag; combined flags as "BI:text".
QString spell(const WhatsAppTextRun &run) {
    // A flag returns before its style is looked at, so a flag's style never shows in the expected
    // strings.
    if (run.kind == WhatsAppTextRun::Kind::flag) return QStringLiteral("F:") + run.text;
    // Tags are added in the fixed order B, I, S, Q, C, K, and expected strings must follow it: an
    // italic quote is "IQ:", never "QI:".
    QString tags;
    if (run.style.bold) tags += QLatin1Char('B');
    if (run.style.italic) tags += QLatin1Char('I');
    if (run.style.strike) tags += QLatin1Char('S');
    if (run.style.quote) tags += QLatin1Char('Q');
    if (run.style.code == WhatsAppTextStyle::Code::inlineCode) tags += QLatin1Char('C');
    if (run.style.code == WhatsAppTextStyle::Code::block) tags += QLatin1Char('K');
    return tags.isEmpty() ? run.text : tags + QLatin1Char(':') + run.text;
}

// Adjacent runs of one style are joined: how the text is cut between them does not matter.
QStringList spelled(const QString &text) {
    QStringList out;
    std::optional<WhatsAppTextStyle> last;
    for (const auto &run : buildWhatsAppStyledTextSpans(text)) {
        const bool isText = run.kind == WhatsAppTextRun::Kind::text;
        // Only the text is added, since the entry already carries its tag: the bold bullet "B:- "
        // followed by a bold "item" becomes "B:- item".
        if (isText && last && *last == run.style && !out.isEmpty()) {
            out.last() += run.text;
            continue;
        }
        out.append(spell(run));
        // A flag empties last, so the text after it opens a new entry even in the style of the
        // text before it: "Salut ", the flag and "!" stay three entries.
        last = isText ? std::optional(run.style) : std::nullopt;
    }
    return out;
}

QString flagOf(const char *code) {
    QString s;
    for (const char *c = code; *c; ++c) {
        // 0x1F1A5 plus 'A' (0x41) is U+1F1E6, the first regional indicator; 'F' gives U+1F1EB and
        // 'R' U+1F1F7. Only capital letters land in that range.
        const char32_t point = char32_t(0x1F1A5 + *c);
        s += QString::fromUcs4(&point, 1);
    }
    return s;
}

} // namespace

class WhatsAppFormatterTest : public QObject {
    Q_OBJECT
private slots:
    void formats_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        const auto row = [](const char *name, const QString &text, const QStringList &runs) {
            QTest::newRow(name) << text << runs;
        };
        // An empty message still gives one run, with an empty text, rather than no run.
        row("empty", QString(), {QString()});
        row("bold italic strike", QStringLiteral("*bold* and _italic_ and ~strike~"),
            {"B:bold", " and ", "I:italic", " and ", "S:strike"});
        row("doubled markers", QStringLiteral("**gras** __pench__ ~~barre~~"), {"B:gras", " ", "I:pench", " ", "S:barre"});
        row("snake case stays", QStringLiteral("snake_case_name"), {"snake_case_name"});
        row("spaced stars stay", QStringLiteral("2 * 3 * 4"), {"2 * 3 * 4"});
        row("lone double star", QStringLiteral("**"), {"**"});
        row("unclosed", QStringLiteral("**x"), {"**x"});
        row("spaced double", QStringLiteral("a ** b"), {"a ** b"});
        row("same style inside", QStringLiteral("**a *b* c**"), {"B:a *b* c"});
        // The star at index 3 follows a blank and stays in the bold text; the one at index 4
        // closes it. The rest is plain and keeps its stars.
        row("first closer wins", QStringLiteral("*a **b** c*"), {"B:a *", "b** c*"});
        row("nested kinds", QStringLiteral("*bold _both_ bold*"), {"B:bold ", "BI:both", "B: bold"});
        row("code block", QStringLiteral("```code``` apres"), {"K:code", " apres"});
        row("code block keeps markers", QStringLiteral("```*a*\n_b_```"), {"K:*a*\n_b_"});
        row("unclosed fence", QStringLiteral("voir ```code"), {"voir ```code"});
        row("inline code", QStringLiteral("`x` et ``"), {"C:x", " et ``"});
        row("bullet star", QStringLiteral("* item"), {"B:- ", "item"});
        row("bullet dash", QStringLiteral("- *item*"), {"B:- item"});
        row("number paren", QStringLiteral("1) first"), {"B:1) ", "first"});
        row("number dot", QStringLiteral("12. twelfth"), {"B:12. ", "twelfth"});
        row("number without blank", QStringLiteral("1.first"), {"1.first"});
        row("quote", QStringLiteral("> text"), {"IQ:> text"});
        row("lines", QStringLiteral("*a*\n_b_"), {"B:a", "\n", "I:b"});
        row("flag", QStringLiteral("Salut ") + flagOf("FR") + QStringLiteral("!"), {"Salut ", "F:FR", "!"});
        row("single indicator stays", flagOf("F") + QStringLiteral("x"), {flagOf("F") + QStringLiteral("x")});
        row("underscore after word", QStringLiteral("a_b_ c"), {"a_b_ c"});
        row("underscore close before word", QStringLiteral("_ab_c d"), {"_ab_c d"});
    }

    void formats() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QCOMPARE(spelled(text), runs);
    }

    void deepNestingKeepsTheText() {
        const auto three = buildWhatsAppStyledTextSpans(QStringLiteral("*_~x~_*"));
        QCOMPARE(three.size(), 1);
        QCOMPARE(three[0].text, QStringLiteral("x"));
        QVERIFY(three[0].style.bold && three[0].style.italic && three[0].style.strike);
        // Forty levels of markers: nothing is invented, whatever pairs up.
        QString deep = QStringLiteral("x");
        // Each turn adds six characters around the text, so it ends 241 characters long.
        for (int i = 0; i < 40; ++i) deep = QStringLiteral("*_~") + deep + QStringLiteral("~_*");
        QString joined;
        for (const auto &run : buildWhatsAppStyledTextSpans(deep)) joined += run.text;
        QVERIFY(joined.contains(QLatin1Char('x')));
        QVERIFY(joined.size() <= deep.size());
    }

    void hostileInputStaysFast() {
        // Unclosed markers and deep nesting: a quadratic scan would take seconds on these.
        const QStringList hostile = {QStringLiteral("*a ").repeated(21000), QStringLiteral("_a").repeated(32000),
                                     QStringLiteral("*_~").repeated(21000) + QStringLiteral("x"),
                                     QStringLiteral("`").repeated(64000), QStringLiteral("~~a ").repeated(16000)};
        for (const QString &text : hostile) {
            const auto runs = buildWhatsAppStyledTextSpans(text);
            int total = 0;
            for (const auto &run : runs) total += int(run.text.size());
            QVERIFY(total > 0);
            // Markers may be dropped and a bullet star becomes a dash, one character for one, so
            // the sum can shrink but not grow.
            QVERIFY(total <= text.size());
        }
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output must be included after it.
KAVELIN_TEST(WhatsAppFormatterTest)
#include "whatsapp_formatter_test.moc"
