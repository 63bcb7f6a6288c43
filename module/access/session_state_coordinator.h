#pragma once

// A process-wide coordinator of session state that holds nothing and does nothing; obtaining
// its instance has no effect.
class SessionStateCoordinator final {
public:
    static SessionStateCoordinator &instance() {
        static SessionStateCoordinator coordinator;
        return coordinator;
    }

private:
    SessionStateCoordinator() = default;
};
