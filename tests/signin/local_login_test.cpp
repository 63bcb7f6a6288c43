#include "support/async_test.h"
#include "support/test_registry.h"

#include "identity/kavelin_local_login_form.h"
#include "identity/kavelin_local_login_form_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "signin_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

using namespace kavelin::identity;

namespace {

// The callback holds this, so the object has to stay where it was built. The counter comes before
// the form and is therefore initialised before anything could call back.
struct FormUnderTest {
    int signedInCalls = 0;
    KavelinLocalLoginFormController form{std::make_shared<KavelinLocalLoginClient>(), [this]() { ++signedInCalls; }};

    // True means only that the form is no longer busy, whether the server accepted or refused; the
    // tests check the outcome separately.
    bool submitAndSettle() {
        form.submit();
        return spinUntil([this]() { return !form.busy(); });
    }
};

} // namespace

class LocalLoginTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void passwordSignInNormalisesTheAddress() {
        SigninFixture f;
        FormUnderTest t;
        // Needed because the form starts with the e-mail code, as emailCodeInTwoSteps shows.
        t.form.selectMethod(KavelinLoginMethod::password);
        t.form.setEmail(QStringLiteral("  Agent@Kavelin.TEST "));
        t.form.setPassword(f.agentPassword);
        QVERIFY(t.submitAndSettle());
        QCOMPARE(t.signedInCalls, 1);
        QVERIFY(f.signedIn());
        QCOMPARE(f.auth().currentSession()->user.value("email", std::string()), std::string("agent@kavelin.test"));
        // The password does not stay in the form once the sign-in has succeeded.
        QVERIFY(t.form.password().isEmpty());
        QVERIFY(!t.form.message());
    }

    // A refused password leads to the help page in the browser, and the form itself stays silent
    // as long as that page can open.
    void wrongPasswordOpensThePasswordHelp() {
        SigninFixture f;
        FormUnderTest t;
        t.form.selectMethod(KavelinLoginMethod::password);
        t.form.setEmail(QStringLiteral(" Agent@Kavelin.test"));
        t.form.setPassword(QStringLiteral("wrong"));
        QVERIFY(t.submitAndSettle());
        QCOMPARE(t.signedInCalls, 0);
        QVERIFY(!f.signedIn());
        QVERIFY(!t.form.message());
        QCOMPARE(f.opened.size(), 1);
        const QUrl help = f.opened.first();
        QCOMPARE(help.path(), QStringLiteral("/sso/start"));
        // The parameters are read from the fragment, which is parsed like a query.
        const QUrlQuery fragment(help.fragment(QUrl::FullyEncoded));
        QCOMPARE(fragment.queryItemValue(QStringLiteral("auth_action")), QStringLiteral("password_help"));
        QCOMPARE(fragment.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), QStringLiteral("agent@kavelin.test"));
        // A browser does not send the fragment to the server, whereas a query would carry the
        // agent's address into the request.
        QVERIFY(!QUrlQuery(help).hasQueryItem(QStringLiteral("login_hint")));

        // When the browser cannot open, the refusal is said in the form.
        f.browserOpens = false;
        t.form.setPassword(QStringLiteral("wrong"));
        QVERIFY(t.submitAndSettle());
        QCOMPARE(t.form.message().value_or(QString()),
                 QStringLiteral("Connexion refusée. Vérifiez votre e-mail et votre mot de passe."));
    }

    void emailCodeInTwoSteps() {
        SigninFixture f;
        FormUnderTest t;
        // No method was selected, so this label also shows that the code is the default.
        QCOMPARE(t.form.submitLabel(), QStringLiteral("Recevoir le code"));
        t.form.setEmail(QStringLiteral(" AGENT@kavelin.test "));
        QVERIFY(t.submitAndSettle());
        QVERIFY(t.form.codeSent());
        QCOMPARE(t.form.message().value_or(QString()), QStringLiteral("Si ce compte existe, un code a été envoyé par e-mail."));
        QCOMPARE(t.form.submitLabel(), QStringLiteral("Se connecter"));
        const auto sent = f.server->requestsTo(QStringLiteral("/functions/v1/kavelin-auth-email"));
        QCOMPARE(sent.size(), 1);
        // The whole body is compared, so an additional field would fail here as well as an address
        // that was not normalised.
        QCOMPARE(sent.first().json()->dump(), std::string(R"({"email":"agent@kavelin.test"})"));

        // Six digits pass the form's own check, so this refusal comes from the server.
        t.form.setCode(QStringLiteral("000000"));
        QVERIFY(t.submitAndSettle());
        QCOMPARE(t.form.message().value_or(QString()), QStringLiteral("Code incorrect ou expiré. Demandez un nouveau code."));
        QVERIFY(!f.signedIn());

        // A fresh code after the stand-in's sending interval, with a trailing space.
        t.form.requestNewCode();
        // Asking for a new code only returns to the address step; the submit below is what sends
        // it.
        QVERIFY(!t.form.codeSent());
        f.clock.advance(seconds(61));
        QVERIFY(t.submitAndSettle());
        QVERIFY(t.form.codeSent());
        // Read after the second sending, so this is the newest code. The added space has to be
        // trimmed before the code is sent.
        t.form.setCode(f.server->lastOtpFor(f.agentEmail) + QLatin1Char(' '));
        QVERIFY(t.submitAndSettle());
        QCOMPARE(t.signedInCalls, 1);
        QVERIFY(f.signedIn());
    }

    // Return in the address of the e-mail code asks for the code, as the button does; with a
    // password it moves on to the password field.
    void returnInTheAddressField() {
        SigninFixture f;
        // The widget builds its own controller, so this test does without FormUnderTest and
        // reaches it through controller().
        KavelinLocalLoginForm form([]() {}, false, std::make_shared<KavelinLocalLoginClient>());
        form.show();
        form.activateWindow();
        // A widget has the keyboard focus only in an active window, so the focus check at the end
        // depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *email = form.findChild<QLineEdit *>(QStringLiteral("kavelin_login_email"));
        QVERIFY(email);
        email->setFocus();
        QTest::keyClicks(email, f.agentEmail);
        QTest::keyClick(email, Qt::Key_Return);
        // The code has to be sent and the request finished, so that the switch of method does not
        // meet a form that is still busy.
        QVERIFY(spinUntil([&]() { return form.controller()->codeSent() && !form.controller()->busy(); }));
        QVERIFY(!f.server->lastOtpFor(f.agentEmail).isEmpty());

        form.controller()->selectMethod(KavelinLoginMethod::password);
        // Lets the form show the fields of the new method before the focus is set.
        QCoreApplication::processEvents();
        email->setFocus();
        // The earlier Return has already caused requests, so the count is compared with this one
        // and not with zero.
        const int codes = f.requestsTo(QStringLiteral("/auth/v1/otp"));
        QTest::keyClick(email, Qt::Key_Return);
        QCOMPARE(f.requestsTo(QStringLiteral("/auth/v1/otp")), codes);
        auto *password = form.findChild<QLineEdit *>(QStringLiteral("kavelin_login_password"));
        QVERIFY(password);
        QVERIFY(password->isVisible());
        QVERIFY(password->hasFocus());
    }

    // The text is the one a known address gets in emailCodeInTwoSteps, so the form does not reveal
    // which accounts exist.
    void unknownAddressGetsTheSameAnswer() {
        SigninFixture f;
        FormUnderTest t;
        t.form.setEmail(QStringLiteral("personne@kavelin.test"));
        QVERIFY(t.submitAndSettle());
        QVERIFY(t.form.codeSent());
        QCOMPARE(t.form.message().value_or(QString()), QStringLiteral("Si ce compte existe, un code a été envoyé par e-mail."));
    }

    // To count as sent, the answer needs status 200, a boolean ok and the contract version. The
    // 202 row has a complete body and fails on its status alone; the 500 row gets the text for a
    // service that is unavailable.
    void codeAnswerWithoutTheContractIsRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("Le code ne peut pas être envoyé. Réessayez dans un instant.");
        QTest::newRow("no version") << QByteArray(R"({"ok":true})") << 200 << refused;
        QTest::newRow("ok is a text") << QByteArray(R"({"ok":"true","contract_version":"kavelin_auth_email_v1"})") << 200 << refused;
        QTest::newRow("an array") << QByteArray(R"([1])") << 200 << refused;
        QTest::newRow("202") << QByteArray(R"({"ok":true,"contract_version":"kavelin_auth_email_v1"})") << 202 << refused;
        QTest::newRow("server error") << QByteArray(R"({"error":"x"})") << 500
                                      << QStringLiteral("Connexion momentanément indisponible. Réessayez.");
    }
    void codeAnswerWithoutTheContractIsRefused() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        SigninFixture f;
        // The parse result is dereferenced unchecked, so the body of each row has to be valid
        // JSON.
        f.server->onFunction(QStringLiteral("kavelin-auth-email"), [body, status](const standin::Request &) {
            standin::Response response = standin::Response::json(*json::parse(body), status);
            return response;
        });
        FormUnderTest t;
        t.form.setEmail(f.agentEmail);
        QVERIFY(t.submitAndSettle());
        // After a refused answer the form stays at the address step, since there is no code to
        // type.
        QVERIFY(!t.form.codeSent());
        QCOMPARE(t.form.message().value_or(QString()), message);
    }

    // A code has 6 to 10 digits once the blanks around it are gone: "123456 " passes, 5 or 11
    // digits do not.
    void validation_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("5 digits") << "12345" << false;
        QTest::newRow("11 digits") << "12345678901" << false;
        QTest::newRow("a letter") << "12345a" << false;
        QTest::newRow("6 digits and a space") << "123456 " << true;
        QTest::newRow("10 digits") << "1234567890" << true;
    }
    void validation() {
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        // The validators return the text of the error, so an empty result means accepted.
        QCOMPARE(KavelinLocalLoginFormController::validateCode(code).isEmpty(), accepted);
        // Blanks are valid characters of a password, so three of them are not taken for an empty
        // field.
        QVERIFY(KavelinLocalLoginFormController::validatePassword(QStringLiteral("   ")).isEmpty());
        QVERIFY(KavelinLocalLoginFormController::validateEmail(QStringLiteral(" A@B.CD ")).isEmpty());
        QVERIFY(!KavelinLocalLoginFormController::validateEmail(QStringLiteral("a@b")).isEmpty());
    }

    void methodSwitchResetsTheCodeFlow() {
        SigninFixture f;
        FormUnderTest t;
        t.form.setEmail(f.agentEmail);
        QVERIFY(t.submitAndSettle());
        t.form.setCode(QStringLiteral("123456"));
        // Selecting the current method is not a no-op: it drops the code and the message and goes
        // back to the address step, but keeps the address.
        t.form.selectMethod(KavelinLoginMethod::otp); // the segment already selected
        QVERIFY(!t.form.codeSent());
        QVERIFY(t.form.code().isEmpty());
        QVERIFY(!t.form.message());
        QCOMPARE(t.form.email(), f.agentEmail);
    }
};

KAVELIN_TEST(LocalLoginTest)
#include "local_login_test.moc"
