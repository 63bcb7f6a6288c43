#include "audio_checks/webm_audio_check.h"

#include <cstddef>
#include <cstdint>

using namespace kavelin::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The media inspection never hands over more than this prefix.
    constexpr size_t prefix = 262144;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size < prefix ? size : prefix));
    (void)hasOnlyWebmAudioTracks(bytes);
    return 0;
}
