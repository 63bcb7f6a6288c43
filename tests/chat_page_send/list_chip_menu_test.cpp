#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "mature_workspace/kavelin_mature_action_coordinator.h"
#include "mature_workspace/kavelin_mature_list_controls.h"
#include "mature_workspace/kavelin_mature_list_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

// A filter chip's menu outlives the chip: the list rebuilding its controls while the menu is
// open (a refresh, a realtime change) once freed the menu twice and ended the program.
class ListChipMenuTest final : public QObject {
    Q_OBJECT
private slots:
    void aRebuildWhileTheMenuIsOpenEndsNothing() {
        InboxScreenStandin fx;
        Json rows = Json::array();
        rows.push_back(screenConversation(1, 0, QStringLiteral("whatsapp")));
        QVERIFY(fx.start(rows));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = fx.controller.get();
        KavelinMatureActionCoordinator coordinator(std::move(in));
        QWidget window;
        window.resize(1280, 800);
        auto *panel = new KavelinMatureListPanel(nullptr, coordinator.conversationActions(nullptr), true, &window, fx.clock.get());
        panel->setController(fx.controller.get());
        panel->setCoordinator(&coordinator);
        panel->setGeometry(0, 0, 480, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        QPointer<QAbstractButton> chip = panel->findChild<QAbstractButton *>(QStringLiteral("chat.status"));
        QVERIFY(chip);
        bool menuSeen = false;
        // Once the menu shows: the list rebuilds (the chip goes), then the agent closes the menu.
        std::function<void()> whileOpen;
        whileOpen = [&]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                QTimer::singleShot(5, whileOpen);
                return;
            }
            menuSeen = true;
            panel->findChild<KavelinMatureListControls *>()->rebuild();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            menu->close();
        };
        QTimer::singleShot(0, whileOpen);
        chip->click();
        QVERIFY(menuSeen);
        QVERIFY(!chip); // the chip whose menu was open went with the rebuild
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("chat.status")));
    }
};

KAVELIN_TEST(ListChipMenuTest)
#include "list_chip_menu_test.moc"
