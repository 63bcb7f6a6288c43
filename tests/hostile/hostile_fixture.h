#pragma once

#include "support/loopback_wait.h"

#include "hostile_server.h"
#include "support/async_test.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <algorithm>
#include <malloc.h>
// GCC names either sanitizer by a macro; clang before 18 names only the address one, and
// answers __has_feature for both.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVELIN_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVELIN_SANITIZED_HEAP 1
#endif
#endif
#if defined(KAVELIN_SANITIZED_HEAP)
// The sanitizer runtime's count of live heap bytes (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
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

// A field of /proc/self/status, in KiB (0 where there is none).
inline qint64 procStatusKiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

// What a case costs at its worst. Built plainly: the process's resident peak, the kernel's
// high-water mark reset when the case begins (Linux's clear_refs). Under the address sanitizer,
// whose quarantine keeps freed blocks resident, or the thread sanitizer, whose shadow memory
// grows with every page touched, the live heap instead, as sample() sees it.
class PeakMemory {
public:
    PeakMemory() {
#if defined(KAVELIN_SANITIZED_HEAP)
        _start = qint64(__sanitizer_get_current_allocated_bytes());
        _peak = _start;
        _reset = true;
#else
        malloc_trim(0); // what earlier cases freed is given back first, so it is not counted as headroom
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        _reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        _start = procStatusKiB("VmRSS:") * 1024;
#endif
    }
    // Called while the case runs: the sanitizer's heap has no high-water mark of its own.
    void sample() {
#if defined(KAVELIN_SANITIZED_HEAP)
        _peak = std::max(_peak, qint64(__sanitizer_get_current_allocated_bytes()));
#endif
    }
    // False where no peak can be read: the bound is then not measured.
    bool measured() const { return _reset && _start > 0; }
    qint64 addedBytes() const {
#if defined(KAVELIN_SANITIZED_HEAP)
        return _peak - _start;
#else
        return procStatusKiB("VmHWM:") * 1024 - _start;
#endif
    }

private:
    bool _reset = false;
    qint64 _start = 0;
    [[maybe_unused]] qint64 _peak = 0; // read under the address sanitizer only
};

#if defined(__SANITIZE_ADDRESS__)
#define KAVELIN_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVELIN_ADDRESS_SANITIZED 1
#endif
#endif

// The process's resident peak since the case began, in Debug and under the address sanitizer
// alike. There it also holds the blocks its quarantine keeps after they were freed, so a road
// that asks the allocator anew for every block it reads costs there what it would cost a heap
// that cannot give the blocks back in time; the live heap never shows that.
class ResidentPeak {
public:
    ResidentPeak() {
        malloc_trim(0);
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        _reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        _start = procStatusKiB("VmRSS:") * 1024;
    }
    // False where no peak can be read (nor under the thread sanitizer, whose shadow has no
    // simple share of what was touched): the bound is then not measured.
    bool measured() const {
#if defined(KAVELIN_SANITIZED_HEAP) && !defined(KAVELIN_ADDRESS_SANITIZED)
        return false;
#else
        return _reset && _start > 0;
#endif
    }
    qint64 addedBytes() const { return procStatusKiB("VmHWM:") * 1024 - _start; }
    // What `bytes` touched cost resident in this build: the address sanitizer's shadow is an eighth more.
    static constexpr qint64 residentOf(qint64 bytes) {
#if defined(KAVELIN_ADDRESS_SANITIZED)
        return bytes + bytes / 8;
#else
        return bytes;
#endif
    }

private:
    bool _reset = false;
    qint64 _start = 0;
};

// Awaits `task` while sampling `peak`; the transport error it ended with, if any.
template<typename Value>
std::optional<supabase::TransportException> transportErrorOf(Task<Value> task, PeakMemory &peak) {
    std::optional<supabase::TransportException> error;
    bool done = false;
    auto watch = [&]() -> Task<void> {
        try {
            co_await std::move(task);
        } catch (const supabase::TransportException &thrown) {
            error = thrown;
        } catch (...) {
        }
        done = true;
    };
    Task<void> running = watch();
    spinUntil([&]() {
        peak.sample();
        return done;
    }, 600000); // a safety net only
    return error;
}
