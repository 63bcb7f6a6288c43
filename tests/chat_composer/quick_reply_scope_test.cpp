#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_quick_reply_source.h"
#include "composer/chat_input_bar.h"
#include "chat_services/quick_reply_cache.h"
#include "composer/composer_controller.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "ui/motion.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::workspace_actions;

namespace quickreplyscopetest {

constexpr const char *kPassword = "motdepasse-local";
constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
constexpr const char *kConversation = "4c1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e5f";

// All rows get sort_order 0, so the order the tests expect is that of the rows in the table, not
// one set by this field.
Json reply(const char *id, const char *workspace, const char *shortcut, const char *title, const char *channel,
           bool active = true) {
    return Json{{"id", id},         {"workspace_id", workspace}, {"shortcut", shortcut},
                {"title", title},   {"content", std::string(title) + " (texte)"},
                {"channel", channel}, {"is_active", active},      {"sort_order", 0},
                {"media", Json::array()}};
}

// One agent active in two workspaces, each with its own catalogue; "bonjour" exists in both.
struct TwoWorkspaces {
    // The order of these members matters, since they are destroyed from last to first: the section
    // goes before the notices, client and clock it holds pointers to. The clock comes first
    // because the server and the notices use it.
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    KavelinMatureNoticeController notices{&clock};
    std::unique_ptr<KavelinConfidentialComposerSection> section;

    bool start() {
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        if (!server->listen(0)) return false;
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString chat = QStringLiteral("chat");
        // The same user is active in both workspaces, so membership alone would not keep Yaoundé's
        // replies out of Douala's composer.
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kDouala}, {"active", true}},
                                      Json{{"id", "ag2"}, {"user_id", agent}, {"workspace_id", kYaounde}, {"active", true}}}),
                         chat);
        // Every shortcut and title begins with "bon", so the query "/bon" matches all six rows by
        // text. What separates them is the workspace, the channel or the active flag, and a
        // missing or extra title in a result points to the rule that failed.
        server->setTable(
            QStringLiteral("quick_replies"),
            Json::array({reply("7a000000-0000-4000-8000-000000000001", kDouala, "/bonjour", "Bonjour Douala", "all"),
                         reply("7a000000-0000-4000-8000-000000000002", kDouala, "bon-plan", "Bon plan Douala", "visitors"),
                         reply("7a000000-0000-4000-8000-000000000003", kDouala, "bonus", "Bonus membres", "members"),
                         reply("7a000000-0000-4000-8000-000000000004", kDouala, "bonsoir", "Bonsoir", "all", false),
                         reply("7a000000-0000-4000-8000-000000000005", kYaounde, "/bonjour", "Bonjour Yaoundé", "all"),
                         reply("7a000000-0000-4000-8000-000000000006", kYaounde, "bon-retour", "Bon retour", "all")}),
            chat);
        standin::installInboxRpcs(*server);
        standin::installQuickReplyRpcs(*server);
        // The client takes its options from the server, which must already be listening, and the
        // sign-in needs the user added above. That is why both come last.
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        return true;
    }

    // The inbox composer of a WhatsApp conversation of Douala, as the program builds it: no
    // search of its own, only the backend.
    KavelinConfidentialComposerSection *composer(const char *workspace = kDouala) {
        KavelinWorkspaceConversationFields fields;
        fields.id = QString::fromLatin1(kConversation);
        fields.channel = QStringLiteral("whatsapp");
        fields.title = QStringLiteral("Awa Ndiaye");
        // The workspace goes into the conversation as well as into the section's inputs below, so
        // the two agree whichever workspace the caller passes.
        fields.confidentialProjection.workspaceId = QString::fromLatin1(workspace);
        fields.confidentialProjection.workspaceMatches = true;
        KavelinConfidentialComposerSectionInputs in;
        in.row.conversation = KavelinWorkspaceConversation(fields);
        in.workspaceId = QString::fromLatin1(workspace);
        in.notices = &notices;
        in.mayReplyHere = true;
        in.canAssign = []() { return false; };
        in.sessionKey = []() { return QStringLiteral("user-1"); };
        // Accepts a draft without sending anything, since these tests only search.
        in.submit = [](KavelinMatureComposerDraft) -> Task<bool> { co_return true; };
        in.extras.clock = &clock;
        in.extras.backend = client.get();
        // The actor key and user id are the same for both workspaces. In the restart test this
        // leaves the workspace as the only difference between the two composers.
        in.extras.stableActorKey = []() { return QStringLiteral("uid:agent-1|role:member"); };
        in.extras.signedInUserId = []() { return std::optional<QString>(QStringLiteral("agent-1")); };
        in.extras.quickActions.load = [](QString) -> Task<QList<KavelinWorkspaceQuickAction>> { co_return {}; };
        // Assigning here destroys the section of an earlier call, so a pointer returned before
        // must not be used afterwards.
        section = std::make_unique<KavelinConfidentialComposerSection>(std::move(in));
        return section.get();
    }

    // Gives the source without a composer around it, for checks of its own filtering. The
    // transport keeps raw pointers to the client and clock, so the source must not outlive this
    // struct.
    KavelinMatureQuickReplySource source(const char *workspace) {
        return KavelinMatureQuickReplySource(
            QString::fromLatin1(workspace),
            std::make_shared<KavelinWorkspaceActionsService>(
                std::make_shared<KavelinWorkspaceActionTransport>(client.get(), &clock)));
    }
};

QStringList titles(const QList<QuickReplySuggestion> &suggestions) {
    QStringList out;
    for (const QuickReplySuggestion &s : suggestions) out << s.title();
    return out;
}

QStringList titles(const QList<Json> &maps) {
    QStringList out;
    for (const Json &map : maps) out << json::string(json::member(map, "title"));
    return out;
}

} // namespace quickreplyscopetest

using namespace quickreplyscopetest;

// The inbox composer offers the quick replies of its own workspace only, whatever other
// workspaces the agent works in.
class QuickReplyScopeTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this once before the other slots, so the setting is in place before any composer
    // is shown.
    void initTestCase() { kavelin::ui::motion::setInstant(true); }

    // The rows one search found are offered again after a restart (a new root over the same
    // folder) when the backend refuses the search, to the same workspace's composer only.
    void repliesSurviveARestartForTheirScopeOnly() {
        TwoWorkspaces backend;
        QVERIFY(backend.start());
        // Types "/bon" into the given section, lets the search finish and returns the titles
        // offered, whether they came from the backend or from saved rows.
        const auto search = [&](KavelinConfidentialComposerSection *section) {
            section->resize(720, 160);
            section->show();
            ChatInputBar *bar = section->composer()->input()->bar();
            const auto asked = [&] { return backend.server->requestsTo(QStringLiteral("/functions/v1/kavelin-workspace-actions")).size(); };
            // Counted before typing, so that the wait below reacts to this search's request and
            // not to one from an earlier search on the same server.
            const auto before = asked();
            section->composer()->state().text().setText(QStringLiteral("/bon"));
            // The search starts only after the debounce delay, and the fake clock moves only when
            // told to; without this step no request would go out.
            backend.clock.advance(ComposerController::searchDebounceMicros);
            // The search was asked and its answer (or refusal) handled.
            spinUntil([&]() { return asked() > before && !bar->composer()->state().quickRepliesLoading; });
            // After a refusal the saved rows may still be on their way. The wait ends when rows
            // appear or the list is closed, and the second case is how a composer with nothing to
            // offer gets out.
            spinUntil([&]() { return !bar->composer()->state().quickReplies.isEmpty() || !bar->composer()->state().showQuickReplies; });
            return titles(bar->composer()->state().quickReplies);
        };
        const QStringList douala{QStringLiteral("Bonjour Douala"), QStringLiteral("Bon plan Douala")};
        {
            TestServices root(backend.clock);
            QCOMPARE(search(backend.composer()), douala);
            // The concrete store type is needed for its flushed signal, which tells when the rows
            // have been written.
            auto store = std::dynamic_pointer_cast<QuickRepliesFileStore>(createQuickRepliesCacheStore());
            QVERIFY(store);
            // The spy must exist before the clock moves, or a flush during the advance could go
            // unrecorded.
            QSignalSpy flushed(store.get(), &QuickRepliesFileStore::flushed);
            // Writing is delayed, so without this advance the first root could end before its rows
            // reach the folder, and the second would have nothing to read.
            backend.clock.advance(QuickRepliesFileStore::kFlushDelayMicros);
            QVERIFY(spinUntil([&] { return !flushed.isEmpty(); }));
            // The section belongs to backend, which outlives this block. It is dropped here so
            // that it does not outlast the services it was built under.
            backend.section.reset();
        }
        // From here on each call to this function is answered with a 503, so any titles found
        // later must come from what the first root saved. The server and the signed-in client stay
        // the same; only the services are restarted.
        backend.server->onFunction(QStringLiteral("kavelin-workspace-actions"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "service_unavailable"}}, 503);
        });
        {
            TestServices restarted(backend.clock);
            QCOMPARE(search(backend.composer()), douala);
            backend.section.reset();
            // Another workspace's composer of the same agent is offered none of them.
            QVERIFY(search(backend.composer(kYaounde)).isEmpty());
            backend.section.reset();
        }
    }

    void theComposerListsOnlyItsWorkspacesReplies() {
        TwoWorkspaces backend;
        QVERIFY(backend.start());
        KavelinConfidentialComposerSection *section = backend.composer();
        section->resize(720, 160);
        section->show();
        ChatInputBar *bar = section->composer()->input()->bar();
        section->composer()->state().text().setText(QStringLiteral("/bon"));
        backend.clock.advance(ComposerController::searchDebounceMicros);
        // Waits for the first rows rather than for the request, because the answer still has to
        // pass through the composer's state.
        QVERIFY(spinUntil([bar]() { return !bar->composer()->state().quickReplies.isEmpty(); }));
        // Douala's active replies for a WhatsApp conversation: no Yaoundé reply, no second
        // "bonjour", no reply for members, no inactive one.
        QCOMPARE(titles(bar->composer()->state().quickReplies),
                 (QStringList{QStringLiteral("Bonjour Douala"), QStringLiteral("Bon plan Douala")}));
        // Asked of the workspace, not of every workspace of the agent.
        const QList<standin::Request> asked = backend.server->requestsTo(QStringLiteral("/functions/v1/kavelin-workspace-actions"));
        // The loop below would pass on an empty list, so there must be at least one request.
        QVERIFY(!asked.isEmpty());
        for (const standin::Request &request : asked)
            QCOMPARE(json::string(json::member(request.json().value_or(Json()), "workspace_id")), QString::fromLatin1(kDouala));
        // The titles alone would not show which endpoint supplied them, so this also rules out the
        // separate search RPC.
        QVERIFY(backend.server->requestsTo(QStringLiteral("/rest/v1/rpc/search_quick_replies_v1")).isEmpty());
    }

    // The source's rules on what the workspace's catalogue gives.
    void theSourceFiltersByTextAndChannel_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("channel"); // "-": none
        QTest::addColumn<QStringList>("expected");
        // "/BON  " is normalised to "bon", and WhatsApp counts as visitors, so "Bonus membres"
        // drops out while the visitors reply stays.
        QTest::newRow("slash, capitals and blanks") << QStringLiteral("/BON  ") << QStringLiteral("whatsapp")
                                                    << QStringList{QStringLiteral("Bonjour Douala"), QStringLiteral("Bon plan Douala")};
        // The opposite case: the members reply comes in, the visitors reply "Bon plan Douala"
        // goes, and the one for "all" stays.
        QTest::newRow("members") << QStringLiteral("bon") << QStringLiteral("members")
                                 << QStringList{QStringLiteral("Bonjour Douala"), QStringLiteral("Bonus membres")};
        // With neither text nor channel, only the workspace and the active flag still apply, which
        // leaves three of Douala's four rows.
        QTest::newRow("no channel, whole list") << QString() << QStringLiteral("-")
                                                << QStringList{QStringLiteral("Bonjour Douala"), QStringLiteral("Bon plan Douala"),
                                                               QStringLiteral("Bonus membres")};
        // The query equals the shortcut of the inactive reply, so nothing but the flag can keep it
        // out.
        QTest::newRow("inactive never") << QStringLiteral("bonsoir") << QStringLiteral("-") << QStringList{};
    }
    void theSourceFiltersByTextAndChannel() {
        QFETCH(QString, query);
        QFETCH(QString, channel);
        QFETCH(QStringList, expected);
        TwoWorkspaces backend;
        QVERIFY(backend.start());
        const KavelinMatureQuickReplySource source = backend.source(kDouala);
        const std::optional<QString> wanted = channel == QLatin1String("-") ? std::nullopt : std::optional<QString>(channel);
        // Asked directly, the source has no debounce, so the clock need not be advanced here.
        const QList<Json> maps = await(source.search(query, wanted));
        QCOMPARE(titles(maps), expected);
        // The catalogue stores "/bonjour" with its slash, but the rows returned must carry the
        // shortcut without it.
        for (const Json &map : maps) QVERIFY(!json::string(json::member(map, "shortcut")).startsWith(QLatin1Char('/')));
    }
};

// The moc file included below defines the meta-object of a class declared in a .cpp, so its name
// has to follow that of this source file.
KAVELIN_TEST(QuickReplyScopeTest)
#include "quick_reply_scope_test.moc"
