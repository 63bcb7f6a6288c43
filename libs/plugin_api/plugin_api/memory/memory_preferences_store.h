/*
 * A hash-backed preferences store whose writes can be made to fail on demand, leaving the earlier
 * values readable.
 */
#pragma once

#include "plugin_api/preferences_store.h"

#include <QHash>
#include <QVariant>

// Preferences in memory, for tests; failWrites() makes every write report failure.
class MemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<bool> getBool(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    bool setBool(const QString &key, bool value) override;
    bool setString(const QString &key, const QString &value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool remove(const QString &key) override;
    QStringList keys() const override;
    // Nothing to re-read, since the hash is the only copy.
    void reload() override {}

    void failWrites(bool fail) { _failWrites = fail; }

private:
    // The setters' common path: false, with the old value kept, while writes are set to fail.
    bool store(const QString &key, const QVariant &value);
    QHash<QString, QVariant> _values;
    bool _failWrites = false;
};
