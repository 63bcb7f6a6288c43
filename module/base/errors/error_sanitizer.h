#pragma once

#include <QString>

namespace kavelin::core {

// Turns any error text into one that may be shown to an agent or logged: no host names, web or
// IP addresses, ports, local paths, project ids, tokens or provider name; the backend's typical
// configuration and readiness messages become short French texts; the secrets the process
// remembered (debuglog::rememberSecret) are scrubbed too, and a long text is cut first (every
// pattern is linear, so no outside text can stall the caller). Never throws.
class ErrorSanitizer final {
public:
    static QString sanitize(const QString &text);

    // The hosting domain of the provider's cloud projects, as a pattern.
    static QString cloudHostPattern();

private:
    ErrorSanitizer() = delete;
};

} // namespace kavelin::core
