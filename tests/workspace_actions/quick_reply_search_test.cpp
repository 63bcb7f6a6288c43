/*
 * Checks the quick reply search on two levels: the normal form of a text, and the replies that a
 * query keeps. The query is normalised and split into words, and a reply stays when each word
 * occurs somewhere in its shortcut, title or body. Fixed tables give readable cases over a small
 * shared list. A last test then compares the filter with a plain reference, built by normalising
 * the three joined texts, over many generated queries.
 */
#include "support/test_registry.h"

#include "workspace_actions/kavelin_quick_reply_search.h"

#include <QTest>

using namespace kavelin::workspace_actions;

namespace searchtest {

// The id repeats the shortcut, so a reply can be recognised by its shortcut alone in the expected
// lists.
KavelinQuickReply reply(const char *shortcut, const char *title, const char *body) {
    KavelinQuickReply r;
    r.id = QString::fromUtf8(shortcut);
    r.shortcut = QString::fromUtf8(shortcut);
    r.title = QString::fromUtf8(title);
    r.body = QString::fromUtf8(body);
    return r;
}

// The list is built on the first call and shared by reference afterwards. Its order matters,
// because the expected results are compared in list order.
const QList<KavelinQuickReply> &replies() {
    static const QList<KavelinQuickReply> list{
        reply("/bienvenue", "Bienvenue", "Bonjour Madame, bienvenue chez nous."),
        reply("/prix", "Prix", "Le prix est de 15 000 FCFA, livraison comprise."),
        reply("/livraison", "Livraison", "La livraison coûte 1 000 FCFA."),
        reply("/ete", "Collection", "Notre collection d'été arrive."),
        reply("/mensuel", "Mensuel", "Le prix/mois est de 2 000 FCFA."),
        reply("/oeuf", "Recette", "Un oeuf et du sucre."),
    };
    return list;
}

} // namespace searchtest

// The quick replies page's search: normalised words, all of them, anywhere, in list order.
class QuickReplySearchTest final : public QObject {
    Q_OBJECT
private slots:
    void normalisation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        QTest::newRow("case and blanks") << "  Bonjour \t  MADAME\n" << "bonjour madame";
        // Just these fifteen letters and their capitals lose their accent. The row "others stay"
        // shows that ÿ, ñ, á and the ligature œ are left alone.
        QTest::newRow("the fifteen accents") << "àâä ç éèêë îï ôö ùûü" << "aaa c eeee ii oo uuu";
        QTest::newRow("capitals folded too") << "ÉTÉ À Ç" << "ete a c";
        QTest::newRow("others stay") << "œuf ÿ ñ á" << "œuf ÿ ñ á";
        // The outer blanks go before the slashes are looked at, otherwise the slashes in "
        // //bienv" would not be leading and would remain.
        QTest::newRow("leading slashes") << " //bienv" << "bienv";
        QTest::newRow("inner slash stays") << "prix/mois" << "prix/mois";
        QTest::newRow("no-break space") << QStringLiteral("a\u00A0\u2003b") << "a b";
        QTest::newRow("only slashes") << "///" << "";
    }
    void normalisation() {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        QCOMPARE(KavelinQuickReplySearch::normalize(text), normal);
    }

    void filtering_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("kept");
        const QStringList all{"/bienvenue", "/prix", "/livraison", "/ete", "/mensuel", "/oeuf"};
        // A query without any word left after normalising keeps the whole list, so blanks or bare
        // slashes behave like an empty field.
        QTest::newRow("empty") << "" << all;
        QTest::newRow("blanks") << "   " << all;
        QTest::newRow("slashes") << "//" << all;
        QTest::newRow("two words, extra blanks") << "Bonjour    Madame" << QStringList{"/bienvenue"};
        QTest::newRow("folded accent") << "Éte" << QStringList{"/ete"};
        QTest::newRow("shortcut prefix with slash") << "/bienv" << QStringList{"/bienvenue"};
        // Word order and field do not matter. The body of /prix holds both words, while /livraison
        // lacks "prix" and is dropped.
        QTest::newRow("both words anywhere") << "livraison prix" << QStringList{"/prix"};
        QTest::newRow("one word") << "prix" << QStringList{"/prix", "/mensuel"};
        QTest::newRow("inner slash") << "prix/mois" << QStringList{"/mensuel"};
        QTest::newRow("œ is not oe") << "œuf" << QStringList{};
        // A word may match in the middle of another: "vraiso" lies inside "livraison", which
        // occurs in the body of /prix as well.
        QTest::newRow("inside a word") << "vraiso" << QStringList{"/prix", "/livraison"};
    }
    void filtering() {
        QFETCH(QString, query);
        QFETCH(QStringList, kept);
        QStringList shortcuts;
        for (const KavelinQuickReply &reply : KavelinQuickReplySearch::filter(searchtest::replies(), query))
            shortcuts << reply.shortcut;
        QCOMPARE(shortcuts, kept);
    }

    // The filter reads the three texts in place: it must keep exactly what the normal form of
    // the joined "shortcut title body" keeps, at the joins and with the odd texts too.
    void filterMatchesTheJoinedNormalForm_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "/prix" << "Prix" << "Le prix/mois";
        QTest::newRow("no shortcut, slashed title") << "" << "//Été" << "  corps  ";
        QTest::newRow("slash alone as shortcut") << "/" << " titre" << "";
        QTest::newRow("blanks at every join") << "  /a  " << "\tB\n" << " c ";
        QTest::newRow("all empty") << "" << "" << "";
        QTest::newRow("surrogate pair in the body") << "/x" << "Y" << QStringLiteral("\U0001D400 ÉCOLE \U0001F600");
        // The eight positions put the pair at the start of a block (0, 8, 32), across a block edge
        // (7, 31, 39, 63) and near the end of the text (70). At 7, for example, its two units fall
        // in units 7 and 8.
        QTest::newRow("no-break spaces") << QStringLiteral("/a\u00A0") << QStringLiteral("\u2003b") << "c";
        // A capital whose lower case is another pair, only found through the full rule, wherever
        // it lies in a long body (the scans read the text in blocks of 8 and 32 units).
        for (const int at : {0, 7, 8, 31, 32, 39, 63, 70})
            QTest::addRow("upper-case pair at %d", at) << "/x" << "Y" << QString(at, QLatin1Char('a')) + QStringLiteral("\U00010400") + QString(5, QLatin1Char('b'));
    }
    void filterMatchesTheJoinedNormalForm() {
        QFETCH(QString, shortcut);
        QFETCH(QString, title);
        QFETCH(QString, body);
        KavelinQuickReply reply;
        reply.shortcut = shortcut;
        reply.title = title;
        reply.body = body;
        // The reference joins with one blank and normalises once. Leading slashes vanish only at
        // the very front: "/prix", "Prix", "Le prix/mois" become "prix prix le prix/mois".
        const QString joined = KavelinQuickReplySearch::normalize(shortcut + QLatin1Char(' ') + title + QLatin1Char(' ') + body);
        // Every piece of the joined form (a join's blank included) and a few that span a join.
        QStringList queries{QStringLiteral("xy"), QStringLiteral("ab"), QStringLiteral("bc"), QStringLiteral("/"),
                            QStringLiteral("prixprix"), QStringLiteral("ecole"), QStringLiteral("titre"),
                            QStringLiteral("\U00010428"), QStringLiteral("a\U00010428b")};
        // Pieces of one to four UTF-16 units are taken at each position, so some start with a
        // blank or a slash and some cut a surrogate pair in half.
        for (int at = 0; at < joined.size(); ++at)
            for (int length = 1; at + length <= joined.size() && length <= 4; ++length) queries << joined.mid(at, length);
        for (const QString &query : std::as_const(queries)) {
            // The pieces are normalised again, as the filter does with a query. "/" becomes empty,
            // leaves no word and therefore expects a match.
            const QString q = KavelinQuickReplySearch::normalize(query);
            bool expected = true;
            for (const QString &word : q.split(QLatin1Char(' '), Qt::SkipEmptyParts)) expected = expected && joined.contains(word);
            QCOMPARE(KavelinQuickReplySearch::filter({reply}, query).size() == 1, expected);
        }
    }
};

KAVELIN_TEST(QuickReplySearchTest)
#include "quick_reply_search_test.moc"
