#include "support/async_test.h"
#include "support/test_registry.h"

#include "standin/standin_server.h"
#include "supabase/http_transport.h"
#include "app_services/kavelin_remote_font_loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

using namespace kavelin::widgets;

namespace {

// The loader against the stand-in, with registration recorded instead of applied.
struct FontsFixture {
    std::unique_ptr<standin::StandinServer> serverHolder = std::make_unique<standin::StandinServer>();
    // A reference into the holder above, which therefore has to be declared, and so initialised,
    // first.
    standin::StandinServer &server = *serverHolder;
    // One transport for the whole run, as the program has.
    supabase::HttpTransport *transport = sharedTransport();
    static supabase::HttpTransport *sharedTransport() {
        // Created on the first call and not destroyed, so it outlives each fixture and each loader
        // that was given its address.
        static auto *shared = new supabase::HttpTransport(Clock::shared(), seconds(4));
        return shared;
    }
    QHash<QString, int> registered; // family -> number of files
    std::optional<KavelinRemoteFontLoader> loader;
    QHash<QString, QByteArray> assets;

    // Starts the server, then builds the loader. The callbacks capture this, so a fixture must
    // stay where it is once started.
    bool start(bool offline = false) {
        // Port 0 lets the system pick a free port, whose address the server then reports through
        // url().
        if (!server.listen(0)) return false;
        // Offline: nothing listens on port 1 of the loopback, every connection is refused.
        loader.emplace(KavelinRemoteFontLoader::Options{
            QUrl(offline ? QStringLiteral("http://127.0.0.1:1") : server.url()), 1024, 1024 * 1024, nullptr, transport,
            [this](const QString &path) -> std::optional<QByteArray> {
                // No value means there is no such asset, which differs from an asset that is
                // present but empty.
                if (!assets.contains(path)) return std::nullopt;
                return assets.value(path);
            },
            [this](const QString &family, const QList<QByteArray> &files) {
                // Returning true tells the loader that the family was accepted; just the number of
                // its files is kept.
                registered.insert(family, int(files.size()));
                return true;
            }});
        return true;
    }
    QString storageUrl(const QString &file) const {
        // Stored under another host of the backend: the loader moves it onto the API origin.
        return QStringLiteral("http://127.0.0.1:1/storage/v1/object/sign/fonts/") + file + QStringLiteral("?token=t");
    }
};

// One entry of the font index. The name or the path may be empty, and the tests use both forms to
// show that either can identify a file.
Json entry(const QString &name, const QString &path, const QString &url) {
    return Json{{"name", name.toStdString()}, {"path", path.toStdString()}, {"signedUrl", url.toStdString()}};
}

} // namespace

class FontsTest : public QObject {
    Q_OBJECT
private slots:
    // With every connection refused, a family survives if all its files are bundled. LemonMilk has
    // one file, found among the assets, while Noto Sans has none there.
    void offlineStartRegistersOnlyAssetOnlyFamilies() {
        FontsFixture f;
        QVERIFY(f.start(true));
        f.assets.insert(QStringLiteral("web/fonts/Century-Gothic.ttf"), "century");
        f.assets.insert(QStringLiteral("web/fonts/LEMONMILK-Regular.otf"), "lemon");
        await(f.loader->ensurePrimaryLoaded());
        await(f.loader->ensureSecondaryLoaded());
        QVERIFY(!f.registered.contains("CenturyGothic")); // its bold file failed with the index
        QCOMPARE(f.registered.value("LemonMilk"), 1);
        QVERIFY(!f.registered.contains("Noto Sans"));
    }

    void indexLookupAndDownloads() {
        FontsFixture f;
        QVERIFY(f.start());
        f.server.onFunction(QStringLiteral("norvane-private-assets"), [&f](const standin::Request &request) {
            // Answering 400 to any other type makes the test fail if the loader asks for the wrong
            // kind of asset.
            if (request.queryValue(QStringLiteral("type")) != QLatin1String("fonts")) return standin::Response::empty(400);
            Json assets = Json::array();
            // The upper-case name has to match all the same, and the next entry has a path in
            // place of a name.
            assets.push_back(entry("NOTOSANS-REGULAR.TTF", "", f.storageUrl("regular")));
            assets.push_back(entry("", "fonts/x/NotoSans-Medium.ttf", f.storageUrl("medium")));
            assets.push_back(entry("NotoSans-SemiBold.ttf", "", f.storageUrl("forbidden")));
            assets.push_back(entry("NotoSans-Bold.ttf", "", f.storageUrl("huge")));
            assets.push_back(entry("LEMONMILK-Regular.otf", "", "https://elsewhere.test/lemon.otf"));
            return standin::Response::json(Json{{"assets", assets}});
        });
        f.server.onRoute("GET", QStringLiteral("/storage/v1/object/sign/fonts/regular"), [](const standin::Request &) {
            return standin::Response{200, "regular-bytes", {}};
        });
        f.server.onRoute("GET", QStringLiteral("/storage/v1/object/sign/fonts/medium"), [](const standin::Request &) {
            return standin::Response{200, "medium-bytes", {}};
        });
        f.server.onRoute("GET", QStringLiteral("/storage/v1/object/sign/fonts/forbidden"), [](const standin::Request &) {
            return standin::Response{403, "{}", {}};
        });
        f.server.onRoute("GET", QStringLiteral("/storage/v1/object/sign/fonts/huge"), [](const standin::Request &) {
            // 4096 bytes against a limit of 1024 for one file.
            return standin::Response{200, QByteArray(4096, 'x'), {}};
        });
        auto first = f.loader->ensureSecondaryLoaded();
        // Called before the first load has been awaited, so both calls must share one run: the
        // index is requested once and no file is downloaded twice.
        auto second = f.loader->ensureSecondaryLoaded();
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(f.server.requestsTo(QStringLiteral("/functions/v1/norvane-private-assets")).size(), 1);
        // "huge" is over the 1 KiB cap of this fixture: an error, so the whole family fails.
        QVERIFY(!f.registered.contains("Noto Sans"));
        QVERIFY(!f.registered.contains("LemonMilk")); // its only file is on a foreign host
        // Regular, medium, forbidden and huge, once each. The LemonMilk address is on another host
        // and is not fetched.
        QCOMPARE(f.server.requestsTo(QStringLiteral("/storage/v1/object/sign/fonts/")).size(), 4);
    }

    // A refused file (403) is dropped and the rest of its family still registers, unlike an
    // oversized one, which fails the family. Here the bold file is refused and the bundled regular
    // one remains, so the count is 1.
    void forbiddenFileIsLeftOut() {
        FontsFixture f;
        QVERIFY(f.start());
        f.server.onFunction(QStringLiteral("norvane-private-assets"), [&f](const standin::Request &) {
            Json assets = Json::array();
            assets.push_back(entry("Century-Gothic Gras.ttf", "", f.storageUrl("forbidden")));
            return standin::Response::json(Json{{"assets", assets}});
        });
        f.server.onRoute("GET", QStringLiteral("/storage/v1/object/sign/fonts/forbidden"), [](const standin::Request &) {
            return standin::Response{403, "{}", {}};
        });
        f.assets.insert(QStringLiteral("web/fonts/Century-Gothic.ttf"), "century");
        await(f.loader->ensurePrimaryLoaded());
        QCOMPARE(f.registered.value("CenturyGothic"), 1);
    }

    // Scheme, host and port must all equal those of the origin. Plain http passes for a loopback
    // address but not for a named host, even where both sides agree, as the last row shows.
    void onlyTheApiOriginMaySupplyFonts_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https origin") << "https://api.test/storage/x.ttf" << "https://api.test" << true;
        QTest::newRow("http on https origin") << "http://api.test/storage/x.ttf" << "https://api.test" << false;
        QTest::newRow("other host") << "https://cdn.test/x.ttf" << "https://api.test" << false;
        QTest::newRow("loopback http") << "http://127.0.0.1:54321/x.ttf" << "http://127.0.0.1:54321" << true;
        QTest::newRow("other port") << "http://127.0.0.1:9/x.ttf" << "http://127.0.0.1:54321" << false;
        QTest::newRow("plain http host") << "http://api.test/x.ttf" << "http://api.test" << false;
    }

    void onlyTheApiOriginMaySupplyFonts() {
        QFETCH(QString, url);
        QFETCH(QString, origin);
        QFETCH(bool, allowed);
        QCOMPARE(KavelinRemoteFontLoader::isAllowedFontUrl(QUrl(url), QUrl(origin)), allowed);
    }

    void onlyParsableFilesRegister() {
        QVERIFY(!KavelinRemoteFontLoader::registerWithFontDatabase(QStringLiteral("KavelinBroken"), {"not a font"}));
        QFile dejavu(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        // Skips on systems without this font. The check on broken data has already run by then.
        if (!dejavu.open(QIODevice::ReadOnly)) QSKIP("no system font file to parse");
        QVERIFY(KavelinRemoteFontLoader::registerWithFontDatabase(QStringLiteral("KavelinProbe"), {dejavu.readAll()}));
        // The file keeps its own family name inside, so the requested name is tied to it by a font
        // substitution. QFont::substitute returns the name it was given when there is no
        // substitution, so a missing one fails here.
        QCOMPARE(QFont::substitute(QStringLiteral("KavelinProbe")).toLower(), QStringLiteral("dejavu sans"));
    }
};

KAVELIN_TEST(FontsTest)
#include "fonts_test.moc"
