/*
 * Lets the user push the first payment back by 0 to 90 days. The button shows the controller's
 * current offset as a badge and opens a dialog holding the panel. The panel copies the offset into
 * `_days` and works on that copy: chips, step buttons and typed input lead to `select`, which
 * redraws the controls through `refresh`. The controller changes only when "Appliquer" is pressed.
 * The button doesn't follow the controller by itself; its own `refresh` has to be called
 * afterwards.
 */
#include "offer_widgets/ombrevo_offset_button.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_numeric_control.h"
#include "offer_widgets/ombrevo_surface.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

OmbrevoOffsetButton::OmbrevoOffsetButton(OmbrevoController *controller, Clock &clock, QWidget *parent)
    : QToolButton(parent), _controller(controller), _clock(clock) {
    setObjectName(QStringLiteral("ombrevo-offset-button"));
    setText(QStringLiteral("⏱"));
    setAutoRaise(true);
    setFixedSize(30, 24);
    connect(this, &QToolButton::clicked, this, [this] {
        if (_controller) showOmbrevoOffsetDialog(this, _controller, _clock);
    });
    refresh();
}

// Only 1 takes the singular, so 0 reads "0 jours".
QString OmbrevoOffsetButton::tooltipFor(int days) {
    return QStringLiteral("Décaler le premier paiement : %1 %2").arg(days).arg(days == 1 ? QStringLiteral("jour") : QStringLiteral("jours"));
}

// Stores the days for `paintEvent`, so the badge shows the value of the last refresh. Without a
// controller the offset is 0 and the badge disappears.
void OmbrevoOffsetButton::refresh() {
    _days = _controller ? _controller->firstPaymentOffsetDays : 0;
    setToolTip(tooltipFor(_days));
    setAccessibleName(tooltipFor(_days));
    update();
}

void OmbrevoOffsetButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (_days <= 0) return;
    // The badge: the offset in days, top right.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QFont font = p.font();
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    const QString text = QString::number(_days);
    // At least as wide as it is high, so a narrow digit sits in a circle; wider text stretches it
    // to a pill. A text 10 pixels wide gives a badge of 16.
    const int w = std::max(12, QFontMetrics(font).horizontalAdvance(text) + 6);
    const QRectF badge(width() - w, 0, w, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(look.scheme.primary);
    p.drawRoundedRect(badge, 6, 6);
    p.setPen(look.scheme.onPrimary);
    p.drawText(badge, Qt::AlignCenter, text);
}

// Takes the offset once, as a draft; later changes in the controller don't reach an open panel.
OmbrevoOffsetPanel::OmbrevoOffsetPanel(OmbrevoController &controller, Clock &clock, QWidget *parent)
    : QWidget(parent), _controller(&controller), _clock(clock), _days(controller.firstPaymentOffsetDays) {
    setObjectName(QStringLiteral("ombrevo-offset-dialog"));
    setFixedWidth(380);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new OmbrevoSurface(this);
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Décalage du premier paiement"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto *explanation = new QLabel(QStringLiteral("Le délai entre les tranches reste de %1 jours. Le décalage reporte tous les paiements, y "
                                                  "compris une avance saisie.")
                                       .arg(controller.delayDays));
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    _inputSlot = new QVBoxLayout;
    column->addLayout(_inputSlot);
    auto *chips = new QGridLayout;
    chips->setSpacing(6);
    // Five chips to a row: the 13 choices fill rows of 5, 5 and 3, and 14 days, at index 7, lands
    // in row 1, column 2.
    for (int i = 0; i < int(kChoices.size()); ++i) {
        const int value = kChoices[i];
        auto *chip = new QPushButton(QStringLiteral("%1 j").arg(value));
        chip->setObjectName(QStringLiteral("ombrevo-offset-chip"));
        chip->setCheckable(true);
        connect(chip, &QPushButton::clicked, this, [this, value] { select(value); });
        chips->addWidget(chip, i / 5, i % 5);
        _chips.append(chip);
    }
    column->addLayout(chips);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Annuler"));
    _apply = new QPushButton(QStringLiteral("Appliquer"));
    _apply->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, [this] { message::closeKavelinPopup(this); });
    connect(_apply, &QPushButton::clicked, this, [this] {
        // While typed text awaits its commit, `_days` still holds the earlier value, and applying
        // would store that one.
        if (_pending) return;
        if (_controller && !_controller->disposed) _controller->setFirstPaymentOffsetDays(_days);
        message::closeKavelinPopup(this);
    });
    actions->addWidget(_cancel);
    actions->addWidget(_apply);
    column->addLayout(actions);
    // Both calls come last because they use the input slot, the chips and the apply button without
    // creating them.
    rebuildInput();
    refresh();
}

// Chips and step buttons reset the draft and so replace the input. A commit from the input itself
// passes false, which keeps the control, and the user's place in it, alive. Either way nothing is
// pending afterwards.
void OmbrevoOffsetPanel::select(int days, bool resetDraft) {
    // Raised before the rebuild because the new input's object name contains it: the first chip
    // pressed gives "ombrevo-offset-input-1".
    if (resetDraft) ++_revision;
    _days = days;
    _pending = false;
    if (resetDraft) rebuildInput();
    refresh();
}

OmbrevoNumericControl::Config OmbrevoOffsetPanel::inputConfig() {
    OmbrevoNumericControl::Config config;
    config.label = QStringLiteral("Décalage (jours)");
    config.name = QStringLiteral("Décalage");
    config.value = _days;
    config.min = 0;
    config.max = 90;
    config.icon = QStringLiteral("⏱");
    config.integerOnly = true;
    // The callbacks hold the panel weakly, so one that fires after the panel is gone does nothing.
    QPointer<OmbrevoOffsetPanel> self = this;
    config.onChanged = [self](double value) {
        if (self) self->select(int(value), false);
    };
    config.onPendingChanged = [self](bool pending) {
        if (!self) return;
        self->_pending = pending;
        self->refresh();
    };
    // A step exists only where it stays within 0 to 90: at 0 there is no previous, at 90 no next.
    // This is decided when the configuration is built, so it must be rebuilt whenever the days
    // change.
    if (_days >= 1) config.onPrevious = [self] {
        if (self) self->select(self->_days - 1);
    };
    if (_days <= 89) config.onNext = [self] {
        if (self) self->select(self->_days + 1);
    };
    return config;
}

void OmbrevoOffsetPanel::rebuildInput() {
    // Deleted later, not at once, because a step button's callback can lead here while the old
    // control is still running it.
    if (_input) _input->deleteLater();
    _input = new OmbrevoNumericControl(inputConfig(), _clock);
    _input->setObjectName(QStringLiteral("ombrevo-offset-input-%1").arg(_revision));
    _inputSlot->addWidget(_input);
}

void OmbrevoOffsetPanel::refresh() {
    // The steps follow the days, also after a commit that keeps the input.
    if (_input) _input->setConfig(inputConfig());
    for (int i = 0; i < int(_chips.size()); ++i) {
        // Bold as well: some looks draw a checked button like the others.
        const bool chosen = kChoices[i] == _days;
        // Clicking a checkable button toggles it, so the state is set again from the days:
        // pressing the chosen chip twice leaves it checked. A value such as 10 matches no chip and
        // leaves them all unchecked.
        _chips[i]->setChecked(chosen);
        QFont font = _chips[i]->font();
        font.setBold(chosen);
        _chips[i]->setFont(font);
    }
    _apply->setEnabled(!_pending);
}

void OmbrevoOffsetPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    takeOmbrevoPopupLook(this);
}

// Does nothing without a live controller.
Task<void> showOmbrevoOffsetDialog(QWidget *context, OmbrevoController *controller, Clock &clock) {
    if (!controller || controller->disposed) co_return;
    QPointer<OmbrevoController> guard = controller;
    Clock *clockOf = &clock;
    // The controller is held weakly and an empty widget stands in if it is gone by the time the
    // popup is built. The clock is a plain pointer and must outlive the dialog.
    const message::KavelinPopupBuilder builder = [guard, clockOf](QWidget *) -> QWidget * {
        if (!guard) return new QWidget;
        return new OmbrevoOffsetPanel(*guard, *clockOf);
    };
    co_await message::showKavelinDialog(context, builder);
}

} // namespace kavelin::ombrevo
