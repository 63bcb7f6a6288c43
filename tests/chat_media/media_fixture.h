#pragma once

#include "support/async_test.h"
#include "support/test_services.h"

#include "chat_models/message.h"
#include "chat_media/chat_media_state.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"
#include "supabase/supabase_client.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

using namespace kavelin::message;
using namespace kavelin::services;

// A stand-in on loopback and a composition root of its own on a fake clock, the root's backend
// client on the stand-in with a signed-in agent; the media layer's process-wide state starts empty.
class MediaBackend final {
public:
    explicit MediaBackend(bool signIn = true) {
        root.emplace(clock, TestServices::Plugins::none); // no client yet, the media layer's state empty
        server = std::make_unique<standin::StandinServer>(clock);
        listening = server->listen();
        server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("mot-de-passe-1"));
        // Longer than any lifetime the tests walk through, so no token refresh runs meanwhile.
        server->setAccessTokenLifetime(60LL * 24 * 3600);
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        client = &supabase::SupabaseClient::initialize(options);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        if (signIn && listening)
            await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("mot-de-passe-1")));
        server->clearRequests();
    }
    ~MediaBackend() {
        root.reset(); // its client too, and the media caches, before the stand-in goes
        server.reset();
    }
    MediaBackend(const MediaBackend &) = delete;
    MediaBackend &operator=(const MediaBackend &) = delete;

    void put(const QString &bucket, const QString &path, const QByteArray &bytes = QByteArray("bytes"),
             const QByteArray &type = "image/png") {
        server->storage().putObject(bucket, path, bytes, type);
    }
    // Requests to storage paths beginning with `prefix` (e.g. "/storage/v1/object/sign/").
    int requestsTo(const QString &prefix) const { return int(server->requestsTo(prefix).size()); }
    QString url(const QString &path) const { return server->url() + path; }

    // Waits (on loopback I/O) until the stand-in has received `count` requests in all.
    bool waitForRequests(int count) {
        QSignalSpy spy(server.get(), &standin::StandinServer::requestReceived);
        while (int(server->requests().size()) < count)
            if (!spy.wait(5000)) return false;
        return true;
    }

    FakeClock clock;
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    supabase::SupabaseClient *client = nullptr;
    bool listening = false;
};

inline Message mediaMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("m1");
    if (fields.convId.isEmpty()) fields.convId = QStringLiteral("c1");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("image");
    if (fields.sender.isEmpty()) fields.sender = QStringLiteral("customer");
    if (fields.senderRole.isEmpty()) fields.senderRole = QStringLiteral("customer");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("delivered");
    return Message(std::move(fields));
}

inline MessageMedia mediaEntry(const QString &path, const QString &mime = QStringLiteral("image/png"),
                               std::optional<QString> bucket = std::nullopt) {
    MessageMedia media;
    media.path = path;
    media.mime = mime;
    media.bucket = std::move(bucket);
    return media;
}
