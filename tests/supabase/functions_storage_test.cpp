#include "standin_fixture.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/json/json_async.h"
#include "supabase/service_context.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace supabase;
using standin::Request;
using standin::Response;

namespace {

// A plain GET, as an image view would fetch a signed URL.
std::pair<int, QByteArray> fetch(const QString &url) {
    // The manager is a local and must outlive its reply, which is why the reply is deleted by hand
    // before the function returns.
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    spinUntil([&]() { return reply->isFinished(); });
    // Without an HTTP answer the attribute is an invalid QVariant and toInt() gives 0, so a failed
    // fetch shows up as status 0 and not as an exception.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, body};
}

} // namespace

class FunctionsStorageTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and every data row, and skips the function's
    // body when the QVERIFY in here fails.
    void init() { QVERIFY(_fx.start()); }
    void cleanup() { _fx.stop(); }

    // A 409 from the handler must come out as a FunctionException that still holds the decoded
    // answer, so that a caller can tell a revision conflict from other refusals. The second half
    // checks the request that was sent, with no method set in the options: POST is the default.
    void functionErrorCarriesItsBody() {
        _fx.server->onFunction(QStringLiteral("workspace-actions"), [](const Request &) {
            return Response::json(Json{{"ok", false}, {"error", "revision_conflict"}}, 409);
        });
        FunctionInvokeOptions options;
        options.body = Json{{"mode", "rename"}, {"name", "Équipe A"}};
        options.headers.insert("x-request-id", "r-1");
        // The ampersand would split the query in two if it went out raw. Reading "a&b" back whole
        // on the server shows that the value was percent-encoded.
        options.query.addQueryItem(QStringLiteral("dry"), QStringLiteral("a&b"));
        const auto error = awaitError(_fx.client->functions().invoke(QStringLiteral("workspace-actions"), options));
        // awaitError hands back an exception_ptr, and rethrowing it is the way to get at the typed
        // members. An exception of another type passes the catch by and leaves the test function
        // instead of being accepted.
        try {
            std::rethrow_exception(error);
        } catch (const FunctionException &e) {
            QCOMPARE(e.status, 409);
            COMPARE_JSON(e.body(), (Json{{"ok", false}, {"error", "revision_conflict"}}));
        }
        // value(0) gives a default-made Request when nothing was recorded, so a request that never
        // arrived fails the comparisons below instead of indexing an empty list.
        const Request sent = _fx.server->requestsTo(QStringLiteral("/functions/v1/workspace-actions")).value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        COMPARE_JSON(sent.json().value(), options.body);
        QCOMPARE(sent.header("x-request-id"), QByteArray("r-1"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.queryValue(QStringLiteral("dry")), QStringLiteral("a&b"));
        QCOMPARE(sent.bearerToken(), _fx.server->publishableKey());
    }

    void redirectsAreNotFollowed() {
        // A second server on its own port plays the other host. It records what reaches it, so a
        // client that followed the Location header would leave a request there.
        standin::StandinServer elsewhere;
        QVERIFY(elsewhere.listen());
        const QString target = elsewhere.url() + QStringLiteral("/functions/v1/collect");
        _fx.server->onFunction(QStringLiteral("moved"), [target](const Request &) {
            Response response = Response::empty(302);
            response.headers.insert("location", target.toUtf8());
            return response;
        });
        const auto error = awaitError(_fx.client->functions().invoke(QStringLiteral("moved"), FunctionInvokeOptions{}));
        try {
            std::rethrow_exception(error);
        } catch (const FunctionException &e) {
            // The redirect is treated as any answer outside the success range: the caller gets the
            // 302 itself as the function's error.
            QCOMPARE(e.status, 302);
        }
        QVERIFY(elsewhere.requests().isEmpty()); // the token never left for the other host
    }

    // A large function answer is decoded on a worker thread; a large body that is no JSON stays
    // the text it is.
    void largeFunctionAnswersAreDecodedOffTheUiThread() {
        Json items = Json::array();
        // The text alone is 41 bytes in UTF-8, so 6000 items come to more than 246,000 bytes. The
        // check two lines on ties the sample to the threshold, should that ever be raised.
        for (int i = 0; i < 6000; ++i) items.push_back(Json{{"id", i}, {"text", "Une pièce jointe de plus, et encore une."}});
        const Json body{{"items", items}};
        QVERIFY(json::dump(body).size() >= json::kOffThreadFrom);
        _fx.server->onFunction(QStringLiteral("export"), [body](const Request &) { return Response::json(body); });
        // Exactly the threshold in size, and still expected on the worker: the limit is inclusive.
        const QByteArray text = QByteArray(int(json::kOffThreadFrom), 'x');
        _fx.server->onFunction(QStringLiteral("export-text"), [text](const Request &) {
            Response response;
            response.body = text;
            response.headers.insert("content-type", "text/plain");
            return response;
        });
        // The counter is a running total that other reads may already have raised, so the
        // difference around one call is what counts.
        int before = json::textsReadOffThread();
        QVERIFY(await(_fx.client->functions().invoke(QStringLiteral("export"))).data().toJson() == body);
        QCOMPARE(json::textsReadOffThread() - before, 1);
        before = json::textsReadOffThread();
        QVERIFY(await(_fx.client->functions().invoke(QStringLiteral("export-text"))).data().toJson() == Json(text.toStdString()));
        QCOMPARE(json::textsReadOffThread() - before, 1);
    }

    void functionAnswers() {
        _fx.server->onFunction(QStringLiteral("private-assets"), [](const Request &request) {
            Response response;
            // Echoing the method into the answer proves that the GET set in the options reached
            // the server: "plain GET" could not come from the default POST. The text answer then
            // arrives as a JSON string.
            response.body = "plain " + request.method;
            response.headers.insert("content-type", "text/plain");
            return response;
        });
        FunctionInvokeOptions options;
        options.method = "GET";
        const FunctionResponse answer = await(_fx.client->functions().invoke(QStringLiteral("private-assets"), options));
        QCOMPARE(answer.status, 200);
        COMPARE_JSON(answer.data(), Json("plain GET"));
        QCOMPARE(answer.headers.value("content-type"), QByteArray("text/plain"));
        // With options.body left unset the request carries no bytes at all, not the text "null".
        QVERIFY(_fx.server->requestsTo(QStringLiteral("/functions/v1/private-assets")).value(0).body.isEmpty());

        // No answer at all is not a function error.
        _fx.server->onFunction(QStringLiteral("gone"), [](const Request &) { return Response::dropped(); });
        QVERIFY_THROWS_EXCEPTION(TransportException, await(_fx.client->functions().invoke(QStringLiteral("gone"))));
    }

    // The bounded read of a function's answer: a list past its bound left unread (the members
    // after it still read), a text answer its text, an error the function's error, a body cut
    // inside its object a broken answer.
    void boundedFunctionAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("read"); // the root as JSON, or the type thrown
        // The number of items the server's list really had, which is reported even when fewer were
        // kept.
        QTest::addColumn<int>("sent");
        // With a bound of 2, the list of five is cut to [1,2] while sent still says 5, and the
        // member after the list is read as usual.
        QTest::newRow("a long list") << 200 << QByteArray(R"({"s":[1,2,3,4,5],"after":true})") << R"({"s":[1,2],"after":true})" << 5;
        QTest::newRow("no list") << 200 << QByteArray(R"({"after":true})") << R"({"after":true})" << 0;
        QTest::newRow("a text") << 200 << QByteArray("plain words") << R"("plain words")" << 0;
        QTest::newRow("nothing") << 200 << QByteArray() << "null" << 0;
        // The bound does not apply to an error's body: all three items of "s" are expected there,
        // though the bound is two.
        QTest::newRow("an error") << 409 << QByteArray(R"({"error":"quota","s":[1,2,3]})") << "FunctionException" << 0;
        QTest::newRow("cut short") << 200 << QByteArray(R"({"s":[1,2,3)") << "TransportException" << 0;
    }
    void boundedFunctionAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, read);
        QFETCH(int, sent);
        _fx.server->onFunction(QStringLiteral("bounded"), [status, body](const Request &) {
            Response response = Response::empty(status);
            response.body = body;
            // An empty body does not start with a brace and so goes out as text/plain, and its
            // root is expected to be null.
            response.headers.insert("content-type", body.startsWith('{') ? "application/json" : "text/plain");
            return response;
        });
        FunctionInvokeOptions options;
        options.body = Json{{"mode", "suggest"}};
        // One bound: the list under "s" keeps at most two items. The column "read" then picks one
        // of three endings, a function error, a transport error or a document.
        auto call = _fx.client->functions().invokeBoundedDocument(QStringLiteral("bounded"), options, {json::ListBound{{"s"}, 2}});
        if (read == QLatin1String("FunctionException")) {
            const auto error = awaitError(std::move(call));
            try {
                std::rethrow_exception(error);
            } catch (const FunctionException &e) {
                QCOMPARE(e.status, status);
                COMPARE_JSON(e.body(), (Json{{"error", "quota"}, {"s", {1, 2, 3}}}));
            }
            return;
        }
        if (read == QLatin1String("TransportException")) {
            QVERIFY_THROWS_EXCEPTION(TransportException, await(std::move(call)));
            return;
        }
        const json::BoundedDocument answer = await(std::move(call));
        // The expected text is parsed before it is compared, so spacing and the way it is written
        // do not matter.
        COMPARE_JSON(answer.document.root().toJson(), *json::read(read.toUtf8()).value);
        // One bound asked for gives one entry back, also for the rows whose answer has no "s" at
        // all, where sent is 0.
        QCOMPARE(answer.bounds.size(), std::size_t(1));
        QCOMPARE(answer.bounds.front().sent, std::size_t(sent));
        COMPARE_JSON(_fx.server->requestsTo(QStringLiteral("/functions/v1/bounded")).value(0).json().value(), options.body);
    }

    // The steps lean on each other and must keep their order: the refused second upload needs the
    // first, signing needs the object in place, and the last download needs it removed.
    void objectsAndSignedUrls() {
        const StorageBucket bucket = _fx.client->storage().from(QStringLiteral("chat_media"));
        // The space and the "#" are there for the addresses: a raw "#" would start the fragment
        // and cut the name short.
        const QString path = QStringLiteral("ws-1/voice note #1.ogg");
        const QByteArray bytes("OggS fake voice");
        UploadOptions upload;
        upload.contentType = QStringLiteral("audio/ogg");
        const Json key = await(bucket.upload(path, bytes, upload));
        QCOMPARE(json::string(key["Key"]), QStringLiteral("chat_media/") + path);

        // The same path again without upsert is refused with the service's own words.
        try {
            await(bucket.upload(path, "other", upload));
            QFAIL("no error");
        } catch (const StorageException &e) {
            QCOMPARE(e.status, 400);
            // The status alone does not tell the refusals apart, since a missing object is also a
            // 400 further down. The error text is what marks a duplicate.
            QCOMPARE(e.error, QStringLiteral("Duplicate"));
        }
        upload.upsert = true;
        await(bucket.upload(path, bytes, upload));
        QCOMPARE(await(bucket.download(path)), bytes);

        const QString signedUrl = await(bucket.createSignedUrl(path, 60));
        QVERIFY2(signedUrl.startsWith(_fx.server->url() + QStringLiteral("/storage/v1/object/sign/chat_media/")),
                 qPrintable(signedUrl));
        QCOMPARE(fetch(signedUrl), std::make_pair(200, bytes));
        // The address was signed for 60 seconds and has just worked. One second past that, by the
        // fixture's clock, the same address is refused.
        _fx.clock->advance(seconds(61));
        QCOMPARE(fetch(signedUrl).first, 400);

        // Signed after the clock moved, so these addresses are valid again. Answers come in the
        // order asked, and a missing object fills its own error without failing the whole call.
        const QList<SignedUrl> many = await(bucket.createSignedUrls({path, QStringLiteral("ws-1/missing.ogg")}, 60));
        QCOMPARE(many.size(), 2);
        QCOMPARE(fetch(many[0].signedUrl).second, bytes);
        QVERIFY(many[0].error.isEmpty());
        QVERIFY(many[1].signedUrl.isEmpty());
        QVERIFY(!many[1].error.isEmpty());

        // Built without a request, hence no await. The slash between the folders stays, the space
        // becomes %20 and the "#" %23.
        QCOMPARE(bucket.getPublicUrl(path),
                 _fx.server->url() + QStringLiteral("/storage/v1/object/public/chat_media/ws-1/voice%20note%20%231.ogg"));

        QCOMPARE(await(bucket.remove({path})).size(), size_t(1));
        try {
            await(bucket.download(path));
            QFAIL("no error");
        } catch (const StorageException &e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(e.message, QStringLiteral("Object not found"));
        }
    }

    // The signed address names the object once encoded, whatever form the service answered in.
    void signedUrlsEncodeTheNameOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("a space") << "ws-1/hello world.txt" << "ws-1/hello%20world.txt";
        // Each accented letter is two bytes in UTF-8, C3 A9, and both are percent-encoded.
        QTest::newRow("an accent") << "ws-1/Récépissé.pdf" << "ws-1/R%C3%A9c%C3%A9piss%C3%A9.pdf";
        QTest::newRow("a hash") << "ws-1/facture #12.pdf" << "ws-1/facture%20%2312.pdf";
    }
    // Encoding twice would turn "%20" into "%2520" and name another object. The first half checks
    // this through the server, the second by giving signedObjectUrl answers written by hand.
    void signedUrlsEncodeTheNameOnce() {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        const StorageBucket bucket = _fx.client->storage().from(QStringLiteral("chat_media"));
        // The object's content is its own name, so a fetch that returns these bytes has reached
        // the right object.
        const QByteArray bytes = path.toUtf8();
        await(bucket.upload(path, bytes));
        // The prefix stops at the token, whose value is not known beforehand.
        const QString prefix = _fx.server->url() + QStringLiteral("/storage/v1/object/sign/chat_media/") + encoded +
                               QStringLiteral("?token=");
        const QString one = await(bucket.createSignedUrl(path, 60));
        QVERIFY2(one.startsWith(prefix), qPrintable(one));
        QCOMPARE(fetch(one), std::make_pair(200, bytes));
        const QList<SignedUrl> many = await(bucket.createSignedUrls({path}, 60));
        QCOMPARE(many.size(), 1);
        QVERIFY2(many[0].signedUrl.startsWith(prefix), qPrintable(many[0].signedUrl));
        QCOMPARE(fetch(many[0].signedUrl), std::make_pair(200, bytes));

        // The hosted service answers the path raw, older ones encoded: the address is the same.
        ServiceContext context;
        // Nothing is sent to this address, as signedObjectUrl just puts text together from the
        // context and the answer.
        context.baseUrl = QStringLiteral("https://api.example");
        const QString expected = QStringLiteral("https://api.example/storage/v1/object/sign/chat_media/") + encoded +
                                 QStringLiteral("?token=eyJa.b.c");
        for (const QString &answer : {QStringLiteral("/object/sign/chat_media/") + path + QStringLiteral("?token=eyJa.b.c"),
                                      QStringLiteral("/object/sign/chat_media/") + encoded + QStringLiteral("?token=eyJa.b.c")})
            QCOMPARE(signedObjectUrl(context, QStringLiteral("chat_media"), path, answer), expected);
        // Without the name asked for, the raw answer's path is encoded once.
        QCOMPARE(signedObjectUrl(context, QStringLiteral("chat_media"), {},
                                 QStringLiteral("/object/sign/chat_media/") + path + QStringLiteral("?token=eyJa.b.c")),
                 expected);
        // An empty answer gives an empty address, not the bare base URL, which would look usable.
        QCOMPARE(signedObjectUrl(context, QStringLiteral("chat_media"), path, {}), QString());
    }

private:
    StandinFixture _fx;
};

// The moc output is included after this because the Q_OBJECT class is declared in a source file
// and not in a header.
KAVELIN_TEST(FunctionsStorageTest)
#include "functions_storage_test.moc"
