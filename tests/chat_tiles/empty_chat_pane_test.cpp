#include "support/test_registry.h"

#include "chat_tiles_support.h"
#include "inbox_screen/kavelin_mature_empty_chat_panel.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;
using namespace kavelin::ui;

// The right pane beside the tiles while no conversation is open: its sentence is shown whole,
// on as many lines as the pane's width needs, in every look.
class EmptyChatPaneTest : public QObject {
    Q_OBJECT
private slots:
    void sentenceIsNeverCut_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow pane") << 150;
        QTest::newRow("medium pane") << 240;
        QTest::newRow("wide pane") << 780;
    }
    void sentenceIsNeverCut() {
        QFETCH(int, width);
        motion::setInstant(true);
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            auto *pane = new KavelinMatureEmptyChatPanel(nullptr);
            int needed = 0, given = 0, lineHeight = 0;
            const QImage shot = offscreen_render::render(pane, QSize(width, 420), look, 1.0, [&](QWidget *) {
                // Measured once the height-for-width pass has settled, as the frame is drawn.
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                const auto *text = pane->findChild<QLabel *>(QStringLiteral("kavelin-empty-chat-text"));
                QVERIFY(text);
                QCOMPARE(text->text(), QStringLiteral("Sélectionnez une conversation Kavelin."));
                lineHeight = QFontMetrics(text->font()).height();
                // What the label needs to draw every line at the width it was given.
                needed = text->heightForWidth(text->width());
                given = text->height();
            });
            QVERIFY(lineHeight > 0);
            QVERIFY2(given >= needed, qPrintable(QStringLiteral("%1 px for %2 px of text").arg(given).arg(needed)));
            if (width <= 240) QVERIFY(needed >= 2 * lineHeight); // the case that lost its second line
            QVERIFY(shot.save(chattilestest::renderPath(QStringLiteral("empty-chat-pane-%1-").arg(width) +
                                                        kavelinThemeModeName(look))));
        }
    }
};

KAVELIN_TEST(EmptyChatPaneTest)
#include "empty_chat_pane_test.moc"
