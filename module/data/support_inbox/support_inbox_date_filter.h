#pragma once

#include "support_inbox/kavelin_timezone_contract.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One date preset of the inbox filters: its stable key (in filter keys and query states), the
// menu's French label and the chips' short label.
struct SupportInboxDateFilter {
    QString key;
    QString label;
    QString shortLabel;

    // The 25 presets, in the order of the time-filter menu.
    static const QList<SupportInboxDateFilter> &all();
    // The preset of exactly this key (no trimming, case-sensitive); "last_2h" for any other.
    static const SupportInboxDateFilter &byKey(const QString &key);

    // The preset's UTC range at `now`, in the named zone (the workspace's current zone when absent).
    KavelinResolvedRange resolve(Instant now, const std::optional<QString> &timezone = std::nullopt) const;

    bool operator==(const SupportInboxDateFilter &) const = default;
};

} // namespace kavelin::message
