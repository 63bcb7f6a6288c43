// The identity directory: a full keyset read of 100 pages × 100 employees (transfer, parse, the
// page rules and the records) beside the bare transfer and JSON parse of the same 100 pages; and
// the frame time of scrolling 10,000 directory cards, its p99 beside the 8 ms floor.
#include "identity/kavelin_identity_directory_lists.h"
#include "identity/kavelin_identity_repository.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include "bench_support.h"

#include "runtime/async/task.h"
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace kavelin::identity;

namespace identitybench {

const char *const kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

// The number is padded to twelve digits, so text order equals numeric order and the last id of a
// page can serve as the cursor of the next: key(100) ends in 000000000100.
QString key(int n) {
    return QStringLiteral("b7e10000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The record depends on n alone, so both benches work on the same employees. Multiples of 17 are
// revoked (17, 34, ...), and the revision is a string that runs from "1" to "9": n = 8 gives "9",
// n = 9 gives "1".
Json employee(int n) {
    return Json{{"membership_id", key(n).toStdString()},
                {"user_uid", "5e0a9c11-2f3b-4d4e-8a5f-000000000007"},
                {"display_name", QStringLiteral("Employé %1 Atangana").arg(n).toStdString()},
                {"email", QStringLiteral("employe.%1@kavelin.test").arg(n).toStdString()},
                {"status", n % 17 ? "active" : "revoked"},
                {"created_at", "2026-11-06T08:00:00Z"},
                {"revision", QString::number(1 + n % 9).toStdString()},
                {"applications", Json::array({Json{{"product_key", "kavelin"}, {"role", "operator"}, {"visibility", "workspace"}},
                                              Json{{"product_key", "tovardine"}, {"role", "viewer"}, {"visibility", "self"}}})}};
}

// The 100 pages as the server sends them, by the cursor they follow.
QHash<QString, QByteArray> pages() {
    QHash<QString, QByteArray> bodies;
    for (int page = 0; page < 100; ++page) {
        Json items = Json::array();
        for (int i = 1; i <= 100; ++i) items.push_back(employee(page * 100 + i));
        // Page 0 holds employees 1 to 100 and names key(100) as its next cursor, the very key page
        // 1 is stored under. Page 99 ends at employee 10,000 with has_more false and a null
        // cursor. Changing the page size means changing both loops' arithmetic and the cursor keys
        // together.
        const bool more = page < 99;
        Json answer{{"contract_version", 2}, {"items", items}, {"has_more", more}};
        answer["next_cursor"] = more ? Json(key(page * 100 + 100).toStdString()) : Json();
        bodies.insert(page == 0 ? QString() : key(page * 100), json::dump(answer));
    }
    return bodies;
}

// Member order counts: the server takes the clock by reference, so the clock comes first. The
// handler keeps this, so a Backend must stay at its address once built.
struct Backend {
    FakeClock clock;
    standin::StandinServer server{clock};
    QHash<QString, QByteArray> bodies = pages();
    Backend() {
        server.listen(0);
        server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        server.onRpc(QStringLiteral("qz_identity_employees_v2"), [this](const standin::Request &request) {
            const Json params = request.json().value_or(Json());
            standin::Response response;
            response.headers.insert("content-type", "application/json");
            // Only the cursor picks the answer; p_limit is not read, so a page is 100 rows
            // whatever the caller asks. A cursor that matches no page gets an empty body.
            response.body = bodies.value(json::string(json::member(params, "p_after")));
            return response;
        });
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        options.clock = &clock;
        // Held to the end of the constructor, so that the initialization and the sign-in below use
        // this object's home.
        const auto bound = bind();
        supabase::SupabaseClient::initialize(options);
        kavelin::services::SupabaseReady::markBootstrapStarted();
        kavelin::services::SupabaseReady::setReady(true);
        kavelin::services::SupabaseReady::markBootstrapFinished();
        QCoro::waitFor(supabase::SupabaseClient::shared()->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"),
                                                                                   QStringLiteral("kavelin-local")));
    }
    // The process-wide client is this stand-in's while a bench of this file runs, and only then:
    // the process's one home would keep the first bench's client (and its stand-in) for all.
    supabase::SupabaseClientHome home;
    // The caller must keep the returned binding in a local for as long as it uses the client.
    CompositionSlot<supabase::SupabaseClientHome>::Binding bind() { return CompositionSlot<supabase::SupabaseClientHome>::Binding(home); }
};

// Built on the first call and not deleted, so no destructor runs at exit after the application is
// gone. The scroll bench does not need it.
Backend &backend() {
    static Backend *shared = new Backend;
    return *shared;
}

// The floor: the same 100 calls, each answer decoded, nothing checked.
Task<int> bareRead() {
    supabase::SupabaseClient *client = supabase::SupabaseClient::shared();
    int rows = 0;
    Json after;
    // The count is fixed and has_more is not looked at. The first call sends a null cursor, then
    // each answer's next_cursor feeds the next call, which makes 10,000 rows in all.
    for (int page = 0; page < 100; ++page) {
        Json params{{"p_workspace_id", kWorkspace}, {"p_after", after}, {"p_limit", 100}};
        Task<supabase::Answer> call = client->rpcAnswer(QStringLiteral("qz_identity_employees_v2"), params);
        const supabase::Answer answer = co_await std::move(call);
        rows += int(answer.value.member("items").size());
        after = answer.value.member("next_cursor").toJson();
    }
    co_return rows;
}

} // namespace identitybench

static void identityDirectoryRead(benchmark::State &state) {
    using namespace identitybench;
    // The application comes first, because the first backend() call waits in an event loop for the
    // sign-in.
    benchsupport::application();
    const auto bound = backend().bind();
    double bareMillis = 0;
    double readMillis = 0;
    int rows = 0;
    // Each iteration does both reads, so the benchmark's own time covers the pair; the separate
    // figures are in the counters.
    for (auto _ : state) {
        QElapsedTimer bare;
        bare.start();
        rows = QCoro::waitFor(bareRead());
        bareMillis += double(bare.nsecsElapsed()) / 1e6;
        QElapsedTimer read;
        read.start();
        const QList<IdentityEmployee> employees =
            QCoro::waitFor(KavelinIdentityRepository::shared().employees(QString::fromLatin1(kWorkspace)));
        readMillis += double(read.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(employees.size());
    }
    const double runs = double(state.iterations());
    state.counters["rows"] = rows;
    state.counters["read_validated_ms"] = readMillis / runs;
    state.counters["floor_transfer_parse_ms"] = bareMillis / runs;
    // Both totals cover the same runs, so their quotient is the ratio per run: 300 ms beside 150
    // ms gives 2.0, just at the goal. The lower bound avoids a division by zero.
    state.counters["ratio"] = readMillis / std::max(bareMillis, 1e-9);
    state.counters["goal_ratio"] = 2.0;
}
BENCHMARK(identityDirectoryRead)->Unit(benchmark::kMillisecond)->Iterations(5);

static void identityDirectoryScroll(benchmark::State &state) {
    using namespace identitybench;
    benchsupport::application();
    QList<IdentityEmployee> employees;
    employees.reserve(10000);
    for (int i = 1; i <= 10000; ++i) employees.append(IdentityEmployee(employee(i)));
    Json capabilities{{"contract_version", 2}, {"workspace_id", kWorkspace}, {"application", "kavelin"}, {"scope", "workspace"},
                      {"managed_membership", true}, {"product_adapter_status", "ready"}, {"legacy_enforcement_changed", false},
                      {"capabilities", Json{{"application_assigned", true}, {"financial_read", false}, {"financial_purchase", false},
                                            {"financial_review", false}, {"employee_directory_manage", true},
                                            {"invitation_manage", false}}}};
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    kavelin::theme::KavelinThemeScope::install(&window, &theme);
    // The window is the parent and deletes the lists.
    auto *lists = new IdentityDirectoryLists(IdentityDirectoryData{IdentityCapabilities(capabilities), employees, {}}, &window);
    lists->resize(850, 720);
    window.resize(850, 720);
    window.show();
    // Lets the show and the first layout happen before the viewport's size is read and the first
    // frame is timed.
    QCoreApplication::processEvents();
    std::vector<double> frames;
    QImage target(lists->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QScrollBar *bar = lists->verticalScrollBar();
        // About 2,000 positions over the whole range: a maximum of 900,000 steps by 450 and gives
        // 2,001 frames. A short range steps by 1, so the loop still ends when the maximum is 0,
        // after one frame.
        for (int y = 0; y <= bar->maximum(); y += std::max(1, bar->maximum() / 2000)) {
            QElapsedTimer frame;
            frame.start();
            // The scroll is inside the timing with the paint, so work done on moving to new cards
            // counts in the frame.
            bar->setValue(y);
            lists->viewport()->render(&target);
            frames.push_back(double(frame.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["p50_frame_ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
    // An index into the sorted times: of 2,001 frames, p50 is at 1000 and p99 at 1980.
    state.counters["p99_frame_ms"] = frames.empty() ? 0 : frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["floor_frame_ms"] = 8.0;
}
// One pass already yields a frame time per scroll position, enough for the percentiles.
BENCHMARK(identityDirectoryScroll)->Unit(benchmark::kMillisecond)->Iterations(1);
