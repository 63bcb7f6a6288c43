#pragma once

#include <stdexcept>

// GStreamer's libraries are opened at the first call into them, not when the program is
// loaded: with what they pull in (about twenty libraries) they cost every start some 7 ms and
// 3 MB, and most runs never place a call. Call a function through KAVELIN_GST(name)(arguments…):
// the function of that name in GStreamer's core, SDP and WebRTC libraries, GObject or GLib,
// looked up once.
namespace gst_library {

// A library or a function that could not be found: no call can be placed.
struct GstUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The address of `name`; throws GstUnavailable.
void *symbol(const char *name);

} // namespace gst_library

#define KAVELIN_GST(name)                                                                                                    \
    ([]() {                                                                                                                  \
        static const auto resolved = reinterpret_cast<decltype(&::name)>(::gst_library::symbol(#name));                     \
        return resolved;                                                                                                     \
    }())
