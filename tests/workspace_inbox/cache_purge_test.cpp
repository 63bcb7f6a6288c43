/*
 * Exercises the purge of cached inbox data: directly through the repository's purger, through the
 * prompt that asks first, and through the dialog's widgets. Before each test, init signs an agent
 * in, builds a repository over a fake page backend and seeds memory and disk with entries dated
 * against a clock fixed at 12:00. The tests then purge and look at which entries remain in the
 * store's maps and on disk. Prompt tests hold the dialog open with a scripted answer, so they can
 * check or change state between the question and the reply.
 */
#include "support/test_registry.h"
#include "inbox_standin_fixture.h"
#include "inbox_test_support.h"
#include "page_store_fakes.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "inbox_list_actions/kavelin_cache_purge_dialog.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_glass_button.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

#include <QCheckBox>
#include <QDir>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::widgets;
using namespace kavelin::workspace_inbox;

namespace purgetest {

// Ages are counted in microseconds: 60 s times 1,000,000. Thirty minutes is therefore 30 * kMinute
// = 1,800,000,000, which needs the 64-bit type well before a day is reached.
constexpr qint64 kMinute = 60'000'000;

// A null time leaves the key out of the JSON altogether, which gives a conversation without a last
// message time rather than one with an invalid time. The seed uses this for c-timeless.
KavelinWorkspaceInboxItem itemAt(const char *id, const char *lastMessageAt) {
    Json conversation{{"id", id}, {"workspace_id", kWorkspaceA}};
    if (lastMessageAt) conversation["last_message_at"] = lastMessageAt;
    return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversation}}, kA);
}

// The conversation is fixed to c1 because the seeded message list, the remembered page and the
// disk address are all about that one.
KavelinWorkspaceMessage messageAt(const char *id, const char *at) {
    KavelinWorkspaceMessage m;
    m.id = QString::fromLatin1(id);
    m.workspaceId = kA;
    m.conversationId = QStringLiteral("c1");
    m.createdAt = inboxAt(at);
    m.confidentialProjection = KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, kA);
    return m;
}

// Each item must hold a conversation, since it is dereferenced unchecked; those made by itemAt do.
QStringList idsOf(const QList<KavelinWorkspaceInboxItem> &items) {
    QStringList ids;
    for (const auto &item : items) ids.append(item.conversation->id);
    return ids;
}

QStringList idsOf(const QList<KavelinWorkspaceMessage> &messages) {
    QStringList ids;
    for (const auto &m : messages) ids.append(m.id);
    return ids;
}

// Sets the age and the three kinds explicitly, so a test that uses it does not depend on the
// defaults of CachePurgeRequest.
CachePurgeRequest requestOf(qint64 age, bool conversations, bool messages, bool meta) {
    CachePurgeRequest request;
    request.ageMicros = age;
    request.conversations = conversations;
    request.messages = messages;
    request.metaAndSearch = meta;
    return request;
}

// A dialog the test answers by hand; counts how often it was shown.
struct ScriptedDialog {
    int shown = 0;
    // One entry per call of the dialog, in call order. The stored completion and the one being
    // awaited share their state, so completing the entry here resumes the waiting prompt.
    std::vector<SharedCompletion<std::optional<CachePurgeRequest>>> open;

    KavelinCachePurgeDialog dialog() {
        // Captures this, so the ScriptedDialog must outlive the prompt that calls it. The lambda
        // is a plain function that returns a task, not a coroutine: the count and the new entry
        // exist as soon as it is called, whether or not the task has been awaited.
        return [this](QWidget *) -> Task<std::optional<CachePurgeRequest>> {
            ++shown;
            SharedCompletion<std::optional<CachePurgeRequest>> answer;
            open.push_back(answer);
            return waitFor(answer);
        };
    }
    // Takes the completion by value, so the coroutine frame holds its own copy while suspended,
    // even if the vector of open answers reallocates in the meantime.
    static Task<std::optional<CachePurgeRequest>> waitFor(SharedCompletion<std::optional<CachePurgeRequest>> answer) {
        std::optional<CachePurgeRequest> value = co_await answer;
        co_return value;
    }
};

} // namespace purgetest

class WorkspaceCachePurgeTest final : public QObject {
    Q_OBJECT
private slots:
    // The order matters: the clock is set and the agent signed in before the repository exists,
    // and seeding comes last because its keys come from the repository's transport. If a check
    // fails here, Qt Test skips the test function itself.
    void init() {
        QVERIFY(_fx.start());
        _fx.clock->setNow(inboxAt("2026-01-10T12:00:00Z"));
        _fx.addAgent(QStringLiteral("agent@kavelin.test"));
        _fx.addAgent(QStringLiteral("autre@kavelin.test"));
        _fx.signIn(QStringLiteral("agent@kavelin.test"));
        // Kept by the test as well as by the disk cache, so that failureNotice can switch failures
        // on in the middle of a purge.
        _backend = std::make_shared<HeldPageBackend>();
        _disk = std::make_shared<KavelinWorkspaceMessagePersistentCache>(_backend, *_fx.clock);
        _repository = std::make_unique<KavelinWorkspaceInboxRepository>(KavelinWorkspaceInboxRepository::Dependencies{
            .client = _fx.client.get(), .clock = _fx.clock.get(), .persistentCache = _disk});
        seed();
    }
    // The repository goes first: it was built with raw client and clock pointers taken from the
    // fixture, and with a share of the disk cache.
    void cleanup() {
        _repository.reset();
        _disk.reset();
        _fx.stop();
    }

    // The dialog's defaults: 30 minutes, conversations and messages.
    void defaultsRemoveOldConversationsAndMessages() {
        // Taken before the purge, to be compared with the revision after it.
        const QString revision = _repository->inboxCacheRevision(kA);
        QVERIFY(await(_repository->cachePurger().purge(kA, CachePurgeRequest{}, actor())));
        auto &maps = _repository->cacheStore().maps();
        QCOMPARE(purgetest::idsOf(*maps.windows.find(key("window_v2", "root"))),
                 (QStringList{QStringLiteral("c-new"), QStringLiteral("c-timeless")}));
        QVERIFY(!maps.conversations.contains(key("conversation", "c-old")));
        QVERIFY(maps.conversations.contains(key("conversation", "c-new")));
        // This entry remembers that the conversation was absent. It has no time to compare, so an
        // age purge keeps it, as it keeps c-timeless.
        QVERIFY(maps.conversations.contains(key("conversation", "c-absent")));
        QVERIFY(!maps.items.contains(key("inbox_item_v2", "c-old")));
        QVERIFY(maps.items.contains(key("inbox_item_v2", "c-timeless")));
        // The two messages are held in three places: the message list, the page remembered in
        // memory and the page on disk. With the limit at 12:00 minus 30 minutes = 11:30, m-old
        // (10:00) must leave each of them and m-new (11:50) must stay.
        QCOMPARE(purgetest::idsOf(*maps.messages.find(key("messages", "c1"))), QStringList{QStringLiteral("m-new")});
        QCOMPARE(pageIds(_repository->cachedMessagePage(kA, QStringLiteral("c1"), {}, {}, pageRevision())),
                 QStringList{QStringLiteral("m-new")});
        QCOMPARE(pageIds(await(_disk->read(diskAddress()))), QStringList{QStringLiteral("m-new")});
        // Counts, searches and search families stay; other families go.
        QCOMPARE(maps.counts.size(), 1);
        QCOMPARE(maps.searches.size(), 1);
        QVERIFY(maps.families.contains(key("item_family", "search:jean")));
        QVERIFY(!maps.families.contains(key("item_family", "root:")));
        // Reads in flight are refused from now on; another workspace is untouched.
        QVERIFY(_repository->inboxCacheRevision(kA) != revision);
        // The other workspace's window holds the same two-hour-old item, so it would be emptied if
        // the purge were not confined to kA.
        QCOMPARE(maps.windows.find(otherWindowKey())->size(), 1);
    }

    void metaAndSearchOnly() {
        // Age 0 puts the limit at the present, older than which are c-old, c-new and both
        // messages. They stay because their kinds were not chosen: the age acts on chosen kinds
        // alone. Here the search family goes too, unlike in the default purge.
        QVERIFY(await(_repository->cachePurger().purge(kA, purgetest::requestOf(0, false, false, true), actor())));
        auto &maps = _repository->cacheStore().maps();
        QCOMPARE(maps.counts.size(), 0);
        QCOMPARE(maps.searches.size(), 0);
        QCOMPARE(maps.families.size(), 0);
        QCOMPARE(maps.windows.find(key("window_v2", "root"))->size(), 3);
        QCOMPARE(maps.messages.find(key("messages", "c1"))->size(), 2);
        QCOMPARE(pageIds(await(_disk->read(diskAddress()))).size(), 2);
    }

    // Each row breaks one rule and keeps to the others, so a refusal can be put down to that rule.
    // Age 0 is itself accepted, as metaAndSearchOnly shows, which makes -1 the first refused
    // value.
    void refusals_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("anyFlag");
        QTest::addColumn<bool>("otherActor");
        QTest::newRow("empty workspace") << QStringLiteral("  ") << qint64(0) << true << false;
        QTest::newRow("negative age") << kA << qint64(-1) << true << false;
        QTest::newRow("nothing chosen") << kA << qint64(0) << false << false;
        QTest::newRow("another actor") << kA << qint64(0) << true << true;
    }
    void refusals() {
        QFETCH(QString, workspace);
        QFETCH(qint64, age);
        QFETCH(bool, anyFlag);
        QFETCH(bool, otherActor);
        // A refusal has to come before any change. If the revision moved, reads already in flight
        // would be turned away although nothing had been purged.
        const QString revision = _repository->inboxCacheRevision(kA);
        const QString who = otherActor ? QStringLiteral("quelqu'un") : actor();
        QVERIFY(!await(_repository->cachePurger().purge(workspace, purgetest::requestOf(age, anyFlag, anyFlag, anyFlag), who)));
        QCOMPARE(_repository->inboxCacheRevision(kA), revision);
        QCOMPARE(_repository->cacheStore().maps().windows.find(key("window_v2", "root"))->size(), 3);
        QCOMPARE(_repository->cacheStore().maps().counts.size(), 1);
    }

    void purgersAreFresh() {
        const auto first = _repository->cachePurger();
        const auto second = _repository->cachePurger();
        QVERIFY(&first != &second);
        QVERIFY(!await(clearKavelinBrowserCacheAndReload()));
    }

    void promptRunsPurgeAndReload() {
        purgetest::ScriptedDialog dialog;
        QList<bool> busy;
        int reloads = 0;
        // The lambda is a coroutine and reaches its captures through the closure object, so that
        // object must live until the task has finished. Keeping it in a named variable that
        // outlasts the prompt ensures this.
        std::function<Task<void>()> reload = [&reloads]() -> Task<void> {
            ++reloads;
            co_return;
        };
        // The prompt runs up to the dialog as soon as it is called, which is why the count can be
        // checked before anything is awaited. The second argument, a callable answering a bool,
        // may be empty, as may the busy callback: onePromptAtATime passes neither.
        Task<bool> prompt = promptKavelinWorkspaceCachePurge(
            nullptr, [] { return true; }, reload, *_repository, kA, [&busy](bool b) { busy.append(b); }, dialog.dialog());
        QCOMPARE(dialog.shown, 1);
        // Busy covers the purge and not the time the user spends in the dialog, so nothing has
        // been reported yet.
        QVERIFY(busy.isEmpty());
        dialog.open.front().complete(CachePurgeRequest{});
        QVERIFY(await(std::move(prompt)));
        QCOMPARE(reloads, 1);
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(!_repository->cacheStore().maps().conversations.contains(key("conversation", "c-old")));
        // An entry left behind here would block the next prompt for the same actor and workspace.
        QVERIFY(_repository->activePurges()->isEmpty());
    }

    // One dialog per actor and workspace on a repository; cancelling purges nothing.
    void onePromptAtATime() {
        purgetest::ScriptedDialog dialog;
        std::function<Task<void>()> reload = []() -> Task<void> { co_return; };
        Task<bool> first = promptKavelinWorkspaceCachePurge(nullptr, {}, reload, *_repository, kA, {}, dialog.dialog());
        // A leading space and upper case still name the same workspace. The second prompt answers
        // false at once and shows no dialog, so the count stays at 1.
        QVERIFY(!await(promptKavelinWorkspaceCachePurge(nullptr, {}, reload, *_repository, QStringLiteral(" ") + kA.toUpper(),
                                                        {}, dialog.dialog())));
        QCOMPARE(dialog.shown, 1);
        Task<bool> other = promptKavelinWorkspaceCachePurge(nullptr, {}, reload, *_repository,
                                                            QString::fromLatin1(kWorkspaceB), {}, dialog.dialog());
        QCOMPARE(dialog.shown, 2);
        // The refused prompt added no entry, so index 0 belongs to the first prompt and index 1 to
        // workspace B. Both must be answered before they are awaited, or the wait would not end.
        dialog.open[0].complete(std::nullopt);
        dialog.open[1].complete(std::nullopt);
        QVERIFY(!await(std::move(first)));
        QVERIFY(!await(std::move(other)));
        QCOMPARE(_repository->cacheStore().maps().windows.find(key("window_v2", "root"))->size(), 3);
        QVERIFY(_repository->activePurges()->isEmpty());
    }

    // A confirmation holds for the actor who opened the dialog. When another agent signs in before
    // the answer, the prompt gives false, does not reload and leaves the first agent's entries
    // alone.
    void actorChangedWhileDialogOpen() {
        purgetest::ScriptedDialog dialog;
        bool reloaded = false;
        std::function<Task<void>()> reload = [&reloaded]() -> Task<void> {
            reloaded = true;
            co_return;
        };
        auto &maps = _repository->cacheStore().maps();
        // Built before the second sign-in, because key() asks the transport at the time of the
        // call and the entries to check are those seeded for the first agent.
        const QString windowKey = key("window_v2", "root");
        Task<bool> prompt = promptKavelinWorkspaceCachePurge(nullptr, {}, reload, *_repository, kA, {}, dialog.dialog());
        _fx.signIn(QStringLiteral("autre@kavelin.test"));
        dialog.open.front().complete(CachePurgeRequest{});
        QVERIFY(!await(std::move(prompt)));
        QVERIFY(!reloaded);
        QCOMPARE(maps.windows.find(windowKey)->size(), 3);
    }

    // A disk that fails during the purge: the French notice, no reload, the prompt free again.
    void failureNotice() {
        QWidget window;
        window.resize(800, 600);
        auto *root = KavelinFeedbackRoot::install(&window);
        purgetest::ScriptedDialog dialog;
        QList<bool> busy;
        bool reloaded = false;
        std::function<Task<void>()> reload = [&reloaded]() -> Task<void> {
            reloaded = true;
            co_return;
        };
        Task<bool> prompt = promptKavelinWorkspaceCachePurge(&window, [] { return true; }, reload, *_repository, kA,
                                                             [&busy](bool b) { busy.append(b); }, dialog.dialog());
        // Switched on after the dialog has opened and before it is answered, so that the purge is
        // what meets the failure.
        _backend->failing = true;
        dialog.open.front().complete(CachePurgeRequest{});
        QVERIFY(!await(std::move(prompt)));
        _backend->failing = false;
        QVERIFY(!reloaded);
        // Busy must fall back to false on failure as well, or the caller's busy state would stay
        // on.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(root->currentSnackBar());
        QCOMPARE(root->currentSnackBar()->bar().text, QStringLiteral("Le nettoyage du cache local a échoué. Réessayez."));
        QCOMPARE(root->currentSnackBar()->bar().durationMicros, seconds(4));
        QVERIFY(_repository->activePurges()->isEmpty());
    }

    void dialogContent() {
        CachePurgeDialogContent content;
        QCOMPARE(content.request(), CachePurgeRequest{});
        QCOMPARE(content.ageChoicesMicros(),
                 (QList<qint64>{30 * purgetest::kMinute, 60 * purgetest::kMinute, 120 * purgetest::kMinute,
                                360 * purgetest::kMinute, 720 * purgetest::kMinute, 1440 * purgetest::kMinute}));
        QList<CachePurgeRequest> confirmed;
        connect(&content, &CachePurgeDialogContent::confirmed, this,
                [&confirmed](const CachePurgeRequest &request) { confirmed.append(request); });
        // The argument is an index into the age choices: 3 picks the fourth, 360 minutes. With
        // messages left at their default of true, the expected request is 360 minutes, no
        // conversations, messages and meta.
        content.chooseAge(3);
        content.metaToggle()->setChecked(true);
        content.conversationsToggle()->setChecked(false);
        content.confirmButton()->click();
        QCOMPARE(confirmed, (QList<CachePurgeRequest>{purgetest::requestOf(360 * purgetest::kMinute, false, true, true)}));
        // Conversations were switched off above, so clearing the other two leaves nothing chosen.
        // The purger refuses such a request, and the button is disabled so that it cannot be sent.
        content.messagesToggle()->setChecked(false);
        content.metaToggle()->setChecked(false);
        QVERIFY(!content.confirmButton()->isEnabled());
    }

    // Checks that rendering succeeds in each of the three modes; the pictures are not compared
    // with anything. The mode's name is part of the file name, so one picture does not overwrite
    // another.
    void dialogRenders() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/workspace_inbox"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *page = new QWidget;
            const QString path = dir + QStringLiteral("/cache-purge-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
            QVERIFY(offscreen_render::renderToPng(page, QSize(800, 560), mode, path, [](QWidget *window) {
                auto dialog = showKavelinCachePurgeDialog(window);
            }));
        }
    }

private:
    // Read from the transport on each call, so it follows a change of sign-in.
    QString actor() const { return _repository->transport().sessionKey(); }
    // Keys come from the repository's own transport, so the seeded entries sit where the purge
    // looks for them.
    QString key(const char *kind, const char *rest) const {
        return _repository->transport().cacheKey(kA, QString::fromLatin1(kind), QString::fromLatin1(rest));
    }
    QString otherWindowKey() const {
        return _repository->transport().cacheKey(QString::fromLatin1(kWorkspaceB), QStringLiteral("window_v2"),
                                                 QStringLiteral("root"));
    }
    QString pageRevision() const {
        return _repository->cacheStore()
            .maps()
            .projections.projectionFor(QStringLiteral("c1"), _repository->transport().projectionScope(kA))
            .securityRevision();
    }
    // The last part must match what the repository builds for a page remembered with both optional
    // arguments empty, as seed does. The projection revision is part of the address too, so a page
    // stored under another revision is not found here.
    KavelinWorkspaceMessageCacheAddress diskAddress() const {
        return {actor(), kA, QStringLiteral("c1"), pageRevision(), QStringLiteral("100::null::null")};
    }
    // A missing page and an empty one both give an empty list; comparing with the expected ids or
    // their count catches either.
    static QStringList pageIds(const std::optional<KavelinWorkspaceMessagePage> &page) {
        return page ? purgetest::idsOf(page->messages) : QStringList();
    }

    // Two hours, ten minutes and no time at all since the last message; messages 2 h and 10 min old.
    void seed() {
        auto &maps = _repository->cacheStore().maps();
        const auto old = purgetest::itemAt("c-old", "2026-01-10T10:00:00Z");
        const auto fresh = purgetest::itemAt("c-new", "2026-01-10T11:50:00Z");
        const auto timeless = purgetest::itemAt("c-timeless", nullptr);
        maps.windows.insert(key("window_v2", "root"), {old, fresh, timeless});
        maps.windows.insert(otherWindowKey(), {old});
        // The same three conversations go into the window, the conversation map and the item map,
        // since a purge has to treat the three alike.
        for (const auto &item : {old, fresh, timeless}) {
            maps.conversations.insert(key("conversation", qPrintable(item.conversation->id)), item.conversation);
            maps.items.insert(key("inbox_item_v2", qPrintable(item.conversation->id)), item);
        }
        maps.conversations.insert(key("conversation", "c-absent"), std::nullopt);
        maps.counts.insert(key("counts_v2", "all"), {});
        maps.searches.insert(key("search", "jean:50"), {fresh});
        // One family of each sort, because the default purge drops the root family and keeps the
        // search one.
        maps.families.insert(key("item_family", "root:"), {});
        maps.families.insert(key("item_family", "search:jean"), {});
        maps.messages.insert(key("messages", "c1"), {purgetest::messageAt("m-old", "2026-01-10T10:00:00Z"),
                                                     purgetest::messageAt("m-new", "2026-01-10T11:50:00Z")});
        // The page is remembered in memory and on disk, under a recorded projection.
        const QString scope = _repository->transport().projectionScope(kA);
        // Must come before the page is stored: pageRevision() reads the projection of c1, and the
        // page has to be filed under the revision that later lookups ask for.
        maps.projections.remember(QStringLiteral("c1"), maps.projections.projectionFor(QStringLiteral("c1"), scope),
                                  std::nullopt, scope);
        KavelinWorkspaceMessagePage page;
        page.messages = *maps.messages.find(key("messages", "c1"));
        _repository->rememberMessagePage(kA, QStringLiteral("c1"), page, {}, {}, pageRevision());
        // Makes sure that the page reached the disk with both messages. Without this, a later
        // check of what is left on disk would say little about the purge.
        QCOMPARE(pageIds(await(_disk->read(diskAddress()))).size(), 2);
    }

    // Declared first and so destroyed last, after the repository and the disk cache that were
    // built from its client and clock.
    InboxStandin _fx;
    std::shared_ptr<HeldPageBackend> _backend;
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> _disk;
    std::unique_ptr<KavelinWorkspaceInboxRepository> _repository;
};

// The class uses Q_OBJECT inside a .cpp, so the moc output has to be included below, after the
// class is complete.
KAVELIN_TEST(WorkspaceCachePurgeTest)
#include "cache_purge_test.moc"
