#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <optional>

// Credentials kept by the operating system's keychain, never in plain files.
class SecureStorage {
public:
    static constexpr const char *pluginName = "secure_storage";
    virtual ~SecureStorage() = default;
    virtual Task<std::optional<QString>> read(const QString &key) = 0;
    virtual Task<bool> write(const QString &key, const QString &value) = 0;
    virtual Task<bool> remove(const QString &key) = 0;
};
