#include "composition_root/kavelin_services.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_resolver.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::services;

// Opening a conversation of 200 images: every bubble asks for its URL at once. 150 images lie in
// the private chat bucket (one signing each), 50 in a public bucket (one ranged probe each).
// Measured against the stand-in on loopback, optionally answering every storage request after a
// fixed latency, with the media request bound as given or practically unbounded.
namespace {

constexpr int imageCount = 200;
constexpr int publicEvery = 4; // every fourth image is public

QCoreApplication &application() {
    // QCoreApplication keeps references to argc and argv, so both are static and live as long as
    // the application does. When an instance already exists, app stays null and that instance is
    // returned.
    static int argc = 1;
    static char name[] = "kavelin_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Blocks the caller on a nested event loop until the task has delivered its value, so network
// replies and timers are still served meanwhile.
template<typename T>
T runToEnd(Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    // The coroutine reads its captures through the lambda object, so settle has to stay a named
    // local that outlives the last resumption.
    auto settle = [&value, &loop](Task<T> running) -> Task<void> {
        value = co_await std::move(running);
        loop.quit();
    };
    auto runner = settle(std::move(task));
    // A task that finishes without suspending has already called quit(), which has no effect
    // before exec(); entering the loop then would wait forever.
    if (!value) loop.exec();
    return std::move(*value);
}

// Both vectors are taken by value, so the coroutine frame owns the elements handed to the resolver
// across suspensions. They are paired by index and need equal lengths.
Task<int> resolveAll(std::vector<Message> messages, std::vector<ChatResolvedMedia> media) {
    std::vector<Task<ChatResolvedMedia>> running;
    running.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) running.push_back(ChatMediaResolver::resolveMediaUrl(messages[i], media[i]));
    int ready = 0;
    // Awaiting in order costs nothing extra: the calls were made in the loop above, so a slow
    // first image does not hold back the start of later ones.
    for (auto &task : running)
        if ((co_await std::move(task)).previewValidationStatus() == ChatMediaPreviewValidationStatus::ready) ++ready;
    co_return ready;
}

struct Conversation {
    std::unique_ptr<standin::StandinServer> server;
    std::vector<Message> messages;
    std::vector<ChatResolvedMedia> media;
};

Conversation openConversation(qint64 latencyMicros) {
    Conversation c;
    c.server = std::make_unique<standin::StandinServer>();
    c.server->listen();
    c.server->setBucketPublic(QStringLiteral("galbern-assets"));
    c.server->addUser(QStringLiteral("bench@kavelin.test"), QStringLiteral("mot-de-passe-1"));
    // Route handlers capture this raw pointer. It stays valid when the Conversation is moved,
    // because the server itself sits behind the unique_ptr.
    standin::StandinServer *server = c.server.get();
    for (int i = 0; i < imageCount; ++i) {
        const bool isPublic = i % publicEvery == 0;
        const QString bucket = isPublic ? QStringLiteral("galbern-assets") : QStringLiteral("chat_media");
        const QString path = QStringLiteral("conv/bench/photo_%1.png").arg(i);
        server->storage().putObject(bucket, path, QByteArray(6000, char(i)), "image/png");
        if (latencyMicros > 0) {
            const QString route = (isPublic ? QStringLiteral("/storage/v1/object/public/") : QStringLiteral("/storage/v1/object/sign/")) +
                                  bucket + QLatin1Char('/') + path;
            server->onRoute(isPublic ? "GET" : "POST", route, [server, latencyMicros](const standin::Request &request) {
                // Dropping 12 characters removes "/storage/v1/", leaving for instance
                // "object/sign/chat_media/conv/bench/photo_1.png". The normal storage answer is
                // kept and only delayed.
                standin::Response response = server->storage().handle(request, request.path.mid(12));
                return response.withDelay(latencyMicros);
            });
        }
        MessageFields fields;
        fields.id = QStringLiteral("bench-%1").arg(i);
        fields.convId = QStringLiteral("c-bench");
        fields.channel = QStringLiteral("whatsapp");
        fields.type = QStringLiteral("image");
        fields.sender = QStringLiteral("customer");
        fields.senderRole = QStringLiteral("customer");
        fields.status = QStringLiteral("delivered");
        MessageMedia entry;
        entry.path = path;
        entry.mime = QStringLiteral("image/png");
        entry.bucket = bucket;
        fields.media = {entry};
        c.messages.emplace_back(std::move(fields));
        c.media.push_back(ChatMediaResolver::resolveMessage(c.messages.back()).media().first());
    }
    return c;
}

// The client of the root in charge on the stand-in, marked ready, its agent signed in.
void signIn(standin::StandinServer &server) {
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    auto &client = supabase::SupabaseClient::initialize(options);
    SupabaseReady::markBootstrapStarted();
    SupabaseReady::setReady(true);
    SupabaseReady::markBootstrapFinished();
    // Waits for the reply before returning, so sign-in falls outside the measured stretch. The
    // credentials must match the account added in openConversation.
    runToEnd(client.auth().signInWithPassword(QStringLiteral("bench@kavelin.test"), QStringLiteral("mot-de-passe-1")));
}

} // namespace

// Arguments: the media request bound (1000: practically none) and the storage latency in ms.
static void mediaResolveConversationOf200Images(benchmark::State &state) {
    application();
    const int limit = int(state.range(0));
    // Milliseconds to microseconds: 400 becomes 400,000.
    const qint64 latencyMicros = state.range(1) * 1000;
    qint64 requests = 0;
    qint64 timeouts = 0;
    double lastUrlMs = 0;
    int ready = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Conversation conversation = openConversation(latencyMicros);
        // A composition root of the round's own: not ready and without a client until signIn.
        auto root = std::make_unique<KavelinServices>(KavelinServices::Setup{});
        signIn(*conversation.server);
        ChatMediaRequestGate::resetShared(limit);
        conversation.server->clearRequests();
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        // Returns once the slowest image has settled, hence the time of the last URL. Copying both
        // vectors into the coroutine is included.
        ready = runToEnd(resolveAll(conversation.messages, conversation.media));
        lastUrlMs = double(timer.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        requests = conversation.server->requestsTo(QStringLiteral("/storage/")).size();
        timeouts = ChatMediaRequestGate::shared().stats().timeouts;
        root.reset(); // with its client and media caches, before the stand-in goes
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests);
    state.counters["timeouts"] = double(timeouts);
    state.counters["last_url_ms"] = lastUrlMs;
    state.counters["ready"] = ready;
}
// Real time is used because the thread mostly waits for replies, which CPU time would miss.
BENCHMARK(mediaResolveConversationOf200Images)
    ->Args({ChatMediaRequestGate::defaultLimit, 0})
    ->Args({1000, 0})
    ->Args({ChatMediaRequestGate::defaultLimit, 400})
    ->Args({1000, 400})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
