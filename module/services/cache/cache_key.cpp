/*
 * Derives a compact, repeatable id from a cache key's text.
 */
#include "cache/cache_key.h"

namespace kavelin::cache {

quint32 fnv1a32(const QString &text) {
    quint32 hash = 0x811C9DC5u;
    for (QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

const QString &CacheKey::stableId() const {
    // Computed on first use and kept; no setter can change the text behind it.
    if (!_stableId) _stableId = QStringLiteral("v2_") + QString::number(fnv1a32(fullText()), 16);
    return *_stableId;
}

} // namespace kavelin::cache
