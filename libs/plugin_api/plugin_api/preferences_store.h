#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Per-user preferences. Writes answer whether the value reached storage,
// so that "did not save" can be told to the user.
class PreferencesStore {
public:
    static constexpr const char *pluginName = "preferences";
    virtual ~PreferencesStore() = default;

    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
    // Re-reads what another writer may have stored meanwhile.
    virtual void reload() = 0;
};
