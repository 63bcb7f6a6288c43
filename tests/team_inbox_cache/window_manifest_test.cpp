/*
 * Checks how an inbox window manifest is decoded from JSON, written back, changed by copy and cut
 * into time slices. Cases about decoding build JSON as text and mostly pass it through one shared
 * reader, which supplies an accepted schema version and query, then compare the result with
 * literal values. Cases about slices build a query or range directly and compare the bounds as ISO
 * text. One fixed instant, noon UTC on 16 December 2026, serves as the present, so no result
 * depends on the real clock. Cases whose expected values depend on the local zone pin it first.
 */
#include "support/test_registry.h"

#include "team_inbox_cache/team_inbox_manifest_slices.h"
#include "team_inbox_cache/team_inbox_window_manifest.h"
#include "pinned_time_zone.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace manifesttest {

// The parse result is dereferenced unchecked, so pass only well-formed ISO literals.
Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }
TeamInboxHeldTime utc(const char *iso) { return TeamInboxHeldTime::utc(at(iso)); }
// The text must be valid JSON even in cases about bad input: there the document parses, and
// fromJson is what has to refuse it.
Json parse(const QByteArray &text) { return *json::parse(text); }
// Equal to the rangeEnd in kQuery, so the default window ends at the present.
const Instant kNow = at("2026-12-16T12:00:00Z");

// A query whose stored range is [start, end] under the preset.
TeamInboxQueryState query(const QString &preset, const char *start, const char *end) {
    TeamInboxQueryState::Fields f;
    f.actorKey = u"uid:u1|role:agent"_s;
    f.datePreset = preset;
    f.status = u"all"_s;
    // The anchor is the range's own end, so moving the end moves both together.
    f.anchor = at(end);
    f.range = KavelinResolvedRange{at(start), at(end)};
    return TeamInboxQueryState(f);
}

// Only four members are given and reads of it succeed, so a stored query may omit others, such as
// the status.
const QByteArray kQuery = R"({"actorKey":"uid:u1|role:agent","datePreset":"last_24h","rangeStart":"2026-12-15T12:00:00Z","rangeEnd":"2026-12-16T12:00:00Z"})";

// The members are spliced in right after the query object, so the text must be empty or begin with
// a comma. The optional is handed back unopened, which leaves the check for a refusal to the
// caller.
std::optional<TeamInboxWindowManifest> read(const QByteArray &members) {
    return TeamInboxWindowManifest::fromJson(parse("{\"schemaVersion\":6,\"query\":" + kQuery + members + "}"), kNow);
}

// The ids go in as raw JSON, so pass a whole array such as ["a"]; extra members must begin with a
// comma. "loaded" is set without "complete" because intervalsAndSlices checks what a missing
// "complete" means.
QString slice(const char *key, const char *start, const char *end, const char *ids, const char *more = "") {
    // One call with several arguments replaces the markers in a single pass, so a percent sign
    // inside an argument is not taken for a marker.
    return QString::fromLatin1(R"({"key":"%1","rangeStart":"%2","rangeEnd":"%3","loaded":true,"conversationIds":%4%5})")
        .arg(QLatin1String(key), QLatin1String(start), QLatin1String(end), QLatin1String(ids), QLatin1String(more));
}

// Joins both bounds into one string, so a failed comparison prints readable times. Only the
// instants are compared; the zone kept with a held time is lost here.
QStringList rangesOf(const QList<TeamInboxHeldRange> &ranges) {
    QStringList out;
    for (const TeamInboxHeldRange &r : ranges) out.append(r.start.instant.toIsoUtc() + u'/' + r.end.instant.toIsoUtc());
    return out;
}

} // namespace manifesttest

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name, so the two must be renamed together.
class WindowManifestTest final : public QObject {
    Q_OBJECT
private slots:
    // Two outcomes are kept apart: a document with missing or outdated content gives nullopt,
    // while a member of the wrong JSON kind throws.
    void refusals() {
        using manifesttest::parse;
        QCOMPARE(TeamInboxWindowManifest::fromJson(parse("{}"), manifesttest::kNow), std::nullopt);
        // The query is the valid one, so version 5 alone causes the refusal; the next line does
        // the same with the version left out.
        QCOMPARE(TeamInboxWindowManifest::fromJson(parse("{\"schemaVersion\":5,\"query\":" + manifesttest::kQuery + "}"), manifesttest::kNow), std::nullopt);
        QCOMPARE(TeamInboxWindowManifest::fromJson(parse("{\"query\":" + manifesttest::kQuery + "}"), manifesttest::kNow), std::nullopt);
        // Here the version is right and the query is at fault: it is an object, but has none of
        // the members that kQuery carries.
        QCOMPARE(TeamInboxWindowManifest::fromJson(parse(R"({"schemaVersion":6,"query":{"weekOffset":"1"}})"), manifesttest::kNow), std::nullopt);
        // Wrong kinds are decoding failures for the guarded read to skip.
        QVERIFY_THROWS_EXCEPTION(std::exception, TeamInboxWindowManifest::fromJson(parse(R"({"schemaVersion":"6"})"), manifesttest::kNow));
        // Text in place of the query object throws, unlike the object with unsuitable members
        // above.
        QVERIFY_THROWS_EXCEPTION(std::exception, TeamInboxWindowManifest::fromJson(parse(R"({"schemaVersion":6,"query":"x"})"), manifesttest::kNow));
    }

    // The older layout: "updatedAt" and "bucketKeys" without slices make one legacy slice.
    void legacyLayout() {
        // loadedFrom lies eight hours after the query's start and updatedAt an hour before the
        // present, so a fallback to either default would show up in the comparisons below.
        const auto m = manifesttest::read(R"(,"updatedAt":"2026-12-16T11:00:00Z","bucketKeys":["c1","c2"],"loadedFrom":"2026-12-15T20:00:00Z")");
        QVERIFY(m);
        QCOMPARE(m->lastUpdatedAt(), manifesttest::utc("2026-12-16T11:00:00Z"));
        QCOMPARE(m->slices().size(), 1);
        const TeamInboxWindowSliceManifest &legacy = m->slices().first();
        QCOMPARE(legacy.key, u"legacy:window"_s);
        QCOMPARE(legacy.rangeStart, manifesttest::utc("2026-12-15T20:00:00Z"));
        QCOMPARE(legacy.rangeEnd, manifesttest::utc("2026-12-16T12:00:00Z"));
        // The old layout has no such flags, yet its window counts as both loaded and complete.
        QVERIFY(legacy.loaded && legacy.complete);
        QCOMPARE(legacy.conversationIds, (QStringList{u"c1"_s, u"c2"_s}));
        // The slice has no load time of its own and takes the manifest's update time.
        QCOMPARE(legacy.loadedAt, m->lastUpdatedAt());
        QCOMPARE(m->conversationIds(), (QStringList{u"c1"_s, u"c2"_s}));

        // Without loadedFrom the query's rangeStart fills in, for the slice and for the manifest
        // itself.
        const auto noFrom = manifesttest::read(R"(,"bucketKeys":["c1"])");
        QCOMPARE(noFrom->slices().first().rangeStart, manifesttest::utc("2026-12-15T12:00:00Z"));
        QCOMPARE(noFrom->loadedFrom(), manifesttest::utc("2026-12-15T12:00:00Z"));
    }

    void intervalsAndSlices() {
        // Two oddities are planted here: the start has no zone, and "complete" is text instead of
        // a boolean.
        const QByteArray interval = R"(,"loadedIntervals":[{"rangeStart":"2026-12-16T10:00:00","rangeEnd":"2026-12-16T12:00:00Z","loaded":true,"complete":"true"}])";
        const auto onlyIntervals = manifesttest::read(R"(,"conversationIds":["x"])" + interval);
        QCOMPARE(onlyIntervals->slices().size(), 1);
        const TeamInboxWindowSliceManifest &s = onlyIntervals->slices().first();
        // The key repeats the stored text exactly. Formatting the parsed times again would add
        // milliseconds and change the key.
        QCOMPARE(s.key, u"interval:2026-12-16T10:00:00|2026-12-16T12:00:00Z"_s);
        QVERIFY(s.loaded);
        // The text "true" does not count as true.
        QVERIFY(!s.complete);
        QCOMPARE(s.rangeStart.zone, TeamInboxHeldTime::Zone::local); // held as written: no "Z"
        QVERIFY(onlyIntervals->conversationIds().isEmpty()); // slices replace the stored ids

        // The older slice comes first on purpose, and "a" is in both, so the merged order cannot
        // come from reading the array front to back. The trailing 7 is an entry that is not an
        // object.
        const QString slices = u",\"conversationIds\":[\"stale\"],\"slices\":["_s
                               + manifesttest::slice("old", "2026-12-15T12:00:00Z", "2026-12-16T00:00:00Z", R"(["b","a"])") + u','
                               + manifesttest::slice("new", "2026-12-16T00:00:00Z", "2026-12-16T12:00:00Z", R"(["a","c"])") + u",7]"_s;
        const auto both = manifesttest::read(slices.toUtf8() + interval);
        QCOMPARE(both->slices().size(), 2); // the intervals are ignored, so is the number
        // The newer slice gives a, c; the older one then adds only b, as "a" already has its
        // place. The stored "stale" id is gone.
        QCOMPARE(both->conversationIds(), (QStringList{u"a"_s, u"c"_s, u"b"_s})); // the newer slice places "a"
        // A missing "complete" follows "loaded", whereas the text value in the interval above gave
        // false.
        QVERIFY(both->slices().first().complete); // "loaded" true without "complete"
    }

    void replayCoercion_data() {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("complete");
        // Five ids, so a valid cursor lies between 0 and 5.
        const QByteArray ids = R"(,"conversationIds":["1","2","3","4","5"])";
        // The text is read as the number 7 and then cut to 5. No completeness flag is stored, and
        // a cursor at the end of the list means complete.
        QTest::newRow("text 7 of 5") << ids + R"(,"exactReplayCursorIndex":"7")" << 5 << true;
        // Raised to 0, which is short of 5, so the replay is not complete.
        QTest::newRow("-3") << ids + R"(,"exactReplayCursorIndex":-3)" << 0 << false;
        // A missing cursor stands at the end of the list, and so does one whose text is no number,
        // in the next row.
        QTest::newRow("absent") << ids << 5 << true;
        QTest::newRow("unparseable text") << ids + R"(,"exactReplayCursorIndex":"x")" << 5 << true;
        // Cursor 2 is within range and stays; the text flag is not accepted as true.
        QTest::newRow("complete as text") << ids + R"(,"exactReplayCursorIndex":2,"exactReplayComplete":"true")" << 2 << false;
        // With no ids the cursor drops from 4 to 0, and the stored false gives way to true because
        // nothing is left to replay.
        QTest::newRow("no ids") << QByteArray(R"(,"exactReplayCursorIndex":4,"exactReplayComplete":false)") << 0 << true;
    }
    void replayCoercion() {
        QFETCH(QByteArray, members);
        QFETCH(int, cursor);
        QFETCH(bool, complete);
        const auto m = manifesttest::read(members);
        // A refused document must stop the row here, because the lines below dereference the
        // optional.
        QVERIFY(m);
        QCOMPARE(m->exactReplayCursorIndex(), cursor);
        QCOMPARE(m->isExactReplayComplete(), complete);
    }

    void roundTripAndCopy() {
        const auto m = manifesttest::read(u",\"slices\":["_s.toUtf8()
                                          + manifesttest::slice("s", "2026-12-16T00:00:00Z", "2026-12-16T12:00:00Z", R"(["a","b"])").toUtf8()
                                          + R"(],"deltaWatermark":"2026-12-16T11:59:00.000123Z","exactReplayCursorIndex":1,"exactReplayComplete":false)");
        QVERIFY(m);
        const Json json = m->toJson();
        // The fraction is 123 microseconds. Writing the watermark with milliseconds only would
        // turn it into .000 and lose its place.
        QCOMPARE(QString::fromStdString(json::member(json, "deltaWatermark").get<std::string>()), u"2026-12-16T11:59:00.000123Z"_s);
        // The source had no "loadedIntervals"; writing adds one entry for the single slice.
        QCOMPARE(json::member(json, "loadedIntervals").size(), 1u);
        // Compares whole manifests, so a compared member that toJson or fromJson drops fails here.
        QCOMPARE(TeamInboxWindowManifest::fromJson(json, manifesttest::kNow), m);

        TeamInboxWindowManifest::Changes grow;
        // The manifest has two ids, a and b, so 9 becomes 2. Fields left unset in the changes keep
        // their old value, as the query does below.
        grow.exactReplayCursorIndex = 9;
        const TeamInboxWindowManifest grown = m->copyWith(grow);
        QCOMPARE(grown.exactReplayCursorIndex(), 2); // clamped to the ids
        QCOMPARE(grown.query(), m->query());
        TeamInboxWindowManifest::Changes clear;
        // The typed empty list means "replace with nothing". Assigning a bare {} to an optional
        // would leave it unset, which means "keep".
        clear.slices = QList<TeamInboxWindowSliceManifest>{};
        clear.conversationIds = QStringList{};
        const TeamInboxWindowManifest cleared = m->copyWith(clear);
        QVERIFY(cleared.exactReplayComplete()); // no ids: always complete
        // The cursor was 1 and has to follow the ids down to 0.
        QCOMPARE(cleared.exactReplayCursorIndex(), 0);
        QCOMPARE(cleared.loadedFrom(), m->loadedFrom()); // no slices to derive from: kept

        // A fresh manifest has an update time but no loadedFrom, since nothing has been loaded;
        // with no ids its replay counts as complete.
        const TeamInboxWindowManifest fresh = TeamInboxWindowManifest::empty(m->query(), manifesttest::kNow);
        QVERIFY(fresh.isExactReplayComplete());
        QCOMPARE(fresh.lastUpdatedAt().instant, manifesttest::kNow);
        QCOMPARE(fresh.loadedFrom(), std::nullopt);
    }

    void coversAndSlicesForRange() {
        // The two slices meet at 06:00 and together start at midnight, twelve hours after the
        // query's own start, so coverage is judged by what was loaded and not by what was asked.
        const auto m = manifesttest::read(u",\"slices\":["_s.toUtf8()
                                          + manifesttest::slice("a", "2026-12-16T00:00:00Z", "2026-12-16T06:00:00Z", "[]").toUtf8() + ","
                                          + manifesttest::slice("b", "2026-12-16T06:00:00Z", "2026-12-16T12:00:00Z", "[]").toUtf8() + "]");
        const auto range = [](const char *s, const char *e) { return KavelinResolvedRange{manifesttest::at(s), manifesttest::at(e)}; };
        QVERIFY(m->covers(range("2026-12-16T00:00:00Z", "2026-12-16T12:00:00Z"))); // starts exactly at loadedFrom
        // One minute before loadedFrom is enough to lose coverage.
        QVERIFY(!m->covers(range("2026-12-15T23:59:00Z", "2026-12-16T12:00:00Z")));
        // The range lies inside the query's window, but with no loadedFrom nothing is covered.
        QVERIFY(!TeamInboxWindowManifest::empty(m->query(), manifesttest::kNow).covers(range("2026-12-16T01:00:00Z", "2026-12-16T02:00:00Z")));
        const auto touching = m->slicesForRange(range("2026-12-16T06:00:00Z", "2026-12-16T07:00:00Z"));
        // Slice "a" ends exactly where the range starts and is still returned: shared bounds count
        // as touching.
        QCOMPARE(touching.size(), 2);
        QCOMPARE(touching.first().key, u"b"_s); // newest first
        QCOMPARE(m->slicesForRange(range("2026-12-17T00:00:00Z", "2026-12-18T00:00:00Z")).size(), 0);
    }

    void registryEntries() {
        using manifesttest::parse;
        // An id of blanks only is refused, the same as no entry.
        QCOMPARE(ConversationRegistryEntry::fromJson(parse(R"({"id":"  "})")), std::nullopt);
        // An unreadable time costs only that field; the entry itself is kept.
        const auto entry = ConversationRegistryEntry::fromJson(parse(R"({"id":"c1","activityAt":"garbage"})"));
        QCOMPARE(entry->activityAt, std::nullopt);
        // The empty time is written as an explicit null and not left out, and the comparison also
        // fixes the order of the members.
        QCOMPARE(QString::fromUtf8(json::dump(entry->toJson())), uR"({"id":"c1","activityAt":null})"_s);
    }

    // Slices per preset family, in UTC and one zone east of UTC.
    void slicesPerFamily_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The expected slices are listed newest first, and the order is part of the check.
        QTest::addColumn<QStringList>("slices");
        // Must give the same form as rangesOf, including the milliseconds.
        const auto r = [](const char *s, const char *e) { return QString::fromLatin1(s) + u'/' + QString::fromLatin1(e); };
        // Six slices measured in hours, not slices of six hours. Going back from noon the widths
        // are 1, 1, 2, 2, 6 and 12 hours, which add up to 24: recent time is cut finely, older
        // time coarsely.
        QTest::newRow("24 h rolling: six hour slices")
            << QByteArray("UTC") << u"last_24h"_s << u"2026-12-15T12:00:00.000Z"_s << u"2026-12-16T12:00:00.000Z"_s
            << QStringList{r("2026-12-16T11:00:00.000Z", "2026-12-16T12:00:00.000Z"), r("2026-12-16T10:00:00.000Z", "2026-12-16T11:00:00.000Z"),
                           r("2026-12-16T08:00:00.000Z", "2026-12-16T10:00:00.000Z"), r("2026-12-16T06:00:00.000Z", "2026-12-16T08:00:00.000Z"),
                           r("2026-12-16T00:00:00.000Z", "2026-12-16T06:00:00.000Z"), r("2026-12-15T12:00:00.000Z", "2026-12-16T00:00:00.000Z")};
        // The second hour would begin at 10:00, but the range starts at 10:30, so the oldest slice
        // is cut to 30 minutes.
        QTest::newRow("90 minutes") << QByteArray("UTC") << u"last_2h"_s << u"2026-12-16T10:30:00.000Z"_s << u"2026-12-16T12:00:00.000Z"_s
                                    << QStringList{r("2026-12-16T11:00:00.000Z", "2026-12-16T12:00:00.000Z"), r("2026-12-16T10:30:00.000Z", "2026-12-16T11:00:00.000Z")};
        // An end exactly at midnight opens no empty slice for the 16th; the newest slice is the
        // whole 15th.
        QTest::newRow("days ending at midnight") << QByteArray("UTC") << u"last_7d"_s << u"2026-12-14T00:00:00.000Z"_s << u"2026-12-16T00:00:00.000Z"_s
                                                 << QStringList{r("2026-12-15T00:00:00.000Z", "2026-12-16T00:00:00.000Z"), r("2026-12-14T00:00:00.000Z", "2026-12-15T00:00:00.000Z")};
        // Tokyo is UTC+9: the end (05:00 on the 17th there) is still the 16th in UTC, so the
        // first slice starts at Tokyo's midnight of the 16th and is longer than a day.
        QTest::newRow("days east of UTC") << QByteArray("Asia/Tokyo") << u"last_7d"_s << u"2026-12-14T15:00:00.000Z"_s << u"2026-12-16T20:00:00.000Z"_s
                                          << QStringList{r("2026-12-15T15:00:00.000Z", "2026-12-16T20:00:00.000Z"), r("2026-12-14T15:00:00.000Z", "2026-12-15T15:00:00.000Z")};
        // The end is 10:00 on Monday 14 December in Tokyo. That Monday began at 15:00 UTC on the
        // 13th, so the newest slice is ten hours long, and the older one keeps the range's own
        // start.
        QTest::newRow("week ending on a Monday") << QByteArray("Asia/Tokyo") << u"this_week"_s << u"2026-12-07T00:00:00.000Z"_s << u"2026-12-14T01:00:00.000Z"_s
                                                 << QStringList{r("2026-12-13T15:00:00.000Z", "2026-12-14T01:00:00.000Z"), r("2026-12-07T00:00:00.000Z", "2026-12-13T15:00:00.000Z")};
        // Midnight on 1 January adds no empty January slice; December is whole, and November
        // starts at the range's start on the 15th.
        QTest::newRow("month ending on 1 January") << QByteArray("UTC") << u"last_3mo"_s << u"2026-11-15T00:00:00.000Z"_s << u"2027-01-01T00:00:00.000Z"_s
                                                   << QStringList{r("2026-12-01T00:00:00.000Z", "2027-01-01T00:00:00.000Z"), r("2026-11-15T00:00:00.000Z", "2026-12-01T00:00:00.000Z")};
    }
    void slicesPerFamily() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, preset);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, slices);
        // Must exist before the slices are cut, because day, week and month bounds fall on local
        // midnight, and must live until both comparisons are done.
        teamcachetest::PinnedTimeZone pinned(zone.constData());
        const TeamInboxHeldRange range{TeamInboxHeldTime::utc(*Instant::parseIso8601(start)), TeamInboxHeldTime::utc(*Instant::parseIso8601(end))};
        QCOMPARE(manifesttest::rangesOf(TeamInboxManifestSlices::deterministicRanges(preset, range)), slices);
        // Reversed ends give the same slices.
        QCOMPARE(manifesttest::rangesOf(TeamInboxManifestSlices::deterministicRanges(preset, {range.end, range.start})), slices);
    }

    void descriptors() {
        teamcachetest::PinnedTimeZone pinned("UTC");
        const TeamInboxQueryState q = manifesttest::query(u"last_60m"_s, "2026-12-16T11:00:00Z", "2026-12-16T12:00:00Z");
        TeamInboxWindowManifest m = TeamInboxWindowManifest::empty(q, manifesttest::kNow);
        const TeamInboxHeldRange range = TeamInboxHeldRange::utc(q.range());
        const auto one = TeamInboxManifestSlices::descriptorsForRange(m, q, range);
        QCOMPARE(one.size(), 1); // the whole range and its only hour slice share one key
        // The key is the query's base key plus both bounds, written with milliseconds.
        QCOMPARE(one.first().key, q.baseKey() + u"|slice:2026-12-16T11:00:00.000Z|2026-12-16T12:00:00.000Z"_s);
        // The manifest is still empty, so the descriptor only describes what could be loaded.
        QVERIFY(!one.first().loaded);

        TeamInboxWindowSliceManifest kept = one.first();
        // The new key no longer matches the bounds, so finding this slice again below proves that
        // it is looked up by its times.
        kept.key = u"kept"_s;
        kept.loaded = true;
        kept.conversationIds = {u"c1"_s};
        TeamInboxWindowManifest::Changes c;
        c.slices = QList<TeamInboxWindowSliceManifest>{kept};
        m = m.copyWith(c);
        // A different preset and a wider range, which share only the hour from 11:00 to 12:00 with
        // the manifest.
        const TeamInboxQueryState wide = manifesttest::query(u"last_2h"_s, "2026-12-16T10:00:00Z", "2026-12-16T12:00:00Z");
        const auto two = TeamInboxManifestSlices::descriptorsForRange(m, wide, TeamInboxHeldRange::utc(wide.range()));
        // The two-hour range has a key unlike either hour's, so unlike the one-hour case it stays
        // as an entry of its own.
        QCOMPARE(two.size(), 3); // whole range, then the two hours
        QCOMPARE(two[1].key, u"kept"_s); // the manifest's own slice of those bounds
        QCOMPARE(two[1].conversationIds, QStringList{u"c1"_s});
    }

    void sliceForTimestamp_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("expected");
        // This is 96 hours before the end, far enough back to have timestamps older than 72 hours
        // inside the range.
        const QString s = u"2026-12-12T12:00:00.000Z"_s;
        QTest::newRow("inside an hour slice") << u"last_24h"_s << s << u"2026-12-16T11:30:00Z"_s << u"2026-12-16T11:00:00.000Z/2026-12-16T12:00:00.000Z"_s;
        // 10:00 is also the end of the next older slice; starts are inclusive and ends exclusive,
        // so the newer one wins.
        QTest::newRow("slice start belongs to it") << u"last_24h"_s << s << u"2026-12-16T10:00:00Z"_s << u"2026-12-16T10:00:00.000Z/2026-12-16T11:00:00.000Z"_s;
        QTest::newRow("after the end: newest slice") << u"last_24h"_s << s << u"2026-12-16T13:00:00Z"_s << u"2026-12-16T11:00:00.000Z/2026-12-16T12:00:00.000Z"_s;
        QTest::newRow("before the start: oldest slice") << u"today"_s << u"2026-12-16T00:00:00.000Z"_s << u"2026-12-15T10:00:00Z"_s << u"2026-12-16T00:00:00.000Z/2026-12-16T12:00:00.000Z"_s;
        // The timestamp is 87 hours 45 minutes before the end, so it gets the plain clock hour
        // around 20:15.
        QTest::newRow("older than 72 h: its hour") << u"last_24h"_s << s << u"2026-12-12T20:15:00Z"_s << u"2026-12-12T20:00:00.000Z/2026-12-12T21:00:00.000Z"_s;
        // Both bounds are 12:00, although an hour later gives the newest slice. Callers must cope
        // with a slice of no length.
        QTest::newRow("exactly at the end: empty") << u"last_24h"_s << s << u"2026-12-16T12:00:00Z"_s << u"2026-12-16T12:00:00.000Z/2026-12-16T12:00:00.000Z"_s;
    }
    void sliceForTimestamp() {
        QFETCH(QString, preset);
        QFETCH(QString, start);
        QFETCH(QString, t);
        QFETCH(QString, expected);
        teamcachetest::PinnedTimeZone pinned("UTC");
        // The end is fixed and only the start varies by row. The pointer comes from a temporary
        // that lives until this statement ends, so it must not be stored for later use.
        const TeamInboxQueryState q = manifesttest::query(preset, start.toLatin1().constData(), "2026-12-16T12:00:00Z");
        const TeamInboxHeldRange slice = TeamInboxManifestSlices::sliceForTimestamp(q, TeamInboxHeldTime::utc(*Instant::parseIso8601(t)));
        QCOMPARE(manifesttest::rangesOf({slice}).first(), expected);
    }

    void heldTimes() {
        teamcachetest::PinnedTimeZone pinned("Asia/Tokyo");
        // No zone is written, so the time is read in the pinned one: 09:00 in Tokyo is midnight
        // UTC.
        const auto local = TeamInboxHeldTime::parse(u"2026-12-16T09:00:00.250"_s);
        QCOMPARE(local->zone, TeamInboxHeldTime::Zone::local);
        QCOMPARE(local->instant, manifesttest::at("2026-12-16T00:00:00.250Z"));
        // Written back as it came, with no "Z", so a local time stays local after a round trip.
        QCOMPARE(local->toIso(), u"2026-12-16T09:00:00.250"_s);
        // An explicit offset is turned into UTC and not remembered, so the text comes back as
        // midnight with "Z".
        const auto offset = TeamInboxHeldTime::parse(u"2026-12-16T09:00:00+09:00"_s);
        QCOMPARE(offset->zone, TeamInboxHeldTime::Zone::utc);
        QCOMPARE(offset->toIso(), u"2026-12-16T00:00:00.000Z"_s);
        QCOMPARE(TeamInboxHeldTime::parse(u"soon"_s), std::nullopt);
    }
};

// The .moc include below has to stay after the class, because the code generated for Q_OBJECT in a
// .cpp file needs the full class definition.
KAVELIN_TEST(WindowManifestTest)

#include "window_manifest_test.moc"
