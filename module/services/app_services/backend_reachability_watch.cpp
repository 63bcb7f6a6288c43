/*
 * Probes the backend in a coroutine loop and emits a signal only when the answer flips between
 * reachable and not. The loop holds the watch through a QPointer and a generation number and
 * checks both after each wait, so destroying the watch ends it. A second start() does nothing.
 */
#include "app_services/backend_reachability_watch.h"

#include "app_services/supabase_ready.h"
#include "supabase/http_transport.h"
#include "supabase/supabase_client.h"

#include <QUrl>
#include <memory>

namespace kavelin::services {

BackendReachabilityWatch::Probe BackendReachabilityWatch::clientProbe(Clock &clock,
                                                                      std::function<supabase::SupabaseClient *()> client) {
    // Owned jointly by the copies of the probe, so it outlives this call and each probe reuses it.
    auto transport = std::make_shared<supabase::HttpTransport>(clock, kProbeTimeoutMicros, 64 * 1024);
    return [transport, client]() -> Task<bool> {
        supabase::SupabaseClient *backend = client ? client() : nullptr;
        // A screen over the process-wide client names none of its own: without this the notice
        // stayed up for good while every read of the screen answered.
        if (!backend) backend = SupabaseReady::clientOrNull();
        if (!backend) co_return false;
        supabase::HttpRequest request;
        request.url = QUrl(supabase::SupabaseClient::normalizeUrl(backend->options().url) + QStringLiteral("/auth/v1/health"));
        request.setHeader("apikey", backend->options().publishableKey.toUtf8());
        request.timeoutMicros = kProbeTimeoutMicros;
        request.operation = QStringLiteral("backend_health");
        try {
            const supabase::HttpResponse response = co_await transport->send(std::move(request));
            // A 401 or 404 still proves that the server is there; a 503 or a status of 0 counts as
            // no answer.
            co_return response.status > 0 && response.status < 500;
        } catch (...) {
            co_return false;
        }
    };
}

BackendReachabilityWatch::BackendReachabilityWatch(Probe probe, Clock &clock, QObject *parent)
    : QObject(parent), _probe(std::move(probe)), _clock(clock) {}

BackendReachabilityWatch::~BackendReachabilityWatch() { ++_generation; }

void BackendReachabilityWatch::start() {
    if (_started || !_probe) return;
    _started = true;
    Task<void> running = run(QPointer<BackendReachabilityWatch>(this), _generation);
    Q_UNUSED(running);
}

Task<void> BackendReachabilityWatch::run(QPointer<BackendReachabilityWatch> self, quint64 generation) {
    while (self && self->_generation == generation) {
        // A coroutine lambda keeps its captures in the function object, so this copy must live
        // until the await ends, even if the watch is destroyed meanwhile.
        const Probe probe = self->_probe;
        Clock *clock = &self->_clock;
        bool answered = false;
        try {
            answered = co_await probe();
        } catch (...) {
            answered = false;
        }
        if (!self || self->_generation != generation) co_return;
        // Equal values mean the state is out of date: false and false is the first failure, true
        // and true the first recovery.
        if (self->_unreachable == answered) {
            self->_unreachable = !answered;
            emit self->changed();
        }
        // Touches locals only, since a slot of changed() may have deleted the watch.
        co_await clock->sleep(answered ? kCheckEveryMicros : kRetryEveryMicros);
    }
}

} // namespace kavelin::services
