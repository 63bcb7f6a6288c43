/*
 * Gives the management tests a signed-in client over a local seeded server, a window to hold a
 * page, and handles on the cards a grid paints. ManagementFixture comes first, since it starts the
 * server and the client that pages talk to; a Window is then made around the page. A test acts
 * through the window or a CardAt and reads the outcome from the snack bar, the top overlay or the
 * requests the server kept. accessContext builds its answer in memory and asks the server nothing.
 */
#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "access_records/kavelin_access_context.h"
#include "management/kavelin_card_grid.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

namespace managementtest {

inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";  // the agent is a plain agent
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"; // the agent is the owner
inline constexpr const char *kFunctionPath = "/functions/v1/kavelin-workspace-actions";

// The access context the gate would hand a page, `selected` chosen (none: nothing selected).
inline kavelin::access::KavelinAccessContext accessContext(std::optional<QString> selected, bool manageDouala = false) {
    // One workspace entry of the answer. Ownership follows from the role, compared as text through
    // QByteArray because `role` is a bare char pointer. `manage` changes can_manage_agents alone;
    // the other capabilities stay granted.
    const auto workspace = [](const char *id, const char *name, const char *role, bool manage) {
        return Json{{"workspace_id", id},
                    {"workspace_name", name},
                    {"workspace_role", role},
                    {"is_owner", QByteArray(role) == "owner"},
                    {"mode", "operational_workspace_scoped"},
                    {"capabilities", Json{{"can_enter_kavelin", true}, {"can_view_inbox", true}, {"can_reply", true},
                                          {"can_manage_agents", manage}}}};
    };
    // Both workspaces are listed whatever is selected, and no selection is written as a JSON null.
    // With manageDouala the agent becomes "admin" in Douala and may manage agents there; Yaoundé
    // stays the owner's in both cases.
    Json answer{{"ok", true},
                {"allowed", true},
                {"reason_code", "allowed"},
                {"workspace_mode", "operational_workspace_scoped"},
                {"selected_workspace_id", selected ? Json(*selected) : Json()},
                {"workspaces", Json::array({workspace(kDouala, "Boutique Douala", manageDouala ? "admin" : "agent", manageDouala),
                                            workspace(kYaounde, "Service client Yaoundé", "owner", true)})}};
    return kavelin::access::KavelinAccessContext::fromRpc(answer);
}

// The seeded stand-in with the agent (or the account `email`) signed in, the client of the
// fixture's own root on it.
struct ManagementFixture {
    // Declared first so that it is destroyed last: the services and the server are both built on
    // it.
    FakeClock clock;
    // Optional so that it can be built in the constructor's body and destroyed by hand before the
    // server.
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;

    explicit ManagementFixture(const QString &email = QStringLiteral("agent@kavelin.test")) {
        root.emplace(clock, TestServices::Plugins::memory);
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port, so the address is read from the server
        // afterwards.
        server->listen(0);
        server->loadSeed(QStringLiteral("kavelin-local"));
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        // The client has to exist before shared() is used for the sign-in below.
        supabase::SupabaseClient::initialize(options);
        // The app's startup steps are marked by hand, in the order started, ready, finished, as no
        // app startup runs here.
        kavelin::services::SupabaseReady::markBootstrapStarted();
        kavelin::services::SupabaseReady::setReady(true);
        kavelin::services::SupabaseReady::markBootstrapFinished();
        await(supabase::SupabaseClient::shared()->auth().signInWithPassword(email, QStringLiteral("kavelin-local")));
        // Forgets the requests of the sign-in, so a test finds only those made after its fixture
        // was ready.
        server->clearRequests();
    }
    ~ManagementFixture() {
        // The services go before the server. Left to the members' order it would be the reverse,
        // as the server is declared last and would be destroyed first.
        root.reset();
        server.reset();
    }
    // The agent's own row of Boutique Douala gets a supervisor's role (the writes need one).
    void makeDoualaManager() {
        // Changes the row on the server only. A context from accessContext does not follow it and
        // has its own manageDouala flag.
        server->updateRows(
            QStringLiteral("agents"),
            [](const Json &row) { return json::string(json::member(row, "id")) == QLatin1String("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001"); },
            Json{{"role", "supervisor"}}, QStringLiteral("chat"));
    }
    // The bodies sent to the database function `name`, oldest first.
    QList<Json> rpcs(const char *name) const {
        QList<Json> bodies;
        for (const standin::Request &request : server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QLatin1String(name)))
            bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    // The bodies of the workspace actions asked with `mode`, oldest first.
    QList<Json> actions(const char *mode) const {
        QList<Json> bodies;
        // The workspace actions share one path and are told apart by the "mode" in the body, so
        // the requests are sorted out here by what they contain.
        for (const standin::Request &request : server->requestsTo(QString::fromLatin1(kFunctionPath))) {
            const Json body = request.json().value_or(Json());
            if (json::string(json::member(body, "mode")) == QLatin1String(mode)) bodies.append(body);
        }
        return bodies;
    }
    // The workspace actions function answers `mode` with `answer` from now on; the others as before.
    void answerMode(const QString &mode, std::function<standin::Response(const standin::Request &)> answer) {
        // The handler in place is taken before it is replaced and kept inside the new one. Calls
        // can therefore be stacked: each answers its own mode and passes the rest on, and for one
        // mode the latest call wins.
        const standin::Handler original = server->functionHandler(QStringLiteral("kavelin-workspace-actions"));
        server->onFunction(QStringLiteral("kavelin-workspace-actions"), [original, mode, answer](const standin::Request &request) {
            const Json body = request.json().value_or(Json());
            if (json::string(json::member(body, "mode")) == mode) return answer(request);
            return original(request);
        });
    }
};

// A themed window with its overlay and feedback root, holding one screen.
struct Window {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    explicit Window(QWidget *content, QSize size = QSize(1300, 900)) {
        // The theme and the feedback root are in place before the content joins the window and is
        // first shown.
        kavelin::theme::KavelinThemeScope::install(&window, &theme);
        kavelin::message::KavelinFeedbackRoot::install(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Makes the content a child of the window, which deletes it from then on.
        layout->addWidget(content);
        window.resize(size);
        window.show();
    }
    template<typename T>
    T *overlay() const {
        // Looks at the topmost overlay only. The wanted type may be its content or lie somewhere
        // inside it; null means no overlay is open or the top one holds no T. The cast is there
        // because of() is given a non-const widget.
        QWidget *top = kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->topContent();
        if (!top) return nullptr;
        if (auto *found = qobject_cast<T *>(top)) return found;
        return top->findChild<T *>();
    }
    int overlays() const { return kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->count(); }
    QString snack() const {
        // Gives an empty text when there is no root or no bar, so comparing it with a notice also
        // checks that a bar is shown.
        auto *root = kavelin::message::KavelinFeedbackRoot::of(&window);
        QPointer<kavelin::message::SnackBarView> bar = root ? root->currentSnackBar() : nullptr;
        return bar ? bar->bar().text : QString();
    }
};

// A card of a grid: its painted controls, and clicks on them as a user makes them.
template <typename Action>
struct CardAt {
    kavelin::management::KavelinCardGrid *grid = nullptr;
    int row = -1;
    // A negative row stands for a card that was not found. Check it before using the zones.
    explicit operator bool() const { return row >= 0; }
    // The controls are painted, not widgets, so they are found by row and action number. An empty
    // result means the card does not paint that control.
    std::optional<kavelin::management::KavelinCardZone> zone(Action action) const { return grid->zone(row, int(action)); }
    bool has(Action action) const { return zone(action).has_value(); }
    // False for a control that is missing as well as for one that is disabled; has() tells the two
    // apart.
    bool enabled(Action action) const { return zone(action) && zone(action)->enabled; }
    // Needs the card to have the control: ask has() first. The click goes to the viewport at the
    // middle of the painted area, whether or not the control is enabled.
    void click(Action action) const { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, zone(action)->rect.center()); }
};

} // namespace managementtest
