#pragma once

#include "plugin_api/secure_storage.h"

// Secure storage in the operating system's keychain, under one service name.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(QString service);
    Task<std::optional<QString>> read(const QString &key) override;
    Task<bool> write(const QString &key, const QString &value) override;
    Task<bool> remove(const QString &key) override;

private:
    QString _service;
};
