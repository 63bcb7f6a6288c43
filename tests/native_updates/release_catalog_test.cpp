#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "updates/kavelin_native_release.h"
#include "updates/kavelin_release_signature.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/rpc/update_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/http_transport.h"

#include <QTest>
#include <functional>

using namespace kavelin::native_updates;

namespace {

const KavelinReleaseOrigin releaseTestOrigin{QStringLiteral("https"), QStringLiteral("releases.kavelin.test"), 443};

// Builds an entry that the parser accepts as it stands. The address has to name the same version
// and build as the fields, so it is derived from them: build 7 with the default version ends in
// Kavelin-1.2.3-7-windows-x64-Setup.exe.
Json releaseEntry(qint64 build, const QString &version = QStringLiteral("1.2.3")) {
    return Json{{"version", version.toStdString()},
                {"build", build},
                {"size", 1'572'864},
                {"sha256", std::string(64, 'a')},
                {"url", QStringLiteral("https://releases.kavelin.test/kavelin-releases/Kavelin-%1-%2-windows-x64-Setup.exe")
                            .arg(version)
                            .arg(build)
                            .toStdString()}};
}

QByteArray catalogOf(const Json &releases) {
    return json::dump(Json{{"package", "com.havrilen.kavelin"}, {"platform", "windows-x64"}, {"releases", releases}});
}

// The code a step failed with, "" when it did not fail.
QString failureCode(const std::function<void()> &step) {
    try {
        step();
    } catch (const KavelinNativeUpdateError &error) {
        return error.code();
    }
    return {};
}

// Takes the task over and runs it to its end. A null pointer from awaitError means success and
// becomes the empty string; a failure of a foreign type becomes "other", which matches no code
// expected here.
QString loadFailure(Task<QList<KavelinNativeRelease>> load) {
    const std::exception_ptr error = awaitError(std::move(load));
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const KavelinNativeUpdateError &failure) {
        return failure.code();
    } catch (...) {
        return QStringLiteral("other");
    }
}

} // namespace

class ReleaseCatalogTest : public QObject {
    Q_OBJECT
private slots:
    // Each row spoils one field of the entry for version 1.2.3, build 7. A wrong value of the
    // right JSON type is expected as invalid_release, while a wrong type or an absent key is
    // expected as type_error.
    void oneBadReleaseRejectsTheCatalog_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("code");
        const QString base = QStringLiteral("https://releases.kavelin.test/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup.exe");
        QTest::newRow("uppercase digest") << "sha256" << QString(64, u'A') << "invalid_release";
        QTest::newRow("short digest") << "sha256" << QString(63, u'a') << "invalid_release";
        QTest::newRow("query") << "url" << base + QStringLiteral("?x=1") << "invalid_release";
        QTest::newRow("fragment") << "url" << base + QStringLiteral("#x") << "invalid_release";
        QTest::newRow("other host") << "url"
                                    << QStringLiteral("https://evil.test/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup.exe")
                                    << "invalid_release";
        QTest::newRow("port 8443") << "url"
                                   << QStringLiteral("https://releases.kavelin.test:8443/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup.exe")
                                   << "invalid_release";
        QTest::newRow("plain http") << "url"
                                    << QStringLiteral("http://releases.kavelin.test/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup.exe")
                                    << "invalid_release";
        QTest::newRow("user information") << "url"
                                          << QStringLiteral("https://u@releases.kavelin.test/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup.exe")
                                          << "invalid_release";
        QTest::newRow("path of another build") << "url"
                                               << QStringLiteral("https://releases.kavelin.test/kavelin-releases/Kavelin-1.2.3-8-windows-x64-Setup.exe")
                                               << "invalid_release";
        // %2E is the escaped form of a dot, so the decoded path would equal the expected one; the
        // escaped spelling is refused all the same.
        QTest::newRow("escaped path") << "url"
                                      << QStringLiteral("https://releases.kavelin.test/kavelin-releases/Kavelin-1.2.3-7-windows-x64-Setup%2Eexe")
                                      << "invalid_release";
        QTest::newRow("two-part version") << "version" << QStringLiteral("1.2") << "invalid_release";
        QTest::newRow("version with a letter") << "version" << QStringLiteral("1.2.3b") << "invalid_release";
        // U+0663 is the Arabic-Indic digit three. QChar::isDigit accepts it, so the version check
        // has to be limited to ASCII digits.
        QTest::newRow("non-ASCII digit") << "version" << QStringLiteral("1.2.\u0663") << "invalid_release";
        QTest::newRow("build zero") << "build" << QStringLiteral("0") << "invalid_release";
        QTest::newRow("size zero") << "size" << QStringLiteral("0") << "invalid_release";
        // This row puts the cap at 524,288,000 bytes, which is 500 × 1,048,576; a size equal to
        // the cap is still accepted.
        QTest::newRow("size one past the cap") << "size" << QStringLiteral("524288001") << "invalid_release";
        QTest::newRow("build as a real number") << "build" << QStringLiteral("7.0") << "type_error";
        QTest::newRow("size as text") << "size" << QStringLiteral("\"12\"") << "type_error";
        QTest::newRow("no address") << "url" << QString() << "type_error";
    }
    void oneBadReleaseRejectsTheCatalog() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, code);
        Json bad = releaseEntry(7);
        const std::string key = field.toStdString();
        if (value.isNull()) {
            bad.erase(key);
        } else if (field == QLatin1String("build") || field == QLatin1String("size")) {
            // The text is parsed as JSON so that the row chooses the type as well as the value: 0
            // becomes an integer, 7.0 a real number and a quoted 12 a string. Stored as plain
            // text, all of them would be strings.
            bad[key] = *json::parse(value.toUtf8());
        } else {
            bad[key] = value.toStdString();
        }
        // The bad entry stands between two good ones, so a parser that merely skipped it would
        // return a list and leave the code empty.
        const QByteArray catalog = catalogOf(Json::array({releaseEntry(9), bad, releaseEntry(5)}));
        QCOMPARE(failureCode([&]() { KavelinNativeRelease::parseCatalog(catalog, releaseTestOrigin); }), code);
    }

    void catalogKeepsTheTenNewestAndItsBounds() {
        Json twelve = Json::array();
        // Builds 1 to 12 in mixed order, so neither the document's order nor its first ten entries
        // can pass for the result. Sorted newest first and cut to ten, builds 2 and 1 fall away.
        for (qint64 build : {3, 12, 1, 7, 5, 11, 2, 9, 4, 10, 8, 6}) twelve.push_back(releaseEntry(build));
        const QList<KavelinNativeRelease> kept = KavelinNativeRelease::parseCatalog(catalogOf(twelve), releaseTestOrigin);
        QCOMPARE(kept.size(), 10);
        QList<qint64> builds;
        for (const KavelinNativeRelease &release : kept) builds.append(release.build);
        QCOMPARE(builds, (QList<qint64>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
        QCOMPARE(kept.first().fileName(), QStringLiteral("Kavelin-1.2.3-12-windows-x64-Setup.exe"));

        Json largest = releaseEntry(4);
        largest["size"] = KavelinNativeRelease::maxInstallerBytes;
        QCOMPARE(KavelinNativeRelease::parseCatalog(catalogOf(Json::array({largest})), releaseTestOrigin).first().size,
                 KavelinNativeRelease::maxInstallerBytes);
        // The re-validation before a download reads back what the catalog gave.
        QCOMPARE(KavelinNativeRelease::parse(kept.first().toObject(), releaseTestOrigin), kept.first());

        // Both entries are valid alone, since each address follows its own version. They share
        // build 4 under versions 1.2.3 and 1.0.0, so uniqueness is judged by build number.
        QCOMPARE(failureCode([&]() {
                     KavelinNativeRelease::parseCatalog(catalogOf(Json::array({releaseEntry(4), releaseEntry(4, QStringLiteral("1.0.0"))})),
                                                        releaseTestOrigin);
                 }),
                 QStringLiteral("duplicate_build"));
        // Text that is cut off or is no JSON object gives catalog_invalid, an object for another
        // package or platform wrong_package, and a releases value that is no array of objects
        // type_error.
        const QList<std::pair<QByteArray, QString>> documents{
            {R"({"package":"com.other","platform":"windows-x64","releases":[]})", QStringLiteral("wrong_package")},
            {R"({"package":"com.havrilen.kavelin","platform":"linux-x64","releases":[]})", QStringLiteral("wrong_package")},
            {R"({"package":"com.havrilen.kavelin","platform":"windows-x64","releases":{}})", QStringLiteral("type_error")},
            {R"({"package":"com.havrilen.kavelin","platform":"windows-x64","releases":[1]})", QStringLiteral("type_error")},
            {R"([])", QStringLiteral("catalog_invalid")},
            {R"({"package":)", QStringLiteral("catalog_invalid")},
        };
        // Before C++20 a lambda cannot capture a structured binding by name, hence the
        // init-capture that gives document a reference of its own.
        for (const auto &[document, code] : documents)
            QCOMPARE(failureCode([&, &document = document]() { KavelinNativeRelease::parseCatalog(document, releaseTestOrigin); }), code);
        QCOMPARE(KavelinNativeRelease::parseCatalog(R"({"package":"com.havrilen.kavelin","platform":"windows-x64","releases":[],"x":1})",
                                                    releaseTestOrigin),
                 QList<KavelinNativeRelease>{});
    }

    void originRules() {
        const QList<std::pair<QString, std::optional<KavelinReleaseOrigin>>> cases{
            {QStringLiteral("https://releases.kavelin.test"), releaseTestOrigin},
            {QStringLiteral("https://releases.kavelin.test/"), releaseTestOrigin},
            {QStringLiteral("https://releases.kavelin.test:443"), releaseTestOrigin},
            {QStringLiteral("http://127.0.0.1:54321"), KavelinReleaseOrigin{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 54321}},
            {QStringLiteral("http://releases.kavelin.test"), std::nullopt},
            {QStringLiteral("https://releases.kavelin.test/path"), std::nullopt},
            {QStringLiteral("https://u:p@releases.kavelin.test"), std::nullopt},
            {QStringLiteral("https://releases.kavelin.test?x"), std::nullopt},
            {QStringLiteral("ftp://releases.kavelin.test"), std::nullopt},
            {QString(), std::nullopt},
        };
        for (const auto &[text, expected] : cases) QCOMPARE(KavelinReleaseOrigin::fromText(text), expected);
        QCOMPARE(releaseTestOrigin.catalogAddress(QStringLiteral("windows")).toString(),
                 QStringLiteral("https://releases.kavelin.test/kavelin-releases/windows.json"));
    }

    void signatureIsOpenSslsEd25519() {
        const standin::ReleaseKeyPair pair = standin::makeReleaseKeyPair();
        const standin::ReleaseKeyPair other = standin::makeReleaseKeyPair();
        QCOMPARE(pair.publicKey.size(), release_signature::publicKeyBytes);
        const QByteArray message("catalogue");
        const QByteArray signature = standin::signRelease(pair.privateKey, message);
        QVERIFY(release_signature::verify(pair.publicKey, message, signature));
        QVERIFY(!release_signature::verify(other.publicKey, message, signature));
        QVERIFY(!release_signature::verify(pair.publicKey, QByteArray("catalogue "), signature));
        // An Ed25519 signature has 64 bytes and a public key 32; a wrong length of either gives
        // false and not an exception.
        QVERIFY(!release_signature::verify(pair.publicKey, message, signature.left(63)));
        QVERIFY(!release_signature::verify(QByteArray(), message, signature));
        QCOMPARE(release_signature::publicKeyFromHex(QString::fromLatin1(pair.publicKey.toHex().toUpper())), pair.publicKey);
        QCOMPARE(release_signature::publicKeyFromHex(QString()), std::nullopt);
        // The length is right, 64 characters for 32 bytes, but g is no hex digit.
        // QByteArray::fromHex skips such characters silently, so it cannot be relied on to refuse
        // them.
        QCOMPARE(release_signature::publicKeyFromHex(QString(63, u'a') + u'g'), std::nullopt);
    }
};

// The catalog as the program loads it, from the stand-in's release paths.
class ReleaseCatalogLoadTest : public QObject {
    Q_OBJECT

    struct Shelf {
        // Declared first because the server and the transport are built from it: members are
        // constructed in this order and destroyed in reverse.
        FakeClock clock;
        standin::StandinServer server{clock};
        std::shared_ptr<standin::UpdateRpcsState> state;
        standin::ReleaseKeyPair key = standin::makeReleaseKeyPair();
        supabase::HttpTransport transport{clock, seconds(60)};

        Shelf() {
            server.listen(0);
            state = standin::installUpdateRpcs(server);
        }
        // The source points at this shelf's transport without owning it, so the shelf has to
        // outlive the load. The key is a parameter so that a test can hand in an empty one.
        KavelinReleaseCatalogSource source(QByteArray publicKey) {
            return {KavelinReleaseOrigin::fromText(server.url()), std::move(publicKey), &transport};
        }
        KavelinReleaseCatalogSource source() { return source(key.publicKey); }
        // Counts both kinds of request, so a complete load adds two: the catalog and its
        // signature.
        int fetches() const { return int(server.requestsTo(QStringLiteral("/kavelin-releases/")).size()); }
    };

private slots:
    void aSignedCatalogLoads() {
        Shelf shelf;
        Json releases = Json::array();
        releases.push_back(shelf.state->publish(QStringLiteral("0.25.0"), 15, QByteArray(4096, 'x')));
        releases.push_back(shelf.state->publish(QStringLiteral("0.26.0"), 16, QByteArray(2048, 'y')));
        shelf.state->setCatalog(releases, shelf.key.privateKey);
        const QList<KavelinNativeRelease> loaded = await(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source()));
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.first().build, 16);
        QCOMPARE(loaded.first().size, 2048);
        const QList<standin::Request> asked = shelf.server.requestsTo(QStringLiteral("/kavelin-releases/"));
        // The catalog is asked for first and the .sig beside it last. The no-cache header makes
        // caches on the way revalidate before they answer, so an outdated catalog is not served
        // unchecked.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.first().header("cache-control"), QByteArray("no-cache"));
        QCOMPARE(asked.last().path, QStringLiteral("/kavelin-releases/windows.json.sig"));
        QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("linux"), shelf.source())),
                 QStringLiteral("unsupported_platform"));
    }

    // Every refused signature leaves the catalog unread: its bytes here are no JSON at all, so
    // a parse would fail with another code.
    void aBadSignatureRefusesTheCatalogUnread() {
        Shelf shelf;
        const QByteArray garbage("not a catalog {");
        const QByteArray otherCatalog = catalogOf(Json::array());
        const standin::ReleaseKeyPair stranger = standin::makeReleaseKeyPair();
        QByteArray flipped = standin::signRelease(shelf.key.privateKey, garbage);
        // Flips the lowest bit of the eleventh byte. The length stays right, so the refusal has to
        // come from the verification itself.
        flipped[10] = char(flipped[10] ^ 0x01);
        const QList<std::tuple<const char *, QByteArray, QString>> cases{
            {"signed with another key", standin::signRelease(stranger.privateKey, garbage), QStringLiteral("catalog_unverified")},
            {"one changed byte", flipped, QStringLiteral("catalog_unverified")},
            {"another catalog's", standin::signRelease(shelf.key.privateKey, otherCatalog), QStringLiteral("catalog_unverified")},
            {"malformed", QByteArray("c2lnbmF0dXJl"), QStringLiteral("catalog_unverified")},
            {"oversized", QByteArray(2048, 's'), QStringLiteral("catalog_unavailable")},
            {"missing", QByteArray(), QStringLiteral("catalog_unavailable")},
        };
        for (const auto &[label, signature, code] : cases) {
            // Both fields are set directly because setCatalog signs what it is given, and the pair
            // would then match.
            shelf.state->catalog = garbage;
            shelf.state->signature = signature;
            QVERIFY2(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source())) == code, label);
        }
        // The rightly signed garbage is read, and refused as what it is.
        shelf.state->signature = standin::signRelease(shelf.key.privateKey, garbage);
        QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source())),
                 QStringLiteral("catalog_invalid"));
    }

    void aBuildWithoutAKeyFetchesNothing() {
        Shelf shelf;
        // A properly signed catalog is waiting, so the refusals below come from the missing key or
        // origin and not from the server.
        shelf.state->setCatalog(Json::array(), shelf.key.privateKey);
        QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source(QByteArray()))),
                 QStringLiteral("catalog_unverified"));
        KavelinReleaseCatalogSource noOrigin = shelf.source();
        noOrigin.origin.reset();
        QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), noOrigin)), QStringLiteral("catalog_unverified"));
        QCOMPARE(shelf.fetches(), 0);
    }

    void catalogCapAndStatus() {
        Shelf shelf;
        const QByteArray empty = catalogOf(Json::array());
        for (const qsizetype size : {qsizetype(65'536), qsizetype(65'537)}) {
            // Spaces after the closing brace are legal JSON whitespace, so the padded catalog
            // still parses, and it is signed after padding so that it still verifies. The length
            // alone decides: 65,536 bytes pass and 65,537 are refused.
            QByteArray padded = empty;
            padded.append(QByteArray(size - empty.size(), ' '));
            shelf.state->catalog = padded;
            shelf.state->signature = standin::signRelease(shelf.key.privateKey, padded);
            QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source())),
                     size == 65'536 ? QString() : QStringLiteral("catalog_unavailable"));
        }
        shelf.state->catalog = QByteArray();
        QCOMPARE(loadFailure(loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source())),
                 QStringLiteral("catalog_unavailable"));
    }

    void aHungCatalogEndsAtTwentySeconds() {
        Shelf shelf;
        shelf.server.onRoute("GET", QStringLiteral("/kavelin-releases/windows.json"),
                             [](const standin::Request &) { return standin::Response::held(); });
        bool failed = false;
        // The captures live in the closure and not in the coroutine frame, so watch has to stay in
        // scope until running is awaited. Catching TimeoutError alone lets another failure surface
        // at that await.
        auto watch = [&]() -> Task<void> {
            try {
                Task<QList<KavelinNativeRelease>> load = loadKavelinReleaseCatalog(QStringLiteral("windows"), shelf.source());
                co_await std::move(load);
            } catch (const TimeoutError &) {
                failed = true;
            }
        };
        Task<void> running = watch();
        QVERIFY(spinUntil([&]() { return shelf.fetches() == 1; }));
        shelf.clock.advance(seconds(20) - 1);
        // Gives a limit that fired too early the chance to be delivered; otherwise failed could be
        // false merely because no event had run.
        QCoreApplication::processEvents();
        QVERIFY(!failed);
        shelf.clock.advance(1);
        await(std::move(running));
        QVERIFY(failed);
    }
};

// Classes with Q_OBJECT that are defined in a .cpp need the generated moc file included in that
// same file, after their definitions, or their meta-objects are missing at link time.
KAVELIN_TEST(ReleaseCatalogTest)
KAVELIN_TEST(ReleaseCatalogLoadTest)
#include "release_catalog_test.moc"
