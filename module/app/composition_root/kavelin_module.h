#pragma once

struct EngineContext;

namespace kavelin::app {

// Starts the application module inside the view the host handed over.
bool start(const EngineContext &context);

} // namespace kavelin::app
