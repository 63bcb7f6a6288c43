/*
 * Checks how links in message text are found, opened, copied and coloured. Found ranges are cut
 * back out of the text and compared with the expected strings, row by row. Opening and copying go
 * through services held in ModuleContext::plugins(), so those tests register a recording fake
 * first and then read from it what the code under test passed on. The last test compares link
 * colours with the dark and light themes.
 */
#include "support/test_registry.h"

#include "composition_root/module_context.h"
#include "bubbles/bubble_links.h"
#include "plugin_api/clipboard_text.h"
#include "plugin_api/url_launcher.h"
#include "theme/kavelin_theme.h"

#include <QTest>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

class RecordingLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool answer = true;
    bool open(const QUrl &url) override {
        // Recorded before answering, so a launch that reports failure still counts as an attempt.
        opened.append(url);
        return answer;
    }
};

class MemoryClipboard final : public ClipboardText {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

QStringList linksOf(const QString &text) {
    QStringList out;
    // Cutting the text by start and length makes a range that is off by one character show up as a
    // wrong string.
    for (const auto &link : findBubbleLinks(text)) out.append(text.mid(link.start, link.length));
    return out;
}

} // namespace

class BubbleLinksTest : public QObject {
    Q_OBJECT
private slots:
    void findsLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("scheme") << "voir https://exemple.fr/a?b=1 merci" << QStringList{"https://exemple.fr/a?b=1"};
        QTest::newRow("www") << "www.exemple.fr" << QStringList{"www.exemple.fr"};
        QTest::newRow("capitals") << "HTTPS://EXEMPLE.FR et WWW.X.FR" << QStringList{"HTTPS://EXEMPLE.FR", "WWW.X.FR"};
        QTest::newRow("mailto") << "ecrire mailto:a@b.fr" << QStringList{"mailto:a@b.fr"};
        QTest::newRow("full stop") << "Allez sur https://x.com/a." << QStringList{"https://x.com/a"};
        QTest::newRow("punctuation run") << "https://x.com/a?!;:," << QStringList{"https://x.com/a"};
        QTest::newRow("unbalanced paren") << "(voir https://x.com/a)." << QStringList{"https://x.com/a"};
        // The closing parenthesis stays because its partner is inside the link; in the row above,
        // the partner comes before the link.
        QTest::newRow("balanced paren") << "https://fr.wikipedia.org/wiki/A_(b)" << QStringList{"https://fr.wikipedia.org/wiki/A_(b)"};
        QTest::newRow("angle brackets") << "<https://x.com/a>" << QStringList{"https://x.com/a"};
        QTest::newRow("trailing star kept") << "*https://x.com/a*" << QStringList{"https://x.com/a*"};
        QTest::newRow("bare prefix") << "http://. et www." << QStringList{};
    }

    void findsLinks() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QCOMPARE(linksOf(text), links);
    }

    void markersNeverSpanALink() {
        const auto runs = buildLinkifiedText(QStringLiteral("*https://x.com/a* fin"));
        // The finder keeps the second star in the link, so the first has no partner and stays
        // plain, unbolded text: "*", the link, " fin".
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[0].run.text, QStringLiteral("*"));
        QVERIFY(!runs[0].run.style.bold);
        QCOMPARE(runs[1].link, std::optional<QString>(QStringLiteral("https://x.com/a*")));
        QCOMPARE(runs[2].run.text, QStringLiteral(" fin"));
    }

    void normalisesAndRefusesSchemes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // empty: nothing is launched
        QTest::newRow("www gets https") << "www.exemple.fr/x" << "https://www.exemple.fr/x";
        QTest::newRow("explicit scheme") << "http://exemple.fr" << "http://exemple.fr";
        QTest::newRow("mailto") << "mailto:a@b.fr" << "mailto:a@b.fr";
        QTest::newRow("dotted scheme") << "www.x://evil" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("javascript") << "javascript://alert(1)" << "";
        QTest::newRow("custom app") << "ms-settings://x" << "";
        QTest::newRow("blank") << "   " << "";
    }

    void normalisesAndRefusesSchemes() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        auto launcher = std::make_shared<RecordingLauncher>();
        // Must come before launchLink, which reaches the launcher through this registry; a new
        // launcher per row keeps earlier rows' URLs out of the comparison.
        ModuleContext::plugins().add<UrlLauncher>(launcher);
        const bool launched = launchLink(text);
        QCOMPARE(launched, !opened.isEmpty());
        if (opened.isEmpty()) QVERIFY(launcher->opened.isEmpty());
        else QCOMPARE(launcher->opened, QList<QUrl>{QUrl(opened)});
    }

    void launchFailureIsAbsorbed() {
        auto launcher = std::make_shared<RecordingLauncher>();
        launcher->answer = false;
        ModuleContext::plugins().add<UrlLauncher>(launcher);
        QVERIFY(!launchLink(QStringLiteral("https://x.fr")));
        QCOMPARE(launcher->opened.size(), 1);
    }

    void copiesTheLinkAsWritten() {
        auto clipboard = std::make_shared<MemoryClipboard>();
        ModuleContext::plugins().add<ClipboardText>(clipboard);
        QVERIFY(copyBubbleLink(nullptr, QStringLiteral("www.exemple.fr")));
        QCOMPARE(clipboard->value, QStringLiteral("www.exemple.fr"));
    }

    void linkPalette() {
        const KavelinTheme dark = kavelinTheme(KavelinThemeMode::dark);
        QCOMPARE(linkColorFor(dark, true, true), QColor(0xB5, 0xE4, 0xFF));
        QCOMPARE(linkColorFor(dark, true, false), QColor(0xC6, 0xFF, 0xF2));
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        const QColor plain = linkColorFor(light, false, true);
        // rgb() leaves the alpha out, so the colour is matched with primary here and its 0.9
        // opacity is checked apart.
        QCOMPARE(plain.rgb(), light.scheme.primary.rgb());
        QCOMPARE(plain.alphaF(), 0.9f);
    }
};

KAVELIN_TEST(BubbleLinksTest)
#include "bubble_links_test.moc"
