/*
 * Keeps recent offer answers in memory as two nested least-recently-used lists: contexts by
 * identity, and previews by request inside each context. A use moves the entry to the end and
 * eviction takes from the front, so list position is the only record of age. Revisions are stored
 * but not compared here; that is up to the caller.
 */
#include "offers/ombrevo_session_cache.h"

#include <QStringList>
#include <algorithm>

namespace kavelin::ombrevo {

namespace ombrevo_session_cache_detail {

Json nullable(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

template<typename T>
qsizetype indexOf(const QList<std::pair<QString, T>> &list, const QString &key) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).first == key) return i;
    return -1;
}

} // namespace ombrevo_session_cache_detail

// Sorting makes {"b":2,"a":1} and {"a":1,"b":2} share one key. Requests that differ only in the
// order of a nested map still get separate entries.
QString ombrevoRequestKey(const Json &request) {
    if (!request.is_object()) return QString::fromUtf8(json::dump(request));
    std::vector<std::string> keys;
    for (auto it = request.begin(); it != request.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json sorted = Json::object();
    for (const std::string &key : keys) sorted[key] = request.at(key);
    return QString::fromUtf8(json::dump(sorted));
}

std::optional<OmbrevoCachedPreview> OmbrevoCacheContext::preview(const Json &request) {
    const QString key = ombrevoRequestKey(request);
    const qsizetype at = ombrevo_session_cache_detail::indexOf(previews, key);
    if (at < 0) return std::nullopt;
    previews.move(at, previews.size() - 1);
    return previews.last().second;
}

// The old entry goes first, so a key occurs once and replacing a preview in a full list evicts no
// other. A 33rd distinct request drops the one unused for longest.
void OmbrevoCacheContext::putPreview(const Json &request, OmbrevoCachedPreview cached) {
    const QString key = ombrevoRequestKey(request);
    const qsizetype at = ombrevo_session_cache_detail::indexOf(previews, key);
    if (at >= 0) previews.removeAt(at);
    previews.append({key, std::move(cached)});
    while (previews.size() > kMaxPreviews) previews.removeFirst();
}

OmbrevoSessionCache &OmbrevoSessionCache::shared() {
    static OmbrevoSessionCache cache;
    return cache;
}

QString OmbrevoSessionCache::contextKey(const QString &restEndpoint, const std::optional<QString> &userId,
                                        const std::optional<QString> &workspaceId, const std::optional<QString> &conversationId) {
    namespace d = ombrevo_session_cache_detail;
    // A JSON array keeps a missing part (null) apart from an empty one, and its quoting stops
    // different parts from running together into the same key.
    const Json key = Json::array({Json(restEndpoint.toStdString()), d::nullable(userId), d::nullable(workspaceId), d::nullable(conversationId)});
    return QString::fromUtf8(json::dump(key));
}

OmbrevoCacheContext &OmbrevoSessionCache::context(const QString &restEndpoint, const std::optional<QString> &userId,
                                                  const std::optional<QString> &workspaceId, const std::optional<QString> &conversationId) {
    const QString key = contextKey(restEndpoint, userId, workspaceId, conversationId);
    const qsizetype at = ombrevo_session_cache_detail::indexOf(_contexts, key);
    OmbrevoCacheContext context;
    if (at >= 0) context = _contexts.takeAt(at).second;
    // Appended before the eviction, so the context being returned is the last one that could be
    // dropped.
    _contexts.append({key, std::move(context)});
    while (_contexts.size() > kMaxContexts) _contexts.removeFirst();
    return _contexts.last().second;
}

void OmbrevoSessionCache::clear() {
    // Counted even when the cache is already empty, so a caller that noted the number before a
    // request can tell that a clear came in between.
    ++_generation;
    _contexts.clear();
}

QStringList OmbrevoSessionCache::keys() const {
    QStringList out;
    for (const auto &[key, context] : _contexts) out << key;
    return out;
}

} // namespace kavelin::ombrevo
