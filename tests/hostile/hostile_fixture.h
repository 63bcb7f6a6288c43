#pragma once

#include "support/loopback_wait.h"

#include "hostile_server.h"
#include "support/async_test.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>
#include <memory>
#include <optional>

// A hostile server on loopback and a client of it, time on a fake clock.
struct HostileFixture {
    FakeClock clock;
    hostile::Server server;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();

    static inline const QString kKey = QStringLiteral("sb_publishable_hostile-case-key-1234");

    bool start() { return server.listen(); }

    std::unique_ptr<supabase::SupabaseClient> client(qint64 maxResponseBytes = 16 * 1024 * 1024,
                                                     bool autoRefresh = true) {
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = kKey;
        options.clock = &clock;
        options.sessionStorage = storage;
        options.sessionStorageKey = QStringLiteral("kavelin.auth.session"); // as the application names it
        options.maxResponseBytes = maxResponseBytes;
        options.autoRefreshToken = autoRefresh;
        return std::make_unique<supabase::SupabaseClient>(options);
    }
};


// What a task threw, as the type the case expects (nothing when it threw nothing or another type).
template<typename Error, typename Awaited>
std::optional<Error> thrownAs(Awaited task) {
    try {
        await(std::move(task));
    } catch (const Error &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}
