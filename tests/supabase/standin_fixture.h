#pragma once

#include "support/loopback_wait.h"

#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <functional>
#include <memory>

// One stand-in on loopback, one client of it, time on a fake clock, the session in memory-backed
// secure storage.
struct StandinFixture {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<MemorySecureStorage> storage;
    std::unique_ptr<supabase::SupabaseClient> client;

    bool start() {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return false;
        storage = std::make_shared<MemorySecureStorage>();
        client = makeClient();
        return true;
    }

    std::unique_ptr<supabase::SupabaseClient> makeClient(qint64 defaultTimeout = seconds(30)) const {
        supabase::ClientOptions options;
        options.url = server->url() + QStringLiteral("/");
        options.publishableKey = server->publishableKey();
        options.clock = clock.get();
        options.sessionStorage = storage;
        options.sessionStorageKey = QStringLiteral("kavelin.auth.session"); // as the application names it
        options.defaultTimeoutMicros = defaultTimeout;
        return std::make_unique<supabase::SupabaseClient>(options);
    }

    void stop() {
        client.reset();
        server.reset();
        storage.reset();
        clock.reset();
    }
};


// TCP connections in state ESTABLISHED whose local port is `port` (the server's side), read
// from the kernel's table; -1 where that table is not readable.
inline int establishedServerConnections(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return -1;
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    table.readLine(); // header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(wanted) && fields[3] == "01") ++count;
    }
    return count;
}

// Json values compare through their text, which also reads well when they differ.
#define COMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))
