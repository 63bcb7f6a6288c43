/*
 * Stores label catalogs and label counts as JSON text in a cache store, and reads a catalog back
 * as a record. A write dumps the record into an entry stamped with the entry version, under a key
 * built from the record's channel. A read goes back through two gates: the entry version before
 * the payload is parsed, the record's own revision after it. An exception on the read path ends as
 * an absent record, while the writes catch nothing, so a store failure reaches whoever awaits
 * them.
 */
#include "labels/label_catalog_cache.h"

#include "runtime/json/json_document.h"
#include "runtime/json/json_lenient.h"

#include <QTimeZone>
#include <stdexcept>

namespace kavelin::message {

namespace label_catalog_cache_detail {

const QString kNamespace = QStringLiteral("team_inbox_meta");

// The scope enters the key as given, so a reader must pass the same text the record held in
// normalizedChannel when it was written. Scope webvisitor gives
// shared:conversation_labels_catalog|rev:1|scope:webvisitor for the catalog.
QString keyText(const char *record, const QString &scope) {
    return QStringLiteral("shared:%1|rev:1|scope:%2").arg(QLatin1String(record), scope);
}

QString textOrEmpty(json::View value) { return value.isNull() ? QString() : json::lenient::text(value); }

// The record keeps each map as a value.
QList<Json> mapsOf(json::View value) {
    QList<Json> maps;
    if (!value.isArray()) return maps;
    for (const json::View entry : value.items())
        if (entry.isObject()) maps.append(entry.toJson());
    return maps;
}

Json arrayOf(const QList<Json> &values) {
    Json array = Json::array();
    for (const Json &value : values) array.push_back(value);
    return array;
}

} // namespace label_catalog_cache_detail

std::optional<ConversationLabelsCatalogCacheRecord> ConversationLabelsCatalogCacheRecord::fromJson(json::View map) {
    namespace d = label_catalog_cache_detail;
    // The stored text has no offset, so it must be read as local time to undo localIsoText.
    const std::optional<Instant> fetchedAt =
        Instant::parseIso8601(d::textOrEmpty(map.member("fetched_at")), Instant::MissingOffset::local);
    if (!fetchedAt) return std::nullopt;
    const QString scope = d::textOrEmpty(map.member("normalized_channel")).trimmed().toLower();
    if (scope.isEmpty()) return std::nullopt;
    ConversationLabelsCatalogCacheRecord record;
    record.normalizedChannel = scope;
    record.fetchedAt = *fetchedAt;
    const json::View revision = map.member("revision");
    // A missing or null revision keeps the default 1 and so passes the check in readCatalog; a
    // value that is no number throws, which readCatalog catches.
    if (!revision.isNull()) {
        const auto number = json::lenient::truncatedNumber(revision);
        if (!number) throw std::invalid_argument("revision is not a number");
        record.revision = *number;
    }
    record.groups = d::mapsOf(map.member("groups"));
    record.labels = d::mapsOf(map.member("labels"));
    return record;
}

Json ConversationLabelsCatalogCacheRecord::toJson() const {
    namespace d = label_catalog_cache_detail;
    return Json{{"normalized_channel", normalizedChannel},
                {"fetched_at", ConversationLabelsCatalogCache::localIsoText(fetchedAt)},
                {"revision", revision},
                {"groups", d::arrayOf(groups)},
                {"labels", d::arrayOf(labels)}};
}

Json ConversationLabelsCountsCacheRecord::toJson() const {
    Json counted = Json::object();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) counted[it.key().toStdString()] = it.value();
    return Json{{"normalized_channel", normalizedChannel},
                {"fetched_at", ConversationLabelsCatalogCache::localIsoText(fetchedAt)},
                {"revision", revision},
                {"counts", counted}};
}

cache::CacheKey ConversationLabelsCatalogCache::catalogKey(const QString &scope) {
    namespace d = label_catalog_cache_detail;
    return cache::CacheKey(d::kNamespace, d::keyText("conversation_labels_catalog", scope));
}

cache::CacheKey ConversationLabelsCatalogCache::countsKey(const QString &scope) {
    namespace d = label_catalog_cache_detail;
    return cache::CacheKey(d::kNamespace, d::keyText("conversation_labels_counts", scope));
}

QString ConversationLabelsCatalogCache::localIsoText(Instant time) {
    // Noon UTC on a machine at UTC+2 is written as T14:00:00.000 after the date.
    return time.toZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Task<std::optional<ConversationLabelsCatalogCacheRecord>> ConversationLabelsCatalogCache::readCatalog(QString scope) {
    std::optional<cache::CacheEntry> entry;
    try {
        entry = co_await _store.read(catalogKey(scope));
    } catch (...) {
        entry.reset();
    }
    // Tested before parsing, so a payload of another entry version never reaches fromJson.
    if (!entry || entry->version != kEntryVersion) co_return std::nullopt;
    std::optional<ConversationLabelsCatalogCacheRecord> record;
    try {
        const json::DocumentResult decoded = json::readDocument(entry->payload.toUtf8());
        // The record must own its maps, because the decoded document ends with this block.
        if (decoded.root().isObject()) record = ConversationLabelsCatalogCacheRecord::fromJson(decoded.root());
    } catch (...) {
        record.reset();
    }
    if (!record || record->revision != kRecordRevision) co_return std::nullopt;
    co_return record;
}

Task<void> ConversationLabelsCatalogCache::writeCatalog(ConversationLabelsCatalogCacheRecord record) {
    cache::CacheEntry entry;
    entry.payload = QString::fromUtf8(json::dump(record.toJson()));
    entry.version = kEntryVersion;
    co_await _store.write(catalogKey(record.normalizedChannel), std::move(entry));
}

Task<void> ConversationLabelsCatalogCache::writeCounts(ConversationLabelsCountsCacheRecord record) {
    cache::CacheEntry entry;
    entry.payload = QString::fromUtf8(json::dump(record.toJson()));
    entry.version = kEntryVersion;
    // Counts have their own key, so this leaves the catalog entry of the same scope in place.
    co_await _store.write(countsKey(record.normalizedChannel), std::move(entry));
}

} // namespace kavelin::message
