/*
 * Answers questions about the conversations that published windows already hold: which copies
 * exist, which is best, and which source or channel a hint points at. A look-up settles the wanted
 * source, takes at most one row from each window, scores it against that window's filter, sorts,
 * and then drops repeats. The functions work only on the windows and filters passed in and keep no
 * state. They share one channel test, inboxSyncChannelMatchesHint, which expects a normalised
 * filter channel; lookupFilterChannel supplies it.
 */
#include "inbox_sync/inbox_sync_lookup.h"

#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_filters/kavelin_conversation_order.h"

#include <QSet>
#include <algorithm>

namespace kavelin::message {

namespace {

// A personal filter is read as "members" here whatever channel it stores, so a hint of "support"
// or "member", both folded to "members", is tested against that.
QString lookupFilterChannel(const InboxSyncFilter &filter) {
    return inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(filter.source, filter.channel));
}

// A row's source name; a row that names none belongs to its window's source.
QString lookupRowSourceName(const InboxConversationLocal &row, const std::optional<InboxSyncFilter> &filter) {
    const QString &own = row.fields().source;
    if (!own.isEmpty()) return own;
    return inboxSourceName(filter ? filter->source : InboxSource::teamSupport);
}

// These values name no single channel, so they cannot decide the channel of a new row.
bool lookupIsBlankOrAll(const QString &channel) {
    return channel.isEmpty() || channel == QLatin1String("all") || channel == QLatin1String("global");
}

// Source name, score and activity are worked out once for each copy, so the sort and the removal
// of repeats need not go back to the window.
struct LookupMatch {
    InboxConversationLocal row;
    QString sourceName;
    int score = 0;
    Instant activity;
};

} // namespace

// The hint is trimmed and folded here, but `filterChannel` is taken as it is and must already be
// normalised. Trimming comes first because normalising does not trim.
bool inboxSyncChannelMatchesHint(const QString &filterChannel, const QString &hint) {
    if (filterChannel == QLatin1String("global")) return true;
    const QString trimmed = hint.trimmed();
    if (trimmed.isEmpty()) return true;
    const QString wanted = inboxSyncNormalizeChannel(trimmed);
    if (wanted == QLatin1String("global")) return true;
    return inboxSyncChannelMatchesFilter(filterChannel, wanted);
}

// Compares exact text, so the channel should be normalised first: "support" is accepted only once
// it has been folded to "members".
bool inboxSyncIsSupportLikeChannel(const QString &channel) {
    return channel.isEmpty() || channel == QLatin1String("all") || channel == QLatin1String("webvisitor") ||
           channel == QLatin1String("whatsapp") || channel == QLatin1String("members");
}

std::optional<InboxSource> inboxSyncPreferredSourceForChannelHint(const QList<InboxSyncFilter> &filters,
                                                                  const QString &hint) {
    const QString trimmed = hint.trimmed();
    const auto anyOf = [&](InboxSource source, bool matchHint) {
        return std::any_of(filters.cbegin(), filters.cend(), [&](const InboxSyncFilter &filter) {
            return filter.source == source && (!matchHint || inboxSyncChannelMatchesHint(lookupFilterChannel(filter), trimmed));
        });
    };
    // A blank hint would match every window, so it is handled apart and never points to the
    // personal inbox.
    if (trimmed.isEmpty()) {
        if (anyOf(InboxSource::teamSupport, false)) return InboxSource::teamSupport;
        return std::nullopt;
    }
    // Support is asked first, so a hint that windows of both sources admit goes to support.
    if (anyOf(InboxSource::teamSupport, true)) return InboxSource::teamSupport;
    if (anyOf(InboxSource::personal, true)) return InboxSource::personal;
    return std::nullopt;
}

int inboxSyncScoreCachedConversationMatch(const std::optional<InboxSyncFilter> &filter, const QString &hint,
                                          const std::optional<InboxSource> &source, const InboxConversationLocal &row) {
    int score = 0;
    const QString rowSource = lookupRowSourceName(row, filter);
    // The source weighs more than all the other points together (100 against 20 + 5 + 5), so a
    // copy from the wanted source beats any other. Either the window's source or the row's own is
    // enough.
    if (source && ((filter && filter->source == *source) || rowSource == inboxSourceName(*source))) score += 100;
    // Without a filter or a hint the channel earns nothing, which leaves a support copy looked up
    // for support at 100 + 5 = 105.
    if (filter && !hint.isEmpty()) {
        const QString channel = lookupFilterChannel(*filter);
        if (inboxSyncChannelMatchesHint(channel, hint)) score += 20;
        if (inboxSyncChannelMatchesFilter(channel, inboxSyncNormalizeChannel(row.fields().channel))) score += 5;
    }
    if (source == InboxSource::teamSupport && rowSource == QLatin1String("teamSupport")) score += 5;
    return score;
}

QList<InboxConversationLocal> inboxSyncLookupConversations(const QList<InboxSyncPublishedWindow> &windows,
                                                           const QList<InboxSyncFilter> &filters, const QString &id,
                                                           const QString &channelHint,
                                                           std::optional<InboxSource> preferredSource) {
    const QString hint = channelHint.trimmed();
    // A blank hint leaves the source open here, although inboxSyncPreferredSourceForChannelHint
    // would answer support for it. With no preferred source either, every copy scores 0 and the
    // latest activity decides.
    const std::optional<InboxSource> source =
        preferredSource ? preferredSource
                        : (hint.isEmpty() ? std::nullopt : inboxSyncPreferredSourceForChannelHint(filters, hint));
    QList<LookupMatch> matches;
    for (const InboxSyncPublishedWindow &window : windows) {
        // Stops at the first row with the id, so a window contributes one copy at most.
        const auto found = std::find_if(window.rows.cbegin(), window.rows.cend(),
                                        [&](const InboxConversationLocal &row) { return row.fields().id == id; });
        if (found == window.rows.cend()) continue;
        matches.append(LookupMatch{*found, lookupRowSourceName(*found, window.filter),
                                   inboxSyncScoreCachedConversationMatch(window.filter, hint, source, *found),
                                   inboxConversationEffectiveLatestActivity(kavelinConversationTimes(*found))});
    }
    // Copies that tie on all three comparisons keep the order of `windows`, since the sort is
    // stable.
    std::stable_sort(matches.begin(), matches.end(), [](const LookupMatch &a, const LookupMatch &b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.activity != b.activity) return b.activity < a.activity;
        return compareInboxConversationStableDesc(a.row, b.row) < 0;
    });
    QList<InboxConversationLocal> answer;
    QSet<QString> seen;
    // Repeats are dropped after the sort, so the copy that stays is the best of its kind. If two
    // support windows and one personal window show the same WhatsApp conversation and its rows
    // name no source, two rows come back, one for each source.
    for (const LookupMatch &match : std::as_const(matches)) {
        // The separator is a control character, which keeps the three parts from running into each
        // other and making different triples look equal.
        const QString triple = match.row.fields().id + QLatin1Char('\x1f') + match.sourceName + QLatin1Char('\x1f') +
                               inboxSyncNormalizeChannel(match.row.fields().channel);
        if (seen.contains(triple)) continue;
        seen.insert(triple);
        answer.append(match.row);
    }
    return answer;
}

bool inboxSyncConversationPresentInRelevantCaches(const QList<InboxSyncPublishedWindow> &windows, const QString &id,
                                                  const QString &channelHint) {
    for (const InboxSyncPublishedWindow &window : windows) {
        // A window without a registered filter is skipped, since neither its source nor its
        // channel is known. A blank hint admits every support window.
        if (!window.filter || !window.filter->isSupport()) continue;
        if (!inboxSyncChannelMatchesHint(lookupFilterChannel(*window.filter), channelHint)) continue;
        if (std::any_of(window.rows.cbegin(), window.rows.cend(),
                        [&](const InboxConversationLocal &row) { return row.fields().id == id; }))
            return true;
    }
    return false;
}

std::optional<QString> inboxSyncResolveSeedChannel(const QList<InboxSyncFilter> &filters,
                                                   const std::optional<QString> &channelHint,
                                                   const std::optional<QString> &recordChannel) {
    // The record is tried before the hint. A blank one normalises to "all" and is passed over like
    // an explicit "all" or "global", so the next candidate gets its turn.
    for (const std::optional<QString> *candidate : {&recordChannel, &channelHint}) {
        if (!*candidate) continue;
        const QString channel = inboxSyncNormalizeChannel((*candidate)->trimmed());
        if (!lookupIsBlankOrAll(channel)) return channel;
    }
    std::optional<QString> only;
    for (const InboxSyncFilter &filter : filters) {
        if (!filter.isSupport()) continue;
        const QString channel = lookupFilterChannel(filter);
        if (lookupIsBlankOrAll(channel)) continue;
        // Windows on "all" or "global" were skipped above and do not count as a disagreement:
        // "whatsapp", "all", "whatsapp" gives "whatsapp", while "whatsapp", "messenger" gives
        // none.
        if (only && *only != channel) return std::nullopt;
        only = channel;
    }
    return only;
}

} // namespace kavelin::message
