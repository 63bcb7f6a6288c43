/*
 * Builds the sign-in form and keeps it in step with its controller. The constructor creates the
 * widgets once, connects their signals to the controller and ends with a first `sync`. From then
 * on user input goes to the controller, whose `changed` signal runs `sync` to redraw visibility,
 * texts and enabled states. Field contents travel apart from that, through `fieldsCleared`, so a
 * redraw never rewrites what the user is typing.
 */
#include "identity/kavelin_local_login_form.h"

#include "identity/kavelin_local_login_form_controller.h"
#include "identity/kavelin_login_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::identity {

namespace {

// Starts hidden, and a hidden widget takes no room in the layout, so the form grows only when
// there is an error to show.
QLabel *loginFieldError(QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #fca5a5; font-size: 12px;"));
    label->hide();
    return label;
}

QLabel *loginFieldLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.82); font-size: 13px;"));
    return label;
}

// The controller's validators answer an empty text for a valid field, so an empty text hides the
// label.
void showFieldError(QLabel *label, const QString &text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

// The controller is a child of this widget and goes away with it, which lets the lambdas below
// hold a plain pointer to it.
KavelinLocalLoginForm::KavelinLocalLoginForm(std::function<void()> onSignedIn, bool fullLogin,
                                             std::shared_ptr<const KavelinLocalLoginClient> client, QWidget *parent)
    : QWidget(parent), _controller(new KavelinLocalLoginFormController(std::move(client), std::move(onSignedIn), this)),
      _fullLogin(fullLogin) {
    setObjectName(QStringLiteral("kavelin_local_login_form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    _selector = new KavelinLoginMethodSelector(this);
    column->addWidget(_selector);
    _hint = new QLabel(this);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    _hint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.72); font-size: 13px;"));
    column->addWidget(_hint);

    // The widgets are created from top to bottom as they appear; Qt's default tab order follows
    // creation, so moving a block also changes how the keyboard walks the form.
    column->addWidget(loginFieldLabel(QStringLiteral("✉  Adresse e-mail"), this));
    _email = new QLineEdit(this);
    _email->setObjectName(QStringLiteral("kavelin_login_email"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    _email->setAccessibleName(QStringLiteral("Adresse e-mail"));
    column->addWidget(_email);
    _emailError = loginFieldError(this);
    column->addWidget(_emailError);

    // Label, field, visibility button and error share one container, so `sync` shows or hides them
    // all with a single call.
    _passwordRow = new QWidget(this);
    auto *passwordColumn = new QVBoxLayout(_passwordRow);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->setSpacing(6);
    passwordColumn->addWidget(loginFieldLabel(QStringLiteral("Mot de passe"), _passwordRow));
    auto *passwordLine = new QHBoxLayout;
    _password = new QLineEdit(_passwordRow);
    _password->setObjectName(QStringLiteral("kavelin_login_password"));
    _password->setAccessibleName(QStringLiteral("Mot de passe"));
    // Hints only guide an on-screen keyboard. The masking of the password comes from the echo
    // mode, which `sync` sets.
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    passwordLine->addWidget(_password, 1);
    _visibility = new QToolButton(_passwordRow);
    _visibility->setObjectName(QStringLiteral("kavelin_login_password_visibility"));
    _visibility->setText(QStringLiteral("Afficher"));
    passwordLine->addWidget(_visibility);
    passwordColumn->addLayout(passwordLine);
    _passwordError = loginFieldError(_passwordRow);
    passwordColumn->addWidget(_passwordError);
    column->addWidget(_passwordRow);

    _code = new QLineEdit(this);
    _code->setObjectName(QStringLiteral("kavelin_login_code"));
    _code->setAccessibleName(QStringLiteral("Code reçu par e-mail"));
    _code->setPlaceholderText(QStringLiteral("Code reçu par e-mail"));
    // This does not keep other characters out, for instance pasted ones; the controller's
    // `validateCode` is what refuses them.
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont codeFont = _code->font();
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    _code->setFont(codeFont);
    column->addWidget(_code);
    _codeError = loginFieldError(this);
    column->addWidget(_codeError);

    _actions = new KavelinLoginPrimaryActions(_fullLogin, this);
    column->addWidget(_actions);
    _passwordActions = new KavelinPasswordActions(this);
    column->addWidget(_passwordActions);
    // Exists only with the full login. Otherwise `_reuseHint` stays null, so later code must test
    // it before use.
    if (_fullLogin) {
        _reuseHint = new QLabel(QStringLiteral("Le SSO Norvane réutilise votre session existante lorsqu’elle est disponible."), this);
        _reuseHint->setAlignment(Qt::AlignCenter);
        _reuseHint->setWordWrap(true);
        _reuseHint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6); font-size: 12px;"));
        column->addWidget(_reuseHint);
    }
    _resend = new QPushButton(QStringLiteral("Demander un nouveau code"), this);
    _resend->setObjectName(QStringLiteral("kavelin_login_resend"));
    _resend->setProperty("flat", true);
    column->addWidget(_resend, 0, Qt::AlignHCenter);
    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("kavelin_login_message"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);

    auto *controller = _controller;
    connect(_selector, &KavelinLoginMethodSelector::chosen, controller, &KavelinLocalLoginFormController::selectMethod);
    // `textEdited` reports only the user's own edits, while `textChanged` on the next two fields
    // also reports `setText`. When `fieldsCleared` rewrites those fields, the controller just gets
    // its own value back, and as its setters for them emit nothing, no loop arises.
    connect(_email, &QLineEdit::textEdited, controller, &KavelinLocalLoginFormController::setEmail);
    connect(_password, &QLineEdit::textChanged, controller, &KavelinLocalLoginFormController::setPassword);
    connect(_code, &QLineEdit::textChanged, controller, &KavelinLocalLoginFormController::setCode);
    connect(_password, &QLineEdit::returnPressed, controller, &KavelinLocalLoginFormController::submit);
    connect(_code, &QLineEdit::returnPressed, controller, &KavelinLocalLoginFormController::submit);
    // Return in the address: the e-mail code is asked for (or checked once sent); with a password
    // the agent goes on to type it.
    connect(_email, &QLineEdit::returnPressed, this, [this, controller]() {
        // Does nothing when the controller already has this text. If the text differs, a code sent
        // to the former address is dropped first, so the test below sees the new state and asks
        // for another code.
        controller->setEmail(_email->text());
        if (controller->method() == KavelinLoginMethod::otp) {
            // With a code already sent, Return moves on to its field; submitting from here would
            // check a code that may not be typed yet.
            if (controller->codeSent() && _code->isVisible()) _code->setFocus(Qt::TabFocusReason);
            else controller->submit();
        } else if (_password->isVisible()) {
            _password->setFocus(Qt::TabFocusReason);
        }
    });
    connect(_visibility, &QToolButton::clicked, controller, &KavelinLocalLoginFormController::togglePasswordHidden);
    connect(_actions, &KavelinLoginPrimaryActions::submitPressed, controller, &KavelinLocalLoginFormController::submit);
    connect(_actions, &KavelinLoginPrimaryActions::fullLoginPressed, controller, [controller]() { controller->openFullLogin(); });
    connect(_passwordActions, &KavelinPasswordActions::resetPressed, controller,
            [controller]() { controller->openFullLogin(false, true); });
    // An optional holding false is still set, so this opens the password action address with
    // false. Leaving the argument out would lead to the general start address instead.
    connect(_passwordActions, &KavelinPasswordActions::createPressed, controller,
            [controller]() { controller->openFullLogin(false, false); });
    connect(_resend, &QPushButton::clicked, controller, &KavelinLocalLoginFormController::requestNewCode);
    connect(controller, &KavelinLocalLoginFormController::changed, this, &KavelinLocalLoginForm::sync);
    // Copies the controller's values instead of blanking both fields: a changed address or a
    // request for a new code clears only the code, and the password must stay. Equal texts are
    // skipped because `setText` would reset the cursor and the undo history.
    connect(controller, &KavelinLocalLoginFormController::fieldsCleared, this, [this]() {
        if (_password->text() != _controller->password()) _password->setText(_controller->password());
        if (_code->text() != _controller->code()) _code->setText(_controller->code());
    });
    // No `changed` has been emitted yet. Without this call the password row and the code field
    // would both show, and the password would appear in clear.
    sync();
}

// Derives the look of the form from the controller alone, so it can run at any time and any number
// of times. While a request is running the inputs are disabled, which keeps address, password and
// code from changing under it.
void KavelinLocalLoginForm::sync() {
    const auto *c = _controller;
    const bool busy = c->busy();
    const bool password = c->method() == KavelinLoginMethod::password;
    _selector->setState(c->method(), !busy);
    _hint->setText(c->hintText());
    _email->setEnabled(!busy);
    _passwordRow->setVisible(password);
    _password->setEnabled(!busy);
    _password->setEchoMode(c->passwordHidden() ? QLineEdit::Password : QLineEdit::Normal);
    _visibility->setToolTip(c->passwordHidden() ? QStringLiteral("Afficher le mot de passe")
                                                : QStringLiteral("Masquer le mot de passe"));
    // The code field belongs to the second step of the e-mail method: it appears once a code was
    // sent and goes again when the address changes.
    const bool codeShown = !password && c->codeSent();
    _code->setVisible(codeShown);
    _code->setEnabled(!busy);
    showFieldError(_emailError, c->emailError());
    showFieldError(_passwordError, c->passwordError());
    // The error follows its field, so it cannot stand alone under a hidden one.
    showFieldError(_codeError, codeShown ? c->codeError() : QString());
    _actions->setState(busy, c->submitLabel());
    _passwordActions->setVisible(password);
    _passwordActions->setEnabledActions(!busy);
    _resend->setVisible(c->codeSent());
    _resend->setEnabled(!busy);
    // The message is optional: its presence decides whether the label shows, and the empty
    // fallback wipes the previous text.
    _message->setVisible(bool(c->message()));
    _message->setText(c->message().value_or(QString()));
    // Comes last because a hidden or disabled field cannot take the focus. Requiring an empty
    // field moves the user there right after the code was sent, but leaves the focus alone once
    // something has been typed.
    if (codeShown && !busy && _code->text().isEmpty()) _code->setFocus();
}

} // namespace kavelin::identity
