#include "support/test_registry.h"

#include "access_fixture.h"

#include "access/kavelin_access_gate_controller.h"
#include "access/kavelin_access_preflight_gate.h"
#include "access/product_discovery_redirect.h"
#include "shell_pages/kavelin_safe_shell_page.h"
#include "product/kavelin_settings_hub_page.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shift_access/kavelin_shift_closed_page.h"
#include "workspace_picker/kavelin_workspace_selector.h"
#include "workspace_inbox/kavelin_workspace_store.h"

#include <QLabel>

using namespace kavelin::access;
using namespace kavelin::shell;
using namespace kavelin::shift_access;
using namespace kavelin::workspace_inbox;

namespace {

// A store that remembers, where the platform's keeps nothing.
class RememberingStore final : public KavelinWorkspaceStore {
public:
    std::optional<QString> stored;
    // Every save in order, with an empty entry where the stored workspace was forgotten; stored
    // alone shows only the last one.
    QList<std::optional<QString>> saves;
    Task<std::optional<QString>> readWorkspaceId() override {
        const std::optional<QString> value = stored; // g++ 12 moves from a returned member
        co_return value;
    }
    Task<void> saveWorkspaceId(std::optional<QString> workspaceId) override {
        saves.append(workspaceId);
        stored = workspaceId;
        co_return;
    }
};

// What the gate gave its page builder at the latest build; the context and callbacks are empty
// until then. The builder writes here by reference, so this must be declared before the gate and
// outlive it.
struct BuiltPage {
    int builds = 0;
    std::optional<KavelinAccessContext> context;
    KavelinAccessPreflightGate::ChangeWorkspace changeWorkspace;
    KavelinAccessPreflightGate::Retry retry;
};

// The caller owns the gate. It keeps pointers to the preflight, the clock, the store and the list
// of opened links, so all of them must outlive it. A gate starts without a requested workspace
// unless initial names one.
KavelinAccessPreflightGate *makeGate(AccessBackend &backend, BuiltPage &built, std::optional<QString> initial = {},
                                     KavelinWorkspaceStore *store = nullptr, QList<QUrl> *opened = nullptr) {
    KavelinAccessPreflightGate::Dependencies dependencies;
    dependencies.access.preflight = backend.preflight.get();
    dependencies.access.store = store;
    dependencies.clock = &backend.clock;
    // Reports success even when no list is given, so a redirect counts as opened without starting
    // a browser.
    dependencies.launcher = [opened](const QUrl &url) {
        if (opened) opened->append(url);
        return true;
    };
    // Runs only when the decision is page, which is why a case can read builds as the number of
    // times the route was opened. The label's text is what the cases look for on the shown page.
    auto builder = [&built](const KavelinAccessContext &context, KavelinAccessPreflightGate::ChangeWorkspace change,
                            KavelinAccessPreflightGate::Retry retry) -> QWidget * {
        ++built.builds;
        built.context = context;
        built.changeWorkspace = change;
        built.retry = retry;
        auto *page = new QLabel(QStringLiteral("page de la route"));
        page->setObjectName(QStringLiteral("route-page"));
        return page;
    };
    return new KavelinAccessPreflightGate(builder, initial, dependencies);
}

// Gives an empty string when the page has no shell title, so a comparison with an expected title
// fails with a message instead of dereferencing null.
QString shownTitle(const QWidget *page) {
    const auto *label = page->findChild<QLabel *>(QStringLiteral("kavelin-safe-shell-title"));
    return label ? label->text() : QString();
}

// The name the seed gives a workspace of the agent, as the access read reports it.
QString inboxNameOf(AccessBackend &backend, const char *workspaceId) {
    // Reads through the same preflight as the gates and can add an access request, so a case that
    // calls this should look at the last request and not at an absolute count.
    const KavelinAccessContext context = await(backend.preflight->run(QString::fromLatin1(workspaceId)));
    const auto selected = context.selectedWorkspaceStrict();
    return selected ? selected->workspaceName : QString();
}

// Matches a whole text and not a part of one: "Kavelin Workspace" is not found by a longer title
// that begins with it.
bool shows(const QWidget *root, const QString &text) {
    return kavelin::shell::texts(root).contains(text);
}

} // namespace

class PreflightGateTest final : public QObject {
    Q_OBJECT
private slots:
    // Three accounts of the same seed reach three different decisions, each named by a text that
    // only its own page is expected to show.
    void seededAccountsReachTheirPages_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("decision");
        QTest::addColumn<QString>("text"); // a text of the page shown
        QTest::newRow("agent") << "agent@kavelin.test" << int(KavelinAccessGateDecision::page) << "page de la route";
        QTest::newRow("denied") << "refuse@kavelin.test" << int(KavelinAccessGateDecision::shell)
                                << "Votre rôle actuel ne donne pas accès à l’interface opérationnelle Kavelin.";
        QTest::newRow("shift closed") << "horaires@kavelin.test" << int(KavelinAccessGateDecision::shiftClosed)
                                      << "Pour protéger les conversations et les clients, les membres de l’équipe "
                                         "accèdent à Kavelin Workspace uniquement pendant leur shift Zephyrandel. La "
                                         "pause reste comprise dans le shift.";
    }
    void seededAccountsReachTheirPages() {
        QFETCH(QString, email);
        QFETCH(int, decision);
        QFETCH(QString, text);
        AccessBackend backend;
        backend.signIn(email);
        BuiltPage built;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built));
        // Compared without waiting: the gate must show its loading page from construction, before
        // the event loop can deliver any answer.
        QCOMPARE(gate->shownDecision(), KavelinAccessGateDecision::loading);
        QVERIFY(gate->shownPage()->findChild<QLabel *>(QStringLiteral("kavelin-top-bar-title")));
        QCOMPARE(gate->shownPage()->findChild<QLabel *>(QStringLiteral("kavelin-top-bar-title"))->text(),
                 QStringLiteral("Kavelin"));
        QTRY_COMPARE(int(gate->shownDecision()), decision);
        // On failure the message lists the texts actually shown, which tells a wrong page from a
        // changed wording.
        QVERIFY2(shows(gate->shownPage(), text), qPrintable(kavelin::shell::texts(gate->shownPage()).join(" | ")));
        if (decision == int(KavelinAccessGateDecision::shiftClosed)) {
            // Both texts are needed, because the match is exact and the longer title does not
            // stand in for the top bar's text.
            QVERIFY(shows(gate->shownPage(), QStringLiteral("Kavelin Workspace est fermé en dehors de votre shift")));
            QVERIFY(shows(gate->shownPage(), QStringLiteral("Kavelin Workspace"))); // the top bar
            QVERIFY(shows(gate->shownPage(), QStringLiteral("Vérifier à nouveau")));
        }
        if (decision == int(KavelinAccessGateDecision::shell))
            QCOMPARE(shownTitle(gate->shownPage()), QStringLiteral("Accès Kavelin limité"));
        if (decision == int(KavelinAccessGateDecision::page)) {
            QCOMPARE(built.builds, 1);
            // No workspace was requested, so the server's choice stands: the first of the agent's
            // two, with the second still listed and owned by the agent.
            QCOMPARE(built.context->selectedWorkspaceId, std::optional<QString>(AccessBackend::firstWorkspace));
            QCOMPARE(built.context->workspaces.size(), 2);
            QCOMPARE(built.context->workspaces[1].role, QStringLiteral("owner"));
            QVERIFY(built.context->workspaces[1].isOwner);
        }
        // A refusal or a closed shift costs one read, just as an opened page does; no decision
        // here triggers a second one by itself.
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 1);
    }

    // Follows one running count of access reads: three gates share the first, a named workspace
    // makes the second, and a refreshed token makes the third.
    void gatesShareOneReadPerSessionAndWorkspace() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        BuiltPage first, second, other;
        std::unique_ptr<KavelinAccessPreflightGate> a(makeGate(backend, first));
        // No events have run since the first gate was made, so its read has no answer yet and this
        // gate has to join it.
        std::unique_ptr<KavelinAccessPreflightGate> b(makeGate(backend, second)); // while the first read runs
        QTRY_COMPARE(a->shownDecision(), KavelinAccessGateDecision::page);
        QTRY_COMPARE(b->shownDecision(), KavelinAccessGateDecision::page);
        std::unique_ptr<KavelinAccessPreflightGate> c(makeGate(backend, other)); // after it finished
        QTRY_COMPARE(c->shownDecision(), KavelinAccessGateDecision::page);
        // Three gates and one request: the second joined the running read and the third was served
        // from the finished one.
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 1);

        // Another requested workspace is another read.
        BuiltPage owner;
        // The spaces around the id are deliberate: the request checked below carries the bare id,
        // so the gate must trim it before asking.
        std::unique_ptr<KavelinAccessPreflightGate> d(makeGate(backend, owner, QStringLiteral(" %1 ").arg(AccessBackend::secondWorkspace)));
        QTRY_COMPARE(d->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 2);
        QCOMPARE(owner.context->selectedWorkspaceStrict()->role, QStringLiteral("owner"));
        const Json sent = *backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_current_access_context_v1")).last().json();
        QCOMPARE(json::string(sent["p_requested_workspace_id"]), QString::fromLatin1(AccessBackend::secondWorkspace));

        // A token refresh is a new session fingerprint and an auth event: the next gate reads again.
        await(backend.client().auth().refreshSession());
        BuiltPage refreshed;
        // Made without an initial workspace, so the id found in its request below can only come
        // from what was remembered for this user.
        std::unique_ptr<KavelinAccessPreflightGate> e(makeGate(backend, refreshed));
        QTRY_COMPARE(e->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 3);
        const Json refreshedSent = *backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_current_access_context_v1")).last().json();
        // The same user keeps working in the workspace the last gate opened.
        QCOMPARE(json::string(refreshedSent["p_requested_workspace_id"]), QString::fromLatin1(AccessBackend::secondWorkspace));
    }

    // The inbox switches workspace, then the gear opens the settings hub behind a gate of its
    // own: the hub names the workspace switched to, and follows a later switch back.
    void aPageOpenedLaterFollowsTheWorkspaceSwitch() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        BuiltPage inbox;
        std::unique_ptr<KavelinAccessPreflightGate> a(makeGate(backend, inbox));
        QTRY_COMPARE(a->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(inbox.context->selectedWorkspaceId, std::optional<QString>(AccessBackend::firstWorkspace));

        // The settings gate shares the preflight with the inbox gate, and that is how it learns of
        // the switch; no workspace is passed to it.
        KavelinAccessPreflightGate::Dependencies dependencies;
        dependencies.access.preflight = backend.preflight.get();
        dependencies.clock = &backend.clock;
        // Builds the real hub page, whose texts depend on the context, and leaves the
        // change-workspace callback unused.
        auto hub = [](const KavelinAccessContext &context, KavelinAccessPreflightGate::ChangeWorkspace,
                      KavelinAccessPreflightGate::Retry retry) -> QWidget * { return new KavelinChannelsPage(context, retry); };
        const auto openSettings = [&]() {
            auto gate = std::make_unique<KavelinAccessPreflightGate>(hub, std::nullopt, dependencies);
            gate->show(); // as the navigator shows a pushed page, before its read
            // QTRY_COMPARE leaves its function with a bare return on failure, which a lambda that
            // returns a gate cannot contain, so it sits in a void lambda of its own. A failure
            // therefore does not stop the caller.
            [&]() { QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page); }();
            return gate;
        };
        struct Step {
            const char *workspace;
            QString name;
            bool automation; // owner in the second workspace only
        };
        // Both names are read before the first switch, so these reads cannot come between a switch
        // and the request checked after it. The second workspace goes first because the inbox
        // already stands in the first.
        const QList<Step> steps{{AccessBackend::secondWorkspace, inboxNameOf(backend, AccessBackend::secondWorkspace), true},
                                {AccessBackend::firstWorkspace, inboxNameOf(backend, AccessBackend::firstWorkspace), false}};
        for (const Step &step : steps) {
            // Each rebuild of the inbox page replaces this callback, so the second step calls the
            // one handed out after the first switch.
            inbox.changeWorkspace(QString::fromLatin1(step.workspace));
            QTRY_COMPARE(a->shownDecision(), KavelinAccessGateDecision::page);
            QCOMPARE(inbox.context->selectedWorkspaceId, std::optional<QString>(step.workspace));
            const std::unique_ptr<KavelinAccessPreflightGate> settings = openSettings();
            // Repeats the decision check because a failed wait inside openSettings ends only the
            // inner lambda.
            QCOMPARE(settings->shownDecision(), KavelinAccessGateDecision::page);
            // The lookup gives an empty name when no workspace was selected; stopping here keeps
            // that from being mistaken for a fault in the hub.
            QVERIFY(!step.name.isEmpty());
            const QStringList shown = kavelin::shell::texts(settings->shownPage());
            QVERIFY2(shown.contains(step.name), qPrintable(shown.join(" | ")));
            // Checks both directions: the entry must be there for the owned second workspace and
            // must be gone again for the first.
            QCOMPARE(shown.contains(QStringLiteral("Chat Automatisation")), step.automation);
            const Json sent = *backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_current_access_context_v1")).last().json();
            QCOMPARE(json::string(sent["p_requested_workspace_id"]), QString::fromLatin1(step.workspace));
        }

        // A page above the inbox switches: once the inbox is in front again, its gear follows it.
        a->show();
        // Shown and then hidden, the inbox gate goes through what happens when another page is
        // pushed over it. It stands in the first workspace, where the loop left it.
        a->hide();
        BuiltPage above;
        std::unique_ptr<KavelinAccessPreflightGate> c(makeGate(backend, above));
        QTRY_COMPARE(c->shownDecision(), KavelinAccessGateDecision::page);
        above.changeWorkspace(QString::fromLatin1(AccessBackend::secondWorkspace));
        QTRY_COMPARE(c->shownDecision(), KavelinAccessGateDecision::page);
        // The upper gate goes before the inbox is shown again, in the order of a page being
        // closed.
        c.reset();
        a->show();
        {
            const std::unique_ptr<KavelinAccessPreflightGate> settings = openSettings();
            QCOMPARE(settings->shownDecision(), KavelinAccessGateDecision::page);
            // The last step is the first workspace. The upper page chose the second more recently,
            // yet the inbox in front decides, so the hub must name the first.
            QVERIFY(kavelin::shell::texts(settings->shownPage()).contains(steps.last().name));
        }

        // Another user never starts in the workspace the first one chose.
        inbox.changeWorkspace(QString::fromLatin1(AccessBackend::secondWorkspace));
        QTRY_COMPARE(a->shownDecision(), KavelinAccessGateDecision::page);
        await(backend.client().auth().signOut());
        backend.signIn(QStringLiteral("refuse@kavelin.test"));
        BuiltPage refused;
        std::unique_ptr<KavelinAccessPreflightGate> b(makeGate(backend, refused));
        QTRY_COMPARE(b->shownDecision(), KavelinAccessGateDecision::shell);
        const Json sent = *backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_current_access_context_v1")).last().json();
        // A null id means that the second user's request carried no workspace over from the first.
        QVERIFY(sent["p_requested_workspace_id"].is_null());
    }

    void anotherUserNeverReusesTheContext() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        BuiltPage agent;
        std::unique_ptr<KavelinAccessPreflightGate> a(makeGate(backend, agent));
        QTRY_COMPARE(a->shownDecision(), KavelinAccessGateDecision::page);
        await(backend.client().auth().signOut());
        backend.signIn(QStringLiteral("refuse@kavelin.test"));
        BuiltPage refused;
        std::unique_ptr<KavelinAccessPreflightGate> b(makeGate(backend, refused));
        QTRY_COMPARE(b->shownDecision(), KavelinAccessGateDecision::shell);
        // The second user's gate made a read of its own. With a reused context the count would
        // stay at 1 and the agent's page would have been built.
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 2);
        QCOMPARE(refused.builds, 0);
    }

    // Goes through three reads in turn: one held until it times out, one answered with a server
    // error and one answered by the seed.
    void failedOrHungReadShowsTheShellAndRetryReadsAgain() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        holdRpc(backend.server, AccessBackend::accessRpc);
        BuiltPage built;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built));
        // The request must have reached the server before the clock moves, so that the timeout
        // ends a read that is truly waiting.
        QTRY_COMPARE(backend.callsTo(AccessBackend::accessRpc), 1);
        // One microsecond before the limit the gate still shows loading; the next one brings up
        // the shell.
        backend.clock.advance(KavelinAccessPreflight::timeoutMicros - 1);
        QCoreApplication::processEvents();
        QCOMPARE(gate->shownDecision(), KavelinAccessGateDecision::loading);
        backend.clock.advance(1);
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::shell);
        // This pointer is used only up to the retry click below, which makes the gate replace the
        // page.
        QWidget *shell = gate->shownPage();
        QCOMPARE(shownTitle(shell), QStringLiteral("Accès Kavelin indisponible"));
        QVERIFY(shows(shell, QStringLiteral("La vérification serveur a échoué. Par sécurité, Kavelin reste fermé "
                                            "jusqu’à une nouvelle vérification.")));
        // No answer came, so there is no context to sum up and no basis for offering the settings.
        QVERIFY(!shell->findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-summary")));
        QVERIFY(!shell->findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-settings")));
        QCOMPARE(built.builds, 0);

        // A server error fails closed the same way; the button reads again past the memo.
        backend.server.onRpc(QString::fromLatin1(AccessBackend::accessRpc), [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
        });
        auto *retry = shell->findChild<QAbstractButton *>(QStringLiteral("kavelin-safe-shell-retry"));
        QVERIFY(retry);
        retry->click();
        // Compared without waiting: the click itself must bring back the loading page, or the old
        // shell would satisfy the next wait before the new read ended.
        QCOMPARE(gate->shownDecision(), KavelinAccessGateDecision::loading);
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::shell);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 2);

        // Back to the seeded answer: the retry opens the page.
        standin::installAccessRpcs(backend.server);
        // Calls the controller directly instead of the button; the count then stands at 3, for the
        // held, the failed and the seeded read.
        gate->controller()->retry();
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 3);
    }

    void decisionRows_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("decision");
        QTest::addColumn<QString>("title");
        // A fragment without outer braces that rows splice in after a comma and close with "}". w1
        // is operational and may view the inbox; w2 awaits isolation and may only enter.
        const QByteArray ws = R"("workspaces": [{"workspace_id": "w1", "workspace_name": "Boutique", "mode": "operational_workspace_scoped", "capabilities": {"can_enter_kavelin": true, "can_view_inbox": true}}, {"workspace_id": "w2", "workspace_name": "Dépôt", "mode": "pending_workspace_isolation", "capabilities": {"can_enter_kavelin": true}}])";
        // The reason code outranks the rest: allowed is true and w1 is operational, yet the shift
        // page is shown. An empty title means that no shell title is compared.
        QTest::newRow("shift closed even when allowed")
            << QByteArray(R"({"ok": true, "allowed": true, "reason_code": "screen_shift_closed", "selected_workspace_id": "w1", "workspace_mode": "operational_workspace_scoped", )" + ws + "}")
            << int(KavelinAccessGateDecision::shiftClosed) << QString();
        // Discovery needs a consistent answer: a workspace-less reason, an empty list and no
        // selected id. The rows that follow break one of these at a time.
        QTest::newRow("no workspace") << QByteArray(R"({"ok": true, "allowed": false, "reason_code": "no_workspace", "workspaces": []})")
                                      << int(KavelinAccessGateDecision::productDiscovery) << QString();
        QTest::newRow("workspace required") << QByteArray(R"({"ok": true, "reason_code": "workspace_required", "workspaces": [], "selected_workspace_id": null})")
                                            << int(KavelinAccessGateDecision::productDiscovery) << QString();
        // The same reason and the same empty list, but a selected id contradicts them, so the gate
        // shows the blocked shell and opens no link.
        QTest::newRow("no workspace but a selected id")
            << QByteArray(R"({"ok": true, "reason_code": "no_workspace", "workspaces": [], "selected_workspace_id": "w9"})")
            << int(KavelinAccessGateDecision::shell) << "Accès Kavelin bloqué";
        // An answer about another product must not send the user to this product's page, even
        // though the rest of it would.
        QTest::newRow("no workspace for another product")
            << QByteArray(R"({"ok": true, "reason_code": "no_workspace", "product_key": "tovardine", "workspaces": []})")
            << int(KavelinAccessGateDecision::shell) << "Accès Kavelin bloqué";
        // With workspaces to choose from, the same reason asks for a choice in the shell instead
        // of leading to discovery.
        QTest::newRow("workspace required with workspaces")
            << QByteArray(R"({"ok": true, "reason_code": "workspace_required", )" + ws + "}")
            << int(KavelinAccessGateDecision::shell) << "Workspace requis";
        QTest::newRow("operational")
            << QByteArray(R"({"ok": true, "allowed": true, "reason_code": "allowed", "selected_workspace_id": "w1", "workspace_mode": "operational_workspace_scoped", )" + ws + "}")
            << int(KavelinAccessGateDecision::page) << QString();
        // The page opens because the selected w2 is itself marked as awaiting isolation, in
        // agreement with the answer's overall mode.
        QTest::newRow("pending isolation opens the settings")
            << QByteArray(R"({"ok": true, "allowed": true, "reason_code": "workspace_pending_isolation", "selected_workspace_id": "w2", "workspace_mode": "pending_workspace_isolation", )" + ws + "}")
            << int(KavelinAccessGateDecision::page) << QString();
        // A list is refused here even though its only row is a valid-looking map.
        QTest::newRow("not a map") << QByteArray(R"([{"ok": true}])") << int(KavelinAccessGateDecision::shell)
                                   << "Accès Kavelin bloqué";
        // Differs from the accepted row only in selecting w1, whose own entry is operational and
        // so disagrees with the overall mode; the gate stays on the shell.
        QTest::newRow("pending isolation refused")
            << QByteArray(R"({"ok": true, "allowed": true, "reason_code": "workspace_pending_isolation", "selected_workspace_id": "w1", "workspace_mode": "pending_workspace_isolation", )" + ws + "}")
            << int(KavelinAccessGateDecision::shell) << "Inbox workspace en cours d’activation";
    }
    void decisionRows() {
        QFETCH(QByteArray, answer);
        QFETCH(int, decision);
        QFETCH(QString, title);
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        // Replaces the seeded handler before the gate exists, so that its first read already gets
        // the row's answer.
        answerRpc(backend.server, AccessBackend::accessRpc, *json::parse(answer));
        BuiltPage built;
        QList<QUrl> opened;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built, std::nullopt, nullptr, &opened));
        QTRY_COMPARE(int(gate->shownDecision()), decision);
        if (!title.isEmpty()) QCOMPARE(shownTitle(gate->shownPage()), title);
        if (decision == int(KavelinAccessGateDecision::productDiscovery)) {
            // The link is opened after the decision is shown, so the case waits for it; the size
            // of 1 also catches a link opened twice.
            QTRY_COMPARE(opened.size(), 1);
            QCOMPARE(opened.first().path(), QStringLiteral("/kavelin/"));
            QCOMPARE(opened.first().query(), QStringLiteral("lang=fr"));
            // This text depends on the launcher having reported success, so it can appear later
            // than the discovery page itself.
            QTRY_VERIFY(shows(gate->shownPage(), QStringLiteral("La page du produit est ouverte dans votre navigateur.")));
            QVERIFY(shows(gate->shownPage(), QStringLiteral("Actualiser mes espaces")));
        }
        // The builder must not run for any other decision, since the route's page would then exist
        // behind a shell.
        QCOMPARE(built.builds, decision == int(KavelinAccessGateDecision::page) ? 1 : 0);
    }

    void pickingAWorkspaceInTheShellReadsForIt() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        // The first answer opens nothing; asked for the second workspace the seed answers.
        backend.server.onRpc(QString::fromLatin1(AccessBackend::accessRpc), [](const standin::Request &request) {
            // A body that cannot be read becomes an empty object, so it does not stop the handler
            // by itself.
            const Json params = request.json().value_or(Json::object());
            // Without a requested id the answer lists a and b but gives role_not_allowed, which
            // keeps the gate on the shell although allowed is true. Any requested id gets b as an
            // operational workspace, which opens the page.
            if (params["p_requested_workspace_id"].is_null())
                return standin::Response::json(Json{{"ok", true}, {"allowed", true}, {"reason_code", "role_not_allowed"},
                                                    {"selected_workspace_id", "a"},
                                                    {"workspaces", Json::array({Json{{"workspace_id", "a"}, {"workspace_name", "A"}},
                                                                                Json{{"workspace_id", "b"}, {"workspace_name", "B"}}})}});
            return standin::Response::json(Json{{"ok", true}, {"allowed", true}, {"selected_workspace_id", "b"},
                                                {"workspace_mode", "operational_workspace_scoped"},
                                                {"workspaces", Json::array({Json{{"workspace_id", "b"}, {"mode", "operational_workspace_scoped"},
                                                                                 {"capabilities", Json{{"can_enter_kavelin", true}, {"can_view_inbox", true}}}}})}});
        });
        RememberingStore store;
        BuiltPage built;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built, std::nullopt, &store));
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::shell);
        QCOMPARE(shownTitle(gate->shownPage()), QStringLiteral("Accès Kavelin limité"));
        auto *field = gate->shownPage()->findChild<kavelin::workspace::KavelinWorkspaceDropdown *>(QStringLiteral("kavelin-workspace-selector"));
        QVERIFY(field);
        // The field shows the workspace's name while choices are made by id: "A" is shown for a,
        // and "b" is what gets applied below.
        QCOMPARE(field->value(), QStringLiteral("A"));
        field->applyChoice(QStringLiteral("b")); // what the picker's answer does
        // The choice alone puts the gate back to loading, so the wait that follows cannot be met
        // by an earlier page.
        QCOMPARE(gate->shownDecision(), KavelinAccessGateDecision::loading);
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(gate->controller()->requestedWorkspaceId(), std::optional<QString>(QStringLiteral("b")));
        // Looks for b anywhere among the saves, since their number and order are not what this
        // case is about.
        QVERIFY(store.saves.contains(std::optional<QString>(QStringLiteral("b"))));
        // The page's own change-workspace callback goes the same way.
        QVERIFY(built.changeWorkspace);
    }

    // The read count tells the paths apart: an id the user does not have costs a second read
    // without it, while a valid one is settled by the first.
    void staleStoredWorkspaceIsForgottenOnce_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("reads");
        QTest::newRow("not one of mine") << "7f0c2f64-0000-0000-0000-000000000000" << 2;
        QTest::newRow("one of mine") << AccessBackend::secondWorkspace << 1;
    }
    void staleStoredWorkspaceIsForgottenOnce() {
        QFETCH(QString, stored);
        QFETCH(int, reads);
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        RememberingStore store;
        // Set before the gate is made, because the gate takes its starting workspace from the
        // store when no initial one is given.
        store.stored = stored;
        BuiltPage built;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built, std::nullopt, &store));
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), reads);
        // After two reads the server's default, the first workspace, is expected; after one read
        // the stored id itself must have been kept.
        const QString selected = reads == 2 ? QString::fromLatin1(AccessBackend::firstWorkspace) : stored;
        QCOMPARE(built.context->selectedWorkspaceId, std::optional<QString>(selected));
        QCOMPARE(store.stored, std::optional<QString>(selected)); // the selected one is remembered
        QCOMPARE(gate->controller()->requestedWorkspaceId(), std::optional<QString>(selected));
        // The empty save comes first: the stale id is forgotten before the workspace that was
        // really selected is stored in its place.
        if (reads == 2) QCOMPARE(store.saves.first(), std::optional<QString>());
    }

    void pageRetryAndShiftWatchReadAgain() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        BuiltPage built;
        std::unique_ptr<KavelinAccessPreflightGate> gate(makeGate(backend, built));
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page);
        // The callback given to the page reads again instead of using the memo: the counts below
        // go to two builds and two reads.
        built.retry();
        QCOMPARE(gate->shownDecision(), KavelinAccessGateDecision::loading);
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::page);
        QCOMPARE(built.builds, 2);
        QCOMPARE(backend.callsTo(AccessBackend::accessRpc), 2);

        // The watch sees the selected workspace blocked at its first tick: the gate reads again.
        answerRpc(backend.server, AccessBackend::shiftRpc,
                  Json{{"contract_version", 1},
                       {"items", Json::array({Json{{"workspace_id", AccessBackend::firstWorkspace}, {"allowed", false},
                                                   {"state", "off_shift"}}})}});
        // Carries neither a selected workspace nor a list: the reason code is enough to reach the
        // closed page.
        Json closed = Json{{"ok", true}, {"allowed", false}, {"reason_code", "screen_shift_closed"}};
        answerRpc(backend.server, AccessBackend::accessRpc, closed);
        // Makes the watch's first tick due. Its refusal does not close the page directly but
        // starts a new access read, whose answer decides.
        backend.clock.advance(seconds(60));
        QTRY_COMPARE(gate->shownDecision(), KavelinAccessGateDecision::shiftClosed);
        // The closed page's first read may still be on its way over the loopback.
        QVERIFY(spinUntil([&]() { return backend.callsTo(AccessBackend::shiftRpc) >= 2; }));
        QCOMPARE(backend.callsTo(AccessBackend::shiftRpc), 2); // the watch's tick, then the closed page's first read
    }
};

KAVELIN_TEST(PreflightGateTest)
#include "preflight_gate_test.moc"
