#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "reconciliation/invoice_check_backend.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/reconciliation_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QList>
#include <QMetaType>
#include <memory>

Q_DECLARE_METATYPE(Json)

namespace reconciliationtest {

inline constexpr const char *kPassword = "kavelin-local";
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

// The seeded stand-in and a client of the test's clock: seeded once per test program (seeding is
// the slow part), its invoice issues, switches and scripted answers set again for every test.
struct SeededStandin {
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QString agentId;

    static SeededStandin &shared() {
        static SeededStandin *one = new SeededStandin;
        return *one;
    }
    bool prepare() {
        if (!server) {
            server = std::make_unique<standin::StandinServer>(clock);
            if (!server->listen(0)) return false;
            server->loadSeed(QString::fromLatin1(kPassword));
            client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        }
        standin::reconciliation_rpcs::setRefused(*server, false);
        standin::reconciliation_rpcs::setCurrentFailing(*server, false);
        standin::reconciliation_rpcs::setHanging(*server, false);
        standin::installReconciliationRpcs(*server); // the seeded issues and the real handlers again
        // A fresh session for every test: the shared clock runs on across tests, and a token
        // refresh falling due while a test drives the clock in large steps would have to cross
        // the loopback before the fake clock passes its time-out.
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        if (!client->auth().currentSession()) return false;
        agentId = client->auth().currentSession()->userId();
        server->clearRequests();
        return true;
    }
};

// The shared stand-in as one test sees it: an agent of Douala signed in, nothing scripted.
struct Backend {
    SeededStandin &standin = SeededStandin::shared();
    FakeClock &clock = standin.clock;
    standin::StandinServer *server = nullptr;
    supabase::SupabaseClient *client = nullptr;

    bool start() {
        if (!standin.prepare()) return false;
        server = standin.server.get();
        client = standin.client.get();
        return true;
    }

    kavelin::reconciliation::InvoiceCheckBackend backend() { return {client, &clock}; }

    // The seeded issue rows, in feed order.
    Json issues() const { return server->tableRows(QStringLiteral("invoice_phone_issues"), QStringLiteral("chat")); }
    QString issueConversation(int index) const { return json::string(json::member(issues()[size_t(index)], "conversation_id")); }
    // Changes one seeded issue row in place.
    void patchIssue(const QString &conversationId, const Json &patch) {
        server->updateRows(
            QStringLiteral("invoice_phone_issues"),
            [conversationId](const Json &row) { return json::string(json::member(row, "conversation_id")) == conversationId; },
            patch, QStringLiteral("chat"));
    }
    void removeIssue(const QString &conversationId) {
        server->deleteRows(
            QStringLiteral("invoice_phone_issues"),
            [conversationId](const Json &row) { return json::string(json::member(row, "conversation_id")) == conversationId; },
            QStringLiteral("chat"));
    }
    int callsTo(const char *function) const {
        return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).size());
    }
    QList<Json> bodiesTo(const char *function) const {
        QList<Json> bodies;
        for (const standin::Request &request : server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)))
            bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    // Conversation ids of the Douala workspace, in table order.
    QStringList conversations(int count) const {
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(row, "workspace_id")) == QLatin1String(kDouala) && ids.size() < count)
                ids.append(json::string(json::member(row, "id")));
        return ids;
    }
};

} // namespace reconciliationtest

#include "plugin_api/clipboard_text.h"
#include "theme/kavelin_theme_tokens.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDir>

namespace reconciliationtest {

// The clipboard the copy buttons write to.
class RecordingClipboard final : public ClipboardText {
public:
    QString text() const override { return _text; }
    void setText(const QString &text) override {
        _text = text;
        ++writes;
    }
    int writes = 0;

private:
    QString _text;
};

inline QString renderPath(const QString &name, kavelin::theme::KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../reconciliation-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelin::theme::kavelinThemeModeName(look) + QStringLiteral(".png");
}

inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace reconciliationtest

#include "popups/kavelin_conversation_popup_lease.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "app_services/current_route_service.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace reconciliationtest {

// A window whose navigator the route service follows: "/inbox" holds the page's popup lease
// (scope: the workspace) around what `makeBody` builds, "/other" is a plain page. Given a look,
// the pages lie under it and the window's overlay outside it, as in the program's window.
struct LeasedWindow {
    QWidget window;
    kavelin::theme::KavelinThemeController *look = nullptr;
    kavelin::ui::Navigator *navigator = nullptr;
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();
    kavelin::ui::ForegroundState foreground{lifecycle};
    std::function<QWidget *()> makeBody;
    QPointer<QWidget> body;
    QSize size{1100, 760};

    void open(std::function<QWidget *()> make) {
        makeBody = std::move(make);
        kavelin::ui::motion::setInstant(true);
        window.resize(size);
        QWidget *pages = &window;
        if (look) {
            pages = new QWidget(&window);
            pages->setGeometry(window.rect());
            kavelin::theme::KavelinThemeScope::install(pages, look);
        }
        navigator = new kavelin::ui::Navigator(pages);
        navigator->setGeometry(window.rect());
        navigator->addObserver(&kavelin::services::CurrentRouteService::instance().observer());
        navigator->addRoute(QStringLiteral("/inbox"), [this](const kavelin::ui::RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            body = makeBody();
            layout->addWidget(new kavelin::message::KavelinConversationPopupHost(body, QString::fromLatin1(kDouala)));
            return page;
        });
        navigator->addRoute(QStringLiteral("/other"), [](const kavelin::ui::RouteSettings &) { return new QLabel(QStringLiteral("autre")); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto root = navigator->pushNamed(QStringLiteral("/inbox"));
        settle();
    }
    ~LeasedWindow() {
        delete navigator;
        settle();
    }
};

} // namespace reconciliationtest
