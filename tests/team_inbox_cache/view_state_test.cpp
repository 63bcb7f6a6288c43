/*
 * Checks how a saved inbox view turns from JSON into a state and back, and when the store agrees
 * to return one. The first tests feed literal texts to fromJson and look at the fields or at the
 * exception; the writing test goes through toJson and back. The store test then puts records into
 * a memory store under the keys that the query and the store object give, and awaits the loads one
 * after another. Its steps depend on their order, since later writes replace the record under the
 * same key.
 */
#include "support/test_registry.h"
#include "support/async_test.h"

#include "cache/memory_cache_store.h"
#include "team_inbox_cache/team_inbox_view_state.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"

#include <QTest>

using namespace kavelin::cache;
using namespace kavelin::message;

namespace viewstatetest {

// The parse result is dereferenced unchecked, so the text must be well-formed JSON. Malformed text
// belongs directly in a cache entry, as the store test does with its broken payload.
Json parse(const QByteArray &text) { return *json::parse(text); }

Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

// The actor key matches the string that the store test's callback returns. No range is set here;
// the store test needs the query for its state key, its JSON form, and its actor and preset.
TeamInboxQueryState query() {
    TeamInboxQueryState::Fields f;
    f.actorKey = QStringLiteral("uid:u1|role:agent");
    f.status = QStringLiteral("open");
    f.datePreset = QStringLiteral("last_2h");
    f.anchor = at("2026-12-16T10:00:00Z");
    return TeamInboxQueryState(f);
}

// The default version is the one the store accepts. Passing another number, such as 5, makes a
// record whose payload is good but which must still be refused.
CacheEntry entry(const Json &payload, int version = TeamInboxViewStateStore::version) {
    return CacheEntry{QString::fromUtf8(json::dump(payload)), std::nullopt, version};
}

} // namespace viewstatetest

// The saved view of a list query: its tolerant reading, its writing, and the read-only store.
class ViewStateTest final : public QObject {
    Q_OBJECT
private slots:
    // An invalid QVariant in the last two columns means that the id must be absent, which differs
    // from an empty id. Where the text gives no last opened channel, most rows expect it to follow
    // the channel: " Visitors " is trimmed, matched without regard to case and gives "webvisitor"
    // for both.
    void readsTheOlderSpellingsAndNormalisesChannels_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("lastChannel");
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QVariant>("lastOpened");
        QTest::newRow("Visitors with spaces") << QByteArray(R"({"channel":" Visitors "})") << "webvisitor" << "webvisitor" << QVariant() << QVariant();
        QTest::newRow("Support") << QByteArray(R"({"channel":"Support"})") << "members" << "members" << QVariant() << QVariant();
        QTest::newRow("instagram kept") << QByteArray(R"({"channel":"instagram"})") << "instagram" << "instagram" << QVariant() << QVariant();
        QTest::newRow("total and *") << QByteArray(R"({"channel":"TOTAL","lastOpenedChannel":"*"})") << "all" << "all" << QVariant() << QVariant();
        // One id under the older key fills both the selected and the last opened conversation,
        // because the text names no last opened one.
        QTest::newRow("selectedConv") << QByteArray(R"({"selectedConv":"c1"})") << "all" << "all" << QVariant("c1") << QVariant("c1");
        QTest::newRow("the new spelling wins") << QByteArray(R"({"selectedConversationId":"c2","selectedConv":"c1"})") << "all" << "all"
                                              << QVariant("c2") << QVariant("c2");
        // A null under the first spelling counts as absent, so "c3" is taken from the second
        // instead of falling back to the selected "c1". The channel is missing and becomes "all",
        // while "member" is normalised on its own to "members".
        QTest::newRow("a null first spelling reads the second")
            << QByteArray(R"({"lastOpenedConversationId":null,"last_opened_conversation_id":"c3","selectedConv":"c1","last_opened_channel":"member"})")
            << "all" << "members" << QVariant("c1") << QVariant("c3");
    }
    void readsTheOlderSpellingsAndNormalisesChannels() {
        QFETCH(QByteArray, json);
        QFETCH(QString, channel);
        QFETCH(QString, lastChannel);
        QFETCH(QVariant, selected);
        QFETCH(QVariant, lastOpened);
        const auto state = TeamInboxViewState::fromJson(viewstatetest::parse(json));
        QVERIFY(state);
        QCOMPARE(state->channel, channel);
        QCOMPARE(state->lastOpenedChannel, lastChannel);
        // Presence is compared before the value, so the optional is dereferenced only when the row
        // expects an id.
        QCOMPARE(state->selectedConversationId.has_value(), selected.isValid());
        if (selected.isValid()) QCOMPARE(*state->selectedConversationId, selected.toString());
        QCOMPARE(state->lastOpenedConversationId.has_value(), lastOpened.isValid());
        if (lastOpened.isValid()) QCOMPARE(*state->lastOpenedConversationId, lastOpened.toString());
        // The defaults of what the text leaves out.
        QCOMPARE(state->assignment, QStringLiteral("all"));
        QCOMPARE(state->status, QStringLiteral("open"));
        QCOMPARE(state->datePreset, QStringLiteral("last_2h"));
        QVERIFY(state->labelIds.isEmpty());
    }

    // Texts that look like the right value are refused too: "12" is no scroll offset and "true" is
    // no flag. One wrong field is enough to reject the whole view.
    void refusesValuesOfTheWrongKind_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("status a number") << QByteArray(R"({"status":3})");
        QTest::newRow("labelIds a text") << QByteArray(R"({"labelIds":"a"})");
        QTest::newRow("scrollOffset a text") << QByteArray(R"({"scrollOffset":"12"})");
        QTest::newRow("sortOldestFirst a text") << QByteArray(R"({"sortOldestFirst":"true"})");
        QTest::newRow("selectedConv a number") << QByteArray(R"({"selectedConv":7})");
    }
    void refusesValuesOfTheWrongKind() {
        QFETCH(QByteArray, json);
        bool thrown = false;
        try {
            TeamInboxViewState::fromJson(viewstatetest::parse(json));
        } catch (const std::invalid_argument &) {
            // Only std::invalid_argument sets the flag. An exception of another type leaves the
            // test function instead of counting as the expected refusal.
            thrown = true;
        }
        QVERIFY(thrown);
    }

    void writesEveryKeyInOrderAndReadsItBack() {
        // An empty object and a null give no state at all, so a caller can tell "nothing saved"
        // from a view made of defaults.
        QVERIFY(!TeamInboxViewState::fromJson(Json::object()));
        QVERIFY(!TeamInboxViewState::fromJson(Json()));
        auto state = *TeamInboxViewState::fromJson(viewstatetest::parse(R"({"selectedConv":"c1"})"));
        const Json written = state.toJson();
        QStringList keys;
        // The keys are gathered in iteration order and compared as a list, so a moved, missing or
        // extra key fails here. The optional values that are unset in this state keep their keys.
        for (auto it = written.begin(); it != written.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"channel", "assignment", "labelIds", "status", "datePreset", "activeQuerySignature",
                                    "selectedConversationId", "lastOpenedConversationId", "lastOpenedChannel", "lastHardClearAt",
                                    "lastSuccessfulHydrateAt", "scrollOffset", "sortOldestFirst", "sourceFilter",
                                    "assignmentTintMode", "assignmentTintModeExplicit"}));
        QCOMPARE(json::string(written["selectedConversationId"]), QStringLiteral("c1"));
        QCOMPARE(json::string(written["lastOpenedConversationId"]), QStringLiteral("c1"));
        // Without any last opened id at all, the selected one is written in its place.
        state.lastOpenedConversationId.reset();
        QCOMPARE(json::string(state.toJson()["lastOpenedConversationId"]), QStringLiteral("c1"));

        // Both conversation ids stay unset on purpose. With a selected id and no last opened one,
        // writing would fill in the second, and the state read back would no longer equal this
        // one.
        TeamInboxViewState full;
        full.channel = QStringLiteral("whatsapp");
        full.labelIds = {QStringLiteral("l1"), QStringLiteral("l2")};
        full.activeQuerySignature = QStringLiteral("sig");
        full.lastHardClearAt = TeamInboxHeldTime::utc(viewstatetest::at("2026-12-16T09:00:00Z"));
        full.scrollOffset = 120.5;
        full.sortOldestFirst = true;
        full.sourceFilter = TeamInboxSourceFilter::whatsapp;
        full.assignmentTintMode = TeamInboxAssignmentTintMode::solo;
        full.assignmentTintModeExplicit = true;
        full.lastOpenedChannel = QStringLiteral("whatsapp");
        QCOMPARE(TeamInboxViewState::fromJson(full.toJson()), std::optional<TeamInboxViewState>(full));
        // Older key spellings of the enumerations, any value's text form.
        const auto older = TeamInboxViewState::fromJson(
            viewstatetest::parse(R"({"source_filter":"whatsapp","assignment_tint_mode":"solo","assignment_tint_mode_explicit":true,"active_query_signature":12})"));
        QCOMPARE(older->sourceFilter, TeamInboxSourceFilter::whatsapp);
        QCOMPARE(older->assignmentTintMode, TeamInboxAssignmentTintMode::solo);
        QVERIFY(older->assignmentTintModeExplicit);
        // The signature is more lenient than the status: the number 12 is accepted and kept as the
        // text "12".
        QCOMPARE(older->activeQuerySignature, std::optional<QString>(QStringLiteral("12")));
    }

    void theStoreReadsOnlyItsVersionAndWholeRecords() {
        FakeClock clock;
        MemoryCacheStore store(clock);
        TeamInboxViewStateStore views(store, [] { return QStringLiteral("uid:u1|role:agent"); });
        const TeamInboxQueryState q = viewstatetest::query();
        // As the sync runtime makes it: nothing stored, nothing read.
        QVERIFY(!await(views.load(q)));
        // The last active record sits under a key built from the actor that the callback returns,
        // not from the query.
        QVERIFY(!await(views.loadLastActive(clock.now())));
        QCOMPARE(views.lastActiveKey(), QStringLiteral("actor:uid:u1|role:agent|state:last_active"));

        const CacheKey stateKey(QStringLiteral("team_inbox_meta"), q.stateKey());
        const Json view = viewstatetest::parse(R"({"view":{"channel":"Support","selectedConv":"c9"}})");
        // The payload is the same one that loads two steps later under the current version, so the
        // version alone causes this refusal.
        await(store.write(stateKey, viewstatetest::entry(view, 5)));
        QVERIFY(!await(views.load(q))); // another version
        await(store.write(stateKey, viewstatetest::entry(view)));
        const auto loaded = await(views.load(q));
        QVERIFY(loaded);
        QCOMPARE(loaded->channel, QStringLiteral("members"));
        QCOMPARE(loaded->lastOpenedConversationId, std::optional<QString>(QStringLiteral("c9")));
        // The direct reading throws on a numeric status. The store turns that failure into an
        // empty result, so a damaged record costs the saved view and not the load.
        await(store.write(stateKey, viewstatetest::entry(viewstatetest::parse(R"({"view":{"status":3}})"))));
        QVERIFY(!await(views.load(q))); // a wrong kind
        await(store.write(stateKey, CacheEntry{QStringLiteral("{not json"), std::nullopt, 6}));
        QVERIFY(!await(views.load(q)));

        const CacheKey lastKey(QStringLiteral("team_inbox_meta"), views.lastActiveKey());
        Json last = Json::object();
        // The view beside it is usable, yet the record is refused as a whole because its query
        // cannot be read. Putting a full query in the same object then makes it load.
        last["query"] = Json::object(); // reads as none
        last["view"] = viewstatetest::parse(R"({"channel":"all"})");
        await(store.write(lastKey, viewstatetest::entry(last)));
        QVERIFY(!await(views.loadLastActive(clock.now())));
        last["query"] = q.toJson();
        await(store.write(lastKey, viewstatetest::entry(last)));
        const auto lastState = await(views.loadLastActive(clock.now()));
        QVERIFY(lastState);
        QCOMPARE(lastState->query.actorKey(), q.actorKey());
        QCOMPARE(lastState->query.datePreset(), q.datePreset());
        QCOMPARE(lastState->view.channel, QStringLiteral("all"));
    }
};

// The class is declared in a source file with Q_OBJECT, so its generated moc code has to be
// included after the class, in this same file.
KAVELIN_TEST(ViewStateTest)
#include "view_state_test.moc"
