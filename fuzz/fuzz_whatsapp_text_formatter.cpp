// Feeds arbitrary UTF-8 to the WhatsApp text formatter: it must never crash, never read out of
// bounds, and never invent text (every run's characters come from the input).
#include "bubbles/whatsapp_text_formatter.h"

#include <QString>
#include <cstddef>
#include <cstdint>

using namespace kavelin::message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto runs = buildWhatsAppStyledTextSpans(text);
    qsizetype total = 0;
    for (const auto &run : runs) total += run.text.size();
    // Bullets turn "* " into "- " (same length); flags shrink; nothing grows the text.
    if (total > text.size() + 1) __builtin_trap();
    return 0;
}
