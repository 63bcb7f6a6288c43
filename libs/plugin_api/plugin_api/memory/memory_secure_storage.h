/*
 * Keeps secrets as plain text in a hash that lasts as long as the object.
 */
#pragma once

#include "plugin_api/secure_storage.h"

#include <QHash>

// Secure storage in memory, for tests.
class MemorySecureStorage final : public SecureStorage {
public:
    Task<std::optional<QString>> read(const QString &key) override;
    Task<bool> write(const QString &key, const QString &value) override;
    Task<bool> remove(const QString &key) override;

    // Lets a test look at the stored entries directly, without awaiting a read.
    const QHash<QString, QString> &values() const { return _values; }

private:
    QHash<QString, QString> _values;
};
