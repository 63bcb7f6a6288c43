#pragma once

#include <stdexcept>

// FFmpeg's libraries are opened at the first call into them, not when the module is loaded:
// with what they pull in (about 130 libraries) they were a quarter of the time to the sign-in
// page, and most runs never decode a video or encode a voice note. Call a function through
// KAVELIN_LIBAV(name)(arguments…): the function of that name in the libraries of the versions
// the headers name, looked up once.
namespace kavelin::utils::libav {

// A library or a function that could not be found; the media work that needed it fails.
struct LibavUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The address of `name` in libavformat, libavcodec, libavutil, libswresample or libswscale;
// throws LibavUnavailable.
void *symbol(const char *name);

} // namespace kavelin::utils::libav

#define KAVELIN_LIBAV(name)                                                                                                  \
    ([]() {                                                                                                                  \
        static const auto resolved = reinterpret_cast<decltype(&::name)>(::kavelin::utils::libav::symbol(#name));           \
        return resolved;                                                                                                     \
    }())
