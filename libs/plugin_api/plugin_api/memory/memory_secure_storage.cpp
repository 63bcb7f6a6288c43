/*
 * Coroutines over a plain hash: a missing key reads as nothing, a write replaces the earlier
 * value, and removing an absent key still answers true.
 */
#include "plugin_api/memory/memory_secure_storage.h"

Task<std::optional<QString>> MemorySecureStorage::read(const QString &key) {
    const auto it = _values.constFind(key);
    if (it == _values.constEnd()) co_return std::nullopt;
    const QString value = *it;
    co_return value;
}

Task<bool> MemorySecureStorage::write(const QString &key, const QString &value) {
    _values.insert(key, value);
    co_return true;
}

Task<bool> MemorySecureStorage::remove(const QString &key) {
    _values.remove(key);
    co_return true;
}
