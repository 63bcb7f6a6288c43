#include "signin_fixture.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/json/json.h"
#include "sso/kavelin_sso_session_preparation.h"

#include <QTest>

namespace {

// An access token the session check takes: its claims say it expires in two minutes.
QString freshToken(const FakeClock &clock) {
    const qint64 exp = clock.now().micros() / 1000000 + 120;
    const QByteArray claims = QByteArray(R"({"exp":)") + QByteArray::number(exp) + '}';
    return QStringLiteral("e30.") +
           QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".sig");
}

QByteArray deepMember(int depth) {
    return R"({"id":"5b1c0a52-0000-4000-8000-000000000001","app_metadata":)" + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}";
}

} // namespace

// The sign-on's user check reads the server's answer through the bounded reader: an answer that
// is no readable user refuses the session, and none of it is copied into the session first.
class SsoUserCheckTest final : public QObject {
    Q_OBJECT
private slots:
    void userAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a user") << QByteArray(R"({"id":"5b1c0a52-0000-4000-8000-000000000001","email":"a@b.c"})") << true;
        QTest::newRow("a user nested 100,000 deep") << deepMember(100'000) << false;
        QTest::newRow("a user nested past the bound") << deepMember(300) << false;
        QTest::newRow("not JSON") << QByteArray("<html>proxy</html>") << false;
        QTest::newRow("a user and trailing bytes") << QByteArray(R"({"id":"u1"} {"id":"u2"})") << false;
        QTest::newRow("no id") << QByteArray(R"({"email":"a@b.c"})") << false;
    }
    void userAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        SigninFixture f;
        f.server->onRoute("GET", QStringLiteral("/auth/v1/user"), [body](const standin::Request &) {
            standin::Response answer;
            answer.body = body;
            answer.headers.insert("Content-Type", "application/json");
            return answer;
        });
        KavelinSsoSessionPreparation preparation(f.server->publishableKey(), QUrl(f.server->url()), f.clock);
        KavelinSsoSessionPayload payload;
        payload.refreshToken = QStringLiteral("r");
        payload.accessToken = freshToken(f.clock);
        const std::exception_ptr error = awaitError(preparation.prepare(payload, seconds(20)));
        QCOMPARE(error == nullptr, accepted);
        // A refused answer is the sign-on failure the caller expects, never the reader's own error.
        if (error) {
            QString code;
            try {
                std::rethrow_exception(error);
            } catch (const KavelinSsoExchangeException &refused) {
                code = refused.code;
            } catch (...) {
                code = QStringLiteral("another error");
            }
            QCOMPARE(code, QStringLiteral("session_invalid"));
        }
    }
};

KAVELIN_TEST(SsoUserCheckTest)
#include "sso_user_check_test.moc"
