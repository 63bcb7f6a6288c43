/*
 * Shows a number as editable text with step buttons, and tells its owner about changes through the
 * callbacks in its config. Typing starts an edit that ends when Enter or a timer submits an
 * accepted value, or when it is cleared. During an edit, setConfig() leaves the text alone and the
 * step buttons are disabled. The control doesn't store an accepted value in its config: the owner
 * does so by calling setConfig() again.
 */
#include "offer_widgets/ombrevo_numeric_control.h"

#include "offers/ombrevo_arithmetic.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace numeric_control_detail {

QToolButton *stepButton(QWidget *parent, const QString &glyph, const QString &tooltip, const QString &key) {
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    if (!key.isEmpty()) button->setObjectName(key);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAutoRaise(true);
    return button;
}

} // namespace numeric_control_detail

// Whole numbers lose their decimals, so 75800.0 reads 75800. Others get 15 digits, which hides
// binary noise: 0.1 stays 0.1, where 17 digits would give 0.10000000000000001. Where 17 digits
// would need an exponent, six fixed decimals are used, so 0.00001 reads 0.000010.
QString OmbrevoNumericControl::format(double value) {
    if (std::isfinite(value) && value == std::round(value)) return QString::number(qint64(std::round(value)));
    return QString::number(value, 'g', 17).contains(QLatin1Char('e')) ? QString::number(value, 'f', 6) : QString::number(value, 'g', 15);
}

QString OmbrevoNumericControl::rangeText(double min, const std::optional<double> &max) {
    if (!max) return QStringLiteral("Valeur supérieure ou égale à ") + format(min);
    return QStringLiteral("Valeur de ") + format(min) + QStringLiteral(" à ") + format(*max);
}

OmbrevoNumericControl::OmbrevoNumericControl(Config config, Clock &clock, QWidget *parent)
    : QFrame(parent), _clock(clock), _config(std::move(config)) {
    namespace d = numeric_control_detail;
    setObjectName(QStringLiteral("ombrevo-control-") + _config.name);
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    _header = new QHBoxLayout;
    _header->setSpacing(4);
    auto *icon = new QLabel(_config.icon, this);
    _caption = new QLabel(this);
    QFont bold = _caption->font();
    bold.setBold(true);
    bold.setPixelSize(12);
    _caption->setFont(bold);
    // With the Ignored policy this lets a long label be cut off instead of widening the control;
    // the tooltip holds the full text.
    _caption->setMinimumWidth(1);
    _caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _header->addWidget(icon);
    _header->addWidget(_caption, 1);
    // Added only here, which is why setConfig() carries the first trailing widget over.
    if (_config.trailing) _header->addWidget(_config.trailing);
    _clear = d::stepButton(this, QStringLiteral("⌫"), QString(), QString());
    _clear->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _clear->setFixedSize(24, 32);
    connect(_clear, &QToolButton::clicked, this, &OmbrevoNumericControl::clear);
    _header->addWidget(_clear);
    auto *headerBox = new QWidget(this);
    headerBox->setMinimumHeight(32);
    // The layout has no parent before this, and Qt now moves the widgets in it, the trailing one
    // included, under headerBox.
    headerBox->setLayout(_header);
    _header->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headerBox);

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("ombrevo-value-") + _config.name);
    _field->setPlaceholderText(QStringLiteral("Ex. 75 800 × 2"));
    _field->setAccessibleName(_config.label);
    _field->setText(format(_config.value));
    // QLineEdit sends textEdited for typing but not for setText(), so rewrite() doesn't start an
    // edit.
    connect(_field, &QLineEdit::textEdited, this, &OmbrevoNumericControl::textEdited);
    connect(_field, &QLineEdit::returnPressed, this, &OmbrevoNumericControl::submit);
    column->addWidget(_field);
    _errorLabel = new QLabel(this);
    _errorLabel->setWordWrap(true);
    _errorLabel->setObjectName(QStringLiteral("ombrevo-error-") + _config.name);
    column->addWidget(_errorLabel);

    auto *steps = new QHBoxLayout;
    steps->setSpacing(2);
    const QString &name = _config.name;
    _largeDown = d::stepButton(this, QStringLiteral("⇊"), name + QStringLiteral(" inférieur (grand pas)"), QString());
    _down = d::stepButton(this, QStringLiteral("↓"), name + QStringLiteral(" inférieur"), QStringLiteral("ombrevo-previous-") + name);
    _up = d::stepButton(this, QStringLiteral("↑"), name + QStringLiteral(" supérieur"), QStringLiteral("ombrevo-next-") + name);
    _largeUp = d::stepButton(this, QStringLiteral("⇈"), name + QStringLiteral(" supérieur (grand pas)"), QString());
    for (QToolButton *button : {_largeDown, _down, _up, _largeUp}) steps->addWidget(button);
    // The slots look up the callback at click time, so a new config needs no new connections. The
    // test matters because calling an empty std::function throws.
    connect(_largeDown, &QToolButton::clicked, this, [this]() { if (_config.onLargePrevious) _config.onLargePrevious(); });
    connect(_down, &QToolButton::clicked, this, [this]() { if (_config.onPrevious) _config.onPrevious(); });
    connect(_up, &QToolButton::clicked, this, [this]() { if (_config.onNext) _config.onNext(); });
    connect(_largeUp, &QToolButton::clicked, this, [this]() { if (_config.onLargeNext) _config.onLargeNext(); });
    column->addLayout(steps);
    refresh();
}

// Four entries in a fixed order, large down to large up, with null for a large step that has no
// action.
QList<QToolButton *> OmbrevoNumericControl::stepButtons() const {
    return {_config.onLargePrevious ? _largeDown : nullptr, _down, _up, _config.onLargeNext ? _largeUp : nullptr};
}

// Replaces the config in place. The old value is read before the move, and the text is rewritten
// only if the value changed and no edit is running: a refresh from 20 to 25 updates an idle field
// but leaves a half-typed entry as it is.
void OmbrevoNumericControl::setConfig(Config config) {
    const double previous = _config.value;
    QWidget *trailing = _config.trailing;
    _config = std::move(config);
    _config.trailing = trailing; // the first one stays
    if (!_editing && _config.value != previous) rewrite(format(_config.value));
    refresh();
}

void OmbrevoNumericControl::rewrite(const QString &text) {
    _field->setText(text);
    _field->setCursorPosition(int(text.size()));
}

// Each keystroke restarts the timer, so the value is submitted only after a pause in typing.
void OmbrevoNumericControl::textEdited() {
    _commit.cancel();
    // Set before the callbacks, because an owner that calls setConfig() from inside them would
    // otherwise overwrite the typed text.
    _editing = true;
    if (_config.onError) _config.onError(std::nullopt);
    if (_config.onPendingChanged) _config.onPendingChanged(true);
    _error.reset();
    refresh();
    // The timer may fire after the control is gone; the QPointer makes that a no-op.
    QPointer<OmbrevoNumericControl> self = this;
    _commit = _clock.singleShot(kCommitMicros, [self]() {
        if (self) self->submit();
    });
}

// Runs from Enter and from the timer. Cancelling the timer and testing the edit flag keep one
// entry from being sent twice, and make Enter do nothing on an untouched field.
void OmbrevoNumericControl::submit() {
    _commit.cancel();
    if (!_editing) return;
    const std::optional<OmbrevoArithmeticValue> evaluated = parseOmbrevoArithmetic(_field->text());
    const std::optional<double> parsed = evaluated ? std::optional<double>(evaluated->value) : std::nullopt;
    // The bounds apply to the result of the arithmetic, not to the typed text. For a whole number
    // from 0 to 75, the values 80, -1 and 12.5 are all refused. NaN needs its own test, as it
    // passes both comparisons.
    const bool refused = !parsed || !std::isfinite(*parsed) || *parsed < _config.min || (_config.max && *parsed > *_config.max) ||
                         (_config.integerOnly && *parsed != std::round(*parsed));
    // The edit stays open: the text is kept, the step buttons stay disabled and the owner isn't
    // told that the input is settled. Typing again or clearing leads out of this state.
    if (refused) {
        _error = rangeText(_config.min, _config.max);
        if (_config.onError) _config.onError(_config.label + QStringLiteral(" : ") + *_error + QLatin1Char('.'));
        refresh();
        return;
    }
    if (_config.onError) _config.onError(std::nullopt);
    // The control is back in its idle state before the owner hears of the value, so a setConfig()
    // from inside the callbacks below can rewrite the field.
    _editing = false;
    _error.reset();
    rewrite(format(*parsed));
    refresh();
    // The owner may rebuild this control from inside the callbacks: copies, not members.
    const auto pending = _config.onPendingChanged;
    const auto changed = _config.onChanged;
    // The pending flag is dropped first, so the owner no longer counts this input as open when the
    // value arrives.
    if (pending) pending(false);
    if (changed) changed(*parsed);
}

void OmbrevoNumericControl::clear() {
    _commit.cancel();
    _editing = false;
    _error.reset();
    // Goes back to the last config value before onClear runs. With a value of 0 and 12 typed,
    // clearing to 0 changes nothing for setConfig(), which would then leave the 12 in the field.
    rewrite(format(_config.value));
    refresh();
    const auto error = _config.onError;
    const auto pending = _config.onPendingChanged;
    const auto cleared = _config.onClear;
    if (error) error(std::nullopt);
    if (pending) pending(false);
    if (cleared) cleared();
}

// Brings the widgets in line with the config, the error and the edit flag; it leaves the field's
// text alone, so it can run at any point of an edit.
void OmbrevoNumericControl::refresh() {
    _caption->setText(_config.label);
    _caption->setToolTip(_config.label);
    _clear->setVisible(bool(_config.onClear));
    _clear->setToolTip(QStringLiteral("Effacer ") + _config.label);
    _clear->setAccessibleName(_clear->toolTip());
    _field->setToolTip(_error.value_or(_config.label));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    QPalette errorPalette = _errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    _errorLabel->setPalette(errorPalette);
    // A large step without an action is hidden, while the small ones stay in place and are only
    // greyed out, as at the end of a range.
    _largeDown->setVisible(bool(_config.onLargePrevious));
    _largeUp->setVisible(bool(_config.onLargeNext));
    // Steps are off during an edit because they work from the owner's value, not from the text
    // being typed.
    _largeDown->setEnabled(!_editing && _config.onLargePrevious);
    _down->setEnabled(!_editing && _config.onPrevious);
    _up->setEnabled(!_editing && _config.onNext);
    _largeUp->setEnabled(!_editing && _config.onLargeNext);
}

} // namespace kavelin::ombrevo
