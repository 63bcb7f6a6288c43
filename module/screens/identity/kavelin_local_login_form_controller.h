#pragma once

#include "identity/kavelin_local_login_client.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::identity {

// The state of the local sign-in form: the chosen way in, the two-step e-mail code flow,
// validation, submission and the one line of text under the form. The view draws it.
class KavelinLocalLoginFormController final : public QObject {
    Q_OBJECT
public:
    KavelinLocalLoginFormController(std::shared_ptr<const KavelinLocalLoginClient> client, std::function<void()> onSignedIn,
                                    QObject *parent = nullptr);

    KavelinLoginMethod method() const { return _method; }
    bool codeSent() const { return _codeSent; }
    bool busy() const { return _busy; }
    bool passwordHidden() const { return _passwordHidden; }
    const std::optional<QString> &message() const { return _message; }
    const QString &email() const { return _email; }
    const QString &password() const { return _password; }
    const QString &code() const { return _code; }

    // Field errors of the last submission (empty when the field passed).
    const QString &emailError() const { return _emailError; }
    const QString &passwordError() const { return _passwordError; }
    const QString &codeError() const { return _codeError; }

    void setEmail(const QString &email);
    void setPassword(const QString &password);
    void setCode(const QString &code);
    void selectMethod(KavelinLoginMethod method);
    void togglePasswordHidden();
    void requestNewCode();
    void submit();
    // Opens the central sign-on in the browser; yields whether it opened.
    Task<bool> openFullLogin(bool passwordHelp = false, std::optional<bool> resetPassword = std::nullopt);

    QString submitLabel() const;
    QString hintText() const;

    static QString validateEmail(const QString &text);
    static QString validatePassword(const QString &text);
    static QString validateCode(const QString &text);

signals:
    void changed();
    // The view empties its password or code field.
    void fieldsCleared();

private:
    Task<void> run();
    bool validate();

    std::shared_ptr<const KavelinLocalLoginClient> _client;
    std::function<void()> _onSignedIn;
    KavelinLoginMethod _method = KavelinLoginMethod::otp;
    bool _codeSent = false;
    bool _busy = false;
    bool _passwordHidden = true;
    std::optional<QString> _message;
    QString _email, _password, _code;
    QString _emailError, _passwordError, _codeError;
};

} // namespace kavelin::identity
