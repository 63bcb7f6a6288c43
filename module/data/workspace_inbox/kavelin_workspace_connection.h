#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

// The business's WhatsApp number that a workspace conversation runs on; never masked.
struct KavelinWorkspaceConnection {
    QString id;
    QString label = QStringLiteral("WhatsApp");
    std::optional<QString> code;
    std::optional<QString> displayName;
    std::optional<QString> displayNumber;
    std::optional<QString> phoneNumberId;
    std::optional<QString> colorHex;

    static KavelinWorkspaceConnection fromMap(json::View row);
    bool operator==(const KavelinWorkspaceConnection &) const = default;
};

// A row's connection, or none, as an optional connection reads: held once for all the rows of
// a page that run on the same number (a page has a handful of numbers and thousands of rows).
// Immutable; compared by value.
class KavelinSharedConnection {
public:
    KavelinSharedConnection() = default;
    KavelinSharedConnection(std::nullopt_t) {} // NOLINT(google-explicit-constructor): as an optional
    KavelinSharedConnection(KavelinWorkspaceConnection connection) // NOLINT(google-explicit-constructor)
        : _d(std::make_shared<const KavelinWorkspaceConnection>(std::move(connection))) {}
    KavelinSharedConnection(std::optional<KavelinWorkspaceConnection> connection) // NOLINT(google-explicit-constructor)
        : _d(connection ? std::make_shared<const KavelinWorkspaceConnection>(std::move(*connection)) : nullptr) {}

    bool has_value() const { return bool(_d); }
    explicit operator bool() const { return bool(_d); }
    const KavelinWorkspaceConnection &operator*() const { return *_d; }
    const KavelinWorkspaceConnection *operator->() const { return _d.get(); }
    void reset() { _d.reset(); }

    bool operator==(const KavelinSharedConnection &other) const {
        return _d == other._d || (_d && other._d && *_d == *other._d);
    }
    bool operator==(std::nullopt_t) const { return !_d; }

private:
    std::shared_ptr<const KavelinWorkspaceConnection> _d;
};

} // namespace kavelin::workspace_inbox
