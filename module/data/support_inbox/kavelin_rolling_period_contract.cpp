/*
 * Turns a rolling preset key into its length by looking up its hours in a fixed table, so
 * "last_2h" gives 7 200 000 000 microseconds.
 */
#include "support_inbox/kavelin_rolling_period_contract.h"

#include "runtime/clock/clock.h"

namespace kavelin::message {

std::optional<qint64> kavelinRollingPresetDuration(const QString &key) {
    struct Rolling {
        const char *key;
        int hours;
    };
    static constexpr Rolling table[] = {{"last_60m", 1},  {"last_2h", 2},   {"last_4h", 4},
                                        {"last_6h", 6},   {"last_12h", 12}, {"last_16h", 16},
                                        {"last_24h", 24}, {"last_48h", 48}, {"last_72h", 72}};
    // The match is exact and case-sensitive. Keys counted in days, such as "last_7d", are not here
    // and give nothing.
    for (const Rolling &entry : table)
        if (key == QLatin1String(entry.key)) return seconds(3600) * entry.hours;
    return std::nullopt;
}

} // namespace kavelin::message
