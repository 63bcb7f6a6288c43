#include "audio_checks/libav_library.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <array>
#include <dlfcn.h>
#include <string>

namespace kavelin::utils::libav {

namespace {

// The libraries of the majors this module was compiled against, opened once (none that is
// missing), the format library first: it loads the codec and utility ones it was built with.
const std::array<void *, 5> &libraries() {
    static const std::array<void *, 5> opened = [] {
        const auto open = [](const char *base, int major) {
            const std::string file = std::string(base) + ".so." + std::to_string(major);
            return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        };
        return std::array<void *, 5>{open("libavformat", LIBAVFORMAT_VERSION_MAJOR), open("libavcodec", LIBAVCODEC_VERSION_MAJOR),
                                     open("libavutil", LIBAVUTIL_VERSION_MAJOR), open("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
                                     open("libswscale", LIBSWSCALE_VERSION_MAJOR)};
    }();
    return opened;
}

} // namespace

void *symbol(const char *name) {
    for (void *library : libraries())
        if (library)
            if (void *found = dlsym(library, name)) return found;
    throw LibavUnavailable(std::string("libav function unavailable: ") + name);
}

} // namespace kavelin::utils::libav
