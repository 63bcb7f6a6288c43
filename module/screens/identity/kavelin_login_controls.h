#pragma once

#include "identity/kavelin_local_login_client.h"

#include <QWidget>
#include <functional>

class QPushButton;
class QBoxLayout;

namespace kavelin::shell {
class KavelinBusyRing;
}

namespace kavelin::identity {

using namespace kavelin::shell;

// The pill with the two ways in ("Connexion OTP", "Mot de passe").
class KavelinLoginMethodSelector final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinLoginMethodSelector(QWidget *parent = nullptr);
    void setState(KavelinLoginMethod selected, bool enabled);
    QPushButton *otpTab() const { return _otp; }
    QPushButton *passwordTab() const { return _password; }

signals:
    void chosen(KavelinLoginMethod method);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *_otp;
    QPushButton *_password;
    bool _enabled = true;
};

// The submit button and, with the full login on, "Continuer avec l’écosystème Norvane": side by
// side from 480 px of width, stacked below that.
class KavelinLoginPrimaryActions final : public QWidget {
    Q_OBJECT
public:
    KavelinLoginPrimaryActions(bool fullLogin, QWidget *parent = nullptr);
    void setState(bool busy, const QString &submitLabel);
    bool isRow() const { return _row; }
    QPushButton *submitButton() const { return _submit; }
    QPushButton *fullLoginButton() const { return _fullLogin; }

signals:
    void submitPressed();
    void fullLoginPressed();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    bool _fullLoginShown;
    bool _row = false;
    QPushButton *_submit;
    QPushButton *_fullLogin = nullptr;
    KavelinBusyRing *_ring;
    QBoxLayout *_layout;
};

// "Réinitialiser" and "Créer mon mot de passe".
class KavelinPasswordActions final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinPasswordActions(QWidget *parent = nullptr);
    void setEnabledActions(bool enabled);

signals:
    void resetPressed();
    void createPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintIcons();

    bool _painting = false;
    QPushButton *_reset;
    QPushButton *_create;
};

} // namespace kavelin::identity
