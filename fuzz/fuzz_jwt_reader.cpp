#include "supabase/session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The input is a token, a newline, then a session answer as JSON; both are read as the client
// reads what the auth service sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString token = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const Instant now = Instant::fromMicros(1'767'225'600'000'000);
    constexpr qint64 latest = 253'402'300'799LL * 1'000'000;

    if (const auto expiry = supabase::jwt::expiry(token)) {
        if (expiry->micros() <= 0 || expiry->micros() > latest) std::abort();
    }
    (void)supabase::jwt::claims(token);

    if (newline >= 0) {
        if (const auto answer = json::parse(bytes.mid(newline + 1))) {
            if (const auto session = supabase::Session::fromJson(*answer, now)) {
                if (session->expiresAt.micros() <= 0 || session->expiresAt.micros() > latest) std::abort();
                // What the client stores reads back as the same session.
                const auto back = supabase::Session::deserialize(session->serialize(now), now);
                if (!back || back->expiresAt != session->expiresAt || back->accessToken != session->accessToken) std::abort();
            }
        }
    }
    return 0;
}
