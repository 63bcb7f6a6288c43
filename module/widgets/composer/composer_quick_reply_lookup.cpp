/*
 * Fetches quick replies, filters them and picks the one that exactly matches a shortcut.
 * fetchRemoteQuickReplies uses the host's search if there is one; otherwise it calls the backend
 * function, adds a shortcut lookup when that finds nothing or fails, and falls back to the cache.
 * resolveQuickReplyByExactShortcut widens its search in stages and stops at the first exact match
 * from pickBestExactQuickReply. Rows travel as JSON and become suggestions only at the end, and
 * the cache is shared by these paths.
 */
#include "composer/composer_quick_reply_lookup.h"

#include "chat_values/json_values.h"
#include "composer/composer_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/supabase_client.h"

#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

using namespace kavelin::services;

// Where the composer's quick replies come from: the host's search when it gives one, else the
// backend's search function, a shortcut lookup on the view, and the cache as the last resort.

namespace composer_lookup {

const QString kNotice = QStringLiteral("Impossible de charger les réponses rapides Kavelin. Réessayez.");
const QString kView = QStringLiteral("quick_replies_with_media_v1");

QString failureText(std::exception_ptr error) { return SafeSupabaseFailure::from(error).shortText(); }

// Turns a missing client into an exception, so callers handle it in the same catch as a failed
// request.
supabase::SupabaseClient *requireClient(supabase::SupabaseClient *client) {
    if (!client) throw ServerUnavailableError();
    return client;
}

// A missing value is sent as an explicit JSON null, not as an empty string.
Json nullableText(const std::optional<QString> &value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace composer_lookup

// Keeps the first of equal rows and the given order, so rows placed earlier win. A row with id "7"
// has the key "id:7"; one without an id is known by channel and shortcut, for instance
// "members::tar". The prefix keeps the two kinds of key apart.
QuickReplyRows dedupeQuickReplyRows(const QuickReplyRows &rows) {
    QuickReplyRows result;
    QSet<QString> seen;
    for (const Json &row : rows) {
        QString key = json_values::text(json::member(row, "id")).trimmed();
        if (key.isEmpty()) {
            key = normalizeQuickReplyChannelForSearch(json::member(row, "channel")).value_or(QString()) +
                  QStringLiteral("::") + normalizeQuickReplySearchText(json_values::text(json::member(row, "shortcut")));
        } else {
            key.prepend(QStringLiteral("id:"));
        }
        if (seen.contains(key)) continue;
        seen.insert(key);
        result.append(row);
    }
    return result;
}

// Drops inactive rows and elements that are not objects; a value that is not a list gives an empty
// result.
QuickReplyRows activeQuickReplyRows(json::View list) {
    QuickReplyRows result;
    if (!list.isArray()) return result;
    // The rows are kept as values: the cache keeps them and writes them back.
    for (const json::View element : list.items())
        if (element.isObject() && quickReplyMapIsActive(element)) result.append(element.toJson());
    return result;
}

QuickReplyRows coerceQuickReplyRows(const Json &list) { return activeQuickReplyRows(list); }

// Cached rows need this test again, because rows from the host's search are cached before any
// filtering.
QuickReplyRows coerceQuickReplyRows(const QuickReplyRows &list) {
    QuickReplyRows result;
    for (const Json &element : list)
        if (element.is_object() && quickReplyMapIsActive(element)) result.append(element);
    return result;
}

QList<QuickReplySuggestion> mapQuickReplySuggestions(const QuickReplyRows &list) {
    QList<QuickReplySuggestion> result;
    for (const Json &row : coerceQuickReplyRows(list)) result.append(QuickReplySuggestion::fromMap(row));
    return result;
}

// Escapes the wildcards of a LIKE pattern, so "50%_a" becomes "50\%\_a". The backslash goes first:
// done later, it would double the backslashes just added before "%" and "_".
QString escapeLikePattern(const QString &text) {
    QString result = text;
    result.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    result.replace(QLatin1String("%"), QLatin1String("\\%"));
    result.replace(QLatin1String("_"), QLatin1String("\\_"));
    return result;
}

// Returns the rows that match the query and channel. On the backend path nullopt means that the
// composer is gone or no source could answer, while an empty list means that nothing matched. With
// updateCache false the cache is read but not replaced, which the exact lookup needs for its
// narrow queries.
Task<std::optional<QuickReplyRows>> ComposerController::fetchRemoteQuickReplies(QString query,
                                                                               std::optional<QString> channel,
                                                                               bool updateCache) {
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig::QuickReplySearch search = bar().searchQuickReplies;
    // A host search stands in for the backend completely: when it fails, only the cache is tried,
    // and the notice appears if there is none.
    if (search) {
        bool searchFailed = false;
        try {
            const QuickReplyRows rows = co_await search(query, channel);
            // The rows the search found are kept for a search the backend does not answer.
            if (self && updateCache && !rows.isEmpty()) self->_support.quickRepliesCache().setCached(rows);
            std::optional<QuickReplyRows> answer = filterQuickReplyMaps(dedupeQuickReplyRows(rows), query, channel);
            co_return answer;
        } catch (...) {
            searchFailed = true;
            debuglog::writeLine(QStringLiteral("[ChatInputBar] workspace quick replies failed: ") +
                                composer_lookup::failureText(std::current_exception()));
        }
        // Here a vanished composer gives an empty list, since the cache and the notice can no
        // longer be reached.
        if (!self || !searchFailed) co_return QuickReplyRows{};
        if (const auto cached = self->_support.quickRepliesCache().getCached()) {
            std::optional<QuickReplyRows> kept =
                filterQuickReplyMaps(dedupeQuickReplyRows(coerceQuickReplyRows(*cached)), query, channel);
            co_return kept;
        }
        self->_support.showNotice(composer_lookup::kNotice);
        co_return QuickReplyRows{};
    }

    const QString normalized = normalizeQuickReplySearchText(query);
    const QStringList channels = mergedSearchChannels(channel);
    supabase::SupabaseClient *client = _support.backend();
    bool failed = false;
    QuickReplyRows rows;
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = backendTimeoutMicros;
        Json params = Json::object();
        params["p_channel"] = composer_lookup::nullableText(channel);
        params["p_query"] = normalized.toStdString();
        params["p_limit"] = searchLimit;
        params["p_offset"] = 0;
        const supabase::Answer answer =
            co_await composer_lookup::requireClient(client)->rpcAnswer(QStringLiteral("search_quick_replies_v1"), params, options);
        // An answer of the wrong shape counts as a failure, so the fallbacks below run instead of
        // reporting an empty list.
        if (!answer.value.isArray()) throw std::runtime_error("search_quick_replies_v1: not a list");
        rows = activeQuickReplyRows(answer.value);
    } catch (...) {
        failed = true;
        debuglog::writeLine(QStringLiteral("[ChatInputBar] search_quick_replies_v1 failed: ") +
                            composer_lookup::failureText(std::current_exception()));
    }
    if (!self) co_return std::nullopt;

    if (!failed) {
        // The search function answered but found nothing, so the view is asked for shortcuts that
        // begin with the query. An empty query skips this, as every shortcut begins with it.
        if (!normalized.isEmpty() && rows.isEmpty()) {
            const QuickReplyRows candidates = co_await fetchQuickReplyCandidateRowsByNormalizedShortcut(normalized, channels);
            if (!self) co_return std::nullopt;
            rows.append(candidates);
        }
        QuickReplyRows answer = filterQuickReplyMaps(dedupeQuickReplyRows(rows), query, channel);
        // The filtered answer is cached here, whereas the host path caches its rows as they came.
        if (updateCache) _support.quickRepliesCache().setCached(answer);
        std::optional<QuickReplyRows> result = std::move(answer);
        co_return result;
    }

    // The search function failed, but the view is a separate request and may still answer. Its
    // rows come back already filtered and without duplicates, so they are returned as they are.
    if (!normalized.isEmpty()) {
        const QuickReplyRows candidates = co_await fetchQuickReplyCandidateRowsByNormalizedShortcut(normalized, channels);
        if (!self) co_return std::nullopt;
        if (!candidates.isEmpty()) {
            if (updateCache) _support.quickRepliesCache().setCached(candidates);
            std::optional<QuickReplyRows> result = candidates;
            co_return result;
        }
    }
    // The cached rows may come from another query, so they are filtered again for this one.
    const auto cached = _support.quickRepliesCache().getCached();
    if (!cached) co_return std::nullopt;
    std::optional<QuickReplyRows> result = filterQuickReplyMaps(coerceQuickReplyRows(*cached), query, channel);
    co_return result;
}

// Looks in the view for shortcuts that begin with the query, with or without a leading slash and
// in either case: "tar" finds "tarif", "Tarif" and "/tarif". Both requests must succeed, as a
// failure of either gives an empty list.
Task<QuickReplyRows> ComposerController::fetchQuickReplyCandidateRowsByNormalizedShortcut(QString normalizedQuery,
                                                                                         QStringList channels) {
    if (normalizedQuery.isEmpty()) co_return QuickReplyRows{};
    supabase::SupabaseClient *client = _support.backend();
    QuickReplyRows rows;
    try {
        // The typed text matches only itself: the client's like pattern escapes "\", "%", "_"
        // and "*", and the value travels encoded.
        const QList<supabase::LikePattern> patterns{supabase::LikePattern::startsWith(normalizedQuery),
                                                    supabase::LikePattern::startsWith(QStringLiteral("/") + normalizedQuery)};
        for (const supabase::LikePattern &pattern : patterns) {
            auto query = composer_lookup::requireClient(client)->from(composer_lookup::kView);
            query.select().ilike(QStringLiteral("shortcut"), pattern).timeout(backendTimeoutMicros);
            const supabase::QueryAnswer result = co_await query.executeAnswer();
            rows.append(activeQuickReplyRows(result.rows.value));
        }
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] normalized quick reply candidate lookup failed: ") +
                            composer_lookup::failureText(std::current_exception()));
        co_return QuickReplyRows{};
    }
    // A list of exactly two channels is filtered by its first, so "members" and "all" filter for
    // "members"; any other size applies no channel filter.
    const std::optional<QString> filter = channels.size() == 2 ? std::optional<QString>(channels.first()) : std::nullopt;
    QuickReplyRows answer = filterQuickReplyMaps(dedupeQuickReplyRows(rows), normalizedQuery, filter);
    co_return answer;
}

// Loads every active reply so that the exact match can be made here rather than by a search. A
// failed host search shows the notice, while a failed backend load is only logged, and both give
// an empty list.
Task<QList<QuickReplySuggestion>> ComposerController::fetchAllQuickRepliesForExactMatch() {
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig::QuickReplySearch search = bar().searchQuickReplies;
    if (search) {
        try {
            // An empty query without a channel asks the host for its whole list.
            const QuickReplyRows rows = co_await search(QString(), std::nullopt);
            QList<QuickReplySuggestion> answer = mapQuickReplySuggestions(rows);
            co_return answer;
        } catch (...) {
            debuglog::writeLine(QStringLiteral("[ChatInputBar] workspace quick reply load failed: ") +
                                composer_lookup::failureText(std::current_exception()));
            if (self) self->_support.showNotice(composer_lookup::kNotice);
            co_return QList<QuickReplySuggestion>{};
        }
    }
    supabase::SupabaseClient *client = _support.backend();
    QuickReplyRows rows;
    try {
        auto query = composer_lookup::requireClient(client)->from(composer_lookup::kView);
        query.select().timeout(backendTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        rows = activeQuickReplyRows(result.rows.value);
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] full quick reply load failed: ") +
                            composer_lookup::failureText(std::current_exception()));
        co_return QList<QuickReplySuggestion>{};
    }
    // An empty load does not replace the cache, which the last stage of the exact lookup may still
    // need.
    if (self && !rows.isEmpty()) self->_support.quickRepliesCache().setCached(rows);
    QList<QuickReplySuggestion> answer = mapQuickReplySuggestions(rows);
    co_return answer;
}

// Goes from the narrowest source to the widest: the preferred channel, all channels, the full
// list, then what is already held in memory. A stage ends the search only with an exact match;
// near matches lead on to the next one. The composer is tested after each wait because the
// following stage uses it.
Task<std::optional<QuickReplySuggestion>> ComposerController::resolveQuickReplyByExactShortcut(
    QString shortcut, std::function<void(QString)> log) {
    QPointer<ComposerController> self = this;
    const QString normalized = normalizeQuickReplySearchText(shortcut);
    if (normalized.isEmpty()) co_return std::nullopt;

    const auto preferred = co_await fetchRemoteQuickReplies(normalized, preferredQuickReplyChannel(), false);
    if (!self) co_return std::nullopt;
    const QuickReplyRows preferredRows = preferred.value_or(QuickReplyRows{});
    if (log) log(QStringLiteral("preferredMergedSearchCount=") + QString::number(preferredRows.size()));
    if (auto best = pickBestExactQuickReply(mapQuickReplySuggestions(preferredRows), normalized)) co_return best;

    const auto everyChannel = co_await fetchRemoteQuickReplies(normalized, std::nullopt, false);
    if (!self) co_return std::nullopt;
    const QuickReplyRows everyRows = everyChannel.value_or(QuickReplyRows{});
    if (log) log(QStringLiteral("allChannelMergedSearchCount=") + QString::number(everyRows.size()));
    if (auto best = pickBestExactQuickReply(mapQuickReplySuggestions(everyRows), normalized)) co_return best;

    const QList<QuickReplySuggestion> all = co_await fetchAllQuickRepliesForExactMatch();
    if (!self) co_return std::nullopt;
    if (auto best = pickBestExactQuickReply(all, normalized)) co_return best;

    // This stage awaits nothing: it joins the replies now on display with the cached ones, which
    // may be all there is when the requests have failed.
    QList<QuickReplySuggestion> known = _state.quickReplies;
    if (const auto cached = _support.quickRepliesCache().getCached()) known.append(mapQuickReplySuggestions(*cached));
    std::optional<QuickReplySuggestion> last = pickBestExactQuickReply(known, normalized);
    co_return last;
}

// Keeps candidates that suit the preferred channel and whose normalised shortcut equals the one
// asked for, then returns the best or nothing. The channel test also applies to rows found by the
// search over all channels.
std::optional<QuickReplySuggestion> ComposerController::pickBestExactQuickReply(
    const QList<QuickReplySuggestion> &candidates, const QString &normalizedShortcut) const {
    const QString audience = preferredQuickReplyChannel().value_or(QStringLiteral("all"));
    QList<QuickReplySuggestion> kept;
    QSet<QString> ids;
    for (const QuickReplySuggestion &candidate : candidates) {
        if (!quickReplyMatchesChannel(Json(candidate.channel().toStdString()), audience)) continue;
        if (normalizeQuickReplySearchText(candidate.shortcut()) != normalizedShortcut) continue;
        // The stages can deliver the same reply more than once; the first copy of an id is kept.
        if (ids.contains(candidate.id())) continue;
        ids.insert(candidate.id());
        kept.append(candidate);
    }
    if (kept.isEmpty()) return std::nullopt;
    // Use times are compared in whole milliseconds: 1500200 and 1500900 microseconds both give
    // 1500 and count as equal. A reply never used gets -1 and comes after those with a recorded
    // use.
    const auto lastUse = [](const QuickReplySuggestion &s) {
        return s.lastUsedAt() ? s.lastUsedAt()->micros() / 1000 : qint64(-1);
    };
    // A lower channel rank comes first, then a higher sortOrder, then the latest use, then the
    // shortcut in alphabetical order. Rank 0 with sortOrder 1 thus beats rank 1 with sortOrder 9.
    // The stable sort leaves full ties in the order of the candidates.
    std::stable_sort(kept.begin(), kept.end(), [&](const QuickReplySuggestion &a, const QuickReplySuggestion &b) {
        const int rankA = quickReplyChannelRank(a), rankB = quickReplyChannelRank(b);
        if (rankA != rankB) return rankA < rankB;
        if (a.sortOrder() != b.sortOrder()) return a.sortOrder() > b.sortOrder();
        if (lastUse(a) != lastUse(b)) return lastUse(a) > lastUse(b);
        return a.shortcut().toLower() < b.shortcut().toLower();
    });
    return kept.first();
}

} // namespace kavelin::message
