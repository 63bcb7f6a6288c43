/*
 * Turns the answer of the counts RPC into KavelinWorkspaceInboxCounts, or throws
 * KavelinFormatError with a code naming the first rule broken. fromRpc unwraps the row, checks its
 * keys, flag and versions, then reads the channels and the single counters. Nothing is defaulted
 * or repaired, so a caller gets either a complete set of counts or an exception.
 */
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"

#include "chat_values/json_values.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QSet>
#include <QStringList>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// Being noreturn, it lets the checks below read on without an else or a dummy return value.
[[noreturn]] void refuseCounts(const QString &code) { throw KavelinFormatError(QStringLiteral("KAVELIN_COUNTS_") + code); }

// Unknown keys are reported before missing ones. Names are matched exactly, including case, and
// `label` goes into the code, as in KAVELIN_COUNTS_RPC_KEY_MISSING.
void requireExactCountsKeys(json::View map, const QStringList &allowed, const QStringList &required, const QString &label) {
    for (const auto entry : map.members())
        if (!allowed.contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()))))
            refuseCounts(label + QStringLiteral("_KEY_UNKNOWN"));
    for (const QString &key : required)
        if (!map.contains(key.toStdString())) refuseCounts(label + QStringLiteral("_KEY_MISSING"));
}

// Zero is valid. A "total" of -1 ends as KAVELIN_COUNTS_TOTAL_INVALID.
qint64 countsCounterValue(json::View value, const QString &key) {
    const auto whole = json_values::wholeNumber(value);
    if (!whole || *whole < 0) refuseCounts(key.toUpper() + QStringLiteral("_INVALID"));
    return *whole;
}

// Returns counts by canonical channel name and fills `order` with those names as first written,
// "all" included, because a QMap sorts its keys and would lose that order.
QMap<QString, qint64> readCountsChannels(json::View channels, QStringList &order) {
    if (!channels.isObject()) refuseCounts(QStringLiteral("CHANNELS_INVALID"));
    QMap<QString, qint64> counts;
    order.clear();
    // A key written twice counts once, with its last value, where it first came.
    QSet<QByteArray> written;
    for (const auto entry : channels.members()) {
        const QByteArray raw(entry.key.data(), qsizetype(entry.key.size()));
        if (written.contains(raw)) continue;
        written.insert(raw);
        const auto canonical = message::normalizeKavelinChannel(QString::fromUtf8(raw));
        if (!canonical) refuseCounts(QStringLiteral("CHANNEL_UNKNOWN"));
        // Repeats of the same raw key were skipped above, so this catches two different spellings
        // of one channel. Adding them up or choosing one would be a guess.
        if (counts.contains(*canonical)) refuseCounts(QStringLiteral("CHANNEL_ALIAS_DUPLICATE"));
        counts.insert(*canonical, countsCounterValue(channels.member(entry.key), QStringLiteral("channel")));
        order.append(*canonical);
    }
    if (!counts.contains(QStringLiteral("all"))) refuseCounts(QStringLiteral("CHANNEL_ALL_MISSING"));
    // The channels must add up to "all": 3 and 2 with "all" 5 pass, 3 and 1 do not. "all" on its
    // own passes only as 0.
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

KavelinWorkspaceInboxCounts KavelinWorkspaceInboxCounts::fromRpc(json::View answer) {
    json::View row;
    if (answer.isObject()) {
        row = answer;
    } else if (answer.isArray()) {
        // The size test comes first, so begin() is not dereferenced on an empty array.
        if (answer.size() != 1 || !(*answer.items().begin()).isObject()) refuseCounts(QStringLiteral("RPC_ROW_COUNT_INVALID"));
        row = *answer.items().begin();
    } else {
        refuseCounts(QStringLiteral("RPC_SHAPE_INVALID"));
    }
    // Keys are checked before "ok", so a refusal that carries an extra error field is reported as
    // RPC_KEY_UNKNOWN, not as RPC_NOT_OK.
    requireExactCountsKeys(row,
                     {QStringLiteral("ok"), QStringLiteral("contract_version"), QStringLiteral("counts"),
                      QStringLiteral("plan_version")},
                     {QStringLiteral("ok"), QStringLiteral("contract_version"), QStringLiteral("counts")},
                     QStringLiteral("RPC"));
    if (!json_values::isTrueFlag(row.member("ok"))) refuseCounts(QStringLiteral("RPC_NOT_OK"));
    const json::View version = row.member("contract_version");
    if (!version.isString() || version.text() != "kavelin_confidential_counts_v2")
        refuseCounts(QStringLiteral("RPC_VERSION_INVALID"));
    // The plan version may be absent, but one that is present has to be in the list; a null value
    // is refused.
    if (row.contains("plan_version")) {
        const json::View plan = row.member("plan_version");
        static const QStringList plans{QStringLiteral("direct_visible_v1"), QStringLiteral("workspace_lifecycle_v1"),
                                       QStringLiteral("identity_candidates_v1")};
        if (!plan.isString() || !plans.contains(json::string(plan)))
            refuseCounts(QStringLiteral("RPC_PLAN_VERSION_INVALID"));
    }
    const json::View payload = row.member("counts");
    if (!payload.isObject()) refuseCounts(QStringLiteral("RPC_COUNTS_INVALID"));
    static const QStringList payloadKeys{QStringLiteral("total"),    QStringLiteral("unread"),
                                         QStringLiteral("assigned"), QStringLiteral("mine"),
                                         QStringLiteral("unassigned"), QStringLiteral("open"),
                                         QStringLiteral("archived"), QStringLiteral("blacklisted"),
                                         QStringLiteral("channels")};
    // The same list serves as allowed and as required, so the payload needs exactly these keys.
    requireExactCountsKeys(payload, payloadKeys, payloadKeys, QStringLiteral("PAYLOAD"));

    KavelinWorkspaceInboxCounts counts;
    counts.channels = readCountsChannels(payload.member("channels"), counts.channelOrder);
    counts.total = countsCounterValue(payload.member("total"), QStringLiteral("total"));
    counts.unread = countsCounterValue(payload.member("unread"), QStringLiteral("unread"));
    counts.assigned = countsCounterValue(payload.member("assigned"), QStringLiteral("assigned"));
    counts.mine = countsCounterValue(payload.member("mine"), QStringLiteral("mine"));
    counts.unassigned = countsCounterValue(payload.member("unassigned"), QStringLiteral("unassigned"));
    counts.open = countsCounterValue(payload.member("open"), QStringLiteral("open"));
    counts.archived = countsCounterValue(payload.member("archived"), QStringLiteral("archived"));
    counts.blacklisted = countsCounterValue(payload.member("blacklisted"), QStringLiteral("blacklisted"));
    return counts;
}

// Accepts any spelling the normalizer knows. An empty result means an unknown channel or one the
// answer did not mention, which differs from a reported 0.
std::optional<qint64> KavelinWorkspaceInboxCounts::channelCount(const QString &channel) const {
    const auto canonical = message::normalizeKavelinChannel(channel);
    if (!canonical || !channels.contains(*canonical)) return std::nullopt;
    return channels.value(*canonical);
}

} // namespace kavelin::workspace_inbox
