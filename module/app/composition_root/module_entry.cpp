#include "composition_root/kavelin_module.h"
#include "engine/engine_context.h"
#include "runtime/memory/allocator_settings.h"

// The module's only exported symbol; the host resolves it by name, so it stays outside the
// module's namespaces.
extern "C" Q_DECL_EXPORT int kavelin_module_start(EngineContext *context) {
    if (!context || !context->view) return 1;
    kavelin::memory::applyProgramAllocatorSettings();
    return kavelin::app::start(*context) ? 0 : 2;
}
