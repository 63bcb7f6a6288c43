#include "errors/error_sanitizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kavelin::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString out = ErrorSanitizer::sanitize(text);
    // The result is always trimmed, and the stand-ins for the protected names never leak out.
    if (out != out.trimmed() || out.contains(QChar(0xE000)) || out.contains(QChar(0xE001))) std::abort();
    return 0;
}
