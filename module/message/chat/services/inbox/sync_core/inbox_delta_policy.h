#pragma once

#include "message/chat/services/inbox/kavelin_timezone_contract.h"
#include <QString>

#include <optional>

namespace kavelin::message {

// Whether an older gap of a long preset is drained before newer changes: a gap of at least 4 h
// under one of the day-or-longer presets (by key).
bool inboxShouldPreferOlderFirstGapDrain(const QString &presetKey, const KavelinResolvedRange &gap);

// Whether a window served from its cached first slice puts its delta off: the next range it
// drains lies wholly before that slice and the older gap goes first.
bool inboxShouldDeferDeltaForOlderGap(const QString &presetKey, const std::optional<KavelinResolvedRange> &nextSegment,
                                      const KavelinResolvedRange &initialRange);

} // namespace kavelin::message
