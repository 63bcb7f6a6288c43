#pragma once

#include <QString>
#include <stdexcept>

namespace kavelin::workspace_inbox {

// Failures of the workspace inbox data layer. Each carries one UPPER_SNAKE code as its
// message (what()); callers compare codes, never free text.

// An answer that went stale in flight, or a lane that has not settled: transient, read again.
class KavelinWorkspaceStateError final : public std::logic_error {
public:
    explicit KavelinWorkspaceStateError(const char *code) : std::logic_error(code) {}
    QString code() const { return QString::fromLatin1(what()); }
};

// An answer or row whose shape breaks a contract (counts, rows, message scope).
class KavelinFormatError final : public std::runtime_error {
public:
    explicit KavelinFormatError(const QString &code) : std::runtime_error(code.toStdString()) {}
    QString code() const { return QString::fromUtf8(what()); }
};

// A caller's argument that no request can be built from; the message is French.
class KavelinArgumentError final : public std::invalid_argument {
public:
    KavelinArgumentError(QString name, QString message, QString invalidValue)
        : std::invalid_argument(message.toStdString()), _name(std::move(name)), _message(std::move(message)),
          _invalidValue(std::move(invalidValue)) {}
    const QString &name() const { return _name; }
    const QString &message() const { return _message; }
    const QString &invalidValue() const { return _invalidValue; }

private:
    QString _name;
    QString _message;
    QString _invalidValue;
};

namespace workspace_codes {
inline constexpr const char *cacheInvalidated = "KAVELIN_WORKSPACE_CACHE_INVALIDATED_DURING_REQUEST";
inline constexpr const char *dataInvalidated = "KAVELIN_WORKSPACE_DATA_INVALIDATED_DURING_REQUEST";
inline constexpr const char *readSuperseded = "KAVELIN_WORKSPACE_READ_SUPERSEDED";
inline constexpr const char *readPending = "KAVELIN_WORKSPACE_READ_PENDING";
} // namespace workspace_codes

} // namespace kavelin::workspace_inbox
