#include "supabase/network_thread_http_transport.h"

#include "runtime/async/network_thread.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/clock.h"

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <optional>

namespace supabase {

struct NetworkThreadHttpTransport::Side {
    Side(qint64 timeoutMicros, qint64 maxBytes) : defaultTimeoutMicros(timeoutMicros), defaultMaxBytes(maxBytes) {}
    qint64 defaultTimeoutMicros;
    qint64 defaultMaxBytes;
    std::unique_ptr<HttpTransport> transport; // made on the network thread on first use

    HttpTransport &http() {
        if (!transport)
            transport = std::make_unique<HttpTransport>(Clock::system(), defaultTimeoutMicros + kBackstopMarginMicros,
                                                        defaultMaxBytes);
        return *transport;
    }
};

namespace network_thread_http_transport {
namespace {

using Side = NetworkThreadHttpTransport::Side;

// One call's stop: fired only on the network thread.
struct Call {
    AbortSignal abort;
};

void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkThreadContext(), std::move(work), Qt::QueuedConnection);
}

// Runs on the network thread; hands the outcome to `deliver`, which queues it to the caller.
Task<void> sendThere(std::shared_ptr<Side> side, HttpRequest request, std::shared_ptr<Call> call,
                     std::function<void(std::optional<HttpResponse>, std::exception_ptr)> deliver) {
    request.abort = &call->abort; // `call` lives as long as this frame
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
        auto sending = side->http().send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        error = std::current_exception();
    }
    deliver(std::move(response), error);
}

// Runs on the caller's thread: the request goes over, the answer comes back by a queued call.
Task<HttpResponse> relay(std::shared_ptr<Side> side, std::shared_ptr<const HttpRequest> request, AbortSignal timeout,
                         std::optional<AbortSignal> caller) {
    auto call = std::make_shared<Call>();
    SharedCompletion<HttpResponse> done;
    auto *home = new QObject; // lives on this thread: the answer is settled here, never on the network thread
    auto deliver = [done, home](std::optional<HttpResponse> response, std::exception_ptr error) {
        QMetaObject::invokeMethod(
            home,
            [done, home, response = std::move(response), error]() mutable {
                delete home;
                if (error) done.fail(error);
                else done.complete(std::move(*response));
            },
            Qt::QueuedConnection);
    };
    onNetworkThread([side, request, call, deliver]() {
        auto running = sendThere(side, *request, call, deliver);
    });
    // Queued behind the send, so an abort always finds its request already there.
    const auto abortThere = [call]() { onNetworkThread([call]() { call->abort.abort(); }); };
    const int timeoutId = timeout.onAbort(abortThere);
    const int callerId = caller ? caller->onAbort(abortThere) : -1;
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
        response = co_await done;
    } catch (...) {
        error = std::current_exception();
    }
    timeout.remove(timeoutId);
    if (caller) caller->remove(callerId);
    if (error) std::rethrow_exception(error);
    co_return std::move(*response);
}

} // namespace
} // namespace network_thread_http_transport

NetworkThreadHttpTransport::NetworkThreadHttpTransport(Clock &clock, qint64 defaultTimeoutMicros,
                                                       qint64 defaultMaxResponseBytes)
    : _clock(&clock), _defaultTimeoutMicros(defaultTimeoutMicros), _defaultMaxResponseBytes(defaultMaxResponseBytes),
      _side(new Side(defaultTimeoutMicros, defaultMaxResponseBytes), [](Side *side) {
          // Its connections belong to the network thread: they end there.
          network_thread_http_transport::onNetworkThread([side]() { delete side; });
      }) {}

NetworkThreadHttpTransport::~NetworkThreadHttpTransport() = default;

Task<HttpResponse> NetworkThreadHttpTransport::send(HttpRequest request) {
    const qint64 micros = request.timeoutMicros > 0 ? request.timeoutMicros : _defaultTimeoutMicros;
    std::optional<AbortSignal> caller;
    if (request.abort) caller = *request.abort; // a copy shares the caller's signal
    request.abort = nullptr;                    // the caller's signal never leaves its thread
    request.timeoutMicros = micros + kBackstopMarginMicros;
    if (request.maxResponseBytes <= 0) request.maxResponseBytes = _defaultMaxResponseBytes;
    const QString operation = request.operation;
    auto side = _side;
    auto shared = std::make_shared<const HttpRequest>(std::move(request));
    // Named, not written inside the co_await: GCC 12 destroys a lambda temporary that is an
    // argument of an awaited coroutine twice.
    std::function<Task<HttpResponse>(AbortSignal)> work = [side, shared, caller](AbortSignal signal) {
        return network_thread_http_transport::relay(side, shared, signal, caller);
    };
    auto sending = sendWithin(*_clock, micros, std::move(work), operation);
    co_return co_await std::move(sending);
}

} // namespace supabase
