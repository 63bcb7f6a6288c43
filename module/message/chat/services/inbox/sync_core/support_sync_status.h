#pragma once

#include "message/chat/services/inbox/kavelin_timezone_contract.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// Where one support window stands. Immutable: every change makes a new record.
struct SupportSyncStatus {
    enum class Phase { idle, loading, success, error };

    QString key;
    qint64 generation = 0;
    QString windowSignature;
    QString remoteRunId;
    Phase phase = Phase::idle;
    bool hasCache = false;
    bool isLoading = false;
    bool isHydrating = false;
    int count = 0;
    std::optional<int> totalCount;
    std::optional<qint64> totalCountGeneration;
    std::optional<QString> totalCountWindowSignature;
    std::optional<QString> stopReason;
    std::optional<QString> errorMessage; // sanitised
    std::optional<KavelinResolvedRange> segment;
    std::optional<Instant> lastRemoteReadAt;
    std::optional<Instant> cachedAt;
    bool siblingSeeded = false;
    bool coverageComplete = false;
    std::optional<Instant> loadedFrom;
    QString coveragePlan;
    int batchSize = 0;
    int pagesRead = 0;
    int rowsTransported = 0;
    int rowsApplied = 0;
    int cacheRestoredRows = 0;
    int cachePendingRows = 0;

    // Every field but the progress counters and the clock readings.
    QString fingerprint() const;
    bool operator==(const SupportSyncStatus &) const = default;
};

QString supportSyncPhaseName(SupportSyncStatus::Phase phase);

// The statuses of one engine, one per window key. A commit keeps the new record; a listener,
// when one is set, hears a change of fingerprint at once when it is important (phase, loading,
// cache, error, total) and otherwise at most every 250 ms.
class SupportSyncStatusBoard final {
public:
    static constexpr qint64 kPublishThrottleMicros = millis(250);

    explicit SupportSyncStatusBoard(Clock &clock) : _clock(clock) {}

    std::optional<SupportSyncStatus> status(const QString &key) const;
    // The key's status, or a fresh idle one of that generation.
    SupportSyncStatus current(const QString &key, qint64 generation) const;
    void commit(SupportSyncStatus next);
    void remove(const QString &key);
    void setListener(std::function<void(const SupportSyncStatus &)> listener) { _listener = std::move(listener); }
    int publishedCount() const { return _published; }

private:
    Clock &_clock;
    QHash<QString, SupportSyncStatus> _statuses;
    QHash<QString, QString> _fingerprints;
    QHash<QString, qint64> _emittedAt;
    std::function<void(const SupportSyncStatus &)> _listener;
    int _published = 0;
};

// The status's total when it may drive hydration: positive, of the expected generation and of
// the window's signature (when the status names one), and not below the rows shown; else none.
std::optional<int> supportTrustedTotal(const SupportSyncStatus &status, qint64 expectedGeneration,
                                       const QString &windowSignature, int visibleRows);

} // namespace kavelin::message
