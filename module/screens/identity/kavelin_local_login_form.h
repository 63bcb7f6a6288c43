#pragma once

#include "identity/kavelin_local_login_client.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kavelin::identity {

class KavelinLocalLoginFormController;
class KavelinLoginMethodSelector;
class KavelinLoginPrimaryActions;
class KavelinPasswordActions;

// The local sign-in form on the sign-in pages: e-mail code (two steps) or password. It draws
// its controller and forwards every intent to it.
class KavelinLocalLoginForm final : public QWidget {
    Q_OBJECT
public:
    KavelinLocalLoginForm(std::function<void()> onSignedIn, bool fullLogin,
                          std::shared_ptr<const KavelinLocalLoginClient> client, QWidget *parent = nullptr);
    KavelinLocalLoginFormController *controller() const { return _controller; }

private:
    void sync();

    KavelinLocalLoginFormController *_controller;
    bool _fullLogin;
    KavelinLoginMethodSelector *_selector;
    QLabel *_hint;
    QLineEdit *_email;
    QLabel *_emailError;
    QWidget *_passwordRow;
    QLineEdit *_password;
    QToolButton *_visibility;
    QLabel *_passwordError;
    QLineEdit *_code;
    QLabel *_codeError;
    KavelinLoginPrimaryActions *_actions;
    KavelinPasswordActions *_passwordActions;
    QLabel *_reuseHint = nullptr;
    QPushButton *_resend;
    QLabel *_message;
};

} // namespace kavelin::identity
