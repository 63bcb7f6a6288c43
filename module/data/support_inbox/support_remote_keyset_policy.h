#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// How big a keyset page of one filter is: the settings' sizes, doubled after a first-attempt
// success (when the ramp is on), halved down a ladder on time-outs.

// [requested clamped to [min, max]], then halves (clamped) until min, min last. 120 with
// min 2 and max 1024 gives 120, 60, 30, 15, 7, 3, 2.
QList<qint64> supportRemoteKeysetRetrySequence(qint64 requested, qint64 max, qint64 min);
// 120 (the engine's default request) means the settings' initial size; any other is clamped.
qint64 resolveSupportRemoteRequestedPageSize(qint64 limit, qint64 initial, qint64 max, qint64 min);

struct SupportRemoteKeysetFilter {
    QString datePreset;
    QString visibilityMode;
    QString channel; // normalised
    std::optional<QString> status;
    QString assignment; // normalised
    std::optional<QStringList> labelIds; // sorted
};
// "preset|mode|channel|rolling-window|status|assignment|labels"; nothing for status "closed"
// or a blacklist status, whose pages never ramp.
std::optional<QString> supportRemoteKeysetBackoffKey(const SupportRemoteKeysetFilter &filter);

// The slice length a failing window is read in (microseconds); the window itself at 30 min or less.
qint64 supportRemoteWindowChunkSpan(qint64 windowMicros);
qint64 supportRemoteChunkedTargetCount(qint64 limit);

// The page size the last outcome of each filter chose; lives as long as its client.
class SupportKeysetBackoffState final {
public:
    qint64 resolve(const QString &key, qint64 computed, qint64 max, qint64 min) const;
    void recordSuccess(const QString &key, qint64 max, qint64 min, qint64 size, bool ramp);
    void store(const QString &key, qint64 size) { _sizes.insert(key, size); }
    std::optional<qint64> stored(const QString &key) const;

private:
    QHash<QString, qint64> _sizes;
};

} // namespace kavelin::message
