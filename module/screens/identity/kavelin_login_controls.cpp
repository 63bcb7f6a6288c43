/*
 * Builds the sign-in form's three control groups: the two-way method selector, the main action
 * buttons and the pair of password actions. Clicks leave each widget as signals, and the owner
 * pushes the resulting state back in through setState or setEnabledActions, so the widgets run no
 * login logic of their own. The selector corrects its checked segment before it reports a choice.
 * The main actions rearrange themselves on every resize, while the password actions redraw their
 * icons whenever a button's palette changes or the button is shown.
 */
#include "identity/kavelin_login_controls.h"

#include "shell_kit/kavelin_busy_ring.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

namespace kavelin::identity {

namespace {

// The key becomes the button's object name. The two segments share no exclusive button group, so
// KavelinLoginMethodSelector::setState is what keeps just one of them checked.
QPushButton *segmentButton(const QString &text, const char *key, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// The two password actions' icons, 18 px in the button's text colour, drawn here so that no
// glyph of a face the look may lack stands in for them.
QPixmap passwordActionIcon(bool personAdd, const QColor &color, qreal ratio) {
    constexpr int kSide = 18;
    // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it
    // holds 36 x 36 pixels, and setting the ratio before the painter opens keeps all coordinates
    // below in the 0 to 18 range.
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (personAdd) {
        // A person on the left, a plus at the top right.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(6.5, 6.0), 3.2, 3.2);
        // The radius of 2.75 is half the body's 5.5 height, which gives the shoulders fully round
        // ends.
        QPainterPath body;
        body.addRoundedRect(QRectF(1.0, 11.0, 11.0, 5.5), 2.75, 2.75);
        p.drawPath(body);
        p.setPen(pen);
        p.drawLine(QPointF(14.5, 3.5), QPointF(14.5, 10.5));
        p.drawLine(QPointF(11.0, 7.0), QPointF(18.0 - 0.0, 7.0));
    } else {
        // A padlock inside a turning arrow.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // arc starts at 100° and sweeps 290° to end at 30°, which leaves a 70° gap at the upper
        // right.
        p.drawArc(QRectF(1.5, 1.5, 15.0, 15.0), 100 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(2.2, 2.8);
        head.lineTo(2.4, 7.2);
        head.lineTo(6.6, 6.2);
        p.drawPath(head);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6.0, 8.5, 6.0, 4.5), 1.0, 1.0);
        p.setPen(QPen(color, 1.4));
        p.setBrush(Qt::NoBrush);
        // Half an ellipse, from 0° to 180°, forms the shackle. Its ends lie at y = 5.8 + 2.5 =
        // 8.3, and the 1.4 wide pen bridges the small step to the lock body that starts at 8.5.
        p.drawArc(QRectF(7.0, 5.8, 4.0, 5.0), 0, 180 * 16);
    }
    return pixmap;
}

} // namespace

// Neither segment is checked when construction ends, so the owner has to call setState once to
// show the current method.
KavelinLoginMethodSelector::KavelinLoginMethodSelector(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_login_method_selector"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    _otp = segmentButton(QStringLiteral("✉  Connexion OTP"), "kavelin_login_otp_tab", this);
    _password = segmentButton(QStringLiteral("Mot de passe"), "kavelin_login_password_tab", this);
    // The 20 px radius is half of the 40 px minimum height, which makes the checked segment a full
    // pill.
    const QString style = QStringLiteral(
        "QPushButton { border: none; border-radius: 20px; min-height: 40px; font-weight: 700; color: white;"
        "  background: transparent; }"
        "QPushButton:checked { background: white; color: black; }");
    _otp->setStyleSheet(style);
    _password->setStyleSheet(style);
    row->addWidget(_otp, 1);
    row->addWidget(_password, 1);
    connect(_otp, &QPushButton::clicked, this, [this]() {
        // A checkable button has already toggled itself when clicked arrives, so the state is
        // written again before the signal goes out. A handler that calls setState therefore has
        // the last word. Tapping the segment that is already selected still emits chosen.
        setState(KavelinLoginMethod::otp, _enabled); // a tap never unchecks a segment
        if (_enabled) emit chosen(KavelinLoginMethod::otp);
    });
    connect(_password, &QPushButton::clicked, this, [this]() {
        setState(KavelinLoginMethod::password, _enabled);
        if (_enabled) emit chosen(KavelinLoginMethod::password);
    });
}

// Sets both segments together from one value. setChecked does not raise clicked, so calling this
// from a handler of chosen cannot start a loop.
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
    // The half-pixel inset centres the 1 px outline on whole pixels and keeps it from being cut
    // off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(pill, QColor(0, 0, 0, 110));
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.drawPath(pill);
}

// Without the full login _fullLogin stays null, so callers of fullLoginButton must be ready for a
// null pointer.
KavelinLoginPrimaryActions::KavelinLoginPrimaryActions(bool fullLogin, QWidget *parent)
    : QWidget(parent), _fullLoginShown(fullLogin) {
    _submit = new QPushButton(this);
    _submit->setObjectName(QStringLiteral("kavelin_login_submit"));
    // The card's style sheet selects on this property to draw the solid white button. It is set
    // before the button is first styled, because Qt does not re-evaluate property selectors by
    // itself when a property changes later.
    _submit->setProperty("filled", true);
    _submit->setCursor(Qt::PointingHandCursor);
    // The ring is a child of the submit button and belongs to no layout, so it has to be
    // positioned by hand in setState and resizeEvent.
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
    // Gives the direction, the spacing and the object name a valid value before the first resize
    // event arrives.
    arrange(width());
}

// While busy the label is blanked to make room for the ring, and both buttons are disabled so that
// no second submission can start. The label is not stored here, so the caller passes it on each
// call.
void KavelinLoginPrimaryActions::setState(bool busy, const QString &submitLabel) {
    _submit->setText(busy ? QString() : submitLabel);
    _submit->setEnabled(!busy);
    _ring->setVisible(busy);
    _ring->move((_submit->width() - _ring->width()) / 2, (_submit->height() - _ring->height()) / 2);
    if (_fullLogin) _fullLogin->setEnabled(!busy);
}

void KavelinLoginPrimaryActions::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
    _ring->move((_submit->width() - _ring->width()) / 2, (_submit->height() - _ring->height()) / 2);
}

// The limit is inclusive: with the full login shown, 479 px gives a column with 8 px spacing and
// 480 px a row with 10 px. A lone submit button counts as a column at any width.
void KavelinLoginPrimaryActions::arrange(int width) {
    const bool row = _fullLoginShown && width >= 480;
    _row = row;
    _layout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _layout->setSpacing(row ? 10 : 8);
    if (_fullLoginShown) {
        _layout->setStretch(0, 1);
        _layout->setStretch(1, 1);
    }
    // The object name follows the arrangement, so a lookup or style rule by name has to allow for
    // all three values, which can change on a resize.
    setObjectName(!_fullLoginShown ? QStringLiteral("kavelin_login_primary_actions")
                  : row          ? QStringLiteral("kavelin_login_primary_actions_row")
                                 : QStringLiteral("kavelin_login_primary_actions_column"));
}

KavelinPasswordActions::KavelinPasswordActions(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    _reset = new QPushButton(QStringLiteral("Réinitialiser"), this);
    _reset->setObjectName(QStringLiteral("kavelin_login_password_reset"));
    _create = new QPushButton(QStringLiteral("Créer mon mot de passe"), this);
    _create->setObjectName(QStringLiteral("kavelin_login_password_create"));
    for (auto *button : {_reset, _create}) {
        button->setStyleSheet(QStringLiteral("QPushButton { min-height: 36px; border-radius: 18px; font-size: 13px;"
                                             " padding-left: 12px; padding-right: 14px; }"));
        button->setIconSize(QSize(18, 18));
        row->addWidget(button);
        button->installEventFilter(this);
    }
    row->addStretch();
    paintIcons();
    connect(_reset, &QPushButton::clicked, this, &KavelinPasswordActions::resetPressed);
    connect(_create, &QPushButton::clicked, this, &KavelinPasswordActions::createPressed);
}

// Each icon gets a normal and a disabled pixmap, so enabling or disabling a button swaps colours
// without a redraw. The colours are read only after ensurePolished, because the style sheet's text
// colour is not in the palette before that.
void KavelinPasswordActions::paintIcons() {
    const qreal ratio = devicePixelRatioF();
    // Polishing can itself change the palette and send the event that eventFilter listens for. The
    // flag stops that from calling this method again from within.
    _painting = true;
    for (auto [button, personAdd] : {std::pair{_reset, false}, std::pair{_create, true}}) {
        button->ensurePolished();
        QIcon icon;
        icon.addPixmap(passwordActionIcon(personAdd, button->palette().color(QPalette::Active, QPalette::ButtonText), ratio),
                       QIcon::Normal);
        icon.addPixmap(passwordActionIcon(personAdd, button->palette().color(QPalette::Disabled, QPalette::ButtonText), ratio),
                       QIcon::Disabled);
        button->setIcon(icon);
    }
    _painting = false;
}

bool KavelinPasswordActions::eventFilter(QObject *watched, QEvent *event) {
    // The buttons' text colour comes from the page's style sheet once they are polished, and
    // from every later look: the icons follow it.
    if ((watched == _reset || watched == _create) && !_painting &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::Show))
        paintIcons();
    // The filter only observes: the base implementation returns false, so the button still handles
    // the event itself.
    return QWidget::eventFilter(watched, event);
}

void KavelinPasswordActions::setEnabledActions(bool enabled) {
    _reset->setEnabled(enabled);
    _create->setEnabled(enabled);
}

} // namespace kavelin::identity
