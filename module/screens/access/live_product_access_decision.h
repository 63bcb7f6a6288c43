#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <stdexcept>

namespace kavelin::access {

// A malformed answer of the product-access check ("access_response_invalid",
// "access_decision_missing").
class LiveProductAccessError final : public std::runtime_error {
public:
    explicit LiveProductAccessError(const QString &code) : std::runtime_error(code.toStdString()), _code(code) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// Whether the signed-in member may open the product, and whether an access rule manages it.
struct LiveProductAccessDecision {
    bool managed = false;
    bool allowed = false;

    // An object, or a non-empty list whose first row is used; throws LiveProductAccessError.
    static LiveProductAccessDecision fromRpc(json::View answer);
    bool operator==(const LiveProductAccessDecision &) const = default;
};

} // namespace kavelin::access
