#pragma once

#include "supabase/http_transport.h"

#include <memory>

class Clock;

namespace supabase {

// An HttpTransport whose connections live on the network thread (networkThreadContext()): the
// caller's thread only hands the request over and gets the answer back by a queued call, so a
// connection's set-up (name lookup, TLS) and its reads never hold the caller's event loop.
// Same contract as HttpTransport: the time-out runs on the caller's clock and covers every phase
// (on expiry the caller gets TimeoutError and the request is aborted there); the caller's own
// AbortSignal aborts it; caps, header checks and errors are HttpTransport's. The network thread
// keeps a bound of its own on the system clock, a little longer, for a caller's clock that
// stops. A call resumes on the thread that made it; the transport may be dropped while calls
// still run (they end on their own).
class NetworkThreadHttpTransport final {
public:
    NetworkThreadHttpTransport(Clock &clock, qint64 defaultTimeoutMicros,
                               qint64 defaultMaxResponseBytes = HttpTransport::kDefaultMaxResponseBytes);
    ~NetworkThreadHttpTransport();
    NetworkThreadHttpTransport(const NetworkThreadHttpTransport &) = delete;
    NetworkThreadHttpTransport &operator=(const NetworkThreadHttpTransport &) = delete;

    Task<HttpResponse> send(HttpRequest request);

    // The network thread's extra time beyond a request's own time-out.
    static constexpr qint64 kBackstopMarginMicros = 1'000'000;

    struct Side; // the network thread's half: made, used and destroyed there

private:
    Clock *_clock;
    qint64 _defaultTimeoutMicros;
    qint64 _defaultMaxResponseBytes;
    std::shared_ptr<Side> _side;
};

} // namespace supabase
