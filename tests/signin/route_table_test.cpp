#include "support/async_test.h"
#include "support/test_registry.h"

#include "product/kavelin_route_map.h"
#include "product/kavelin_runtime_gate.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell_pages/kavelin_module_unavailable_page.h"
#include "signin_fixture.h"
#include "standin/rpc/access_rpcs.h"

#include <QTest>

using namespace kavelin::shell;

// The pages the route table gives a signed-in agent for the paths no module of the program
// serves: a module the program knows but does not carry tells so, any other path is not found.
class RouteTableTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void pathsWithoutAModule_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The follow-up list the Queue Delay form opens lives in the follow-up product.
        QTest::newRow("follow-up list") << "/support/relances" << "Page introuvable";
        QTest::newRow("unknown path") << "/nulle-part" << "Page introuvable";
        QTest::newRow("contracts") << "/support/contracts" << "Contrats";
    }
    void pathsWithoutAModule() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        SigninFixture fx;
        standin::installAccessRpcs(*fx.server);
        const QString chat = QStringLiteral("chat");
        fx.server->setTable(QStringLiteral("workspaces"), Json::array({Json{{"id", "w-route"}, {"name", "Boutique Douala"}}}), chat);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        const QString user = fx.auth().currentSession()->userId();
        fx.server->setTable(QStringLiteral("agents"),
                            Json::array({Json{{"id", "ag-route"}, {"user_id", user.toStdString()}, {"workspace_id", "w-route"}}}), chat);
        std::unique_ptr<QWidget> page(KavelinRouteMap::childFor(path, KavelinBootstrapResult::supabaseReady(), {}));
        auto *gate = qobject_cast<KavelinRuntimeGate *>(page.get());
        QVERIFY(gate);
        QVERIFY(spinUntil([&] { return gate->shown() == KavelinRuntimeGate::Shown::page; }));
        KavelinModuleUnavailablePage *shown = nullptr;
        QVERIFY(spinUntil([&] { return (shown = gate->findChild<KavelinModuleUnavailablePage *>()) != nullptr; }));
        QCOMPARE(shown->title(), title);
        if (title == QLatin1String("Page introuvable"))
            QCOMPARE(shown->message(), QStringLiteral("Cette adresse ne correspond pas à un module disponible. Utilisez la "
                                                      "navigation Kavelin pour continuer."));
    }
};

KAVELIN_TEST(RouteTableTest)
#include "route_table_test.moc"
