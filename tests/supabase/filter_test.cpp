/*
 * Checks how filters and query builders become REST requests, and how REST answers become rows,
 * errors and counts. No server is involved: requests are built and inspected without being sent,
 * and responses are filled in by hand. A filter first yields a key and a readable value, with its
 * own quoting and escaping; percent-encoding comes later, when the builder puts the URL together.
 * The table-driven tests take their rows from the function of the same name ending in _data.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "supabase/postgrest_filter.h"
#include "supabase/postgrest_response.h"
#include "supabase/query_builder.h"
#include "supabase/service_context.h"

#include <QTest>

using namespace supabase;

// Lets a Filter travel inside a QVariant, which the test table's columns and QFETCH rely on. The
// macro has to stand outside any namespace and before the first such use.
Q_DECLARE_METATYPE(supabase::Filter)

class FilterTest final : public QObject {
    Q_OBJECT
private slots:
    // The expected values are the text before percent-encoding, so spaces, quotes and accents
    // appear as they are; queryOnTheWire() covers the encoded form.
    void encodes_data() {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        // At the top level the REST layer takes the value verbatim after the operator.
        QTest::newRow("eq text") << Filter::eq("name", "Aïcha N'Goran") << "name" << "eq.Aïcha N'Goran";
        // Commas and parentheses have a meaning only inside lists and groups, so here they stay
        // unquoted.
        QTest::newRow("eq text with list characters") << Filter::eq("name", "a,b(c)") << "name" << "eq.a,b(c)";
        QTest::newRow("eq integer") << Filter::eq("n", 5) << "n" << "eq.5";
        QTest::newRow("neq boolean") << Filter::neq("done", true) << "done" << "neq.true";
        QTest::newRow("gte date") << Filter::gte("at", "2026-01-01T00:00:00Z") << "at" << "gte.2026-01-01T00:00:00Z";
        QTest::newRow("is null") << Filter::is("deleted_at", IsValue::null) << "deleted_at" << "is.null";
        QTest::newRow("is false") << Filter::is("hidden", IsValue::isFalse) << "hidden" << "is.false";
        // Texts in a list are quoted, with quote and backslash escaped.
        QTest::newRow("in with reserved characters")
            << Filter::in("status", {Json("open"), Json("a,\"b\")"), Json(3)}) << "status"
            << "in.(\"open\",\"a,\\\"b\\\")\",3)";
        // The caller's * and % match themselves (as near as the REST layer allows), never any run.
        QTest::newRow("ilike star percent comma parens")
            << Filter::ilike("name", LikePattern::contains("50% *off*, (x)")) << "name" << "ilike.*50\\% _off_, (x)*";
        // The underscore is escaped because LIKE would take it for any one character, and the
        // backslash is doubled; the final star is the pattern's own wildcard. In the row above,
        // the caller's star becomes a bare underscore, which matches exactly one character of any
        // kind and not a run of them.
        QTest::newRow("ilike underscore backslash")
            << Filter::ilike("name", LikePattern::startsWith("a_b\\c")) << "name" << "ilike.a\\_b\\\\c*";
        // An exact pattern adds no wildcards at either end.
        QTest::newRow("ilike exact") << Filter::ilike("email", LikePattern::exactly("x@y.z")) << "email" << "ilike.x@y.z";
        // Inside or(...) a text cannot close the quote or the group to add a filter of its own.
        QTest::newRow("or cannot be broken out of")
            << Filter::anyOf({Filter::ilike("name", LikePattern::contains("\"),id.neq.0,x.eq.(\"")),
                              Filter::eq("phone", "+237 6,99")})
            << "or" << "(name.ilike.\"*\\\"),id.neq.0,x.eq.(\\\"*\",phone.eq.\"+237 6,99\")";
        // A nested group is written as and(...) without a dot, while a plain condition is
        // column.operator.value. Texts are quoted and escaped, so x"y\z becomes "x\"y\\z", but
        // numbers and null stay bare.
        QTest::newRow("or with nested and")
            << Filter::anyOf({Filter::eq("a", 1), Filter::allOf({Filter::eq("b", "x\"y\\z"), Filter::is("c", IsValue::null)})})
            << "or" << "(a.eq.1,and(b.eq.\"x\\\"y\\\\z\",c.is.null))";
    }

    void encodes() {
        QFETCH(Filter, filter);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const auto item = filter.queryItem();
        QCOMPARE(item.first, key);
        QCOMPARE(item.second, value);
    }

    // Column names are written without quotes, so each of these characters could change the
    // structure of the query. They are refused, not escaped.
    void refusesColumnsThatAreNotIdentifiers_data() {
        QTest::addColumn<QString>("column");
        QTest::newRow("dot") << "a.b";
        QTest::newRow("comma") << "a,b";
        QTest::newRow("equals") << "a=b";
        QTest::newRow("parenthesis") << "or(a";
        QTest::newRow("empty") << "";
    }

    void refusesColumnsThatAreNotIdentifiers() {
        QFETCH(QString, column);
        // The exception comes from making the filter, before any query exists.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Filter::eq(column, 1));
    }

    // Everything outside the unreserved set travels percent-encoded, "+" and "&" included.
    void queryOnTheWire() {
        // The base URL is all that is filled in, because the request is only built here and never
        // sent.
        auto context = std::make_shared<ServiceContext>();
        context->baseUrl = QStringLiteral("http://127.0.0.1:1");
        QueryBuilder builder(context, QStringLiteral("conversations"));
        // The range is inclusive at both ends: 10 to 19 is 19 - 10 + 1 = 10 rows, giving limit=10
        // and offset=10. The two false arguments to order() come out as desc and nullslast, and
        // the space in the column list is dropped.
        builder.select(QStringLiteral("id, name"))
            .ilike(QStringLiteral("name"), LikePattern::contains(QStringLiteral("a+b&c=d")))
            .order(QStringLiteral("created_at"), false, false)
            .range(10, 19)
            .countExact()
            .schema(QStringLiteral("chat"));
        const HttpRequest request = builder.request();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.path(QUrl::FullyEncoded), QStringLiteral("/rest/v1/conversations"));
        // The pattern *a+b&c=d* becomes %2Aa%2Bb%26c%3Dd%2A. A bare & would start a new parameter,
        // and a bare + may be read as a space.
        QCOMPARE(request.url.query(QUrl::FullyEncoded),
                 QStringLiteral("select=id%2Cname&name=ilike.%2Aa%2Bb%26c%3Dd%2A&order=created_at.desc.nullslast"
                                "&limit=10&offset=10"));
        // Both start empty, so a header that was not set fails its comparison below.
        QByteArray profile, prefer;
        for (const auto &[name, value] : request.headers) {
            if (name == "Accept-Profile") profile = value;
            if (name == "Prefer") prefer = value;
        }
        QCOMPARE(profile, QByteArray("chat"));
        QCOMPARE(prefer, QByteArray("count=exact"));
    }

    // The all mode passes the array through, single demands exactly one row and unwraps it, and
    // maybeSingle also allows none, which becomes null. Two rows are an error in both single
    // modes.
    void rowsModes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("expected"); // empty: PGRST116
        QTest::newRow("all keeps the array") << QByteArray("[1,2]") << int(RowsMode::all) << QByteArray("[1,2]");
        QTest::newRow("single of one") << QByteArray("[{\"id\":1}]") << int(RowsMode::single) << QByteArray("{\"id\":1}");
        QTest::newRow("single of none") << QByteArray("[]") << int(RowsMode::single) << QByteArray();
        QTest::newRow("single of two") << QByteArray("[1,2]") << int(RowsMode::single) << QByteArray();
        // An answer that is already an object has nothing to unwrap and passes unchanged.
        QTest::newRow("single of an object") << QByteArray("{\"ok\":true}") << int(RowsMode::single)
                                             << QByteArray("{\"ok\":true}");
        QTest::newRow("maybe single of none") << QByteArray("[]") << int(RowsMode::maybeSingle) << QByteArray("null");
        QTest::newRow("maybe single of two") << QByteArray("[1,2]") << int(RowsMode::maybeSingle) << QByteArray();
        QTest::newRow("empty body") << QByteArray("") << int(RowsMode::all) << QByteArray("null");
    }

    // Sends each body down two roads, decoding the response and shaping a document already parsed,
    // and expects the same result from both. An empty body is not valid JSON, so the parsed
    // document starts from null in that case.
    void rowsModes() {
        QFETCH(QByteArray, body);
        QFETCH(int, mode);
        QFETCH(QByteArray, expected);
        HttpResponse response;
        response.status = 200;
        response.body = body;
        // The answer read from the response and the document's shaping agree.
        const json::Document document = json::readDocumentOrThrow(body.isEmpty() ? QByteArray("null") : body);
        if (expected.isEmpty()) {
            // Road 0 decodes the response and road 1 shapes the document; each must throw by
            // itself, so each gets its own try block.
            for (int road = 0; road < 2; ++road) {
                try {
                    if (road == 0) (void)await(decodeAnswerAsync(response, RowsMode(mode)));
                    else rowsOf(document.root(), RowsMode(mode));
                    QFAIL("no error");
                } catch (const PostgrestException &error) {
                    QCOMPARE(error.code, QStringLiteral("PGRST116"));
                    // The response said 200, so the 406 comes from the shaping and not from the
                    // server.
                    QCOMPARE(error.status, 406);
                }
            }
        } else {
            QCOMPARE(json::dump(await(decodeAnswerAsync(response, RowsMode(mode))).value), expected);
            QCOMPARE(json::dump(rowsOf(document.root(), RowsMode(mode))), expected);
        }
    }

    // Covers an error body in the service's JSON form, one that is not JSON at all, and the total
    // taken from a Content-Range header.
    void errorsAndCounts() {
        HttpResponse response;
        response.status = 400;
        response.body = "{\"code\":\"22P02\",\"message\":\"invalid input syntax\",\"details\":null,\"hint\":\"cast it\"}";
        const PostgrestException error = postgrestError(response);
        QCOMPARE(error.code, QStringLiteral("22P02"));
        QCOMPARE(error.message, QStringLiteral("invalid input syntax"));
        // A JSON null becomes an empty string.
        QCOMPARE(error.details, QString());
        QCOMPARE(error.hint, QStringLiteral("cast it"));
        QCOMPARE(error.status, 400);
        // what() carries the code and the status but not the server's message or hint.
        QCOMPARE(QByteArray(error.what()), QByteArray("postgrest error 22P02 (status 400)"));

        // The same response object is reused. Its body cannot be parsed as JSON now, so the
        // message falls back to the reason phrase.
        response.status = 502;
        response.body = "<html>bad gateway</html>";
        response.reasonPhrase = QStringLiteral("Bad Gateway");
        QCOMPARE(postgrestError(response).message, QStringLiteral("Bad Gateway"));

        // The total is the part after the slash. A star there means the total is unknown and gives
        // nullopt, which is not the same as a known total of 0; an empty header gives nullopt too.
        QCOMPARE(contentRangeTotal("0-9/42"), std::optional<qint64>(42));
        QCOMPARE(contentRangeTotal("*/0"), std::optional<qint64>(0));
        QCOMPARE(contentRangeTotal("0-9/*"), std::nullopt);
        QCOMPARE(contentRangeTotal(""), std::nullopt);
    }
};

KAVELIN_TEST(FilterTest)
#include "filter_test.moc"
