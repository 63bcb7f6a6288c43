#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::shift_access {

// Where the user stands in a workspace's shift plan.
enum class KavelinShiftAccessState { exempt, inShift, offShift, restDay, noSchedule, unknown };

namespace shift_access_state {
// Exact wire values; anything else (texts of another case, numbers) is `unknown`.
KavelinShiftAccessState parse(json::View value);
} // namespace shift_access_state

// One planned shift period in the workspace's wall-clock time ("2025-03-03T09:05").
struct KavelinShiftWindow {
    QString label;
    QString startsLocal;
    QString endsLocal;

    // None unless `map` is a map whose `starts_local` and `ends_local` are texts; the label is the
    // map's own, "Service" when that is blank or no text.
    static std::optional<KavelinShiftWindow> decode(json::View map);
    // The same of the three values themselves.
    static std::optional<KavelinShiftWindow> decode(json::View starts, json::View ends, json::View label);
    bool operator==(const KavelinShiftWindow &) const = default;
};

// One workspace of the user and whether its shift lets the user in now.
struct KavelinShiftAccessItem {
    QString workspaceId;
    QString workspaceName;
    KavelinShiftAccessState state = KavelinShiftAccessState::unknown;
    bool allowed = false; // only the JSON flag true counts
    QString timezone;
    QList<KavelinShiftWindow> today;
    std::optional<KavelinShiftWindow> next;

    // None when `map` is no map or has no non-empty text `workspace_id`.
    static std::optional<KavelinShiftAccessItem> decode(json::View map);
    bool operator==(const KavelinShiftAccessItem &) const = default;
};

// The answer of `kavelin_read_my_shift_access_v1`.
struct KavelinShiftAccessSnapshot {
    QList<KavelinShiftAccessItem> items;

    // The empty snapshot unless the answer is a map with `contract_version` 1 and an `items` list.
    static KavelinShiftAccessSnapshot decode(json::View answer);

    bool anyAllowed() const;
    QList<KavelinShiftAccessItem> blocked() const;
    // Some blocked item's workspace id is exactly one of `workspaceIds`.
    bool blocks(const QStringList &workspaceIds) const;

    bool operator==(const KavelinShiftAccessSnapshot &) const = default;
};

} // namespace kavelin::shift_access
