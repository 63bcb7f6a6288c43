/*
 * Starts the module through ModuleLoader with a real host window and checks that its root widget
 * lands in that window, then points the loader at a folder that does not exist and expects a
 * refusal with an error text. The EngineContext carries the view, plugins and messenger as
 * pointers to the test's own locals.
 */
#include "support/test_registry.h"

#include "host_window.h"
#include "module_loader.h"
#include "plugin_api/memory/memory_preferences_store.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

class ModuleStartTest final : public QObject {
    Q_OBJECT
private slots:
    // The module starts in the host window's view, as the program starts it, and draws in
    // that window.
    void hostLoadsAndStartsTheModule() {
        HostWindow window;
        PluginRegistry plugins;
        plugins.add<PreferencesStore>(std::make_shared<MemoryPreferencesStore>());
        LocalMethodMessenger messenger;
        EngineContext context{{}, QStringLiteral(KAVELIN_DATA_DIR), window.view(), &plugins, &messenger};
        // Declared last, so it is destroyed first, while the window, plugins and messenger are
        // still alive.
        ModuleLoader loader(QStringLiteral(KAVELIN_DATA_DIR));
        QVERIFY2(loader.start(context), qPrintable(loader.error()));
        QWidget *root = window.view()->findChild<QWidget *>(QStringLiteral("kavelin.root"));
        QVERIFY(root);
        QCOMPARE(root->window(), static_cast<QWidget *>(&window));
        // The host's start failure text must not appear anywhere in the window.
        for (const QLabel *label : window.findChildren<QLabel *>())
            QVERIFY(!label->text().contains(QStringLiteral("pas pu démarrer")));
    }

    void aMissingModuleIsReported() {
        QWidget view;
        EngineContext context{{}, QStringLiteral("/nonexistent"), &view, nullptr, nullptr};
        ModuleLoader loader(QStringLiteral("/nonexistent"));
        QVERIFY(!loader.start(context));
        QVERIFY(!loader.error().isEmpty());
    }
};

KAVELIN_TEST(ModuleStartTest)
#include "module_start_test.moc"
