#include "support/test_registry.h"

#include "module_loader.h"
#include "plugin_api/memory/memory_preferences_store.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

class ModuleStartTest final : public QObject {
    Q_OBJECT
private slots:
    void hostLoadsAndStartsTheModule() {
        QWidget view;
        PluginRegistry plugins;
        plugins.add<PreferencesStore>(std::make_shared<MemoryPreferencesStore>());
        LocalMethodMessenger messenger;
        EngineContext context{{}, QStringLiteral(KAVELIN_DATA_DIR), &view, &plugins, &messenger};
        ModuleLoader loader(QStringLiteral(KAVELIN_DATA_DIR));
        QVERIFY2(loader.start(context), qPrintable(loader.error()));
        QVERIFY(view.findChild<QWidget *>(QStringLiteral("kavelin.root")));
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
