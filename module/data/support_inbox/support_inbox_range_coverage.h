#pragma once

#include "support_inbox/kavelin_timezone_contract.h"

#include <QList>
#include <optional>

namespace kavelin::message {

// A range with its ends in order.
KavelinResolvedRange normalizeSupportRange(KavelinResolvedRange range);
// The range clipped to the window; none when nothing of it is left.
std::optional<KavelinResolvedRange> boundSupportRange(const KavelinResolvedRange &range, const KavelinResolvedRange &window);
// "start|end", both UTC ISO-8601, of the range with its ends in order.
QString supportSliceKey(const KavelinResolvedRange &range);

// The loaded parts of one window, merged: sorted by start, never overlapping nor touching.
class SupportInboxRangeCoverage final {
public:
    explicit SupportInboxRangeCoverage(KavelinResolvedRange window) : _window(window) {}

    const KavelinResolvedRange &window() const { return _window; }
    void add(const KavelinResolvedRange &range);
    // The oldest part of the range that no loaded range covers.
    std::optional<KavelinResolvedRange> firstUncovered(const KavelinResolvedRange &range) const;
    const QList<KavelinResolvedRange> &ranges() const { return _ranges; }
    // The start of the loaded block that reaches the window end; none when the end is not loaded.
    const std::optional<Instant> &loadedFrom() const { return _loadedFrom; }

private:
    void recomputeLoadedFrom();

    KavelinResolvedRange _window;
    QList<KavelinResolvedRange> _ranges;
    std::optional<Instant> _loadedFrom;
};

} // namespace kavelin::message
