#include "support/test_registry.h"
#include "labels_fixture.h"

#include "feedback/conversation_feedback.h"
#include "inbox_sync/inbox_sync_filter.h"
#include "labels/conversation_labels_repo.h"
#include "labels/conversation_labels_support.h"
#include "labels/queue_form_label_revision.h"
#include "inbox_mutations/conversation_mutation_lane.h"
#include "assignment_widgets/conversation_labels_launcher.h"
#include "assignment_widgets/conversation_labels_sheet.h"
#include "assignment_widgets/conversation_labels_view.h"
#include "standin/rpc/chat_rpcs.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_glass_button.h"

#include <QDir>
#include <QTest>
#include <QToolButton>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace labels_fixture;

namespace labelspickertest {

// The row's own id is "c1" whatever conversation a test opens; the conversation id is passed
// beside it. Without ids and labels the row counts as having no label information.
InboxConversationLocal row(const QString &channel, QStringList ids = {}, QString labels = {}) {
    InboxConversationLocalFields fields;
    fields.id = QStringLiteral("c1");
    fields.channel = channel;
    fields.labelIds = std::move(ids);
    fields.labels = std::move(labels);
    return InboxConversationLocal(std::move(fields));
}

// The channel normalizer is handed in as a function. The repo comes by reference, and the tests
// declare it before the support so that it is destroyed after it.
ConversationLabelsSupport support(ConversationLabelsRepo &repo) {
    return ConversationLabelsSupport(repo, [](const QString &channel) { return inboxSyncNormalizeChannel(channel); });
}

// Keeps the order of the groups, so comparing the result also checks how they are sorted.
QStringList groupIds(const QList<ConversationLabelGroup> &groups) {
    QStringList ids;
    for (const ConversationLabelGroup &group : groups) ids << group.id;
    return ids;
}

// The plain request: no deferred state, so the opening state is taken as final, and no save
// function, so a save goes to the backend. It holds a bare pointer to the repo, which must outlive
// the sheet made from it.
ConversationLabelsSheetRequest requestFor(ConversationLabelsRepo &repo, const QString &conversation, const QString &channel,
                                          QStringList ids = {}) {
    ConversationLabelsSheetRequest request;
    request.conversationId = conversation;
    request.channel = channel;
    request.initialLabelIds = std::move(ids);
    request.repository = &repo;
    return request;
}

// The folder is under the system's temporary directory and stays after the run; mkpath also
// succeeds when it is already there.
QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/labels"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace labelspickertest

// Lets a test table hold this type in a column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<Json>)

// The labels popup: what it opens on, the sheet's loads, deferred state and saves, the
// launcher's single slot and wait, the page's outside taps, and its renders.
class LabelsPickerTest final : public QObject {
    Q_OBJECT

private slots:
    // The order of choice is the meta's channel, then the row's, then the tab's, then
    // "webvisitor". An empty text and "all" name no channel, so they pass the choice on: row "all"
    // with tab "fb_messenger" ends as "messenger". Names are trimmed and normalized on the way, as
    // " visitors " to "webvisitor".
    void channelForAConversation_data() {
        QTest::addColumn<QString>("rowChannel");
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<std::optional<Json>>("meta");
        QTest::addColumn<QString>("expected");
        QTest::newRow("row") << "WhatsApp" << true << "members" << std::optional<Json>() << "whatsapp";
        QTest::newRow("row alias") << " visitors " << true << "members" << std::optional<Json>() << "webvisitor";
        QTest::newRow("empty row, tab") << "" << true << "members" << std::optional<Json>() << "members";
        QTest::newRow("empty row, tab all") << "" << true << "all" << std::optional<Json>() << "webvisitor";
        QTest::newRow("no row") << "" << false << "support" << std::optional<Json>() << "members";
        QTest::newRow("meta wins") << "whatsapp" << true << "all" << std::optional<Json>(Json{{"channel", "messenger"}}) << "messenger";
        // A meta that is present but has a null channel differs from no meta at all, yet both must
        // fall back to the row.
        QTest::newRow("meta null channel") << "whatsapp" << true << "all" << std::optional<Json>(Json{{"channel", nullptr}}) << "whatsapp";
        QTest::newRow("row all, tab") << "all" << true << "fb_messenger" << std::optional<Json>() << "messenger";
    }
    void channelForAConversation() {
        using namespace labelspickertest;
        QFETCH(QString, rowChannel);
        QFETCH(bool, hasRow);
        QFETCH(QString, tab);
        QFETCH(std::optional<Json>, meta);
        QFETCH(QString, expected);
        // No Backend is needed: the channel follows from the arguments alone, without a request.
        ConversationLabelsRepo repo;
        const ConversationLabelsSupport s = support(repo);
        const InboxConversationLocal local = row(rowChannel);
        QCOMPARE(s.labelsChannelForConversation(hasRow ? &local : nullptr, tab, meta ? json::View(*meta) : json::View()), expected);
    }

    void idsFromTheRowAndTheMeta_data() {
        QTest::addColumn<QString>("labelsJson");
        QTest::addColumn<QStringList>("expected");
        // Objects and texts both give ids, and the second "x" is dropped as a duplicate. A bare 7
        // or null is skipped, while a number under "id", as in the next row, is kept as the text
        // "5".
        QTest::newRow("objects and texts") << R"([{"label_id":"x"},"y",{"id":"x"},7,null])" << QStringList{"x", "y"};
        QTest::newRow("id before label_id") << R"([{"id":"a","label_id":"b"},{"id":5}])" << QStringList{"a", "5"};
        QTest::newRow("blank") << "   " << QStringList{};
        QTest::newRow("not a list") << R"({"id":"a"})" << QStringList{};
        // Text that cannot be parsed gives an empty list, not an exception, so a damaged row can
        // still open the popup.
        QTest::newRow("broken") << R"([{"id":)" << QStringList{};
    }
    void idsFromTheRowAndTheMeta() {
        QFETCH(QString, labelsJson);
        QFETCH(QStringList, expected);
        QCOMPARE(ConversationLabelsSupport::extractLabelIdsFromLabelsJson(labelsJson), expected);
        // The row's ids come first; its labels JSON only when it has none.
        const InboxConversationLocal withIds = labelspickertest::row(QStringLiteral("whatsapp"), {" b ", "", "b", "c"}, labelsJson);
        // Ids are trimmed, then blanks and repeats are dropped: " b ", "", "b", "c" leaves "b",
        // "c". The labels JSON differs from row to row of the table but must not change this
        // result.
        QCOMPARE(ConversationLabelsSupport::resolveLocalInitialLabelIds(&withIds), (QStringList{"b", "c"}));
        const InboxConversationLocal without = labelspickertest::row(QStringLiteral("whatsapp"), {}, labelsJson);
        QCOMPARE(ConversationLabelsSupport::resolveLocalInitialLabelIds(&without), expected);
        QVERIFY(ConversationLabelsSupport::resolveLocalInitialLabelIds(nullptr).isEmpty());
    }

    void metaIdsAndWhenToAsk() {
        using namespace labelspickertest;
        // Three places are read in turn, label_id, labels_ids, then labels, and joined without
        // repeats; nulls in the lists are skipped. Here "a" comes twice and is kept once.
        const Json meta = Json{{"label_id", "a"}, {"labels_ids", Json::array({"a", "b", nullptr})},
                               {"labels", Json::array({Json{{"label_id", "c"}}, nullptr})}};
        QCOMPARE(ConversationLabelsSupport::extractLabelIdsFromMeta(meta), (QStringList{"a", "b", "c"}));
        // The meta is read more strictly than the row: a bare text inside its labels throws, while
        // the same text in a row's labels JSON counts as an id.
        QVERIFY_THROWS_EXCEPTION(ConversationLabelsMetaError,
                                 ConversationLabelsSupport::extractLabelIdsFromMeta(Json{{"labels", Json::array({"x"})}}));

        ConversationLabelsRepo repo;
        const ConversationLabelsSupport s = support(repo);
        // Two separate questions about one row: whether the conversation's meta must be fetched,
        // and whether the popup needs a deferred state at all. In these cases a fetch goes with a
        // deferred state, but not the other way round.
        struct Case {
            const char *name;
            std::optional<InboxConversationLocal> row;
            bool fetchMeta;
            bool deferred;
        };
        // Ids alone are not enough: the row with "l1" but no channel still asks for the meta. A
        // blank labels text means unknown and asks too. "[]" is an answer without ids, so the meta
        // is not fetched, but the state is still deferred.
        const QList<Case> cases = {
            {"no row", std::nullopt, true, true},
            {"WhatsApp with ids", row(QStringLiteral("whatsapp"), {"l1"}), false, false},
            {"tab all row", row(QStringLiteral(""), {"l1"}), true, true},
            {"blank labels JSON", row(QStringLiteral("whatsapp"), {}, QStringLiteral(" ")), true, true},
            {"labels JSON without ids", row(QStringLiteral("whatsapp"), {}, QStringLiteral("[]")), false, true},
            {"labels JSON with ids", row(QStringLiteral("whatsapp"), {}, QStringLiteral(R"(["l1"])")), false, false},
        };
        for (const Case &c : cases) {
            // An absent row is passed as a null pointer, which both functions accept.
            const InboxConversationLocal *local = c.row ? &*c.row : nullptr;
            QVERIFY2(s.shouldFetchConversationMeta(local) == c.fetchMeta, c.name);
            QVERIFY2(s.shouldResolveDeferredOpenState(local) == c.deferred, c.name);
        }
        const InboxConversationLocal whatsapp = row(QStringLiteral("whatsapp"), {"l1"});
        QCOMPARE(s.resolveImmediateOpenState(&whatsapp, QStringLiteral("all")), (ConversationLabelsOpenState{"whatsapp", {"l1"}}));
    }

    void deferredStateAndPayloadFromTheBackend() {
        using namespace labelspickertest;
        Backend backend;
        // Backend installs the label calls only; a deferred state that is really resolved needs
        // the chat calls as well.
        standin::installChatRpcs(*backend.server);
        ConversationLabelsRepo repo(backend.clock);
        const ConversationLabelsSupport s = support(repo);

        // No label information on the row: the meta names the channel, the view the ids.
        const ConversationLabelsOpenState state =
            await(s.resolveDeferredOpenState(QStringLiteral("c2"), row(QStringLiteral("whatsapp")), QStringLiteral("members")));
        // The row built above has the id "c1", which holds l1 alone. Getting l1 and l3 shows that
        // the conversation id passed in, "c2", is the one looked up.
        QCOMPARE(state, (ConversationLabelsOpenState{"whatsapp", {"l1", "l3"}}));
        // A conversation the view does not hold: nothing, without failing; the tab gives the channel.
        const ConversationLabelsOpenState unknown =
            await(s.resolveDeferredOpenState(QStringLiteral("nope"), std::nullopt, QStringLiteral("members")));
        QCOMPARE(unknown, (ConversationLabelsOpenState{"members", {}}));
        // A conversation of the other workspace and a blank id both give an empty list, not an
        // error.
        QVERIFY(await(ConversationLabelsSupport::fetchConversationLabelIds(QStringLiteral("cforeign"))).isEmpty());
        QVERIFY(await(ConversationLabelsSupport::fetchConversationLabelIds(QStringLiteral(" "))).isEmpty());

        // Payload: the known labels in the given order, unknown ids skipped.
        const QList<Json> payload = await(s.resolveImmediateLabelPayload(QStringLiteral("whatsapp"), {"l3", "zz", "l1"}));
        QCOMPARE(payload.size(), 2);
        QCOMPARE(json::string(payload[0]["id"]), QStringLiteral("l3"));
        QCOMPARE(json::string(payload[1]["id"]), QStringLiteral("l1"));

        // The patch writes ids, JSON and the first label's name and colour; an empty one clears them.
        const InboxConversationLocal patched = ConversationLabelsSupport::applyLocalLabelsPatch(row(QStringLiteral("whatsapp")), {"l3", "l1"}, payload);
        QCOMPARE(patched.fields().labelIds, (QStringList{"l3", "l1"}));
        QCOMPARE(ConversationLabelsSupport::extractLabelIdsFromLabelsJson(patched.fields().labels), (QStringList{"l3", "l1"}));
        QCOMPARE(patched.fields().labelName, std::optional<QString>(QStringLiteral("Étiquette l3")));
        QCOMPARE(patched.fields().labelColor, std::optional<QString>(QStringLiteral("#112233")));
        // Starts from the patched row, whose name and colour are set, so that clearing has
        // something to remove. The labels become "[]" and not blank: a blank text would make the
        // next opening fetch the meta again.
        const InboxConversationLocal cleared = ConversationLabelsSupport::applyLocalLabelsPatch(patched, {}, {});
        QCOMPARE(cleared.fields().labels, QStringLiteral("[]"));
        QVERIFY(!cleared.fields().labelName && !cleared.fields().labelColor);
    }

    void sheetShowsMemoryAtOnceThenTheBackend() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        // Nothing in memory: the spinner, then the chips; Save waits for them.
        ConversationLabelsSheet first(requestFor(repo, QStringLiteral("c1"), QStringLiteral("whatsapp"), {"l1"}), 563.2, 600, backend.clock);
        // start() only begins the load. The answer needs the event loop, which spinUntil() runs,
        // so the two checks that follow see the sheet before any data has arrived.
        first.start();
        QVERIFY(first.isLoading());
        QVERIFY(!first.canSave());
        QVERIFY(spinUntil([&]() { return !first.isLoading(); }));
        // Groups come by sort order from high to low: 30, 20, 10, 1. An empty group is still
        // listed, but it adds no chip, so the count below is the four labels l1 to l4.
        QCOMPARE(groupIds(first.groups()), (QStringList{"gv2", "gv1", "gm1", "gempty"}));
        QVERIFY(first.canSave());
        QCOMPARE(first.surface()->body()->chips().size(), 4);
        // In memory and fresh: chips and Save at once, no spinner.
        ConversationLabelsSheet second(requestFor(repo, QStringLiteral("c1"), QStringLiteral("visitors")), 563.2, 600, backend.clock);
        // This sheet asks for "visitors" although the first one loaded "whatsapp": both channels
        // are served by the same catalog in memory.
        second.start();
        QVERIFY(!second.isLoading());
        QVERIFY(second.canSave());
        QVERIFY(second.surface()->saveButton()->isEnabled());
        // Stale: the chips at once, the spinner while the refresh runs, then the refreshed chips.
        backend.server->updateRows(QStringLiteral("labels"), [](const Json &r) { return json::string(r["id"]) == QLatin1String("l3"); },
                                   Json{{"name", "Rappel"}}, QStringLiteral("chat"));
        // The clock counts microseconds, so this is 601 seconds, enough to make the catalog stale.
        // The rename above was done on the server, so it cannot show until the refresh has
        // answered.
        backend.clock.advance(601'000'000);
        ConversationLabelsSheet third(requestFor(repo, QStringLiteral("c1"), QStringLiteral("whatsapp")), 563.2, 600, backend.clock);
        third.start();
        // The old catalog is still used while stale, so four groups are there before the event
        // loop has run.
        QCOMPARE(third.groups().size(), 4);
        QVERIFY(spinUntil([&]() { return !third.isLoading(); }));
        QCOMPARE(third.groups().front().labels.front().name, QStringLiteral("Rappel"));
    }

    void deferredStateSwitchesTheChannelAndKeepsTouchedSelections() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        // Copies share one state: completing this object also completes the copy placed in the
        // request.
        SharedCompletion<ConversationLabelsOpenState> deferred;
        ConversationLabelsSheetRequest request = requestFor(repo, QStringLiteral("c1"), QStringLiteral("webvisitor"), {"l3"});
        request.deferred = deferred;
        ConversationLabelsSheet sheet(request, 563.2, 600, backend.clock);
        sheet.start();
        QVERIFY(!sheet.isOpeningStateReady());
        sheet.toggle(QStringLiteral("l4")); // the user acts before the backend answered
        // The members catalog replaces the first load, whose answer arrives later and is dropped.
        deferred.complete({QStringLiteral("members"), {QStringLiteral("l4"), QStringLiteral("l9")}});
        // start() began load 1 and the change of channel began load 2. The number is already 2
        // here, without spinning, because complete() resumes the sheet directly.
        QCOMPARE(sheet.loadGeneration(), quint64(2));
        // Also waits until the first load has reached the repo. Otherwise the checks below could
        // pass merely because its answer had not arrived yet.
        QVERIFY(spinUntil([&]() { return !sheet.isLoading() && repo.peekCatalogSnapshot(QStringLiteral("visitors")); }));
        QCOMPARE(sheet.activeChannel(), QStringLiteral("members"));
        QCOMPARE(groupIds(sheet.groups()), QStringList{"gm1"});
        // The user has touched the selection, so the late ids do not replace it and l9 is not
        // added. They become the baseline instead, which records what the backend holds.
        QCOMPARE(sheet.selected(), (QStringList{"l3", "l4"}));
        QCOMPARE(sheet.baseline(), (QStringList{"l4", "l9"}));
        QVERIFY(sheet.canSave());

        // A deferred state that fails: the verification message, Save impossible for good.
        SharedCompletion<ConversationLabelsOpenState> failing;
        ConversationLabelsSheetRequest broken = requestFor(repo, QStringLiteral("c1"), QStringLiteral("members"));
        broken.deferred = failing;
        ConversationLabelsSheet verify(broken, 563.2, 600, backend.clock);
        verify.start();
        failing.fail(std::make_exception_ptr(ConversationLabelsMetaError("labels")));
        QCOMPARE(verify.message(), std::optional<QString>(ConversationLabelsSheet::kVerifyFailed));
        // retry() does not lift the block: with the real labels unknown, a save could overwrite
        // them. The save() below must therefore start nothing.
        verify.retry();
        QVERIFY(!verify.canSave());
        verify.save();
        QVERIFY(!verify.isSaving());
    }

    // A save of the workspace's own road that fails: only the workspace's own rule is said as it
    // is; any other failure, a server text naming Queue Delay included, is the general refusal.
    void aFailedOwnSaveSaysOnlyTheWorkspaceRule_data() {
        // The number chooses which exception the save function throws; all three texts contain
        // "Queue Delay", so the type has to decide what is shown, not the wording.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        // The same sentence is written again in the throw of kind 0 below; change both together.
        const QString rule = QStringLiteral("L'étiquette Queue Delay est pilotée par l'entrée QDL. Utilisez l'action « Queue Delay / QDL ».");
        QTest::newRow("the workspace's rule") << 0 << rule;
        QTest::newRow("a server refusal naming Queue Delay") << 1 << QString(ConversationLabelsSheet::kSaveFailed);
        QTest::newRow("an exception naming Queue Delay") << 2 << QString(ConversationLabelsSheet::kSaveFailed);
    }
    void aFailedOwnSaveSaysOnlyTheWorkspaceRule() {
        using namespace labelspickertest;
        QFETCH(int, kind);
        QFETCH(QString, shown);
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        ConversationLabelsSheetRequest request = requestFor(repo, QStringLiteral("c1"), QStringLiteral("whatsapp"));
        ConversationLabelGroup group;
        group.id = QStringLiteral("g1");
        group.name = QStringLiteral("Suivi");
        // With its own catalog and its own save function the sheet does neither through the
        // backend.
        request.catalog = QList<ConversationLabelGroup>{group};
        request.save = [kind](QStringList) -> Task<void> {
            using namespace kavelin::workspace_actions;
            if (kind == 0)
                throw KavelinWorkspaceRuleRefusal(
                    QStringLiteral("L'étiquette Queue Delay est pilotée par l'entrée QDL. Utilisez l'action « Queue Delay / QDL »."));
            if (kind == 1) throw KavelinWorkspaceActionRefused(QStringLiteral("permission denied for table queue_delay (Queue Delay)"));
            throw std::runtime_error("Queue Delay label lookup failed at 10.0.0.7");
            // Not reached, but it makes the lambda a coroutine. The exception then travels inside
            // the task and comes out where the sheet awaits it, not at the call.
            co_return;
        };
        ConversationLabelsSheet sheet(request, 563.2, 600, backend.clock);
        sheet.start();
        QVERIFY(spinUntil([&]() { return sheet.canSave(); }));
        sheet.save();
        QVERIFY(spinUntil([&]() { return !sheet.isSaving(); }));
        QCOMPARE(sheet.message(), std::optional<QString>(shown));
    }

    void savesInTheLaneAndKeepsTheSelectionOnFailure() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        QStringList saved;
        ConversationLabelsSheet sheet(requestFor(repo, QStringLiteral("c2"), QStringLiteral("whatsapp"), {"l1", "l3"}), 563.2, 600, backend.clock);
        connect(&sheet, &ConversationLabelsSheet::saved, this, [&](const QStringList &ids) { saved = ids; });
        sheet.start();
        QVERIFY(spinUntil([&]() { return sheet.canSave(); }));
        // Both counters are shared by the whole process and earlier tests may have moved them, so
        // the checks compare with the values read here and not with fixed numbers.
        const int revision = QFormLabelRevision::instance().changed();
        const int laneRevision = ConversationMutationLane::instance().revision(QStringLiteral("c2"));
        // Unchanged still saves.
        sheet.save();
        // Checked before the event loop runs: the sheet is busy from the call on, and Close and
        // Clear are disabled until the answer comes.
        QVERIFY(sheet.isSaving());
        QVERIFY(!sheet.surface()->closeButton()->isEnabled());
        QVERIFY(!sheet.surface()->clearButton()->isEnabled());
        sheet.toggle(QStringLiteral("l2")); // no effect while saving
        QVERIFY(spinUntil([&]() { return !saved.isEmpty(); }));
        QCOMPARE(saved, (QStringList{"l1", "l3"}));
        // One request for the one save, even though the selection had not changed. The form
        // counter and the lane counter of this conversation then each go up by one.
        QCOMPARE(backend.calls("set_conversation_labels_v1"), 1);
        QCOMPARE(QFormLabelRevision::instance().changed(), revision + 1);
        QCOMPARE(ConversationMutationLane::instance().revision(QStringLiteral("c2")), laneRevision + 1);

        // Another workspace's conversation: refused; the message in place of the chips, the
        // selection kept; "Réessayer" brings the chips back as they were.
        ConversationLabelsSheet refused(requestFor(repo, QStringLiteral("cforeign"), QStringLiteral("whatsapp")), 563.2, 600, backend.clock);
        bool closed = false;
        connect(&refused, &ConversationLabelsSheet::saved, this, [&]() { closed = true; });
        refused.start();
        // No wait is needed before toggle() and save(): the first sheet has left a fresh whatsapp
        // catalog in memory, so Save is possible straight after start().
        refused.toggle(QStringLiteral("l2"));
        refused.save();
        QVERIFY(spinUntil([&]() { return !refused.isSaving(); }));
        QVERIFY(!closed);
        QCOMPARE(refused.message(), std::optional<QString>(ConversationLabelsSheet::kSaveFailed));
        QVERIFY(refused.surface()->body()->findChild<QWidget *>(QStringLiteral("conversation_labels_message")));
        QCOMPARE(refused.selected(), QStringList{"l2"});
        // A refused save does not count: the form counter still shows just the first sheet's save.
        QCOMPARE(QFormLabelRevision::instance().changed(), revision + 1);
        refused.retry();
        QVERIFY(spinUntil([&]() { return !refused.isLoading(); }));
        QVERIFY(!refused.message());
        QCOMPARE(refused.selected(), QStringList{"l2"});

        // Closed while saving: the save ends and counts, nobody hears of it.
        ConversationLabelsSheet gone(requestFor(repo, QStringLiteral("c1"), QStringLiteral("whatsapp"), {"l1"}), 563.2, 600, backend.clock);
        bool heard = false;
        connect(&gone, &ConversationLabelsSheet::saved, this, [&]() { heard = true; });
        gone.start();
        gone.save();
        gone.markClosed();
        // A closed sheet sends no signal to wait for, so the counter tells when the save has
        // ended. It is two above the start: the first sheet's save and this one, the refused one
        // adding nothing.
        QVERIFY(spinUntil([&]() { return QFormLabelRevision::instance().changed() == revision + 2; }));
        QVERIFY(!heard);
    }

    void launcherHasOneSlotAndWaitsForTheDeferredState() {
        using namespace labelspickertest;
        Backend backend;
        standin::installChatRpcs(*backend.server);
        ConversationLabelsRepo repo(backend.clock);
        ConversationLabelsSupport s = support(repo);
        // Puts the catalog in memory before the popup is opened.
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("whatsapp")));
        ConversationLabelsLauncher launcher(s, backend.clock);
        // Replaces the wait before opening with one that ends at once, so the popup is presented
        // within the call and can be checked on the next line.
        launcher.setWaitForStability([]() -> Task<void> { co_return; });
        SharedCompletion<std::optional<QStringList>> answer;
        std::optional<ConversationLabelsSheetRequest> asked;
        int presented = 0;
        // Stands in for the window: it notes the request and stays open until the test completes
        // "answer". That variable is captured by reference, so giving it a new completion later
        // sets what the next popup waits for.
        launcher.setPresent([&](QWidget *, ConversationLabelsSheetRequest request) -> Task<std::optional<QStringList>> {
            asked = request;
            ++presented;
            std::optional<QStringList> ids = co_await answer;
            co_return ids;
        });
        QWidget context;
        struct Saved {
            QString channel;
            QStringList ids;
            QList<Json> payload;
        };
        std::optional<Saved> saved;
        ConversationLabelsLauncher::OnSaved onSaved = [&](QString channel, QStringList ids, QList<Json> payload) -> Task<void> {
            saved = Saved{channel, ids, payload};
            co_return;
        };
        // A row without label information: a deferred state runs beside the popup.
        auto first = launcher.openConversationLabels(std::nullopt, &context, row(QStringLiteral("whatsapp")), QStringLiteral(" c2 "),
                                                     QPointF(900, 100), onSaved, QStringLiteral("all"));
        // The id was passed as " c2 " and takes the slot as "c2", trimmed.
        QCOMPARE(presented, 1);
        QVERIFY(asked->deferred);
        QCOMPARE(asked->channel, QStringLiteral("whatsapp"));
        QCOMPARE(ConversationLabelsLauncher::activeConversationIds(), QSet<QString>{"c2"});
        // Another conversation meanwhile: ignored, nothing shown.
        auto second = launcher.openConversationLabels(std::nullopt, &context, row(QStringLiteral("members")), QStringLiteral("c1"),
                                                      QPointF(), onSaved, QStringLiteral("all"));
        // The slot belongs to the launcher as a whole, not to one conversation: "c1" is turned
        // away while "c2" is open.
        QCOMPARE(presented, 1);
        // Lets the deferred state finish before the popup closes, so that this first case needs no
        // timed wait.
        QVERIFY(spinUntil([&]() { return asked->deferred->isDone(); }));
        // The popup's answer is cleaned before the call-back: " l3 ", "l3", "l1" becomes "l3",
        // "l1", with one payload entry for each.
        answer.complete(QStringList{" l3 ", "l3", "l1"});
        QVERIFY(spinUntil([&]() { return saved.has_value(); }));
        QCOMPARE(saved->channel, QStringLiteral("whatsapp"));
        QCOMPARE(saved->ids, (QStringList{"l3", "l1"}));
        QCOMPARE(saved->payload.size(), 2);
        QVERIFY(ConversationLabelsLauncher::activeConversationIds().isEmpty());

        // The deferred state still running when the popup closed: waited for 160 ms, then the
        // immediate channel.
        SharedCompletion<std::optional<QStringList>> closedWith;
        answer = closedWith;
        saved.reset();
        // Never completed, so a launcher that waited for it without a limit would hang here.
        SharedCompletion<ConversationLabelsOpenState> never;
        launcher.setResolveDeferred([never](QString, std::optional<InboxConversationLocal>, QString) -> Task<ConversationLabelsOpenState> {
            ConversationLabelsOpenState state = co_await never;
            co_return state;
        });
        auto third = launcher.openConversationLabels(std::nullopt, &context, row(QStringLiteral("whatsapp")), QStringLiteral("c2"),
                                                     QPointF(), onSaved, QStringLiteral("members"));
        QCOMPARE(presented, 2);
        // Closing resumes the launcher inside this call, so its wait starts before the clock
        // moves. The two steps below, 159 ms and 1 ms, then land just before and exactly on the
        // limit.
        closedWith.complete(QStringList{"l1"});
        backend.clock.advance(159'000);
        QVERIFY(!saved);
        backend.clock.advance(1'000);
        QVERIFY(spinUntil([&]() { return saved.has_value(); }));
        // The channel is the row's, not that of the "members" tab, which comes after the row.
        QCOMPARE(saved->channel, QStringLiteral("whatsapp"));
        QCOMPARE(saved->ids, QStringList{"l1"});
        // Closed without a save: no call-back, the slot freed.
        SharedCompletion<std::optional<QStringList>> dismissed;
        answer = dismissed;
        saved.reset();
        // This row has a channel and an id, so it needs no deferred state and the endless one set
        // above plays no part.
        auto fourth = launcher.openConversationLabels(std::nullopt, &context, row(QStringLiteral("whatsapp"), {"l1"}), QStringLiteral("c2"),
                                                      QPointF(), onSaved, QStringLiteral("members"));
        // No value means closed without saving. There is no call-back to wait for, so the freed
        // slot shows that the launcher has finished.
        dismissed.complete(std::nullopt);
        QVERIFY(spinUntil([&]() { return ConversationLabelsLauncher::activeConversationIds().isEmpty(); }));
        QVERIFY(!saved);
        // The four named handles keep their tasks until the end of the test; these lines only
        // quiet the warning for unused variables.
        Q_UNUSED(first);
        Q_UNUSED(second);
        Q_UNUSED(third);
        Q_UNUSED(fourth);
    }

    void launcherFailureEndsInTheNotice() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        ConversationLabelsSupport s = support(repo);
        ConversationLabelsLauncher launcher(s, backend.clock);
        launcher.setWaitForStability([]() -> Task<void> { co_return; });
        launcher.setPresent([](QWidget *, ConversationLabelsSheetRequest) -> Task<std::optional<QStringList>> {
            throw std::runtime_error("no window");
            // Not reached; it makes the lambda a coroutine, so the throw becomes a failed task
            // that the launcher meets when it awaits it.
            co_return std::nullopt;
        });
        QStringList notices;
        ConversationFeedback::instance().registerPresenter(QStringLiteral("c1"), [&](const QString &message, auto, auto, auto) {
            notices << message;
        });
        QWidget context;
        // The await itself must not throw: the launcher turns the failure into a notice. The save
        // call-back is left empty, as nothing gets saved.
        await(launcher.openConversationLabels(std::nullopt, &context, row(QStringLiteral("whatsapp"), {"l1"}), QStringLiteral("c1"),
                                              QPointF(), {}, QStringLiteral("all")));
        // The feedback object outlives this test, while the presenter writes into the local list,
        // so it is removed before the list goes away.
        ConversationFeedback::instance().unregisterPresenter(QStringLiteral("c1"));
        QCOMPARE(notices, QStringList{ConversationLabelsLauncher::kOpenFailed});
        // The slot must be freed after a failure too, or later openings would be ignored.
        QVERIFY(ConversationLabelsLauncher::activeConversationIds().isEmpty());
    }

    void pageClosesOnATapOutsideUnlessSaving() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        // With the catalog in memory Save is possible right after start(). Without it the save()
        // below would not begin, and the first tap would close the page.
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("whatsapp")));
        ConversationLabelsPage page(requestFor(repo, QStringLiteral("c1"), QStringLiteral("whatsapp"), {"l1"}), QSize(1280, 800), backend.clock);
        page.sheet()->start();
        int dismissed = 0;
        connect(&page, &ConversationLabelsPage::dismissed, this, [&]() { ++dismissed; });
        // 563.2 is 0.44 of the 1280 given as the page's width.
        QCOMPARE(page.placement().width, 563.2);
        page.sheet()->save();
        page.tapOutside();
        QCOMPARE(dismissed, 0);
        QVERIFY(spinUntil([&]() { return !page.sheet()->isSaving(); }));
        page.tapOutside();
        // Exactly one: the tap made during the save was dropped, not kept for later, and the
        // finished save did not send the signal itself.
        QCOMPARE(dismissed, 1);
    }

    // The hash is optional. A text that is not a hex colour, or an empty one, falls back to
    // #4f46e5. The expected names begin with the alpha, ff for opaque.
    void chipColoursAndLooks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with hash") << "#22C55E" << "#ff22c55e";
        QTest::newRow("without hash") << "22C55E" << "#ff22c55e";
        QTest::newRow("not hex") << "#vert" << "#ff4f46e5";
        QTest::newRow("empty") << "" << "#ff4f46e5";
    }
    void chipColoursAndLooks() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ConversationLabelChip::chipColor(text).name(QColor::HexArgb), expected);
        const QColor label(0x22, 0xC5, 0x5E);
        const ConversationLabelChipLook light = ConversationLabelChip::look(label, true, QColor(Qt::white));
        QCOMPARE(light.borderWidth, 1.4);
        QVERIFY(light.shadows.isEmpty());
        // alphaF() gives a float, hence the f: QCOMPARE wants both sides of one type, and it
        // compares floats with a tolerance, which the rounding of a stored alpha needs.
        QCOMPARE(light.border.alphaF(), 0.85f);
        const ConversationLabelChipLook dark = ConversationLabelChip::look(label, false, QColor(18, 20, 22));
        QCOMPARE(dark.borderWidth, 1.0);
        QCOMPARE(dark.shadows.size(), 1);
    }

    void rendersInEveryLook() {
        using namespace labelspickertest;
        Backend backend;
        ConversationLabelsRepo repo(backend.clock);
        await(repo.snapshotCatalogStaleWhileRevalidate(QStringLiteral("whatsapp")));
        const QString dir = renderDir();
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = kavelinThemeModeName(mode);
            struct Shot {
                const char *name;
                std::function<ConversationLabelsViewState()> state;
            };
            // Builds a new state at each call, with its own copy of the groups, so a shot can
            // change or clear it without touching the repo or the next shot.
            auto chips = [&]() {
                ConversationLabelsViewState state;
                state.groups = repo.peekCatalogSnapshot(QStringLiteral("whatsapp"))->groups;
                // One colour lacks its hash on purpose of coverage: chips accept both forms. The
                // remainder below keeps the index within the five colours.
                const QStringList colours = {"#E33B59", "#22C55E", "F59E0B", "#3B82F6", "#A855F7"};
                int next = 0;
                for (ConversationLabelGroup &group : state.groups)
                    for (ConversationLabel &label : group.labels) label.colorHex = colours[next++ % colours.size()];
                // Index 1 is gv1, the second of the four groups. The long name goes beyond what
                // the seeded names need, so the drawing also covers a wide chip.
                state.groups[1].labels.append(ConversationLabel{QStringLiteral("long"), QStringLiteral("Relance après la livraison du colis express"), QStringLiteral("#0EA5E9")});
                state.selected = {"l1", "l3"};
                state.loading = false;
                state.canSave = true;
                state.width = 563.2;
                return state;
            };
            // Each shot holds a function, not a finished state. The lambdas refer to chips(),
            // which lives in the same pass of the loop, so they must not be kept beyond it.
            const QList<Shot> shots = {
                {"loading", [&]() { ConversationLabelsViewState s = chips(); s.loading = true; s.canSave = false; return s; }},
                {"message", [&]() { ConversationLabelsViewState s = chips(); s.message = ConversationLabelsSheet::kSaveFailed; return s; }},
                {"chips", chips},
                {"empty", [&]() { ConversationLabelsViewState s = chips(); s.groups.clear(); return s; }},
            };
            for (const Shot &shot : shots) {
                auto *surface = new ConversationLabelsSurface;
                surface->show(shot.state());
                // Three looks times four states write twelve pictures, named by state and look.
                // The check is that drawing and writing succeed; the pictures are not compared
                // with anything, so a changed look has to be judged by eye.
                QVERIFY(offscreen_render::renderToPng(surface, QSize(600, 460), mode,
                                                      dir + QStringLiteral("/picker-%1-%2.png").arg(QLatin1String(shot.name), look)));
            }
        }
    }
};

KAVELIN_TEST(LabelsPickerTest)
#include "labels_picker_test.moc"
