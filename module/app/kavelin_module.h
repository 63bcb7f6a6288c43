#pragma once

struct EngineContext;

// Starts the application module inside the view the host handed over.
namespace kavelinmodule {
bool start(const EngineContext &context);
}
