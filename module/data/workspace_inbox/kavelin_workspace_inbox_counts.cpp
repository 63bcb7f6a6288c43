#include "workspace_inbox/kavelin_workspace_inbox_counts.h"

#include "chat_values/json_values.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QSet>
#include <QStringList>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

[[noreturn]] void refuseCounts(const QString &code) { throw KavelinFormatError(QStringLiteral("KAVELIN_COUNTS_") + code); }

void requireExactCountsKeys(const Json &map, const QStringList &allowed, const QStringList &required, const QString &label) {
    for (auto entry = map.begin(); entry != map.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key()))) refuseCounts(label + QStringLiteral("_KEY_UNKNOWN"));
    for (const QString &key : required)
        if (!map.contains(key.toStdString())) refuseCounts(label + QStringLiteral("_KEY_MISSING"));
}

qint64 countsCounterValue(const Json &value, const QString &key) {
    const auto whole = json_values::wholeNumber(value);
    if (!whole || *whole < 0) refuseCounts(key.toUpper() + QStringLiteral("_INVALID"));
    return *whole;
}

QMap<QString, qint64> readCountsChannels(const Json &channels, QStringList &order) {
    if (!channels.is_object()) refuseCounts(QStringLiteral("CHANNELS_INVALID"));
    QMap<QString, qint64> counts;
    order.clear();
    for (auto entry = channels.begin(); entry != channels.end(); ++entry) {
        const auto canonical = message::normalizeKavelinChannel(QString::fromStdString(entry.key()));
        if (!canonical) refuseCounts(QStringLiteral("CHANNEL_UNKNOWN"));
        if (counts.contains(*canonical)) refuseCounts(QStringLiteral("CHANNEL_ALIAS_DUPLICATE"));
        counts.insert(*canonical, countsCounterValue(entry.value(), QStringLiteral("channel")));
        order.append(*canonical);
    }
    if (!counts.contains(QStringLiteral("all"))) refuseCounts(QStringLiteral("CHANNEL_ALL_MISSING"));
    qint64 sum = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.key() == QLatin1String("all")) continue;
        // Counts too large to add up cannot sum to "all" either.
        if (__builtin_add_overflow(sum, it.value(), &sum)) refuseCounts(QStringLiteral("CHANNEL_SUM_MISMATCH"));
    }
    if (sum != counts.value(QStringLiteral("all"))) refuseCounts(QStringLiteral("CHANNEL_SUM_MISMATCH"));
    return counts;
}

} // namespace

KavelinWorkspaceInboxCounts KavelinWorkspaceInboxCounts::fromRpc(const Json &answer) {
    const Json *row = nullptr;
    if (answer.is_object()) {
        row = &answer;
    } else if (answer.is_array()) {
        if (answer.size() != 1 || !answer.front().is_object()) refuseCounts(QStringLiteral("RPC_ROW_COUNT_INVALID"));
        row = &answer.front();
    } else {
        refuseCounts(QStringLiteral("RPC_SHAPE_INVALID"));
    }
    requireExactCountsKeys(*row,
                     {QStringLiteral("ok"), QStringLiteral("contract_version"), QStringLiteral("counts"),
                      QStringLiteral("plan_version")},
                     {QStringLiteral("ok"), QStringLiteral("contract_version"), QStringLiteral("counts")},
                     QStringLiteral("RPC"));
    if (!json_values::isTrueFlag(json::member(*row, "ok"))) refuseCounts(QStringLiteral("RPC_NOT_OK"));
    const Json &version = json::member(*row, "contract_version");
    if (!version.is_string() || version.get_ref<const std::string &>() != "kavelin_confidential_counts_v2")
        refuseCounts(QStringLiteral("RPC_VERSION_INVALID"));
    if (row->contains("plan_version")) {
        const Json &plan = json::member(*row, "plan_version");
        static const QStringList plans{QStringLiteral("direct_visible_v1"), QStringLiteral("workspace_lifecycle_v1"),
                                       QStringLiteral("identity_candidates_v1")};
        if (!plan.is_string() || !plans.contains(json::string(plan)))
            refuseCounts(QStringLiteral("RPC_PLAN_VERSION_INVALID"));
    }
    const Json &payload = json::member(*row, "counts");
    if (!payload.is_object()) refuseCounts(QStringLiteral("RPC_COUNTS_INVALID"));
    static const QStringList payloadKeys{QStringLiteral("total"),    QStringLiteral("unread"),
                                         QStringLiteral("assigned"), QStringLiteral("mine"),
                                         QStringLiteral("unassigned"), QStringLiteral("open"),
                                         QStringLiteral("archived"), QStringLiteral("blacklisted"),
                                         QStringLiteral("channels")};
    requireExactCountsKeys(payload, payloadKeys, payloadKeys, QStringLiteral("PAYLOAD"));

    KavelinWorkspaceInboxCounts counts;
    counts.channels = readCountsChannels(json::member(payload, "channels"), counts.channelOrder);
    counts.total = countsCounterValue(json::member(payload, "total"), QStringLiteral("total"));
    counts.unread = countsCounterValue(json::member(payload, "unread"), QStringLiteral("unread"));
    counts.assigned = countsCounterValue(json::member(payload, "assigned"), QStringLiteral("assigned"));
    counts.mine = countsCounterValue(json::member(payload, "mine"), QStringLiteral("mine"));
    counts.unassigned = countsCounterValue(json::member(payload, "unassigned"), QStringLiteral("unassigned"));
    counts.open = countsCounterValue(json::member(payload, "open"), QStringLiteral("open"));
    counts.archived = countsCounterValue(json::member(payload, "archived"), QStringLiteral("archived"));
    counts.blacklisted = countsCounterValue(json::member(payload, "blacklisted"), QStringLiteral("blacklisted"));
    return counts;
}

std::optional<qint64> KavelinWorkspaceInboxCounts::channelCount(const QString &channel) const {
    const auto canonical = message::normalizeKavelinChannel(channel);
    if (!canonical || !channels.contains(*canonical)) return std::nullopt;
    return channels.value(*canonical);
}

} // namespace kavelin::workspace_inbox
