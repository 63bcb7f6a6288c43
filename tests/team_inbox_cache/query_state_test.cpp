/*
 * Checks how filters for a team inbox are settled into one query state, turned into cache keys and
 * carried through JSON. The tests build a state from filters, from hand-filled fields or from
 * JSON, and compare what the getters return with literal values. The anchor instant is passed in,
 * not read from a clock, so relative presets such as last_24h give the same range on each run.
 * Slots ending in _data fill a table, and Qt Test runs the slot of the same name once per row.
 */
#include "support/test_registry.h"

#include "team_inbox_cache/team_inbox_query_state.h"
#include "runtime/json/json.h"

#include <QCryptographicHash>
#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

namespace querytest {

// The parse result is dereferenced unchecked, so callers must pass a well-formed ISO 8601 literal.
Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

Json parse(const char *text) { return *json::parse(QByteArray(text)); }

// Only status, preset, week and source vary. The actor, the anchor of 16 December 2026 10:00 UTC
// and the remaining filters are fixed here, and the literal keys, ranges and JSON in the tests
// below depend on them.
TeamInboxQueryState support(const QString &status, const QString &preset, std::optional<int> week = std::nullopt,
                            InboxSource source = InboxSource::teamSupport) {
    return TeamInboxQueryState::fromFilters(u"uid:u1|role:agent"_s, at("2026-12-16T10:00:00Z"), false, u"all"_s,
                                            u"all"_s, SupportInboxDateFilter::byKey(preset), std::nullopt, source,
                                            status, week);
}

} // namespace querytest

// Holds no data members, so each slot builds its own states and the order of the tests doesn't
// matter.
class QueryStateTest final : public QObject {
    Q_OBJECT
private slots:
    // What the constructor settles for the status: preset, visibility, week offset and range.
    void invariants_data() {
        // The column names and types must match the QFETCH calls in invariants(), since Qt looks
        // them up by name at run time.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("storedStatus");
        QTest::addColumn<QString>("effectivePreset");
        QTest::addColumn<QString>("visibility");
        // The source travels through the table as an int, which needs no metatype registration;
        // invariants() casts it back to the enum.
        const int team = int(InboxSource::teamSupport);
        const int personal = int(InboxSource::personal);
        // For the support source, open combined with any preset other than "all" is stored as
        // status "all".
        QTest::newRow("open support, rolling: status all") << u"open"_s << u"last_24h"_s << team << u"all"_s << u"last_24h"_s << u"active"_s;
        // The status is trimmed and lower-cased before the rules apply, so " Open " counts as
        // open. Preset "all" also switches the visibility to history.
        QTest::newRow("open support, preset all: stays open") << u" Open "_s << u"all"_s << team << u"open"_s << u"all"_s << u"history"_s;
        QTest::newRow("open personal stays open") << u"open"_s << u"last_24h"_s << personal << u"open"_s << u"last_24h"_s << u"active"_s;
        QTest::newRow("blank status is open") << u"  "_s << u"last_2h"_s << personal << u"open"_s << u"last_2h"_s << u"active"_s;
        // The status wins over the preset here: "today" goes in and "all" comes out.
        QTest::newRow("blacklist: preset all, history") << u"blacklisted"_s << u"today"_s << team << u"blacklisted"_s << u"all"_s << u"history"_s;
        QTest::newRow("archive-like: history") << u"closed"_s << u"last_2h"_s << team << u"closed"_s << u"last_2h"_s << u"history"_s;
        // The key is stored as given. Since it isn't "all", the open status still turns into
        // "all", as in the first row.
        QTest::newRow("unknown preset key kept, range of last_2h") << u"open"_s << u"nonsense"_s << team << u"all"_s << u"last_2h"_s << u"active"_s;
    }
    void invariants() {
        QFETCH(QString, status);
        QFETCH(QString, preset);
        QFETCH(int, source);
        QFETCH(QString, storedStatus);
        QFETCH(QString, effectivePreset);
        QFETCH(QString, visibility);
        const TeamInboxQueryState state = querytest::support(status, preset, std::nullopt, InboxSource(source));
        QCOMPARE(state.status(), storedStatus);
        QCOMPARE(state.datePreset(), effectivePreset);
        QCOMPARE(state.visibilityMode(), visibility);
    }

    // A blacklist status drops the week offset and any explicit range: the window is the "all" one.
    void blacklistDropsWeekAndRange() {
        // The fields are set directly because support() has no parameter for an explicit range.
        TeamInboxQueryState::Fields f;
        // This spelling triggers the same rule as "blacklisted" in the table above.
        f.status = u"blacklist"_s;
        f.datePreset = u"this_week"_s;
        f.weekOffset = 2;
        f.anchor = querytest::at("2026-12-16T10:00:00Z");
        f.range = KavelinResolvedRange{querytest::at("2026-01-01T00:00:00Z"), querytest::at("2026-01-02T00:00:00Z")};
        const TeamInboxQueryState state(f);
        QCOMPARE(state.weekOffset(), std::nullopt);
        QCOMPARE(state.datePreset(), u"all"_s);
        // The expected window is resolved from the same anchor, in the zone the state has when
        // none is set.
        QCOMPARE(state.range(), SupportInboxDateFilter::byKey(u"all"_s).resolve(f.anchor, u"Africa/Douala"_s));

        // The same fields are reused with week offset 2 and preset this_week still set, so this
        // also shows that an explicit range wins over both.
        f.status = u"open"_s;
        QCOMPARE(TeamInboxQueryState(f).range(), *f.range); // an explicit range is kept otherwise
    }

    void weekOffsetRange() {
        const TeamInboxQueryState state = querytest::support(u"open"_s, u"this_week"_s, 1);
        // 16 December 2026 is a Wednesday; one week back starts Monday 7 December, 00:00 in Douala (UTC+1).
        QCOMPARE(state.range().start, querytest::at("2026-12-06T23:00:00Z"));
        // The end is Monday 14 December 00:00 in Douala, exactly seven days after the start.
        QCOMPARE(state.range().end, querytest::at("2026-12-13T23:00:00Z"));
        // The offset is part of the key, so two different weeks never share a cache entry.
        QVERIFY(state.baseKey().endsWith(u"|week:1|support-display:12"_s));
    }

    // Pins the exact text of the keys. A change in the order or spelling of a part gives a
    // different key, under which entries stored earlier are no longer found.
    void keys() {
        const TeamInboxQueryState state = querytest::support(u"open"_s, u"last_2h"_s);
        const QString base =
            u"actor:uid:u1|role:agent|source:teamSupport|scope:all|assign:all|labels:none|status:all|unread:0|archive:0|visibility:active|preset:last_2h|tz:Africa/Douala|week:none|support-display:12"_s;
        QCOMPARE(state.baseKey(), base);
        // The three derived keys share the base and differ only in their last part.
        QCOMPARE(state.manifestKey(), base + u"|manifest"_s);
        QCOMPARE(state.stateKey(), base + u"|state"_s);
        QCOMPARE(state.searchKey(), base + u"|search"_s);
        QCOMPARE(state.baseKey().split(u'|').size(), 14); // the actor key itself holds one "|"

        const TeamInboxQueryState personal = querytest::support(u"open"_s, u"last_2h"_s, std::nullopt, InboxSource::personal);
        // A personal state has no support-display part, hence one piece fewer than the support key
        // above.
        QCOMPARE(personal.baseKey().split(u'|').size(), 13);
        QVERIFY(personal.baseKey().endsWith(u"|week:none"_s));

        // Null strings must not leave empty parts in the key. The assignment falls back to "all";
        // the status ends as "all" too, the same result as for an open status with a rolling
        // preset.
        TeamInboxQueryState::Fields blank;
        blank.assignment = QString();
        blank.status = QString();
        blank.anchor = querytest::at("2026-12-16T10:00:00Z");
        QVERIFY(TeamInboxQueryState(blank).baseKey().contains(u"|assign:all|labels:none|status:all|"_s));
    }

    void labelHash() {
        // Rebuilds the expected hash: the first 12 hex digits of the SHA-1 over the labels joined
        // with "|".
        const auto sha = [](const QByteArray &bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));
        };
        QCOMPARE(TeamInboxQueryStateSupport::hashLabels({}), u"none"_s);
        // Blank labels are dropped, which leaves no bytes to hash. The result is still a hash,
        // because "none" stands for a list without elements.
        QCOMPARE(TeamInboxQueryStateSupport::hashLabels({u" "_s, u""_s}), sha(QByteArray()));
        // Labels are trimmed but not sorted here, so the order of the list shows in the hash.
        QCOMPARE(TeamInboxQueryStateSupport::hashLabels({u" b "_s, u"a"_s}), sha("b|a"));
        QVERIFY(TeamInboxQueryStateSupport::hashLabels({u"a"_s, u"b"_s}) != TeamInboxQueryStateSupport::hashLabels({u"b"_s, u"a"_s}));

        const auto withLabels = [](const QStringList &labels) {
            return TeamInboxQueryState::fromFilters(u"anon"_s, querytest::at("2026-12-16T10:00:00Z"), false, u"all"_s,
                                                    u"all"_s, SupportInboxDateFilter::byKey(u"last_2h"_s), labels,
                                                    InboxSource::teamSupport, u"open"_s, std::nullopt);
        };
        // fromFilters sorts the labels first, so the same selection made in another order gives
        // the same hash and the same key.
        QCOMPARE(withLabels({u"b"_s, u"a"_s}).labelsHash(), sha("a|b"));
        QCOMPARE(withLabels({u"b"_s, u"a"_s}).labelIds(), (QStringList{u"a"_s, u"b"_s}));
    }

    void scopes_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Each spelling doubles as its row name.
        for (const char *all : {"", "  ", "All", "total", "*"}) QTest::newRow(all) << QString::fromLatin1(all) << u"all"_s;
        QTest::newRow("visitors") << u"Visitors"_s << u"webvisitor"_s;
        QTest::newRow("webvisitor") << u" webvisitor "_s << u"webvisitor"_s;
        QTest::newRow("visitor is not mapped") << u"visitor"_s << u"visitor"_s;
        QTest::newRow("member") << u"member"_s << u"members"_s;
        QTest::newRow("support") << u"SUPPORT"_s << u"members"_s;
        QTest::newRow("members") << u"members"_s << u"members"_s;
        // A scope without a mapping is kept, only lower-cased.
        QTest::newRow("whatsapp") << u"WhatsApp"_s << u"whatsapp"_s;
    }
    void scopes() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(TeamInboxQueryStateSupport::normalizeScope(in), out);
    }

    void asBool_data() {
        // The values are JSON text, so 1 without quotes is a number and "1" within quotes is a
        // string, and the two give different results.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("number 1") << QByteArray("1") << true;
        QTest::newRow("number 0") << QByteArray("0") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        // The one text that counts as true is "true", after trimming and ignoring case.
        QTest::newRow("text TRUE with blanks") << QByteArray("\" TRUE \"") << true;
        QTest::newRow("text 1") << QByteArray("\"1\"") << false;
        QTest::newRow("text yes") << QByteArray("\"yes\"") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void asBool() {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        QCOMPARE(TeamInboxQueryStateSupport::asBool(*json::parse(value)), expected);
    }

    // The JSON form and back: the same state, the stored range kept in its order.
    void jsonRoundTrip() {
        const TeamInboxQueryState state = querytest::support(u"open"_s, u"last_24h"_s, std::nullopt);
        const Json json = state.toJson();
        // Comparing the dumped text also pins the order of the members, and that an unset week
        // offset is written as null and not left out.
        QCOMPARE(QString::fromUtf8(json::dump(json)),
                 u"{\"actorKey\":\"uid:u1|role:agent\",\"source\":\"teamSupport\",\"scope\":\"all\",\"assignment\":\"all\","
                 "\"labelsHash\":\"none\",\"labelIds\":[],\"unreadOnly\":false,\"archiveMode\":false,\"visibilityMode\":\"active\","
                 "\"status\":\"all\",\"datePreset\":\"last_24h\",\"timezone\":\"Africa/Douala\",\"weekOffset\":null,"
                 "\"anchor\":\"2026-12-16T10:00:00.000Z\",\"rangeStart\":\"2026-12-15T10:00:00.000Z\",\"rangeEnd\":\"2026-12-16T10:00:00.000Z\"}"_s);
        // The instant passed as now lies years after the stored anchor, so equality below proves
        // that the stored anchor is used.
        const auto back = TeamInboxQueryState::fromJson(json, querytest::at("2030-01-01T00:00:00Z"));
        QVERIFY(back);
        QCOMPARE(*back, state);

        // The end lies before the start; reading must not swap them.
        const auto reversed = TeamInboxQueryState::fromJson(
            querytest::parse(R"({"rangeStart":"2026-12-16T10:00:00Z","rangeEnd":"2026-12-15T10:00:00Z"})"), Instant());
        QVERIFY(reversed);
        QCOMPARE(reversed->range().start, querytest::at("2026-12-16T10:00:00Z"));
        QCOMPARE(reversed->range().end, querytest::at("2026-12-15T10:00:00Z"));
    }

    // A stored state reads what it can, with defaults, and refuses values of the wrong kind.
    void fromJsonTolerance_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::newRow("empty") << QByteArray("{}") << false;
        QTest::newRow("not a map") << QByteArray("[]") << false;
        QTest::newRow("weekOffset as text") << QByteArray(R"({"weekOffset":"2"})") << false;
        QTest::newRow("labelIds not a list") << QByteArray(R"({"labelIds":"a"})") << false;
        QTest::newRow("status a number") << QByteArray(R"({"status":3})") << false;
        // A null value still makes the map non-empty, so this is readable where {} is not.
        QTest::newRow("actor null is anon") << QByteArray(R"({"actorKey":null})") << true;
        QTest::newRow("only a preset") << QByteArray(R"({"datePreset":"today"})") << true;
    }
    void fromJsonTolerance() {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QCOMPARE(TeamInboxQueryState::fromJson(*json::parse(json), Instant()).has_value(), readable);
    }

    void fromJsonDefaults() {
        const auto state = TeamInboxQueryState::fromJson(
            querytest::parse(R"({"scope":"Visitors","unreadOnly":" True ","timezone":"","weekOffset":3,"datePreset":"last_week","labelIds":[1,"x"]})"),
            querytest::at("2026-12-16T10:00:00Z"));
        QVERIFY(state);
        QCOMPARE(state->actorKey(), u"anon"_s);
        QCOMPARE(state->source(), u"teamSupport"_s);
        QCOMPARE(state->scope(), u"webvisitor"_s);
        QCOMPARE(state->assignment(), u"all"_s);
        // The hash is read from its own member and not computed from labelIds, so it stays "none"
        // although two labels are present.
        QCOMPARE(state->labelsHash(), u"none"_s);
        // The number 1 is turned into text.
        QCOMPARE(state->labelIds(), (QStringList{u"1"_s, u"x"_s}));
        QVERIFY(state->unreadOnly());
        QCOMPARE(state->timezone(), u"Africa/Douala"_s);
        QCOMPARE(state->status(), u"all"_s); // open, support source, preset other than "all"
        QCOMPARE(state->weekOffset(), 3);
        QCOMPARE(state->anchor(), querytest::at("2026-12-16T10:00:00Z")); // now stands in
        // Changing the actor leaves the range as it was.
        QCOMPARE(state->copyWith(u"uid:x|role:y|sess:1"_s).range(), state->range());
        QCOMPARE(state->copyWith(u"uid:x|role:y|sess:1"_s).actorKey(), u"uid:x|role:y|sess:1"_s);
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc include below must stay, after the
// class definition.
KAVELIN_TEST(QueryStateTest)

#include "query_state_test.moc"
