/*
 * Keeps typed preferences in an INI file by storing each value as text with a kind prefix. The
 * setters tag the value and go through commit(), which reports whether the file was written; the
 * getters accept only their own prefix, so asking for the wrong kind gives no value instead of a
 * converted one.
 */
#include "plugins/settings_preferences_store.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Each value keeps its kind: "b:" for booleans, "i:" for integers, "s:" for texts.
QString tagged(const QString &kind, const QString &value) {
    return kind + QLatin1Char(':') + value;
}
} // namespace

SettingsPreferencesStore::SettingsPreferencesStore(const QString &filePath)
    : _path(filePath), _settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

std::optional<bool> SettingsPreferencesStore::getBool(const QString &key) const {
    const QString raw = _settings->value(key).toString();
    // Only the two exact texts count: a missing key, "b:true" or "i:1" gives nullopt.
    if (raw == QLatin1String("b:1")) return true;
    if (raw == QLatin1String("b:0")) return false;
    return std::nullopt;
}

std::optional<QString> SettingsPreferencesStore::getString(const QString &key) const {
    const QString raw = _settings->value(key).toString();
    if (!raw.startsWith(QLatin1String("s:"))) return std::nullopt;
    // A stored empty text is "s:" and comes back as an empty string, distinct from the nullopt of
    // a missing key.
    return raw.mid(2);
}

std::optional<qint64> SettingsPreferencesStore::getInt(const QString &key) const {
    const QString raw = _settings->value(key).toString();
    if (!raw.startsWith(QLatin1String("i:"))) return std::nullopt;
    bool ok = false;
    // "i:42" gives 42; "i:4x" or a number beyond 64 bits clears ok and gives nullopt.
    const qint64 value = raw.mid(2).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool SettingsPreferencesStore::commit() {
    QDir().mkpath(QFileInfo(_path).absolutePath());
    // QSettings otherwise delays its writes, so status() says something about this change only
    // after sync().
    _settings->sync();
    return _settings->status() == QSettings::NoError;
}

bool SettingsPreferencesStore::setBool(const QString &key, bool value) {
    _settings->setValue(key, tagged(QStringLiteral("b"), value ? QStringLiteral("1") : QStringLiteral("0")));
    return commit();
}

bool SettingsPreferencesStore::setString(const QString &key, const QString &value) {
    _settings->setValue(key, tagged(QStringLiteral("s"), value));
    return commit();
}

bool SettingsPreferencesStore::setInt(const QString &key, qint64 value) {
    _settings->setValue(key, tagged(QStringLiteral("i"), QString::number(value)));
    return commit();
}

bool SettingsPreferencesStore::remove(const QString &key) {
    _settings->remove(key);
    return commit();
}

QStringList SettingsPreferencesStore::keys() const {
    return _settings->allKeys();
}

void SettingsPreferencesStore::reload() {
    _settings->sync();
}
