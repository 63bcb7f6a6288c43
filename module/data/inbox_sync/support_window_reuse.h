#pragma once

#include "support_inbox/support_inbox_window_state.h"
#include "team_inbox_cache/team_inbox_window_manifest.h"

#include <optional>

namespace kavelin::message {

// Whether what is already loaded (in the window state, or in the window cache's manifest) can
// stand in for a window's first read.
struct SupportInboxWindowReuseProbe {
    static bool canReuseInitialSlice(bool allowManifest, const KavelinResolvedRange &range,
                                     const std::optional<TeamInboxWindowManifest> &manifest,
                                     const SupportInboxWindowState &windowState);
    // The manifest covers the range, or its loaded and complete slices do without a gap.
    static bool manifestHasReusableCoverage(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range);
};

} // namespace kavelin::message
