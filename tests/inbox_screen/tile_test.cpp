/*
 * Follows a conversation row from its JSON to what assistive technology reads: the actions
 * offered, the tile's texts and scale, the row probe, and the colour probe of the assignee chip.
 * The slots build items through one helper that fills in defaults, then pass them to the builders,
 * mostly with a controller made anew for each run. Time comes from a fake clock that the
 * controller points to, so moving the clock changes the next tile built. The last slots also load
 * rows into the list model and view, to check that the same probes come out there.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/clock/fake_clock.h"

#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "theme/kavelin_theme.h"

#include <QAccessible>

#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

const QString kTileWs = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f000000aa");

// Defaults fill only what the caller left out, so a test states just the fields it is about. The
// workspace id is the exception: it is overwritten, so that it matches the one given to fromMap
// and to the controller.
KavelinWorkspaceInboxItem tileItem(Json conversation, Json contact = Json::object()) {
    if (!conversation.contains("id")) conversation["id"] = "c1";
    conversation["workspace_id"] = kTileWs.toStdString();
    if (!conversation.contains("channel")) conversation["channel"] = "whatsapp";
    if (!conversation.contains("last_message_at")) conversation["last_message_at"] = "2026-12-15T09:00:00Z";
    if (!contact.contains("phone_e164")) contact["phone_e164"] = "+237670001122";
    if (!contact.contains("display_name")) contact["display_name"] = "Jean Mbarga";
    return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversation}, {"contact", contact}}, kTileWs);
}

// Grants every capability the tests use, so an action missing from a row's set is missing because
// of the row itself.
KavelinActionCapabilities allCapabilities() {
    return KavelinActionCapabilities::fromMap(Json{{"can_reply", true}, {"can_assign", true}, {"can_label", true},
                                                   {"can_archive", true}, {"can_block", true}, {"can_mark_unread", true},
                                                   {"can_delete_request", true}});
}

} // namespace

Q_DECLARE_METATYPE(KavelinMatureRowActionSet)

class ConversationTileTest final : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each of its data rows, so no filter or
    // controller state carries over.
    void init() {
        _filters = std::make_unique<KavelinMatureFilterState>(kTileWs);
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.workspaceId = kTileWs;
        inputs.repository = makeKavelinMatureInboxData(nullptr, _clock, false);
        inputs.filters = _filters.get();
        inputs.clock = &_clock;
        _controller = std::make_unique<KavelinMatureWorkspaceController>(std::move(inputs));
    }
    // The controller holds a raw pointer to the filters and therefore goes first.
    void cleanup() {
        _controller.reset();
        _filters.reset();
    }

    // Which actions a row offers: an action whose condition fails is absent.
    void rowActions_data() {
        QTest::addColumn<QByteArray>("conversation");
        QTest::addColumn<bool>("allowed");
        // The names are compared as one string, so they have to follow the order of the names
        // table in rowActions().
        QTest::addColumn<QByteArray>("expected"); // the names of the actions offered
        // purge is offered even with default capabilities; the other actions need something
        // granted.
        QTest::newRow("nothing granted") << QByteArray("{}") << false << QByteArray("purge");
        QTest::newRow("open whatsapp") << QByteArray(R"({"unread_count":2})") << true
                                       << QByteArray("take assign labels queueDelay markRead archive finish block blacklist "
                                                     "deleteRequest purge");
        // With no unread_count the row counts as read and offers markUnread; the assignee adds
        // unassign next to assign.
        QTest::newRow("assigned, read") << QByteArray(R"({"assigned_agent_id":"ag1"})") << true
                                        << QByteArray("take assign unassign labels queueDelay markUnread archive finish "
                                                      "block blacklist deleteRequest purge");
        // Three actions turn into their opposites, and finish is no longer offered.
        QTest::newRow("archived blocked blacklisted")
            << QByteArray(R"({"is_archived":true,"is_blocked":true,"is_blacklisted":true})") << true
            << QByteArray("take assign labels queueDelay markUnread unarchive unblock unblacklist deleteRequest purge");
        // can_block is granted here as well; block and blacklist are missing because of the
        // channel.
        QTest::newRow("messenger cannot block") << QByteArray(R"({"channel":"messenger"})") << true
                                                << QByteArray("take assign labels queueDelay markUnread archive finish "
                                                              "deleteRequest purge");
        // Besides queueDelay, this row loses block and blacklist, although its channel defaults to
        // whatsapp.
        QTest::newRow("confidential has no queue delay")
            << QByteArray(R"({"confidential_client_workspace_id":"11111111-2222-4333-8444-555555555555"})") << true
            << QByteArray("take assign labels markUnread archive finish deleteRequest purge");
    }
    void rowActions() {
        QFETCH(QByteArray, conversation);
        QFETCH(bool, allowed);
        QFETCH(QByteArray, expected);
        const KavelinWorkspaceInboxItem item = tileItem(*json::parse(conversation));
        // Whether the number can be blocked is worked out from the row and passed in separately
        // from the capabilities; block and blacklist need both to agree.
        const KavelinMatureRowActionSet set = kavelinMatureRowActions(
            item, allowed ? allCapabilities() : KavelinActionCapabilities{}, kavelinMatureRowCanBlockNumber(item));
        QStringList offered;
        const std::pair<const char *, bool> names[] = {
            {"take", set.take},         {"assign", set.assign},       {"unassign", set.unassign},
            {"labels", set.labels},     {"queueDelay", set.queueDelay}, {"markRead", set.markRead},
            {"markUnread", set.markUnread}, {"archive", set.archive}, {"unarchive", set.unarchive},
            {"finish", set.finish},     {"block", set.block},         {"unblock", set.unblock},
            {"blacklist", set.blacklist}, {"unblacklist", set.unblacklist}, {"deleteRequest", set.deleteRequest},
            {"purge", set.purge}};
        for (const auto &[name, on] : names)
            if (on) offered << QString::fromLatin1(name);
        QCOMPARE(offered.join(QLatin1Char(' ')), QString::fromLatin1(expected));
    }

    // Masking hides names, avatar and assignee, masks title and phone; a blacklisted row shows
    // one blacklist chip; the agent label falls back to "Agent assigné"; the size scale follows the window width.
    void tileInputs() {
        const KavelinWorkspaceInboxItem item =
            tileItem(Json{{"is_blacklisted", true},
                          {"is_assigned_to_me", true},
                          {"labels", Json::array({Json{{"label_id", "l1"}, {"name", "VIP"}, {"color", "#22C55E"}}})},
                          {"assigned_display_name", ""}},
                     Json{{"avatar_url", "https://cdn.test/a.png"}});
        // The last three arguments are masking, selected and the window width. 600 is the
        // narrowest width tested at full scale; the masked tile below uses 599 and gets 0.8, which
        // pins the limit between the two.
        const ConversationTile plain = buildKavelinMatureConversationTileInputs(item, *_controller, false, true, 600);
        QCOMPARE(plain.title, QStringLiteral("Jean Mbarga"));
        QCOMPARE(plain.contactTitle, QStringLiteral("Jean Mbarga"));
        QCOMPARE(plain.agentLabel, QStringLiteral("Agent assigné"));
        // The item has no assigned colour, so one is supplied for it. Only its form is checked:
        // "#" and six more characters.
        QVERIFY(plain.agentColorHex.startsWith(QLatin1Char('#')) && plain.agentColorHex.size() == 7);
        // One "Liste noire" chip: the shared tile's status chip, none among the labels.
        QCOMPARE(plain.labels.size(), 1);
        QVERIFY(plain.blacklisted);
        // Counting equal chips catches a missing one and a doubled one alike; text and colour both
        // have to match.
        QCOMPARE(ConversationTileIdentityBuilder::labelChips(plain).count(
                     ConversationTileIdentityBuilder::Chip{QStringLiteral("Liste noire"), QColor(0xC6, 0x28, 0x28), QString()}),
                 1);
        QCOMPARE(plain.scale, 1.0);
        QVERIFY(plain.selected);
        QVERIFY(plain.assignedToMe);
        // Assigned to me with no name: the row carries "Agent assigné", so it never shows as unassigned.
        QVERIFY(!plain.unassigned);

        const ConversationTile masked = buildKavelinMatureConversationTileInputs(item, *_controller, true, false, 599);
        QVERIFY(masked.title != plain.title);
        // Masking replaces characters but keeps the length: "Jean Mbarga" stays 11 characters
        // long, so the two titles differ in content alone.
        QCOMPARE(masked.title.size(), plain.title.size());
        QVERIFY(masked.phone != plain.phone);
        // Unlike the title and phone, these fields are emptied, not masked.
        QVERIFY(masked.contactTitle.isEmpty());
        QVERIFY(masked.avatarUrl.isEmpty());
        QVERIFY(masked.assignedDisplayName.isEmpty());
        QCOMPARE(masked.scale, 0.8);

        // A label already named "liste noire" (any case) gets no second chip.
        const KavelinWorkspaceInboxItem named = tileItem(
            Json{{"is_blacklisted", true}, {"labels", Json::array({Json{{"label_id", "l9"}, {"name", "LISTE NOIRE"}}})}});
        const ConversationTile once = buildKavelinMatureConversationTileInputs(named, *_controller, false, false, 900);
        QCOMPARE(once.labels.size(), 1);
        // The label came without a colour, and this is the default it ends up with.
        QCOMPARE(once.labels.first().colorHex, QStringLiteral("#4F46E5"));
    }

    // A member's support period is read at the screen's time, never at the machine's date: the
    // same row shows the hourglass only once the screen's clock is past the period's end.
    void memberStatusFollowsTheScreenClock() {
        // The item is built once and reused for both tiles, so the clock is the one thing that
        // differs between them.
        const KavelinWorkspaceInboxItem item =
            tileItem(Json::object(), Json{{"display_name", "QZ123 -CM- Alpha Bravo 05SEP25 [actif]"}});
        // A precondition: if the name were no longer recognised as a member's, the title checks
        // below would fail for a less obvious reason.
        QVERIFY(item.isMemberIdentity());
        _clock.setNow(*Instant::parseIso8601(QStringLiteral("2026-03-04T12:00:00Z")));
        const ConversationTile during = buildKavelinMatureConversationTileInputs(item, *_controller, false, false, 900);
        QCOMPARE(during.title, QStringLiteral("QZ123 -CM- Alpha Bravo 05SEP25 \u2705"));
        QCOMPARE(during.memberTitle, during.title);
        // The period's end lies between the two instants, noon UTC on 4 March and on 6 March 2026.
        // Past it the hourglass appears after "-CM-" and the space before "-CM-" goes, while the
        // mark replacing "[actif]" stays.
        _clock.setNow(*Instant::parseIso8601(QStringLiteral("2026-03-06T12:00:00Z")));
        const ConversationTile after = buildKavelinMatureConversationTileInputs(item, *_controller, false, false, 900);
        QCOMPARE(after.title, QStringLiteral("QZ123-CM-\u231B Alpha Bravo 05SEP25 \u2705"));
    }

    // The row probe carries no personal data and the opaque token of the id.
    void rowProbe() {
        const KavelinWorkspaceInboxItem item = tileItem(Json{{"unread_count", 3}, {"last_message_preview", "Bonjour"}});
        const ConversationTile tile = buildKavelinMatureConversationTileInputs(item, *_controller, false, true, 900);
        const QString probe = kavelinMatureRowProbe(item, tile, true);
        QVERIFY(probe.startsWith(QStringLiteral("kavelin.row.v2|selected=true|token=")));
        QVERIFY(probe.contains(QStringLiteral("|identity=true|age=false|channel=true|country=")));
        // The probe says whether a thing is present, not what it is: three unread messages give
        // unread=true, and a row without labels or assignee gives false for both.
        QVERIFY(probe.contains(QStringLiteral("|phone=true|preview=true|time=true|unread=true|labels=false|agent=false|agent_color=false")));
        QVERIFY(!probe.contains(QStringLiteral("Jean")));
        QVERIFY(!probe.contains(QStringLiteral("c1|")));
        // Split at "|", field 2 is "token=" and its value; mid(6) drops those six characters and
        // leaves the eight-character token.
        const QString token = probe.section(QLatin1Char('|'), 2, 2).mid(6);
        QCOMPARE(token.size(), 8);
        // The list's row carries it where assistive technology reads a row: its name and its
        // description (the identifier automated checks look for).
        ConversationTileListModel model;
        // Empty actions are enough, since the texts checked here come from the item and the tile.
        KavelinMatureConversationActions none;
        model.setRows({buildKavelinMatureConversationTile(item, *_controller, none, false, true, 900)});
        QCOMPARE(model.data(model.index(0), Qt::AccessibleDescriptionRole).toString(), probe);
        QCOMPARE(model.data(model.index(0), Qt::AccessibleTextRole).toString(), QStringLiteral("Conversation Kavelin"));
        // The key carries the raw conversation id, here ending in "c1", while the probe text has
        // the token.
        QCOMPARE(model.data(model.index(0), kavelin::message::kAccessibleKeyRole).toString(),
                 QStringLiteral("kavelin-mature-dense-row-probe-") + item.conversation->id);
    }

    // Inside the row, a node reports whether its assignee chip was painted in its colour with
    // enough contrast, for the look the list is painted in; its label names the agent unless
    // masking.
    void rowAgentColorProbe() {
        using namespace kavelin::message;
        using namespace kavelin::theme;
        // Builds the full row and asks for its colour node under the given look. It is called for
        // an unassigned row too, so a node is expected even without an agent.
        const auto nodeOf = [&](const KavelinWorkspaceInboxItem &item, bool masking, KavelinThemeMode mode) {
            KavelinMatureConversationActions none;
            const ConversationTileRow row = buildKavelinMatureConversationTile(item, *_controller, none, masking, false, 900);
            return conversationTileAgentColorNode(row, kavelinTheme(mode)).value();
        };
        const KavelinWorkspaceInboxItem configured =
            tileItem(Json{{"assigned_agent_id", "agent-7"}, {"assigned_display_name", "Awa Ndiaye"},
                          {"assigned_badge_text", "AN"}, {"assigned_color_hex", "#0ea5e9"}});
        const AccessibleRowNode light = nodeOf(configured, false, KavelinThemeMode::light);
        // The token is read from the row probe and expected in the colour probe, so the two can be
        // matched as one conversation.
        const QString token = kavelinMatureRowProbe(configured, buildKavelinMatureConversationTileInputs(configured, *_controller, false, false, 900), false)
                                  .section(QLatin1Char('|'), 2, 2).mid(6);
        QVERIFY2(light.identifier.startsWith(QStringLiteral("kavelin.agent_color.v2|scope=row|token=") + token +
                                             QStringLiteral("|source=configured_conversation_assignment|configured_rgb_valid=true"
                                                            "|painted_opaque=true|foreground_opaque=true")),
                 qPrintable(light.identifier));
        // The light look darkens the configured colour 12 %: the painted colour is the expected
        // one, not the configured one.
        QVERIFY(light.identifier.contains(QStringLiteral("|painted_rgb_matches=false|painted_expected_matches=true|painted_argb=FF0C91CD|")));
        QVERIFY(light.label.startsWith(QStringLiteral("Couleur de l’agent ")));
        QVERIFY(light.label.size() > QStringLiteral("Couleur de l’agent ").size());
        // The dark look paints another colour.
        const AccessibleRowNode dark = nodeOf(configured, false, KavelinThemeMode::dark);
        // The seven fields pinned above are 0 to 6; with the two match flags as 7 and 8, field 9
        // is painted_argb. A field added before it would shift this index.
        QVERIFY(dark.identifier.section(QLatin1Char('|'), 9, 9) != light.identifier.section(QLatin1Char('|'), 9, 9));
        // Masked: the agent is not named.
        QCOMPARE(nodeOf(configured, true, KavelinThemeMode::light).label, QStringLiteral("Couleur de l’agent"));
        // A colour that is no RGB text: the deterministic fallback; no agent: "Sans agent".
        const KavelinWorkspaceInboxItem fallback =
            tileItem(Json{{"assigned_agent_id", "agent-7"}, {"assigned_display_name", "Awa"}, {"assigned_color_hex", "#0ea5e"}});
        // "#0ea5e" has five digits, one short of RGB text, so the colour is rejected though the
        // agent is still assigned.
        QVERIFY(nodeOf(fallback, false, KavelinThemeMode::light)
                    .identifier.contains(QStringLiteral("|source=deterministic_assignment_fallback|configured_rgb_valid=false|")));
        QCOMPARE(nodeOf(tileItem(Json::object()), false, KavelinThemeMode::light).label, QStringLiteral("Sans agent"));

        // The list shows it as the row's child.
        ConversationTileListView view;
        ConversationTileListModel model;
        KavelinMatureConversationActions none;
        model.setRows({buildKavelinMatureConversationTile(configured, *_controller, none, false, false, 900)});
        view.setTileModel(&model);
        view.resize(400, 300);
        view.show();
        // Qt's accessibility cache owns this interface, so the test does not delete it.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        QCOMPARE(list->childCount(), 1);
        QAccessibleInterface *row = list->child(0);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("Conversation Kavelin"));
        QVERIFY(row->text(QAccessible::Description).startsWith(QStringLiteral("kavelin.row.v2|")));
        // The colour node is the row's one child; a second accessible child would break this check
        // and automated lookups by position.
        QCOMPARE(row->childCount(), 1);
        QVERIFY(row->child(0)->text(QAccessible::Description).startsWith(QStringLiteral("kavelin.agent_color.v2|scope=row|")));
        // Each node is found by its key: the row's and its colour probe's, both of this conversation.
        const QString id = configured.conversation->id;
        // The same key has to come out of the node built directly and of the view's child, so both
        // paths are compared with the one id.
        QCOMPARE(light.key, QStringLiteral("kavelin-agent-color-probe-") + id);
        QCOMPARE(row->text(kAccessibleKeyText), QStringLiteral("kavelin-mature-dense-row-probe-") + id);
        QCOMPARE(row->child(0)->text(kAccessibleKeyText), QStringLiteral("kavelin-agent-color-probe-") + id);
    }

private:
    // One clock serves the whole test object and init() does not reset it: a time set by one slot
    // stays for those that follow. A test that depends on the time has to set it. Declared first,
    // it also outlives the controller that points to it.
    FakeClock _clock;
    std::unique_ptr<KavelinMatureFilterState> _filters;
    std::unique_ptr<KavelinMatureWorkspaceController> _controller;
};

KAVELIN_TEST(ConversationTileTest)
#include "tile_test.moc"
