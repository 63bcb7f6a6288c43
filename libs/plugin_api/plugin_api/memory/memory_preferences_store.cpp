/*
 * Keeps every preference in one hash of QVariants, where the stored type decides which getter can
 * read a key. The three setters share `store`, so the failure switch covers them in one place, and
 * `remove` checks it too. Reads ignore the switch.
 */
#include "plugin_api/memory/memory_preferences_store.h"

std::optional<bool> MemoryPreferencesStore::getBool(const QString &key) const {
    const auto it = _values.constFind(key);
    // No conversion is tried: a key last written by setString("true") gives nothing here, just
    // like a missing key.
    if (it == _values.constEnd() || it->typeId() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

std::optional<QString> MemoryPreferencesStore::getString(const QString &key) const {
    const auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

std::optional<qint64> MemoryPreferencesStore::getInt(const QString &key) const {
    const auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::LongLong) return std::nullopt;
    return it->toLongLong();
}

bool MemoryPreferencesStore::store(const QString &key, const QVariant &value) {
    if (_failWrites) return false;
    _values.insert(key, value);
    return true;
}

bool MemoryPreferencesStore::setBool(const QString &key, bool value) {
    return store(key, QVariant(value));
}

bool MemoryPreferencesStore::setString(const QString &key, const QString &value) {
    return store(key, QVariant(value));
}

bool MemoryPreferencesStore::setInt(const QString &key, qint64 value) {
    // Stored explicitly as qlonglong, because getInt accepts only the LongLong type and would not
    // find a plain int.
    return store(key, QVariant::fromValue<qlonglong>(value));
}

bool MemoryPreferencesStore::remove(const QString &key) {
    // A failed removal leaves the value in place; removing a key that is absent still reports
    // success.
    if (_failWrites) return false;
    _values.remove(key);
    return true;
}

QStringList MemoryPreferencesStore::keys() const {
    return _values.keys();
}
