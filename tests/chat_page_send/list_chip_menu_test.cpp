#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

// A filter menu outlives its button: the list rebuilding its controls while the menu is open (a
// refresh, a realtime change) once freed the menu twice and ended the program; the choice made
// in it still applies.
using kavelin::message::KavelinHeaderMenuRow;
using kavelin::ui::OverlayHost;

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
        const QString quickId = QStringLiteral("kavelin.control.v2|list.local-filter");
        QPointer<QAbstractButton> chip = panel->findChild<QAbstractButton *>(quickId);
        QVERIFY(chip);
        chip->click();
        OverlayHost *host = OverlayHost::of(&window);
        QCOMPARE(host->count(), 1); // the menu shows
        // The list rebuilds (the button goes) while the menu is open.
        panel->findChild<KavelinMatureListControls *>()->rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!chip); // the button whose menu was open went with the rebuild
        QCOMPARE(host->count(), 1);
        // The choice made in the menu still counts.
        const QList<KavelinHeaderMenuRow *> menuRows = host->topContent()->findChildren<KavelinHeaderMenuRow *>();
        QCOMPARE(menuRows.size(), 3);
        menuRows[1]->click();
        QTRY_COMPARE(fx.controller->filters().localFilter(), QStringLiteral("unread"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(panel->findChild<QAbstractButton *>(quickId));
        // Dismissed after a rebuild: nothing changes.
        panel->findChild<QAbstractButton *>(quickId)->click();
        panel->findChild<KavelinMatureListControls *>()->rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host->closeTop();
        QTRY_COMPARE(host->count(), 0);
        QCOMPARE(fx.controller->filters().localFilter(), QStringLiteral("unread"));
    }
};

KAVELIN_TEST(ListChipMenuTest)
#include "list_chip_menu_test.moc"
