#pragma once

#include "cache/cache_key.h"
#include "cache/cache_store.h"
#include "labels/conversation_label_records.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// A scope's catalog as the labels repository mirrors it into its cache store.
struct ConversationLabelsCatalogCacheRecord {
    QString normalizedChannel;
    Instant fetchedAt;
    qint64 revision = 1;
    QList<Json> groups; // group maps
    QList<Json> labels; // label maps, flattened in group order

    // Nothing when "fetched_at" is no date or "normalized_channel" is blank; throws when
    // "revision" is no number.
    static std::optional<ConversationLabelsCatalogCacheRecord> fromJson(json::View map);
    Json toJson() const;
};

// A scope's label counts, written beside its catalog.
struct ConversationLabelsCountsCacheRecord {
    QString normalizedChannel;
    Instant fetchedAt;
    qint64 revision = 1;
    LabelCounts counts;

    Json toJson() const;
};

// The keys, entry version and JSON forms of the repository's cache store. Every fault of a
// read (no entry, another version or revision, an unreadable payload) reads as no record.
class ConversationLabelsCatalogCache final {
public:
    static constexpr int kEntryVersion = 6;
    static constexpr qint64 kRecordRevision = 1;

    explicit ConversationLabelsCatalogCache(cache::CacheStore &store) : _store(store) {}

    static cache::CacheKey catalogKey(const QString &scope);
    static cache::CacheKey countsKey(const QString &scope);
    // The time as the records hold it: local clock time, ISO-8601 without a zone.
    static QString localIsoText(Instant time);

    Task<std::optional<ConversationLabelsCatalogCacheRecord>> readCatalog(QString scope);
    Task<void> writeCatalog(ConversationLabelsCatalogCacheRecord record);
    Task<void> writeCounts(ConversationLabelsCountsCacheRecord record);

private:
    cache::CacheStore &_store;
};

} // namespace kavelin::message
