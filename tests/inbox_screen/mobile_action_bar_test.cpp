#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "mature_workspace/kavelin_mature_mobile_action_bar.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::theme;

// The narrow layout's strip under the chat header.
class MobileActionBarTest final : public QObject {
    Q_OBJECT
private slots:
    void theStripShowsBelow820AndRunsItsActions() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        auto *panel = new QWidget;
        column->addWidget(panel);
        auto *panelColumn = new QVBoxLayout(panel);
        QStringList ran;
        auto *strip = new KavelinMatureMobileActionBar(&controller, nullptr, [&ran]() { ran << "important"; },
                                                       [&ran]() { ran << "pinned"; });
        panelColumn->addWidget(strip);
        panelColumn->addStretch(1);
        window.resize(1280, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        QVERIFY(!strip->isVisible());
        window.resize(819, 720);
        QVERIFY(fx.spinUntil([strip]() { return strip->isVisible(); }));
        QCOMPARE(strip->height(), KavelinMatureMobileActionBar::kHeight);
        QVERIFY(strip->findChild<QWidget *>(QStringLiteral("kavelin-mobile-conversation-actions-scroll")));
        for (auto *button : strip->findChildren<KavelinMatureStripIconButton *>()) button->click();
        QCOMPARE(ran, (QStringList{"important", "pinned"}));
        QStringList names;
        for (auto *button : strip->findChildren<KavelinMatureStripIconButton *>()) names << button->accessibleName();
        QCOMPARE(names, (QStringList{"Messages importants", "Messages épinglés"}));
        // The filter bar follows the filters.
        const QList<QWidget *> before = strip->filterBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        controller.filters().setUnreadOnly(true);
        QCoreApplication::processEvents();
        QVERIFY(strip->filterBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly) != before);
        window.resize(820, 720);
        QVERIFY(fx.spinUntil([strip]() { return !strip->isVisible(); }));
        fx.stop();
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        auto *strip = new KavelinMatureMobileActionBar(&controller, nullptr, []() {}, []() {});
        strip->setVisible(true);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        QVERIFY(offscreen_render::renderToPng(strip, QSize(700, KavelinMatureMobileActionBar::kHeight), mode,
                                              dir + QStringLiteral("/mobile-action-strip-") + kavelinThemeModeName(mode) + QStringLiteral(".png"),
                                              [](QWidget *w) {
                                                  w->setVisible(true);
                                                  QCoreApplication::processEvents();
                                              }));
        fx.stop();
    }
};

KAVELIN_TEST(MobileActionBarTest)
#include "mobile_action_bar_test.moc"
