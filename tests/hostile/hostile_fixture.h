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
#include <QFile>
#include <malloc.h>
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

// The process's resident peak over a case: the kernel's high-water mark is reset when the
// case begins (Linux's clear_refs), so added() is what the case itself cost at its worst.
class PeakMemory {
public:
    PeakMemory() {
        malloc_trim(0); // what earlier cases freed is given back first, so it is not counted as headroom
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        _reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        _start = statusKiB("VmRSS:");
    }
    // False where the high-water mark cannot be reset: the bound is then not measured.
    bool measured() const { return _reset && _start > 0; }
    qint64 addedBytes() const { return (statusKiB("VmHWM:") - _start) * 1024; }

private:
    static qint64 statusKiB(const char *field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        return 0;
    }
    bool _reset = false;
    qint64 _start = 0;
};
