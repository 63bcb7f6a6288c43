/*
 * Builds the controls of the login form: a two-way method switch, the main submit area and a pair
 * of password buttons. They hold no login logic; clicks leave as signals, and the owner sends
 * state back through setState or setEnabledActions. The switch also updates itself on a click,
 * before it announces the choice. The submit area rearranges its buttons by width and keeps a busy
 * ring centred on the submit button, which no layout does for it.
 */
#include "identity/kavelin_login_controls.h"

#include "shell/kit/kavelin_busy_ring.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

namespace kavelin::identity {

namespace {

// A checkable button flips its own state on a click, so the selector has to set both segments
// again after each one. The key becomes the object name by which the button can be found.
QPushButton *segmentButton(const QString &text, const char *key, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

KavelinLoginMethodSelector::KavelinLoginMethodSelector(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_login_method_selector"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    _otp = segmentButton(QStringLiteral("✉  Connexion OTP"), "kavelin_login_otp_tab", this);
    _password = segmentButton(QStringLiteral("Mot de passe"), "kavelin_login_password_tab", this);
    // The radius of 20 is half the minimum height of 40, which gives the checked segment fully
    // round ends.
    const QString style = QStringLiteral(
        "QPushButton { border: none; border-radius: 20px; min-height: 40px; font-weight: 700; color: white;"
        "  background: transparent; }"
        "QPushButton:checked { background: white; color: black; }");
    _otp->setStyleSheet(style);
    _password->setStyleSheet(style);
    row->addWidget(_otp, 1);
    row->addWidget(_password, 1);
    // Qt has already toggled the button when clicked arrives. Tapping the selected segment has
    // just unchecked it, and setState checks it again; chosen is still emitted, so listeners can
    // receive the method they already have.
    connect(_otp, &QPushButton::clicked, this, [this]() {
        setState(KavelinLoginMethod::otp, _enabled); // a tap never unchecks a segment
        if (_enabled) emit chosen(KavelinLoginMethod::otp);
    });
    connect(_password, &QPushButton::clicked, this, [this]() {
        setState(KavelinLoginMethod::password, _enabled);
        if (_enabled) emit chosen(KavelinLoginMethod::password);
    });
}

// Exactly one segment matches a method of otp or password, so the two stay exclusive without a
// button group. It emits no chosen signal, so an owner can call it from its chosen handler without
// a loop.
void KavelinLoginMethodSelector::setState(KavelinLoginMethod selected, bool enabled) {
    _enabled = enabled;
    _otp->setChecked(selected == KavelinLoginMethod::otp);
    _password->setChecked(selected == KavelinLoginMethod::password);
    _otp->setEnabled(enabled);
    _password->setEnabled(enabled);
}

void KavelinLoginMethodSelector::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside the
    // widget. A 300 × 48 widget gives a 299 × 47 box with a corner radius of 23.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(pill, QColor(0, 0, 0, 110));
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.drawPath(pill);
}

KavelinLoginPrimaryActions::KavelinLoginPrimaryActions(bool fullLogin, QWidget *parent)
    : QWidget(parent), _fullLoginShown(fullLogin) {
    _submit = new QPushButton(this);
    _submit->setObjectName(QStringLiteral("kavelin_login_submit"));
    _submit->setProperty("filled", true);
    _submit->setCursor(Qt::PointingHandCursor);
    // The ring is a child of the button and in no layout, so it moves along with the button but
    // must be centred by hand.
    _ring = new KavelinBusyRing(18, 2, QColor(2, 6, 23), _submit);
    _ring->hide();
    connect(_submit, &QPushButton::clicked, this, &KavelinLoginPrimaryActions::submitPressed);
    _layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_submit);
    if (_fullLoginShown) {
        _fullLogin = new QPushButton(QStringLiteral("Continuer avec l’écosystème Norvane"), this);
        _fullLogin->setObjectName(QStringLiteral("kavelin_login_full_auth"));
        connect(_fullLogin, &QPushButton::clicked, this, &KavelinLoginPrimaryActions::fullLoginPressed);
        _layout->addWidget(_fullLogin);
    }
    // Sets direction, spacing and object name now, so they are valid before the first resize
    // event.
    arrange(width());
}

// The label is not remembered: busy blanks the text to leave room for the ring, and the caller
// must pass the label again when work ends.
void KavelinLoginPrimaryActions::setState(bool busy, const QString &submitLabel) {
    _submit->setText(busy ? QString() : submitLabel);
    _submit->setEnabled(!busy);
    _ring->setVisible(busy);
    _ring->move((_submit->width() - _ring->width()) / 2, (_submit->height() - _ring->height()) / 2);
    // This button exists only when the constructor was asked for the full login.
    if (_fullLogin) _fullLogin->setEnabled(!busy);
}

void KavelinLoginPrimaryActions::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
    _ring->move((_submit->width() - _ring->width()) / 2, (_submit->height() - _ring->height()) / 2);
}

// Two buttons stand side by side from a width of 480: at 479 they are stacked 8 apart, at 480 they
// form a row 10 apart. A lone submit button stays in the column direction at every width.
void KavelinLoginPrimaryActions::arrange(int width) {
    const bool row = _fullLoginShown && width >= 480;
    _row = row;
    _layout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _layout->setSpacing(row ? 10 : 8);
    if (_fullLoginShown) {
        // Equal stretches split a row evenly, for example 235 each at a width of 480. Index 1
        // exists only with the second button, hence the condition.
        _layout->setStretch(0, 1);
        _layout->setStretch(1, 1);
    }
    // The object name follows the arrangement, so a lookup by name must expect it to change on
    // resize.
    setObjectName(!_fullLoginShown ? QStringLiteral("kavelin_login_primary_actions")
                  : row          ? QStringLiteral("kavelin_login_primary_actions_row")
                                 : QStringLiteral("kavelin_login_primary_actions_column"));
}

// The stretches at both ends keep the pair centred, and the buttons' clicks are passed straight on
// as this widget's own signals.
KavelinPasswordActions::KavelinPasswordActions(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    _reset = new QPushButton(QStringLiteral("↺  Réinitialiser"), this);
    _reset->setObjectName(QStringLiteral("kavelin_login_password_reset"));
    _create = new QPushButton(QStringLiteral("＋  Créer mon mot de passe"), this);
    _create->setObjectName(QStringLiteral("kavelin_login_password_create"));
    for (auto *button : {_reset, _create}) {
        button->setStyleSheet(QStringLiteral("QPushButton { min-height: 36px; border-radius: 18px; font-size: 13px; }"));
        row->addWidget(button);
    }
    row->addStretch();
    connect(_reset, &QPushButton::clicked, this, &KavelinPasswordActions::resetPressed);
    connect(_create, &QPushButton::clicked, this, &KavelinPasswordActions::createPressed);
}

// Both buttons are switched together, so one cannot stay usable while the other is locked.
void KavelinPasswordActions::setEnabledActions(bool enabled) {
    _reset->setEnabled(enabled);
    _create->setEnabled(enabled);
}

} // namespace kavelin::identity
