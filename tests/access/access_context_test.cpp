/*
 * Checks how a JSON access answer becomes a context and what that context then permits: entering
 * the operational inbox, opening the workspace settings, inviting agents. The flag, decision and
 * list tests start from an answer that opens the inbox and replace parts of it, so a failing row
 * points at the part it changed. The others build small answers by hand to pin down fallbacks,
 * unusable payloads and the invite rule.
 */
#include "support/test_registry.h"

#include "access_records/kavelin_access_context.h"

#include <QTest>

using namespace kavelin::access;

namespace {

// can_reply is left out on purpose of the tests: flagsAreReadTolerantly adds it itself, so its
// value there comes from the row alone.
Json workspaceRow(const char *id, const char *mode = "operational_workspace_scoped") {
    return Json{{"workspace_id", id},
                {"workspace_name", "Boutique"},
                {"workspace_role", "agent"},
                {"mode", mode},
                {"capabilities", Json{{"can_enter_kavelin", true}, {"can_view_inbox", true}}}};
}

// An answer that opens the inbox of "ws-1"; each case changes one thing.
Json openAnswer() {
    // "ws-1" is both selected and first in the list. The second workspace lets decisionTable tell
    // a real match from a fall back to the first entry.
    return Json{{"ok", true},
                {"allowed", true},
                {"reason_code", "allowed"},
                {"product_key", "kavelin"},
                {"selected_workspace_id", "ws-1"},
                {"workspace_mode", "operational_workspace_scoped"},
                {"workspaces", Json::array({workspaceRow("ws-1"), workspaceRow("ws-2")})}};
}

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, once per row. Column names and types must therefore agree with the QFETCH lines.
class AccessContextTest final : public QObject {
    Q_OBJECT
private slots:
    // The values are JSON text, so that the number 1, the text "1" and the real 1.0 reach the
    // reader as different types.
    void flagsAreReadTolerantly_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("json true") << QByteArray("true") << true;
        QTest::newRow("json false") << QByteArray("false") << false;
        QTest::newRow("text t") << QByteArray(R"("t")") << true;
        QTest::newRow("number 1") << QByteArray("1") << true;
        // Text is trimmed and compared without case before it counts as true.
        QTest::newRow("text TRUE with blanks") << QByteArray(R"(" TRUE ")") << true;
        QTest::newRow("text 1") << QByteArray(R"("1")") << true;
        // Tolerance ends at the listed spellings: other words and other numbers read as false and
        // raise no error.
        QTest::newRow("text yes") << QByteArray(R"("yes")") << false;
        QTest::newRow("number 2") << QByteArray("2") << false;
        // The parser keeps 1.0 as a floating-point number, so it does not count as the integer 1.
        QTest::newRow("real 1.0") << QByteArray("1.0") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("map") << QByteArray("{}") << false;
    }
    void flagsAreReadTolerantly() {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        Json answer = openAnswer();
        // The parse result is dereferenced at once, so each row must hold valid JSON.
        answer["allowed"] = *json::parse(value);
        // The same value goes into a top-level flag and a capability, which holds both to one
        // reading rule.
        answer["workspaces"][0]["capabilities"]["can_reply"] = *json::parse(value);
        const auto context = KavelinAccessContext::fromRpc(answer);
        QCOMPARE(context.allowed, expected);
        QCOMPARE(context.workspaces.first().capabilities.canReply, expected);
        // Everything else in the answer is open, so the inbox follows the allowed flag.
        QCOMPARE(context.canMountOperationalInbox(), expected);
    }

    void decisionTable_data() {
        QTest::addColumn<QByteArray>("patch"); // merged into the open answer
        QTest::addColumn<bool>("inbox");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("strict"); // "" for none
        QTest::addColumn<QString>("selected");

        QTest::newRow("open") << QByteArray("{}") << true << false << "ws-1" << "ws-1";
        // Blanks around the selected id are trimmed before it is looked up in the list.
        QTest::newRow("selected id with blanks") << QByteArray(R"({"selected_workspace_id": "  ws-1 "})") << true
                                                 << false << "ws-1" << "ws-1";
        // The lookup respects case, so "WS-2" does not find "ws-2". The strict selection is then
        // empty, the lenient one falls back to the first entry "ws-1", and the inbox stays closed.
        QTest::newRow("selected id of another case") << QByteArray(R"({"selected_workspace_id": "WS-2"})") << false
                                                     << false << "" << "ws-1";
        QTest::newRow("selected id not listed") << QByteArray(R"({"selected_workspace_id": "ws-9"})") << false
                                                << false << "" << "ws-1";
        // The lenient selection still names "ws-1", yet the inbox stays closed: that fallback
        // alone does not grant entry.
        QTest::newRow("no selected id") << QByteArray(R"({"selected_workspace_id": null})") << false << false << ""
                                        << "ws-1";
        // A refusal leaves the selection intact: both lookups still find "ws-1", and only the
        // permissions are withdrawn.
        QTest::newRow("not allowed") << QByteArray(R"({"allowed": false})") << false << false << "ws-1" << "ws-1";
        QTest::newRow("not ok") << QByteArray(R"({"ok": "f"})") << false << false << "ws-1" << "ws-1";
        // The null replaces the open mode, as Json's update keeps null values and does not drop
        // the key. The mode then falls back to "denied", which fallbacksAndClosedContexts checks.
        QTest::newRow("mode fallback") << QByteArray(R"({"workspace_mode": null})") << false << false << "ws-1"
                                       << "ws-1";
        // The answer and the selected workspace must both be operational. Here the workspace alone
        // is pending, and neither the inbox nor the settings open.
        QTest::newRow("operational answer, pending workspace")
            << QByteArray(R"({"workspaces": [{"workspace_id": "ws-1", "mode": "pending_workspace_isolation",)"
                          R"( "capabilities": {"can_enter_kavelin": true, "can_view_inbox": true}}]})")
            << false << false << "ws-1" << "ws-1";
        // Pending isolation opens the settings instead of the inbox. Entry is the only capability
        // given, and "TRUE " passes through the tolerant flag reading.
        QTest::newRow("pending isolation")
            << QByteArray(R"({"workspace_mode": "pending_workspace_isolation", "workspaces": [{"workspace_id": "ws-1",)"
                          R"( "mode": "pending_workspace_isolation", "capabilities": {"can_enter_kavelin": "TRUE "}}]})")
            << false << true << "ws-1" << "ws-1";
        // Seeing the inbox does not stand in for entry, so the settings stay closed as well.
        QTest::newRow("pending isolation without entry")
            << QByteArray(R"({"workspace_mode": "pending_workspace_isolation", "workspaces": [{"workspace_id": "ws-1",)"
                          R"( "mode": "pending_workspace_isolation", "capabilities": {"can_view_inbox": true}}]})")
            << false << false << "ws-1" << "ws-1";
        // The reverse gap: entry is granted, as the number 1, but the inbox also needs
        // can_view_inbox.
        QTest::newRow("inbox without view capability")
            << QByteArray(R"({"workspaces": [{"workspace_id": "ws-1", "mode": "operational_workspace_scoped",)"
                          R"( "capabilities": {"can_enter_kavelin": 1}}]})")
            << false << false << "ws-1" << "ws-1";
        // Text in place of the map costs the workspace its capabilities but not its place in the
        // list, so the selection still finds it.
        QTest::newRow("capabilities not a map")
            << QByteArray(R"({"workspaces": [{"workspace_id": "ws-1", "mode": "operational_workspace_scoped",)"
                          R"( "capabilities": "all"}]})")
            << false << false << "ws-1" << "ws-1";
        // Numbers are turned into text on both sides, so 42 matches 42 and the id reads "42".
        QTest::newRow("numeric ids")
            << QByteArray(R"({"selected_workspace_id": 42, "workspaces": [{"workspace_id": 42,)"
                          R"( "mode": "operational_workspace_scoped", "capabilities": {"can_enter_kavelin": 1, "can_view_inbox": 1}}]})")
            << true << false << "42" << "42";
        // The answer still selects "ws-1", but with no entries there is nothing to match and no
        // first one to fall back to.
        QTest::newRow("empty list") << QByteArray(R"({"workspaces": []})") << false << false << "" << "";
    }
    void decisionTable() {
        QFETCH(QByteArray, patch);
        QFETCH(bool, inbox);
        QFETCH(bool, settings);
        QFETCH(QString, strict);
        QFETCH(QString, selected);
        Json answer = openAnswer();
        // update replaces top-level keys whole. A patch with workspaces therefore drops both
        // default entries and has to spell out mode and capabilities again.
        answer.update(*json::parse(patch));
        const auto context = KavelinAccessContext::fromRpc(answer);
        // A refusal by the server still counts as its answer, so this holds for the closed rows
        // too.
        QVERIFY(context.fromServer);
        QCOMPARE(context.canMountOperationalInbox(), inbox);
        QCOMPARE(context.canOpenWorkspaceSettings(), settings);
        QCOMPARE(context.selectedWorkspaceStrict() ? context.selectedWorkspaceStrict()->workspaceId : QString(), strict);
        QCOMPARE(context.selectedWorkspace() ? context.selectedWorkspace()->workspaceId : QString(), selected);
    }

    void workspacesAreDeduplicatedAndFiltered() {
        Json answer = openAnswer();
        // Seven entries leave two. "abc" and "ABC" repeat "AbC" when case is ignored, the plain
        // text is no map, and two entries have a blank or absent id. "xyz" stays, because a blank
        // name does not disqualify it.
        answer["workspaces"] = Json::array({Json{{"workspace_id", "AbC"}, {"workspace_name", "Premier"}},
                                            Json{{"workspace_id", "abc"}, {"workspace_name", "Doublon"}},
                                            "pas une carte",
                                            Json{{"workspace_id", "   "}},
                                            Json{{"workspace_name", "Sans id"}},
                                            Json{{"workspace_id", "xyz"}, {"workspace_name", "  "}},
                                            Json{{"workspace_id", "ABC"}}});
        const auto context = KavelinAccessContext::fromRpc(answer);
        QCOMPARE(context.workspaces.size(), 2);
        QCOMPARE(context.workspaces[0].workspaceId, QStringLiteral("AbC"));
        // The first of the duplicates wins, with its own spelling and name.
        QCOMPARE(context.workspaces[0].workspaceName, QStringLiteral("Premier"));
        QCOMPARE(context.workspaces[1].workspaceId, QStringLiteral("xyz"));
        // Fallbacks of a sparse entry.
        const KavelinWorkspaceContext &sparse = context.workspaces[1];
        // The name was blank and the other fields were absent. Mode and capabilities fall back to
        // the closed side, so a sparse entry grants nothing.
        QCOMPARE(sparse.workspaceName, QStringLiteral("Workspace"));
        QCOMPARE(sparse.role, QStringLiteral("member"));
        QCOMPARE(sparse.mode, QStringLiteral("denied"));
        QCOMPARE(sparse.workspaceSlug, QString());
        QCOMPARE(sparse.capabilities, KavelinCapabilities());
    }

    void noWorkspaceLooksAtTheRawAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("noWorkspace");
        // noWorkspace asks for a list that is present and empty, together with a selected id that
        // is absent or null.
        QTest::newRow("empty list, key absent") << QByteArray(R"({"workspaces": []})") << true;
        QTest::newRow("empty list, null id") << QByteArray(R"({"workspaces": [], "selected_workspace_id": null})") << true;
        // An empty text is not null in the raw answer, so the flag stays off, although the context
        // ends up without a selected id just as it does for null.
        QTest::newRow("empty list, empty id") << QByteArray(R"({"workspaces": [], "selected_workspace_id": ""})") << false;
        QTest::newRow("no list") << QByteArray(R"({})") << false;
        // The parsed list is empty here too, but the raw one had an entry, and the raw one
        // decides.
        QTest::newRow("list of skipped entries") << QByteArray(R"({"workspaces": [{"workspace_id": ""}]})") << false;
    }
    void noWorkspaceLooksAtTheRawAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, noWorkspace);
        const auto context = KavelinAccessContext::fromRpc(*json::parse(answer));
        QCOMPARE(context.noWorkspace, noWorkspace);
        QVERIFY(context.workspaces.isEmpty());
        QCOMPARE(context.selectedWorkspaceId, std::optional<QString>());
    }

    void fallbacksAndClosedContexts() {
        // An empty object still counts as an answer from the server, only one with every field at
        // its fallback. The payloads in the loop below are not objects and are treated
        // differently.
        const auto sparse = KavelinAccessContext::fromRpc(Json::object());
        QVERIFY(sparse.fromServer);
        QCOMPARE(sparse.reasonCode, QStringLiteral("denied"));
        QCOMPARE(sparse.productKey, QStringLiteral("kavelin"));
        QCOMPARE(sparse.workspaceMode, QStringLiteral("denied"));
        // A numeric reason is kept as text, while a blank product key counts as absent.
        const auto numericReason = KavelinAccessContext::fromRpc(Json{{"reason_code", 7}, {"product_key", "  "}});
        QCOMPARE(numericReason.reasonCode, QStringLiteral("7"));
        QCOMPARE(numericReason.productKey, QStringLiteral("kavelin"));

        // Whatever is not a JSON object gives the same context as an explicit failure. fromServer
        // then tells a refusal by the server from a payload that could not be used.
        for (const char *raw : {"[]", R"(["ok"])", "null", R"("ok")", "3"}) {
            const auto closed = KavelinAccessContext::fromRpc(*json::parse(raw));
            QCOMPARE(closed, KavelinAccessContext::fail(QStringLiteral("invalid_payload")));
            QVERIFY(!closed.fromServer);
        }
        const auto failed = KavelinAccessContext::fail(QStringLiteral("backend_unavailable"));
        QCOMPARE(failed.reasonCode, QStringLiteral("backend_unavailable"));
        // A failed context does not claim that the user has no workspace, since the server never
        // said so.
        QVERIFY(!failed.ok && !failed.allowed && !failed.noWorkspace);
        QVERIFY(!failed.canMountOperationalInbox() && !failed.canOpenWorkspaceSettings());
    }

    void inviteRule_data() {
        QTest::addColumn<bool>("appOwner");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("canInvite");
        // The app owner flag is enough by itself, whatever the role. Otherwise the owner flag and
        // the role "owner" are both needed, and the role is compared without blanks or case.
        QTest::newRow("app owner") << true << false << "agent" << true;
        QTest::newRow("owner") << false << true << " Owner " << true;
        QTest::newRow("owner flag, admin role") << false << true << "admin" << false;
        QTest::newRow("owner role without flag") << false << false << "owner" << false;
    }
    void inviteRule() {
        QFETCH(bool, appOwner);
        QFETCH(bool, owner);
        QFETCH(QString, role);
        QFETCH(bool, canInvite);
        // The rule depends on a single workspace, so the entry is parsed directly, without an
        // answer around it.
        const auto workspace = KavelinWorkspaceContext::fromMap(
            Json{{"workspace_id", "w"}, {"app_owner_mode", appOwner}, {"is_owner", owner}, {"workspace_role", role}});
        QCOMPARE(workspace.canInviteAgents(), canInvite);
    }
};

// Q_OBJECT is used inside a .cpp file here, so the moc output has to be included below, once the
// class is complete.
KAVELIN_TEST(AccessContextTest)
#include "access_context_test.moc"
