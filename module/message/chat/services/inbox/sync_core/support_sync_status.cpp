#include "message/chat/services/inbox/sync_core/support_sync_status.h"

#include <QStringList>

namespace kavelin::message {

namespace {

QString statusTimeText(const std::optional<Instant> &time) {
    return time ? time->toIsoUtcMicros() : QStringLiteral("none");
}

} // namespace

QString supportSyncPhaseName(SupportSyncStatus::Phase phase) {
    switch (phase) {
    case SupportSyncStatus::Phase::idle: return QStringLiteral("idle");
    case SupportSyncStatus::Phase::loading: return QStringLiteral("loading");
    case SupportSyncStatus::Phase::success: return QStringLiteral("success");
    case SupportSyncStatus::Phase::error: return QStringLiteral("error");
    }
    return QStringLiteral("idle");
}

QString SupportSyncStatus::fingerprint() const {
    const QString range = segment ? segment->start.toIsoUtcMicros() + QLatin1String("..") + segment->end.toIsoUtcMicros()
                                  : QStringLiteral("none");
    return QStringList{key,
                       QString::number(generation),
                       windowSignature,
                       remoteRunId,
                       supportSyncPhaseName(phase),
                       QString::number(hasCache),
                       QString::number(isLoading),
                       QString::number(isHydrating),
                       QString::number(count),
                       totalCount ? QString::number(*totalCount) : QStringLiteral("none"),
                       stopReason.value_or(QStringLiteral("none")),
                       errorMessage.value_or(QStringLiteral("none")),
                       range,
                       QString::number(siblingSeeded),
                       QString::number(coverageComplete),
                       statusTimeText(loadedFrom),
                       coveragePlan,
                       QString::number(batchSize)}
        .join(QLatin1Char('|'));
}

std::optional<SupportSyncStatus> SupportSyncStatusBoard::status(const QString &key) const {
    const auto it = _statuses.constFind(key);
    if (it == _statuses.constEnd()) return std::nullopt;
    return *it;
}

SupportSyncStatus SupportSyncStatusBoard::current(const QString &key, qint64 generation) const {
    if (std::optional<SupportSyncStatus> known = status(key)) return *known;
    SupportSyncStatus fresh;
    fresh.key = key;
    fresh.generation = generation;
    return fresh;
}

void SupportSyncStatusBoard::commit(SupportSyncStatus next) {
    const QString key = next.key;
    const std::optional<SupportSyncStatus> previous = status(key);
    const QString fingerprint = next.fingerprint();
    _statuses.insert(key, next);
    if (_fingerprints.value(key) == fingerprint) return;
    _fingerprints.insert(key, fingerprint);
    const bool important = !previous || previous->phase != next.phase || previous->isLoading != next.isLoading ||
                           previous->hasCache != next.hasCache || previous->errorMessage != next.errorMessage ||
                           previous->totalCount != next.totalCount || previous->generation != next.generation;
    const qint64 nowMicros = _clock.monotonicMicros();
    const auto last = _emittedAt.constFind(key);
    if (!important && last != _emittedAt.constEnd() && nowMicros - *last < kPublishThrottleMicros) return;
    _emittedAt.insert(key, nowMicros);
    ++_published;
    if (_listener) _listener(next);
}

void SupportSyncStatusBoard::remove(const QString &key) {
    _statuses.remove(key);
    _fingerprints.remove(key);
    _emittedAt.remove(key);
}

std::optional<int> supportTrustedTotal(const SupportSyncStatus &status, qint64 expectedGeneration,
                                       const QString &windowSignature, int visibleRows) {
    if (!status.totalCount || *status.totalCount <= 0) return std::nullopt;
    if (status.totalCountGeneration.value_or(status.generation) != expectedGeneration) return std::nullopt;
    const QString signature = status.totalCountWindowSignature.value_or(status.windowSignature);
    if (!signature.isEmpty() && signature != windowSignature) return std::nullopt;
    if (*status.totalCount < visibleRows) return std::nullopt;
    return status.totalCount;
}

} // namespace kavelin::message
