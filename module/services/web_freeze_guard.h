#pragma once

// A hook the data code obtains before its work; it has no state on this platform.
class WebFreezeGuard final {
public:
    static WebFreezeGuard &instance() {
        static WebFreezeGuard guard;
        return guard;
    }

private:
    WebFreezeGuard() = default;
};
