#include "support/test_registry.h"

#include "host_window.h"
#include "module_loader.h"

#include <QLabel>
#include <QTest>

// The program's one window: its title and size, the view the module draws in, and what it
// shows when the module cannot start.
class HostWindowTest final : public QObject {
    Q_OBJECT
private slots:
    void theWindowIsKavelinsAt1280By720() {
        HostWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Kavelin"));
        QCOMPARE(window.size(), QSize(1280, 720));
        QVERIFY(window.view());
        QCOMPARE(window.centralWidget(), window.view());
        QCOMPARE(window.view()->objectName(), QStringLiteral("kavelin.host.view"));
        QVERIFY(window.findChildren<QLabel *>().isEmpty());
    }

    // A module that cannot start: the view tells the user in French, centred.
    void aFailedStartIsToldInTheView() {
        HostWindow window;
        ModuleLoader loader(QStringLiteral("/nonexistent"));
        EngineContext context{{}, QStringLiteral("/nonexistent"), window.view(), nullptr, nullptr};
        QVERIFY(!loader.start(context));
        window.showStartFailure();
        const QList<QLabel *> labels = window.view()->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), QStringLiteral("Kavelin n'a pas pu démarrer. Réinstallez l'application."));
        QCOMPARE(labels.first()->alignment(), Qt::AlignCenter);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(labels.first()->isVisible());
        QCOMPARE(labels.first()->window(), static_cast<QWidget *>(&window));
    }
};

KAVELIN_TEST(HostWindowTest)
#include "host_window_test.moc"
