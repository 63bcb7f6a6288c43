#pragma once

#include "app_services/bounded_read.h"
#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_actions {

// A state the workspace actions cannot go on from; the message is a machine code or the
// backend's own error text, never shown as it is.
class KavelinWorkspaceStateError : public std::runtime_error {
public:
    explicit KavelinWorkspaceStateError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// An action the backend refused: the answer was not an object with `ok` true. The message is
// the answer's `error` text, or "Action refusee".
class KavelinWorkspaceActionRefused final : public KavelinWorkspaceStateError {
public:
    using KavelinWorkspaceStateError::KavelinWorkspaceStateError;
};

// A rule of the workspace's own refusing an action, in a French text of ours that is said to the
// agent as it is (the other state errors carry codes or server texts and never are).
class KavelinWorkspaceRuleRefusal final : public KavelinWorkspaceStateError {
public:
    using KavelinWorkspaceStateError::KavelinWorkspaceStateError;
};

// A row a reader refuses (an agent whose identity does not hold together).
class KavelinWorkspaceFormatError final : public std::runtime_error {
public:
    explicit KavelinWorkspaceFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The one road of the workspace actions: posts `mode` and its parameters to the workspace
// actions function and accepts only an object answer whose `ok` is the boolean true. An
// expired session (401) is refreshed once and the action tried exactly once more. Beside it, the
// plain database calls of the default schema and of schema "chat". Every call is bounded by
// `timeoutMicros` and aborted when it runs out. Holds no state between calls.
class KavelinWorkspaceActionTransport final {
public:
    static constexpr const char *kFunction = "kavelin-workspace-actions";
    static constexpr qint64 kDefaultTimeoutMicros = seconds(20);

    // Without a client, the process-wide one once ready.
    explicit KavelinWorkspaceActionTransport(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                             qint64 timeoutMicros = kDefaultTimeoutMicros);

    // `params` is an object; its members follow `mode` in the request. A parameter named
    // "mode" is refused (std::invalid_argument) before anything is sent: it would replace the mode.
    // The answer read in place.
    Task<supabase::Answer> invoke(QString mode, Json params) const;
    // The database function `name` of the default schema, its decoded answer unchecked; no retry.
    Task<supabase::Answer> invokeRpc(QString name, Json params) const;
    // The same, also ended (aborted) once `stop` fires: a read its screen no longer waits for.
    Task<supabase::Answer> invokeRpc(QString name, Json params, AbortSignal stop) const;
    // The same in schema "chat".
    Task<supabase::Answer> invokeSchemaRpc(QString name, Json params) const;
    // The same call through the business reading road: each bound's list read no further than
    // its items (logged under `tag`), the answer left as a document for records made off the UI thread.
    Task<services::BoundedAnswer> invokeSchemaRpcBounded(QString name, Json params, std::vector<json::ListBound> bounds,
                                                         QString tag) const;

    // The object items of a list answer, in their order, read in place; nothing for anything else.
    static QList<json::View> rows(json::View value);

    // The backend client the calls go through (storage and functions of other areas use it
    // too); throws ServerUnavailableError while there is none. Bounds and clock of every call.
    supabase::SupabaseClient *backend() const;
    Clock &clock() const { return *_clock; }
    qint64 timeoutMicros() const { return _timeoutMicros; }

private:
    supabase::SupabaseClient *client() const;
    Task<supabase::Answer> callRpc(QString schema, QString name, Json params, std::optional<AbortSignal> stop = {}) const;

    supabase::SupabaseClient *_client;
    Clock *_clock;
    qint64 _timeoutMicros;
};

} // namespace kavelin::workspace_actions
