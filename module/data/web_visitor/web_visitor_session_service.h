#pragma once

#include "runtime/async/task.h"

#include <QString>

#include <optional>

namespace kavelin::access {

// The web visitor's session hook: this platform has no visitor session to resume.
class WebVisitorSessionService final {
public:
    // The composition root's service.
    static WebVisitorSessionService &instance();
    WebVisitorSessionService() = default;

    Task<std::optional<QString>> resumeFromDevice();
    QString visitorSessionToken() const { return QString(); }
};

} // namespace kavelin::access
