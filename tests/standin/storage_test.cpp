/*
 * Exercises the storage routes of a StandinServer over HTTP and compares statuses, headers and
 * JSON replies. Objects are put in place through the upload helper, then read back, listed, signed
 * or removed through the client that startStandin prepares. Tests of keyless access make a second
 * LoopbackClient from the server's URL alone. Where time matters, the tests advance the shared
 * fake clock instead of waiting.
 */
#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QTest>

using standin::StandinServer;

// The storage surface: uploads and upserts, downloads, removal by prefixes, signed URLs that
// expire on the server's clock, public buckets and refused keys.
class StorageTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test function, and before each data row, so objects stored by
    // one case are not there for the next. If the check fails, the test body is skipped, so tests
    // can use the three pointers without testing them.
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
    }
    // The order matters: the client goes before the server it talks to, and the server before the
    // clock it reads its time from.
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    // Follows one key through its states: POST creates it, a second POST is refused as a
    // duplicate, PUT replaces it, and POST replaces it too once x-upsert is true.
    void uploadDownloadAndUpsert() {
        const Reply first = upload("POST", QStringLiteral("media/chat/a b.ogg"), "one");
        QCOMPARE(first.status, 200);
        // The key comes back with its bucket in front and its space decoded, although the helper
        // sent the space as %20.
        QCOMPARE_JSON(first.json()["Key"], Json("media/chat/a b.ogg"));
        QVERIFY(first.json()["Id"].is_string());
        const Reply duplicate = upload("POST", QStringLiteral("media/chat/a b.ogg"), "two");
        QCOMPARE(duplicate.status, 400);
        QCOMPARE_JSON(duplicate.json()["error"], Json("Duplicate"));
        QCOMPARE(upload("PUT", QStringLiteral("media/chat/a b.ogg"), "three").status, 200);
        Reply downloaded = _client->send("GET", QStringLiteral("/storage/v1/object/media/chat/a%20b.ogg"));
        QCOMPARE(downloaded.status, 200);
        QCOMPARE(downloaded.body, QByteArray("three"));
        // The type is the one the upload helper sent with the object.
        QCOMPARE(downloaded.headers.value("content-type"), QByteArray("audio/ogg"));
        QCOMPARE(upload("POST", QStringLiteral("media/chat/a b.ogg"), "four", {{"x-upsert", "true"}}).status, 200);
        QCOMPARE(_client->send("GET", QStringLiteral("/storage/v1/object/authenticated/media/chat/a%20b.ogg")).body,
                 QByteArray("four"));
    }

    void removeByPrefixes() {
        upload("POST", QStringLiteral("media/x/1.png"), "1");
        upload("POST", QStringLiteral("media/x/2.png"), "2");
        // Prefixes are relative to the bucket in the URL, so the object media/x/1.png is named
        // x/1.png here.
        const Reply removed = _client->sendJson("DELETE", QStringLiteral("/storage/v1/object/media"),
                                                Json{{"prefixes", Json::array({"x/1.png", "x/missing.png"})}});
        QCOMPARE(removed.status, 200);
        // Two names were asked for and one exists. The missing one is left out of the reply and
        // does not fail the request.
        QCOMPARE(removed.json().size(), size_t(1));
        QCOMPARE_JSON(removed.json()[0]["name"], Json("x/1.png"));
        // A missing object is answered with 400, not 404.
        QCOMPARE(_client->send("GET", QStringLiteral("/storage/v1/object/media/x/1.png")).status, 400);
        QCOMPARE(_client->send("GET", QStringLiteral("/storage/v1/object/media/x/2.png")).status, 200);
    }

    void signedUrlWorksUntilItExpires() {
        upload("POST", QStringLiteral("media/voice/n1.ogg"), "voice");
        const Reply signedReply = _client->sendJson("POST", QStringLiteral("/storage/v1/object/sign/media/voice/n1.ogg"),
                                                    Json{{"expiresIn", 60}});
        QCOMPARE(signedReply.status, 200);
        const QString signedUrl = json::string(signedReply.json()["signedURL"]);
        // The signed URL starts below /storage/v1, so that prefix has to be added before fetching
        // it.
        QVERIFY2(signedUrl.startsWith(QStringLiteral("/object/sign/media/voice/n1.ogg?token=")), qPrintable(signedUrl));
        LoopbackClient browser(_server->url()); // a signed URL needs no key
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1") + signedUrl).body, QByteArray("voice"));
        // The token names one object only.
        const QString token = signedUrl.mid(signedUrl.indexOf(QLatin1Char('=')) + 1);
        // This object must exist, because a missing one also answers 400 and the next check would
        // then pass without testing the token.
        upload("POST", QStringLiteral("media/voice/n2.ogg"), "other");
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1/object/sign/media/voice/n2.ogg?token=") + token).status, 400);
        // The token ends the URL, so the extra letter changes the token and not the path.
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1") + signedUrl + QStringLiteral("x")).status, 400);
        _clock->advance(seconds(59));
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1") + signedUrl).status, 200);
        // With expiresIn 60, the URL still works at 59 seconds and is refused at 59 + 1 = 60, so
        // the last second is excluded.
        _clock->advance(seconds(1));
        const Reply expired = browser.send("GET", QStringLiteral("/storage/v1") + signedUrl);
        QCOMPARE(expired.status, 400);
        QCOMPARE_JSON(expired.json()["error"], Json("InvalidJWT"));

        // The bulk form names the bucket in the URL and the objects in paths. Replies keep the
        // order of the request, and a missing object gets a null signedURL and an error in its own
        // entry while the others are still signed.
        const Reply many = _client->sendJson("POST", QStringLiteral("/storage/v1/object/sign/media"),
                                             Json{{"expiresIn", 60}, {"paths", Json::array({"voice/n2.ogg", "voice/none.ogg"})}});
        QCOMPARE(many.json().size(), size_t(2));
        QVERIFY(many.json()[0]["signedURL"].is_string());
        QVERIFY(many.json()[1]["signedURL"].is_null());
        QVERIFY(many.json()[1]["error"].is_string());
    }

    void listShowsOneFolderLevel() {
        upload("POST", QStringLiteral("media/ws-1/b.png"), "bb");
        // The step makes a.png newer than b.png, so ordering by creation time has a definite
        // answer below.
        _clock->advance(seconds(5));
        upload("POST", QStringLiteral("media/ws-1/a.png"), "a");
        upload("POST", QStringLiteral("media/ws-1/voice/n1.ogg"), "v");
        upload("POST", QStringLiteral("media/ws-2/c.png"), "c");
        const Reply listed = _client->sendJson("POST", QStringLiteral("/storage/v1/object/list/media"),
                                               Json{{"prefix", "ws-1"}, {"limit", 100}, {"offset", 0},
                                                    {"sortBy", Json{{"column", "name"}, {"order", "asc"}}}});
        QCOMPARE(listed.status, 200);
        QStringList names;
        for (const Json &item : listed.json()) names.append(json::string(item["name"]));
        // voice/n1.ogg is folded into the single entry voice, and ws-2/c.png stays out because it
        // lies under another prefix.
        QCOMPARE(names, (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("voice")}));
        // Index 1 is b.png in name order, and its body "bb" gives the size 2 checked below.
        const Json file = listed.json()[1];
        QVERIFY(file["id"].is_string());
        QCOMPARE_JSON(file["metadata"]["size"], Json(2));
        QVERIFY(file["updated_at"].is_string() && file["created_at"].is_string());
        QVERIFY(listed.json()[2]["id"].is_null()); // a folder
        // The trailing slash on the prefix must select the same folder. Newest first puts a.png,
        // stored at 5 seconds, ahead of b.png, stored at 0.
        const Reply newest = _client->sendJson("POST", QStringLiteral("/storage/v1/object/list/media"),
                                               Json{{"prefix", "ws-1/"}, {"limit", 1}, {"offset", 0}, {"search", ""},
                                                    {"sortBy", Json{{"column", "created_at"}, {"order", "desc"}}}});
        QCOMPARE(newest.json().size(), size_t(1));
        QCOMPARE_JSON(newest.json()[0]["name"], Json("a.png"));
        // The capital B must find b.png, so the search ignores case. Limit, offset and sortBy are
        // left out, so the request has to work without them.
        const Reply searched = _client->sendJson("POST", QStringLiteral("/storage/v1/object/list/media"),
                                                 Json{{"prefix", "ws-1"}, {"search", "B"}});
        QCOMPARE(searched.json().size(), size_t(1));
        // Listing stores nothing: there is no bucket named "list".
        QCOMPARE(_client->send("GET", QStringLiteral("/storage/v1/object/list/media")).status, 404);
        const Reply bad = _client->sendJson("POST", QStringLiteral("/storage/v1/object/list/media"), Json{{"limit", -1}});
        QCOMPARE(bad.status, 400);
        QVERIFY(bad.json()["message"].is_string());
    }

    // Each path could be misread as an object route, with move, upload or info taken for a bucket
    // name, or lies outside the object routes altogether.
    void unknownRoutesAreNotBuckets_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("move") << QByteArray("POST") << QStringLiteral("/storage/v1/object/move");
        QTest::newRow("upload sign") << QByteArray("POST") << QStringLiteral("/storage/v1/object/upload/sign/media/x.png");
        QTest::newRow("info") << QByteArray("GET") << QStringLiteral("/storage/v1/object/info/media/x.png");
        QTest::newRow("bucket api") << QByteArray("GET") << QStringLiteral("/storage/v1/bucket");
    }
    void unknownRoutesAreNotBuckets() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const Reply reply = _client->send(method, path, "x", {{"Content-Type", "image/png"}});
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.json()["message"].is_string());
        // Had the "upload sign" row been stored as an object in a bucket named upload, it would
        // show up in this listing. An empty prefix lists from the top of the bucket.
        const Reply listed = _client->sendJson("POST", QStringLiteral("/storage/v1/object/list/upload"), Json{{"prefix", ""}});
        QCOMPARE(listed.json().size(), size_t(0));
    }

    // The service answers the path raw; the client encodes it once.
    void signedPathComesBackRaw() {
        // The space and é need encoding in a URL, and a bare # would start the fragment and cut
        // off the rest of the name.
        const QString name = QStringLiteral("ws-1/note vocale é #2.ogg");
        upload("POST", QStringLiteral("media/") + name, "voice");
        // The slash is exempt from encoding so that ws-1 remains a folder in the path.
        const Reply signedReply = _client->sendJson("POST", QStringLiteral("/storage/v1/object/sign/media/") +
                                                                QString::fromLatin1(QUrl::toPercentEncoding(name, "/")),
                                                    Json{{"expiresIn", 60}});
        const QString signedUrl = json::string(signedReply.json()["signedURL"]);
        QVERIFY2(signedUrl.startsWith(QStringLiteral("/object/sign/media/") + name + QStringLiteral("?token=")), qPrintable(signedUrl));
        // The 7 is the length of "?token=", which leaves just the token.
        const QString token = signedUrl.mid(signedUrl.indexOf(QStringLiteral("?token=")) + 7);
        LoopbackClient browser(_server->url());
        // The returned URL cannot be sent as it stands, since the token would fall behind the raw
        // #. The path is encoded again and the token added after it.
        const Reply fetched = browser.send("GET", QStringLiteral("/storage/v1/object/sign/media/") +
                                                      QString::fromLatin1(QUrl::toPercentEncoding(name, "/")) +
                                                      QStringLiteral("?token=") + token);
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, QByteArray("voice"));
    }

    void publicBucketsOnly() {
        _server->setBucketPublic(QStringLiteral("avatars"));
        upload("POST", QStringLiteral("avatars/u1.png"), "face");
        upload("POST", QStringLiteral("media/u1.png"), "private");
        LoopbackClient browser(_server->url());
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1/object/public/avatars/u1.png")).body, QByteArray("face"));
        // The object exists in media, but the public route refuses it because that bucket was
        // never made public. The plain route below fails earlier, with 401, for want of a key.
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1/object/public/media/u1.png")).status, 400);
        QCOMPARE(browser.send("GET", QStringLiteral("/storage/v1/object/media/u1.png")).status, 401);
    }

    // The rows cover plain and percent-encoded forms: %2e is a dot, %2F a slash and %5C a
    // backslash, so checking the path before decoding would miss some. In "inner parent",
    // a/../../b climbs out of a and then out of media.
    void pathTraversalIsRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << QStringLiteral("/storage/v1/object/media/../secret");
        QTest::newRow("inner parent") << QStringLiteral("/storage/v1/object/media/a/../../b");
        QTest::newRow("encoded parent") << QStringLiteral("/storage/v1/object/media/%2e%2e/%2e%2e/etc/passwd");
        QTest::newRow("absolute") << QStringLiteral("/storage/v1/object/media//etc/passwd");
        QTest::newRow("encoded absolute") << QStringLiteral("/storage/v1/object/media/%2Fetc%2Fpasswd");
        QTest::newRow("backslash") << QStringLiteral("/storage/v1/object/media/a%5C..%5Cb");
        QTest::newRow("bucket parent") << QStringLiteral("/storage/v1/object/../x");
    }
    void pathTraversalIsRefused() {
        QFETCH(QString, path);
        // Raw requests, so that no client library tidies the path first.
        for (const QByteArray &method : {QByteArray("POST"), QByteArray("GET")}) {
            // The request carries the server's key, so a 400 is about the path and not a missing
            // key. Content-Length must match the one-byte body x.
            const QByteArray answer = _client->raw(method + ' ' + path.toLatin1() + " HTTP/1.1\r\napikey: " +
                                                   _server->publishableKey().toLatin1() +
                                                   "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
            QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.left(60).constData());
        }
    }

private:
    // Takes the bucket and path unencoded and encodes everything except slashes, so callers must
    // not encode them first. The content type is added to any headers given. The status is not
    // checked here; a caller that ignores the reply notices a failed upload only in its later
    // checks.
    Reply upload(const QByteArray &method, const QString &bucketAndPath, const QByteArray &bytes,
                 QList<QPair<QByteArray, QByteArray>> headers = {}) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/ogg")));
        return _client->send(method, QStringLiteral("/storage/v1/object/") +
                                         QString::fromLatin1(QUrl::toPercentEncoding(bucketAndPath, "/")),
                             bytes, headers);
    }

    // Members are destroyed in reverse order, so keeping the clock first and the client last gives
    // the same teardown order as cleanup.
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
};

KAVELIN_TEST(StorageTest)
#include "storage_test.moc"
