// Notification delivery: 200 customer messages arriving within 2 s through the stand-in on
// loopback, each shown once as a desktop notification, with the latency from the row's insert
// to the notifier (p50, p99); and the duplicate check with 10 and with 100,000 remembered ids:
//   build-rel/bench/kavelin_bench --benchmark_filter=notification
#include "bench_support.h"

#include "notifications/kavelin_notification_coordinator.h"
#include "notifications/kavelin_notification_platform.h"
#include "plugin_api/desktop_notifier.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/clock/system_clock.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/notification_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace kavelin::notifications;

namespace notificationbench {

// Built during static initialisation, before main runs a benchmark, because spin and the writer's
// QTimer need an application object.
QApplication *const notificationBenchInstance = benchsupport::application();

// Notes when each notification reached the desktop.
class TimedNotifier final : public DesktopNotifier {
public:
    // The payload is the key, so showing one twice overwrites its time but still raises count:
    // three calls with two payloads give count 3 and two keys. The shown and distinct counters
    // expose that difference.
    Task<void> show(DesktopNotification notification) override {
        shownAt.insert(notification.payload, timer.nsecsElapsed());
        ++count;
        co_return;
    }
    Task<void> closeAll() override { co_return; }
    Task<NotifierAvailability> availability() override { co_return NotifierAvailability::available; }
    Subscription onClicked(std::function<void(const QString &)>) override { return {}; }

    // notificationBurst starts it before the first insert; insert times and show times are both
    // read from it, so they can be subtracted directly.
    QElapsedTimer timer;
    QHash<QString, qint64> shownAt; // payload -> ns
    int count = 0;
};

// Runs the event loop until done() holds, or gives up with false after boundMs. done() is tested
// first, so a condition that already holds returns true without processing an event. The bound is
// checked only between passes, so a slow handler can overrun it.
bool spin(const std::function<bool()> &done, int boundMs = 60000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Blocks on a task by wrapping it in a second coroutine that stores the result and sets done,
// while spin keeps events moving. Nothing awaits the wrapper, so this relies on a Task starting
// when it is called.
template<typename T>
T run(Task<T> task) {
    std::optional<T> value;
    bool done = false;
    // Everything is passed as a parameter because the coroutine frame keeps its parameters,
    // whereas captures would sit in the temporary closure, which is destroyed at the end of this
    // statement.
    auto runner = [](Task<T> task, std::optional<T> &value, bool &done) -> Task<void> {
        value = co_await std::move(task);
        done = true;
    }(std::move(task), value, done);
    spin([&]() { return done; });
    return std::move(*value);
}

void run(Task<void> task) {
    bool done = false;
    auto runner = [](Task<void> task, bool &done) -> Task<void> {
        co_await std::move(task);
        done = true;
    }(std::move(task), done);
    spin([&]() { return done; });
}

// Takes the values by copy, so sorting leaves the caller's order alone, and rounds to the nearest
// rank. With 200 values, p = 0.5 gives int(99.5 + 0.5) = index 100 and p = 0.99 gives int(197.51)
// = index 197.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The time reported for the iteration includes the server setup and sign-in; the delivery figures
// are in the counters.
void notificationBurst(benchmark::State &state) {
    constexpr int kMessages = 200;
    for (auto _ : state) {
        standin::StandinServer server(Clock::system());
        server.listen(0);
        standin::RealtimeHub hub(server);
        const QString agent = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        // The row links the signed-in user to ws-a, the workspace that the conversations carry and
        // that the coordinator is asked to synchronize.
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", "ws-a"}}}),
                        QStringLiteral("chat"));
        // One conversation per message, so the conversation id alone is enough to pair a
        // notification with its insert.
        Json conversations = Json::array();
        for (int i = 0; i < kMessages; ++i)
            conversations.push_back(Json{{"id", QStringLiteral("conv-%1").arg(i)}, {"workspace_id", "ws-a"}, {"channel", "whatsapp"},
                                         {"contact_name", "Awa"}, {"contact_phone", "+221770000001"}});
        server.setTable(QStringLiteral("conversations"), conversations, QStringLiteral("chat"));
        server.setTable(QStringLiteral("messages"), Json::array(), QStringLiteral("chat"));
        standin::installNotificationRpcs(server);
        supabase::ClientOptions options;
        // Read after listen, once the server has its port.
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &Clock::system();
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        supabase::SupabaseClient client(options);
        run(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        auto notifier = std::make_shared<TimedNotifier>();
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        KavelinNotificationBackend backend;
        backend.client = [&client]() { return &client; };
        backend.store = [preferences]() -> std::shared_ptr<PreferencesStore> { return preferences; };
        KavelinNotificationPlatform::setDependencies({[notifier]() -> std::shared_ptr<DesktopNotifier> { return notifier; },
                                                      backend, {}});
        KavelinNotificationCoordinator::Dependencies dependencies;
        dependencies.backend = backend;
        dependencies.clock = &Clock::system();
        // No conversation is reported as active, so none of the 200 messages belongs to one the
        // user is already viewing.
        dependencies.isConversationActive = [](const QString &) { return false; };
        KavelinNotificationCoordinator coordinator(dependencies);
        run(coordinator.synchronizeWorkspaces({QStringLiteral("ws-a")}));
        // Writing starts only after the coordinator is ready; otherwise the run ends with an error
        // instead of waiting out spin's 60 s bound.
        if (!coordinator.isReady()) {
            state.SkipWithError("the feed did not subscribe");
            return;
        }
        notifier->timer.start();
        QHash<QString, qint64> insertedAt; // conversation -> ns
        int written = 0;
        QTimer writer;
        // The handler runs inside the spin call below and inserts one row per tick. The tick after
        // the last row stops the timer.
        QObject::connect(&writer, &QTimer::timeout, [&]() {
            if (written >= kMessages) return writer.stop();
            const QString conversation = QStringLiteral("conv-%1").arg(written);
            // Recorded before insertRow, so the latency includes the insert itself and the entry
            // already exists if the notification arrives during that call.
            insertedAt.insert(conversation, notifier->timer.nsecsElapsed());
            server.insertRow(QStringLiteral("messages"),
                             Json{{"id", QStringLiteral("m-%1").arg(written)}, {"conversation_id", conversation},
                                  {"direction", "inbound"}, {"body", "Bonjour"}},
                             QStringLiteral("chat"));
            ++written;
        });
        writer.start(10); // 200 in 2 s
        spin([&]() { return notifier->count >= kMessages; });
        std::vector<double> latencies;
        // Matches each payload to its insert through conversation_id; a payload that does not
        // parse is left out of the percentiles but still counts as shown. Inserted at 12,000,000
        // ns and shown at 15,500,000 ns gives 3.5 ms.
        for (auto it = notifier->shownAt.cbegin(); it != notifier->shownAt.cend(); ++it) {
            const auto payload = json::parse(it.key().toUtf8());
            if (!payload) continue;
            const QString conversation = json::string((*payload)["conversation_id"]);
            latencies.push_back(double(it.value() - insertedAt.value(conversation)) / 1e6);
        }
        state.counters["shown"] = double(notifier->count);
        state.counters["distinct"] = double(notifier->shownAt.size());
        state.counters["p50_ms"] = percentile(latencies, 0.5);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        // Revoked while the client, hub and server it works with are still alive.
        run(coordinator.revoke());
    }
}
BENCHMARK(notificationBurst)->Unit(benchmark::kMillisecond)->Iterations(1);

// One reservation once `remembered` ids are kept; the floor is the same with 10.
void notificationDedupe(benchmark::State &state) {
    const int remembered = int(state.range(0));
    // Never advanced, so no time passes for the deduplicator however long the measurement runs.
    FakeClock clock;
    KavelinNotificationDeduplicator dedupe(clock);
    for (int i = 0; i < remembered; ++i) dedupe.reserve(QStringLiteral("kept-%1").arg(i));
    qint64 next = 0;
    QStringList ids;
    for (int i = 0; i < 4096; ++i) ids.append(QStringLiteral("new-%1").arg(i));
    for (auto _ : state) {
        const auto n = next++;
        // Appending n keeps ids new after the prepared list wraps: n = 0 gives new-00, while n =
        // 4096 reuses the first string and gives new-04096. Without it, later laps would time
        // repeated ids instead of fresh reservations.
        benchmark::DoNotOptimize(dedupe.reserve(ids[int(n % ids.size())] + QString::number(n)));
    }
}
BENCHMARK(notificationDedupe)->Arg(10)->Arg(100000);

} // namespace notificationbench
