#include "support/test_registry.h"

#include "runtime/clock/clock.h"
#include "supabase/pkce.h"
#include "supabase/session.h"

#include <QTest>

using namespace supabase;

namespace {

QString jwtWith(const QByteArray &payload) {
    const auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' + part(payload) + ".c2lnbmF0dXJl");
}

const Instant kNow = Instant::fromMicros(1'767'225'600'000'000); // 2026-01-01T00:00:00Z

} // namespace

class SessionTest final : public QObject {
    Q_OBJECT
private slots:
    void jwtExpiry_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expSeconds"); // -1: none
        QTest::newRow("integer exp") << jwtWith(R"({"sub":"u1","exp":1767229200})") << qint64(1767229200);
        QTest::newRow("real exp") << jwtWith(R"({"exp":1767229200.75})") << qint64(1767229200);
        // Payload bytes that need the URL-safe alphabet ("-", "_") and no padding.
        QTest::newRow("url-safe alphabet") << jwtWith(R"({"exp":1767229200,"n":"??>>~~"})") << qint64(1767229200);
        QTest::newRow("no exp") << jwtWith(R"({"sub":"u1"})") << qint64(-1);
        QTest::newRow("exp as text") << jwtWith(R"({"exp":"1767229200"})") << qint64(-1);
        QTest::newRow("two parts") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9") << qint64(-1);
        QTest::newRow("payload not base64") << QStringLiteral("a.%%%.c") << qint64(-1);
        QTest::newRow("payload not an object") << jwtWith("[1]") << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
        // Outside the sane range: no expiry, never one computed by overflow.
        QTest::newRow("exp zero") << jwtWith(R"({"exp":0})") << qint64(-1);
        QTest::newRow("exp negative") << jwtWith(R"({"exp":-5})") << qint64(-1);
        QTest::newRow("exp past 64 bits") << jwtWith(R"({"exp":99999999999999999999})") << qint64(-1);
        QTest::newRow("exp largest integer") << jwtWith(R"({"exp":9223372036854775807})") << qint64(-1);
        QTest::newRow("exp 1e300") << jwtWith(R"({"exp":1e300})") << qint64(-1);
        QTest::newRow("exp -1e300") << jwtWith(R"({"exp":-1e300})") << qint64(-1);
        QTest::newRow("exp last second of 9999") << jwtWith(R"({"exp":253402300799})") << qint64(253402300799);
    }

    void jwtExpiry() {
        QFETCH(QString, token);
        QFETCH(qint64, expSeconds);
        const auto expiry = jwt::expiry(token);
        if (expSeconds < 0) {
            QVERIFY(!expiry);
        } else {
            QVERIFY(expiry);
            QCOMPARE(expiry->micros(), expSeconds * 1'000'000);
        }
    }

    void expiryComesFromTheTokenFirst() {
        Json answer = {{"access_token", jwtWith(R"({"exp":1767229200})").toStdString()},
                       {"refresh_token", "r1"},
                       {"expires_at", 1767225700},
                       {"expires_in", 60}};
        QCOMPARE(Session::fromJson(answer, kNow)->expiresAt.micros(), qint64(1767229200) * 1'000'000);
        answer["access_token"] = "opaque";
        QCOMPARE(Session::fromJson(answer, kNow)->expiresAt.micros(), qint64(1767225700) * 1'000'000);
        answer.erase("expires_at");
        QCOMPARE(Session::fromJson(answer, kNow)->expiresAt, kNow.plusMicros(seconds(60)));
        answer.erase("expires_in");
        QVERIFY(!Session::fromJson(answer, kNow));
        // A token whose own exp is out of range is no session, whatever the answer says beside it.
        answer["access_token"] = jwtWith(R"({"exp":1e300})").toStdString();
        answer["expires_in"] = 60;
        QVERIFY(!Session::fromJson(answer, kNow));
        answer["access_token"] = "opaque";
        for (const Json &lifetime : {Json(-1), Json(1e300), Json(9223372036854775807LL)}) {
            answer["expires_in"] = lifetime;
            QVERIFY(!Session::fromJson(answer, kNow));
        }
        answer["expires_at"] = 1e300;
        QVERIFY(!Session::fromJson(answer, kNow));
    }

    void needsBothTokens() {
        const QString access = jwtWith(R"({"exp":1767229200})");
        QVERIFY(!Session::fromJson(Json{{"access_token", access.toStdString()}}, kNow));
        QVERIFY(!Session::fromJson(Json{{"access_token", access.toStdString()}, {"refresh_token", ""}}, kNow));
        QVERIFY(!Session::fromJson(Json{{"refresh_token", "r"}}, kNow));
        QVERIFY(!Session::deserialize(QStringLiteral("not json"), kNow));
        QVERIFY(!Session::deserialize(QStringLiteral("[]"), kNow));
    }

    void serialisedFormReadsBack() {
        Session session;
        session.accessToken = jwtWith(R"({"sub":"u1","exp":1767229200})");
        session.refreshToken = QStringLiteral("refresh-1");
        session.expiresAt = Instant::fromMicros(qint64(1767229200) * 1'000'000);
        session.user = {{"id", "u1"}, {"email", "a@b.c"}};
        const QString text = session.serialize(kNow);
        const auto value = json::parse(text.toUtf8());
        QVERIFY(value);
        QCOMPARE(json::string((*value)["refresh_token"]), session.refreshToken);
        QCOMPARE((*value)["expires_at"].get<qint64>(), qint64(1767229200));
        QCOMPARE((*value)["expires_in"].get<qint64>(), qint64(3600));
        QCOMPARE(json::string((*value)["token_type"]), QStringLiteral("bearer"));
        const auto back = Session::deserialize(text, kNow.plusMicros(seconds(100)));
        QVERIFY(back);
        QCOMPARE(*back, session);
        QCOMPARE(back->userId(), QStringLiteral("u1"));
    }

    void pkceChallenge() {
        // The example of the PKCE standard.
        QCOMPARE(pkce::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        const QString first = pkce::generateVerifier();
        QCOMPARE(first.size(), 86);
        QVERIFY(first != pkce::generateVerifier());
        static const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9_-]+$"));
        QVERIFY(unreserved.match(first).hasMatch());
    }
};

KAVELIN_TEST(SessionTest)
#include "session_test.moc"
