/*
 * An amount field that may be left empty, with preset buttons and a reset button. Typing marks the
 * input as pending, shows an error at once if the text is invalid, and starts a timer; the timer
 * or Enter runs `submit`, which hands a valid amount to `select`. The buttons call `select`
 * directly. `select` is the single way out: it ends the edit, rewrites the field and then tells
 * the owner. `_editing` is true from the first keystroke until then and protects typed text from
 * `setConfig`.
 */
#include "offer_widgets/ombrevo_optional_amount_input.h"

#include "offers/ombrevo_arithmetic.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace optional_amount_detail {

// Gives nothing for text that doesn't parse and for a result that is infinite or NaN.
std::optional<double> parsed(const QString &text) {
    const std::optional<OmbrevoArithmeticValue> value = parseOmbrevoArithmetic(text);
    if (!value || !std::isfinite(value->value)) return std::nullopt;
    return value->value;
}

// The distinct finite positive presets, in the order given.
QList<double> shownPresets(const QList<double> &presets) {
    // For example 5000, 0, 5000, 10000 becomes 5000, 10000.
    QList<double> shown;
    for (double p : presets)
        if (std::isfinite(p) && p > 0 && !shown.contains(p)) shown << p;
    return shown;
}

} // namespace optional_amount_detail

// No value gives an empty field. Whole amounts are written without decimals or exponent; others
// get at most 15 significant digits, which hides binary rounding: 0.1 + 0.2 shows as 0.3.
QString OmbrevoOptionalAmountInput::format(const std::optional<double> &value) {
    if (!value) return {};
    if (std::isfinite(*value) && *value == std::round(*value)) return QString::number(qint64(std::llround(*value)));
    return QString::number(*value, 'g', 15);
}

// Blank text is valid and means no amount; zero and negative results are refused.
bool OmbrevoOptionalAmountInput::valid(const QString &text) {
    if (text.trimmed().isEmpty()) return true;
    const std::optional<double> amount = optional_amount_detail::parsed(text);
    return amount && *amount > 0;
}

OmbrevoOptionalAmountInput::OmbrevoOptionalAmountInput(Config config, Clock &clock, QWidget *parent)
    : QWidget(parent), _clock(clock), _config(std::move(config)) {
    setObjectName(QStringLiteral("ombrevo-amount-") + _config.label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(_config.label, this);
    column->addWidget(caption);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("ombrevo-amount-field-") + _config.label);
    _field->setAccessibleName(_config.label);
    _field->addAction(new QAction(QStringLiteral("🧮"), _field), QLineEdit::LeadingPosition);
    _field->setText(format(_config.value));
    // Qt sends `textEdited` only for the user's edits, so the `setText` calls in this class don't
    // start a commit.
    connect(_field, &QLineEdit::textEdited, this, &OmbrevoOptionalAmountInput::textEdited);
    connect(_field, &QLineEdit::returnPressed, this, &OmbrevoOptionalAmountInput::submit);
    column->addWidget(_field);
    _support = new QLabel(_config.supportText, this);
    _support->setWordWrap(true);
    QFont small = _support->font();
    small.setPointSizeF(small.pointSizeF() * 12.0 / 14.0);
    _support->setFont(small);
    column->addWidget(_support);
    _errorLabel = new QLabel(this);
    _errorLabel->setWordWrap(true);
    QPalette errorPalette = _errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    _errorLabel->setPalette(errorPalette);
    column->addWidget(_errorLabel);
    _chipRow = new QHBoxLayout;
    _chipRow->setSpacing(8);
    column->addLayout(_chipRow);
    rebuildChips();
    refresh();
}

void OmbrevoOptionalAmountInput::setConfig(Config config) {
    const std::optional<double> previous = _config.value;
    _config = std::move(config);
    // Text being typed wins over the owner's value. Otherwise the field is rewritten only if the
    // configured value changed, so an unrelated update leaves the cursor alone.
    if (!_editing && _config.value != previous) {
        _field->setText(format(_config.value));
        _field->setCursorPosition(int(_field->text().size()));
        _error.reset();
    }
    // The buttons are replaced only when the usable presets differ, so other updates keep them in
    // place.
    if (optional_amount_detail::shownPresets(_config.presets) != _shownPresets) rebuildChips();
    refresh();
}

void OmbrevoOptionalAmountInput::rebuildChips() {
    for (QPushButton *chip : _chips) delete chip;
    _chips.clear();
    _shownPresets = optional_amount_detail::shownPresets(_config.presets);
    QPointer<OmbrevoOptionalAmountInput> self = this;
    // The reset button comes first and shares the list with the presets, so `refresh` enables and
    // disables it along with them.
    auto *reset = new QPushButton(QStringLiteral("Réinitialiser"), this);
    connect(reset, &QPushButton::clicked, this, [self]() {
        if (self) self->select(std::nullopt);
    });
    _chips << reset;
    for (double preset : _shownPresets) {
        // The label is rounded but the exact preset is selected: 1500.4 reads "1500 FCFA" and puts
        // 1500.4 in the field.
        auto *chip = new QPushButton(QString::number(qint64(std::llround(preset))) + QStringLiteral(" FCFA"), this);
        connect(chip, &QPushButton::clicked, this, [self, preset]() {
            if (self) self->select(preset);
        });
        _chips << chip;
    }
    for (QPushButton *chip : _chips) _chipRow->addWidget(chip);
}

void OmbrevoOptionalAmountInput::textEdited() {
    // Each keystroke drops the running timer, so the delay counts from the last one.
    _commit.cancel();
    _editing = true;
    if (_config.onPendingChanged) _config.onPendingChanged(true);
    _error = valid(_field->text()) ? std::nullopt : std::optional<QString>(kInvalid);
    refresh();
    QPointer<OmbrevoOptionalAmountInput> self = this;
    _commit = _clock.singleShot(kCommitMicros, [self]() {
        if (self) self->submit();
    });
}

void OmbrevoOptionalAmountInput::submit() {
    _commit.cancel();
    // Enter with nothing typed since the last commit doesn't report the amount again.
    if (!_editing) return;
    const QString text = _field->text();
    if (!valid(text)) {
        // Invalid text stays in the field, still being edited and still pending for the owner,
        // until it is corrected or a button replaces it.
        _error = kInvalid;
        refresh();
        return;
    }
    select(text.trimmed().isEmpty() ? std::nullopt : optional_amount_detail::parsed(text));
}

// Settles the input's own state before any callback runs, so a `setConfig` made from inside one
// finds the edit finished. The owner hears that nothing is pending first, then receives the
// amount, where no value means cleared.
void OmbrevoOptionalAmountInput::select(std::optional<double> amount) {
    _commit.cancel();
    _editing = false;
    _error.reset();
    _field->setText(format(amount));
    _field->setCursorPosition(int(_field->text().size()));
    refresh();
    // The owner may rebuild this input from inside the callbacks: copies, not members.
    const auto pending = _config.onPendingChanged;
    const auto changed = _config.onChanged;
    if (pending) pending(false);
    if (changed) changed(amount);
}

void OmbrevoOptionalAmountInput::refresh() {
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    for (QPushButton *chip : _chips) chip->setEnabled(_config.presetsEnabled);
}

} // namespace kavelin::ombrevo
