/*
 * Completes a resume without awaiting anything and yields no value, so callers take their path for
 * no session.
 */
#include "web_visitor/web_visitor_session_service.h"

#include "runtime/composition/composition_slot.h"

namespace kavelin::access {

WebVisitorSessionService &WebVisitorSessionService::instance() { return CompositionSlot<WebVisitorSessionService>::get(); }

Task<std::optional<QString>> WebVisitorSessionService::resumeFromDevice() { co_return std::nullopt; }

} // namespace kavelin::access
