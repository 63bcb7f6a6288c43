#include "plugins/gstreamer/gst_library.h"

#include <array>
#include <dlfcn.h>
#include <string>

namespace gst_library {
namespace {

// Opened once (none that is missing); WebRTC's library loads the core and SDP ones it was
// built with. GLib is Qt's too: already loaded.
const std::array<void *, 5> &libraries() {
    static const std::array<void *, 5> opened = [] {
        const auto open = [](const char *file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); };
        return std::array<void *, 5>{open("libgstwebrtc-1.0.so.0"), open("libgstsdp-1.0.so.0"), open("libgstreamer-1.0.so.0"),
                                     open("libgobject-2.0.so.0"), open("libglib-2.0.so.0")};
    }();
    return opened;
}

} // namespace

void *symbol(const char *name) {
    for (void *library : libraries())
        if (library)
            if (void *found = dlsym(library, name)) return found;
    throw GstUnavailable(std::string("GStreamer function unavailable: ") + name);
}

} // namespace gst_library
