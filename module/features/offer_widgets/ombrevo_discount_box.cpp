/*
 * Turns clicks on fixed percentages into discount changes on the controller, and asks for an
 * audience or another discount in a popup. The box keeps no discount of its own: clicks send a
 * value, and refresh() reads the state back to enable, highlight or hide widgets. Nothing here
 * subscribes to the controller, so refresh() has to be called from outside after a change. The two
 * coroutines build their panel in a callback, wait for the popup to close, and turn its QVariant
 * into a typed choice or none.
 */
#include "offer_widgets/ombrevo_discount_box.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_surface.h"
#include "popups/kavelin_popups.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

OmbrevoDiscountBox::OmbrevoDiscountBox(OmbrevoController *controller, std::function<void()> onAudience, QWidget *parent)
    : QWidget(parent), _controller(controller), _onAudience(std::move(onAudience)) {
    setObjectName(QStringLiteral("ombrevo-discount-box"));
    setMaximumWidth(290);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("% Rabais rapides"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    // The QPointer turns null when the controller is deleted; a click after that, or after
    // disposal, does nothing.
    const QPointer<OmbrevoController> guard = controller;
    // Makes a slot that holds its own copy of the percent, so each button needs no lookup of who
    // sent the click.
    const auto set = [guard](int percent) {
        return [guard, percent]() {
            if (guard && !guard->disposed) guard->setDiscountPercent(percent);
        };
    };
    _zero = new QPushButton(QStringLiteral("0%"), this);
    _zero->setObjectName(QStringLiteral("ombrevo-discount-0"));
    _zero->setFlat(true);
    connect(_zero, &QPushButton::clicked, this, set(0));
    header->addWidget(_zero);
    column->addLayout(header);
    auto *grid = new QGridLayout;
    grid->setSpacing(4);
    for (int i = 0; i < 15; ++i) {
        // i runs from 0 to 14, which gives 5 to 75. refresh() and button() rely on the same
        // mapping between index and percent.
        const int percent = 5 * (i + 1);
        auto *button = new QPushButton(QString::number(percent) + QLatin1Char('%'), this);
        button->setObjectName(QStringLiteral("ombrevo-discount-") + QString::number(percent));
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, set(percent));
        // Three to a row: 25% has i = 4 and lands in row 1, column 1.
        grid->addWidget(button, i / 3, i % 3);
        _buttons << button;
    }
    column->addLayout(grid);
    // Starts with an empty config; the refresh() below hides it or fills it in.
    _audience = new OmbrevoAdaptiveAction({}, this);
    _audience->setObjectName(QStringLiteral("ombrevo-audience"));
    column->addWidget(_audience);
    refresh();
}

// Zero is handled first because its button is not in the list. For the others the index is percent
// / 5 - 1, so 25 gives 4; 80 gives 15, past the end, where value() returns null, as it does for
// negative percents. A percent that is no multiple of 5, such as 46, has no button.
QPushButton *OmbrevoDiscountBox::button(int percent) const {
    if (percent == 0) return _zero;
    return percent % 5 == 0 ? _buttons.value(percent / 5 - 1) : nullptr;
}

void OmbrevoDiscountBox::refresh() {
    if (!_controller) return;
    const OmbrevoController &c = *_controller;
    // The quick choices are locked while the controller has pending inputs, so a click can't
    // compete with a value still being typed.
    const bool free = !c.hasPendingInputs();
    _zero->setEnabled(free);
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setEnabled(free);
        // An exact comparison works because these are small whole numbers. A discount between the
        // steps, such as 46, highlights no button. This also overrides the toggle Qt applies to a
        // checkable button on a click.
        _buttons[i]->setChecked(c.discountPercent == 5.0 * (i + 1));
    }
    const bool asks = OmbrevoControllerState::requiresPersonaForDiscount(c.discountPercent);
    _audience->setVisible(asks);
    // Set again on each refresh while the action is shown, so its text follows the persona.
    if (asks)
        _audience->setConfig({QStringLiteral("👥"),
                              QStringLiteral("Audience · ") + (c.persona == OmbrevoPersona::student ? QStringLiteral("Étudiant") : QStringLiteral("Débutant")),
                              {}, _onAudience, OmbrevoActionStyle::text, {}});
}

// The choice crosses the popup as an int inside a QVariant and is checked again after the wait,
// before it becomes a persona.
Task<std::optional<OmbrevoPersona>> showOmbrevoPersonaDialog(QWidget *context, OmbrevoPersona initial) {
    const message::KavelinPopupBuilder builder = [initial](QWidget *) -> QWidget * {
        auto *panel = new QWidget;
        panel->setObjectName(QStringLiteral("ombrevo-persona-dialog"));
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(20, 16, 20, 16);
        auto *title = new QLabel(QStringLiteral("Choisissez l’audience manuelle"), panel);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        // Radio buttons with the same parent exclude each other by default in Qt, so no button
        // group is needed and the confirm slot only has to read one of them.
        auto *beginner = new QRadioButton(QStringLiteral("Débutant"), panel);
        auto *student = new QRadioButton(QStringLiteral("Étudiant"), panel);
        beginner->setObjectName(QStringLiteral("ombrevo-persona-beginner"));
        student->setObjectName(QStringLiteral("ombrevo-persona-student"));
        (initial == OmbrevoPersona::student ? student : beginner)->setChecked(true);
        column->addWidget(beginner);
        column->addWidget(student);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *cancel = new QPushButton(QStringLiteral("Annuler"), panel);
        auto *confirm = new QPushButton(QStringLiteral("Valider"), panel);
        confirm->setDefault(true);
        QObject::connect(cancel, &QPushButton::clicked, panel, [panel]() { message::closeKavelinPopup(panel); });
        QObject::connect(confirm, &QPushButton::clicked, panel, [panel, student]() {
            message::closeKavelinPopup(panel, QVariant(student->isChecked() ? int(OmbrevoPersona::student) : int(OmbrevoPersona::beginner)));
        });
        actions->addWidget(cancel);
        actions->addWidget(confirm);
        column->addLayout(actions);
        return panel;
    };
    Task<QVariant> showing = message::showKavelinDialog(context, builder);
    const QVariant result = co_await std::move(showing);
    bool ok = false;
    const int value = result.toInt(&ok);
    // An empty QVariant fails the first two tests; the last ones keep an unknown number from being
    // cast to a persona that doesn't exist.
    if (!result.isValid() || !ok || (value != int(OmbrevoPersona::beginner) && value != int(OmbrevoPersona::student))) co_return std::nullopt;
    co_return OmbrevoPersona(value);
}

// One click on a chip picks its value and closes the sheet; there is no confirm step.
Task<std::optional<int>> showOmbrevoCustomDiscountDialog(QWidget *context, double current) {
    const message::KavelinPopupBuilder builder = [current](QWidget *) -> QWidget * {
        // A surface of the composer's look: the popup gives its content no palette of its own.
        OmbrevoSurface *panel = newOmbrevoPopupPanel(QStringLiteral("ombrevo-custom-discount"));
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 8, 16, 16);
        auto *title = new QLabel(QStringLiteral("Autre rabais"), panel);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        auto *grid = new QGridLayout;
        grid->setSpacing(6);
        int index = 0;
        for (const int value : kOmbrevoCustomDiscounts) {
            auto *chip = new QPushButton(QString::number(value) + QLatin1Char('%'), panel);
            chip->setObjectName(QStringLiteral("ombrevo-custom-discount-") + QString::number(value));
            chip->setCheckable(true);
            // An exact match: a current discount of 46.0 marks the 46 chip, and one of 12 marks
            // none.
            chip->setChecked(double(value) == current);
            QObject::connect(chip, &QPushButton::clicked, panel, [panel, value]() { message::closeKavelinPopup(panel, QVariant(value)); });
            // Six to a row: 46 is at index 9 and lands in row 1, column 3.
            grid->addWidget(chip, index / 6, index % 6);
            ++index;
        }
        column->addLayout(grid);
        return panel;
    };
    message::KavelinSheetOptions options;
    options.showDragHandle = true;
    Task<QVariant> showing = message::showKavelinModalBottomSheet(context, builder, options);
    const QVariant result = co_await std::move(showing);
    bool ok = false;
    const int value = result.toInt(&ok);
    // toInt() gives 0 for a value it can't convert, hence the ok flag. Checking the list as well
    // means that only an offered discount is returned.
    if (!result.isValid() || !ok || !kOmbrevoCustomDiscounts.contains(value)) co_return std::nullopt;
    co_return value;
}

} // namespace kavelin::ombrevo
