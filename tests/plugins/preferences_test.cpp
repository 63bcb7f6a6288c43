/*
 * Checks that preferences keep both value and kind across a reopen of the file, and that a write
 * which fails says so in its return value. The file-backed store is tested on a temporary path,
 * the memory store through its switch for failing writes.
 */
#include "support/test_registry.h"

#include "plugin_api/memory/memory_preferences_store.h"
#include "plugins/settings_preferences_store.h"

#include <QTemporaryDir>
#include <QTest>

class PreferencesTest final : public QObject {
    Q_OBJECT
private slots:
    void valuesKeepTheirKindAcrossReopen() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        {
            SettingsPreferencesStore store(path);
            QVERIFY(store.setBool(QStringLiteral("kavelin.tutorial.active.v1"), true));
            // The text "true" beside a real boolean: the store must remember which is which,
            // although both could look alike in an INI file.
            QVERIFY(store.setString(QStringLiteral("kavelin.last_conversation"), QStringLiteral("true")));
            QVERIFY(store.setInt(QStringLiteral("kavelin.list_width"), 380));
        }
        // The first store is gone by now, so these reads come from the file.
        SettingsPreferencesStore store(path);
        QCOMPARE(store.getBool(QStringLiteral("kavelin.tutorial.active.v1")), std::optional<bool>(true));
        QCOMPARE(store.getString(QStringLiteral("kavelin.last_conversation")), std::optional<QString>(QStringLiteral("true")));
        QVERIFY(!store.getBool(QStringLiteral("kavelin.last_conversation"))); // a text is no boolean
        QCOMPARE(store.getInt(QStringLiteral("kavelin.list_width")), std::optional<qint64>(380));
        QVERIFY(!store.getInt(QStringLiteral("absent")));
    }

    void aWriteThatDidNotReachTheDiskIsReported() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent is a file, so nothing can be written there, not even by root.
        SettingsPreferencesStore store(dir.filePath(QStringLiteral("file/preferences.ini")));
        // The store can be constructed on such a path; the failure is reported by the write.
        QVERIFY(!store.setBool(QStringLiteral("kavelin.tutorial.v1.anonymous"), true));
    }

    void memoryStoreCanFailWrites() {
        MemoryPreferencesStore store;
        QVERIFY(store.setBool(QStringLiteral("a"), true));
        store.failWrites(true);
        // A refused write changes nothing: the value stored before the switch, true, is still read
        // below.
        QVERIFY(!store.setBool(QStringLiteral("a"), false));
        QCOMPARE(store.getBool(QStringLiteral("a")), std::optional<bool>(true));
    }
};

KAVELIN_TEST(PreferencesTest)
#include "preferences_test.moc"
