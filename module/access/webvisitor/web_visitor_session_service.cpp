/*
 * Keeps one process-wide session service, whose resume from the device completes at once with no
 * value.
 */
#include "access/webvisitor/web_visitor_session_service.h"

WebVisitorSessionService &WebVisitorSessionService::instance() {
    static WebVisitorSessionService service;
    return service;
}

Task<std::optional<QString>> WebVisitorSessionService::resumeFromDevice() { co_return std::nullopt; }
