#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace kavelin::services {

// What callers throw when SupabaseReady gave them no client; classified as "client_unavailable".
class ServerUnavailableError final : public std::runtime_error {
public:
    ServerUnavailableError() : std::runtime_error("Serveur indisponible") {}
};

// A backend failure classified for the caller: a machine code, a French or sanitised message
// (never empty), the status where the error kind carries one, and the thrown error itself.
struct SafeSupabaseFailure {
    QString code; // client_unavailable, timeout, storage, postgrest, auth, unknown
    QString message;
    std::optional<int> statusCode;
    std::exception_ptr error;

    static SafeSupabaseFailure from(std::exception_ptr error);

    // "code[ status=N]: message", the one-line form that logs carry.
    QString shortText() const {
        QString text = code;
        if (statusCode) text += QStringLiteral(" status=") + QString::number(*statusCode);
        return text + QStringLiteral(": ") + message;
    }
    bool isClientAvailabilityBlocked() const;
};

} // namespace kavelin::services
