#include "support/async_test.h"
#include "support/test_registry.h"

#include "errors/error_sanitizer.h"
#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "startup/kavelin_runtime_config_loader.h"
#include "supabase/http_transport.h"
#include "app_services/kavelin_remote_font_loader.h"

#include <QTest>

using namespace kavelin::core;
using namespace kavelin::startup;
using namespace kavelin::widgets;

using hostile::Connection;
using hostile::Request;

namespace {

const QByteArray kConfigPath = "/functions/v1/norvane-runtime-config";

QByteArray goodConfig(const QString &origin) {
    return json::dump(Json{{"config", {{"SUPABASE_URL", origin.toStdString()}, {"SUPABASE_ANON_KEY", "pk-hostile-1"}}}});
}

} // namespace

class HostileStartupTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The configuration fetch ends with a key or nothing, at the latest when its 45 s are up,
    // in whatever phase the server stopped.
    void theConfigurationFetchIsBoundedInEveryPhase_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<QString>("key");
        QTest::newRow("a good answer") << "a good answer" << false << "pk-hostile-1";
        QTest::newRow("silence before the headers") << "silence before the headers" << true << "";
        QTest::newRow("headers, then silence") << "headers, then silence" << true << "";
        QTest::newRow("half the body, then silence") << "half the body, then silence" << true << "";
        QTest::newRow("cut short and closed") << "cut short and closed" << false << "";
        QTest::newRow("100 000 levels deep") << "100 000 levels deep" << false << "";
        QTest::newRow("larger than any configuration") << "larger than any configuration" << false << "";
        QTest::newRow("endless") << "endless" << false << "";
        // The key goes into every later request's headers: a CR LF in it would add one of the server's choosing.
        QTest::newRow("a key with a CR LF") << "a key with a CR LF" << false << "";
        QTest::newRow("a key with a blank") << "a key with a blank" << false << "";
    }
    void theConfigurationFetchIsBoundedInEveryPhase() {
        QFETCH(QString, how);
        QFETCH(bool, hangs);
        QFETCH(QString, key);
        HostileFixture fx;
        QVERIFY(fx.start());
        const QString origin = fx.server.url();
        fx.server.on(kConfigPath, [how, origin](Connection &c, const Request &) {
            const QByteArray good = goodConfig(origin);
            const QList<std::pair<QByteArray, QByteArray>> head{{"Content-Type", "application/json"},
                                                                 {"Content-Length", QByteArray::number(good.size())}};
            const auto withKey = [&origin](const char *key) {
                return json::dump(Json{{"config", {{"SUPABASE_URL", origin.toStdString()}, {"SUPABASE_ANON_KEY", key}}}});
            };
            if (how == "a good answer") c.respond(200, good);
            else if (how == "a key with a CR LF") c.respond(200, withKey("pk-hostile-1\r\nX-Injected: yes"));
            else if (how == "a key with a blank") c.respond(200, withKey("pk-hostile-1 X-Injected"));
            else if (how == "headers, then silence") c.writeHead(200, "OK", head);
            else if (how == "half the body, then silence") {
                c.writeHead(200, "OK", head);
                c.write(good.left(good.size() / 2));
            } else if (how == "cut short and closed") {
                c.writeHead(200, "OK", head);
                c.write(good.left(good.size() - 3));
                c.close();
            } else if (how == "100 000 levels deep") c.respond(200, "{\"config\":" + hostile::nested(100000) + "}");
            else if (how == "larger than any configuration")
                c.respond(200, "{\"config\":{\"SUPABASE_ANON_KEY\":\"" + QByteArray(1024 * 1024, 'k') + "\"}}");
            else if (how == "endless") {
                c.writeHead(200, "OK", {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}});
                const QByteArray chunk = "4000\r\n" + QByteArray(0x4000, ' ') + "\r\n";
                c.stream([chunk]() { return chunk; });
            }
        });
        KavelinRuntimeConfigLoader loader(origin, fx.clock, seconds(45));
        Task<QString> load = loader.load(origin);
        QVERIFY(spinUntil([&]() { return fx.server.requestsTo(kConfigPath) == 1; }));
        if (hangs) {
            fx.clock.advance(seconds(45) - 1);
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            QVERIFY(!load.isReady());
            fx.clock.advance(1);
        }
        QCOMPARE(await(std::move(load)), key);
        QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
    }

    void theFontIndexAndFontsAreReadWithinTheirBounds_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("registered");
        QTest::newRow("a good font") << "a good font" << true;
        QTest::newRow("an index 100 000 levels deep") << "an index 100 000 levels deep" << false;
        QTest::newRow("a font cut short") << "a font cut short" << false;
        QTest::newRow("a font past its cap") << "a font past its cap" << false;
        QTest::newRow("a compressed font past its cap") << "a compressed font past its cap" << false;
    }
    void theFontIndexAndFontsAreReadWithinTheirBounds() {
        QFETCH(QString, how);
        QFETCH(bool, registered);
        HostileFixture fx;
        QVERIFY(fx.start());
        const QString origin = fx.server.url();
        fx.server.on("/functions/v1/norvane-private-assets", [how, origin](Connection &c, const Request &) {
            if (how == "an index 100 000 levels deep") {
                c.respond(200, "{\"assets\":" + hostile::nested(100000) + "}");
                return;
            }
            Json assets = Json::array();
            for (const char *file : {"NotoSans-Regular.ttf"})
                assets.push_back({{"name", file},
                                  {"path", std::string("fonts/") + file},
                                  {"signedUrl", (origin + "/storage/v1/object/sign/fonts/" + file + "?token=t").toStdString()}});
            c.respond(200, json::dump(Json{{"assets", assets}}));
        });
        fx.server.on("/storage/v1/object/sign/fonts/", [how](Connection &c, const Request &) {
            if (how == "a font cut short") {
                c.writeHead(200, "OK", {{"Content-Type", "font/ttf"}, {"Content-Length", "4000"}});
                c.write(QByteArray(1000, 'f'));
                c.close();
            } else if (how == "a font past its cap") {
                c.respond(200, QByteArray(64 * 1024, 'f'), "font/ttf");
            } else if (how == "a compressed font past its cap") {
                const QByteArray packed = hostile::gzipOfZeros(16 * 1024 * 1024);
                c.writeHead(200, "OK", {{"Content-Type", "font/ttf"}, {"Content-Encoding", "gzip"},
                                        {"Content-Length", QByteArray::number(packed.size())}});
                c.write(packed);
                c.close();
            } else {
                c.respond(200, QByteArray(4000, 'f'), "font/ttf");
            }
        });
        supabase::HttpTransport transport(fx.clock, seconds(4));
        QHash<QString, int> families;
        KavelinRemoteFontLoader loader(KavelinRemoteFontLoader::Options{
            QUrl(origin), 16 * 1024, 64 * 1024, &fx.clock, &transport,
            [](const QString &) -> std::optional<QByteArray> { return std::nullopt; },
            [&families](const QString &family, const QList<QByteArray> &files) {
                families.insert(family, int(files.size()));
                return true;
            }});
        await(loader.ensureSecondaryLoaded());
        QCOMPARE(families.contains(QStringLiteral("Noto Sans")), registered);
        QVERIFY(spinUntil([&]() { return fx.server.openConnections() == 0; }));
    }

    // An error text of any length is cut before the patterns run, and the cut never leaves
    // half a token behind.
    void longErrorTextsAreCutWithoutHalfATokenLeft() {
        const QString runs = QString(256 * 1024 / 3, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("eyJ"));
        const QString out = ErrorSanitizer::sanitize(runs);
        QVERIFY(out.size() <= 2010);
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
        const QString straddling = QString(1990, QLatin1Char('m')) + QLatin1Char(' ') + token + QString(5000, QLatin1Char(' '));
        const QString cut = ErrorSanitizer::sanitize(straddling);
        QVERIFY2(!cut.contains(QStringLiteral("eyJhbGci")), qPrintable(cut.right(80)));
        QVERIFY(!cut.contains(QStringLiteral("c2lnbmF0dXJl")));
        // A remembered secret is scrubbed wherever it shows in an error text.
        debuglog::rememberSecret(QStringLiteral("sb_publishable_SanitizerCase77"));
        QVERIFY(!ErrorSanitizer::sanitize(QStringLiteral("bad key sb_publishable_SanitizerCase77 sent"))
                     .contains(QStringLiteral("SanitizerCase77")));
    }
};

KAVELIN_TEST(HostileStartupTest)
#include "startup_hostile_test.moc"
