/*
 * Covers how a conversation's scroll position is kept between opens and when it may be used again.
 * Viewport states live in a preference store, under a key built from the current actor and the
 * conversation id, and come back through a load or inside an open plan. Raw text is fed to the
 * loader first, to see what it refuses. The last test needs no store: it checks the guard that
 * decides whether a plan still applies, and the space put above a short list.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "team_inbox_cache/team_inbox_message_viewport_memory.h"
#include "plugin_api/memory/memory_preferences_store.h"

#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

// The saved viewport of a conversation, its preference key, the open plan and the two pure
// placement rules.
class ViewportMemoryTest final : public QObject {
    Q_OBJECT
private slots:
    void stateReadsAsStoredOrNotAtAll() {
        struct Row {
            const char *text; // the stored preference
            bool read;
        };
        // A field of the wrong type drops the whole state, even a number given as text such as
        // "12". A save time that is text but no date does not: "hier" still reads.
        const QList<Row> rows = {
            {R"({"conversationId":" c1 ","pixels":12.5,"userScrollRevision":3})", true},
            {R"([])", false},
            {"pas du json", false},
            {R"({"conversationId":"  "})", false},
            {R"({})", false},
            {R"(null)", false},
            {R"({"conversationId":"c1","pixels":"12"})", false},
            {R"({"conversationId":"c1","userScrollRevision":"3"})", false},
            {R"({"conversationId":"c1","isDefaultBottomInitialState":1})", false},
            {R"({"conversationId":"c1","visibleAnchorMessageId":7})", false},
            {R"({"conversationId":"c1","savedAt":"hier"})", true},
        };
        for (const Row &row : rows) {
            MemoryPreferencesStore preferences;
            TeamInboxManualViewportStateStore store(&preferences, [] { return u"uid:u1|role:agent"_s; });
            // Written past saveMessage() so that malformed text reaches the loader.
            preferences.setString(TeamInboxManualViewportStateStore::messageKey(u"uid:u1|role:agent"_s, u"c1"_s),
                                  QString::fromUtf8(row.text));
            QVERIFY2(await(store.loadMessage(u" c1 "_s)).has_value() == row.read, row.text);
        }
        // Defaults: no revision reads 0, no save time the 1970 epoch held local.
        const auto state = TeamInboxMessageViewportState::fromJson(Json{{"conversationId", "c1"}});
        QVERIFY(state);
        QCOMPARE(state->userScrollRevision, 0);
        QCOMPARE(state->savedAt, TeamInboxHeldTime::local(Instant::fromMicros(0)));
        QCOMPARE(state->pixels, 0.0);
    }

    void savedStatesComeBackPerActorAndConversation() {
        MemoryPreferencesStore preferences;
        QString actor = u"uid:u1|role:agent"_s;
        // The actor is captured by reference, so changing the variable further down switches the
        // account of this same store.
        TeamInboxManualViewportStateStore store(&preferences, [&actor] { return actor; });
        // Only the conversation id is percent-encoded, the slash to %2F and the blank to %20; the
        // actor keeps its colon and bar.
        QCOMPARE(TeamInboxManualViewportStateStore::messageKey(actor, u"a/b c"_s),
                 u"kavelin.viewport.actor.uid:u1|role:agent.messages.a%2Fb%20c"_s);
        QCOMPARE(TeamInboxManualViewportStateStore::messageKey(actor, u"é-_.!~*'()"_s),
                 u"kavelin.viewport.actor.uid:u1|role:agent.messages.%C3%A9-_.!~*'()"_s);
        TeamInboxMessageViewportState state;
        state.conversationId = u"a/b c"_s;
        state.pixels = 340.5;
        state.maxScrollExtent = 1200;
        state.userScrollRevision = 4;
        state.lastUserScrollAt = TeamInboxHeldTime::utc(*Instant::parseIso8601(u"2026-12-16T09:30:00.250Z"_s));
        state.savedAt = TeamInboxHeldTime::local(*Instant::parseIso8601(u"2026-12-16T09:31:00Z"_s));
        await(store.saveMessage(state));
        QCOMPARE(await(store.loadMessage(u"  a/b c "_s)), std::optional(state));
        const KavelinMessageViewportOpenPlan plan = await(store.openPlanForConversation(u" a/b c"_s));
        QCOMPARE(plan.conversationId, u"a/b c"_s);
        // The mode says defaultBottomNoState although a state was found, so the mode alone does
        // not tell whether plan.state is filled.
        QCOMPARE(toString(plan.mode), u"KavelinMessageInitialViewportMode.defaultBottomNoState"_s);
        QCOMPARE(plan.state, std::optional(state));
        // Another account reads nothing of the first one's; an empty id reads nothing at all.
        actor = u"uid:u2|role:agent"_s;
        QVERIFY(!await(store.loadMessage(u"a/b c"_s)));
        QVERIFY(!await(store.openPlanForConversation(u"  "_s)).state);
        // A store that refuses the write: the save fails.
        TeamInboxManualViewportStateStore none(nullptr, [] { return u"uid:u1|role:agent"_s; });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(none.saveMessage(state)));
    }

    void planApplicationAndTopSpacer() {
        struct Plan {
            bool visible, consumed;
            std::optional<QString> current;
            qint64 openRevision, scrollRevision;
            QString plan;
            bool applies;
        };
        // Against the first row, a refused one breaks a single condition, so a failure points at
        // the check concerned. Both revisions must equal the 2 and 5 passed below, and blanks
        // round the plan's id do not matter.
        const QList<Plan> plans = {
            {false, false, u"c1"_s, 2, 5, u" c1 "_s, true},
            {true, false, u"c1"_s, 2, 5, u"c1"_s, false},
            {false, true, u"c1"_s, 2, 5, u"c1"_s, false},
            {false, false, u"c2"_s, 2, 5, u"c1"_s, false},
            {false, false, std::nullopt, 2, 5, u"c1"_s, false},
            {false, false, u""_s, 2, 5, u""_s, false}, // an empty plan id never applies
            {false, false, u"c1"_s, 3, 5, u"c1"_s, false},
            {false, false, u"c1"_s, 2, 6, u"c1"_s, false}, // the agent scrolled once meanwhile
        };
        for (const Plan &p : plans)
            QCOMPARE(canApplyKavelinMessageOpenPlan(p.visible, p.consumed, p.current, p.openRevision, p.scrollRevision, p.plan,
                                                    2, 5),
                     p.applies);
        struct Spacer {
            int count;
            double height, spacer;
        };
        // The values fit height - 16 - 86 * count, never below 0: at 600, one message gives 498,
        // five give 154, and seven would give -18 and so 0. At 2000 the sum is 1898 yet 1720 is
        // expected, so there is a ceiling too. No messages give 0, not 584.
        const QList<Spacer> spacers = {{0, 600, 0}, {1, 0, 0}, {1, 100, 0}, {1, 600, 498}, {5, 600, 154},
                                       {7, 600, 0},  {2, 1000, 812}, {1, 2000, 1720}};
        for (const Spacer &s : spacers) QCOMPARE(kavelinDefaultBottomTopSpacer(s.count, s.height), s.spacer);
    }
};

KAVELIN_TEST(ViewportMemoryTest)
#include "viewport_memory_test.moc"
