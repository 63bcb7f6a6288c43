/*
 * Checks which callbacks a conversation tile receives and which screen action each one ends up
 * running. A data row gives the conversation as JSON, whether capabilities are granted, and the
 * expected "callback=action" pairs. The slot builds a controller, passes recorders in place of
 * real screen actions, runs the callbacks that are set and joins the pairs it saw into one string.
 * Both the set of callbacks and their order have to match.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace tilecallbackstest {

const QString kWs = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f000000bb");

// The JSON is taken by value so it can be completed here. The id is overwritten with "c1", which
// the suffix check in the slot relies on, while a channel given by the data row is kept.
KavelinWorkspaceInboxItem item(Json conversation) {
    conversation["id"] = "c1";
    conversation["workspace_id"] = kWs.toStdString();
    if (!conversation.contains("channel")) conversation["channel"] = "whatsapp";
    return KavelinWorkspaceInboxItem::fromMap(
        Json{{"conversation", conversation}, {"contact", Json{{"phone_e164", "+237670001122"}}}}, kWs);
}

// Every screen action, each recording its own name and the row it was called for.
KavelinMatureConversationActions recordingActions(QStringList &calls) {
    const auto recorder = [&calls](const char *name) {
        // Captures stay in the lambda object, not in the coroutine frame, so the stored action has
        // to outlive the task it returns. The row is a by-value parameter and does live in the
        // frame.
        return [&calls, name](KavelinWorkspaceInboxItem row) -> Task<void> {
            calls << QString::fromLatin1(name) + QLatin1Char(':') + row.conversation->id;
            co_return;
        };
    };
    KavelinMatureConversationActions actions;
    actions.take = recorder("take");
    actions.assign = recorder("assign");
    actions.unassign = recorder("unassign");
    actions.setLabels = recorder("setLabels");
    actions.queueDelay = recorder("queueDelay");
    actions.markRead = recorder("markRead");
    actions.markUnread = recorder("markUnread");
    actions.archive = recorder("archive");
    actions.finishDirectly = recorder("finishDirectly");
    actions.block = recorder("block");
    actions.blacklist = recorder("blacklist");
    actions.deleteRequest = recorder("deleteRequest");
    actions.purgeConversation = recorder("purgeConversation");
    return actions;
}

} // namespace tilecallbackstest

// The tile's callbacks carry exactly the actions the row offers, each reaching its own screen
// action with the row.
class TileCallbacksTest final : public QObject {
    Q_OBJECT
private slots:
    void callbacksReachTheirActions_data() {
        QTest::addColumn<QByteArray>("conversation");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("expected"); // callback=action, in the tile's field order
        QTest::newRow("nothing granted") << QByteArray("{}") << false << QStringLiteral("purge=purgeConversation");
        // Two unread messages give markRead and no markUnread; with no assignee there is no
        // unassign.
        QTest::newRow("open whatsapp, unread")
            << QByteArray(R"({"unread_count":2})") << true
            << QStringLiteral("take=take finish=finishDirectly markRead=markRead assign=assign labels=setLabels "
                              "queueDelay=queueDelay archive=archive deleteConversation=deleteRequest "
                              "purge=purgeConversation blockNumber=block blacklistNumber=blacklist");
        // The left-hand names follow the row's state while the right-hand ones stay the same:
        // unarchive runs archive, unblockNumber runs block.
        QTest::newRow("assigned, archived, blocked, blacklisted")
            << QByteArray(R"({"assigned_agent_id":"ag1","is_archived":true,"is_blocked":true,"is_blacklisted":true})")
            << true
            << QStringLiteral("take=take markUnread=markUnread assign=assign unassign=unassign labels=setLabels "
                              "queueDelay=queueDelay unarchive=archive deleteConversation=deleteRequest "
                              "purge=purgeConversation unblockNumber=block unblacklistNumber=blacklist");
    }
    void callbacksReachTheirActions() {
        using namespace tilecallbackstest;
        QFETCH(QByteArray, conversation);
        QFETCH(bool, allowed);
        QFETCH(QString, expected);
        // The controller receives raw pointers to clock and filters, so both are declared before
        // it and destroyed after it.
        FakeClock clock;
        KavelinMatureFilterState filters(kWs);
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.workspaceId = kWs;
        inputs.repository = makeKavelinMatureInboxData(nullptr, clock, false);
        inputs.filters = &filters;
        inputs.clock = &clock;
        KavelinMatureWorkspaceController controller(std::move(inputs));
        // Without this the controller keeps its default capabilities, for which the first data row
        // expects purge alone.
        if (allowed)
            controller.capabilities = KavelinActionCapabilities::fromMap(
                Json{{"can_reply", true}, {"can_assign", true}, {"can_label", true}, {"can_archive", true},
                     {"can_block", true}, {"can_mark_unread", true}, {"can_delete_request", true}});

        QStringList calls;
        const ConversationTileCallbacks callbacks = buildKavelinMatureConversationCallbacks(
            item(*json::parse(conversation)), controller, recordingActions(calls));
        const std::pair<const char *, const ConversationTileCallbacks::Action *> plain[] = {
            {"take", &callbacks.take},
            {"finish", &callbacks.finish},
            {"markRead", &callbacks.markRead},
            {"markUnread", &callbacks.markUnread},
            {"assign", &callbacks.assign},
            {"unassign", &callbacks.unassign}};
        // A second table, because setLabels takes a point and does not fit the Action type. Its
        // call sits between the two loops, which keeps labels after unassign and before
        // queueDelay, as the expected strings have it.
        const std::pair<const char *, const ConversationTileCallbacks::Action *> rest[] = {
            {"queueDelay", &callbacks.queueDelay},
            {"archive", &callbacks.archive},
            {"unarchive", &callbacks.unarchive},
            {"deleteConversation", &callbacks.deleteConversation},
            {"purge", &callbacks.onPurgeConversationCache},
            {"blockNumber", &callbacks.blockNumber},
            {"unblockNumber", &callbacks.unblockNumber},
            {"blacklistNumber", &callbacks.blacklistNumber},
            {"unblacklistNumber", &callbacks.unblacklistNumber}};
        QStringList reached;
        // Clearing first makes the size check count this callback alone. For unarchive, calls then
        // holds "archive:c1", and the text before the colon gives "unarchive=archive". A failed
        // check returns from this lambda, so that pair is also missing from reached.
        const auto call = [&](const char *name, const std::function<Task<void>()> &run) {
            calls.clear();
            await(run());
            QCOMPARE(calls.size(), 1);
            QVERIFY2(calls.first().endsWith(QStringLiteral(":c1")), qPrintable(calls.first()));
            reached << QString::fromLatin1(name) + QLatin1Char('=') + calls.first().section(QLatin1Char(':'), 0, 0);
        };
        // An unset callback means the row does not offer the action; it is skipped here, and its
        // absence shows in the joined string.
        for (const auto &[name, action] : plain)
            if (*action) call(name, *action);
        if (callbacks.setLabels) call("labels", [&callbacks]() { return callbacks.setLabels(QPoint(4, 4)); });
        for (const auto &[name, action] : rest)
            if (*action) call(name, *action);
        QCOMPARE(reached.join(QLatin1Char(' ')), expected);
        QVERIFY(callbacks.tap); // tapping always selects
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it, or the
// meta-object code is missing at link time.
KAVELIN_TEST(TileCallbacksTest)
#include "tile_callbacks_test.moc"
