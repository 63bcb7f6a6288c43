/*
 * Hands each input to the Ogg Opus check uncopied and ignores its verdict, so only crashes
 * surface.
 */
#include "audio_checks/ogg_opus_check.h"

#include <cstddef>
#include <cstdint>

using namespace kavelin::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)isRealOggOpusBytes(bytes);
    return 0;
}
