/*
 * Declares a preferences store whose getters return nullopt for a missing key or a value of
 * another kind. Its setters and remove() return true only after a sync without error.
 */
#pragma once

#include "plugin_api/preferences_store.h"

#include <QSettings>
#include <memory>

// Preferences in an INI file; a write counts as saved only once it reached the disk.
class SettingsPreferencesStore final : public PreferencesStore {
public:
    explicit SettingsPreferencesStore(const QString &filePath);

    std::optional<bool> getBool(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    bool setBool(const QString &key, bool value) override;
    bool setString(const QString &key, const QString &value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool remove(const QString &key) override;
    QStringList keys() const override;
    void reload() override;

private:
    // Every changing method ends here, so its result is that of the disk write.
    bool commit();
    QString _path;
    std::unique_ptr<QSettings> _settings;
};
