// The partner loader's whole resolution of a WhatsApp customer against the stand-in on
// loopback, beside the sum of the same reads made one by one (the conversation and its
// support-inbox row together, then the contact, its profile, the contact's billing metadata,
// the billing by reference and the last support invoice):
//   build-rel/bench/kavelin_bench --benchmark_filter=partnerResolution
#include "bench_support.h"

#include "partner_loader/partner_resolver.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace partnerbench {

const char *const kWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";

// The rows are tied together by literal ids: conversation c-7 names contact ext-7, whose metadata
// names bill KV4101. The benchmark passes the same literals to its separate reads, so a value
// changed here must be changed there too.
void seed(standin::StandinServer &server, const QString &agent) {
    const QString chat = QStringLiteral("chat");
    server.setTable(QStringLiteral("agents"), Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspace}}}), chat);
    // Row i pairs c-i with ext-i, so c-7 points at ext-7. The other 1,999 rows only give the
    // conversation lookup a table of some size to search, as ext-7 is the one contact that gets a
    // row.
    Json conversations = Json::array();
    for (int i = 0; i < 2000; ++i)
        conversations.push_back(Json{{"id", QStringLiteral("c-%1").arg(i).toStdString()}, {"workspace_id", kWorkspace},
                                     {"kind", "support"}, {"channel", "whatsapp"},
                                     {"external_contact_id", QStringLiteral("ext-%1").arg(i).toStdString()},
                                     {"display_name", "Awa Ndiaye"}, {"phone_e164", "+237690000001"}, {"country", "cm"},
                                     {"requester_member_id", nullptr}, {"created_by_member_id", nullptr},
                                     {"direct_member_a", nullptr}, {"direct_member_b", nullptr}});
    server.setTable(QStringLiteral("conversations"), conversations, chat);
    server.setTable(QStringLiteral("conversation_members"), Json::array(), chat);
    server.setTable(QStringLiteral("external_contacts"),
                    Json::array({Json{{"id", "ext-7"}, {"workspace_id", kWorkspace}, {"provider", "whatsapp"},
                                      {"display_name", "Awa Ndiaye"}, {"phone_e164", "+237690000001"},
                                      {"metadata_bill_ref", "KV4101"}, {"metadata_support_bill_ref", "6M7201"},
                                      {"metadata_support_since", "2026-09-01"}}}),
                    chat);
    server.setTable(QStringLiteral("external_contact_profiles"), Json::array(), chat);
    server.setTable(QStringLiteral("members"), Json::array({Json{{"id", "mem-1"}, {"bill_ref", "KV900"}}}));
    server.setTable(QStringLiteral("galbern_owners"), Json::array(), QStringLiteral("public"), {QStringLiteral("member_id")});
    // Both bills carry the contact's phone number, the value the support invoice is looked up by.
    // The contact's own support reference, 6M7201, has no row here; 6M7500 is dated 2026-11-02, 44
    // days before the date the resolver is given as today.
    server.setTable(QStringLiteral("quarnel"),
                    Json::array({Json{{"Bill", "KV4101"}, {"Date", "2026-03-10"}, {"Phone", "+237690000001"}, {"Product 1", "Pack"}},
                                 Json{{"Bill", "6M7500"}, {"Date", "2026-11-02"}, {"Phone", "+237690000001"}, {"Product 1", "Pack"}}}),
                    QStringLiteral("public"), {QStringLiteral("Bill")});
    standin::installChatRpcs(server);
    standin::installSupportInboxRpcs(server);
    standin::installPartnerRpcs(server);
}

// Named apart from the C library's wait(), which a unity batch may bring in.
template <typename T> T timedWait(Task<T> task, double *millis) {
    // Adds to *millis instead of setting it, so the caller starts it at zero and divides by the
    // number of runs.
    QElapsedTimer elapsed;
    elapsed.start();
    T value = QCoro::waitFor(std::move(task));
    *millis += double(elapsed.nsecsElapsed()) / 1e6;
    return value;
}

// Both reads are called before either is awaited, and QCoro tasks start running when called, so
// the two are under way together. Awaiting a before calling b would put them one after the other
// and raise the floor. The id is taken by value, so the coroutine keeps its own copy across
// suspensions; the resolver is a bare pointer and must outlive the task.
Task<void> bothTogether(PartnerResolver *r, QString id) {
    auto a = r->loadConversation(id);
    auto b = r->fetchSupportSummary(id);
    co_await std::move(a);
    co_await std::move(b);
}

} // namespace partnerbench

// The loop holds both sides without pausing the timer, so the benchmark's own time column covers
// their sum. The counters are where the two are told apart.
static void partnerResolution(benchmark::State &state) {
    using namespace partnerbench;
    // The benchmark process's one application (the widget benches need a QApplication).
    benchsupport::application();
    // Declared before the server and the client, which both refer to it, so it is destroyed after
    // them.
    FakeClock clock;
    standin::StandinServer server(clock);
    // Port 0 lets the system pick a free port; the client reads the resulting address from
    // server.url().
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    const QString agent = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
    seed(server, agent);
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    QCoro::waitFor(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    // Today is fixed at 2026-12-16, so what the resolver works out from the seeded dates does not
    // change with the day of the run.
    PartnerResolver resolver(&client, [] { return QDate(2026, 12, 16); });
    const QString id = QStringLiteral("c-7");
    double wholeMs = 0, readsMs = 0;
    QString label;
    for (auto _ : state) {
        // The label is kept from the last iteration and shown beside the result, which lets a
        // reader see what the resolution found; an absent label becomes an empty string.
        label = timedWait(resolver.fetch(id), &wholeMs).accompanimentLabel.value_or(QString());
        QElapsedTimer elapsed;
        elapsed.start();
        // Each wait ends before the next read begins, so the floor is the pair's time plus four
        // reads in a row. The arguments are the seeded literals, not values taken from the earlier
        // answers.
        QCoro::waitFor(bothTogether(&resolver, id));
        QCoro::waitFor(resolver.fetchExternalContact(QStringLiteral("ext-7")));
        QCoro::waitFor(resolver.fetchExternalContactMeta(QStringLiteral("ext-7")));
        QCoro::waitFor(resolver.fetchMemberMetaByBill(QStringLiteral("KV4101")));
        QCoro::waitFor(resolver.fetchSupportInvoice(QStringLiteral("+237690000001")));
        readsMs += double(elapsed.nsecsElapsed()) / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["resolution_ms"] = wholeMs / runs;
    state.counters["floor_reads_ms"] = readsMs / runs;
    // Dividing the totals gives the same ratio as dividing the means, since both sides ran the
    // same number of times.
    state.counters["resolution_over_floor"] = wholeMs / readsMs;
    state.SetLabel(label.toStdString());
}
BENCHMARK(partnerResolution)->Unit(benchmark::kMillisecond)->Iterations(30);
