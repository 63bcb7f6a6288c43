/*
 * Tests the cache that keeps chat messages in hour buckets, with manifests and a registry of
 * manifest keys beside them. It covers the key texts, the reading of days and hours, the choice
 * between copies of a message, the JSON form, and how damaged payloads are read. Tests write
 * through the cache or plant raw text with Fixture::put, then read back through the cache. The
 * loader is shared with the fixture, so a test can tell a quarantined key from one that merely
 * reads as empty. Where local time could matter, the zone is pinned first, so results don't depend
 * on the machine.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/team_inbox_message_buckets.h"
#include "team_inbox_cache/team_inbox_message_cache.h"
#include "pinned_time_zone.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::cache;
using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace msgcachetest {

Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

// A fresh cache over a fresh memory store, keyed for one signed-in user.
struct Fixture {
    FakeClock clock;
    // Declared before cache, which takes it in its constructor, and kept as a member so tests can
    // ask it about quarantined keys after a read.
    SafeCacheChunkLoader loader{clock};
    TeamInboxMessageCache cache{std::make_unique<MemoryCacheStore>(clock), loader, clock,
                                [this] { return actor; }};
    // Declared after cache, so it isn't constructed yet while the cache is. The lambda reads it on
    // call, which means that assigning a new actor changes the keys built from then on.
    QString actor = u"uid:u1|role:agent"_s;

    // Writes with version 6 and no expiry, past the cache's own serialising, so a payload can have
    // any shape.
    void put(const QString &nameSpace, const QString &key, const QString &payload) {
        await(cache.store().write(CacheKey(nameSpace, key), CacheEntry{payload, std::nullopt, 6}));
    }
    bool stored(const QString &nameSpace, const QString &key) {
        return await(cache.store().read(CacheKey(nameSpace, key))).has_value();
    }
};

// The text repeats the id unless a test replaces it, so idsOf prints "a:a" for an untouched
// message.
ChatMessageLocal message(const QString &id, std::optional<Instant> created, std::optional<Instant> updated = std::nullopt,
                         DeliveryStatus status = DeliveryStatus::sent) {
    ChatMessageLocal m;
    m.id = id;
    m.convId = u"c1"_s;
    m.channel = u"whatsapp"_s;
    m.text = id;
    m.createdAt = created;
    m.updatedAt = updated;
    m.status = status;
    return m;
}

// Joins id and text, because copies of one message share the id and the text alone tells which of
// them was kept.
QStringList idsOf(const QList<ChatMessageLocal> &messages) {
    QStringList out;
    for (const ChatMessageLocal &m : messages) out.append(m.id + u':' + m.text.value_or(QString()));
    return out;
}

} // namespace msgcachetest

class MessageCacheTest final : public QObject {
    Q_OBJECT
private slots:
    void keys() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        msgcachetest::Fixture f;
        const TeamInboxHeldTime hour = TeamInboxHeldTime::utc(msgcachetest::at("2025-03-03T14:20:00Z"));
        // The channel goes into the key in lower case, and the day and hour come from the held
        // time: 14:20 lands in hour 14.
        QCOMPARE(f.cache.bucketKey(u"c"_s, u"WhatsApp"_s, hour, TeamInboxMessageCacheScope::recent),
                 u"actor:uid:u1|role:agent|conv:c|channel:whatsapp|scope:recent|day:2025-03-03|hour:14"_s);
        // Without a scope the whole scope part is left out of the key, not written empty.
        QCOMPARE(f.cache.bucketKey(u"c"_s, u"whatsapp"_s, hour, std::nullopt),
                 u"actor:uid:u1|role:agent|conv:c|channel:whatsapp|day:2025-03-03|hour:14"_s);
        // Both spellings name one channel, so a conversation stored under either is found under
        // the other.
        QCOMPARE(f.cache.manifestKey(u"c"_s, u"Visitors"_s, TeamInboxMessageCacheScope::history),
                 f.cache.manifestKey(u"c"_s, u"webvisitor"_s, TeamInboxMessageCacheScope::history));
        // The trailing space survives: the channel is lower-cased but not trimmed, so a caller
        // passing a stray blank gets a different key.
        QCOMPARE(f.cache.manifestKey(u"c"_s, u"WhatsApp "_s), u"actor:uid:u1|role:agent|conv:c|channel:whatsapp |manifest"_s);
        QCOMPARE(TeamInboxMessageCache::registryKey(f.actor), u"actor:uid:u1|role:agent|registry:messages"_s);
        QCOMPARE(toString(TeamInboxMessageCacheScope::recent), u"TeamInboxMessageCacheScope.recent"_s);

        // Another user's keys differ, so their buckets are never read for this one.
        const QString mine = f.cache.manifestKey(u"c"_s, u"whatsapp"_s);
        // The cache asks for the actor again when it builds a key, so the same fixture now
        // produces the second user's keys.
        f.actor = u"uid:u2|role:agent"_s;
        QVERIFY(f.cache.manifestKey(u"c"_s, u"whatsapp"_s) != mine);
    }

    void hourFields() {
        // Tokyo is nine hours ahead of UTC, so 23:30Z is 08:30 on 4 March there. Any conversion to
        // local time would change both the day and the hour checked below.
        teamcachetest::PinnedTimeZone pinned("Asia/Tokyo");
        // A UTC-held 23:30Z falls in hour 23 of its UTC date, whatever the zone.
        const TeamInboxHeldTime late = TeamInboxHeldTime::utc(msgcachetest::at("2025-03-03T23:30:00Z"));
        QCOMPARE(TeamInboxBuckets::fmtDay(late), u"2025-03-03"_s);
        QCOMPARE(TeamInboxBuckets::fmtHour(late), u"23"_s);
        // The UTC fields 23:00 are kept as they are but held as local time, which is why the text
        // has no Z. The result is a label for the bucket, not the instant 23:00Z.
        const TeamInboxHeldTime start = TeamInboxBuckets::bucketStart(late);
        QCOMPARE(start.zone, TeamInboxHeldTime::Zone::local);
        QCOMPARE(start.toIso(), u"2025-03-03T23:00:00.000"_s);
        // A local 09:05 falls in hour 09 of its local date.
        const TeamInboxHeldTime morning = *TeamInboxHeldTime::parse(u"2025-03-04T09:05:00"_s);
        QCOMPARE(TeamInboxBuckets::fmtDay(morning) + u' ' + TeamInboxBuckets::fmtHour(morning), u"2025-03-04 09"_s);
        QCOMPARE(TeamInboxBuckets::fmtHour(TeamInboxHeldTime::localFields(2025, 1, 1, 7)), u"07"_s);
    }

    void parseBucket_data() {
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("local");
        QTest::newRow("unpadded") << u"2025-3-3"_s << u"7"_s << u"2025-03-03T07:00:00.000"_s;
        // Out-of-range parts carry over instead of failing: month 13 of 2025 becomes January 2026,
        // and in the next row hour 24 becomes midnight of the following day.
        QTest::newRow("month 13 rolls over") << u"2025-13-01"_s << u"00"_s << u"2026-01-01T00:00:00.000"_s;
        QTest::newRow("hour 24 rolls over") << u"2025-03-03"_s << u"24"_s << u"2025-03-04T00:00:00.000"_s;
        // The date has no day part, so the given hour 07 is ignored too. 00:00Z on 1 January 1970
        // is 09:00 in the pinned zone.
        QTest::newRow("two parts: the epoch") << u"2025-03"_s << u"07"_s << u"1970-01-01T09:00:00.000"_s; // the epoch in Tokyo
    }
    void parseBucket() {
        QFETCH(QString, day);
        QFETCH(QString, hour);
        QFETCH(QString, local);
        teamcachetest::PinnedTimeZone pinned("Asia/Tokyo");
        QCOMPARE(TeamInboxBuckets::parseBucket(day, hour).toIso(), local);
    }

    void parseBucketStart() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        // A key with a day but no hour has no start time; it doesn't default to midnight.
        QCOMPARE(TeamInboxBuckets::parseBucketStart(u"actor:a|conv:c|channel:w|day:2025-03-03"_s), std::nullopt);
        QCOMPARE(TeamInboxBuckets::parseBucketStart(u"actor:a|day:2025-01-01|hour:01|day:2025-03-03|hour:14"_s)->toIso(),
                 u"2025-03-03T14:00:00.000"_s); // the last parts count
        // Parts that aren't numbers don't fail either: the year falls back to 0, the month and day
        // to 1. QDate has no year 0 and counts that year as -1.
        const TeamInboxHeldTime odd = TeamInboxBuckets::parseBucket(u"x-y-z"_s, u"h"_s);
        QCOMPARE(odd.dateTime().date(), QDate(-1, 1, 1)); // year 0 of the proleptic calendar
    }

    // Of two copies of one message: the later message time, then the later change, then the
    // higher delivery rank; only exact ties keep the first copy.
    void mergeRule_data() {
        QTest::addColumn<QList<ChatMessageLocal>>("copies");
        QTest::addColumn<QStringList>("kept");
        using msgcachetest::at;
        using msgcachetest::message;
        // Takes the message by value, so marking one copy leaves the others as they were.
        const auto text = [](ChatMessageLocal m, const char *t) {
            m.text = QString::fromLatin1(t);
            return m;
        };
        const Instant ten = at("2026-12-16T10:00:00Z");
        const Instant tenOne = at("2026-12-16T10:01:00Z");
        // The later copy comes first here and second in the next row, so neither "first wins" nor
        // "last wins" would pass both.
        QTest::newRow("later created wins, either order")
            << QList{text(message(u"m"_s, tenOne), "late"), text(message(u"m"_s, ten), "early")} << QStringList{u"m:late"_s};
        QTest::newRow("later created wins, second")
            << QList{text(message(u"m"_s, ten), "early"), text(message(u"m"_s, tenOne), "late")} << QStringList{u"m:late"_s};
        QTest::newRow("same time, later update wins")
            << QList{text(message(u"m"_s, ten, ten), "old"), text(message(u"m"_s, ten, tenOne), "edited")} << QStringList{u"m:edited"_s};
        // Neither copy has an update time. The deletion time has to count as a change, or the two
        // would tie and the live copy, being first, would stay.
        ChatMessageLocal deleted = text(message(u"m"_s, ten), "deleted");
        deleted.deletedAt = tenOne;
        QTest::newRow("a deletion reaches the cache") << QList{text(message(u"m"_s, ten), "live"), deleted} << QStringList{u"m:deleted"_s};
        QTest::newRow("same times, higher status wins")
            << QList{text(message(u"m"_s, ten, ten, DeliveryStatus::delivered), "delivered"),
                     text(message(u"m"_s, ten, ten, DeliveryStatus::read), "read")}
            << QStringList{u"m:read"_s};
        // The lower status comes second, so taking the newest arrival would turn a read message
        // back into a sent one.
        QTest::newRow("a lower status does not replace")
            << QList{text(message(u"m"_s, ten, ten, DeliveryStatus::read), "read"),
                     text(message(u"m"_s, ten, ten, DeliveryStatus::sent), "sent")}
            << QStringList{u"m:read"_s};
        QTest::newRow("exact tie keeps the first")
            << QList{text(message(u"m"_s, ten), "first"), text(message(u"m"_s, ten), "second")} << QStringList{u"m:first"_s};
        // Input order is b, a, z and the result is z, a, b: sorted by time, with the message that
        // has no creation time placed before the dated ones.
        QTest::newRow("ordered oldest first, no time is oldest")
            << QList{message(u"b"_s, tenOne), message(u"a"_s, ten), message(u"z"_s, std::nullopt)}
            << QStringList{u"z:z"_s, u"a:a"_s, u"b:b"_s};
    }
    void mergeRule() {
        QFETCH(QList<ChatMessageLocal>, copies);
        QFETCH(QStringList, kept);
        teamcachetest::PinnedTimeZone pinned("UTC");
        QCOMPARE(msgcachetest::idsOf(TeamInboxMessageCache::dedupe(copies)), kept);
    }

    void maxMessageDate() {
        using msgcachetest::at;
        // The maxima lie in different messages: b has the latest creation, 11:00, and a the latest
        // update, 12:00. The message without times must not disturb either result.
        const QList messages{msgcachetest::message(u"a"_s, at("2026-12-16T10:00:00Z"), at("2026-12-16T12:00:00Z")),
                             msgcachetest::message(u"b"_s, at("2026-12-16T11:00:00Z")),
                             msgcachetest::message(u"c"_s, std::nullopt)};
        QCOMPARE(TeamInboxMessageCache::maxMessageDate(messages, TeamInboxMessageCache::TimeField::created), at("2026-12-16T11:00:00Z"));
        QCOMPARE(TeamInboxMessageCache::maxMessageDate(messages, TeamInboxMessageCache::TimeField::updated), at("2026-12-16T12:00:00Z"));
        // An empty list gives no date instead of some default instant.
        QCOMPARE(TeamInboxMessageCache::maxMessageDate({}, TeamInboxMessageCache::TimeField::created), std::nullopt);
    }

    void serializedMessage() {
        // The 123 microseconds must survive writing and reading; rounding to milliseconds would
        // lose them and break the comparison of createdAt at the end.
        ChatMessageLocal m = msgcachetest::message(u"m1"_s, msgcachetest::at("2026-12-16T10:00:00.000123Z"));
        m.channel = u"Visitors"_s;
        // Metadata is filtered on writing: the key "secret" must not reach the stored text.
        m.metadata = *json::parse(R"({"direction":"out","sender_kind":"member","secret":"x"})");
        MessageMedia withDuration{u"a/b.ogg"_s, u"audio/ogg"_s, u"media"_s, u"b.ogg"_s, 4200, std::nullopt, u"https://p"_s, u"https://s"_s};
        MessageMedia without = withDuration;
        // Differs from the first item in this field alone, to show that a missing duration leaves
        // its key out, whereas a missing local path is written as null.
        without.durationMs.reset();
        m.media = {withDuration, without};
        const Json json = TeamInboxMessageCache::serializeMessage(m);
        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it) keys.append(QString::fromStdString(it.key()));
        // These are 32 keys in a fixed order, present even for fields this message never set. The
        // conversation's id is written under two names, conversation_id and conv_id.
        QCOMPARE(keys.join(u','),
                 u"id,conversation_id,conv_id,channel,client_message_id,external_message_id,sender,sender_role,from_user,"
                 "visitor_id,member_id,assistant_id,metadata,first_name,avatar_url,phone,country_iso,text,type,file_url,media,"
                 "blocker_member_ids,lat,lng,duration,created_at,updated_at,delivered_at,read_at,edited_at,deleted_at,status"_s);
        QCOMPARE(json::string(json::member(json, "channel")), u"webvisitor"_s);
        QCOMPARE(json::string(json::member(json, "created_at")), u"2026-12-16T10:00:00.000123Z"_s);
        QVERIFY(json::member(json::member(json, "metadata"), "secret").is_null());
        const Json &media = json::member(json, "media");
        // The one address is written as both url and public_url, and the signed one under a
        // snake-case and a camel-case key, so a reader of either spelling finds it.
        QCOMPARE(QString::fromUtf8(json::dump(media[1])),
                 QString::fromUtf8("{\"path\":\"a/b.ogg\",\"mime\":\"audio/ogg\",\"bucket\":\"media\",\"name\":\"b.ogg\",\"local_path\":null,\"url\":\"https://p\",\"public_url\":\"https://p\",\"signed_url\":\"https://s\",\"signedUrl\":\"https://s\"}"));
        QVERIFY(media[0].contains("duration"));

        // What is written reads back as the same message.
        const auto back = ChatMessageLocal::fromMap(json);
        QVERIFY(back);
        QCOMPARE(back->id, m.id);
        QCOMPARE(back->createdAt, m.createdAt);
        QCOMPARE(back->media.size(), 2);
        QCOMPARE(back->media[0].durationMs, std::optional<qint64>(4200));
    }

    void bucketStorage_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("quarantined");
        const QString item = QString::fromUtf8(R"({"id":"m1","conversation_id":"c1","text":"hi"})");
        QTest::newRow("items") << u"{\"items\":["_s + item + u"]}"_s << 1 << false;
        // The stray 3 is skipped and the message beside it still reads. That differs from an
        // object without an id, which fails the whole bucket further down.
        QTest::newRow("a bare list") << u"["_s + item + u",3]"_s << 1 << false;
        QTest::newRow("items null") << QString::fromUtf8(R"({"items":null})") << 0 << false;
        QTest::newRow("no items") << QString::fromUtf8(R"({"other":1})") << 0 << false;
        // Valid JSON of the wrong shape reads as empty but isn't quarantined; in these rows,
        // quarantine comes from text that is not JSON.
        QTest::newRow("items text is corrupt") << QString::fromUtf8(R"({"items":"x"})") << 0 << false;
        QTest::newRow("one unreadable message fails the bucket") << u"{\"items\":["_s + item + QString::fromUtf8(R"(,{"text":"no id"}]})") << 0 << false;
        QTest::newRow("not JSON") << u"{\"items\":["_s << 0 << true;
    }
    void bucketStorage() {
        QFETCH(QString, payload);
        QFETCH(int, count);
        QFETCH(bool, quarantined);
        msgcachetest::Fixture f;
        const QString key = u"actor:uid:u1|role:agent|conv:c1|channel:whatsapp|scope:recent|day:2026-12-16|hour:10"_s;
        f.put(TeamInboxMessageCache::kMessagesNamespace, key, payload);
        // The read comes first, since quarantine is a result of it: the loader is asked afterwards
        // what this read led to.
        QCOMPARE(await(f.cache.readBucket(key)).size(), count);
        QCOMPARE(f.loader.isQuarantined(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key)), quarantined);
    }

    // A stored message reads the same from the bucket's parsed text as from its ordered value:
    // the older spellings, a repeated key (its last value) and a value of the wrong kind.
    void bucketMessagesReadAsTheirOrderedValue_data() {
        QTest::addColumn<QByteArray>("item");
        // Here body stands for the text, the client id and blocker ids sit inside metadata, and
        // the enqueue order 3.7 is cut to 3.
        QTest::newRow("older spellings")
            << QByteArray(R"({"id":"m1","conv_id":"c1","body":"Salut","queued_at":"2026-12-16T10:00:00Z","enqueue_order":3.7,)"
                          R"("metadata":{"client_message_id":"k1","blocker_member_ids":["b1"]}})");
        QTest::newRow("normalised text first") << QByteArray(R"({"id":"m1","conversation_id":"c1","normalized_text":"a","body":"b"})");
        QTest::newRow("a repeated key keeps its last value")
            << QByteArray(R"({"id":"m1","conversation_id":"c1","text":"premier","text":"dernier","status":"sent","status":"read"})");
        QTest::newRow("a text where a number goes") << QByteArray(R"({"id":"m1","conversation_id":"c1","duration":"12"})");
        QTest::newRow("no conversation") << QByteArray(R"({"id":"m1","text":"x"})");
        ChatMessageLocal m;
        m.id = u"m-full"_s;
        m.convId = u"c1"_s;
        m.channel = u"whatsapp"_s;
        m.text = u"Bonjour"_s;
        m.createdAt = msgcachetest::at("2026-12-16T10:05:00Z");
        m.lat = 4.05;
        QTest::newRow("the cache's own 32 keys") << QByteArray(json::dump(TeamInboxMessageCache::serializeMessage(m)));
    }
    void bucketMessagesReadAsTheirOrderedValue() {
        QFETCH(QByteArray, item);
        teamcachetest::PinnedTimeZone pinned("UTC");
        // The reference value: the same item parsed on its own and turned into a message by
        // fromMap, against which the bucket's reading is compared.
        const Json ordered = json::readOrThrow(item);
        const std::optional<ChatMessageLocal> expected = ChatMessageLocal::fromMap(ordered);
        const QString payload = u"{\"items\":["_s + QString::fromUtf8(item) + u"]}"_s;
        // An item that fromMap refuses must make decodeBucket throw, not be skipped. In
        // bucketStorage, one such item makes readBucket return nothing for the whole bucket.
        if (!expected) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TeamInboxMessageCache::decodeBucket(payload));
            return;
        }
        const QList<ChatMessageLocal> read = TeamInboxMessageCache::decodeBucket(payload);
        QCOMPARE(read.size(), 1);
        QVERIFY(read.first() == *expected);
        // The comparison above would also pass if both ways of reading went wrong alike, so these
        // two rows pin actual values as well.
        if (QTest::currentDataTag() == QByteArrayLiteral("a repeated key keeps its last value")) QCOMPARE(read.first().text, u"dernier"_s);
        if (QTest::currentDataTag() == QByteArrayLiteral("older spellings")) {
            QCOMPARE(read.first().text, u"Salut"_s);
            QCOMPARE(read.first().clientEnqueueOrder, std::optional<qint64>(3));
            QCOMPARE(read.first().clientMessageId, std::optional<QString>(u"k1"_s));
            QCOMPARE(read.first().blockerMemberIds, QStringList{u"b1"_s});
            QVERIFY(read.first().clientQueuedAt);
        }
    }

    void bucketWrites() {
        msgcachetest::Fixture f;
        const QString key = u"k|day:2026-12-16|hour:10"_s;
        await(f.cache.writeBucket(key, {}));
        QVERIFY(!f.stored(TeamInboxMessageCache::kMessagesNamespace, key)); // an empty list writes nothing
        // Given newest first on purpose: neither writing nor reading a bucket sorts, so b must
        // come back before a.
        const QList messages{msgcachetest::message(u"b"_s, msgcachetest::at("2026-12-16T10:05:00Z")),
                             msgcachetest::message(u"a"_s, msgcachetest::at("2026-12-16T10:01:00Z"))};
        await(f.cache.writeBucket(key, messages));
        const auto entry = await(f.cache.store().read(CacheKey(TeamInboxMessageCache::kMessagesNamespace, key)));
        QCOMPARE(entry->version, 6);
        // Buckets are stored without an expiry, so age alone doesn't drop them from the store.
        QCOMPARE(entry->expiresAt, std::nullopt);
        QVERIFY(entry->payload.startsWith(u"{\"items\":[{\"id\":\"b\""_s)); // in the order written
        QCOMPARE(msgcachetest::idsOf(await(f.cache.readBucket(key))), (QStringList{u"b:b"_s, u"a:a"_s}));
    }

    void manifests_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("quarantined");
        QTest::addColumn<QString>("scope");
        QTest::newRow("full") << QString::fromUtf8(R"({"convId":"c1","channel":"whatsapp","scope":"recent","bucketKeys":["b2","b1"],"schemaVersion":6})") << true << false << u"recent"_s;
        // A missing scope and a null one differ: the first reads as legacy, the second as recent.
        // The payload is stored under the recent key, so the scope isn't taken from the key asked
        // for.
        QTest::newRow("no scope is legacy") << QString::fromUtf8(R"({"convId":"c1","schemaVersion":6})") << true << false << u"legacy"_s;
        QTest::newRow("null scope is recent") << QString::fromUtf8(R"({"convId":"c1","scope":null,"schemaVersion":6})") << true << false << u"recent"_s;
        // A version other than 6, or none at all, is both unreadable and quarantined, and an empty
        // object or a list ends the same way.
        QTest::newRow("version 5") << QString::fromUtf8(R"({"convId":"c1","schemaVersion":5})") << false << true << QString();
        QTest::newRow("no version") << QString::fromUtf8(R"({"convId":"c1"})") << false << true << QString();
        // A field of the wrong kind makes the manifest unreadable without quarantining its key,
        // even though the version text says 6.
        QTest::newRow("version as text") << QString::fromUtf8(R"({"convId":"c1","schemaVersion":"6"})") << false << false << QString();
        QTest::newRow("bucketKeys not a list") << QString::fromUtf8(R"({"bucketKeys":"b","schemaVersion":6})") << false << false << QString();
        QTest::newRow("empty object") << u"{}"_s << false << true << QString();
        QTest::newRow("a list") << u"[1]"_s << false << true << QString();
    }
    void manifests() {
        QFETCH(QString, payload);
        QFETCH(bool, readable);
        QFETCH(bool, quarantined);
        QFETCH(QString, scope);
        msgcachetest::Fixture f;
        const QString key = f.cache.manifestKey(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent);
        f.put(TeamInboxMessageCache::kMetaNamespace, key, payload);
        const auto manifest = await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::recent));
        QCOMPARE(manifest.has_value(), readable);
        if (manifest) QCOMPARE(manifest->scope, scope);
        QCOMPARE(f.loader.isQuarantined(CacheKey(TeamInboxMessageCache::kMetaNamespace, key)), quarantined);
    }

    void manifestRoundTrip() {
        msgcachetest::Fixture f;
        TeamInboxMessageManifest m;
        m.convId = u"c1"_s;
        m.channel = u"whatsapp"_s;
        m.scope = u"history"_s;
        // Listed in descending order, so the round trip shows that writing sorts them.
        m.bucketKeys = {u"k|hour:11"_s, u"k|hour:10"_s};
        m.lastUpdatedAt = TeamInboxHeldTime::utc(msgcachetest::at("2026-12-16T10:00:00Z"));
        m.orderedMessageIds = {u"a"_s, u"b"_s};
        m.maxMessageCreatedAt = m.lastUpdatedAt;
        m.historyComplete = true;
        // The manifest's scope text picks the key: "history" is written where a read with the
        // history scope looks for it.
        await(f.cache.writeManifest(m));
        const auto back = await(f.cache.readManifest(u"c1"_s, u"whatsapp"_s, TeamInboxMessageCacheScope::history));
        QVERIFY(back);
        m.bucketKeys = {u"k|hour:10"_s, u"k|hour:11"_s}; // written sorted
        QCOMPARE(*back, m);

        // The read back is skipped here; what counts is that an entry now exists under the key
        // without a scope.
        m.scope = u"other"_s; // any other scope text is written under the legacy key
        await(f.cache.writeManifest(m));
        QVERIFY(f.stored(TeamInboxMessageCache::kMetaNamespace, f.cache.manifestKey(u"c1"_s, u"whatsapp"_s)));
    }

    void registry() {
        msgcachetest::Fixture f;
        QVERIFY(await(f.cache.listManifestKeys(f.actor)).isEmpty());
        await(f.cache.trackRegistry(f.actor, u"m2"_s));
        await(f.cache.trackRegistry(f.actor, u"m1"_s));
        // Tracking m2 again neither adds a second entry nor moves the first, so the list stays m2,
        // m1 in the order of first tracking.
        await(f.cache.trackRegistry(f.actor, u"m2"_s));
        QCOMPARE(await(f.cache.listManifestKeys(f.actor)), (QStringList{u"m2"_s, u"m1"_s}));
        QVERIFY(await(f.cache.listManifestKeys(u"uid:u2|role:agent"_s)).isEmpty());
        // An object where a list belongs reads as an empty registry instead of raising an error.
        f.put(TeamInboxMessageCache::kMetaNamespace, TeamInboxMessageCache::registryKey(f.actor), QString::fromUtf8(R"({"not":"a list"})"));
        QVERIFY(await(f.cache.listManifestKeys(f.actor)).isEmpty());
    }
};

KAVELIN_TEST(MessageCacheTest)

#include "message_cache_test.moc"
